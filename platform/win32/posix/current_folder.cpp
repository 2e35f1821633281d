// The current folder and absolute path texts.
#include "platform/win32/posix/files.h"
#include "platform/win32/posix/handle.h"
#include "platform/win32/posix/path.h"

#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

using posix::FailWith;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

bool IsLeadByte(char c) {
  unsigned char b = static_cast<unsigned char>(c);
  return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The current folder as a Windows path text, or false with the last error set.
bool CurrentFolder(std::string* path) {
  std::vector<char> buffer(256);
  while (!getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) return posix::FailWithErrno(false);
    buffer.resize(buffer.size() * 2);
  }
  *path = posix::WindowsPath(buffer.data());
  return true;
}

// The end of the component that starts at text[i]: the next separator or the end. A double-byte
// character's second byte never ends it.
size_t ComponentEnd(const std::string& text, size_t i) {
  while (i < text.size() && !IsSeparator(text[i]))
    i += IsLeadByte(text[i]) && i + 1 < text.size() ? 2 : 1;
  return i;
}

// Joins the root and the components of rest: separators become single backslashes, "." goes,
// ".." takes the component before it away, a component followed by a separator loses one trailing
// dot, and the whole loses its trailing dots and spaces. The root ends with a backslash unless it
// is a network root ("\\server\share").
std::string Collapse(const std::string& root, const std::string& rest) {
  std::vector<std::string> components;
  bool trailing = false;  // rest ends with a separator
  size_t i = 0;
  while (i < rest.size()) {
    trailing = IsSeparator(rest[i]);
    if (trailing) {
      ++i;
      continue;
    }
    size_t end = ComponentEnd(rest, i);
    std::string component = rest.substr(i, end - i);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (component != ".") {
      if (end < rest.size() && component.back() == '.') component.pop_back();
      components.push_back(component);
    }
    i = end;
  }
  std::string path = root;
  for (size_t k = 0; k < components.size(); ++k) {
    if (path.back() != '\\') path.push_back('\\');
    path += components[k];
  }
  if (!components.empty() && trailing) path.push_back('\\');
  while (path.size() > root.size() && (path.back() == '.' || path.back() == ' ')) path.pop_back();
  return path;
}

// The absolute path of a path text (see GetFullPathNameA), or false with the last error set.
bool FullPath(const char* text, std::string* path) {
  std::string name = text;
  if (name.size() >= 2 && IsSeparator(name[0]) && IsSeparator(name[1])) {
    // A network path: its server and share are the root that ".." never leaves.
    size_t server = ComponentEnd(name, 2);
    size_t share = server < name.size() ? ComponentEnd(name, server + 1) : server;
    std::string root = "\\\\" + name.substr(2, server - 2);
    if (server < name.size()) root += "\\" + name.substr(server + 1, share - server - 1);
    *path = Collapse(root, name.substr(share));
    return true;
  }
  if (name.size() >= 2 && IsLetter(name[0]) && name[1] == ':') {
    std::string root = name.substr(0, 2) + "\\";
    if (name.size() >= 3 && IsSeparator(name[2])) {
      *path = Collapse(root, name.substr(3));
      return true;
    }
    std::string current;
    if (!CurrentFolder(&current)) return false;
    if ((current[0] | 0x20) != (name[0] | 0x20)) {
      *path = Collapse(root, name.substr(2));
      return true;
    }
    *path = Collapse(current.substr(0, 3), current.substr(3) + "\\" + name.substr(2));
    return true;
  }
  std::string current;
  if (!CurrentFolder(&current)) return false;
  if (IsSeparator(name[0]))
    *path = Collapse(current.substr(0, 3), name.substr(1));
  else
    *path = Collapse(current.substr(0, 3), current.substr(3) + "\\" + name);
  return true;
}

// Copies a text with its terminator when the buffer has room, and answers as the Win32 calls do:
// the length without the terminator, or the size needed with it.
DWORD Answer(const std::string& text, DWORD nBufferLength, LPSTR lpBuffer) {
  DWORD length = static_cast<DWORD>(text.size());
  if (!lpBuffer || nBufferLength <= length) return length + 1;
  memcpy(lpBuffer, text.c_str(), length + 1);
  return length;
}

}  // namespace

extern "C" {

DWORD WINAPI GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::string current;
  if (!CurrentFolder(&current)) return 0;
  return Answer(current, nBufferLength, lpBuffer);
}

DWORD WINAPI GetFullPathNameA(LPCSTR lpFileName, DWORD nBufferLength, LPSTR lpBuffer,
                              LPSTR* lpFilePart) {
  if (!lpFileName) return FailWith(ERROR_INVALID_PARAMETER, 0u);
  if (!lpFileName[0]) return FailWith(ERROR_INVALID_NAME, 0u);
  std::string path;
  if (!FullPath(lpFileName, &path)) return 0;
  DWORD result = Answer(path, nBufferLength, lpBuffer);
  if (result == path.size() && lpFilePart) {
    size_t last = 0;  // the start of the last component
    for (size_t i = 0; i < path.size(); i += IsLeadByte(path[i]) && i + 1 < path.size() ? 2 : 1)
      if (path[i] == '\\') last = i + 1;
    *lpFilePart = last < path.size() ? lpBuffer + last : nullptr;
  }
  return result;
}

}  // extern "C"
