// Internal to the POSIX layer: what the file calls share about names and their status.
#pragma once

#include "platform/win32/posix/types.h"

#include <string>
#include <sys/stat.h>

namespace posix {

// The native path of a path argument: false (with the last error set) for a null or empty text
// or a path on a drive other than Z:.
bool NativeArgument(const char* path, std::string* native);

// The error for a path that does not exist (ENOENT): ERROR_FILE_NOT_FOUND when its folder
// exists, else ERROR_PATH_NOT_FOUND, as Windows tells the two apart.
DWORD MissingPathError(const std::string& native);

// Sets the last error for a failed call on a path from errno (ENOENT as MissingPathError).
void SetPathError(const std::string& native, int error);

// Windows attributes of a file's status: FILE_ATTRIBUTE_DIRECTORY for a folder; for a file
// FILE_ATTRIBUTE_ARCHIVE, with FILE_ATTRIBUTE_READONLY when no one may write it (a new file
// on Windows carries the archive attribute).
DWORD AttributesOf(const struct stat& st);

// True for a file (not a folder) that no one may write: the read-only attribute.
bool IsReadOnlyFile(const struct stat& st);

// A time as a FILETIME: 100-nanosecond intervals since 1601-01-01 UTC.
FILETIME FileTimeOf(const struct timespec& time);

}  // namespace posix
