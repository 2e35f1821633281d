/*
 * Keeps the set of live handles and the last error of each thread, through which the layer reports
 * its failures. A handle is simply the address of its object: registering puts the address in the
 * set, and lookups and closes compare a value with the set before anything follows it as a
 * pointer. One mutex guards the set, while the last error belongs to its thread and needs no lock.
 */
#include "platform/win32/posix/handle.h"

#include <mutex>
#include <unordered_set>

namespace posix {
namespace {

thread_local DWORD t_dwLastError = 0;

// The table of live handles. Built on first use and never destroyed, so that handles closed by
// other static destructors at exit still find it.
struct CHandleTable {
  std::mutex m_mutex;
  std::unordered_set<CHandleObject*> m_setLive;
};

CHandleTable& Table() {
  // The language runs this initialisation once even when several threads arrive together, so they
  // all get the same table.
  static CHandleTable* table = new CHandleTable;
  return *table;
}

}  // namespace

DWORD CHandleObject::Wait(DWORD) {
  SetLastError(ERROR_INVALID_HANDLE);
  return WAIT_FAILED;
}

HANDLE RegisterHandle(CHandleObject* object) {
  CHandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.m_mutex);
  table.m_setLive.insert(object);
  return object;
}

CHandleObject* LookupHandle(HANDLE handle) {
  CHandleTable& table = Table();
  std::lock_guard<std::mutex> lock(table.m_mutex);
  CHandleObject* object = static_cast<CHandleObject*>(handle);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || !table.m_setLive.count(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return object;
}

// matches runs only on an object found in the set, under the lock, so it may inspect the object's
// type. When it refuses, the handle stays registered and usable.
bool UnregisterHandle(HANDLE handle, bool (*matches)(CHandleObject*)) {
  CHandleObject* object = static_cast<CHandleObject*>(handle);
  {
    CHandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.m_mutex);
    auto it = table.m_setLive.find(object);
    if (it == table.m_setLive.end() || !matches(object)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return false;
    }
    // Of two threads closing the same handle, only the one that finds it here goes on to the
    // delete.
    table.m_setLive.erase(it);
  }
  // Deleted after the lock is released: the mutex is not recursive, so a destructor that closed
  // another handle would otherwise deadlock.
  delete object;
  return true;
}

// ENOENT cannot tell a missing file from a missing folder; callers that know it was the folder set
// ERROR_PATH_NOT_FOUND themselves.
DWORD ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBUSY: return ERROR_BUSY;
    case EXDEV: return ERROR_NOT_SAME_DEVICE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace posix

extern "C" {

DWORD WINAPI GetLastError(void) { return posix::t_dwLastError; }

void WINAPI SetLastError(DWORD dwErrCode) { posix::t_dwLastError = dwErrCode; }

BOOL WINAPI CloseHandle(HANDLE hObject) {
  // Accepts every kind of object, so this also closes handles that have a closing call of their
  // own.
  return posix::UnregisterHandle(hObject, [](posix::CHandleObject*) { return true; }) ? TRUE : FALSE;
}

DWORD WINAPI WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  posix::CHandleObject* object = posix::LookupHandle(hHandle);
  if (!object) return WAIT_FAILED;
  return object->Wait(dwMilliseconds);
}

}  // extern "C"
