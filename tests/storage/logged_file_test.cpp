// Logged files: copy-on-write blocks over an untouched target.
#include "ugbm/storage/logged_file.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/win32/win32.h"
#include "tests/support/test_support.h"
#include "ugbm/exception.h"
#include "ugbm/storage/allocation_granularity.h"
#include "ugbm/storage/regular_file.h"
#include "ugbm/storage/transaction_log.h"

namespace ugbm {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

// Bytes that differ from block to block and from offset to offset.
std::string Pattern(size_t length, char seed) {
  std::string bytes(length, '\0');
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(seed + i * 7 + i / 4093);
  return bytes;
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A target file and the key folder of its log, as the transaction context lays them out.
class LoggedFileTest : public ::testing::Test {
protected:
  LoggedFileTest() : m_strTarget(m_folder / "target"), m_pathKey((m_folder / "key").c_str()) {
    CreateDirectoryA(m_pathKey.GetText(), nullptr);
    CreateDirectoryA((m_pathKey / LOG_BLOCKS).GetText(), nullptr);
  }

  std::unique_ptr<CLoggedFile> Open(int writable) {
    return std::unique_ptr<CLoggedFile>(new CLoggedFile(m_strTarget.c_str(), writable, m_pathKey));
  }

  static std::string ReadAll(CTransaction::IFile& file, u64 from, u32 length) {
    std::string bytes(length, '\0');
    file.Seek(static_cast<i64>(from), 0);
    bytes.resize(file.Read(&bytes[0], length));
    return bytes;
  }

  static void WriteAt(CTransaction::IFile& file, u64 at, const std::string& bytes) {
    file.Seek(static_cast<i64>(at), 0);
    ASSERT_EQ(file.Write(bytes.data(), static_cast<u32>(bytes.size())), bytes.size());
  }

  std::string BlockFile(u64 n) const {
    return (m_pathKey / LOG_BLOCKS / std::to_string(n).c_str()).GetText();
  }

  const u32 B = g_AllocationGranularity;  // read here, after static initialisation
  test::CTempFolder m_folder;
  std::string m_strTarget;
  CPath m_pathKey;
};

TEST_F(LoggedFileTest, WritesGoToBlockFilesAndReadsCombineThemWithTheTarget) {
  const std::string target = Pattern(3 * B + 100, 'a');
  WriteWholeFile(m_strTarget, target);
  std::string expected = target;
  {
    auto file = Open(1);
    EXPECT_EQ(ReadLoggedSize(m_pathKey), target.size());  // the first opening saves the size
    const std::string patch = Pattern(B + 20, 'x');        // from inside block 1 into block 2
    WriteAt(*file, B + B / 2, patch);
    expected.replace(B + B / 2, patch.size(), patch);
    EXPECT_EQ(file->Tell(), B + B / 2 + patch.size());
    const std::string whole = Pattern(B, 'w');  // block 0, all of it
    WriteAt(*file, 0, whole);
    expected.replace(0, B, whole);
    // One read across all four blocks: 3 from the target, the others from their block files.
    EXPECT_EQ(ReadAll(*file, 0, 4 * B), expected);
    EXPECT_EQ(file->GetSize(), target.size());
  }
  EXPECT_EQ(ReadWholeFile(m_strTarget), target);
  for (u64 n : {0, 1, 2}) {
    const std::string block = ReadWholeFile(BlockFile(n));
    EXPECT_EQ(block, expected.substr(n * B, B)) << "block " << n;
  }
  EXPECT_FALSE(Exists(BlockFile(3)));
  // A read-only opening sees the same bytes, reading the block files as copies.
  auto reader = Open(0);
  EXPECT_EQ(ReadAll(*reader, 0, 4 * B), expected);
}

TEST_F(LoggedFileTest, ReadsStopAtTheLogicalSize) {
  WriteWholeFile(m_strTarget, Pattern(1000, 'a'));
  auto file = Open(1);
  char buffer[64];
  file->Seek(990, 0);
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 10u);
  EXPECT_EQ(file->Tell(), 1000u);
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);
  file->Seek(5000, 0);
  EXPECT_EQ(file->Read(buffer, sizeof buffer), 0u);
  EXPECT_EQ(file->Tell(), 5000u);
}

TEST_F(LoggedFileTest, TruncatedBytesComeBackWhenTheSizeGrowsOverThem) {
  const std::string target = Pattern(2 * B, 'a');
  WriteWholeFile(m_strTarget, target);
  auto file = Open(1);
  const std::string patch(300, 'P');
  WriteAt(*file, B + 100, patch);
  file->Seek(B + 50, 0);
  file->Truncate();
  EXPECT_EQ(file->GetSize(), B + 50);
  EXPECT_EQ(ReadAll(*file, B, 1000), target.substr(B, 50));
  EXPECT_EQ(file->Seek(0, 2), B + 50);  // the end is the logical size, not the target's
  file->Seek(2 * B, 0);
  file->Truncate();
  std::string expected = target;
  expected.replace(B + 100, patch.size(), patch);
  EXPECT_EQ(ReadAll(*file, 0, 2 * B), expected);
}

TEST_F(LoggedFileTest, AWritePastTheEndFillsItsBlockFromTheTargetAndWithZeros) {
  const std::string target = Pattern(100, 'a');
  WriteWholeFile(m_strTarget, target);
  auto file = Open(1);
  WriteAt(*file, 200, "tail");
  EXPECT_EQ(file->GetSize(), 204u);
  EXPECT_EQ(ReadAll(*file, 0, 300), target + std::string(100, '\0') + "tail");
  // Growing past the target into a block that nothing wrote: there are no bytes to read there.
  WriteAt(*file, 2 * B + 10, "far");
  EXPECT_EQ(ReadAll(*file, 2 * B, 20), std::string(10, '\0') + "far");
  file->Seek(B, 0);
  char byte;
  EXPECT_THROW(file->Read(&byte, 1), CException);
}

TEST_F(LoggedFileTest, ZeroLengthReadsAndWritesChangeNothing) {
  WriteWholeFile(m_strTarget, "abc");
  auto file = Open(1);
  file->Seek(2, 0);
  char byte;
  EXPECT_EQ(file->Read(&byte, 0), 0u);
  EXPECT_EQ(file->Write("x", 0), 0u);
  file->Seek(10, 0);
  EXPECT_EQ(file->Write("x", 0), 0u);
  EXPECT_EQ(file->Tell(), 10u);
  EXPECT_EQ(file->GetSize(), 3u);
  EXPECT_FALSE(Exists(BlockFile(0)));
}

TEST_F(LoggedFileTest, SeekCountsFromStartPositionOrLogicalEnd) {
  WriteWholeFile(m_strTarget, Pattern(100, 'a'));
  auto file = Open(1);
  WriteAt(*file, 150, "x");
  struct Case {
    i64 distance;
    u32 origin;
    u64 expected;
  } cases[] = {{10, 0, 10}, {5, 1, 15}, {-15, 1, 0}, {0, 2, 151}, {-51, 2, 100}, {7, 3, 100}};
  for (const Case& c : cases)
    EXPECT_EQ(file->Seek(c.distance, c.origin), c.expected) << c.distance << "/" << c.origin;
  EXPECT_THROW(file->Seek(-1, 0), CException);
  EXPECT_THROW(file->Seek(-101, 1), CException);
  EXPECT_THROW(file->Seek(-152, 2), CException);
  EXPECT_EQ(file->Tell(), 100u);
}

TEST_F(LoggedFileTest, TheSizeCarriesOverToTheNextOpening) {
  WriteWholeFile(m_strTarget, Pattern(500, 'a'));
  {
    auto file = Open(1);
    file->Seek(123, 0);
    file->Truncate();
  }
  EXPECT_EQ(ReadLoggedSize(m_pathKey), 123u);
  auto file = Open(0);
  EXPECT_EQ(file->GetSize(), 123u);
  EXPECT_EQ(file->Tell(), 0u);
  EXPECT_EQ(ReadWholeFile(m_strTarget).size(), 500u);
}

TEST_F(LoggedFileTest, AnEmptyTargetHasNothingToReadOutsideTheBlocks) {
  WriteWholeFile(m_strTarget, "");
  auto file = Open(1);
  file->Seek(10, 0);
  file->Truncate();
  char buffer[4];
  file->Seek(0, 0);
  EXPECT_THROW(file->Read(buffer, 4), CException);
  WriteAt(*file, 2, "ab");
  EXPECT_EQ(ReadAll(*file, 0, 10), std::string("\0\0ab", 4) + std::string(6, '\0'));
}

TEST_F(LoggedFileTest, ReadOnlyFilesRefuseChanges) {
  WriteWholeFile(m_strTarget, "abc");
  auto file = Open(0);
  EXPECT_THROW(file->Write("x", 1), CException);
  EXPECT_THROW(file->Truncate(), CException);
  EXPECT_EQ(ReadAll(*file, 0, 10), "abc");
}

TEST_F(LoggedFileTest, ASecondOpeningFailsOnABlockThatAWriterHolds) {
  WriteWholeFile(m_strTarget, Pattern(2 * B, 'a'));
  auto writer = Open(1);
  WriteAt(*writer, B, "x");
  auto other = Open(0);  // the target is shared by readers
  EXPECT_EQ(ReadAll(*other, 0, 10), Pattern(10, 'a'));
  char byte;
  other->Seek(B, 0);
  EXPECT_THROW(other->Read(&byte, 1), CException);
  // Nobody can open the target for writing while logged files hold it.
  EXPECT_THROW(CRegularFile(m_strTarget.c_str(), 1), CException);
}

TEST_F(LoggedFileTest, OpeningAMissingTargetThrowsAndWritesNoSize) {
  EXPECT_THROW(Open(1), CException);
  EXPECT_FALSE(Exists((m_pathKey / LOG_SIZE).GetText()));
}

// "size" holds the logical size as eight bytes, least significant first: the first opening
// writes the target's size, a later one reads it, and a writable one writes its size back.
TEST_F(LoggedFileTest, SizeIsEightBytesLeastSignificantFirst) {
  WriteWholeFile(m_strTarget, "abc");
  const std::string size = (m_pathKey / LOG_SIZE).GetText();
  Open(0);
  EXPECT_EQ(ReadWholeFile(size), std::string("\x03\0\0\0\0\0\0\0", 8));
  WriteWholeFile(size, std::string("\x01\x02\x03\x04\x05\x06\x07\0", 8));
  EXPECT_EQ(Open(0)->GetSize(), 0x0007060504030201u);
  {
    auto file = Open(1);
    file->Seek(0x123456789A, 0);
    file->Truncate();
  }
  EXPECT_EQ(ReadWholeFile(size), std::string("\x9A\x78\x56\x34\x12\0\0\0", 8));
}

// A block file is named by its block number in decimal and holds all B bytes of its block.
TEST_F(LoggedFileTest, BlockFilesAreNamedByTheirNumberInDecimal) {
  WriteWholeFile(m_strTarget, "abc");
  {
    auto file = Open(1);
    WriteAt(*file, 10 * static_cast<u64>(B) + 1, "x");
  }
  std::string expected(B, '\0');
  expected[1] = 'x';
  EXPECT_EQ(ReadWholeFile(m_folder / "key\\blocks\\10"), expected);
  EXPECT_FALSE(Exists(m_folder / "key\\blocks\\a"));
}

}  // namespace
}  // namespace ugbm
