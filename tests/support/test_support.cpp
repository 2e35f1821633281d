/*
 * Gives tests a temporary folder that removes itself, whole-file reads and writes, folder
 * listings, and a pair of calls that signal through the existence of a file. HelperProgram builds
 * on the path that SetProgramPath stored, so that call has to come first; with no folder in the
 * stored path the bare program name results.
 */
#include "tests/support/test_support.h"

#include "platform/win32/win32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <stdio.h>

namespace ugbm {
namespace test {
namespace {

std::string g_strProgramPath;

// The separator is kept, so that a name can be appended directly: "bin\a.exe" gives "bin\".
std::string FolderPart(const std::string& path) {
  size_t cut = path.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

void SetProgramPath(const char* path) { g_strProgramPath = path ? path : ""; }

std::string HelperProgram(const char* name) {
  return FolderPart(g_strProgramPath) + name + UGBM_EXE_SUFFIX;
}

CTempFolder::CTempFolder() {
  char temp[MAX_PATH + 1] = {0};
  DWORD length = GetTempPathA(sizeof temp, temp);
  // When the buffer is too small, GetTempPathA returns the size it needs, so a large value is a
  // failure too.
  if (length == 0 || length > MAX_PATH) {
    ADD_FAILURE() << "GetTempPathA failed";
    return;
  }
  static std::atomic<unsigned> s_counter{0};
  std::random_device random;
  for (unsigned attempt = 0; attempt < 1000; ++attempt) {
    char name[64];
    snprintf(name, sizeof name, "ugbm-test-%08x-%u", (unsigned)random(), s_counter++);
    std::string path = std::string(temp) + name;
    // Creation fails when the name is taken, so success means the folder is new and belongs to
    // this object; otherwise another name is tried.
    if (CreateDirectoryA(path.c_str(), nullptr)) {
      m_strPath = path;
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary folder in " << temp;
}

CTempFolder::~CTempFolder() {
  // The path is empty when the constructor failed, and then there is nothing to remove.
  if (!m_strPath.empty() && !RemoveTree(m_strPath))
    ADD_FAILURE() << "cannot remove the temporary folder " << m_strPath;
}

void Signal(const char* path) {
  // Only the file's existence counts, so it is closed at once with nothing written.
  HANDLE file =
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

void WaitFor(const char* path) {
  while (GetFileAttributesA(path) == INVALID_FILE_ATTRIBUTES) Sleep(5);
}

// Deletes the contents before the folder, as RemoveDirectoryA takes only empty ones. A path that
// does not exist counts as removed.
bool RemoveTree(const std::string& path) {
  DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return true;
  // Windows refuses to delete a read-only file, so the attribute is cleared first.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    SetFileAttributesA(path.c_str(), attributes & ~(DWORD)FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return DeleteFileA(path.c_str()) != FALSE;
  bool ok = true;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((path + "\\*.*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      // The recursive call stands on the left so that it runs even after an earlier failure; the
      // rest is still removed and ok stays false.
      ok = RemoveTree(path + "\\" + name) && ok;
    } while (FindNextFileA(find, &data));
    // An open search handle can keep the folder from being removed.
    FindClose(find);
  }
  return RemoveDirectoryA(path.c_str()) != FALSE && ok;
}

void WriteWholeFile(const std::string& path, const std::string& bytes) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
  DWORD written = 0;
  BOOL ok = WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
  CloseHandle(file);
  // Checked after the handle is closed, since a failed assertion returns at once.
  ASSERT_TRUE(ok && written == bytes.size()) << path;
}

std::string FullPath(const std::string& path) {
  char buffer[1024];
  DWORD length = GetFullPathNameA(path.c_str(), sizeof buffer, buffer, nullptr);
  EXPECT_TRUE(length > 0 && length < sizeof buffer) << path;
  // For a short buffer the call returns the size needed, which exceeds what was written; the
  // result is then empty.
  return std::string(buffer, length < sizeof buffer ? length : 0);
}

bool Exists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> FolderEntries(const std::string& folder, const std::string& prefix) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA((folder + "\\" + prefix + "*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return names;
  do names.push_back(data.cFileName);
  while (FindNextFileA(find, &data));
  FindClose(find);
  // The order of a search depends on the file system; sorting makes the result comparable.
  std::sort(names.begin(), names.end());
  return names;
}

std::string ReadWholeFile(const std::string& path) {
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_NE(file, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
  // An ASSERT macro cannot be used in a function that returns a value, so the failure is recorded
  // above and the return is explicit.
  if (file == INVALID_HANDLE_VALUE) return std::string();
  std::string bytes;
  char buffer[65536];
  // A successful read of 0 bytes marks the end of the file.
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

}  // namespace test
}  // namespace ugbm
