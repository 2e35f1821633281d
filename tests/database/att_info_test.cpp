// The attribute view: its record, rename and merge with the name store, the file-list trees,
// the counts and the database's name map they keep in step, and user data.
#include "ugbm/database/att_info.h"

#include <gtest/gtest.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/database/database_fixture.h"
#include "tests/support/transaction_scenario.h"
#include "ugbm/byte_order.h"
#include "ugbm/exception.h"

namespace ugbm {
namespace {

using test::CDatabaseBuilder;
using test::CDatabaseSettings;
using test::Exists;
using test::ListDatabaseFiles;

// Attributes of the fixture database:
//   1 "alpha"   files 1, 2                 4 "delta"   merged into alpha (file 5 held it)
//   2 "beta"    files 2, 3                 5 "epsilon" count 0, yet its tree lists file 4
//   3 "gamma"   count 0, no files          6 freed
//                                          7 "last"    count 0, no files
enum { ALPHA = 1, BETA, GAMMA, DELTA, EPSILON, FREED, LAST };

class AttInfoTest : public test::CTemplateDatabaseTest<AttInfoTest> {
public:
  // Ids follow the order of the AddAttribute calls, which must match the enum above. With
  // cbAttName 8 a name set through the view has at most 7 characters and its terminator.
  static void BuildTemplate(const std::string& folder) {
    CDatabaseSettings settings;
    settings.cbAttName = 8;
    settings.cbAttUserData = 4;
    CDatabaseBuilder builder(folder, settings);
    for (const char* name : {"alpha", "beta", "gamma", "delta", "epsilon", "freed", "last"})
      builder.AddAttribute(name);
    // Each list is one file, so the file ids run from 1 to 5. The path joins the number of ids and
    // the first id, giving f11, f21, f12, f15 and f14; they must differ, because the builder
    // refuses a path that is taken.
    for (std::vector<u32> atts :
         {std::vector<u32>{ALPHA}, {ALPHA, BETA}, {BETA}, {EPSILON}, {DELTA}}) {
      test::CFileSpec file;
      file.strPath = "C:\\f" + std::to_string(atts.size()) + std::to_string(atts[0]);
      file.vecAtts = atts;
      builder.AddFile(file);
    }
    // Comes after the files, so that file 5 moves into alpha's tree: alpha then lists 1, 2 and 5,
    // while delta's record keeps its count of 1.
    builder.MergeAttribute(DELTA, ALPHA);
    // Changes the count alone; the tree goes on listing file 4, a disagreement that the merge test
    // uses.
    builder.SetAttRefCount(EPSILON, 0);
    builder.MergeAttribute(FREED, GAMMA);  // frees its record and drops its name and tree
    builder.Close();
  }

protected:
  // The file ids of an attribute's tree, in key order; empty when it has no tree.
  std::vector<u32> Files(CUGB::CImpl& db, u32 id) {
    std::vector<u32> ids;
    const CPath path = db.FileListPath(id);
    if (!Exists(path.GetText())) return ids;
    CBPTree tree;
    tree.Open(db.m_pContext, path.GetText(), 0, &GUID_KEYORDER_BYTES, nullptr);
    // The cursor is set on a first entry only when the tree has one; an empty tree gives an empty
    // list, as a missing one does.
    if (tree.GetCount() > 0) {
      CBPTree::CURSOR cursor;
      tree.First(&cursor);
      do {
        char key[4];
        tree.GetKey(&cursor, key, 4);
        ids.push_back(LoadU32(key));
      } while (tree.MoveNext(&cursor, 1, 1) == 0);
    }
    return ids;
  }

  // Looks up with find, since operator[] would insert the missing name and spoil the map sizes the
  // tests compare. 0 can stand for "absent" because attribute ids start at 1.
  static u32 MapId(CUGB::CImpl& db, const char* name) {
    auto it = db.m_mapAttIds.find(AnsiToWide(name));
    return it == db.m_mapAttIds.end() ? 0 : it->second;
  }
};

TEST_F(AttInfoTest, BeginLoadsTheNameMap) {
  CUGB::CImpl db;
  OpenAndBegin(db, 0);
  // Seven names were added; delta was merged and "freed" was dropped, which leaves 5.
  EXPECT_EQ(db.m_mapAttIds.size(), 5u);
  EXPECT_EQ(MapId(db, "alpha"), 1u);
  EXPECT_EQ(MapId(db, "epsilon"), 5u);
  EXPECT_EQ(MapId(db, "delta"), 0u);
}

// A key of the name store without its terminator ends at the field's size.
TEST_F(AttInfoTest, NamesWithoutTerminatorEndAtTheirField) {
  CUGB::CImpl db;
  OpenAndBegin(db, 1);
  const char id[4] = {GAMMA, 0, 0, 0};
  CBPTree::CURSOR cursor;
  // The key fills all 8 bytes of the field, leaving no room for a zero. It differs from the name
  // put into the record below, so the checks tell the two sources apart.
  ASSERT_EQ(db.m_btAttName.Insert("abcdefgh", 8, id, 4, &cursor), 0);
  {
    CAttInfo view(&db, GAMMA, true);
    memset(view.Name(), 'z', 8);
  }
  db.End(1);
  ASSERT_EQ(db.Begin(0, 0), 1);
  // The map takes its names from the name store: the record of the same attribute says "zzzzzzzz"
  // by now.
  EXPECT_EQ(MapId(db, "abcdefgh"), static_cast<u32>(GAMMA));
  CAttInfo view(&db, GAMMA, false);
  char name[16];
  // The size counts a terminator that the field itself lacks: 8 + 1 = 9, one more than cbAttName.
  EXPECT_EQ(view.GetName(nullptr, 0), 9u);
  EXPECT_EQ(view.GetName(name, sizeof name), 9u);
  EXPECT_STREQ(name, "zzzzzzzz");
}

TEST_F(AttInfoTest, ConstructionThrowsForRecordsThatCannotBeLocked) {
  CUGB::CImpl db;
  ASSERT_EQ(db.Open(Folder().c_str(), &GUID_KEYORDER_NOCASE, nullptr), DBR_OK);
  EXPECT_THROW(CAttInfo(&db, ALPHA, false), CException);  // no transaction
  ASSERT_EQ(db.Begin(0, 0), 1);
  // Id 0 is never given out, FREED has lost its record, and 8 is one past the highest id, 7.
  for (u32 id : {0u, static_cast<u32>(FREED), 8u}) {
    EXPECT_THROW(CAttInfo(&db, id, false), CException);
  }
  EXPECT_THROW(CAttInfo(&db, ALPHA, true), CException);  // writable in a read-only transaction
  // A merged attribute still has a record that can be viewed. Its count is 1 because file 5 was
  // added with delta's id.
  CAttInfo view(&db, DELTA, false);
  EXPECT_EQ(LoadU32(view.Kind()), static_cast<u32>(ATK_MERGED));
  EXPECT_EQ(LoadU32(view.Target()), static_cast<u32>(ALPHA));
  EXPECT_EQ(LoadU32(view.RefCount()), 1u);
  EXPECT_EQ(view.GetId(), static_cast<u32>(DELTA));
  EXPECT_EQ(view.IsWritable(), 0u);
}

TEST_F(AttInfoTest, GetNameCopiesOnlyIntoABufferThatHoldsIt) {
  CUGB::CImpl db;
  OpenAndBegin(db, 0);
  CAttInfo view(&db, BETA, false);
  char name[8];
  memset(name, '#', sizeof name);
  EXPECT_EQ(view.GetName(nullptr, 0), 5u);
  // "beta" needs 5 bytes with its terminator. A buffer of 4 gets no shortened copy: the answer is
  // 0 and the '#' filling stays.
  EXPECT_EQ(view.GetName(name, 4), 0u);
  EXPECT_EQ(name[0], '#');
  EXPECT_EQ(view.GetName(name, 5), 5u);
  EXPECT_STREQ(name, "beta");
  EXPECT_EQ(view.GetFileCount(), 2u);
}

TEST_F(AttInfoTest, SetNameResults) {
  // The limits of the 8-byte field: "12345678" needs 9 bytes and fails, "1234567" needs exactly 8
  // and fits. A name in use is refused even when it is the attribute's own, and the empty name is
  // accepted.
  struct {
    const char* name;
    bool writable;
    int result;
  } const cases[] = {
      {nullptr, false, DBR_FAILED}, {"x", false, DBR_FAILED},   {nullptr, true, DBR_INVALIDARG},
      {"beta", true, DBR_EXISTS},   {"alpha", true, DBR_EXISTS}, {"12345678", true, DBR_FAILED},
      {"1234567", true, DBR_OK},    {"", true, DBR_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "(null)") + (c.writable ? " writable" : ""));
    CUGB::CImpl db;
    OpenAndBegin(db, 1);
    // A copy, not a reference, so that a refused rename can be compared with the state before it.
    const auto before = db.m_mapAttIds;
    {
      CAttInfo view(&db, BETA, c.writable);
      EXPECT_EQ(view.SetName(c.name), c.result);
      char name[8] = {0};
      view.GetName(name, sizeof name);
      EXPECT_STREQ(name, c.result == DBR_OK ? c.name : "beta");
    }
    if (c.result == DBR_OK) {
      // A rename must reach three places: the record, the name store and the map. The old name has
      // to leave the last two, so the map keeps its size.
      EXPECT_EQ(NameId(db, c.name), static_cast<u32>(BETA));
      EXPECT_EQ(NameId(db, "beta"), 0u);
      EXPECT_EQ(MapId(db, c.name), static_cast<u32>(BETA));
      EXPECT_EQ(MapId(db, "beta"), 0u);
      EXPECT_EQ(db.m_mapAttIds.size(), before.size());
    } else {
      EXPECT_EQ(NameId(db, "beta"), static_cast<u32>(BETA));
      EXPECT_EQ(db.m_mapAttIds, before);
    }
    // Closes without End, so nothing is committed; the next case relies on finding "beta" under
    // its old name again.
    db.Close();
  }
}

// Refused merges change nothing: the committed database equals the one before, byte for byte.
TEST_F(AttInfoTest, MergeRefusals) {
  struct {
    const char* name;
    u32 other;
    bool writable;
    bool holdOther;
  } const cases[] = {
      {"own id", ALPHA, true, false},      {"freed id", FREED, true, false},
      {"id 0", 0, true, false},            {"past the highest id", 8, true, false},
      {"merged attribute", DELTA, true, false}, {"other view open", BETA, true, true},
      {"read-only view", BETA, false, false},
  };
  const auto before = ListDatabaseFiles(Folder());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CUGB::CImpl db;
    OpenAndBegin(db, 1);
    {
      // An open view on the other attribute, even a read-only one, is enough to refuse the merge.
      // It is made before the view on alpha and lives until the block ends.
      std::unique_ptr<CAttInfo> other(c.holdOther ? new CAttInfo(&db, c.other, false) : nullptr);
      CAttInfo view(&db, ALPHA, c.writable);
      EXPECT_EQ(view.Merge(c.other), DBR_FAILED);
    }
    EXPECT_EQ(db.m_mapAttIds.size(), 5u);
    // Commits on purpose: a roll back would hide a change that a refused merge had made.
    db.End(1);
    EXPECT_EQ(ListDatabaseFiles(Folder()), before);
  }
}

TEST_F(AttInfoTest, MergeFoldsTheOtherIntoThisOne) {
  // Alpha starts with files 1, 2 and 5. Beta brings 2 and 3, but file 2 is already there, so the
  // count rises by one, from 3 to 4. Gamma and epsilon both have count 0, yet only gamma's record
  // is freed: epsilon's tree still lists file 4, so its record stays as an alias.
  struct {
    const char* name;
    u32 other;
    std::vector<u32> files;  // alpha's files afterwards
    u32 count;               // alpha's count afterwards
    bool kept;               // the other's record stays, as an alias of alpha
    u32 otherCount;
  } const cases[] = {
      {"files shared in part", BETA, {1, 2, 3, 5}, 4, true, 2},
      {"count 0 and no files", GAMMA, {1, 2, 5}, 3, false, 0},
      {"count 0 but files listed", EPSILON, {1, 2, 4, 5}, 4, true, 0},
  };
  // Indexed by attribute id; the empty string fills the place of id 0.
  const char* names[] = {"", "alpha", "beta", "gamma", "delta", "epsilon"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CUGB::CImpl db;
    OpenAndBegin(db, 1);
    {
      CAttInfo view(&db, ALPHA, true);
      EXPECT_EQ(view.GetFileCount(), 3u);
      EXPECT_EQ(view.Merge(c.other), DBR_OK);
      EXPECT_EQ(view.GetFileCount(), c.files.size());
      EXPECT_EQ(LoadU32(view.RefCount()), c.count);
    }
    EXPECT_EQ(Files(db, ALPHA), c.files);
    EXPECT_FALSE(Exists(db.FileListPath(c.other).GetText()));
    EXPECT_EQ(NameId(db, names[c.other]), 0u);
    EXPECT_EQ(MapId(db, names[c.other]), 0u);
    // One name fewer than the 5 loaded at Begin, whether or not the other record stays.
    EXPECT_EQ(db.m_mapAttIds.size(), 4u);
    ASSERT_EQ(db.m_rfAttInfo.Exists(c.other), c.kept ? 1 : 0);
    if (c.kept) {
      CAttInfo other(&db, c.other, false);
      EXPECT_EQ(LoadU32(other.Kind()), static_cast<u32>(ATK_MERGED));
      EXPECT_EQ(LoadU32(other.Target()), static_cast<u32>(ALPHA));
      EXPECT_EQ(LoadU32(other.RefCount()), c.otherCount);
      char name[8];
      // The alias keeps its name in its record, although the name store and the map no longer know
      // it.
      EXPECT_EQ(other.GetName(name, sizeof name), strlen(names[c.other]) + 1);
    }
    // Committed, everything stays so, and the next transaction's map agrees.
    db.End(1);
    ASSERT_EQ(db.Begin(0, 0), 1);
    EXPECT_EQ(Files(db, ALPHA), c.files);
    EXPECT_EQ(db.m_mapAttIds.size(), 4u);
    EXPECT_EQ(db.m_rfAttInfo.Exists(c.other), c.kept ? 1 : 0);
    db.Close();
    // The merge was committed, so the next case needs the folder put back to its first state.
    ResetFolder();
  }
}

// A merge needs this attribute's tree; without it the merge throws, the other view is released,
// and the roll back undoes what was done.
TEST_F(AttInfoTest, MergeIntoAnAttributeWithoutTreeThrows) {
  const auto before = ListDatabaseFiles(Folder());
  CUGB::CImpl db;
  OpenAndBegin(db, 1);
  {
    CAttInfo view(&db, DELTA, true);  // the merge into alpha removed delta's tree
    EXPECT_THROW(view.Merge(BETA), CException);
  }
  EXPECT_EQ(db.m_rfAttInfo.IsLocked(BETA), 0);
  db.End(0);
  EXPECT_EQ(ListDatabaseFiles(Folder()), before);
}

TEST_F(AttInfoTest, RollBackAfterRenamesAndMergesRestoresEveryFile) {
  const auto before = ListDatabaseFiles(Folder());
  CUGB::CImpl db;
  OpenAndBegin(db, 1);
  {
    // The two renames enclose the merges, so the roll back has to undo several changes to the same
    // record and to the same stores. The block ends the view before End is called.
    CAttInfo alpha(&db, ALPHA, true);
    ASSERT_EQ(alpha.SetName("first"), DBR_OK);
    ASSERT_EQ(alpha.Merge(BETA), DBR_OK);
    ASSERT_EQ(alpha.Merge(GAMMA), DBR_OK);
    ASSERT_EQ(alpha.Merge(EPSILON), DBR_OK);
    ASSERT_EQ(alpha.SetName("again"), DBR_OK);
    u8 data[4] = {1, 2, 3, 4};
    ASSERT_EQ(alpha.SetUserData(data), 0);
  }
  // Proves that the changes had reached the name store, so the equal listings below come from
  // undoing them.
  EXPECT_NE(NameId(db, "again"), 0u);
  db.End(0);
  EXPECT_EQ(ListDatabaseFiles(Folder()), before);
  ASSERT_EQ(db.Begin(0, 0), 1);
  // The map in memory must follow the files back: the next Begin shows the old name and not the
  // rolled back one.
  EXPECT_EQ(MapId(db, "alpha"), static_cast<u32>(ALPHA));
  EXPECT_EQ(MapId(db, "again"), 0u);
}

TEST_F(AttInfoTest, UserDataAndReservedSlots) {
  CUGB::CImpl db;
  OpenAndBegin(db, 1);
  {
    CAttInfo reader(&db, ALPHA, false);
    u8 buffer[4] = {9, 9, 9, 9};
    const u8 data[4] = {1, 2, 3, 4};
    // The size must fit the 4 bytes of cbAttUserData; 3 is refused with 1, where 0 means success.
    EXPECT_EQ(reader.GetUserData(buffer, 3), 1);
    EXPECT_EQ(reader.GetUserData(buffer, 4), 0);
    // The buffer held nines, so the zero shows that the copy took place and that unset user data
    // reads as zeros.
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(reader.SetUserData(data), 1);
    EXPECT_EQ(reader.GetReservedCount(), 0);
    EXPECT_EQ(reader.GetReservedAt(3), 0);
    EXPECT_EQ(reader.AddReserved(3), DBR_FAILED);

    CAttInfo writer(&db, ALPHA, true);
    // A writable view answers -1 and a read-only one DBR_FAILED, so the two cases are checked
    // apart.
    EXPECT_EQ(writer.AddReserved(3), -1);
    EXPECT_EQ(writer.SetUserData(data), 0);
    EXPECT_EQ(reader.GetUserData(buffer, 4), 0);  // one record, one buffer
    EXPECT_EQ(buffer[3], 4);
  }
  db.Close();

  // Without user data both answer 1.
  test::RemoveTree(Folder());
  {
    CDatabaseBuilder builder(Folder());
    builder.AddAttribute("a");
  }
  OpenAndBegin(db, 1);
  CAttInfo view(&db, 1, true);
  u8 buffer[4];
  EXPECT_EQ(view.GetUserData(buffer, 4), 1);
  EXPECT_EQ(view.SetUserData(buffer), 1);
}

}  // namespace
}  // namespace ugbm
