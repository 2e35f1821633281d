// The file view: construction (group, comment, alias resolution, member synchronisation),
// release, inert views, comments and user data.

#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/file_view_fixture.h"
#include "ugbm/byte_order.h"
#include "ugbm/database/att_info.h"
#include "ugbm/database/ugb.h"
#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"

namespace ugbm {
namespace {

// Builds small databases through the fixture, opens views of file records, and checks both what
// the views answer and what the records, trees and files hold afterwards. Opening a writable view
// can already change the database: it resolves aliases and brings a member in line with its
// master, while a read-only view leaves the stored data as it was. The tests therefore read
// records directly through the helpers here, or compare whole file listings taken after a commit.
// A comment set on a view counts only once the view is closed inside its own transaction.
class FileInfoTest : public test::CFileViewTest {
protected:
  u32 RefCount(u32 att) {
    CAttInfo view(&m_db, att, false);
    return LoadU32(view.RefCount());
  }
  // Overwrites an attribute record directly, so a test can build states such as cycles or unknown
  // kinds. No list or other count is adjusted to match.
  void SetAtt(u32 att, u32 kind, u32 target, u32 count) {
    CAttInfo view(&m_db, att, true);
    StoreU32(view.Kind(), kind);
    StoreU32(view.Target(), target);
    StoreU32(view.RefCount(), count);
  }
  // The ids a file record stores.
  std::vector<u32> Stored(u32 file) {
    // The count of ids follows 8 leading bytes, the path, the hash and the user data, whose sizes
    // depend on the database settings. The ids come right after the count, 4 bytes each.
    const u32 off = 8 + m_db.m_cbPath + m_db.m_cbHash + m_db.m_cbFileUserData;
    const u8* pb = static_cast<const u8*>(m_db.m_rfFileInfo.Lock(file, 0));
    u32 count;
    memcpy(&count, pb + off, 4);
    std::vector<u32> ids(count);
    // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
    if (count != 0) memcpy(ids.data(), pb + off + 4, 4 * count);
    m_db.m_rfFileInfo.Unlock(pb);
    return ids;
  }
  std::vector<u32> Atts(CFileInfo& view) {
    std::vector<u32> ids;
    for (u32 i = 0; i < view.GetAttCount(); ++i) ids.push_back(view.GetAtt(i));
    return ids;
  }
};

TEST_F(FileInfoTest, GroupsAreReadFromHashDbAndTheListFile) {
  Build();
  struct {
    u32 id;
    u32 master;
    // The expected group as the view lists it: the master comes first and the viewed file itself
    // is included. A file with a hash but no group answers master 0 and an empty list.
    std::vector<u32> sync;
  } cases[] = {
      {kMaster, kMaster, {kMaster, kMember1, kMember2}},
      {kMember1, kMaster, {kMaster, kMember1, kMember2}},
      {kMember2, kMaster, {kMaster, kMember1, kMember2}},
      {kAlone, 0, {}},
  };
  for (const auto& c : cases) {
    for (bool writable : {false, true}) {
      CViewPtr view = View(c.id, writable);
      EXPECT_EQ(view->GetMaster(), c.master) << c.id;
      std::vector<u32> sync;
      for (u32 i = 0; i < view->GetSyncCount(); ++i) sync.push_back(view->GetSyncMember(i));
      EXPECT_EQ(sync, c.sync) << c.id;
      // Valid indices end at the count minus one, so the count itself must throw. For the file
      // without a group that is index 0.
      EXPECT_THROW(view->GetSyncMember(view->GetSyncCount()), CException);
      EXPECT_EQ(view->IsWritable(), writable ? 1u : 0u);
      EXPECT_EQ(view->HasPath(), 1u);
      EXPECT_EQ(view->HasHash(), 2u);
      EXPECT_EQ(view->IsImported(), 0u);
      Close(view);
    }
  }
  EXPECT_EQ(CheckAll(), "");
}

TEST_F(FileInfoTest, FlagGettersAnswerTheMaskedBits) {
  Build(SmallSettings(), [](CDatabaseBuilder& b) {
    // The getters return the bit itself, not 0 or 1: path is 1, hash is 2, imported is 4. This
    // file has a path and is imported but has no hash, hence 1 + 4 = 5.
    CFileSpec spec;
    spec.strPath = b.AddImportedCopy("Z:\\x\\e.jpg", "bytes");
    spec.bImported = true;
    b.AddFile(spec);  // flags 5
  });
  CViewPtr view = View(5);
  EXPECT_EQ(view->HasPath(), 1u);
  EXPECT_EQ(view->IsImported(), 4u);
  EXPECT_EQ(view->HasHash(), 0u);
  EXPECT_EQ(view->GetSyncCount(), 0u);
  Close(view);
}

// Stored lists and what a view resolves them to; counts of the alias records afterwards.
TEST_F(FileInfoTest, StoredIdsResolveThroughAliases) {
  // 6 and 7 become aliases of 2 (counts 1 each); 8 is freed.
  Build(SmallSettings(), [](CDatabaseBuilder& b) {
    for (const char* name : {"f", "g", "h"}) b.AddAttribute(name);
    CFileSpec spec;
    spec.strPath = "Z:\\x\\holder.jpg";
    spec.vecAtts = {6, 7, 2};
    b.AddFile(spec);  // 1
    // Merging comes after the file is added, so record 1 still stores 6 and 7 and each alias keeps
    // the one reference that the file gave it.
    b.MergeAttribute(6, 2);
    b.MergeAttribute(7, 2);
    b.FreeAttribute(8);
  }, false);
  // Record 1 holds the ids as each case stores them; 6 and 7 count 1 each.
  struct {
    const char* name;
    std::vector<u32> stored;
    bool writable;
    std::vector<u32> resolved;
    // The list is rewritten only when a writable view has an alias to deal with. {6, 2} turns into
    // {2, 2}, the duplicate collapses to {2}, and 6 loses its last reference. In {5, 0, 8} nothing
    // is an alias, so the ids that resolve to nothing stay stored.
    std::vector<u32> storedAfter;
    u32 count6, count7;
  } cases[] = {
      {"zero and freed stay stored", {5, 0, 8}, true, {5}, {5, 0, 8}, 1, 1},
      {"alias replaced", {6, 2}, true, {2}, {2}, 0, 1},
      {"alias read only", {6, 2}, false, {2}, {6, 2}, 1, 1},
      {"cycle dropped", {6}, true, {}, {}, 0, 0},
      {"unknown kind left alone", {7, 3}, true, {3}, {3}, 1, 1},
  };
  // Commits the starting state, so that the End(0) closing each case undoes that case alone and
  // the next one starts from the same records.
  End(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    {
      // Replaces the stored list in place. No case has more than the three ids the file was built
      // with, so the list never outgrows what the record already held.
      u8* pb = static_cast<u8*>(m_db.m_rfFileInfo.Lock(1, 1));
      const u32 off = 8 + m_db.m_cbPath + m_db.m_cbHash + m_db.m_cbFileUserData;
      const u32 count = static_cast<u32>(c.stored.size());
      memcpy(pb + off, &count, 4);
      memcpy(pb + off + 4, c.stored.data(), 4 * count);
      m_db.m_rfFileInfo.Unlock(pb);
    }
    const bool cycle = strcmp(c.name, "cycle dropped") == 0;
    // In the cycle case 6 points to 7 and 7 back to 6. File 1 stores only 6, yet both records must
    // be gone afterwards, because 7 was held by 6 alone.
    SetAtt(6, ATK_MERGED, cycle ? 7 : 2, 1);
    SetAtt(7, strcmp(c.name, "unknown kind left alone") == 0 ? 3 : ATK_MERGED, cycle ? 6 : 2, 1);
    CViewPtr view = View(1, c.writable);
    EXPECT_EQ(Atts(*view), c.resolved);
    Close(view);
    EXPECT_EQ(Stored(1), c.storedAfter);
    EXPECT_EQ(m_db.m_rfAttInfo.Exists(6) ? RefCount(6) : 0u, c.count6);
    // A missing record was read as count 0 just above. This check tells the two apart: an alias
    // without references must be deleted, not kept with a zero count.
    EXPECT_EQ(m_db.m_rfAttInfo.Exists(6) != 0, c.count6 != 0);
    EXPECT_EQ(m_db.m_rfAttInfo.Exists(7) ? RefCount(7) : 0u, c.count7);
    End(0);
  }
}

TEST_F(FileInfoTest, AMemberTakesTheMastersListAndComment) {
  BuildWith({FileSpec("Z:\\x\\m.jpg", Hash('M'), {1, 2}, "master"),  // 1
             FileSpec("Z:\\x\\n.jpg", Hash('M'), {2, 3}, "own")},  // 2
            SmallSettings(), false);
  // The member is entered in 3's tree and counted by 2 and 3: it leaves 3 and joins 1.
  CViewPtr member = View(2);
  // The member had {2, 3} and the master has {1, 2}. The shared 2 keeps its place, 3 is dropped
  // and 1 is appended, so the member holds the master's set but not its order.
  EXPECT_EQ(Atts(*member), (std::vector<u32>{2, 1}));
  char text[16];
  EXPECT_EQ(member->GetComment(text, sizeof text), 6u);
  EXPECT_STREQ(text, "master");
  Close(member);
  EXPECT_EQ(Stored(2), (std::vector<u32>{2, 1}));
  EXPECT_EQ(CheckAll(), "");
}

TEST_F(FileInfoTest, AReadOnlyViewOfAMemberChangesNothing) {
  BuildWith({FileSpec("Z:\\x\\m.jpg", Hash('M'), {1}),  // 1
             FileSpec("Z:\\x\\n.jpg", Hash('M'), {3})},  // 2
            SmallSettings(), false);
  End(1);
  const auto before = test::ListDatabaseFiles(m_strDb);
  // Runs once in a read-only and once in a writable transaction: it is the view's own mode that
  // prevents synchronisation, so the member still answers its own {3} in both.
  for (int writable : {0, 1}) {
    Begin(writable);
    CViewPtr member = View(2, false);
    EXPECT_EQ(Atts(*member), (std::vector<u32>{3}));
    Close(member);
    End(1);
    EXPECT_EQ(test::ListDatabaseFiles(m_strDb), before);
  }
}

// Damaged groups fail or are passed over, never followed round in circles.
TEST_F(FileInfoTest, DamagedGroupsEndTheirWalks) {
  BuildWith({FileSpec("Z:\\x\\other.jpg", Hash('O'))});  // 5
  // The group's list names 0, a freed id, the master and a member twice.
  char hex[33];
  CHash::ToHex(Hash('K').data(), 16, hex, sizeof hex, 0);
  const std::string list = m_strDb + "\\syncfile\\" + hex;
  End(1);
  std::string bytes;
  // The first number is the count of entries, 6, and the ids follow: 2, 0, 99, 1, 2, 3.
  for (u32 id : {6u, 2u, 0u, 99u, 1u, 2u, 3u}) bytes.append(reinterpret_cast<const char*>(&id), 4);
  test::WriteWholeFile(list, bytes);
  Begin();
  CViewPtr master = View(kMaster);
  EXPECT_EQ(master->SetComment("changed"), 0);
  Close(master);
  CViewPtr member = View(kMember2);
  char text[16];
  EXPECT_EQ(member->GetComment(text, sizeof text), 7u);
  Close(member);
  End(1);
  // The walks pass over the bad entries without repairing them, so the list file must keep its
  // exact bytes.
  EXPECT_EQ(test::ReadWholeFile(list), bytes);

  // "hash_db" naming, for K, a file that carries another hash: every view of the group fails,
  // changing nothing.
  Begin();
  u8 five[4] = {5, 0, 0, 0};
  // File 5 carries hash O, so a view that looks up K finds a master whose own hash does not match.
  m_db.m_btHash.WriteValue(Hash('K').data(), 16, reinterpret_cast<const char*>(five), 4, 0);
  End(1);
  const auto before = test::ListDatabaseFiles(m_strDb);
  Begin();
  EXPECT_THROW(View(kMember1), CException);
  EXPECT_THROW(View(kMember1, false), CException);
  End(1);
  EXPECT_EQ(test::ListDatabaseFiles(m_strDb), before);
}

// A member whose synchronisation would reach a missing tree fails before its aliases lose
// references: the view leaves nothing behind.
TEST_F(FileInfoTest, AFailingConstructionLeavesNoChange) {
  Build(SmallSettings(), [](CDatabaseBuilder& b) {
    b.AddAttribute("f");  // 6
    CFileSpec master;
    master.strPath = "Z:\\x\\m.jpg";
    master.strHash = std::string(16, 'M');
    master.vecAtts = {1, 4};
    b.AddFile(master);  // 1
    // The spec is reused and keeps hash M, which makes this second file a member of the first
    // one's group.
    master.strPath = "Z:\\x\\n.jpg";
    master.vecAtts = {6, 1};
    b.AddFile(master);  // 2
    b.MergeAttribute(6, 1);
  }, false);
  End(1);
  // Synchronising file 2 means entering it in the tree of attribute 4, which the master has and
  // the member lacks. With that tree gone the step must fail.
  test::RemoveTree(m_strDb + "\\fidlists\\4");
  const auto before = test::ListDatabaseFiles(m_strDb);
  Begin();
  EXPECT_THROW(View(2), CException);
  // Resolving 6 to 1 would have taken the alias's only reference. A count still at 1 shows that
  // nothing was released before the failure.
  EXPECT_EQ(RefCount(6), 1u);
  End(1);
  EXPECT_EQ(test::ListDatabaseFiles(m_strDb), before);
}

TEST_F(FileInfoTest, ViewsOfAnEndedTransactionAreInert) {
  Build();
  CViewPtr view = View(kAlone);
  // The view is left open on purpose when the transaction ends, so this text never reaches the
  // database.
  EXPECT_EQ(view->SetComment("late"), 0);
  End(1);
  Begin();
  EXPECT_THROW(view->Release(), CException);
  EXPECT_THROW(view->HasPath(), CException);
  // Locks the same record in the new transaction. If destroying the old view released locks by
  // file id, it would take this one, and the IsLocked check below would fail.
  CViewPtr again = View(kAlone, false);
  view.reset();  // unlocks nothing of the new transaction
  EXPECT_EQ(m_db.m_rfFileInfo.IsLocked(kAlone), 1);
  EXPECT_EQ(again->GetComment(nullptr, 0), 0u);  // the release never happened
  Close(again);
  EXPECT_EQ(CheckAll(), "");
}

TEST_F(FileInfoTest, TheDatabaseObjectOpensAndClosesViews) {
  Build();
  End(1);
  // The fixture's database is closed first because the CUGB object opens the same folder. It is
  // opened again later for the checks.
  m_db.Close();
  CUGB ugb;
  ASSERT_EQ(ugb.Open(m_strDb.c_str(), &GUID_KEYORDER_NOCASE, nullptr), 0);
  ASSERT_EQ(ugb.Begin(1, 10000), 1);
  CUGB::IFileInfo* view = ugb.OpenFileInfo(kMember1, true);
  EXPECT_EQ(view->SetComment("via"), 0);
  ugb.CloseFileInfo(view);
  ugb.CloseFileInfo(nullptr);
  EXPECT_THROW(ugb.OpenFileInfo(99, false), CException);
  ugb.End(1);
  ugb.Close();
  ASSERT_EQ(m_db.Open(m_strDb.c_str(), &GUID_KEYORDER_NOCASE, nullptr), 0);
  Begin();
  CViewPtr master = View(kMaster, false);
  char text[16];
  // The text was set through a member, yet the master answers its 3 characters: a comment belongs
  // to the whole group.
  EXPECT_EQ(master->GetComment(text, sizeof text), 3u);
  Close(master);
  EXPECT_EQ(CheckAll(), "");
}

TEST_F(FileInfoTest, CommentsGoThroughTheirRecords) {
  Build();
  CViewPtr view = View(kAlone);
  char text[32];
  EXPECT_EQ(view->GetComment(nullptr, 0), 0u);
  EXPECT_EQ(view->GetComment(text, sizeof text), 0u);
  EXPECT_EQ(view->SetComment("abcde"), 0);
  // The answer leaves out the terminator but the buffer must have room for it. For "abcde" the
  // length is 5, a buffer of 5 is refused with 0, and 6 is enough.
  EXPECT_EQ(view->GetComment(nullptr, 0), 5u);
  EXPECT_EQ(view->GetComment(text, 5), 0u);
  EXPECT_EQ(view->GetComment(text, 6), 5u);
  EXPECT_STREQ(text, "abcde");
  EXPECT_EQ(view->SetComment(std::string(15, 'x').c_str()), 0);  // C = 16
  EXPECT_EQ(view->SetComment(std::string(16, 'x').c_str()), 1);
  Close(view);
  EXPECT_EQ(CheckAll(), "");
  // Clearing frees the record and the "comment_db" key; setting again takes the smallest id.
  view = View(kAlone);
  EXPECT_EQ(view->SetComment(nullptr), 0);
  Close(view);
  EXPECT_EQ(CheckAll(), "");
  // The key is the file id as 4 bytes, lowest byte first.
  u8 key[4] = {kAlone, 0, 0, 0};
  EXPECT_EQ(m_db.m_btComment.Find(reinterpret_cast<const char*>(key), 4, nullptr, 0), 0);
  view = View(kAlone);
  EXPECT_EQ(view->SetComment("again"), 0);
  Close(view);
  EXPECT_EQ(m_db.m_btComment.Find(reinterpret_cast<const char*>(key), 4, nullptr, 0), 1);
  EXPECT_EQ(CheckAll(), "");
  // A read-only view refuses.
  view = View(kAlone, false);
  EXPECT_EQ(view->SetComment("no"), 1);
  Close(view);
}

TEST_F(FileInfoTest, CommentsOffRefuseEveryText) {
  CDatabaseSettings settings = SmallSettings();
  settings.cbComment = 0;
  Build(settings);
  CViewPtr view = View(kMaster);
  EXPECT_EQ(view->SetComment("x"), 1);
  // The comment size includes the terminator, so with size 0 even an empty text does not fit. Only
  // null, which means no comment, is accepted.
  EXPECT_EQ(view->SetComment(""), 1);
  EXPECT_EQ(view->SetComment(nullptr), 0);
  EXPECT_EQ(view->GetComment(nullptr, 0), 0u);
  Close(view);
  EXPECT_EQ(CheckAll(), "");
}

TEST_F(FileInfoTest, UserDataIsCopiedWhole) {
  Build();
  CViewPtr view = View(kAlone);
  const u8 data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  u8 out[8] = {};
  EXPECT_EQ(view->SetUserData(data), 0);
  EXPECT_EQ(view->SetUserData(nullptr), 2);
  // The copy is all or nothing: a size of 7 for 8 bytes of user data is refused rather than cut
  // short.
  EXPECT_EQ(view->GetUserData(out, 7), 1);
  EXPECT_EQ(view->GetUserData(nullptr, 8), 1);
  EXPECT_EQ(view->GetUserData(out, 8), 0);
  EXPECT_EQ(memcmp(out, data, 8), 0);
  Close(view);
  view = View(kAlone, false);
  EXPECT_EQ(view->SetUserData(data), 1);
  // Clears the earlier copy, so the comparison passes only if the read-only view really delivers
  // the stored bytes.
  memset(out, 0, sizeof out);
  EXPECT_EQ(view->GetUserData(out, 8), 0);
  EXPECT_EQ(memcmp(out, data, 8), 0);
  Close(view);
}

}  // namespace
}  // namespace ugbm
