// The transaction manager: its states, recovery of left-over logs, and its guard between
// processes.
#include "ugbm/storage/transaction.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"
#include "tests/support/transaction_log_fixture.h"
#include "tests/support/transaction_scenario.h"
#include "ugbm/exception.h"
#include "ugbm/storage/allocation_granularity.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/swmrg.h"
#include "ugbm/storage/transaction_log.h"

namespace ugbm {
namespace {

using test::ReadWholeFile;
using test::WriteWholeFile;

const u32 WAIT_MS = 30000;

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Writes bytes over an existing file through a transaction's context.
void WriteThrough(CTransaction::IContext* context, const std::string& path,
                  const std::string& bytes) {
  CTransaction::IFile* file = context->OpenFile(path.c_str(), 1);
  ASSERT_EQ(file->Write(bytes.data(), static_cast<u32>(bytes.size())), bytes.size());
  file->Truncate();
  context->CloseFile(file);
}

std::string ReadThrough(CTransaction::IContext* context, const std::string& path) {
  CTransaction::IFile* file = context->OpenFile(path.c_str(), 0);
  std::string bytes(static_cast<size_t>(file->GetSize()), '\0');
  EXPECT_EQ(file->Read(&bytes[0], static_cast<u32>(bytes.size())), bytes.size());
  context->CloseFile(file);
  return bytes;
}

// A transaction folder T (with its dustbox) and a folder "data" beside it with one file.
class TransactionTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(CreateDirectoryA(T().c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(T("dustbox").c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA(Data().c_str(), nullptr));
    WriteWholeFile(Data("f"), "before");
  }

  std::string T(const std::string& name = "") const {
    return name.empty() ? m_temp / "T" : m_temp / "T" + "\\" + name;
  }
  std::string Data(const std::string& name = "") const {
    return name.empty() ? m_temp / "data" : m_temp / "data" + "\\" + name;
  }

  // Runs the helper program to its end and answers its exit code.
  int RunChild(const std::vector<std::string>& arguments) {
    platform::CChildProcess child(test::HelperProgram("transaction_child"), arguments);
    EXPECT_TRUE(child.Started());
    int code = -1;
    EXPECT_TRUE(child.Wait(WAIT_MS, &code));
    return code;
  }

  test::CTempFolder m_temp;
};

// A helper process that holds a transaction of T (or a guard) from its start until Release.
class CHolder {
public:
  // mode and its leading arguments; the ready and release files (and the trailing arguments)
  // are added here.
  CHolder(const test::CTempFolder& temp, std::vector<std::string> arguments,
          const std::vector<std::string>& trailing = {})
      : m_strReady(temp / ("ready" + std::to_string(s_count))),
        m_strRelease(temp / ("release" + std::to_string(s_count))) {
    ++s_count;
    arguments.push_back(m_strReady);
    arguments.push_back(m_strRelease);
    arguments.insert(arguments.end(), trailing.begin(), trailing.end());
    m_pChild.reset(
        new platform::CChildProcess(test::HelperProgram("transaction_child"), arguments));
    EXPECT_TRUE(m_pChild->Started());
    for (u32 waited = 0; !Exists(m_strReady) && waited < WAIT_MS; waited += 5) {
      int code = 0;
      if (m_pChild->Wait(0, &code)) {
        ADD_FAILURE() << "the holder ended early with " << code;
        return;
      }
      Sleep(5);
    }
    EXPECT_TRUE(Exists(m_strReady)) << "the holder did not get ready";
  }

  // Lets the holder end its transaction; answers its exit code.
  int Release() {
    WriteWholeFile(m_strRelease, "");
    int code = -1;
    EXPECT_TRUE(m_pChild->Wait(WAIT_MS, &code));
    return code;
  }

private:
  static int s_count;
  std::string m_strReady;
  std::string m_strRelease;
  std::unique_ptr<platform::CChildProcess> m_pChild;
};
int CHolder::s_count = 0;

TEST_F(TransactionTest, BeginNeedsAnOpenIdleObject) {
  CTransaction transaction;
  EXPECT_EQ(transaction.Begin(1, 0), nullptr);
  ASSERT_EQ(transaction.Open(T().c_str()), 0);
  CTransaction::IContext* context = transaction.Begin(1, 0);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(transaction.Begin(0, 0), nullptr);
  transaction.End(1);
  transaction.End(1);  // nothing runs: nothing happens
  transaction.Close();
  EXPECT_EQ(transaction.Begin(1, 0), nullptr);
  EXPECT_FALSE(Exists(T("log")));
}

TEST_F(TransactionTest, CommitAndRollBack) {
  CTransaction transaction;
  ASSERT_EQ(transaction.Open(T().c_str()), 0);
  for (int commit = 0; commit < 2; ++commit) {
    SCOPED_TRACE(commit);
    CTransaction::IContext* context = transaction.Begin(1, 0);
    ASSERT_NE(context, nullptr);
    WriteThrough(context, Data("f"), "changed " + std::to_string(commit));
    EXPECT_EQ(context->CreateEmptyFile(Data("new").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(Data("f")), "before");  // nothing reaches the file before the end
    transaction.End(commit);
    EXPECT_EQ(ReadWholeFile(Data("f")), commit ? "changed 1" : "before");
    EXPECT_EQ(Exists(Data("new")), commit == 1);
    EXPECT_FALSE(Exists(T("log")));
  }
}

// A change that cannot be logged whole as its file closes (here its "size" cannot be written)
// turns the commit into a roll back that throws; a file that ends up unchanged leaves no trace in
// the log at its close.
TEST_F(TransactionTest, ACloseThatCannotLogItsSizeFailsTheCommit) {
  CTransaction transaction;
  ASSERT_EQ(transaction.Open(T().c_str()), 0);
  CTransaction::IContext* context = transaction.Begin(1, 0);
  ASSERT_NE(context, nullptr);
  const std::string keyFolder = GetKeyFolder(CPath(T().c_str()), Data("f").c_str()).GetText();
  WriteThrough(context, Data("f"), "before");
  EXPECT_FALSE(Exists(keyFolder));

  CTransaction::IFile* file = context->OpenFile(Data("f").c_str(), 1);
  const std::string bytes = "changed and longer";
  ASSERT_EQ(file->Write(bytes.data(), static_cast<u32>(bytes.size())), bytes.size());
  ASSERT_TRUE(DeleteFileA((keyFolder + "\\size").c_str()));
  ASSERT_TRUE(CreateDirectoryA((keyFolder + "\\size").c_str(), nullptr));
  context->CloseFile(file);
  EXPECT_THROW(transaction.End(1), CException);
  EXPECT_EQ(ReadWholeFile(Data("f")), "before");
  EXPECT_FALSE(Exists(T("log")));
}

// Close, Open on an open object, and Open of a null folder roll a running transaction back.
TEST_F(TransactionTest, ClosingRollsBack) {
  enum { CLOSE, REOPEN, OPEN_NULL };
  for (int how : {CLOSE, REOPEN, OPEN_NULL}) {
    SCOPED_TRACE(how);
    CTransaction transaction;
    ASSERT_EQ(transaction.Open(T().c_str()), 0);
    CTransaction::IContext* context = transaction.Begin(1, 0);
    ASSERT_NE(context, nullptr);
    WriteThrough(context, Data("f"), "changed");
    EXPECT_EQ(context->CreateEmptyFile(Data("new").c_str()), 0);
    if (how == CLOSE) transaction.Close();
    if (how == REOPEN) {
      EXPECT_EQ(transaction.Open(T().c_str()), 0);
    }
    if (how == OPEN_NULL) {
      EXPECT_EQ(transaction.Open(nullptr), 2);
      EXPECT_EQ(transaction.Begin(0, 0), nullptr);  // closed
    }
    EXPECT_EQ(ReadWholeFile(Data("f")), "before");
    EXPECT_FALSE(Exists(Data("new")));
    EXPECT_FALSE(Exists(T("log")));
  }
}

TEST_F(TransactionTest, OpenRequiresDustboxWhenTheGuardIsFree) {
  ASSERT_TRUE(RemoveDirectoryA(T("dustbox").c_str()));
  CTransaction transaction;
  EXPECT_EQ(transaction.Open(T().c_str()), 1);
  EXPECT_EQ(transaction.Begin(0, 0), nullptr);
  // While another process holds the folder's guard, the test is left to a later Open or Begin.
  CHolder holder(m_temp, {"guard", T() + "CTransaction"});
  EXPECT_EQ(transaction.Open(T().c_str()), 0);
  EXPECT_EQ(holder.Release(), 0);
}

// The guard is named after the folder text exactly: a guard of that name excludes writers.
TEST_F(TransactionTest, GuardIsNamedAfterTheFolderText) {
  CTransaction transaction;
  ASSERT_EQ(transaction.Open(T().c_str()), 0);
  CSWMRG guard((T() + "CTransaction").c_str());
  ASSERT_EQ(guard.LockExclusive(0), 1);
  EXPECT_EQ(transaction.Begin(1, 50), nullptr);
  guard.Unlock();
  EXPECT_NE(transaction.Begin(1, 0), nullptr);
}

// A left-over log is finished before Open returns: forward with its marker, back without.
TEST_F(TransactionTest, OpenRecoversLeftOverLog) {
  const u32 B = g_AllocationGranularity;
  for (int committed = 0; committed < 2; ++committed) {
    SCOPED_TRACE(committed);
    WriteWholeFile(Data("f"), "before");
    WriteWholeFile(Data("created"), "");
    test::CLogBuilder log(T());
    log.MakeLog();
    log.WriteClist({Data("created")});
    log.AddKeyFolder(GetFileKey(Data("f").c_str()), Data("f"), 5, {{0, std::string("after") + std::string(B - 5, 'x')}});
    if (committed) log.MarkCommitted();

    CTransaction transaction;
    ASSERT_EQ(transaction.Open(T().c_str()), 0);
    EXPECT_FALSE(Exists(T("log")));
    EXPECT_EQ(ReadWholeFile(Data("f")), committed ? "after" : "before");
    EXPECT_EQ(Exists(Data("created")), committed == 1);
  }
}

// A log that End could not finish stays, and the next writable Begin finishes it first.
TEST_F(TransactionTest, BeginRecoversTheLogOfAFailedEnd) {
  CTransaction transaction;
  ASSERT_EQ(transaction.Open(T().c_str()), 0);
  CTransaction::IContext* context = transaction.Begin(1, 0);
  ASSERT_NE(context, nullptr);
  WriteThrough(context, Data("f"), "after");
  HANDLE held = CreateFileA(Data("f").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_THROW(transaction.End(1), CException);
  CloseHandle(held);
  EXPECT_TRUE(Exists(T("log\\commit")));
  EXPECT_EQ(ReadWholeFile(Data("f")), "before");

  ASSERT_NE(transaction.Begin(1, 0), nullptr);
  EXPECT_EQ(ReadWholeFile(Data("f")), "after");
  transaction.End(0);
  EXPECT_FALSE(Exists(T("log")));
}

// A left-over log that cannot be finished stays: Begin throws with the guard released, and Open
// fails while it can hold the guard.
TEST_F(TransactionTest, FailedRecoveryThrowsAndReleasesTheGuard) {
  CTransaction transaction;
  ASSERT_EQ(transaction.Open(T().c_str()), 0);
  test::CLogBuilder log(T());
  log.MakeLog();
  WriteWholeFile(log.AddEntry("e", Data("f")), "removed");  // its former path is taken
  EXPECT_THROW(transaction.Begin(1, 0), CException);
  CSWMRG guard((T() + "CTransaction").c_str());
  EXPECT_EQ(guard.LockExclusive(0), 1);
  guard.Unlock();
  EXPECT_TRUE(Exists(T("log")));
  CTransaction other;
  EXPECT_EQ(other.Open(T().c_str()), 1);
  EXPECT_EQ(ReadWholeFile(Data("f")), "before");
}

// Between processes: a writer excludes writers and readers, readers share, and a Begin that
// cannot get the guard in time answers null and holds nothing.
TEST_F(TransactionTest, WriterExcludesOthersReadersShare) {
  CTransaction transaction;
  ASSERT_EQ(transaction.Open(T().c_str()), 0);
  {
    CHolder writer(m_temp, {"hold", T(), "1"});
    EXPECT_EQ(transaction.Begin(1, 100), nullptr);
    EXPECT_EQ(transaction.Begin(0, 100), nullptr);
    EXPECT_EQ(writer.Release(), 0);
  }
  EXPECT_EQ(RunChild({"begin", T(), "1", "0"}), 0);  // the failed Begins hold nothing
  {
    CHolder reader(m_temp, {"hold", T(), "0"});
    CTransaction::IContext* context = transaction.Begin(0, WAIT_MS);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(ReadThrough(context, Data("f")), "before");
    EXPECT_EQ(RunChild({"begin", T(), "1", "100"}), 1);
    EXPECT_EQ(RunChild({"begin", T(), "0", "100"}), 0);
    transaction.End(1);
    EXPECT_EQ(reader.Release(), 0);
  }
  ASSERT_NE(transaction.Begin(1, 0), nullptr);
  EXPECT_EQ(RunChild({"begin", T(), "0", "100"}), 1);
  EXPECT_EQ(RunChild({"begin", T(), "1", "100"}), 1);
  transaction.End(1);
}

// Open while another process runs a writable transaction leaves that transaction's log alone.
TEST_F(TransactionTest, OpenLeavesARunningTransactionAlone) {
  CHolder writer(m_temp, {"hold", T(), "1"}, {Data("made")});
  CTransaction transaction;
  EXPECT_EQ(transaction.Open(T().c_str()), 0);
  EXPECT_TRUE(Exists(T("log")));
  EXPECT_TRUE(Exists(Data("made")));
  EXPECT_EQ(writer.Release(), 0);
  EXPECT_TRUE(Exists(Data("made")));
  EXPECT_FALSE(Exists(T("log")));
}

// A left-over log that fails its check is refused before anything changes: Open fails and Begin
// throws, and every file, the log's included, keeps its bytes.
TEST_F(TransactionTest, RecoveryRefusesDamagedLogsWithNothingChanged) {
  const u32 B = g_AllocationGranularity;
  const std::string after = "after" + std::string(B - 5, 'x');
  test::CTempFolder outside;
  WriteWholeFile(outside / "o", "outside");
  ASSERT_TRUE(CreateDirectoryA(Data("sub").c_str(), nullptr));
  WriteWholeFile(Data("sub\\g"), "g");
  auto u32Bytes = [](u32 value) { return test::U64Bytes(value).substr(0, 4); };
  struct {
    const char* pszName;
    bool bCommitted;
    std::function<void(test::CLogBuilder& log)> fnMake;
  } cases[] = {
      {"a key folder not named by the key of its path", true,
       [&](test::CLogBuilder& log) {
         log.AddKeyFolder(GetFileKey(Data("other").c_str()), Data("f"), 5, {{0, after}});
       }},
      {"a key folder naming a file outside the tree", true,
       [&](test::CLogBuilder& log) {
         log.AddKeyFolder(GetFileKey((outside / "o").c_str()), outside / "o", 5, {{0, after}});
       }},
      {"a key folder naming a file of the log", true,
       [&](test::CLogBuilder& log) {
         WriteWholeFile(log.Log("clist"), "");
         log.AddKeyFolder(GetFileKey(log.Log("clist").c_str()), log.Log("clist"), 5, {{0, after}});
       }},
      {"a key folder behind a sound one with a block not named by a number", true,
       [&](test::CLogBuilder& log) {
         log.AddKeyFolder(GetFileKey(Data("f").c_str()), Data("f"), 5, {{0, after}});
         std::string key = log.AddKeyFolder(GetFileKey(Data("sub\\g").c_str()), Data("sub\\g"), 5,
                                            {{0, after}});
         WriteWholeFile(key + "\\blocks\\x", after);
       }},
      {"a block shorter than the bytes taken from it", true,
       [&](test::CLogBuilder& log) {
         log.AddKeyFolder(GetFileKey(Data("f").c_str()), Data("f"), B + 1,
                          {{0, after}, {1, ""}});
       }},
      {"a clist record naming an existing folder, then a damaged one, too long for a torn append",
       false,
       [&](test::CLogBuilder& log) {
         WriteWholeFile(log.Log("clist"),
                        test::PathRecord(Data("sub")) + u32Bytes(300) + std::string(300, 'x'));
       }},
      {"a clist record naming a path outside the tree", false,
       [&](test::CLogBuilder& log) { log.WriteClist({Data("new"), outside / "o"}); }},
      {"a clist record naming the log", false,
       [&](test::CLogBuilder& log) { log.WriteClist({Data("new"), T("log")}); }},
      {"a clist record naming the log's list of removed items", false,
       [&](test::CLogBuilder& log) { log.WriteClist({T("log\\dugout")}); }},
      {"a clist record naming the transaction folder", false,
       [&](test::CLogBuilder& log) { log.WriteClist({T()}); }},
      {"a clist record naming the folder that holds the transaction folder", false,
       [&](test::CLogBuilder& log) { log.WriteClist({m_temp.Path()}); }},
      {"a clist record naming the dustbox", false,
       [&](test::CLogBuilder& log) { log.WriteClist({T("dustbox")}); }},
      {"a clist record not in normal form", false,
       [&](test::CLogBuilder& log) { log.WriteClist({Data("sub\\..\\f")}); }},
      // Behind a created item that a roll back would discard first.
      {"a removed item whose former path is the log's files", false,
       [&](test::CLogBuilder& log) {
         WriteWholeFile(Data("created"), "");
         log.WriteClist({Data("created")});
         WriteWholeFile(log.AddEntry("e", T("log\\files")), "x");
       }},
      {"two removed items with one former path", false,
       [&](test::CLogBuilder& log) {
         WriteWholeFile(log.AddEntry("e1", Data("gone")), "1");
         WriteWholeFile(log.AddEntry("e2", Data("gone")), "2");
       }},
      {"a removed item below a file", false,
       [&](test::CLogBuilder& log) {
         WriteWholeFile(Data("created"), "");
         log.WriteClist({Data("created")});
         WriteWholeFile(log.AddEntry("e", Data("f\\x")), "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    test::CLogBuilder log(T());
    log.MakeLog();
    c.fnMake(log);
    if (c.bCommitted) log.MarkCommitted();
    const auto before = test::Snapshot(m_temp.Path());
    const auto outsideBefore = test::Snapshot(outside.Path());

    CTransaction transaction;
    EXPECT_EQ(transaction.Open(T().c_str()), 1);
    CTransaction other;
    CSWMRG guard((T() + "CTransaction").c_str());
    ASSERT_EQ(guard.LockExclusive(0), 1);  // Open skips the recovery while the guard is held
    ASSERT_EQ(other.Open(T().c_str()), 0);
    guard.Unlock();
    EXPECT_THROW(other.Begin(1, 0), CException);
    EXPECT_EQ(test::Snapshot(m_temp.Path()), before);
    EXPECT_EQ(test::Snapshot(outside.Path()), outsideBefore);
    ASSERT_TRUE(test::RemoveTree(T("log")));
  }
}

// A reader that finds a left-over log while another reader holds the guard cannot repair it: it
// reads the files as they were left. The next reader that has the guard alone repairs it.
TEST_F(TransactionTest, ReaderLeavesLogWhileOthersRead) {
  CTransaction transaction;
  ASSERT_EQ(transaction.Open(T().c_str()), 0);
  CHolder reader(m_temp, {"hold", T(), "0"});
  test::CLogBuilder log(T());
  log.MakeLog();
  log.AddKeyFolder(GetFileKey(Data("f").c_str()), Data("f"), 5,
                   {{0, "after" + std::string(g_AllocationGranularity - 5, 'x')}});
  log.MarkCommitted();

  CTransaction::IContext* context = transaction.Begin(0, WAIT_MS);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(ReadThrough(context, Data("f")), "before");
  transaction.End(1);
  EXPECT_TRUE(Exists(T("log")));  // a read-only End touches no log

  EXPECT_EQ(reader.Release(), 0);
  ASSERT_NE(transaction.Begin(0, WAIT_MS), nullptr);
  EXPECT_FALSE(Exists(T("log")));
  EXPECT_EQ(ReadWholeFile(Data("f")), "after");
  transaction.End(0);
}

}  // namespace
}  // namespace ugbm
