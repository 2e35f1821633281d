// Same-hash groups: the hash getter and SetHash leaving, entering and joining groups, with the
// whole database checked after every step.

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/file_view_fixture.h"
#include "ugbm/byte_order.h"
#include "ugbm/database/sync_file.h"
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
  // The fields of a file record that a member takes from its master (the layout in file_info.h).
  u32 CommentIdOffset() const { return 4 + m_db.m_cbPath + m_db.m_cbHash; }
  u32 AttCountOffset() const { return 8 + m_db.m_cbPath + m_db.m_cbHash + m_db.m_cbFileUserData; }
  u32 CommentIdOf(u32 file) {
    return LoadU32(static_cast<const u8*>(m_db.m_rfFileInfo.Peek(file)) + CommentIdOffset());
  }
  // Views of the group's master and a member, released: what they read of the master is kept.
  void ViewTheGroup() {
    for (u32 file : {kMember1, kMaster}) {
      CViewPtr view = View(file);
      Close(view);
    }
    ASSERT_NE(CSyncFile::FindMaster(&m_db, reinterpret_cast<const u8*>(Hash('K').data())),
              nullptr);
  }
  // A writable view of member1: its comment and its attribute ids.
  std::pair<std::string, std::vector<u32>> Member1() {
    CViewPtr view = View(kMember1);
    char text[64] = "";
    view->GetComment(text, sizeof text);
    std::vector<u32> atts;
    for (u32 i = 0; i < view->GetAttCount(); ++i) atts.push_back(view->GetAtt(i));
    Close(view);
    return {text, atts};
  }
  void Rebuild() {
    End(0);
    m_db.Close();
    test::RemoveTree(m_strDb);
    Build();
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

// A member's view shows its master as the stores hold it now, after the master changed since
// the views that kept what they read of it: through views of the group, and behind their backs
// (a record written through its store, as a damaged or foreign writer might leave it).
TEST_F(FileInfoGroupTest, AMemberShowsItsMastersLatestState) {
  auto edit = [this](u32 file, const std::function<int(CFileInfo&)>& change) {
    CViewPtr view = View(file);
    EXPECT_EQ(change(*view), 0);
    Close(view);
  };
  const u32 first[] = {0};
  const struct {
    const char* what;
    std::function<void()> change;
    std::string comment;
    std::vector<u32> atts;
  } cases[] = {
      {"the master's comment",
       [&] { edit(kMaster, [](CFileInfo& v) { return v.SetComment("new"); }); }, "new",
       {kAlpha, kBravo}},
      {"the master's list", [&] { edit(kMaster, [](CFileInfo& v) { return v.AddAtt(kCharlie); }); },
       "note", {kAlpha, kBravo, kCharlie}},
      {"another member's comment",
       [&] { edit(kMember2, [](CFileInfo& v) { return v.SetComment(""); }); }, "",
       {kAlpha, kBravo}},
      {"another member's list",
       [&] { edit(kMember2, [&](CFileInfo& v) { return v.RemoveAtts(1, first); }); }, "note",
       {kBravo}},
      {"the master's comment record",
       [&] {
         void* text = m_db.m_rfCommentInfo.Lock(CommentIdOf(kMaster), 1);
         memcpy(text, "direct", 7);
         m_db.m_rfCommentInfo.Unlock(text);
       },
       "direct", {kAlpha, kBravo}},
      {"the master's record",
       [&] {
         u8* record = static_cast<u8*>(m_db.m_rfFileInfo.Lock(kMaster, 1));
         StoreU32(record + AttCountOffset(), 1);
         m_db.m_rfFileInfo.Unlock(record);
       },
       "note", {kAlpha}},
  };
  Build();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ViewTheGroup();
    c.change();
    EXPECT_EQ(Member1(), std::make_pair(c.comment, c.atts));
    Rebuild();
  }
}

// While another view holds the master's record, or its comment record, with changes it has not
// released, a member's view reads the shared buffer, as it always has.
TEST_F(FileInfoGroupTest, AMemberReadsAMasterHeldWithChangesNotReleased) {
  Build();
  for (bool comment : {false, true}) {
    SCOPED_TRACE(comment ? "comment record" : "file record");
    ViewTheGroup();
    CRecordFile& store = comment ? m_db.m_rfCommentInfo : m_db.m_rfFileInfo;
    u8* held = static_cast<u8*>(store.Lock(comment ? CommentIdOf(kMaster) : u32(kMaster), 1));
    if (comment) memcpy(held, "held", 5);
    else StoreU32(held + AttCountOffset(), 1);
    const std::vector<u32> atts = comment ? std::vector<u32>{kAlpha, kBravo}
                                          : std::vector<u32>{kAlpha};
    EXPECT_EQ(Member1(), std::make_pair(std::string(comment ? "held" : "note"), atts));
    store.Unlock(held);
    Rebuild();
  }
}

}  // namespace
}  // namespace ugbm
