/*
 * Converts path texts between the Windows and POSIX forms byte by byte, without touching the file
 * system. Both directions copy a double-byte character as a pair, so only real separators are
 * swapped.
 */
#include "platform/win32/posix/path.h"

#include "platform/win32/posix/types.h"

#include <string.h>

namespace posix {
namespace {

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

}  // namespace

bool NativePath(const char* path, std::string* native) {
  native->clear();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(path);
  if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') {
    if ((p[0] | 0x20) != 'z') {
      SetLastError(ERROR_PATH_NOT_FOUND);
      return false;
    }
    p += 2;
    // The root slash is added only when missing: "Z:" gives "/" and "Z:a" gives "/a", while "Z:\a"
    // gets its slash from the loop.
    if (*p != '\\' && *p != '/') native->push_back('/');
  }
  // Every byte is kept but a backslash that is not the trail byte of a double-byte character,
  // which becomes a slash.
  const size_t start = native->size();
  const size_t length = strlen(reinterpret_cast<const char*>(p));
  // Each remaining input byte gives exactly one output byte, so this size is final.
  native->resize(start + length);
  char* out = &(*native)[start];
  for (size_t i = 0; i < length; ++i) {
    const unsigned char c = p[i];
    if (c == '\\') {
      out[i] = '/';
    } else {
      out[i] = static_cast<char>(c);
      // In 0x83 0x5C the second byte equals a backslash but is copied unchanged. A lead byte
      // ending the text is copied alone.
      if (c >= 0x80 && IsLeadByte(c) && i + 1 < length) {
        ++i;
        out[i] = static_cast<char>(p[i]);
      }
    }
  }
  return true;
}

std::string WindowsPath(const std::string& native) {
  std::string path = "Z:";
  for (size_t i = 0; i < native.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(native[i]);
    if (IsLeadByte(c) && i + 1 < native.size()) {
      // The increment here takes the lead byte, and the loop's own increment then passes the trail
      // byte.
      path.push_back(native[i++]);
      path.push_back(native[i]);
    } else {
      path.push_back(c == '/' ? '\\' : native[i]);
    }
  }
  return path;
}

}  // namespace posix
