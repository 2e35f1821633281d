#include "ugbm/storage/parallel_steps.h"

#include <atomic>
#include <memory>

#include <gtest/gtest.h>

#include "platform/win32/win32.h"
#include "ugbm/exception.h"

namespace ugbm {
namespace {

// How many times each step ran.
class CStepCounts {
public:
  explicit CStepCounts(u32 count) : m_nCount(count), m_pRuns(new std::atomic<u32>[count + 1]) {
    for (u32 i = 0; i <= count; ++i) m_pRuns[i] = 0;
  }
  void Ran(size_t index) { ++m_pRuns[index < m_nCount ? index : m_nCount]; }
  u32 Runs(u32 index) const { return m_pRuns[index].load(); }
  // Runs of numbers at or past the count.
  u32 Strays() const { return m_pRuns[m_nCount].load(); }

private:
  const u32 m_nCount;
  std::unique_ptr<std::atomic<u32>[]> m_pRuns;
};

TEST(RunStepsTest, RunsEveryStepExactlyOnce) {
  const u32 counts[] = {0, 1, STEPS_PER_THREAD - 1, STEPS_PER_THREAD * 2 + 3,
                        STEPS_PER_THREAD * MAX_STEP_THREADS * 4 + 1};
  for (u32 count : counts) {
    CStepCounts runs(count);
    auto step = [&runs](size_t index) { runs.Ran(index); };
    RunSteps(count, step);
    for (u32 i = 0; i < count; ++i) ASSERT_EQ(runs.Runs(i), 1u) << count << " steps, step " << i;
    EXPECT_EQ(runs.Strays(), 0u) << count;
  }
}

// Two steps that can only end together: the step that comes to step 0 waits for step 1, which
// another thread must be running meanwhile. The wait is bounded so that a call running its steps
// one after the other fails instead of hanging.
TEST(RunStepsTest, RunsStepsOnSeveralThreadsAtOnce) {
  HANDLE hStep1 = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(hStep1, nullptr);
  bool bMet = false;
  auto step = [&](size_t index) {
    if (index == 0) bMet = WaitForSingleObject(hStep1, 60000) == WAIT_OBJECT_0;
    if (index == 1) SetEvent(hStep1);
  };
  RunSteps(STEPS_PER_THREAD * 2, step);
  CloseHandle(hStep1);
  EXPECT_TRUE(bMet);
}

// With one thread the steps run in order, so the throw stops exactly the steps after it; with
// several, every step still runs at most once, and the throw reaches the caller after the others.
TEST(RunStepsTest, AThrowStopsTheStepsAndReachesTheCaller) {
  const u32 counts[] = {STEPS_PER_THREAD - 1, STEPS_PER_THREAD * MAX_STEP_THREADS * 4};
  for (u32 count : counts) {
    const u32 nThrowing = 3;
    CStepCounts runs(count);
    auto step = [&runs](size_t index) {
      runs.Ran(index);
      if (index == nThrowing) Throw();
    };
    EXPECT_THROW(RunSteps(count, step), CException) << count;
    for (u32 i = 0; i < count; ++i) {
      ASSERT_LE(runs.Runs(i), 1u) << count << " steps, step " << i;
      if (i <= nThrowing) {
        EXPECT_EQ(runs.Runs(i), 1u) << count << " steps, step " << i;
      } else if (count < STEPS_PER_THREAD) {
        EXPECT_EQ(runs.Runs(i), 0u) << i;
      }
    }
  }
}

}  // namespace
}  // namespace ugbm
