// Opening, reading, writing and sizing files.
#include "platform/win32/posix/files.h"

#include "platform/win32/posix/durable_names.h"
#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/file_handle.h"
#include "platform/win32/posix/file_info.h"
#include "platform/win32/posix/power_loss.h"
#include "platform/win32/posix/share.h"

#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

using posix::FailWith;
using posix::FailWithErrno;

DWORD ShareBitsOfAccess(DWORD dwAccess) {
  return ((dwAccess & GENERIC_READ) ? posix::kShareRead : 0) |
         ((dwAccess & GENERIC_WRITE) ? posix::kShareWrite : 0);
}

int OpenFlags(DWORD dwAccess) {
  bool read = (dwAccess & GENERIC_READ) != 0, write = (dwAccess & GENERIC_WRITE) != 0;
  return O_CLOEXEC | O_NOCTTY | (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
}

HANDLE OpenFile(const std::string& native, DWORD dwAccess, DWORD dwShare, DWORD dwDisposition) {
  int flags = OpenFlags(dwAccess);
  switch (dwDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case OPEN_EXISTING: break;
    default: return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  // The gate makes checking the name, opening, checking the sharing and claiming one step, so
  // no other open of the layer comes between them.
  posix::CShareGate gate;
  if (!gate.IsOpen()) return INVALID_HANDLE_VALUE;
  posix::CPowerLossGuard guard;
  struct stat st;
  bool existed = stat(native.c_str(), &st) == 0;
  if (existed) {
    if (dwDisposition == CREATE_NEW) return FailWith(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    if (S_ISDIR(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    if (posix::IsReadOnlyFile(st) && ((dwAccess & GENERIC_WRITE) || dwDisposition == CREATE_ALWAYS))
      return FailWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
  }
  int fd;
  do fd = open(native.c_str(), flags, 0666);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return FailWith(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
    posix::SetPathError(native, errno);
    return INVALID_HANDLE_VALUE;
  }
  posix::CShareClaim* claim = nullptr;
  bool ok = fstat(fd, &st) == 0 || FailWithErrno(false);
  ok = ok && (!S_ISDIR(st.st_mode) || FailWith(ERROR_ACCESS_DENIED, false));
  ok = ok && gate.Claim(st.st_dev, st.st_ino, ShareBitsOfAccess(dwAccess), dwShare, &claim);
  if (ok && existed && dwDisposition == CREATE_ALWAYS) {
    if (posix::PowerLossArmed()) posix::PowerLossBeforeResize(fd, 0);
    int result = (flags & (O_WRONLY | O_RDWR)) ? ftruncate(fd, 0) : truncate(native.c_str(), 0);
    ok = result == 0 || FailWithErrno(false);
  }
  if (!ok) {
    DWORD error = GetLastError();
    delete claim;
    close(fd);
    if (!existed) unlink(native.c_str());
    return FailWith(error, INVALID_HANDLE_VALUE);
  }
  if (!existed) posix::NoteNameChange(native);
  if (!existed && posix::PowerLossArmed()) posix::PowerLossFileCreated(native);
  HANDLE handle = posix::RegisterHandle(
      new posix::CFileHandle(fd, dwAccess & (GENERIC_READ | GENERIC_WRITE), claim));
  bool reportExisting = existed && (dwDisposition == CREATE_ALWAYS || dwDisposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

posix::CFileHandle* FileFor(HANDLE hFile) { return posix::HandleAs<posix::CFileHandle>(hFile); }

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD, HANDLE) {
  if (dwCreationDisposition != OPEN_EXISTING && !posix::FaultPoint()) return INVALID_HANDLE_VALUE;
  std::string native;
  if (!posix::NativeArgument(lpFileName, &native)) return INVALID_HANDLE_VALUE;
  return OpenFile(native, dwDesiredAccess, dwShareMode, dwCreationDisposition);
}

BOOL WINAPI ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
                     LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  posix::CFileHandle* file = FileFor(hFile);
  if (!file) return FALSE;
  if (lpOverlapped) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
  if (!file->CanRead()) return FailWith(ERROR_ACCESS_DENIED, FALSE);
  char* buffer = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToRead) {
    ssize_t count = read(file->Descriptor(), buffer + done, nNumberOfBytesToRead - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return FailWithErrno(FALSE);
    if (count == 0) break;
    done += static_cast<DWORD>(count);
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return TRUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (!posix::FaultPoint()) return FALSE;
  posix::CFileHandle* file = FileFor(hFile);
  if (!file) return FALSE;
  if (lpOverlapped) return FailWith(ERROR_INVALID_PARAMETER, FALSE);
  if (!file->CanWrite()) return FailWith(ERROR_ACCESS_DENIED, FALSE);
  posix::CPowerLossGuard guard;
  if (posix::PowerLossArmed())
    posix::PowerLossBeforeWrite(file->Descriptor(), -1, nNumberOfBytesToWrite);
  const char* data = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    ssize_t count = write(file->Descriptor(), data + done, nNumberOfBytesToWrite - done);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return FailWithErrno(FALSE);
    }
    done += static_cast<DWORD>(count);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  posix::CFileHandle* file = FileFor(hFile);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(file->Descriptor(), &st) != 0) return FailWithErrno(INVALID_FILE_SIZE);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return low;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
  posix::CFileHandle* file = FileFor(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  int64_t distance = lpDistanceToMoveHigh
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(
                                                     *lpDistanceToMoveHigh))
                                                 << 32) |
                                                static_cast<uint32_t>(lDistanceToMove))
                         : static_cast<int64_t>(lDistanceToMove);
  int fd = file->Descriptor();
  int64_t base = 0;
  if (dwMoveMethod == FILE_CURRENT) {
    base = lseek(fd, 0, SEEK_CUR);
  } else if (dwMoveMethod == FILE_END) {
    struct stat st;
    base = fstat(fd, &st) == 0 ? st.st_size : -1;
  } else if (dwMoveMethod != FILE_BEGIN) {
    return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  if (base < 0) return FailWithErrno(INVALID_SET_FILE_POINTER);
  if (distance > std::numeric_limits<int64_t>::max() - base)
    return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  int64_t position = base + distance;
  if (position < 0) return FailWith(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
  if (lseek(fd, position, SEEK_SET) < 0) return FailWithErrno(INVALID_SET_FILE_POINTER);
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(position >> 32);
  DWORD low = static_cast<DWORD>(position);
  if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  return low;
}

BOOL WINAPI FlushFileBuffers(HANDLE hFile) {
  if (!posix::FaultPoint()) return FALSE;
  posix::CFileHandle* file = FileFor(hFile);
  if (!file) return FALSE;
  if (!file->CanWrite()) return FailWith(ERROR_ACCESS_DENIED, FALSE);
  int result;
  do result = fdatasync(file->Descriptor());
  while (result != 0 && errno == EINTR);
  if (result != 0 || !posix::SyncChangedFolders()) return FailWithErrno(FALSE);
  if (posix::PowerLossArmed()) posix::PowerLossFlushed(file->Descriptor());
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI SetEndOfFile(HANDLE hFile) {
  if (!posix::FaultPoint()) return FALSE;
  posix::CFileHandle* file = FileFor(hFile);
  if (!file) return FALSE;
  if (!file->CanWrite()) return FailWith(ERROR_ACCESS_DENIED, FALSE);
  posix::CPowerLossGuard guard;
  off_t position = lseek(file->Descriptor(), 0, SEEK_CUR);
  if (position >= 0 && posix::PowerLossArmed())
    posix::PowerLossBeforeResize(file->Descriptor(), static_cast<uint64_t>(position));
  if (position < 0 || ftruncate(file->Descriptor(), position) != 0) return FailWithErrno(FALSE);
  return TRUE;
}

}  // extern "C"
