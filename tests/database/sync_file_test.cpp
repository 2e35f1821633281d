// The member list of a same-hash group: reading the list file, refusing a damaged one, and the
// rules by which Save writes, cuts or removes it.
#include "ugbm/database/sync_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/database/database_fixture.h"
#include "tests/support/transaction_scenario.h"
#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"

namespace ugbm {
namespace {

using test::Exists;
using test::ListDatabaseFiles;
using test::ReadWholeFile;
using test::U32Text;
using test::WriteWholeFile;

// Hashes of the fixture database: GROUP is held by files 1 (the master) to 4, ALONE by file 5
// alone (no list file), NONE by no file.
const std::string GROUP(16, '\xAB'), ALONE(16, '\x01'), NONE(16, '\x7F');

const u8* Bytes(const std::string& hash) { return reinterpret_cast<const u8*>(hash.data()); }

std::string ListText(const std::vector<u32>& ids) {
  std::string bytes = U32Text(static_cast<u32>(ids.size()));
  for (u32 id : ids) bytes += U32Text(id);
  return bytes;
}

class SyncFileTest : public test::CTemplateDatabaseTest<SyncFileTest> {
public:
  static void BuildTemplate(const std::string& folder) {
    test::CDatabaseBuilder builder(folder);
    for (int i = 1; i <= 5; ++i) {
      test::CFileSpec file;
      file.strPath = "C:\\file" + std::to_string(i);
      file.strHash = i < 5 ? GROUP : ALONE;
      builder.AddFile(file);
    }
    builder.Close();
  }

protected:
  std::string ListPath(const std::string& hash) {
    char hex[33];
    CHash::ToHex(hash.data(), 16, hex, sizeof hex, 0);
    return Item(std::string("syncfile\\") + hex);
  }

  static std::vector<u32> Ids(const CSyncFile& list) {
    std::vector<u32> ids;
    for (u32 i = 0; i < list.GetCount(); ++i) ids.push_back(list.GetAt(i));
    return ids;
  }
};

TEST_F(SyncFileTest, ReadsTheMembersAndTheMaster) {
  ASSERT_EQ(ReadWholeFile(ListPath(GROUP)), ListText({2, 3, 4}));
  CUGB::CImpl db;
  OpenAndBegin(db, 0);
  CSyncFile list(&db, Bytes(GROUP));
  EXPECT_EQ(list.m_dwMaster, 1u);
  EXPECT_EQ(Ids(list), (std::vector<u32>{2, 3, 4}));
  EXPECT_TRUE(list.Contains(3));
  EXPECT_FALSE(list.Contains(1));
  EXPECT_THROW(list.GetAt(3), CException);
}

// Without a list file the list is empty and "hash_db" is not asked; saving it writes nothing,
// which a read-only transaction would refuse.
TEST_F(SyncFileTest, AMissingListIsEmptyAndSavesNothing) {
  const auto before = ListDatabaseFiles(Folder());
  CUGB::CImpl db;
  for (int writable : {0, 1}) {
    OpenAndBegin(db, writable);
    for (const std::string* hash : {&ALONE, &NONE}) {
      CSyncFile list(&db, Bytes(*hash));
      EXPECT_EQ(list.GetCount(), 0u);
      EXPECT_EQ(list.m_dwMaster, 0u);
      EXPECT_THROW(list.PopBack(), CException);
      list.Remove(2);
      EXPECT_NO_THROW(list.Save());
    }
    db.End(1);
    EXPECT_EQ(ListDatabaseFiles(Folder()), before);
  }
}

TEST_F(SyncFileTest, ReadsAListOfManyIds) {
  std::vector<u32> ids;
  for (u32 id = 6; id < 50; ++id) ids.push_back(id);
  WriteWholeFile(ListPath(GROUP), ListText(ids) + "xyz");
  CUGB::CImpl db;
  OpenAndBegin(db, 0);
  EXPECT_EQ(Ids(CSyncFile(&db, Bytes(GROUP))), ids);
}

// Files just shorter than, as long as and longer than what the first read asks for (64 bytes),
// with and without bytes after the last id, read the same ids.
TEST_F(SyncFileTest, ListsAroundTheFirstReadsLengthReadWhole) {
  for (u32 count : {14u, 15u, 16u}) {
    for (const char* tail : {"", "x", "wxyz"}) {
      SCOPED_TRACE(std::to_string(count) + " ids, tail of " + std::to_string(strlen(tail)));
      std::vector<u32> ids;
      for (u32 id = 0; id < count; ++id) ids.push_back(100 + id);
      WriteWholeFile(ListPath(GROUP), ListText(ids) + tail);
      CUGB::CImpl db;
      OpenAndBegin(db, 0);
      EXPECT_EQ(Ids(CSyncFile(&db, Bytes(GROUP))), ids);
      db.End(0);
    }
  }
}

// Many looks for missing lists in one transaction: lists that exist, and one it creates, are
// still found when read from their files again, and one it removes reads as empty.
TEST_F(SyncFileTest, ListsAreFoundAfterManyLooksForMissingOnes) {
  CUGB::CImpl db;
  OpenAndBegin(db, 1);
  for (int i = 0; i < 600; ++i)
    EXPECT_EQ(CSyncFile(&db, Bytes(i % 2 ? ALONE : NONE)).GetCount(), 0u);
  {
    CSyncFile list(&db, Bytes(ALONE));
    list.AddUnique(6);
    list.Save();
  }
  db.m_keptLists.ForgetLists();
  CSyncFile alone(&db, Bytes(ALONE));
  EXPECT_EQ(Ids(alone), (std::vector<u32>{6}));
  EXPECT_EQ(alone.m_dwMaster, 5u);
  {
    CSyncFile group(&db, Bytes(GROUP));
    EXPECT_EQ(Ids(group), (std::vector<u32>{2, 3, 4}));
    while (group.GetCount() != 0) group.PopBack();
    group.Save();
  }
  db.m_keptLists.ForgetLists();
  EXPECT_EQ(CSyncFile(&db, Bytes(GROUP)).GetCount(), 0u);
  db.End(1);
  EXPECT_EQ(ReadWholeFile(ListPath(ALONE)), ListText({6}));
  EXPECT_FALSE(Exists(ListPath(GROUP)));
}

// Lists whose hashes begin with the same bytes are kept in one place by turns: each hash reads
// its own list, also after the other's list changed.
TEST_F(SyncFileTest, HashesWithTheSameFirstBytesReadTheirOwnLists) {
  const std::string twin = GROUP.substr(0, 8) + std::string(8, '\x55');
  WriteWholeFile(ListPath(twin), ListText({7, 8}));
  CUGB::CImpl db;
  OpenAndBegin(db, 1);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Ids(CSyncFile(&db, Bytes(GROUP), 1)), (std::vector<u32>{2, 3, 4}));
    EXPECT_EQ(Ids(CSyncFile(&db, Bytes(twin), 9)), (std::vector<u32>{7, 8}));
  }
  {
    CSyncFile list(&db, Bytes(twin), 9);
    list.AddUnique(10);
    list.Save();
  }
  EXPECT_EQ(Ids(CSyncFile(&db, Bytes(GROUP), 1)), (std::vector<u32>{2, 3, 4}));
  EXPECT_EQ(Ids(CSyncFile(&db, Bytes(twin), 9)), (std::vector<u32>{7, 8, 10}));
  db.End(1);
}

TEST_F(SyncFileTest, AddingAListedIdOrRemovingAnUnlistedOneChangesNothing) {
  CUGB::CImpl db;
  OpenAndBegin(db, 0);
  CSyncFile list(&db, Bytes(GROUP));
  list.AddUnique(3);
  list.Remove(9);
  EXPECT_EQ(Ids(list), (std::vector<u32>{2, 3, 4}));
  EXPECT_NO_THROW(list.Save());
  list.AddUnique(9);
  EXPECT_EQ(Ids(list), (std::vector<u32>{2, 3, 4, 9}));
  EXPECT_THROW(list.Save(), CException);  // a change, which the read-only transaction refuses
}

// What Save leaves in the file, after a commit, for the changes of a list.
TEST_F(SyncFileTest, SaveWritesTheWholeListAndCutsIt) {
  struct {
    const char* name;
    const std::string* hash;
    std::string stored;  // the list file before; "" for none
    void (*change)(CSyncFile& list);
    std::string saved;  // the list file after; "" for none
  } const cases[] = {
      {"pop of three", &GROUP, ListText({2, 3, 4}),
       [](CSyncFile& l) { EXPECT_EQ(l.PopBack(), 4u); }, ListText({2, 3})},
      {"remove in the middle", &GROUP, ListText({2, 3, 4}), [](CSyncFile& l) { l.Remove(3); },
       ListText({2, 4})},
      {"add", &GROUP, ListText({2, 3, 4}), [](CSyncFile& l) { l.AddUnique(7); },
       ListText({2, 3, 4, 7})},
      {"remove all", &GROUP, ListText({2, 3, 4}),
       [](CSyncFile& l) {
         while (l.GetCount() > 0) l.PopBack();
       },
       ""},
      {"first member", &ALONE, "", [](CSyncFile& l) { l.AddUnique(6); }, ListText({6})},
      {"count 0", &ALONE, ListText({}), [](CSyncFile&) {}, ""},
      {"bytes past the last id", &GROUP, ListText({2, 3, 4}) + "junk", [](CSyncFile&) {},
       ListText({2, 3, 4})},
      {"unchanged", &GROUP, ListText({2, 3, 4}), [](CSyncFile&) {}, ListText({2, 3, 4})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = ListPath(*c.hash);
    if (c.stored.empty()) {
      DeleteFileA(path.c_str());
    } else {
      WriteWholeFile(path, c.stored);
    }
    CUGB::CImpl db;
    OpenAndBegin(db, 1);
    {
      CSyncFile list(&db, Bytes(*c.hash));
      c.change(list);
      list.Save();
      list.Save();  // a saved list is unchanged
    }
    db.End(1);
    EXPECT_EQ(Exists(path), !c.saved.empty());
    if (!c.saved.empty()) {
      EXPECT_EQ(ReadWholeFile(path), c.saved);
    }
    db.Close();
    ResetFolder();
  }
}

// A list file of count 0, or with bytes past its last id, is left as it is in a read-only
// transaction, and in a writable one that is rolled back.
TEST_F(SyncFileTest, ReadOnlyTransactionsAndRollBacksLeaveTheFile) {
  for (const std::string& stored : {ListText({}), ListText({2, 3}) + "xy"}) {
    WriteWholeFile(ListPath(GROUP), stored);
    CUGB::CImpl db;
    for (int writable : {0, 1}) {
      OpenAndBegin(db, writable);
      {
        CSyncFile list(&db, Bytes(GROUP));
        EXPECT_NO_THROW(list.Save());
      }
      db.End(0);
      EXPECT_EQ(ReadWholeFile(ListPath(GROUP)), stored);
      db.Close();
    }
  }
}

TEST_F(SyncFileTest, ADamagedListIsRefused) {
  struct {
    const char* name;
    const std::string* hash;
    std::string stored;
  } const cases[] = {
      {"shorter than its count", &GROUP, ListText({2, 3, 4}).substr(0, 15)},
      {"count far past the file", &GROUP, U32Text(0x40000000) + U32Text(2)},
      {"count cut short", &GROUP, std::string("\x01\x00", 2)},
      {"hash not in hash_db", &NONE, ListText({2})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteWholeFile(ListPath(*c.hash), c.stored);
    CUGB::CImpl db;
    OpenAndBegin(db, 1);
    EXPECT_THROW(CSyncFile(&db, Bytes(*c.hash)), CException);
    db.End(0);
    DeleteFileA(ListPath(*c.hash).c_str());
  }
}

}  // namespace
}  // namespace ugbm
