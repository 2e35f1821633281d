/*
 * Clock and sleep calls of the Win32 subset, built on POSIX clocks. The two calendar calls read
 * the realtime clock, break its seconds down as local time or UTC, and share one conversion into
 * SYSTEMTIME. The millisecond counter reads the monotonic clock, so setting the wall clock does
 * not move it.
 */
#include "platform/win32/posix/time.h"

#include <errno.h>
#include <sched.h>
#include <time.h>

namespace {

void ToSystemTime(const struct tm& calendar, long nanoseconds, LPSYSTEMTIME out) {
  out->wYear = static_cast<WORD>(calendar.tm_year + 1900);
  out->wMonth = static_cast<WORD>(calendar.tm_mon + 1);
  out->wDayOfWeek = static_cast<WORD>(calendar.tm_wday);
  out->wDay = static_cast<WORD>(calendar.tm_mday);
  out->wHour = static_cast<WORD>(calendar.tm_hour);
  out->wMinute = static_cast<WORD>(calendar.tm_min);
  // A leap second shows as the last second of its minute.
  out->wSecond = static_cast<WORD>(calendar.tm_sec > 59 ? 59 : calendar.tm_sec);
  out->wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

extern "C" {

void WINAPI GetLocalTime(LPSYSTEMTIME lpSystemTime) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm calendar;
  localtime_r(&now.tv_sec, &calendar);
  ToSystemTime(calendar, now.tv_nsec, lpSystemTime);
}

void WINAPI GetSystemTime(LPSYSTEMTIME lpSystemTime) {
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm calendar;
  gmtime_r(&now.tv_sec, &calendar);
  ToSystemTime(calendar, now.tv_nsec, lpSystemTime);
}

DWORD WINAPI timeGetTime(void) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Summed in 64 bits and then cut to the low 32, which gives the wrap: 4294967 s and 296 ms make
  // 2^32, answered as 0.
  return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                            static_cast<uint64_t>(now.tv_nsec) / 1000000u);
}

UINT WINAPI timeBeginPeriod(UINT) { return TIMERR_NOERROR; }

UINT WINAPI timeEndPeriod(UINT) { return TIMERR_NOERROR; }

void WINAPI Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  // Must be caught before the division below, which would turn it into a sleep of about 49.7 days.
  if (dwMilliseconds == INFINITE) {
    for (;;) {
      struct timespec day = {86400, 0};
      nanosleep(&day, nullptr);
    }
  }
  struct timespec left = {static_cast<time_t>(dwMilliseconds / 1000),
                          static_cast<long>(dwMilliseconds % 1000) * 1000000L};
  // A signal ends nanosleep early with the unslept time in left, so the loop sleeps only the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // extern "C"
