// Crash safety of transactions: a helper process runs the scenario's transaction and is killed at
// many moments, during the transaction, its commit, its roll back, and the recovery that follows.
// Each time a fresh open of the transaction folder must leave the data exactly as it was before
// the transaction or exactly as committed, byte for byte, and the log gone.
//
// Where the platform layer counts its file-system calls (UGBM_KILL_AT_CALL, UGBM_CALL_COUNT_FILE),
// the helper is killed right before chosen calls: every call of the end of the transaction up to
// a budget, and an even sample of the rest. Elsewhere it is killed after delays spread over the
// time the same run takes unharmed.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/support/scenario_recovery.h"
#include "tests/support/test_support.h"
#include "tests/support/transaction_scenario.h"
#include "ugbm/storage/transaction.h"

namespace ugbm {
namespace {

using test::Snapshot;
using test::Spread;

typedef std::map<std::string, std::string> SNAPSHOT;

const unsigned WAIT_MS = 60000;
const int KILLED = 256 + 9;

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// When the helper is killed: before its call number `call` of the layer, or `delay` ms after it
// has begun its transaction (atEnd: its end). Neither: it runs to its end.
struct KILL {
  u32 call;
  u32 delay;
  bool atEnd;
};

// How long a run took, in ms: from the begin of its transaction (from the start, for helpers
// other than the scenario) and from the start of its end, to the end of the process.
struct TIMES {
  u32 whole;
  u32 end;
};

// The environment entries that arm a helper's kill point and name its call-count file.
std::vector<std::string> HelperEnvironment(u32 killAt, const std::string& countFile) {
  return {"UGBM_KILL_AT_CALL=" + std::to_string(killAt), "UGBM_CALL_COUNT_FILE=" + countFile};
}

class TransactionCrashTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    s_pTemplate = new test::CTempFolder;
    test::MakeScenario(Template());
    s_before = Snapshot(Template() + "\\data");
  }
  static void TearDownTestSuite() {
    delete s_pTemplate;
    s_pTemplate = nullptr;
  }
  static std::string Template() { return *s_pTemplate / "X"; }

  void SetUp() override {
    // The committed state, from one run that nothing interrupts; checked against the changes.
    std::string folder = Fresh();
    ASSERT_EQ(Run(folder, {"scenario", folder, "commit"}, {}, &m_commitCalls, &m_commitTimes), 0);
    ASSERT_EQ(test::CheckScenarioCommitted(folder), "");
    m_after = Snapshot(folder + "\\data");
    test::RemoveTree(folder);
    m_counted = m_commitCalls != 0;
  }

  // A fresh copy of the scenario's state before the transaction.
  std::string Fresh() {
    std::string folder = m_temp / ("run" + std::to_string(m_runs++));
    test::CopyTree(Template(), folder);
    return folder;
  }

  // Runs the helper with the arguments (the ready file is added for "scenario") and kills it as
  // kill says. Answers its exit code; calls receives the number of layer calls of a run that
  // ended by itself (0 where the layer does not count them), times how long it took.
  int Run(const std::string& folder, std::vector<std::string> arguments, KILL kill,
          u32* calls = nullptr, TIMES* times = nullptr) {
    const bool scenario = arguments[0] == "scenario";
    const bool timed = kill.delay != 0 || times != nullptr;
    const std::string ready = folder + "\\ready";
    // In the current folder: the helper writes it under the name as given, in its own form.
    const std::string temp = m_temp.Path();
    const std::string countFile = "ugbm-calls-" + temp.substr(temp.find_last_of("\\/") + 1);
    DeleteFileA(countFile.c_str());
    if (scenario) arguments.push_back(ready);
    platform::CChildProcess child(test::HelperProgram("transaction_child"), arguments,
                                  HelperEnvironment(kill.call, countFile));
    EXPECT_TRUE(child.Started());

    DWORD begun = timeGetTime(), ending = begun;
    if (timed && scenario) {
      WaitForSignal(child, ready);
      begun = timeGetTime();
    }
    if (kill.delay != 0 && !kill.atEnd) {
      Sleep(kill.delay);
      child.Kill();
    }
    if (timed && scenario) {
      WaitForSignal(child, ready + ".end");
      ending = timeGetTime();
    }
    if (kill.delay != 0 && kill.atEnd) {
      Sleep(kill.delay);
      child.Kill();
    }
    int code = -1;
    EXPECT_TRUE(child.Wait(WAIT_MS, &code));
    if (times != nullptr) *times = {timeGetTime() - begun, timeGetTime() - ending};

    if (calls != nullptr) {
      *calls = 0;
      if (Exists(countFile))
        *calls = static_cast<u32>(atoi(test::ReadWholeFile(countFile).c_str()));
    }
    DeleteFileA(countFile.c_str());
    return code;
  }

  // Waits until the helper has written the file, or has ended.
  static void WaitForSignal(platform::CChildProcess& child, const std::string& path) {
    for (u32 waited = 0; !Exists(path) && waited < WAIT_MS; ++waited) {
      if (child.Wait(0)) return;
      Sleep(1);
    }
  }

  // Opens the transaction folder afresh, which repairs what the helper left, and checks that the
  // data is exactly one of the two states. Counts which one.
  void ExpectBeforeOrAfter(const std::string& folder, const char* what, u32 at) {
    bool committed = false;
    std::string fault = test::CheckRecovered(folder, s_before, m_after, &committed);
    if (!fault.empty())
      ADD_FAILURE() << what << " " << at << ": " << fault;
    else
      ++(committed ? m_nAfter : m_nBefore);
    test::RemoveTree(folder);
  }

  // The kill moments of a run: with counted calls, every call from first on up to budget and
  // a sample of `earlier` calls before it; otherwise delays spread over the run's time, half of
  // them over its end.
  std::vector<KILL> Moments(u32 first, u32 last, u32 budget, u32 earlier, u32 timed, TIMES times) {
    std::vector<KILL> moments;
    if (m_counted) {
      m_strRange =
          " of " + std::to_string(last) + " calls, the end from call " + std::to_string(first);
      // The first calls open the folder and make the log: all of them, then a sample.
      const u32 opening = std::min<u32>(earlier, std::min<u32>(32, first - 1));
      for (u32 call = 1; call <= opening; ++call) moments.push_back({call, 0, false});
      for (u32 call : Spread(opening + 1, first - 1, earlier - opening))
        moments.push_back({call, 0, false});
      for (u32 call : Spread(first, last, budget)) moments.push_back({call, 0, false});
    } else {
      const u32 half = (timed + 1) / 2;
      for (u32 i = 1; i <= half; ++i)
        moments.push_back({0, std::max<u32>(1, times.whole * i / (half + 1)), false});
      for (u32 i = 1; i <= timed - half; ++i)
        moments.push_back({0, std::max<u32>(1, times.end * i / (timed - half + 1)), true});
    }
    return moments;
  }

  void Report(const char* what, size_t moments) {
    printf("%s: %zu kill moments (%s%s), %u left the state before, %u the committed state\n", what,
           moments, m_counted ? "layer calls" : "timed", m_strRange.c_str(), m_nBefore, m_nAfter);
  }

  // Calls of a run that stops right before its end: the end's calls follow them.
  u32 CallsBeforeEnd() {
    std::string folder = Fresh();
    u32 calls = 0;
    EXPECT_EQ(Run(folder, {"scenario", folder, "exit"}, {}, &calls), 0);
    test::RemoveTree(folder);
    return calls;
  }

  static test::CTempFolder* s_pTemplate;
  static SNAPSHOT s_before;
  test::CTempFolder m_temp;
  SNAPSHOT m_after;
  u32 m_commitCalls = 0;
  TIMES m_commitTimes = {};
  bool m_counted = false;
  std::string m_strRange;  // the calls the last Moments chose from
  u32 m_runs = 0;
  u32 m_nBefore = 0;
  u32 m_nAfter = 0;
};

test::CTempFolder* TransactionCrashTest::s_pTemplate = nullptr;
SNAPSHOT TransactionCrashTest::s_before;

TEST_F(TransactionCrashTest, RollBackRestoresTheStateBefore) {
  std::string folder = Fresh();
  ASSERT_EQ(Run(folder, {"scenario", folder, "rollback"}, {}), 0);
  EXPECT_FALSE(Exists(folder + "\\T\\log"));
  EXPECT_TRUE(Snapshot(folder + "\\data") == s_before);
  EXPECT_EQ(test::CheckScenarioStores(folder), "");
  EXPECT_EQ(test::CheckScenarioStores(Template()), "");
}

TEST_F(TransactionCrashTest, CommitKilledAnywhere) {
  u32 beforeEnd = m_counted ? CallsBeforeEnd() : 0;
  std::vector<KILL> moments = Moments(beforeEnd + 1, m_commitCalls, 400, 300, 24, m_commitTimes);
  for (const KILL& kill : moments) {
    std::string folder = Fresh();
    int code = Run(folder, {"scenario", folder, "commit"}, kill);
    EXPECT_TRUE(code == KILLED || code == 0) << code;
    ExpectBeforeOrAfter(folder, "commit killed at", kill.call + kill.delay);
  }
  Report("commit", moments.size());
}

TEST_F(TransactionCrashTest, RollBackKilledAnywhere) {
  u32 beforeEnd = 0, rollBackCalls = 0;
  TIMES times;
  std::string folder = Fresh();
  ASSERT_EQ(Run(folder, {"scenario", folder, "rollback"}, {}, &rollBackCalls, &times), 0);
  test::RemoveTree(folder);
  if (m_counted) beforeEnd = CallsBeforeEnd();
  std::vector<KILL> moments = Moments(beforeEnd + 1, rollBackCalls, 200, 0, 12, times);
  for (const KILL& kill : moments) {
    folder = Fresh();
    int code = Run(folder, {"scenario", folder, "rollback"}, kill);
    EXPECT_TRUE(code == KILLED || code == 0) << code;
    ExpectBeforeOrAfter(folder, "roll back killed at", kill.call + kill.delay);
  }
  EXPECT_EQ(m_nAfter, 0u);
  Report("roll back", moments.size());
}

// A recovery that is itself killed, after the commit or the transaction was killed, is run again.
TEST_F(TransactionCrashTest, RecoveryKilledAnywhere) {
  u32 beforeEnd = m_counted ? CallsBeforeEnd() : 0;
  size_t count = 0;
  for (const KILL& first : Moments(beforeEnd + 1, m_commitCalls, 6, 2, 6, m_commitTimes)) {
    // How long the recovery of what this kill leaves takes.
    std::string folder = Fresh();
    Run(folder, {"scenario", folder, "commit"}, first);
    u32 recoveryCalls = 0;
    TIMES times;
    EXPECT_EQ(Run(folder, {"open", folder + "\\T"}, {}, &recoveryCalls, &times), 0);
    test::RemoveTree(folder);
    std::vector<KILL> moments =
        m_counted ? Moments(1, recoveryCalls, 25, 0, 0, times) : Moments(1, 1, 0, 0, 3, times);
    for (const KILL& second : moments) {
      folder = Fresh();
      Run(folder, {"scenario", folder, "commit"}, first);
      int code = Run(folder, {"open", folder + "\\T"}, second);
      EXPECT_TRUE(code == KILLED || code == 0) << code;
      ExpectBeforeOrAfter(folder, "recovery killed at", second.call + second.delay);
      ++count;
    }
  }
  Report("recovery", count);
}

}  // namespace
}  // namespace ugbm
