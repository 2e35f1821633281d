// Same-hash groups: the hash getter and SetHash leaving, entering and joining groups, with the
// whole database checked after every step.

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/file_view_fixture.h"
#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"

namespace ugbm {
namespace {

class FileInfoGroupTest : public test::CFileViewTest {
protected:
  int SetHash(u32 file, const std::string& hash) {
    CViewPtr view = View(file);
    const int result = view->SetHash(reinterpret_cast<const u8*>(hash.data()));
    Close(view);
    return result;
  }
  // The master "hash_db" names for a hash; 0 for none.
  u32 MasterOf(const std::string& hash) {
    CBPTree::CURSOR cursor;
    if (m_db.m_btHash.Find(hash.data(), 16, &cursor, 0) != 1) return 0;
    u32 id = 0;
    m_db.m_btHash.GetValue(&cursor, reinterpret_cast<char*>(&id), 4);
    return id;
  }
  std::string ListPath(const std::string& hash) {
    char hex[33];
    CHash::ToHex(hash.data(), 16, hex, sizeof hex, 0);
    return m_strDb + "\\syncfile\\" + hex;
  }
  std::vector<u32> Listed(const std::string& hash) {
    std::vector<u32> ids;
    if (GetFileAttributesA(ListPath(hash).c_str()) == INVALID_FILE_ATTRIBUTES) return ids;
    CFileSystem::IFile* file = m_db.m_pContext->OpenFile(ListPath(hash).c_str(), 0);
    u32 count = 0;
    file->Read(&count, 4);
    ids.resize(count);
    if (count) file->Read(ids.data(), 4 * count);
    m_db.m_pContext->CloseFile(file);
    return ids;
  }
  std::string Comment(u32 file) {
    CViewPtr view = View(file, false);
    char text[64] = "";
    view->GetComment(text, sizeof text);
    Close(view);
    return text;
  }
};

TEST_F(FileInfoGroupTest, GetHashCopiesWholeHashesOnly) {
  BuildWith({FileSpec("Z:\\x\\nohash.jpg")});  // 5
  u8 out[16];
  CViewPtr view = View(kMaster, false);
  EXPECT_EQ(view->GetHash(out, 15), 1);
  EXPECT_EQ(view->GetHash(out, 16), 0);
  EXPECT_EQ(memcmp(out, Hash('K').data(), 16), 0);
  EXPECT_EQ(view->SetHash(out), 1);  // read-only
  Close(view);
  view = View(5);
  EXPECT_EQ(view->GetHash(out, 16), 1);
  EXPECT_EQ(view->SetHash(nullptr), 2);
  EXPECT_EQ(view->GetSyncCount(), 0u);
  Close(view);
}

TEST_F(FileInfoGroupTest, HashesOffRefuseSetHash) {
  CDatabaseSettings settings = SmallSettings();
  settings.cbHash = 0;
  BuildWith({FileSpec("Z:\\x\\a.jpg")}, settings, false);
  CViewPtr view = View(1);
  const u8 hash[16] = {};
  EXPECT_EQ(view->SetHash(hash), 1);
  Close(view);
}

TEST_F(FileInfoGroupTest, LeavingKeepsTheGroupWhole) {
  Build();
  End(1);
  // The same bytes change nothing at all.
  const auto before = test::ListDatabaseFiles(m_strDb);
  Begin();
  EXPECT_EQ(SetHash(kMember1, Hash('K')), 0);
  End(1);
  EXPECT_EQ(test::ListDatabaseFiles(m_strDb), before);

  Begin();
  // A file alone takes its key along.
  EXPECT_EQ(SetHash(kAlone, Hash('N')), 0);
  EXPECT_EQ(MasterOf(Hash('L')), 0u);
  EXPECT_EQ(MasterOf(Hash('N')), static_cast<u32>(kAlone));
  EXPECT_EQ(CheckAll(), "");
  // The master hands the group to the last listed member.
  EXPECT_EQ(SetHash(kMaster, Hash('P')), 0);
  EXPECT_EQ(MasterOf(Hash('K')), static_cast<u32>(kMember2));
  EXPECT_EQ(Listed(Hash('K')), (std::vector<u32>{kMember1}));
  EXPECT_EQ(CheckAll(), "");
  // The last member leaves: the list file goes, the key stays with the master.
  EXPECT_EQ(SetHash(kMember1, Hash('Q')), 0);
  EXPECT_EQ(GetFileAttributesA(ListPath(Hash('K')).c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(MasterOf(Hash('K')), static_cast<u32>(kMember2));
  EXPECT_EQ(CheckAll(), "");
}

// A file that believes it is alone with a hash another file is master of leaves the key alone.
TEST_F(FileInfoGroupTest, AFileOutsideTheListKeepsTheMastersKey) {
  // 5, listed as a member of kAlone
  BuildWith({FileSpec("Z:\\x\\stray.jpg", Hash('L'), {kCharlie})});
  End(1);
  test::RemoveTree(ListPath(Hash('L')));
  Begin();
  CViewPtr stray = View(5, false);
  EXPECT_EQ(stray->GetMaster(), 0u);
  EXPECT_EQ(stray->GetSyncCount(), 0u);
  Close(stray);
  EXPECT_EQ(SetHash(5, Hash('S')), 0);
  EXPECT_EQ(MasterOf(Hash('L')), static_cast<u32>(kAlone));
  EXPECT_EQ(CheckAll(), "");
}

// "hash_db" values shorter than 4 bytes (another program's tree may store them) read as their
// bytes followed by zeros: in a member's view, and when SetHash leaves one group and joins another.
TEST_F(FileInfoGroupTest, ShortMasterValuesReadAsTheirBytesAndZeros) {
  Build();
  const std::pair<std::string, std::string> shortened[] = {
      {Hash('K'), std::string("\x01", 1)},      // master kMaster
      {Hash('L'), std::string("\x04\x00", 2)},  // master kAlone
  };
  for (const auto& entry : shortened) {
    CBPTree::CURSOR cursor;
    ASSERT_EQ(m_db.m_btHash.Find(entry.first.data(), 16, &cursor, 0), 1);
    m_db.m_btHash.SetValue(&cursor, entry.second.data(), static_cast<u32>(entry.second.size()));
  }
  CViewPtr member = View(kMember1, false);
  EXPECT_EQ(member->GetMaster(), static_cast<u32>(kMaster));
  EXPECT_EQ(member->GetSyncCount(), 3u);
  Close(member);
  EXPECT_EQ(SetHash(kAlone, Hash('K')), DBR_JOINED);
  EXPECT_EQ(MasterOf(Hash('L')), 0u);
  EXPECT_EQ(Listed(Hash('K')), (std::vector<u32>{kMember1, kMember2, kAlone}));
}

TEST_F(FileInfoGroupTest, JoiningMergesListsAndComments) {
  struct {
    u32 cbComment;
    const char* mine;
    const char* masters;
    const char* both;
  } cases[] = {
      {10, "a", "b", "a\r\nb"},
      {4, "a", "b", "a"},
      {10, "", "b", "b"},
      {10, "a", "", "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cbComment);
    SCOPED_TRACE(c.mine);
    CDatabaseSettings settings = SmallSettings();
    settings.cbComment = c.cbComment;
    BuildWith({FileSpec("Z:\\x\\joiner.jpg", Hash('J'), {kCharlie, kAlpha, kEcho}, c.mine)},
              settings);  // 5
    // kMaster's comment in the default group is "note"; give the whole group c.masters.
    {
      CViewPtr master = View(kMaster);
      ASSERT_EQ(master->SetComment(c.masters), 0);
      Close(master);
    }
    EXPECT_EQ(SetHash(5, Hash('K')), static_cast<int>(DBR_JOINED));
    EXPECT_EQ(Listed(Hash('K')), (std::vector<u32>{kMember1, kMember2, 5}));
    EXPECT_EQ(MasterOf(Hash('J')), 0u);
    EXPECT_EQ(Comment(5), c.both);
    EXPECT_EQ(Comment(kMember2), c.both);
    CViewPtr joined = View(5, false);
    EXPECT_EQ(joined->GetMaster(), static_cast<u32>(kMaster));
    EXPECT_EQ(joined->GetAttCount(), 4u);
    Close(joined);
    EXPECT_EQ(CheckAll(), "");
    End(1);
    m_db.Close();
    test::RemoveTree(m_strDb);
  }
}

// A master whose list is full takes what fits; the joiner's other attributes leave it with their
// tree entries and counts.
TEST_F(FileInfoGroupTest, JoiningAFullMasterDropsWhatDoesNotFit) {
  CDatabaseSettings settings = SmallSettings();
  settings.nMaxAtts = 3;
  BuildWith({FileSpec("Z:\\x\\joiner.jpg", Hash('J'), {kCharlie, kDelta, kEcho})},
            settings);  // 5
  CViewPtr view = View(5);
  EXPECT_EQ(view->SetHash(reinterpret_cast<const u8*>(Hash('K').data())), 4);
  EXPECT_EQ(view->GetAttCount(), 3u);
  EXPECT_EQ(view->GetMaster(), static_cast<u32>(kMaster));
  EXPECT_EQ(view->GetSyncCount(), 4u);
  Close(view);
  EXPECT_EQ(CheckAll(), "");
}

TEST_F(FileInfoGroupTest, JoiningAPathlessMasterTakesItsPlace) {
  Build(SmallSettings(), [](CDatabaseBuilder& b) {
    CFileSpec master;
    master.bHasPath = false;
    master.strHash = std::string(16, 'G');
    master.strComment = "old";
    master.vecAtts = {kDelta};
    b.AddFile(master);  // 5
    CFileSpec member = master;
    member.bHasPath = true;
    member.strPath = "Z:\\x\\member.jpg";
    b.AddFile(member);  // 6
  });
  EXPECT_EQ(CheckAll(), "");
  CViewPtr view = View(kAlone);
  EXPECT_EQ(view->SetHash(reinterpret_cast<const u8*>(std::string(16, 'G').data())), 12);
  EXPECT_EQ(view->GetMaster(), static_cast<u32>(kAlone));
  Close(view);
  EXPECT_EQ(MasterOf(std::string(16, 'G')), static_cast<u32>(kAlone));
  EXPECT_EQ(m_db.m_rfFileInfo.Exists(5), 0);
  EXPECT_EQ(Listed(std::string(16, 'G')), (std::vector<u32>{6}));
  EXPECT_EQ(MasterOf(Hash('L')), 0u);
  EXPECT_EQ(CheckAll(), "");
}

}  // namespace
}  // namespace ugbm
