/*
 * Translates between the POSIX and the Win32 view of names and file status: path arguments, errno
 * values, permission bits and times. The functions keep no state and report failures through the
 * last error.
 */
#include "platform/win32/posix/file_info.h"

#include "platform/win32/posix/files.h"
#include "platform/win32/posix/handle.h"
#include "platform/win32/posix/path.h"

namespace posix {

bool NativeArgument(const char* path, std::string* native) {
  if (!path || !path[0]) return FailWith(ERROR_PATH_NOT_FOUND, false);
  return NativePath(path, native);
}

DWORD MissingPathError(const std::string& native) {
  size_t end = native.find_last_not_of('/');
  // Trailing slashes are skipped first: for "a/b/" the last component is "b", the cut falls at
  // index 1 and the folder tested is "a/". A text of slashes alone has no such component.
  size_t cut = end == std::string::npos ? std::string::npos : native.find_last_of('/', end);
  if (cut == std::string::npos) return ERROR_FILE_NOT_FOUND;  // in the current folder
  std::string folder = native.substr(0, cut + 1);
  struct stat st;
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? ERROR_FILE_NOT_FOUND
                                                                : ERROR_PATH_NOT_FOUND;
}

void SetPathError(const std::string& native, int error) {
  SetLastError(error == ENOENT ? MissingPathError(native) : ErrorFromErrno(error));
}

bool IsReadOnlyFile(const struct stat& st) {
  return !S_ISDIR(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

DWORD AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  return FILE_ATTRIBUTE_ARCHIVE | (IsReadOnlyFile(st) ? FILE_ATTRIBUTE_READONLY : 0);
}

FILETIME FileTimeOf(const struct timespec& time) {
  const int64_t kSecondsFrom1601To1970 = 11644473600ll;
  // 1970-01-01 with 250 nanoseconds gives 116444736000000000 + 2 ticks; the remainder below 100
  // nanoseconds is dropped.
  uint64_t ticks = static_cast<uint64_t>(time.tv_sec + kSecondsFrom1601To1970) * 10000000u +
                   static_cast<uint64_t>(time.tv_nsec) / 100u;
  FILETIME result;
  result.dwLowDateTime = static_cast<DWORD>(ticks);
  result.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return result;
}

}  // namespace posix
