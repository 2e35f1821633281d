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
#include <mutex>
#include <unistd.h>

namespace {

using posix::FailWith;
using posix::FailWithErrno;

// The claim needs the access a handle uses itself, besides what it shares with others. An access
// of 0 yields no bits.
DWORD ShareBitsOfAccess(DWORD dwAccess) {
  return ((dwAccess & GENERIC_READ) ? posix::kShareRead : 0) |
         ((dwAccess & GENERIC_WRITE) ? posix::kShareWrite : 0);
}

// POSIX has no open without access, so an access of 0 becomes O_RDONLY; CanRead still refuses
// reads on such a handle, since it tests the Win32 access. O_CLOEXEC keeps the descriptor out of
// programs started by exec, and O_NOCTTY keeps a terminal from becoming the controlling one.
int OpenFlags(DWORD dwAccess) {
  bool read = (dwAccess & GENERIC_READ) != 0, write = (dwAccess & GENERIC_WRITE) != 0;
  return O_CLOEXEC | O_NOCTTY | (write ? (read ? O_RDWR : O_WRONLY) : O_RDONLY);
}

// open() of a path, again after EINTR.
int OpenDescriptor(const std::string& native, int flags) {
  return posix::WithDescriptor([&] {
    int fd;
    // The mode matters only when O_CREAT makes the file, and the process's umask still takes bits
    // away from it.
    do fd = open(native.c_str(), flags, 0666);
    while (fd < 0 && errno == EINTR);
    return fd;
  });
}

// Runs in a fixed order: open the descriptor, check what was opened, claim the sharing, and only
// then cut an existing file for CREATE_ALWAYS. The flags never contain O_TRUNC, because an open
// that the share modes refuse must leave the file's contents alone.
HANDLE OpenFile(const std::string& native, DWORD dwAccess, DWORD dwShare, DWORD dwDisposition) {
  int flags = OpenFlags(dwAccess);
  switch (dwDisposition) {
    // O_EXCL lets the system itself refuse an existing name, which also covers programs that do
    // not take the gate.
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case OPEN_EXISTING: break;
    default: return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  }
  bool write = (dwAccess & GENERIC_WRITE) != 0;
  // The gate makes checking the name, opening, checking the sharing and claiming one step, so
  // no other open of the layer comes between them.
  posix::CShareGate gate;
  if (!gate.IsOpen()) return INVALID_HANDLE_VALUE;
  posix::CPowerLossGuard guard;
  struct stat st;
  bool existed = true;
  int fd;
  if (dwDisposition == OPEN_EXISTING) {
    // Without a status of the name first: the open finds the file, and the status of what it
    // opened refuses folders and writing read-only files. When the open fails on a name that
    // has a status, those refusals come first, as they would have before an open.
    fd = OpenDescriptor(native, flags);
    if (fd < 0) {
      // Saved because the stat below may overwrite errno, and the open's own error is the one to
      // report.
      int error = errno;
      if (error != ENOENT && error != ENOTDIR && stat(native.c_str(), &st) == 0 &&
          (S_ISDIR(st.st_mode) || (posix::IsReadOnlyFile(st) && write)))
        return FailWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
      posix::SetPathError(native, error);
      return INVALID_HANDLE_VALUE;
    }
  } else {
    // Decides more than the checks below: only a file that existed is cut or reported as
    // ERROR_ALREADY_EXISTS, and only one that did not is unlinked after a failure or noted as a
    // new name.
    existed = stat(native.c_str(), &st) == 0;
    if (existed) {
      if (dwDisposition == CREATE_NEW) return FailWith(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
      if (S_ISDIR(st.st_mode)) return FailWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
      // CREATE_ALWAYS replaces the contents whatever access was asked for, so a read-only file
      // refuses it even without GENERIC_WRITE. OPEN_ALWAYS without write access may still open
      // such a file.
      if (posix::IsReadOnlyFile(st) && (write || dwDisposition == CREATE_ALWAYS))
        return FailWith(ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    fd = OpenDescriptor(native, flags);
    if (fd < 0) {
      // Reached with CREATE_NEW when the name appeared after the stat above, made by something
      // that does not take the gate.
      if (errno == EEXIST) return FailWith(ERROR_FILE_EXISTS, INVALID_HANDLE_VALUE);
      posix::SetPathError(native, errno);
      return INVALID_HANDLE_VALUE;
    }
  }
  posix::CShareClaim* claim = nullptr;
  // Each step runs only if the ones before it succeeded, and a failing step sets the last error
  // and yields false. The error that reaches the cleanup is therefore that of the first failure.
  bool ok = fstat(fd, &st) == 0 || FailWithErrno(false);
  ok = ok && (!S_ISDIR(st.st_mode) || FailWith(ERROR_ACCESS_DENIED, false));
  ok = ok && (dwDisposition != OPEN_EXISTING || !write || !posix::IsReadOnlyFile(st) ||
              FailWith(ERROR_ACCESS_DENIED, false));
  ok = ok && gate.Claim(st.st_dev, st.st_ino, ShareBitsOfAccess(dwAccess), dwShare, &claim);
  bool truncated = false;
  if (ok && existed && dwDisposition == CREATE_ALWAYS) {
    if (posix::PowerLossArmed()) posix::PowerLossBeforeResize(fd, 0);
    // ftruncate needs a descriptor open for writing, so an open without write access cuts the file
    // by its name instead.
    int result = (flags & (O_WRONLY | O_RDWR)) ? ftruncate(fd, 0) : truncate(native.c_str(), 0);
    ok = result == 0 || FailWithErrno(false);
    // st still holds the size from before the cut, so the size bound below must not be taken from
    // it.
    truncated = true;
  }
  if (!ok) {
    // Kept aside because the cleanup calls may change the last error before it is reported.
    DWORD error = GetLastError();
    delete claim;
    close(fd);
    if (!existed) unlink(native.c_str());
    return FailWith(error, INVALID_HANDLE_VALUE);
  }
  // Noted only once the open has succeeded, so that the next FlushFileBuffers on any handle also
  // syncs the folder holding the new entry.
  if (!existed) posix::NoteNameChange(native);
  if (!existed && posix::PowerLossArmed()) posix::PowerLossFileCreated(native);
  // Pseudo files of the system report a size of 0 whatever they hold, so an empty file gets no
  // bound.
  uint64_t bound = posix::CFileHandle::kNoSizeBound;
  if ((dwAccess & GENERIC_READ) && !write && !(dwShare & FILE_SHARE_WRITE) &&
      S_ISREG(st.st_mode) && st.st_size > 0 && !truncated)
    bound = static_cast<uint64_t>(st.st_size);
  // From here the handle object owns the descriptor and the claim, and its destructor releases
  // both.
  HANDLE handle = posix::RegisterHandle(new posix::CFileHandle(
      fd, dwAccess & (GENERIC_READ | GENERIC_WRITE), claim, S_ISREG(st.st_mode), bound));
  bool reportExisting = existed && (dwDisposition == CREATE_ALWAYS || dwDisposition == OPEN_ALWAYS);
  SetLastError(reportExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// 2147483648, one above the largest signed 32-bit offset.
const int64_t kAlwaysValidPosition = int64_t(1) << 31;

posix::CFileHandle* FileFor(HANDLE hFile) { return posix::HandleAs<posix::CFileHandle>(hFile); }

}  // namespace

extern "C" {

HANDLE WINAPI CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                          LPSECURITY_ATTRIBUTES, DWORD dwCreationDisposition, DWORD, HANDLE) {
  // Every disposition but OPEN_EXISTING is counted, and before the path is looked at, so a call
  // with a bad path takes a number too.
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
  // At the handle's own position, reads stop where a size bound says the end is, so that a read
  // reaching it costs no further call answering 0 bytes.
  std::unique_lock<std::mutex> tracked;
  // With a bound of 100 and a position of 90, left is 10: a request for 50 bytes ends after the 10
  // that are there. At or past the bound left is 0 and nothing is read. Without a bound the limit
  // never stops the loop.
  uint64_t at = 0, left = std::numeric_limits<uint64_t>::max();
  if (file->OwnsPosition()) {
    tracked = std::unique_lock<std::mutex>(file->PositionLock());
    at = file->Position();
    if (file->HasSizeBound()) left = at < file->SizeBound() ? file->SizeBound() - at : 0;
  }
  char* buffer = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  bool failed = false;
  while (done < nNumberOfBytesToRead && done < left) {
    DWORD wanted = nNumberOfBytesToRead - done;
    ssize_t count = tracked ? pread(file->Descriptor(), buffer + done, wanted,
                                    static_cast<off_t>(at + done))
                            : read(file->Descriptor(), buffer + done, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      failed = true;
      break;
    }
    // The end of the file is no failure: the call succeeds with the bytes read so far, possibly 0.
    if (count == 0) break;
    done += static_cast<DWORD>(count);
  }
  // The lock has been held since the position was taken, so two threads reading through one handle
  // get successive ranges.
  if (tracked) file->SetPosition(at + done);
  if (failed) return FailWithErrno(FALSE);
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
  // Set up before the position lock is taken, the same order as in SetEndOfFile.
  posix::CPowerLossGuard guard;
  std::unique_lock<std::mutex> tracked;
  int64_t at = -1;  // the descriptor's position
  if (file->OwnsPosition()) {
    tracked = std::unique_lock<std::mutex>(file->PositionLock());
    at = static_cast<int64_t>(file->Position());
  }
  if (posix::PowerLossArmed())
    posix::PowerLossBeforeWrite(file->Descriptor(), at, nNumberOfBytesToWrite);
  const char* data = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  bool failed = false;
  // A write may take only part of the data, so the loop goes on from the first byte not yet
  // written. A request for 0 bytes skips it and succeeds.
  while (done < nNumberOfBytesToWrite) {
    DWORD wanted = nNumberOfBytesToWrite - done;
    ssize_t count = tracked ? pwrite(file->Descriptor(), data + done, wanted,
                                     static_cast<off_t>(at + done))
                            : write(file->Descriptor(), data + done, wanted);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      failed = true;
      break;
    }
    done += static_cast<DWORD>(count);
  }
  // After a failure partway, the position and the reported count still cover the bytes written
  // before it.
  if (tracked) file->SetPosition(static_cast<uint64_t>(at) + done);
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return failed ? FailWithErrno(FALSE) : TRUE;
}

DWORD WINAPI GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  posix::CFileHandle* file = FileFor(hFile);
  if (!file) return INVALID_FILE_SIZE;
  struct stat st;
  if (fstat(file->Descriptor(), &st) != 0) return FailWithErrno(INVALID_FILE_SIZE);
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A size of 5368709120 bytes (5 GiB) is answered as high word 1 and low word 1073741824.
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  DWORD low = static_cast<DWORD>(size);
  // A file of 4294967295 bytes has the failure value as its low word; a last error of 0 lets the
  // caller tell it from a failure.
  if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return low;
}

DWORD WINAPI SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                            DWORD dwMoveMethod) {
  posix::CFileHandle* file = FileFor(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  // With a high word the sign lies there and the low word counts as unsigned: high 0 with low -1
  // moves forward by 4294967295, high -1 with low -1 moves back by 1. Without one the low word is
  // sign-extended, so -1 alone moves back by 1.
  int64_t distance = lpDistanceToMoveHigh
                         ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(
                                                     *lpDistanceToMoveHigh))
                                                 << 32) |
                                                static_cast<uint32_t>(lDistanceToMove))
                         : static_cast<int64_t>(lDistanceToMove);
  int fd = file->Descriptor();
  std::unique_lock<std::mutex> tracked;
  if (file->OwnsPosition()) tracked = std::unique_lock<std::mutex>(file->PositionLock());
  int64_t base = 0;
  if (dwMoveMethod == FILE_CURRENT) {
    base = tracked ? static_cast<int64_t>(file->Position()) : lseek(fd, 0, SEEK_CUR);
  } else if (dwMoveMethod == FILE_END) {
    struct stat st;
    base = fstat(fd, &st) == 0 ? st.st_size : -1;
  } else if (dwMoveMethod != FILE_BEGIN) {
    return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  if (base < 0) return FailWithErrno(INVALID_SET_FILE_POINTER);
  // base is not negative here, so the subtraction cannot overflow, and the sum could do so only
  // upwards.
  if (distance > std::numeric_limits<int64_t>::max() - base)
    return FailWith(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  int64_t position = base + distance;
  // Nothing has been moved yet, so a refused move leaves the pointer as it was.
  if (position < 0) return FailWith(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
  // A handle's own position needs the system only for a position it may refuse as too large
  // for the file system; every file system takes those below 2 GiB.
  if ((!tracked || position >= kAlwaysValidPosition) && lseek(fd, position, SEEK_SET) < 0)
    return FailWithErrno(INVALID_SET_FILE_POINTER);
  if (tracked) file->SetPosition(static_cast<uint64_t>(position));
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
  // fdatasync writes the bytes and the metadata needed to read them back, such as a changed size,
  // but may leave out timestamps.
  do result = fdatasync(file->Descriptor());
  while (result != 0 && errno == EINTR);
  // The folders are synced only after the data sync succeeded; otherwise they stay noted for a
  // later flush. Both steps leave their error in errno, which is read here.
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
  std::unique_lock<std::mutex> tracked;
  // Held until the return, so no other thread can move this handle's pointer between reading it
  // and cutting the file there.
  if (file->OwnsPosition()) tracked = std::unique_lock<std::mutex>(file->PositionLock());
  off_t position = tracked ? static_cast<off_t>(file->Position())
                           : lseek(file->Descriptor(), 0, SEEK_CUR);
  // Must come before ftruncate, while the bytes about to be cut off are still in the file.
  if (position >= 0 && posix::PowerLossArmed())
    posix::PowerLossBeforeResize(file->Descriptor(), static_cast<uint64_t>(position));
  if (position < 0 || ftruncate(file->Descriptor(), position) != 0) return FailWithErrno(FALSE);
  return TRUE;
}

}  // extern "C"
