// Time of the Win32 subset: the calendar clock, the millisecond counter and sleeping.
#pragma once

#include "platform/win32/posix/types.h"

extern "C" {

// The current time in the local time zone, and in UTC. wDayOfWeek counts from Sunday, 0.
void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);

// Milliseconds since the system started, wrapping around every 2^32 ms.
DWORD WINAPI timeGetTime(void);

// Suspends the calling thread for at least dwMilliseconds; 0 gives up the rest of its time slice.
void WINAPI Sleep(DWORD dwMilliseconds);

}  // extern "C"
