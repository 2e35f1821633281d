// Internal to the POSIX layer: Windows path texts to the operating system's paths.
//
// Both '\' and '/' separate components; a trail byte of a double-byte character (code page 932)
// is never taken for a separator. The drive "Z:" (either case) is the POSIX root, as in Win32
// environments on POSIX: "Z:\home\ann" is "/home/ann". Relative paths stay relative.
#pragma once

#include <string>

namespace posix {

// The operating system's path for a Windows path text. Answers false (with the last error set to
// ERROR_PATH_NOT_FOUND) for a path on a drive other than Z:.
bool NativePath(const char* path, std::string* native);

// The Windows path text for an absolute POSIX path ("/home/ann" gives "Z:\home\ann").
std::string WindowsPath(const std::string& native);

}  // namespace posix
