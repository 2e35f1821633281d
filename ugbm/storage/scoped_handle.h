// Ownership of one kernel handle for the length of a scope.
#pragma once

#include "platform/win32/win32.h"

namespace ugbm {

// Closes the file or object handle it holds exactly once, when it goes or when Close is called.
// Holds either a valid handle or INVALID_HANDLE_VALUE (null is taken as "none" too). Not copied.
class CScopedHandle {
public:
  explicit CScopedHandle(HANDLE handle = INVALID_HANDLE_VALUE) : m_hHandle(handle) {}
  ~CScopedHandle() { Close(); }
  CScopedHandle(const CScopedHandle&) = delete;
  CScopedHandle& operator=(const CScopedHandle&) = delete;

  HANDLE Get() const { return m_hHandle; }
  bool IsValid() const { return m_hHandle != INVALID_HANDLE_VALUE && m_hHandle != nullptr; }

  void Close() {
    if (IsValid()) CloseHandle(m_hHandle);
    m_hHandle = INVALID_HANDLE_VALUE;
  }

private:
  HANDLE m_hHandle;
};

}  // namespace ugbm
