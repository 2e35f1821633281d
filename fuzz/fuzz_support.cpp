/*
 * Gives a fuzz process a temporary folder of its own and the file operations the targets and the
 * archive code build on. OwnFolder makes the folder once, keeps its path in a global and registers
 * the removal for normal exit. File contents travel as whole strings, and failures come back as
 * false or an empty string, while a failure to get the own folder aborts.
 */
#include "fuzz/fuzz_support.h"

#include <stdio.h>
#include <stdlib.h>

#include <random>

#include "platform/win32/win32.h"

namespace ugbm {
namespace fuzz {
namespace {

// Empty until OwnFolder has succeeded. RemoveOwnFolder reads it at exit, which works because the
// string is constructed before atexit is called and so destroyed after the handler has run; a
// first call during static initialization could break that order.
std::string g_strOwnFolder;

void RemoveOwnFolder() {
  if (!g_strOwnFolder.empty() && getenv("UGBM_FUZZ_KEEP") == nullptr) RemoveTree(g_strOwnFolder);
}

bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

const std::string& OwnFolder() {
  if (!g_strOwnFolder.empty()) return g_strOwnFolder;
  char temp[MAX_PATH + 1] = {0};
  DWORD length = GetTempPathA(sizeof temp, temp);
  // When the buffer is too small, GetTempPathA returns the size it needs, so a length above
  // MAX_PATH means that temp holds no path.
  if (length == 0 || length > MAX_PATH) abort();
  std::random_device random;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    char name[64];
    snprintf(name, sizeof name, "ugbm-fuzz-%08x", static_cast<unsigned>(random()));
    std::string path = std::string(temp) + name;
    // Creation fails for a name that exists, so success means the folder is new and belongs to
    // this process; otherwise another random name is tried.
    if (CreateDirectoryA(path.c_str(), nullptr)) {
      g_strOwnFolder = path;
      atexit(RemoveOwnFolder);
      return g_strOwnFolder;
    }
  }
  abort();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty file is complete once created. The global-scope prefix picks the system's function
  // over this one of the same name.
  bool done = bytes.empty() ||
              (::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                           nullptr) &&
               written == bytes.size());
  CloseHandle(file);
  return done;
}

std::string ReadFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "";
  std::string bytes;
  char buffer[65536];
  DWORD read = 0;
  // A failed read ends the loop just as the end of the file does, and the bytes read so far are
  // returned.
  while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

bool RemoveTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  // A path that is not there counts as removed, so callers can clear a folder before its first
  // use.
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  if (!IsFolder(attributes)) return DeleteFileA(path.c_str()) != FALSE;
  bool removed = true;
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((path + "\\*.*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = entry.cFileName;
      // The recursive call stands first, so the remaining entries are still removed after one has
      // failed.
      if (name != "." && name != "..") removed = RemoveTree(path + "\\" + name) && removed;
    } while (FindNextFileA(find, &entry));
    // The search handle has to be closed before RemoveDirectoryA, as an open one keeps the folder
    // from going away.
    FindClose(find);
  }
  return RemoveDirectoryA(path.c_str()) != FALSE && removed;
}

SNAPSHOT Snapshot(const std::string& folder) {
  SNAPSHOT items;
  // Holds the folders still to be listed, by relative path; the empty text stands for the top
  // folder, which gets no item of its own.
  std::vector<std::string> pending(1, "");
  while (!pending.empty()) {
    std::string relative = pending.back();
    pending.pop_back();
    std::string path = relative.empty() ? folder : folder + "\\" + relative;
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA((path + "\\*.*").c_str(), &entry);
    if (find == INVALID_HANDLE_VALUE) continue;
    do {
      std::string name = entry.cFileName;
      if (name == "." || name == "..") continue;
      std::string item = relative.empty() ? name : relative + "\\" + name;
      if (IsFolder(entry.dwFileAttributes)) {
        items[item] = "<folder>";
        pending.push_back(item);
      } else {
        items[item] = ReadFile(folder + "\\" + item);
      }
    } while (FindNextFileA(find, &entry));
    FindClose(find);
  }
  return items;
}

std::vector<std::string> SplitInput(const uint8_t* data, size_t size, size_t count) {
  std::vector<std::string> parts;
  const char* text = reinterpret_cast<const char*>(data);
  size_t at = 0;
  for (size_t i = 0; i + 1 < count; ++i) {
    size_t length = 0;
    // With fewer than 4 bytes left, the length is made from those there are. For count 2, the
    // bytes 02 00 00 00 41 42 43 give "AB" and "C".
    for (size_t b = 0; b < 4 && at < size; ++b) length |= size_t(data[at++]) << (8 * b);
    if (length > size - at) length = size - at;
    parts.emplace_back(text + at, length);
    at += length;
  }
  // Added even when nothing is left, so callers can index all count parts.
  parts.emplace_back(text + at, size - at);
  return parts;
}

}  // namespace fuzz
}  // namespace ugbm
