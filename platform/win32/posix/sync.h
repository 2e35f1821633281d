// Mutexes, semaphores, events and critical sections of the POSIX layer.
//
// Named mutexes, semaphores and events are shared by every process of the user that names them
// and exist while some process holds a handle to them (see kernel_object.h); a create call that
// opens an existing object answers its handle with the last error ERROR_ALREADY_EXISTS, and a
// name held by an object of another kind fails with ERROR_INVALID_HANDLE. A mutex is owned by a
// thread, recursively; when its owner thread (or the owner's process) ends without releasing it,
// the next wait takes it and answers WAIT_ABANDONED. WaitForSingleObject waits for all three.
#pragma once

#include "platform/win32/posix/types.h"

typedef LONG* LPLONG;

// A lock of the threads of one process, recursive per thread. Its contents are the layer's own.
typedef struct _CRITICAL_SECTION {
  void* m_pLock;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

extern "C" {

HANDLE WINAPI CreateMutexA(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner,
                           LPCSTR lpName);
BOOL WINAPI ReleaseMutex(HANDLE hMutex);

HANDLE WINAPI CreateSemaphoreA(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount,
                               LONG lMaximumCount, LPCSTR lpName);
BOOL WINAPI ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

HANDLE WINAPI CreateEventA(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset,
                           BOOL bInitialState, LPCSTR lpName);
BOOL WINAPI SetEvent(HANDLE hEvent);
BOOL WINAPI ResetEvent(HANDLE hEvent);

void WINAPI InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void WINAPI DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

}  // extern "C"
