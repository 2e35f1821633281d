// Rolling transaction logs forward and back, over logs laid out by hand.
#include "ugbm/storage/commit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <map>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/test_support.h"
#include "tests/support/transaction_log_fixture.h"
#include "ugbm/exception.h"
#include "ugbm/storage/allocation_granularity.h"
#include "ugbm/storage/dustbox.h"
#include "ugbm/storage/path.h"

namespace ugbm {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

// The block size; read when a test runs, after static initialisation.
u64 BlockSize() { return g_AllocationGranularity.Get(); }

// Bytes of a target file before the commit, and of block file n.
std::string TargetBytes(u64 size) {
  std::string bytes(size, '\0');
  for (u64 i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
  return bytes;
}
std::string BlockBytes(u32 n, u64 size = BlockSize()) {
  std::string bytes(size, '\0');
  for (u64 i = 0; i < size; ++i) bytes[i] = static_cast<char>(n * 31 + i * 13 + 5);
  return bytes;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}
void MakeFolder(const std::string& path) {
  ASSERT_TRUE(CreateDirectoryA(path.c_str(), nullptr)) << path;
}

// A transaction folder T with an empty log ("log", "files", "dugout"), a registered dustbox and
// a folder "data" for the transaction's files.
class CommitTest : public ::testing::Test {
protected:
  void SetUp() override {
    MakeFolder(T());
    MakeFolder(T("dustbox"));
    MakeFolder(T("data"));
    m_log.MakeLog();
    CDustbox::GetInstance().Register(T("dustbox").c_str());
  }
  void TearDown() override { CDustbox::GetInstance().Unregister(T("dustbox").c_str()); }

  std::string T(const std::string& name = "") const {
    return name.empty() ? m_temp / "T" : m_temp / "T" + "\\" + name;
  }
  CPath Root() const { return CPath(T().c_str()); }

  test::CTempFolder m_temp;
  test::CLogBuilder m_log{T()};
};

// Roll forward: the target gets the new length and every block that lies below it.
// A size counted in whole blocks plus bytes.
struct SIZE {
  u32 blocks;
  u32 bytes;
  u64 Get() const { return blocks * BlockSize() + bytes; }
};

struct APPLYCASE {
  const char* name;
  SIZE target;
  SIZE newSize;
  std::vector<u32> blocks;
  bool blocksFolder;
};

class ApplyTest : public CommitTest, public ::testing::WithParamInterface<APPLYCASE> {};

TEST_P(ApplyTest, TargetGetsLengthAndBlocks) {
  const APPLYCASE& c = GetParam();
  std::string target = T("data\\target.bin");
  const u64 newSize = c.newSize.Get();
  WriteWholeFile(target, TargetBytes(c.target.Get()));
  std::map<u32, std::string> blocks;
  std::string expected = TargetBytes(c.target.Get());
  expected.resize(newSize, '\0');
  for (u32 n : c.blocks) {
    blocks[n] = BlockBytes(n);
    if (n * BlockSize() >= newSize) continue;
    u64 count = std::min(BlockSize(), newSize - n * BlockSize());
    expected.replace(n * BlockSize(), count, BlockBytes(n), 0, count);
  }
  m_log.AddKeyFolder("K", target, newSize, blocks, c.blocksFolder);

  RollForward(Root());

  EXPECT_TRUE(ReadWholeFile(target) == expected);
  EXPECT_EQ(ReadWholeFile(target).size(), newSize);
  EXPECT_FALSE(Exists(T("log")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplyTest,
    ::testing::Values(APPLYCASE{"EmptiedWithoutBlocksFolder", {0, 100}, {0, 0}, {}, false},
                      APPLYCASE{"LastBlockPartial", {2, 0}, {1, 100}, {0, 1}, true},
                      APPLYCASE{"MultipleOfBlockSize", {1, 0}, {2, 0}, {0, 1}, true},
                      APPLYCASE{"CutAndBlocksPastEndSkipped", {3, 0}, {1, 10}, {0, 2}, true},
                      APPLYCASE{"GrownWithZeros", {0, 10}, {2, 5}, {1}, true}),
    [](const ::testing::TestParamInfo<APPLYCASE>& info) { return std::string(info.param.name); });

TEST_F(CommitTest, RollForwardAppliesEveryKeyFolder) {
  m_log.AddKeyFolder("K1", T("data\\a"), 3, {{0, BlockBytes(0)}});
  m_log.AddKeyFolder("K2", T("data\\b"), BlockSize(), {{0, BlockBytes(9)}});
  WriteWholeFile(T("data\\a"), "old a");
  WriteWholeFile(T("data\\b"), "old b");
  RollForward(Root());
  EXPECT_EQ(ReadWholeFile(T("data\\a")), BlockBytes(0, 3));
  EXPECT_TRUE(ReadWholeFile(T("data\\b")) == BlockBytes(9));
}

TEST_F(CommitTest, ShortBlockThrowsAndKeepsMarkerForTheNextRun) {
  std::string target = T("data\\target.bin");
  WriteWholeFile(target, TargetBytes(BlockSize()));
  std::string key = m_log.AddKeyFolder("K", target, 2 * BlockSize(),
                                       {{0, BlockBytes(0)}, {1, BlockBytes(1, 100)}});

  EXPECT_THROW(RollForward(Root()), CException);
  EXPECT_TRUE(Exists(T("log\\commit")));

  WriteWholeFile(key + "\\blocks\\1", BlockBytes(1));
  RollForward(Root());
  EXPECT_TRUE(ReadWholeFile(target) == BlockBytes(0) + BlockBytes(1));
  EXPECT_FALSE(Exists(T("log")));
}

TEST_F(CommitTest, BlockNameThatIsNoNumberThrowsCastError) {
  std::string target = T("data\\target.bin");
  WriteWholeFile(target, "x");
  m_log.AddKeyFolder("K", target, 1, {});
  WriteWholeFile(T("log\\files\\K\\blocks\\1a"), BlockBytes(0));
  EXPECT_THROW(RollForward(Root()), boost::bad_lexical_cast);
  EXPECT_TRUE(Exists(T("log\\commit")));
}

TEST_F(CommitTest, TargetHeldOpenElsewhereThrows) {
  std::string target = T("data\\target.bin");
  WriteWholeFile(target, "x");
  m_log.AddKeyFolder("K", target, 1, {{0, BlockBytes(0)}});
  HANDLE held = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THROW(RollForward(Root()), CException);
  CloseHandle(held);
  EXPECT_EQ(ReadWholeFile(target), "x");
}

// Roll back: created items go (a folder with what was created in it, records whose item is
// missing skipped), removed items come back, incomplete dugout entries are skipped unread.
TEST_F(CommitTest, RollBackDiscardsCreatedAndRestoresRemoved) {
  MakeFolder(T("data\\newdir"));
  WriteWholeFile(T("data\\newdir\\inner"), "inner");
  WriteWholeFile(T("data\\new.txt"), "new");
  m_log.WriteClist(
      {T("data\\newdir"), T("data\\new.txt"), T("data\\never"), T("data\\newdir\\inner")});
  WriteWholeFile(m_log.AddEntry("e1", T("data\\old.txt")), "old");
  std::string entry = T("log\\dugout\\e2");
  MakeFolder(entry);
  WriteWholeFile(entry + "\\path", "\xff\xff\xff\xff");  // damaged, but never read without "hoge"
  MakeFolder(m_log.AddEntry("e3", T("data\\olddir")));
  WriteWholeFile(T("log\\dugout\\e3\\hoge\\f"), "f");

  RollBack(Root());

  EXPECT_FALSE(Exists(T("data\\newdir")));
  EXPECT_FALSE(Exists(T("data\\new.txt")));
  EXPECT_EQ(ReadWholeFile(T("data\\old.txt")), "old");
  EXPECT_EQ(ReadWholeFile(T("data\\olddir\\f")), "f");
  EXPECT_FALSE(Exists(T("log")));
}

// A file removed from a folder that was removed afterwards comes back into it, whichever of the
// two entries the listing gives first (the two cases swap the entries' names).
TEST_F(CommitTest, RollBackRestoresFileIntoFolderRemovedLater) {
  for (int order = 0; order < 2; ++order) {
    SCOPED_TRACE(order);
    std::string sub = T("data\\sub" + std::to_string(order));
    std::string folderEntry = order ? "a" : "b", fileEntry = order ? "b" : "a";
    WriteWholeFile(m_log.AddEntry(fileEntry + std::to_string(order), sub + "\\f.txt"), "f");
    MakeFolder(m_log.AddEntry(folderEntry + std::to_string(order), sub));
    WriteWholeFile(T("log\\dugout\\" + folderEntry + std::to_string(order) + "\\hoge\\g.txt"), "g");
  }
  RollBack(Root());
  for (int order = 0; order < 2; ++order) {
    std::string sub = T("data\\sub" + std::to_string(order));
    EXPECT_EQ(ReadWholeFile(sub + "\\f.txt"), "f");
    EXPECT_EQ(ReadWholeFile(sub + "\\g.txt"), "g");
  }
}

TEST_F(CommitTest, RollBackMakesMissingFoldersOfARemovedItem) {
  WriteWholeFile(m_log.AddEntry("e", T("data\\gone\\deep\\f.txt")), "f");
  RollBack(Root());
  EXPECT_EQ(ReadWholeFile(T("data\\gone\\deep\\f.txt")), "f");
}

TEST_F(CommitTest, RollBackOntoOccupiedPathThrowsAndKeepsLog) {
  WriteWholeFile(m_log.AddEntry("e", T("data\\x.txt")), "old");
  WriteWholeFile(T("data\\x.txt"), "other");
  EXPECT_THROW(RollBack(Root()), CException);
  EXPECT_EQ(ReadWholeFile(T("data\\x.txt")), "other");
  EXPECT_EQ(ReadWholeFile(T("log\\dugout\\e\\hoge")), "old");
}

// A path removed and then created again: the new item goes and the old one comes back, also when
// an interrupted roll back had already done both before it is run again.
TEST_F(CommitTest, RollBackOfRecreatedPathRunsTwiceSafely) {
  WriteWholeFile(m_log.AddEntry("e", T("data\\x.txt")), "old");
  WriteWholeFile(T("data\\x.txt"), "new");
  m_log.WriteClist({T("data\\x.txt")});

  DiscardCreated(Root());
  RestoreDugout(Root());
  EXPECT_EQ(ReadWholeFile(T("data\\x.txt")), "old");

  RollBack(Root());
  EXPECT_EQ(ReadWholeFile(T("data\\x.txt")), "old");
  EXPECT_FALSE(Exists(T("log")));
}

// A damaged record followed by more than a record's worth of bytes is not what an interrupted
// append leaves.
TEST_F(CommitTest, DamagedClistRecordThrows) {
  WriteWholeFile(T("data\\new.txt"), "new");
  WriteWholeFile(T("log\\clist"), test::PathRecord(T("data\\new.txt")) + "\x06\x01\x00\x00" +
                                       "abc" + test::PathRecord(std::string(262, 'a')));
  EXPECT_THROW(RollBack(Root()), CException);
  EXPECT_TRUE(Exists(T("log\\clist")));
}

// What a loss of power leaves of the last append (each append is durable before its item is
// made): the record cut short, or its bytes zero. The list ends before it.
TEST_F(CommitTest, TornLastClistRecordEndsTheList) {
  const std::string created = T("data\\new.txt"), torn = T("data\\torn.txt");
  const std::string record = test::PathRecord(torn);
  for (const std::string& tail :
       {record.substr(0, 2), record.substr(0, record.size() - 1), std::string(record.size(), '\0'),
        std::string(4, '\0') + record.substr(4)}) {
    WriteWholeFile(created, "new");
    WriteWholeFile(torn, "not created by the transaction");
    WriteWholeFile(T("log\\clist"), test::PathRecord(created) + tail);
    DiscardCreated(Root());
    EXPECT_FALSE(Exists(created));
    EXPECT_TRUE(Exists(torn));
    EXPECT_FALSE(Exists(T("log\\clist")));
  }
}

// A crash while a writable transaction makes its log can leave "log" without its folders.
TEST_F(CommitTest, RollBackOfBareLog) {
  ASSERT_TRUE(RemoveDirectoryA(T("log\\dugout").c_str()));
  ASSERT_TRUE(RemoveDirectoryA(T("log\\files").c_str()));
  RollBack(Root());
  EXPECT_FALSE(Exists(T("log")));
}

}  // namespace
}  // namespace ugbm
