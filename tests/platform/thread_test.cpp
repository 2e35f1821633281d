// Threads started through the C runtime, and the thread message queue that carries a quit
// request to a worker.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

namespace ugbm {
namespace test {
namespace {

struct SWorker {
  HANDLE m_hGo;     // the worker waits for it before it makes its queue
  HANDLE m_hReady;  // set by the worker once its queue exists
  bool m_bSawQuitTwice = false;
};

unsigned __stdcall QuitWatcher(void* argument) {
  SWorker* worker = static_cast<SWorker*>(argument);
  WaitForSingleObject(worker->m_hGo, INFINITE);
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  SetEvent(worker->m_hReady);
  // Look for the quit request the way the cleaner does: without taking it out of the queue.
  auto quitWaits = [&] {
    return PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.hwnd == nullptr &&
           msg.message == WM_QUIT;
  };
  while (!quitWaits()) WaitForSingleObject(worker->m_hGo, 10);
  worker->m_bSawQuitTwice = quitWaits();
  return 7;
}

TEST(ThreadTest, QuitMessageReachesAWorkerOnceItHasAQueue) {
  SWorker worker;
  worker.m_hGo = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  worker.m_hReady = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  unsigned id = 0;
  HANDLE thread = (HANDLE)_beginthreadex(nullptr, 0, QuitWatcher, &worker, 0, &id);
  ASSERT_TRUE(thread);
  EXPECT_NE(0u, id);
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(thread, 0));

  EXPECT_FALSE(PostThreadMessageA(id, WM_QUIT, 0, 0));  // no queue yet
  EXPECT_EQ(ERROR_INVALID_THREAD_ID, GetLastError());

  SetEvent(worker.m_hGo);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.m_hReady, 20000));
  EXPECT_TRUE(PostThreadMessageA(id, WM_QUIT, 0, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 20000));
  EXPECT_TRUE(worker.m_bSawQuitTwice);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 0));  // an ended thread stays signalled
  CloseHandle(thread);
  CloseHandle(worker.m_hReady);
  CloseHandle(worker.m_hGo);
}

unsigned __stdcall PeekOnce(void*) {
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
  return 0;
}

TEST(ThreadTest, QueueGoesWithItsThread) {
  unsigned id = 0;
  HANDLE thread = (HANDLE)_beginthreadex(nullptr, 0, PeekOnce, nullptr, 0, &id);
  ASSERT_TRUE(thread);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 20000));
  CloseHandle(thread);
  EXPECT_FALSE(PostThreadMessageA(id, WM_QUIT, 0, 0));
}

}  // namespace
}  // namespace test
}  // namespace ugbm
