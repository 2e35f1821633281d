// The database object: recognising and opening a database folder, its transactions, the stores
// they open and the "temp" folder, and what the end of a transaction leaves behind.
#include "ugbm/database/ugb.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/testing/process.h"
#include "tests/database/database_fixture.h"
#include "ugbm/database/att_info.h"
#include "ugbm/exception.h"

namespace ugbm {
namespace {

using test::CDatabaseBuilder;
using test::CDatabaseSettings;
using test::Exists;
using test::ListDatabaseFiles;
using test::ReadWholeFile;
using test::WriteWholeFile;

// GoogleTest makes a fresh fixture for every test, so each one builds its own database under its
// own m_temp and may damage or delete it freely.
class DatabaseTest : public test::CDatabaseTest {
protected:
  // A database with two attributes and a file carrying the second.
  void BuildSmall(const CDatabaseSettings& settings = {}) {
    CDatabaseBuilder builder(Folder(), settings);
    builder.AddAttribute("a");
    // The second attribute gets id 2, which later tests rely on when they merge 2 into 1 or expect
    // a highest attribute id of 2.
    const u32 b = builder.AddAttribute("b");
    test::CFileSpec file;
    file.strPath = "C:\\images\\one.png";
    // The hash is made exactly as long as the setting asks, so 16 gives 16 bytes of 0x11. A size
    // of 0 leaves the file without a hash, and the comment below follows the same rule.
    if (settings.cbHash != 0) file.strHash = std::string(settings.cbHash, '\x11');
    if (settings.cbComment != 0) file.strComment = "comment";
    file.vecAtts = {b};
    builder.AddFile(file);
    builder.Close();
  }

  // True once folder holds nothing, within a few seconds. Only lists names: a file held open
  // here would stop the cleaner.
  static bool BecomesEmpty(const std::string& folder) {
    // 1000 polls, 10 ms apart, make about ten seconds. Polling is needed because the folder is
    // emptied in the background, after the call under test has returned.
    for (int waited = 0; waited < 10000; waited += 10) {
      bool empty = true;
      WIN32_FIND_DATAA entry;
      HANDLE find = FindFirstFileA((folder + "\\*").c_str(), &entry);
      // A folder that does not exist counts as empty too: the search fails and empty keeps its
      // initial true.
      if (find != INVALID_HANDLE_VALUE) {
        do {
          const std::string name = entry.cFileName;
          // Windows lists "." and ".." even in an empty folder, so these two must not count as
          // content.
          if (name != "." && name != "..") empty = false;
        } while (empty && FindNextFileA(find, &entry));
        FindClose(find);
      }
      if (empty) return true;
      Sleep(10);
    }
    return false;
  }
};

// --- Open ------------------------------------------------------------------------------------

struct OPEN_CASE {
  // Serves as the trace text and as the name of the case's folder under m_temp, so it must be
  // unique in the table and valid as a folder name.
  const char* name;
  // Applied to the finished database just before it is opened.
  std::function<void(const std::string& folder)> change;
  const CGuid* pathOrder;
  // What Open must answer. It also decides what IsDatabaseFolder must say: 0 for DBR_NOTDATABASE
  // and 1 for the others, DBR_FAILED included.
  int result;
};

// Replaces the first four bytes of "ugbinfo" and keeps the rest. The word is stored low byte
// first, so 0x00021234 becomes 34 12 02 00. The file must hold at least four bytes, or substr
// throws.
void SetVersion(const std::string& folder, u32 version) {
  std::string info = ReadWholeFile(folder + "\\ugbinfo");
  WriteWholeFile(folder + "\\ugbinfo", test::U32Text(version) + info.substr(4));
}

// Separates two kinds of refusal. A wrong "libid" or major version means the folder is no
// database, while a wrong path order, a cut "ugbinfo" or a missing dustbox means a recognised
// database that cannot be opened.
TEST_F(DatabaseTest, OpenAnswersNotDatabaseOrFailedAndStaysClosed) {
  const OPEN_CASE cases[] = {
      {"as built", [](const std::string&) {}, &GUID_KEYORDER_NOCASE, DBR_OK},
      {"no libid", [](const std::string& f) { DeleteFileA((f + "\\libid").c_str()); },
       &GUID_KEYORDER_NOCASE, DBR_NOTDATABASE},
      {"other libid bytes",
       [](const std::string& f) {
         std::string id = ReadWholeFile(f + "\\libid");
         // Changes one bit of the last of the 16 bytes, so a comparison that stopped early would
         // miss it.
         id[15] ^= 1;
         WriteWholeFile(f + "\\libid", id);
       },
       &GUID_KEYORDER_NOCASE, DBR_NOTDATABASE},
      {"libid of 15 bytes",
       [](const std::string& f) {
         WriteWholeFile(f + "\\libid", ReadWholeFile(f + "\\libid").substr(0, 15));
       },
       &GUID_KEYORDER_NOCASE, DBR_NOTDATABASE},
      {"version 3.0", [](const std::string& f) { SetVersion(f, 0x00030000); },
       &GUID_KEYORDER_NOCASE, DBR_NOTDATABASE},
      {"version 1.FFFF", [](const std::string& f) { SetVersion(f, 0x0001FFFF); },
       &GUID_KEYORDER_NOCASE, DBR_NOTDATABASE},
      {"version 2.FFFF", [](const std::string& f) { SetVersion(f, 0x0002FFFF); },
       &GUID_KEYORDER_NOCASE, DBR_OK},
      {"other path order", [](const std::string&) {}, &GUID_KEYORDER_STRING, DBR_FAILED},
      {"no path order given", [](const std::string&) {}, nullptr, DBR_FAILED},
      {"ugbinfo of 40 bytes",
       [](const std::string& f) {
         // The cut keeps the version word at the front, so the folder is still recognised and only
         // Open refuses it.
         WriteWholeFile(f + "\\ugbinfo", ReadWholeFile(f + "\\ugbinfo").substr(0, 40));
       },
       &GUID_KEYORDER_NOCASE, DBR_FAILED},
      {"ugbinfo of 47 bytes",
       [](const std::string& f) {
         WriteWholeFile(f + "\\ugbinfo", ReadWholeFile(f + "\\ugbinfo").substr(0, 47));
       },
       &GUID_KEYORDER_NOCASE, DBR_FAILED},
      {"transaction folder without its dustbox",
       [](const std::string& f) { RemoveDirectoryA((f + "\\transaction\\dustbox").c_str()); },
       &GUID_KEYORDER_NOCASE, DBR_FAILED},
  };
  CDatabaseSettings settings;
  // A nonzero hash size lets the check below tell an opened database, which reports 20, from a
  // closed one, which reports 0.
  settings.cbHash = 20;
  for (const OPEN_CASE& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = m_temp / c.name;
    {
      // The inner block destroys the builder before the change edits the files and before Open
      // reads them.
      CDatabaseBuilder builder(folder, settings);
    }
    c.change(folder);
    EXPECT_EQ(IsDatabaseFolder(folder.c_str()), c.result == DBR_NOTDATABASE ? 0 : 1);
    CUGB db;
    EXPECT_EQ(db.Open(folder.c_str(), c.pathOrder, nullptr), c.result);
    const bool open = c.result == DBR_OK;
    // After a refused Open the object must look closed: all four sizes read 0, and Begin throws
    // instead of answering 0 as it does on a timeout.
    EXPECT_EQ(db.GetHashSize(), open ? 20u : 0u);
    EXPECT_EQ(db.GetPathSize(), open ? 261u : 0u);
    EXPECT_EQ(db.GetCommentSize(), open ? 512u : 0u);
    EXPECT_EQ(db.GetAttNameSize(), open ? 256u : 0u);
    if (!open) {
      EXPECT_THROW(db.Begin(1, 0), CException);
    }
  }
}

TEST_F(DatabaseTest, InfoVersionIsTheFirstWordOrZero) {
  BuildSmall();
  SetVersion(Folder(), 0x00021234);
  EXPECT_EQ(ReadInfoVersion(Folder().c_str()), 0x00021234u);
  EXPECT_EQ(ReadInfoVersion((m_temp / "none").c_str()), 0u);
  EXPECT_EQ(ReadInfoVersion(""), 0u);
  EXPECT_EQ(IsDatabaseFolder(""), 0);
  // Three bytes are too few for the version word. The answer is 0, not a value put together from
  // the bytes that are there.
  WriteWholeFile(Item("ugbinfo"), "\x01\x02\x03");
  EXPECT_EQ(ReadInfoVersion(Folder().c_str()), 0u);
}

TEST_F(DatabaseTest, AnsiToWideDecodesTheCodePage) {
  EXPECT_EQ(AnsiToWide(""), u"");
  EXPECT_EQ(AnsiToWide("Name 1"), u"Name 1");
  // Two double-byte characters and a plain "x". The second character ends in 0x41, which alone
  // would be "A", so decoding byte by byte would give a different text.
  EXPECT_EQ(AnsiToWide("\x82\xA0\x83\x41x"), u"\u3042\u30A2x");
}

// A writable transaction that ends with its process leaves its log; the next open rolls it back
// before anything else, and the database is as before, byte for byte.
TEST_F(DatabaseTest, OpenRollsBackTheLogOfACrashedTransaction) {
  BuildSmall();
  const auto before = ListDatabaseFiles(Folder());
  const std::string ready = m_temp / "ready";
  {
    // The transaction has to be abandoned by a process that really ends. The child exits with 0
    // only after it opened, began, renamed and merged; codes 2 to 4 tell which of these failed.
    platform::CChildProcess child(test::HelperProgram("database_child"),
                                  {"crash", Folder(), ready});
    ASSERT_TRUE(child.Started());
    int code = -1;
    ASSERT_TRUE(child.Wait(60000, &code));
    ASSERT_EQ(code, 0);
  }
  ASSERT_TRUE(Exists(ready));
  ASSERT_TRUE(Exists(Item("transaction\\log")));
  // The folder must differ at this point, or the comparison at the end would hold even if Open had
  // rolled nothing back.
  ASSERT_NE(ListDatabaseFiles(Folder()), before);

  CUGB db;
  ASSERT_EQ(db.Open(Folder().c_str(), &GUID_KEYORDER_NOCASE, nullptr), DBR_OK);
  EXPECT_FALSE(Exists(Item("transaction\\log")));
  auto after = ListDatabaseFiles(Folder());
  after.erase("temp\\");  // made outside the log by the crashed Begin; the next End discards it
  EXPECT_EQ(after, before);
}

// --- stores ----------------------------------------------------------------------------------

TEST_F(DatabaseTest, StoresOfHashesAndCommentsAreNeededOnlyWhenSwitchedOn) {
  // Each row switches off hashes, comments or both. The stores that belong to a switched-off
  // feature are then not on disk, and Begin has to manage without them.
  struct {
    u32 cbHash, cbComment;
  } const cases[] = {{0, 512}, {16, 0}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cbHash) + " " + std::to_string(c.cbComment));
    CDatabaseSettings settings;
    settings.cbHash = c.cbHash;
    settings.cbComment = c.cbComment;
    BuildSmall(settings);
    EXPECT_EQ(Exists(Item("hash_db")), c.cbHash != 0);
    EXPECT_EQ(Exists(Item("import_db")), c.cbHash != 0);
    EXPECT_EQ(Exists(Item("comment_db")), c.cbComment != 0);
    EXPECT_EQ(Exists(Item("commentinfo_db")), c.cbComment != 0);
    {
      CUGB::CImpl db;
      OpenAndBegin(db, 1);
      EXPECT_EQ(db.m_rfFileInfo.GetMaxId(), 1u);
      EXPECT_EQ(db.m_rfAttInfo.GetMaxId(), 2u);
      // With hashes off the tree is never opened and counts 0. With them on, the single file built
      // above gives one entry.
      EXPECT_EQ(db.m_btHash.GetCount(), c.cbHash != 0 ? 1u : 0u);
      EXPECT_EQ(db.m_rfCommentInfo.GetMaxId(), c.cbComment != 0 ? 1u : 0u);
      db.End(1);
      // A read-only transaction must cope with the absent stores as well, so both kinds of Begin
      // are tried.
      ASSERT_EQ(db.Begin(0, 5000), 1);
      db.End(0);
    }
    // The next row builds into the same folder. The block above has already destroyed db, so none
    // of its files are still open here.
    test::RemoveTree(Folder());
  }
}

// Each record file must hold its fields: one byte less than the settings need is refused after
// the transaction began, and End then closes what was opened.
TEST_F(DatabaseTest, BeginRefusesRecordsTooSmallForTheSettings) {
  struct {
    const char* name;
    // A pointer to member picks the setting that sizes this store's records, so one loop can
    // shrink each of the three in turn.
    u32 CDatabaseSettings::*size;
    u32 need;
  } const cases[] = {
      {"fileinfo_db", &CDatabaseSettings::cbFileRecord, 12 + 261 + 16 + 8 + 4 * 32},
      {"attinfo_db", &CDatabaseSettings::cbAttRecord, 80 + 256 + 4},
      {"commentinfo_db", &CDatabaseSettings::cbCommentRecord, 512},
  };
  for (const auto& c : cases) {
    // Tries both sides of the limit. For "fileinfo_db" the sum is 12 + 261 + 16 + 8 + 128 = 425,
    // so 424 must be refused and 425 accepted.
    for (u32 size : {c.need - 1, c.need}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(size));
      CDatabaseSettings settings;
      // The user data sizes are nonzero so that they count in the sums above; a check that left
      // them out would accept the record that is one byte short.
      settings.cbFileUserData = 8;
      settings.cbAttUserData = 4;
      settings.*c.size = size;
      {
        CDatabaseBuilder builder(Folder(), settings);
      }
      const auto before = ListDatabaseFiles(Folder());
      CUGB::CImpl db;
      ASSERT_EQ(db.Open(Folder().c_str(), &GUID_KEYORDER_NOCASE, nullptr), DBR_OK);
      if (size < c.need) {
        EXPECT_THROW(db.Begin(1, 5000), CException);
        // This refusal comes after the transaction began, so it is still running and the caller
        // owes an End. The name size test below expects the opposite.
        EXPECT_TRUE(db.InTransaction());
      } else {
        EXPECT_EQ(db.Begin(1, 5000), 1);
      }
      db.End(1);
      EXPECT_FALSE(db.InTransaction());
      // A record size of 0 shows that the store is closed, also after a Begin that threw halfway
      // through opening.
      EXPECT_EQ(db.m_rfFileInfo.GetRecordSize(), 0u);
      db.Close();
      EXPECT_EQ(ListDatabaseFiles(Folder()), before);
      test::RemoveTree(Folder());
    }
  }
}

// The name size of "ugbinfo" sizes the buffer the attribute names are read into; a size the
// attribute records cannot hold is refused before that buffer is made (a size near 4 GiB would
// exhaust memory), with nothing begun or changed.
TEST_F(DatabaseTest, BeginRefusesANameSizeTheAttributeRecordsCannotHold) {
  // 257 is one more than the 256 the attribute records are built for. 0xFFFFFFF0 also tests the
  // arithmetic: added to the 80 bytes before the name in 32 bits it wraps round to 64, which would
  // seem to fit.
  for (u32 cbName : {257u, 0xFFFFFFF0u}) {
    SCOPED_TRACE(cbName);
    BuildSmall();
    std::string info = ReadWholeFile(Item("ugbinfo"));
    // The name size is the four-byte word at offset 28 of "ugbinfo", low byte first.
    info.replace(28, 4, test::U32Text(cbName));
    WriteWholeFile(Item("ugbinfo"), info);
    // Taken after the edit, since the comparison at the end is with the altered database and not
    // with the one that was built.
    const auto before = ListDatabaseFiles(Folder());
    CUGB::CImpl db;
    ASSERT_EQ(db.Open(Folder().c_str(), &GUID_KEYORDER_NOCASE, nullptr), DBR_OK);
    EXPECT_THROW(db.Begin(1, 5000), CException);
    EXPECT_FALSE(db.InTransaction());
    db.Close();
    EXPECT_EQ(ListDatabaseFiles(Folder()), before);
    test::RemoveTree(Folder());
  }
}

TEST_F(DatabaseTest, BeginThrowsOnAClosedObjectAndInATransaction) {
  BuildSmall();
  CUGB db;
  EXPECT_THROW(db.Begin(1, 0), CException);
  ASSERT_EQ(db.Open(Folder().c_str(), &GUID_KEYORDER_NOCASE, nullptr), DBR_OK);
  ASSERT_EQ(db.Begin(1, 0), 1);
  EXPECT_THROW(db.Begin(1, 0), CException);
  EXPECT_THROW(db.Begin(0, 0), CException);
  // The two refused calls must leave the first transaction running, so that it can still be ended
  // normally here.
  db.End(1);
  EXPECT_EQ(db.Begin(0, 0), 1);
  // Closes with a read-only transaction still running; the object must then refuse Begin as it did
  // before it was opened.
  db.Close();
  EXPECT_THROW(db.Begin(0, 0), CException);
}

TEST_F(DatabaseTest, TempIsMadeByBeginAndDiscardedByEnd) {
  BuildSmall();
  CUGB db;
  ASSERT_EQ(db.Open(Folder().c_str(), &GUID_KEYORDER_NOCASE, nullptr), DBR_OK);
  // Read-only transactions get a "temp" folder too. The check at the top of the second round also
  // shows that the first left none behind.
  for (int writable : {1, 0}) {
    EXPECT_FALSE(Exists(Item("temp")));
    ASSERT_EQ(db.Begin(writable, 0), 1);
    EXPECT_TRUE(Exists(Item("temp")));
    // A file inside makes sure that End can discard a folder that is not empty.
    WriteWholeFile(Item("temp\\scratch"), "x");
    db.End(1);
    EXPECT_FALSE(Exists(Item("temp")));
    EXPECT_TRUE(BecomesEmpty(Item("dustbox")));
  }
}

// Another process holds the database writable: Begin gives up after its timeout, before it made
// anything, and succeeds once the other is done.
TEST_F(DatabaseTest, BeginAnswersZeroWhileAnotherProcessWrites) {
  BuildSmall();
  const std::string ready = m_temp / "ready", release = m_temp / "release";
  platform::CChildProcess child(test::HelperProgram("database_child"),
                                {"hold", Folder(), ready, release});
  ASSERT_TRUE(child.Started());
  // Waits up to a minute for the child to report that its transaction runs. Without this the Begin
  // below could win the race and succeed.
  for (int waited = 0; !Exists(ready) && waited < 60000; waited += 5) Sleep(5);
  ASSERT_TRUE(Exists(ready));

  CUGB::CImpl db;
  ASSERT_EQ(db.Open(Folder().c_str(), &GUID_KEYORDER_NOCASE, nullptr), DBR_OK);
  // A reader is kept out by the writer just as a second writer is.
  for (int writable : {1, 0}) {
    EXPECT_EQ(db.Begin(writable, 200), 0);
    EXPECT_FALSE(db.InTransaction());
    EXPECT_FALSE(Exists(Item("temp")));
    // Both attributes are in the name map although no Begin has succeeded yet, and a timed-out
    // Begin must not lose them.
    EXPECT_EQ(db.m_mapAttIds.size(), 2u);
  }
  WriteWholeFile(release, "");
  int code = -1;
  // The child commits before it exits, so once it is gone nothing holds the database and Begin has
  // to succeed.
  ASSERT_TRUE(child.Wait(60000, &code));
  EXPECT_EQ(code, 0);
  ASSERT_EQ(db.Begin(1, 5000), 1);
  EXPECT_EQ(db.m_mapAttIds.size(), 2u);
  db.End(0);
}

// A store whose close fails: the others are closed all the same, the transaction ends without
// commit, and the failure is thrown.
class CFailingWrites final : public CFileSystem::IContext {
public:
  // The inner context is borrowed: it must outlive this object and is not destroyed with it.
  explicit CFailingWrites(CFileSystem::IContext* inner) : m_pInner(inner) {}
  int IsWritable() override { return m_pInner->IsWritable(); }
  CFileSystem::IFile* OpenFile(const char* path, int writable) override {
    // Hands out a wrapper round the inner file. Everything but Write and Truncate passes through,
    // so a store opens and reads normally and fails only when it writes.
    return new CFile(m_pInner, m_pInner->OpenFile(path, writable));
  }
  // Destroying the wrapper closes the inner file too, through its destructor.
  void CloseFile(CFileSystem::IFile* file) override { DestroyObject(file); }
  int CreateEmptyFile(const char* path) override { return m_pInner->CreateEmptyFile(path); }
  void RemoveFile(const char* path) override { m_pInner->RemoveFile(path); }
  int MakeFolder(const char* path) override { return m_pInner->MakeFolder(path); }
  void RemoveFolder(const char* path) override { m_pInner->RemoveFolder(path); }

private:
  class CFile final : public CFileSystem::IFile {
  public:
    CFile(CFileSystem::IContext* context, CFileSystem::IFile* file)
        : m_pContext(context), m_pFile(file) {}
    ~CFile() override { m_pContext->CloseFile(m_pFile); }
    u32 Read(void* buffer, u32 length) override { return m_pFile->Read(buffer, length); }
    // Answers that 0 bytes were written, which is how the failure reaches the store; nothing gets
    // to the inner file.
    u32 Write(const void*, u32) override { return 0; }
    u64 GetSize() override { return m_pFile->GetSize(); }
    u64 Seek(i64 distance, u32 origin) override { return m_pFile->Seek(distance, origin); }
    u64 Tell() override { return m_pFile->Tell(); }
    void Truncate() override {}

  private:
    CFileSystem::IContext* m_pContext;
    // Owned by the wrapper, and given back to the context that opened it instead of being deleted.
    CFileSystem::IFile* m_pFile;
  };

  CFileSystem::IContext* m_pInner;
};

TEST_F(DatabaseTest, EndClosesEveryStoreWhenOneFailsAndDoesNotCommit) {
  BuildSmall();
  const auto before = ListDatabaseFiles(Folder());
  CUGB::CImpl db;
  OpenAndBegin(db, 1);
  CUGB::IAttInfo* view = new CAttInfo(&db, 1, true);
  // A real change waiting to be committed: if End committed despite the failure, the folder
  // comparison and the lookup of "a" below would show it.
  ASSERT_EQ(view->SetName("renamed"), DBR_OK);
  delete view;
  CFailingWrites failing(db.m_pContext);
  // Puts this one store on the failing context, opened for writing, while the others stay on the
  // transaction's own. The failure thus strikes in the middle of End, with other stores still to
  // close.
  db.m_rfFileInfo.Open(&failing, (CPath(Folder().c_str()) / "fileinfo_db").GetText(), 1);

  EXPECT_THROW(db.End(1), CException);
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(db.m_rfFileInfo.GetRecordSize(), 0u);
  EXPECT_EQ(db.m_btAttName.GetCount(), 0u);
  EXPECT_EQ(db.m_rfAttInfo.GetRecordSize(), 0u);
  EXPECT_FALSE(Exists(Item("temp")));
  EXPECT_FALSE(Exists(Item("transaction\\log")));
  EXPECT_EQ(ListDatabaseFiles(Folder()), before);
  // The guard was given back.
  ASSERT_EQ(db.Begin(1, 0), 1);
  EXPECT_EQ(NameId(db, "a"), 1u);
  db.End(0);
}

TEST_F(DatabaseTest, CloseAndDestructionRollBackARunningTransaction) {
  BuildSmall();
  const auto before = ListDatabaseFiles(Folder());
  {
    CUGB::CImpl db;
    OpenAndBegin(db, 1);
    // Still open when Close runs. Being declared after db it is destroyed first, but by then the
    // transaction is gone, so its destructor must not write the changes back.
    CAttInfo view(&db, 1, true);
    ASSERT_EQ(view.SetName("renamed"), DBR_OK);
    ASSERT_EQ(view.Merge(2), DBR_OK);
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.m_cbHash, 0u);
  }
  EXPECT_EQ(ListDatabaseFiles(Folder()), before);
  {
    CUGB db;
    ASSERT_EQ(db.Open(Folder().c_str(), &GUID_KEYORDER_NOCASE, nullptr), DBR_OK);
    ASSERT_EQ(db.Begin(1, 0), 1);
    CUGB::IAttInfo* view = db.OpenAttInfo(1, true);
    ASSERT_EQ(view->SetName("renamed"), DBR_OK);
    db.CloseAttInfo(view);
    // A second Open closes first, ending the transaction without commit.
    ASSERT_EQ(db.Open(Folder().c_str(), &GUID_KEYORDER_NOCASE, nullptr), DBR_OK);
    // Compared while db is open again, so the rollback must have happened inside the second Open
    // and not in the destructor.
    EXPECT_EQ(ListDatabaseFiles(Folder()), before);
    ASSERT_EQ(db.Begin(1, 0), 1);
    CUGB::IAttInfo* again = db.OpenAttInfo(1, false);
    char name[8] = {0};
    // The count includes the terminating zero, so "a" gives 2.
    EXPECT_EQ(again->GetName(name, sizeof name), 2u);
    EXPECT_STREQ(name, "a");
    db.CloseAttInfo(again);
    db.CloseAttInfo(nullptr);
  }
  // Here db was destroyed in the middle of a transaction, so the "temp" folder made by its Begin
  // has to be gone as well.
  EXPECT_EQ(ListDatabaseFiles(Folder()), before);
}

// A view still open when its transaction ends is inert: it neither writes nor unlocks later,
// and whatever it is asked throws.
TEST_F(DatabaseTest, ViewsLeftOpenAtEndGoInert) {
  BuildSmall();
  CUGB::CImpl db;
  OpenAndBegin(db, 1);
  // Held by pointer so that the view can be destroyed at a chosen moment, inside the next
  // transaction.
  std::unique_ptr<CAttInfo> view(new CAttInfo(&db, 1, true));
  db.End(1);
  EXPECT_THROW(view->GetName(nullptr, 0), CException);
  EXPECT_THROW(view->SetName("x"), CException);
  EXPECT_THROW(view->Merge(2), CException);
  EXPECT_THROW(view->GetFileCount(), CException);
  EXPECT_THROW(view->Kind(), CException);
  ASSERT_EQ(db.Begin(1, 0), 1);
  // A new transaction on the same database must not bring the old view back to life.
  EXPECT_THROW(view->RefCount(), CException);
  // Destroyed while the stores are open again: a view that still believed it held record 1 would
  // release it in a transaction it does not belong to.
  view.reset();
  EXPECT_EQ(db.m_rfAttInfo.IsLocked(1), 0);
  db.End(1);
}

}  // namespace
}  // namespace ugbm
