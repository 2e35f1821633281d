// Threads and thread message queues of the POSIX layer.
//
// _beginthreadex starts a thread and answers a handle that WaitForSingleObject waits for until
// the thread's start routine has returned; the handle may be closed while the thread runs. Each
// thread has an id of its own in the process. A thread gets a message queue with its first
// PeekMessageA; PostThreadMessageA fails (ERROR_INVALID_THREAD_ID) for a thread that has none,
// and the queue goes when its thread ends. The system posts only thread messages, so there are no
// windows: a message's hwnd is always null.
#pragma once

#include "platform/win32/posix/types.h"

#ifndef __stdcall
#define __stdcall
#endif

#define WM_QUIT 0x0012u
#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u
#define CREATE_SUSPENDED 0x00000004u

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT;

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

extern "C" {

// REQUIRES: initflag is 0 (threads start running; suspended starts are not supported).
uintptr_t _beginthreadex(void* security, unsigned stack_size,
                         unsigned(__stdcall* start_address)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr);

DWORD WINAPI GetCurrentThreadId(void);

BOOL WINAPI PeekMessageA(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax,
                         UINT wRemoveMsg);
BOOL WINAPI PostThreadMessageA(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);

}  // extern "C"
