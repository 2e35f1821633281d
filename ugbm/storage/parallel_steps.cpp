#include "ugbm/storage/parallel_steps.h"

#include <atomic>
#include <exception>
#include <vector>

#include "platform/win32/win32.h"
#include "ugbm/storage/critical_section_lock.h"

namespace ugbm {

namespace {

// What the threads of one RunSteps call share: the work, the next number to take, and the first
// exception a step threw. Lives on the stack of the call, which outlasts every thread it started.
class CStepRun {
public:
  CStepRun(size_t count, PFNSTEP step, void* context)
      : m_nCount(count), m_pfnStep(step), m_pvContext(context), m_nNext(0), m_bFailed(false) {
    InitializeCriticalSection(&m_cs);
  }
  ~CStepRun() { DeleteCriticalSection(&m_cs); }
  CStepRun(const CStepRun&) = delete;
  CStepRun& operator=(const CStepRun&) = delete;

  // Takes and runs steps until none is left or one has thrown.
  void Work() {
    for (;;) {
      if (m_bFailed.load()) return;
      const size_t nIndex = m_nNext.fetch_add(1);
      if (nIndex >= m_nCount) return;
      try {
        m_pfnStep(m_pvContext, nIndex);
      } catch (...) {
        CCriticalSectionLock lock(m_cs);
        if (!m_bFailed.load()) m_pException = std::current_exception();
        m_bFailed.store(true);
        return;
      }
    }
  }

  // Throws the first exception of a step again, if one threw.
  void Rethrow() {
    if (m_pException) std::rethrow_exception(m_pException);
  }

  static unsigned __stdcall ThreadProc(void* run) {
    static_cast<CStepRun*>(run)->Work();
    return 0;
  }

private:
  const size_t m_nCount;
  const PFNSTEP m_pfnStep;
  void* const m_pvContext;
  std::atomic<size_t> m_nNext;
  std::atomic<bool> m_bFailed;
  CRITICAL_SECTION m_cs;  // guards m_pException
  std::exception_ptr m_pException;
};

}  // namespace

void RunSteps(size_t count, PFNSTEP step, void* context) {
  CStepRun run(count, step, context);
  const size_t nWanted = count / STEPS_PER_THREAD;
  u32 nThreads = MAX_STEP_THREADS - 1;
  if (nWanted < nThreads) nThreads = static_cast<u32>(nWanted);
  std::vector<HANDLE> vecThreads;
  try {
    vecThreads.reserve(nThreads);
  } catch (...) {
    nThreads = 0;
  }
  for (u32 i = 0; i < nThreads; ++i) {
    unsigned uThreadId = 0;
    uintptr_t hThread = _beginthreadex(nullptr, 0, &CStepRun::ThreadProc, &run, 0, &uThreadId);
    if (hThread == 0) break;
    vecThreads.push_back(reinterpret_cast<HANDLE>(hThread));
  }
  run.Work();
  for (HANDLE hThread : vecThreads) {
    WaitForSingleObject(hThread, INFINITE);
    CloseHandle(hThread);
  }
  run.Rethrow();
}

}  // namespace ugbm
