/*
 * Starts threads on pthreads, numbers them and gives them Win32 message queues. _beginthreadex
 * shares an SThreadEnd between the new thread and its handle; ThreadMain runs the start routine,
 * drops the thread's queue and then marks the end, which wakes the waiters. Queues live in one map
 * under one mutex, where PostThreadMessageA appends and PeekMessageA takes out. A thread can
 * receive messages only after its own first PeekMessageA.
 */
#include "platform/win32/posix/thread.h"

#include "platform/win32/posix/handle.h"

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace posix {
namespace {

// What a thread's handles wait for: the end of its start routine.
struct SThreadEnd {
  std::mutex m_mutex;
  std::condition_variable m_cvEnded;
  bool m_bEnded = false;
  unsigned m_uExitCode = 0;
};

// A handle to a thread started by _beginthreadex. Any number of threads may wait for it at once.
class CThreadHandle : public CHandleObject {
public:
  explicit CThreadHandle(std::shared_ptr<SThreadEnd> end) : m_pEnd(std::move(end)) {}

  DWORD Wait(DWORD ms) override {
    std::unique_lock<std::mutex> lock(m_pEnd->m_mutex);
    // Checked before sleeping and after each wake-up, so a thread that ended earlier is seen at
    // once and spurious wake-ups do no harm. Waiting changes nothing, so later waits succeed too.
    auto ended = [this] { return m_pEnd->m_bEnded; };
    if (ms == INFINITE) m_pEnd->m_cvEnded.wait(lock, ended);
    else if (!m_pEnd->m_cvEnded.wait_for(lock, std::chrono::milliseconds(ms), ended))
      return WAIT_TIMEOUT;
    return WAIT_OBJECT_0;
  }

private:
  std::shared_ptr<SThreadEnd> m_pEnd;
};

// Carries the arguments through the single pointer of pthread_create. ThreadMain frees it; when no
// thread was created, _beginthreadex does.
struct SThreadStart {
  unsigned(__stdcall* m_pfnStart)(void*);
  void* m_pvArgument;
  DWORD m_dwId;
  std::shared_ptr<SThreadEnd> m_pEnd;
};

// The message queues of the process's threads, by thread id.
struct CQueues {
  std::mutex m_mutex;
  std::map<DWORD, std::deque<MSG>> m_mapQueues;
};

CQueues& Queues() {
  // Never deleted, because detached threads may still use the queues while the process exits.
  static CQueues* queues = new CQueues;
  return *queues;
}

// Owns the calling thread's queue from its first PeekMessageA to the end of the thread.
struct CQueueOwner {
  DWORD m_dwId = 0;
  // Covers threads that do not run through ThreadMain, such as the main one. After ThreadMain's
  // own Release, m_dwId is 0 and this does nothing.
  ~CQueueOwner() { Release(); }
  void Release() {
    if (m_dwId == 0) return;
    CQueues& queues = Queues();
    std::lock_guard<std::mutex> lock(queues.m_mutex);
    queues.m_mapQueues.erase(m_dwId);
    m_dwId = 0;
  }
};

thread_local CQueueOwner t_queueOwner;

// Starts at 1 because 0 stands for "no id yet" in t_dwThreadId and "no queue" in CQueueOwner.
std::atomic<DWORD> g_dwNextThreadId{1};
thread_local DWORD t_dwThreadId = 0;

void* ThreadMain(void* argument) {
  std::unique_ptr<SThreadStart> start(static_cast<SThreadStart*>(argument));
  t_dwThreadId = start->m_dwId;
  unsigned code = start->m_pfnStart(start->m_pvArgument);
  t_queueOwner.Release();  // an ended thread takes no more messages, as soon as its handle says so
  // Declared after start, so it is destroyed first: the mutex is unlocked before start drops its
  // reference to the SThreadEnd that contains it.
  std::lock_guard<std::mutex> lock(start->m_pEnd->m_mutex);
  start->m_pEnd->m_uExitCode = code;
  start->m_pEnd->m_bEnded = true;
  start->m_pEnd->m_cvEnded.notify_all();
  return nullptr;
}

DWORD TickCount() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Widened before multiplying, then cut to 32 bits, so the value wraps about every 49.7 days: at
  // 4294968 seconds it is 704.
  return (DWORD)((uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000);
}

}  // namespace
}  // namespace posix

using namespace posix;

extern "C" {

uintptr_t _beginthreadex(void*, unsigned stack_size, unsigned(__stdcall* start_address)(void*),
                         void* arglist, unsigned initflag, unsigned* thrdaddr) {
  if (!start_address || initflag != 0) {
    errno = EINVAL;
    return FailWith(ERROR_INVALID_PARAMETER, (uintptr_t)0);
  }
  std::shared_ptr<SThreadEnd> end = std::make_shared<SThreadEnd>();
  DWORD id = g_dwNextThreadId.fetch_add(1);
  SThreadStart* start = new SThreadStart{start_address, arglist, id, end};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Nobody joins the thread; handles wait on SThreadEnd instead, so the system can reclaim it as
  // soon as it ends.
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // A size of 0 keeps the default stack; a refused size, such as one below the minimum, is
  // replaced by PTHREAD_STACK_MIN.
  if (stack_size != 0 && pthread_attr_setstacksize(&attr, stack_size) != 0)
    pthread_attr_setstacksize(&attr, PTHREAD_STACK_MIN);
  pthread_t thread;
  int error = pthread_create(&thread, &attr, ThreadMain, start);
  pthread_attr_destroy(&attr);
  if (error != 0) {
    delete start;
    // pthread_create returns its error without setting errno, which FailWithErrno needs.
    errno = error;
    return FailWithErrno((uintptr_t)0);
  }
  if (thrdaddr) *thrdaddr = id;
  return (uintptr_t)RegisterHandle(new CThreadHandle(std::move(end)));
}

DWORD WINAPI GetCurrentThreadId(void) {
  // Threads not started by _beginthreadex get their number on the first call and keep it.
  if (t_dwThreadId == 0) t_dwThreadId = g_dwNextThreadId.fetch_add(1);
  return t_dwThreadId;
}

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg) {
  DWORD id = GetCurrentThreadId();
  CQueues& queues = Queues();
  std::lock_guard<std::mutex> lock(queues.m_mutex);
  // Creates the queue when it is missing, before the window filter is looked at, so even a call
  // that matches nothing makes the thread reachable for PostThreadMessageA.
  std::deque<MSG>& queue = queues.m_mapQueues[id];
  t_queueOwner.m_dwId = id;
  // Only thread messages exist: a filter for a particular window matches none of them.
  if (hWnd != nullptr && hWnd != (HWND)(LONG_PTR)-1) return FALSE;
  bool all = wMsgFilterMin == 0 && wMsgFilterMax == 0;
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    // Both bounds are inclusive, and skipped messages keep their place in the queue.
    if (!all && (it->message < wMsgFilterMin || it->message > wMsgFilterMax)) continue;
    if (lpMsg) *lpMsg = *it;
    // Erasing invalidates the iterator, so the function must return without advancing it.
    if (wRemoveMsg & PM_REMOVE) queue.erase(it);
    return TRUE;
  }
  return FALSE;
}

BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam) {
  CQueues& queues = Queues();
  std::lock_guard<std::mutex> lock(queues.m_mutex);
  auto it = queues.m_mapQueues.find(idThread);
  if (it == queues.m_mapQueues.end()) return FailWith(ERROR_INVALID_THREAD_ID, FALSE);
  MSG msg = {};
  msg.message = Msg;
  msg.wParam = wParam;
  msg.lParam = lParam;
  msg.time = TickCount();
  it->second.push_back(msg);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
