/*
 * Implements the Win32 calls for mutexes, semaphores, events and critical sections. The first
 * three share one path: a create call opens a CKernelObject, gives a new one its state through an
 * init callback and registers a CSyncHandle around it. A wait passes the Take function of the
 * handle's kind to the object, and that function either changes the state and succeeds or answers
 * WAIT_TIMEOUT. Release and set calls change the same state between Lock and Unlock, then call
 * WakeAll when a waiter may now succeed. Critical sections stand apart and wrap a
 * std::recursive_mutex.
 */
#include "platform/win32/posix/sync.h"

#include "platform/win32/posix/handle.h"
#include "platform/win32/posix/kernel_object.h"

#include <mutex>

namespace posix {
namespace {

// How often a waiter for a mutex owned by another thread looks whether that owner still lives.
const DWORD kOwnerPollMs = 20;

// The system reuses process and thread ids, so m_qwStart must match too; otherwise a new thread
// with a dead owner's ids would pass for that owner.
bool SameThread(const SThreadIdentity& a, const SThreadIdentity& b) {
  return a.m_nPid == b.m_nPid && a.m_nTid == b.m_nTid && a.m_qwStart == b.m_qwStart;
}

// Takes no lock itself, like the other Take functions, so it must run under the object's lock. A
// mutex is free when its owner's m_nTid is 0. Two waits by one thread leave m_dwRecursion at 2, so
// two ReleaseMutex calls are needed to free it.
DWORD TakeMutex(SObjectState* state) {
  auto& mutex = state->m_mutex;
  const SThreadIdentity& me = CurrentThread();
  DWORD result = WAIT_OBJECT_0;
  if (mutex.m_owner.m_nTid != 0) {
    if (SameThread(mutex.m_owner, me)) {
      ++mutex.m_dwRecursion;
      return WAIT_OBJECT_0;
    }
    if (IsThreadAlive(mutex.m_owner)) return WAIT_TIMEOUT;
    // The owner died holding the mutex: the caller becomes owner with a fresh count of 1, whatever
    // depth the dead thread had reached.
    result = WAIT_ABANDONED;
  }
  mutex.m_owner = me;
  mutex.m_dwRecursion = 1;
  return result;
}

DWORD TakeSemaphore(SObjectState* state) {
  if (state->m_semaphore.m_lCount <= 0) return WAIT_TIMEOUT;
  --state->m_semaphore.m_lCount;
  return WAIT_OBJECT_0;
}

DWORD TakeEvent(SObjectState* state) {
  if (!state->m_event.m_bSignalled) return WAIT_TIMEOUT;
  // An auto-reset event is used up by the wait it satisfies, so one SetEvent lets one waiter
  // through; a manual-reset event stays signalled until ResetEvent.
  if (!state->m_event.m_bManualReset) state->m_event.m_bSignalled = 0;
  return WAIT_OBJECT_0;
}

// A handle to a mutex, semaphore or event: the object it opened, of the kind it was opened as.
// Any number of threads may use it at once; the object's own lock orders their changes.
class CSyncHandle : public CHandleObject {
public:
  CSyncHandle(std::shared_ptr<CKernelObject> object, EKind kind)
      : m_pObject(std::move(object)), m_kind(kind) {}

  DWORD Wait(DWORD ms) override {
    switch (m_kind) {
      // A dying owner calls no WakeAll, so only mutex waits need the poll interval.
      case kMutex: return m_pObject->Wait(ms, TakeMutex, kOwnerPollMs);
      case kSemaphore: return m_pObject->Wait(ms, TakeSemaphore, 0);
      default: return m_pObject->Wait(ms, TakeEvent, 0);
    }
  }

  CKernelObject& Object() const { return *m_pObject; }
  EKind Kind() const { return m_kind; }

private:
  std::shared_ptr<CKernelObject> m_pObject;
  EKind m_kind;
};

// The object behind a handle of the given kind, or null with ERROR_INVALID_HANDLE.
CKernelObject* ObjectOf(HANDLE handle, EKind kind) {
  CSyncHandle* sync = HandleAs<CSyncHandle>(handle);
  if (!sync) return nullptr;
  // Without this check SetEvent on a mutex handle would write event fields into a mutex's state.
  if (sync->Kind() != kind) return FailWith(ERROR_INVALID_HANDLE, nullptr);
  return &sync->Object();
}

// context points into the calling function's frame, so it is valid only until this call returns.
HANDLE Create(const char* name, EKind kind, CKernelObject::PFNINIT init, const void* context) {
  bool existed = false;
  std::shared_ptr<CKernelObject> object = CKernelObject::Open(name, kind, 0, init, context, &existed);
  if (!object) return nullptr;
  HANDLE handle = RegisterHandle(new CSyncHandle(std::move(object), kind));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

struct SSemaphoreInit {
  LONG m_lInitial;
  LONG m_lMaximum;
};

struct SEventInit {
  BOOL m_bManualReset;
  BOOL m_bInitialState;
};

}  // namespace
}  // namespace posix

using namespace posix;

extern "C" {

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCSTR lpName) {
  // Only the creator takes the initial ownership; an opener gets a handle and nothing more.
  return Create(lpName, kMutex, [](SObjectState* state, const void* owned) {
    if (*static_cast<const BOOL*>(owned)) {
      state->m_mutex.m_owner = CurrentThread();
      state->m_mutex.m_dwRecursion = 1;
    }
  }, &bInitialOwner);
}

BOOL WINAPI ReleaseMutex(HANDLE hMutex) {
  CKernelObject* object = ObjectOf(hMutex, kMutex);
  if (!object) return FALSE;
  object->Lock();
  auto& mutex = object->State()->m_mutex;
  // A caller that is not the owner leaves the count untouched, because the decrement below runs
  // only when ok is true.
  BOOL ok = mutex.m_owner.m_nTid != 0 && SameThread(mutex.m_owner, CurrentThread());
  if (ok && --mutex.m_dwRecursion == 0) {
    mutex.m_owner = SThreadIdentity();
    object->WakeAll();
  }
  object->Unlock();
  if (!ok) return FailWith(ERROR_NOT_OWNER, FALSE);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount,
                               LPCSTR lpName) {
  // Establishes 0 <= count <= maximum, which ReleaseSemaphore relies on. A start at 0 of 5 is
  // allowed, 6 of 5 is refused.
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount)
    return FailWith(ERROR_INVALID_PARAMETER, (HANDLE) nullptr);
  SSemaphoreInit init = {lInitialCount, lMaximumCount};
  return Create(lpName, kSemaphore, [](SObjectState* state, const void* context) {
    const SSemaphoreInit* init = static_cast<const SSemaphoreInit*>(context);
    state->m_semaphore.m_lCount = init->m_lInitial;
    state->m_semaphore.m_lMaximum = init->m_lMaximum;
  }, &init);
}

BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  CKernelObject* object = ObjectOf(hSemaphore, kSemaphore);
  if (!object) return FALSE;
  if (lReleaseCount <= 0) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
  object->Lock();
  auto& semaphore = object->State()->m_semaphore;
  LONG previous = semaphore.m_lCount;
  // Compares with the room left, since previous + lReleaseCount could overflow a LONG. With
  // maximum 10 and count 8, releasing 3 fails (3 > 2) and the count stays 8.
  BOOL ok = lReleaseCount <= semaphore.m_lMaximum - previous;
  if (ok) {
    semaphore.m_lCount = previous + lReleaseCount;
    object->WakeAll();
  }
  object->Unlock();
  if (!ok) return FailWith(ERROR_TOO_MANY_POSTS, FALSE);
  if (lpPreviousCount) *lpPreviousCount = previous;
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState,
                           LPCSTR lpName) {
  SEventInit init = {bManualReset, bInitialState};
  return Create(lpName, kEvent, [](SObjectState* state, const void* context) {
    const SEventInit* init = static_cast<const SEventInit*>(context);
    state->m_event.m_bManualReset = init->m_bManualReset ? 1 : 0;
    state->m_event.m_bSignalled = init->m_bInitialState ? 1 : 0;
  }, &init);
}

BOOL WINAPI SetEvent(HANDLE hEvent) {
  CKernelObject* object = ObjectOf(hEvent, kEvent);
  if (!object) return FALSE;
  object->Lock();
  // A flag, not a count: two calls before any wait still let only one waiter through an auto-reset
  // event.
  object->State()->m_event.m_bSignalled = 1;
  object->WakeAll();
  object->Unlock();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE hEvent) {
  CKernelObject* object = ObjectOf(hEvent, kEvent);
  if (!object) return FALSE;
  object->Lock();
  object->State()->m_event.m_bSignalled = 0;
  object->Unlock();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  lpCriticalSection->m_pLock = new std::recursive_mutex;
}

void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  static_cast<std::recursive_mutex*>(lpCriticalSection->m_pLock)->lock();
}

void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  static_cast<std::recursive_mutex*>(lpCriticalSection->m_pLock)->unlock();
}

// REQUIRES: no thread holds or waits for the section, as destroying an owned mutex is undefined
// behaviour.
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection) {
  delete static_cast<std::recursive_mutex*>(lpCriticalSection->m_pLock);
  lpCriticalSection->m_pLock = nullptr;
}

}  // extern "C"
