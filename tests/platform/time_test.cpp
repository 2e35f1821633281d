// The clocks and sleeping of the platform layer.
#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <time.h>

namespace {

// Days since 1970-01-01 of a date of the Gregorian calendar.
long long DaysFromCivil(int year, int month, int day) {
  year -= month <= 2;
  long long era = (year >= 0 ? year : year - 399) / 400;
  long long yearOfEra = year - era * 400;
  long long dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  long long dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

long long SecondsOf(const SYSTEMTIME& t) {
  return DaysFromCivil(t.wYear, t.wMonth, t.wDay) * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
}

void ExpectValid(const SYSTEMTIME& t) {
  EXPECT_GE(t.wYear, 2020);
  EXPECT_TRUE(t.wMonth >= 1 && t.wMonth <= 12);
  EXPECT_TRUE(t.wDay >= 1 && t.wDay <= 31);
  EXPECT_LE(t.wHour, 23);
  EXPECT_LE(t.wMinute, 59);
  EXPECT_LE(t.wSecond, 59);
  EXPECT_LE(t.wMilliseconds, 999);
  // 1970-01-01 was a Thursday; the day of the week counts from Sunday.
  EXPECT_EQ(t.wDayOfWeek, (DaysFromCivil(t.wYear, t.wMonth, t.wDay) % 7 + 11) % 7);
}

TEST(TimeTest, SystemTimeIsUtcAndLocalTimeIsWithinADayOfIt) {
  time_t before = time(nullptr);
  SYSTEMTIME utc, local;
  GetSystemTime(&utc);
  GetLocalTime(&local);
  time_t after = time(nullptr);
  ExpectValid(utc);
  ExpectValid(local);
  EXPECT_GE(SecondsOf(utc), (long long)before);
  EXPECT_LE(SecondsOf(utc), (long long)after);
  long long offset = SecondsOf(local) - SecondsOf(utc);
  EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600 + 60);
  // Whole minutes, give or take the second that may pass between the two calls.
  long long rest = (offset % 60 + 60) % 60;
  EXPECT_TRUE(rest <= 1 || rest == 59) << offset;
}

TEST(TimeTest, TimeGetTimeCountsMillisecondsAcrossASleep) {
  DWORD start = timeGetTime();
  Sleep(50);
  DWORD elapsed = timeGetTime() - start;
  EXPECT_GE(elapsed, 45u);
  EXPECT_LT(elapsed, 10000u);
  Sleep(0);
}

}  // namespace
