// Power loss during transactions: a helper process runs the scenario's transaction and loses power
// at every call of its commit and of its roll back, each time under several patterns of what the
// disk keeps of the changes not yet made durable, and then at every call of a recovery that
// follows such a loss. Each time a fresh open of the transaction folder must leave the data
// exactly as it was before the transaction or exactly as committed, byte for byte, and the log
// gone.
//
// The patterns (the platform layer's UGBM_POWER_CUT_PATTERN): 1 drops every change that was not
// durable, 2 only the data of files, 3 only the name changes; 4 and 5 tear each file on its own
// and drop the latest name changes, at random with a seed of their own. Where the layer cannot
// cut power (Windows), the tests step aside.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/power_loss.h"
#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/support/scenario_recovery.h"
#include "tests/support/test_support.h"
#include "tests/support/transaction_scenario.h"

namespace ugbm {
namespace {

typedef std::map<std::string, std::string> SNAPSHOT;

const unsigned WAIT_MS = 60000;
const int KILLED = 256 + 9;
const unsigned PATTERNS[] = {1, 2, 3, 4, 5};
const size_t PATTERN_COUNT = sizeof PATTERNS / sizeof *PATTERNS;
const size_t PARALLEL = 8;  // helpers running at a time

// One run of the helper over a scenario folder: "commit" or "rollback" (the scenario's
// transaction ended that way) or "open" (a recovery), with power cut before the call `cut` (0:
// not at all) under the pattern.
struct STAGE {
  const char* mode;
  u32 cut;
  unsigned pattern;
};

// The stages run in turn over one scenario folder.
struct JOB {
  std::vector<STAGE> stages;
  std::string folder;
};

class TransactionPowerTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_pTemplate = new test::CTempFolder;
    test::MakeScenario(Template());
    s_before = test::Snapshot(Template() + "\\data");
  }
  static void TearDownTestSuite() {
    delete s_pTemplate;
    s_pTemplate = nullptr;
  }
  static std::string Template() { return *s_pTemplate / "X"; }

  void SetUp() override {
    if (!platform::SimulatesPowerLoss()) GTEST_SKIP() << "the platform layer cannot cut power";
    // The committed state, from one run that nothing interrupts; checked against the changes.
    std::string folder = Fresh();
    m_commitCalls = Calls(folder, "commit");
    ASSERT_EQ(test::CheckScenarioCommitted(folder), "");
    m_after = test::Snapshot(folder + "\\data");
    test::RemoveTree(folder);
    // The end of the transaction begins after the calls of a run that stops right before it.
    folder = Fresh();
    m_endFrom = Calls(folder, "exit") + 1;
    test::RemoveTree(folder);
    ASSERT_GT(m_commitCalls, m_endFrom);
  }

  // A fresh copy of the scenario's state before the transaction.
  std::string Fresh() {
    std::string folder = m_temp / ("run" + std::to_string(m_runs++));
    test::CopyTree(Template(), folder);
    return folder;
  }

  // The helper's arguments for a stage over folder.
  static std::vector<std::string> Arguments(const std::string& folder, const char* mode) {
    if (std::string(mode) == "open") return {"open", folder + "\\T"};
    return {"scenario", folder, mode, folder + "\\ready"};
  }

  // The environment of a helper: where it writes its call count and keeps deleted files, and
  // its cut.
  std::vector<std::string> Environment(const std::string& folder, const std::string& countFile,
                                       const STAGE& stage) {
    std::vector<std::string> environment = {"UGBM_CALL_COUNT_FILE=" + countFile,
                                            "UGBM_POWER_CUT_STASH=" + folder + "\\stash"};
    if (stage.cut != 0) {
      environment.push_back("UGBM_POWER_CUT_AT_CALL=" + std::to_string(stage.cut));
      environment.push_back("UGBM_POWER_CUT_PATTERN=" + std::to_string(stage.pattern));
    }
    return environment;
  }

  // A count file of its own for each helper, in the current folder: the helper writes it under
  // the name as given, in its own form.
  std::string CountFile(size_t slot) {
    const std::string temp = m_temp.Path();
    return "ugbm-calls-" + temp.substr(temp.find_last_of("\\/") + 1) + "-" + std::to_string(slot);
  }

  // The calls of an uninterrupted run of mode over folder (which it changes).
  u32 Calls(const std::string& folder, const char* mode) {
    const std::string countFile = CountFile(0);
    DeleteFileA(countFile.c_str());
    platform::CChildProcess child(test::HelperProgram("transaction_child"),
                                  Arguments(folder, mode),
                                  Environment(folder, countFile, {mode, 0, 0}));
    int code = -1;
    EXPECT_TRUE(child.Started() && child.Wait(WAIT_MS, &code));
    EXPECT_EQ(code, 0) << mode;
    u32 calls = 0;
    if (GetFileAttributesA(countFile.c_str()) != INVALID_FILE_ATTRIBUTES)
      calls = static_cast<u32>(atoi(test::ReadWholeFile(countFile).c_str()));
    DeleteFileA(countFile.c_str());
    EXPECT_NE(calls, 0u) << "the layer counts no calls";
    return calls;
  }

  // Runs the jobs, each in a fresh folder, PARALLEL helpers at a time: the first stage of every
  // job of a batch, then the second, and so on. A helper that ends on its own must end well.
  void RunJobs(std::vector<JOB>* jobs) {
    for (size_t first = 0; first < jobs->size(); first += PARALLEL) {
      const size_t last = std::min(jobs->size(), first + PARALLEL);
      for (size_t i = first; i < last; ++i) (*jobs)[i].folder = Fresh();
      for (size_t stage = 0;; ++stage) {
        std::vector<std::unique_ptr<platform::CChildProcess>> children;
        std::vector<JOB*> running;
        for (size_t i = first; i < last; ++i) {
          JOB& job = (*jobs)[i];
          if (stage >= job.stages.size()) continue;
          children.emplace_back(new platform::CChildProcess(
              test::HelperProgram("transaction_child"),
              Arguments(job.folder, job.stages[stage].mode),
              Environment(job.folder, CountFile(i - first), job.stages[stage])));
          EXPECT_TRUE(children.back()->Started());
          running.push_back(&job);
        }
        if (running.empty()) break;
        for (size_t i = 0; i < running.size(); ++i) {
          int code = -1;
          EXPECT_TRUE(children[i]->Wait(WAIT_MS, &code));
          EXPECT_TRUE(code == KILLED || code == 0) << running[i]->stages[stage].mode << " " << code;
        }
      }
      for (size_t i = first; i < last; ++i) DeleteFileA(CountFile(i - first).c_str());
    }
  }

  // Checks what a fresh open leaves of each job's folder, counts the outcomes, removes the
  // folders (PARALLEL at a time: a deletion may wait for the disk).
  void ExpectBeforeOrAfter(const std::vector<JOB>& jobs) {
    std::vector<std::thread> removing;
    for (const JOB& job : jobs) {
      bool committed = false;
      std::string fault = test::CheckRecovered(job.folder, s_before, m_after, &committed);
      if (!fault.empty()) {
        std::string cuts;
        for (const STAGE& stage : job.stages)
          cuts += std::string(cuts.empty() ? "" : ", then ") + stage.mode + " cut at call " +
                  std::to_string(stage.cut) + " pattern " + std::to_string(stage.pattern);
        ADD_FAILURE() << cuts << ": " << fault;
        ++m_nFailed;
      } else {
        ++(committed ? m_nAfter : m_nBefore);
      }
      if (removing.size() == PARALLEL) {
        for (std::thread& thread : removing) thread.join();
        removing.clear();
      }
      removing.emplace_back([&job] { test::RemoveTree(job.folder); });
    }
    for (std::thread& thread : removing) thread.join();
  }

  // Power cut at every call of the end of mode's transaction, under every pattern.
  void CutEveryCallOfTheEnd(const char* mode, u32 calls) {
    std::vector<JOB> jobs;
    for (u32 call = m_endFrom; call <= calls; ++call)
      for (unsigned pattern : PATTERNS) jobs.push_back({{{mode, call, pattern}}, ""});
    RunJobs(&jobs);
    ExpectBeforeOrAfter(jobs);
    printf("%s: power cut at each of the %u calls %u-%u of the end (of %u calls), %zu patterns: "
           "%zu runs, %u left the state before, %u the committed state, %u neither\n",
           mode, calls - m_endFrom + 1, m_endFrom, calls, calls, PATTERN_COUNT,
           jobs.size(), m_nBefore, m_nAfter, m_nFailed);
  }

  static test::CTempFolder* s_pTemplate;
  static SNAPSHOT s_before;
  test::CTempFolder m_temp;
  SNAPSHOT m_after;
  u32 m_commitCalls = 0;
  u32 m_endFrom = 0;  // the first call of the transaction's end
  u32 m_runs = 0;
  u32 m_nBefore = 0;
  u32 m_nAfter = 0;
  u32 m_nFailed = 0;
};

test::CTempFolder* TransactionPowerTest::s_pTemplate = nullptr;
SNAPSHOT TransactionPowerTest::s_before;

TEST_F(TransactionPowerTest, CommitLosesPowerAnywhere) {
  CutEveryCallOfTheEnd("commit", m_commitCalls);
}

TEST_F(TransactionPowerTest, RollBackLosesPowerAnywhere) {
  std::string folder = Fresh();
  const u32 rollBackCalls = Calls(folder, "rollback");
  test::RemoveTree(folder);
  CutEveryCallOfTheEnd("rollback", rollBackCalls);
  EXPECT_EQ(m_nAfter, 0u);
}

// A recovery that loses power itself, after the commit lost power at a few of its calls: a cut
// at every call of each such recovery, under the patterns in turn.
TEST_F(TransactionPowerTest, RecoveryLosesPowerAnywhere) {
  std::vector<JOB> jobs;
  u32 firsts = 0, recoveries = 0, rolledForward = 0;
  for (u32 call : test::Spread(m_endFrom, m_commitCalls, 4)) {
    const STAGE first = {"commit", call, PATTERNS[firsts++ % PATTERN_COUNT]};
    // The calls of the recovery of what this cut leaves.
    std::string folder = Fresh();
    platform::CChildProcess child(test::HelperProgram("transaction_child"),
                                  Arguments(folder, first.mode),
                                  Environment(folder, CountFile(0), first));
    EXPECT_TRUE(child.Started() && child.Wait(WAIT_MS));
    DeleteFileA(CountFile(0).c_str());
    const u32 calls = Calls(folder, "open");
    if (test::Snapshot(folder + "\\data") == m_after) ++rolledForward;
    test::RemoveTree(folder);
    for (u32 second = 1; second <= calls; ++second) {
      const unsigned pattern = PATTERNS[second % PATTERN_COUNT];
      jobs.push_back({{first, {"open", second, pattern}}, ""});
      ++recoveries;
    }
  }
  RunJobs(&jobs);
  ExpectBeforeOrAfter(jobs);
  printf("recovery: power cut at each call of the recoveries after %u cuts of the commit (%u of "
         "them recover to the committed state): %u runs, %u left the state before, %u the "
         "committed state, %u neither\n",
         firsts, rolledForward, recoveries, m_nBefore, m_nAfter, m_nFailed);
}

}  // namespace
}  // namespace ugbm
