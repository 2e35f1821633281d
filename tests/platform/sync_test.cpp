// Mutexes, semaphores, events, critical sections and waits, within a process and between
// processes (through the kernel_child helper, killed outright as a crash would end it).
#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/platform/kernel_names.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace ugbm {
namespace test {
namespace {

// Closes a handle at the end of a scope.
struct CHandle {
  // Null stands for nothing to close: a failed Create call leaves it null, and a test that closes
  // the handle early sets it to null so that the destructor does not close it a second time.
  HANDLE m_h;
  explicit CHandle(HANDLE h) : m_h(h) {}
  ~CHandle() {
    if (m_h) CloseHandle(m_h);
  }
  // A copy would close the same handle twice.
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  // Lets the wrapper go straight into the Win32 calls and into ASSERT_TRUE, which then checks for
  // a handle that is not null.
  operator HANDLE() const { return m_h; }
};

// Runs f on a thread of its own and answers its result once the thread has ended.
DWORD OnOtherThread(const std::function<DWORD()>& f) {
  DWORD result = 0;
  // The join comes before result is read, so the write in the thread cannot race with the return.
  // It also means the thread is gone on return, so a mutex that f took and did not release is
  // abandoned by then.
  std::thread thread([&] { result = f(); });
  thread.join();
  return result;
}

long long ElapsedMs(std::chrono::steady_clock::time_point start) {
  // The steady clock does not jump when the system time is set.
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

// A child started with a command on named objects, once it has set its ready event.
class CReadyChild {
public:
  CReadyChild(const char* command, const std::string& name)
      : m_strReady(UniqueObjectName("ready")),
        m_hReady(CreateEventA(nullptr, TRUE, FALSE, m_strReady.c_str())),
        m_child(HelperProgram("kernel_child"), {command, name, m_strReady}) {}

  // True once the child has done its part and waits.
  bool Ready() { return m_child.Started() && WaitForSingleObject(m_hReady, 20000) == WAIT_OBJECT_0; }
  void Kill() { m_child.Kill(); }

private:
  // Members are initialised in this order, and it matters: the name is needed to create the event,
  // and the event has to exist before the child starts and signals it. The event is manual-reset,
  // so Ready() may be asked more than once.
  std::string m_strReady;
  CHandle m_hReady;
  platform::CChildProcess m_child;
};

TEST(MutexTest, OwnershipIsRecursivePerThreadAndOnlyTheOwnerReleases) {
  CHandle mutex(CreateMutexA(nullptr, TRUE, nullptr));
  ASSERT_TRUE(mutex);
  // The first ownership came from bInitialOwner at creation. The owner's second wait returns at
  // once but adds a level, so two releases are needed.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));  // owned twice now
  EXPECT_EQ(WAIT_TIMEOUT, OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }));
  // The last error is kept per thread, so it has to be read inside the thread whose release
  // failed.
  EXPECT_EQ(ERROR_NOT_OWNER, OnOtherThread([&] {
    return ReleaseMutex(mutex) ? ERROR_SUCCESS : GetLastError();
  }));
  EXPECT_TRUE(ReleaseMutex(mutex));
  // One of two levels is released, so other threads are still shut out.
  EXPECT_EQ(WAIT_TIMEOUT, OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }));
  EXPECT_TRUE(ReleaseMutex(mutex));
  // Two acquisitions, two releases: a third has nothing left to give back, even on the thread that
  // was the owner.
  EXPECT_FALSE(ReleaseMutex(mutex));
  EXPECT_EQ(ERROR_NOT_OWNER, GetLastError());
  EXPECT_EQ(WAIT_OBJECT_0, OnOtherThread([&] {
    DWORD result = WaitForSingleObject(mutex, 0);
    // Released before the thread ends, so that the mutex is not left abandoned.
    ReleaseMutex(mutex);
    return result;
  }));
}

TEST(MutexTest, OnlyTheCreatorTakesInitialOwnership) {
  std::string name = UniqueObjectName("mutex");
  CHandle created(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(created);
  // A successful creation sets the last error too; that is how a caller tells a new object from
  // one that already existed.
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  CHandle opened(CreateMutexA(nullptr, TRUE, name.c_str()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  // The TRUE passed above had no effect because the mutex already existed, so this thread owns
  // nothing to release and another thread can take it below.
  EXPECT_FALSE(ReleaseMutex(opened));
  EXPECT_EQ(WAIT_OBJECT_0, OnOtherThread([&] { return WaitForSingleObject(created, 0); }));
}

TEST(MutexTest, EndedOwnerThreadAbandonsTheMutex) {
  CHandle mutex(CreateMutexA(nullptr, FALSE, UniqueObjectName("mutex").c_str()));
  ASSERT_TRUE(mutex);
  ASSERT_EQ(WAIT_OBJECT_0, OnOtherThread([&] { return WaitForSingleObject(mutex, 0); }));
  // The helper thread ended without a release. WAIT_ABANDONED still grants ownership, so together
  // with the next wait this thread holds two levels and releases twice.
  EXPECT_EQ(WAIT_ABANDONED, WaitForSingleObject(mutex, 5000));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));  // owned by this thread now
  EXPECT_TRUE(ReleaseMutex(mutex));
  EXPECT_TRUE(ReleaseMutex(mutex));
}

TEST(MutexTest, KilledOwnerProcessAbandonsTheMutexToAWaiter) {
  std::string name = UniqueObjectName("mutex");
  CReadyChild child("own-mutex", name);
  ASSERT_TRUE(child.Ready());
  CHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(mutex);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  // The child owns the mutex, so this process gets a handle to it but not the ownership.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(mutex, 0));
  // Starts as a value that the check below rejects, so it passes only if the waiter stored its own
  // result.
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] {
    result = WaitForSingleObject(mutex, 20000);
    // Only the owning thread may release. Without this the waiter's end would abandon the mutex
    // again and the last wait would not answer WAIT_OBJECT_0.
    if (result == WAIT_ABANDONED) ReleaseMutex(mutex);
  });
  // Gives the waiter time to block, so that the kill meets a wait already under way.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  child.Kill();
  waiter.join();
  EXPECT_EQ(WAIT_ABANDONED, result);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(mutex, 0));
  ReleaseMutex(mutex);
}

TEST(KernelObjectTest, ObjectLivesExactlyWhileAHandleIsOpen) {
  std::string name = UniqueObjectName("semaphore");
  HANDLE first = CreateSemaphoreA(nullptr, 1, 5, name.c_str());
  ASSERT_TRUE(first);
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  // The initial count 0 and maximum 1 are ignored, since the name already stands for a semaphore
  // of 1 out of 5.
  CHandle second(CreateSemaphoreA(nullptr, 0, 1, name.c_str()));  // counts of the existing one
  ASSERT_TRUE(second);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  CloseHandle(first);
  // 1 + 4 = 5 just reaches the maximum; with the maximum of 1 asked for by the second call it
  // would fail.
  EXPECT_TRUE(ReleaseSemaphore(second, 4, nullptr));  // still the object of maximum 5
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second, 0));
  // This was the last handle, so the object and its name go with it.
  CloseHandle(second.m_h);
  second.m_h = nullptr;
  CHandle fresh(CreateSemaphoreA(nullptr, 0, 1, name.c_str()));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  // The old semaphore would still have had a count of 5 - 1 = 4, so a timeout shows that this is a
  // new one.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(fresh, 0));
}

TEST(KernelObjectTest, KilledLastHolderLeavesNoObjectBehind) {
  std::string name = UniqueObjectName("semaphore");
  CReadyChild child("hold-semaphore", name);
  ASSERT_TRUE(child.Ready());
  {
    // The inner scope closes this process's handle before the kill, which leaves the child as the
    // last holder.
    CHandle opened(CreateSemaphoreA(nullptr, 0, 1, name.c_str()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  }
  child.Kill();
  CHandle fresh(CreateSemaphoreA(nullptr, 0, 1, name.c_str()));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
}

TEST(KernelObjectTest, NameTakenByAnotherKindIsRefused) {
  std::string name = UniqueObjectName("kind");
  CHandle mutex(CreateMutexA(nullptr, FALSE, name.c_str()));
  ASSERT_TRUE(mutex);
  // Mutexes, semaphores and events share one set of names, so the call neither opens the mutex nor
  // makes a second object.
  EXPECT_EQ(nullptr, CreateSemaphoreA(nullptr, 0, 1, name.c_str()));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
  EXPECT_EQ(nullptr, CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST(KernelObjectTest, WaitOnANonHandleFails) {
  EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(nullptr, 0));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

TEST(SemaphoreTest, CountsStayWithinTheMaximum) {
  CHandle semaphore(CreateSemaphoreA(nullptr, 1, 2, nullptr));
  ASSERT_TRUE(semaphore);
  LONG previous = -1;
  // previous receives the count from before the release: 1, which now becomes 2.
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(1, previous);
  // 2 + 1 would pass the maximum of 2. The refused release changes nothing, so exactly two waits
  // succeed below.
  EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
  EXPECT_EQ(ERROR_TOO_MANY_POSTS, GetLastError());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));
  // In turn: a maximum of zero, an initial count above the maximum, and a negative initial count.
  struct {
    LONG initial, maximum;
  } const invalid[] = {{0, 0}, {2, 1}, {-1, 1}};
  for (const auto& c : invalid) {
    EXPECT_EQ(nullptr, CreateSemaphoreA(nullptr, c.initial, c.maximum, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << c.initial << " of " << c.maximum;
  }
}

TEST(SemaphoreTest, CountsAndTimeoutsAcrossProcesses) {
  std::string name = UniqueObjectName("semaphore");
  CHandle semaphore(CreateSemaphoreA(nullptr, 0, 2, name.c_str()));
  ASSERT_TRUE(semaphore);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 300));
  // Less than the 300 ms asked for, to allow for coarse timers.
  EXPECT_GE(ElapsedMs(start), 250);

  // Runs a child that releases the named semaphore and answers its exit code; -1 remains if the
  // wait for the child gives none.
  auto release = [&](const char* count) {
    platform::CChildProcess child(HelperProgram("kernel_child"), {"release", name, count});
    int code = -1;
    EXPECT_TRUE(child.Wait(20000, &code));
    return code;
  };
  EXPECT_EQ(0, release("2"));
  EXPECT_EQ(3, release("1"));  // would pass the maximum
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(semaphore, 0));

  // A waiter without a time limit is admitted by another process's release.
  DWORD result = WAIT_FAILED;
  // The waits above brought the count back to 0, so only the child's release can admit this one.
  std::thread waiter([&] { result = WaitForSingleObject(semaphore, INFINITE); });
  EXPECT_EQ(0, release("1"));
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0, result);
}

TEST(EventTest, ManualAndAutoReset) {
  struct {
    BOOL manual, initial;
    DWORD first, second;  // two waits one after the other
  } const cases[] = {
      {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
      {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
      {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
      {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "manual " << c.manual << ", initial " << c.initial);
    CHandle event(CreateEventA(nullptr, c.manual, c.initial, nullptr));
    ASSERT_TRUE(event);
    EXPECT_EQ(c.first, WaitForSingleObject(event, 0));
    EXPECT_EQ(c.second, WaitForSingleObject(event, 0));
    EXPECT_TRUE(SetEvent(event));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event, 0));
    // A manual-reset event stays set through any number of waits, while an auto-reset event was
    // used up by the wait before.
    EXPECT_EQ(c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT, WaitForSingleObject(event, 0));
    // Set and then reset with no wait between: the signal is withdrawn for both kinds.
    EXPECT_TRUE(SetEvent(event));
    EXPECT_TRUE(ResetEvent(event));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
  }
}

TEST(EventTest, SetEventWakesAWaitingThread) {
  CHandle event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  ASSERT_TRUE(event);
  DWORD result = WAIT_FAILED;
  std::thread waiter([&] { result = WaitForSingleObject(event, 20000); });
  // Lets the waiter block first. Should it be late, the event stays set until its wait comes, so
  // the result is the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  SetEvent(event);
  waiter.join();
  EXPECT_EQ(WAIT_OBJECT_0, result);
  // The waiter's wait reset the event, so one SetEvent admits one wait.
  EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event, 0));
}

TEST(CriticalSectionTest, RecursiveAndExcludesOtherThreads) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  // Atomic because this thread reads it while the other may be writing.
  std::atomic<bool> entered{false};
  std::thread other([&] {
    EnterCriticalSection(&cs);
    entered = true;
    LeaveCriticalSection(&cs);
  });
  LeaveCriticalSection(&cs);
  // Time for the other thread to get in if one leave were wrongly enough to undo two enters.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(entered);  // still held once
  LeaveCriticalSection(&cs);
  other.join();
  EXPECT_TRUE(entered);
  // Only after the join, since no thread may still be using the section when it is deleted.
  DeleteCriticalSection(&cs);
}

}  // namespace
}  // namespace test
}  // namespace ugbm
