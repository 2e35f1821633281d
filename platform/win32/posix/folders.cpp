// Deleting and renaming names, making and removing folders, attributes, the temporary folder.
#include "platform/win32/posix/durable_names.h"
#include "platform/win32/posix/faults.h"
#include "platform/win32/posix/file_info.h"
#include "platform/win32/posix/files.h"
#include "platform/win32/posix/handle.h"
#include "platform/win32/posix/path.h"
#include "platform/win32/posix/power_loss.h"
#include "platform/win32/posix/share.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

using posix::FailWith;

// The status of a name itself (a symbolic link is not followed), or false with the error set.
bool StatusOf(const std::string& native, struct stat* st) {
  // unlink and renameat2 act on a link itself too, so the file examined here is the one they will
  // touch.
  if (lstat(native.c_str(), st) == 0) return true;
  posix::SetPathError(native, errno);
  return false;
}

// Reads errno from the call that has just failed, so nothing that may change errno can come
// between that call and this one.
BOOL FailOnPath(const std::string& native) {
  posix::SetPathError(native, errno);
  return FALSE;
}

}  // namespace

extern "C" {

BOOL WINAPI DeleteFileA(LPCSTR lpFileName) {
  // A false answer ends the call before any name is translated or touched.
  if (!posix::FaultPoint()) return FALSE;
  std::string native;
  if (!posix::NativeArgument(lpFileName, &native)) return FALSE;
  // Under the gate, the file checked is the file the name still has when it goes.
  posix::CShareGate gate;
  struct stat st;
  if (!gate.IsOpen() || !StatusOf(native, &st)) return FALSE;
  // unlink needs write permission on the folder, not on the file, so it would remove a read-only
  // file without complaint; the refusal has to be made here.
  if (S_ISDIR(st.st_mode) || posix::IsReadOnlyFile(st)) return FailWith(ERROR_ACCESS_DENIED, FALSE);
  // Device and inode identify the file itself, whichever of its names was given.
  if (!gate.MayDelete(st.st_dev, st.st_ino)) return FALSE;
  // Built before the unlink and told of it only on success; after a failed unlink it goes out of
  // scope without Deleted() being called.
  posix::CPowerLossDeletion deletion(native);
  if (unlink(native.c_str()) != 0) return FailOnPath(native);
  deletion.Deleted();
  posix::NoteNameChange(native);
  return TRUE;
}

BOOL WINAPI MoveFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName) {
  if (!posix::FaultPoint()) return FALSE;
  std::string from, to;
  if (!posix::NativeArgument(lpExistingFileName, &from)) return FALSE;
  posix::CShareGate gate;
  struct stat st;
  if (!gate.IsOpen() || !StatusOf(from, &st)) return FALSE;
  // The target name is translated only after the source was found, so a missing source is the
  // error reported when both names are bad.
  if (!posix::NativeArgument(lpNewFileName, &to)) return FALSE;
  if (!S_ISDIR(st.st_mode) && !gate.MayDelete(st.st_dev, st.st_ino)) return FALSE;
  posix::CPowerLossGuard guard;
  // RENAME_NOREPLACE makes the kernel refuse an existing target in the same step as the rename. A
  // plain rename would silently replace it, and a separate check beforehand would leave a gap in
  // which the target could appear.
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    posix::NoteNameChange(from);
    posix::NoteNameChange(to);
    if (posix::PowerLossArmed()) posix::PowerLossMoved(from, to);
    return TRUE;
  }
  // The source exists, so a missing name is the target's folder.
  if (errno == ENOENT) return FailWith(ERROR_PATH_NOT_FOUND, FALSE);
  return FailOnPath(to);
}

BOOL WINAPI CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES) {
  if (!posix::FaultPoint()) return FALSE;
  std::string native;
  if (!posix::NativeArgument(lpPathName, &native)) return FALSE;
  posix::CPowerLossGuard guard;
  if (mkdir(native.c_str(), 0777) == 0) {
    posix::NoteNameChange(native);
    if (posix::PowerLossArmed()) posix::PowerLossFolderMade(native);
    return TRUE;
  }
  // mkdir makes only the last component, so ENOENT means that a folder above it is missing;
  // ErrorFromErrno would call that ERROR_FILE_NOT_FOUND.
  if (errno == ENOENT) return FailWith(ERROR_PATH_NOT_FOUND, FALSE);
  return FailOnPath(native);
}

BOOL WINAPI RemoveDirectoryA(LPCSTR lpPathName) {
  if (!posix::FaultPoint()) return FALSE;
  std::string native;
  if (!posix::NativeArgument(lpPathName, &native)) return FALSE;
  posix::CPowerLossGuard guard;
  if (rmdir(native.c_str()) == 0) {
    posix::NoteNameChange(native);
    if (posix::PowerLossArmed()) posix::PowerLossFolderRemoved(native);
    return TRUE;
  }
  // POSIX lets rmdir report a folder that still has entries with either of these values.
  if (errno == ENOTEMPTY || errno == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY, FALSE);
  struct stat st;
  // ENOTDIR has two causes, and lstat tells them apart: it succeeds when the name itself exists
  // but is no folder, and fails when a component on the way to it is no folder.
  if (errno == ENOTDIR && lstat(native.c_str(), &st) == 0)
    return FailWith(ERROR_DIRECTORY, FALSE);
  return FailOnPath(native);
}

DWORD WINAPI GetFileAttributesA(LPCSTR lpFileName) {
  std::string native;
  if (!posix::NativeArgument(lpFileName, &native)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  // Follows a symbolic link, unlike StatusOf, so a link answers with the attributes of its target.
  if (stat(native.c_str(), &st) != 0) {
    posix::SetPathError(native, errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  return posix::AttributesOf(st);
}

BOOL WINAPI SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes) {
  if (!posix::FaultPoint()) return FALSE;
  std::string native;
  if (!posix::NativeArgument(lpFileName, &native)) return FALSE;
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return FailOnPath(native);
  // Folders keep their mode: without write permission no entries could be made or removed in them.
  if (S_ISDIR(st.st_mode)) return TRUE;
  mode_t mode = st.st_mode & 07777;
  // Only the read-only bit of the request counts. Setting it clears all three write bits, so 0664
  // becomes 0444; clearing it on a file that counts as read-only gives back the owner's bit alone,
  // so 0444 becomes 0644.
  mode_t wanted = (dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                      ? mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                  : posix::IsReadOnlyFile(st) ? mode | S_IWUSR
                                              : mode;
  // chmod is left out when nothing changes, so such a request succeeds even for a user who does
  // not own the file.
  if (wanted != mode && chmod(native.c_str(), wanted) != 0) return FailOnPath(native);
  return TRUE;
}

DWORD WINAPI GetTempPathA(DWORD nBufferLength, LPSTR lpBuffer) {
  const char* folder = getenv("TMPDIR");
  // An unset or relative TMPDIR falls back to /tmp.
  std::string native = folder && folder[0] == '/' ? folder : "/tmp";
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  std::string path = posix::WindowsPath(native);
  if (path.back() != '\\') path.push_back('\\');
  DWORD length = static_cast<DWORD>(path.size());
  // Too small a buffer is left untouched and the answer counts the terminator; on success it does
  // not. For a path of 5 characters, a buffer of 5 answers 6, and a buffer of 6 is filled and
  // answers 5.
  if (!lpBuffer || nBufferLength <= length) return length + 1;
  memcpy(lpBuffer, path.c_str(), length + 1);
  return length;
}

}  // extern "C"
