// A critical section held for a scope.
#pragma once

#include "platform/win32/win32.h"

namespace ugbm {

// Enters the critical section on construction and leaves it on destruction. Not copied.
class CCriticalSectionLock {
public:
  explicit CCriticalSectionLock(CRITICAL_SECTION& cs) : m_cs(cs) { EnterCriticalSection(&m_cs); }
  ~CCriticalSectionLock() { LeaveCriticalSection(&m_cs); }
  CCriticalSectionLock(const CCriticalSectionLock&) = delete;
  CCriticalSectionLock& operator=(const CCriticalSectionLock&) = delete;

private:
  CRITICAL_SECTION& m_cs;
};

}  // namespace ugbm
