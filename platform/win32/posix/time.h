// Time of the Win32 subset: the calendar clock, the millisecond counter and sleeping.
#pragma once

#include "platform/win32/posix/types.h"

extern "C" {

// The current time in the local time zone, and in UTC. wDayOfWeek counts from Sunday, 0.
void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime);
void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime);

// Milliseconds since the system started, wrapping around every 2^32 ms.
DWORD WINAPI timeGetTime(void);

// The resolution of the system timer, which the layer's sleeps and clocks always have at 1 ms
// or finer: both accept any period and answer TIMERR_NOERROR.
#define TIMERR_NOERROR 0u
UINT WINAPI timeBeginPeriod(UINT uPeriod);
UINT WINAPI timeEndPeriod(UINT uPeriod);

// Suspends the calling thread for at least dwMilliseconds; 0 gives up the rest of its time slice.
void WINAPI Sleep(DWORD dwMilliseconds);

}  // extern "C"
