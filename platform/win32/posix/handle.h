// Internal to the POSIX layer: what a HANDLE points to.
//
// Every handle the layer hands out is a CHandleObject allocated by the layer and registered in a
// process-wide table, so that CloseHandle and WaitForSingleObject can refuse values that are not
// live handles (ERROR_INVALID_HANDLE) instead of following stray pointers. The object behind a
// handle is destroyed exactly once, by CloseHandle (or by the call that closes that kind of
// handle, such as FindClose).
#pragma once

#include "platform/win32/posix/types.h"

#include <errno.h>

namespace posix {

class CHandleObject {
public:
  CHandleObject() {}
  CHandleObject(const CHandleObject&) = delete;
  CHandleObject& operator=(const CHandleObject&) = delete;
  virtual ~CHandleObject() {}

  // Waits until the object is signalled, at most ms milliseconds (INFINITE: no limit).
  // Answers WAIT_OBJECT_0, WAIT_ABANDONED, WAIT_TIMEOUT, or WAIT_FAILED with the last error set.
  // Kinds that cannot be waited for keep this answer: WAIT_FAILED, ERROR_INVALID_HANDLE.
  virtual DWORD Wait(DWORD ms);
};

// Registers a new object and answers its handle. Takes ownership.
HANDLE RegisterHandle(CHandleObject* object);

// The live object behind a handle, or null (with ERROR_INVALID_HANDLE set) when the value is no
// live handle of the layer.
CHandleObject* LookupHandle(HANDLE handle);

// The live object behind a handle when it is of kind T, else null with ERROR_INVALID_HANDLE set.
template <class T>
T* HandleAs(HANDLE handle) {
  CHandleObject* object = LookupHandle(handle);
  if (!object) return nullptr;
  T* typed = dynamic_cast<T*>(object);
  if (!typed) SetLastError(ERROR_INVALID_HANDLE);
  return typed;
}

// Removes a handle from the table and destroys its object. False (ERROR_INVALID_HANDLE) when the
// value is no live handle, or when it is not of kind T.
template <class T = CHandleObject>
bool UnregisterHandleAs(HANDLE handle);
bool UnregisterHandle(HANDLE handle, bool (*matches)(CHandleObject*));

template <class T>
bool UnregisterHandleAs(HANDLE handle) {
  return UnregisterHandle(handle, [](CHandleObject* o) { return dynamic_cast<T*>(o) != nullptr; });
}

// The target platform's error number for an errno value (the usual file-system meanings).
DWORD ErrorFromErrno(int error);

// Sets the last error from errno and answers value; for one-line failure returns.
template <class T>
T FailWithErrno(T value) {
  SetLastError(ErrorFromErrno(errno));
  return value;
}

template <class T>
T FailWith(DWORD error, T value) {
  SetLastError(error);
  return value;
}

}  // namespace posix
