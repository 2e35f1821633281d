// The executable ugb2ricsv on a failing disk: a whole run over the example database, with its
// N-th changing file-system call failing (disk full, access denied), for every call of the run.
// Whatever fails, the tool ends in order (no crash) and never reports success unless it wrote
// every CSV file in full and committed; the database, opened afresh (which finishes or undoes a
// left-over log), is exactly as before the run or exactly as committed; a failed export (a CSV
// file that cannot be opened, written or closed) leaves it as before.
#include <gtest/gtest.h>

#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/failing_calls.h"
#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/support/database_builder.h"
#include "tests/support/example_database.h"
#include "tests/support/test_support.h"
#include "tests/support/transaction_scenario.h"
#include "ugbm/storage/transaction.h"
#include "ugbm/ugb2ricsv/messages.h"

namespace ugbm {
namespace test {
namespace {

using test::Exists;
using test::FolderEntries;
using test::FullPath;

typedef std::map<std::string, std::string> LISTING;

// Runs made at once (one worker thread each): a run mostly waits, for its threads and the disk.
const size_t kParallelRuns = 16;
// Rows per CSV file: the example's files fill three of them, so that files are opened, written
// and closed after others have been written already.
const char kRowsPerFile[] = "10";


bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "1-4,7,9-12"
std::string Ranges(const std::vector<u32>& calls) {
  std::string text;
  for (size_t i = 0; i < calls.size();) {
    size_t j = i;
    while (j + 1 < calls.size() && calls[j + 1] == calls[j] + 1) ++j;
    if (!text.empty()) text += ",";
    text += std::to_string(calls[i]);
    if (j > i) text += "-" + std::to_string(calls[j]);
    i = j + 1;
  }
  return text;
}

// Writes the files and folders of a Snapshot as folder to (whose parent must exist).
void WriteTree(const LISTING& snapshot, const std::string& to) {
  CreateDirectoryA(to.c_str(), nullptr);
  for (const auto& item : snapshot) {  // a folder's name comes before the names inside it
    std::string path = to + "\\" + item.first;
    if (item.second == "<folder>")
      CreateDirectoryA(path.c_str(), nullptr);
    else
      WriteWholeFile(path, item.second);
  }
}

// One run of the tool in a folder of its own, R: R \ "db" \ "ugb" a copy of the example
// database (a Snapshot of it), the tool taken to live in R, its standard output and call count in
// R. The folder goes with the object. failAt 0: no call fails.
class CToolRun {
public:
  CToolRun(const std::string& root, const LISTING& database, u32 failAt, DWORD error)
      : m_strRoot(root) {
    CreateDirectoryA(root.c_str(), nullptr);
    CreateDirectoryA((root + "\\db").c_str(), nullptr);
    WriteTree(database, Database());
    platform::CChildSetup setup;
    setup.strArgument0 = root + "\\ugb2ricsv" UGBM_EXE_SUFFIX;
    setup.strDirectory = root;
    setup.strOutput = root + "\\stdout.txt";
    setup.bNullInput = true;
    std::vector<std::string> environment = {"UGBM_CALL_COUNT_FILE=calls.txt"};
    if (failAt != 0) {
      environment.push_back("UGBM_FAIL_AT_CALL=" + std::to_string(failAt));
      environment.push_back("UGBM_FAIL_ERROR=" + std::to_string(error));
    }
    m_pTool.reset(new platform::CChildProcess(FullPath(HelperProgram("ugb2ricsv")),
                                              {"-n", kRowsPerFile}, environment, setup));
    EXPECT_TRUE(m_pTool->Started());
  }

  ~CToolRun() {
    m_pTool.reset();
    RemoveTree(m_strRoot);
  }

  // Waits for the tool to end: *exitCode is its exit code, 256 + 9 when it was still running
  // after 120 s and had to be killed.
  void Wait(int* exitCode) {
    if (!m_pTool->Wait(120000, exitCode)) {
      m_pTool->Kill();
      m_pTool->Wait(0, exitCode);
    }
  }

  std::string Database() const { return m_strRoot + "\\db\\ugb"; }
  // Standard output, line ends as "\n".
  std::string Output() const {
    std::string output = ReadWholeFile(m_strRoot + "\\stdout.txt");
    for (size_t at; (at = output.find("\r\n")) != std::string::npos;) output.erase(at, 1);
    return output;
  }
  u32 Calls() const {
    return static_cast<u32>(atol(ReadWholeFile(m_strRoot + "\\calls.txt").c_str()));
  }
  // The CSV files of the one output folder by name; empty when there is no single one. The
  // run's folder, which imported files' paths begin with, reads as "<root>".
  LISTING CsvFiles() const {
    LISTING files;
    std::vector<std::string> folders = FolderEntries(m_strRoot, "ricsv_");
    if (folders.size() != 1) return files;
    std::string folder = m_strRoot + "\\" + folders[0];
    for (const std::string& name : FolderEntries(folder, "")) {
      if (name == "." || name == "..") continue;
      std::string bytes = ReadWholeFile(folder + "\\" + name);
      for (size_t at = 0; (at = bytes.find(m_strRoot, at)) != std::string::npos;)
        bytes.replace(at, m_strRoot.size(), "<root>");
      files[name] = bytes;
    }
    return files;
  }
  // The database's files (ListDatabaseFiles) without an empty "temp": that is the scratch
  // folder every transaction makes and discards at its end, and a run whose discard failed
  // leaves it behind for the next one.
  LISTING Listing() const {
    LISTING listing = ListDatabaseFiles(Database());
    auto temp = listing.find("temp\\");
    if (temp != listing.end() &&
        (std::next(temp) == listing.end() || std::next(temp)->first.compare(0, 5, "temp\\") != 0))
      listing.erase(temp);
    return listing;
  }
  // Opens the database's transaction folder afresh, which finishes or undoes a log left over,
  // and lists the database. False when the open fails or leaves the log.
  bool Reopen(LISTING* listing) const {
    const std::string transaction = Database() + "\\transaction";
    CTransaction opened;
    if (opened.Open(transaction.c_str()) != 0) return false;
    opened.Close();
    if (Exists(transaction + "\\log")) return false;
    *listing = Listing();
    return true;
  }

private:
  std::string m_strRoot;
  std::unique_ptr<platform::CChildProcess> m_pTool;
};

// How a run ended, by the tool's closing message(s); *start receives where they begin in the
// output. "" for an output that ends with none of them.
std::string Ending(const std::string& output, size_t* start) {
  const std::string csvOpen = std::string(messages::kCsvOpenFailed) + messages::kExportFailed;
  const struct {
    std::string message;
    const char* name;
  } endings[] = {
      {messages::kDone, "done"},
      {csvOpen, "csv open failed"},
      {messages::kExportFailed, "export failed"},
      {messages::kDatabaseError, "database error"},
      {messages::kOpenFailed, "open failed"},
      {messages::kTimeout, "timeout"},
  };
  for (const auto& e : endings) {
    if (EndsWith(output, e.message)) {
      *start = output.size() - e.message.size();
      return e.name;
    }
  }
  // The output folder's messages begin with its name.
  size_t name = output.find("ricsv_");
  if (name == std::string::npos) return "";
  size_t line = output.rfind('\n', name);
  *start = line == std::string::npos ? 0 : line + 1;
  return "folder failed";
}

// Checks a run that had one call fail; answers "ending, state" for the statistics.
std::string CheckRun(const CToolRun& run, int code, const std::string& output,
                     const LISTING& csv, const LISTING& before, const LISTING& committed) {
  const std::string text = run.Output();
  size_t start = 0;
  const std::string ending = Ending(text, &start);
  if (ending == "done") {
    // Success: exactly the unharmed run's output and files, and committed.
    EXPECT_EQ(0, code);
    EXPECT_EQ(output, text);
    EXPECT_TRUE(run.CsvFiles() == csv) << "CSV files differ from the unharmed run's";
    EXPECT_TRUE(run.Listing() == committed) << "not committed in place";
  } else {
    // Failure: -1 (255 as a POSIX exit status), progress lines so far, a failure message.
    EXPECT_NE("", ending) << text;
    EXPECT_EQ(0xFF, code);
    EXPECT_EQ(0, output.compare(0, start, text, 0, start)) << text;
  }
  LISTING reopened;
  std::string state = !run.Reopen(&reopened)   ? "cannot be opened"
                      : reopened == before     ? "before"
                      : reopened == committed  ? "committed"
                                               : "changed";
  if (ending == "done")
    EXPECT_EQ("committed", state);
  else if (ending == "export failed" || ending == "csv open failed")
    EXPECT_EQ("before", state);
  else
    EXPECT_TRUE(state == "before" || state == "committed") << state;
  return ending + ", " + state;
}

TEST(ToolIoErrorTest, AFailingCallAtAnyPointOfTheRunNeverTurnsIntoAFalseSuccess) {
  if (!platform::FailsCallsOnRequest()) GTEST_SKIP() << "the layer fails no call on request";
  CTempFolder temp;
  BuildExampleDatabase(temp / "example");
  const LISTING database = Snapshot(temp / "example");
  const LISTING before = ListDatabaseFiles(temp / "example");

  // Runs nothing disturbs: their output, CSV files and committed state, and their calls. The
  // cleaner thread deletes what a run discards while the run goes on, so the number of calls
  // varies from run to run (by a fifth or so); failures go up to the largest of a few runs.
  std::string output;
  LISTING csv, committed;
  u32 calls = 0;
  for (int i = 0; i < 3; ++i) {
    CToolRun unharmed(temp / ("unharmed" + std::to_string(i)), database, 0, 0);
    int code = -1;
    unharmed.Wait(&code);
    ASSERT_EQ(0, code);
    if (i == 0) {
      output = unharmed.Output();
      ASSERT_TRUE(EndsWith(output, messages::kDone)) << output;
      csv = unharmed.CsvFiles();
      ASSERT_FALSE(csv.empty());
      committed = unharmed.Listing();
      ASSERT_NE(before, committed);
    }
    ASSERT_EQ(output, unharmed.Output());
    ASSERT_TRUE(csv == unharmed.CsvFiles());
    ASSERT_TRUE(committed == unharmed.Listing());
    calls = std::max(calls, unharmed.Calls());
  }
  ASSERT_GT(calls, 0u);

  // Every call of the run fails once with each error. Workers of their own run the points in
  // parallel, each one whole: copy, run, checks, removal.
  struct SPoint {
    DWORD error;
    u32 call;
  };
  std::vector<SPoint> points;
  for (DWORD error : {ERROR_DISK_FULL, ERROR_ACCESS_DENIED}) {
    for (u32 call = 1; call <= calls; ++call) points.push_back(SPoint{error, call});
  }
  std::map<DWORD, std::map<std::string, std::vector<u32>>> outcomes;  // failing calls by outcome
  std::mutex mutex;
  std::atomic<size_t> next{0};
  auto work = [&]() {
    for (size_t i; (i = next++) < points.size();) {
      const SPoint& point = points[i];
      SCOPED_TRACE("call " + std::to_string(point.call) + " fails with error " +
                   std::to_string(point.error));
      CToolRun run(temp / ("run" + std::to_string(i)), database, point.call, point.error);
      int code = -1;
      run.Wait(&code);
      EXPECT_LT(code, 256) << "the tool did not end by itself";
      std::string outcome = CheckRun(run, code, output, csv, before, committed);
      std::lock_guard<std::mutex> lock(mutex);
      outcomes[point.error][outcome].push_back(point.call);
    }
  };
  std::vector<std::thread> workers;
  for (size_t i = 0; i < kParallelRuns; ++i) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();

  for (const auto& byError : outcomes) {
    printf("failing with error %lu at each of %lu calls:\n",
           static_cast<unsigned long>(byError.first), static_cast<unsigned long>(calls));
    for (const auto& outcome : byError.second) {
      std::vector<u32> failed = outcome.second;
      std::sort(failed.begin(), failed.end());
      printf("  %-28s %4zu  calls %s\n", outcome.first.c_str(), failed.size(),
             Ranges(failed).c_str());
    }
  }
  printf("%zu failure points run\n", points.size());
}

}  // namespace
}  // namespace test
}  // namespace ugbm
