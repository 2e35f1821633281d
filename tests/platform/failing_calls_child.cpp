// Helper of failing_calls_test: failing_calls_child CALL FOLDER makes one changing call of the
// layer twice in FOLDER, which the test has filled with "file" (10 bytes) and the empty folder
// "sub". Before each attempt it sets up what the call needs with calls the layer does not count
// (opening existing files, mapping them without growing them, seeking), and it never closes a
// handle or unmaps a view of its own, so the two attempts are the only counted calls of the run.
// After each attempt it prints one line: "ok" or "fail <last error>", then the folder's entries
// as FindFirstFileA sees them (" name:size", "r" after the size of a read-only file, "/" after
// a folder's name).
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace {

std::string g_folder;

std::string In(const char* name) { return g_folder + "\\" + name; }

HANDLE OpenExisting(const char* name, DWORD access) {
  return CreateFileA(In(name).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE Create(const char* name, DWORD disposition) {
  return CreateFileA(In(name).c_str(), GENERIC_WRITE, 0, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// A writable view of the whole of "file", through a mapping that does not grow it.
char* MapFile() {
  HANDLE file = OpenExisting("file", GENERIC_READ | GENERIC_WRITE);
  HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  return static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
}

std::string Listing() {
  std::vector<std::string> entries;
  WIN32_FIND_DATAA data;
  HANDLE find = FindFirstFileA(In("*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = data.cFileName;
      if (name == "." || name == "..") continue;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        entries.push_back(" " + name + "/");
      } else {
        entries.push_back(" " + name + ":" + std::to_string(data.nFileSizeLow) +
                          ((data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? "r" : ""));
      }
    } while (FindNextFileA(find, &data));
    FindClose(find);
  }
  std::sort(entries.begin(), entries.end());
  std::string listing;
  for (const std::string& entry : entries) listing += entry;
  return listing;
}

// One attempt of the call: its setup, then the call itself; true when the call succeeded.
bool Attempt(const std::string& call) {
  if (call == "CreateFileA new") return Create("new", CREATE_NEW) != INVALID_HANDLE_VALUE;
  if (call == "CreateFileA truncating")
    return Create("file", CREATE_ALWAYS) != INVALID_HANDLE_VALUE;
  if (call == "WriteFile") {
    HANDLE file = OpenExisting("file", GENERIC_WRITE);
    SetFilePointer(file, 0, nullptr, FILE_END);
    DWORD written = 99;
    BOOL ok = WriteFile(file, "abcde", 5, &written, nullptr);
    return ok && written == 5;
  }
  if (call == "SetEndOfFile") {
    HANDLE file = OpenExisting("file", GENERIC_WRITE);
    SetFilePointer(file, 4, nullptr, FILE_BEGIN);
    return SetEndOfFile(file) != FALSE;
  }
  if (call == "FlushFileBuffers")
    return FlushFileBuffers(OpenExisting("file", GENERIC_WRITE)) != FALSE;
  if (call == "DeleteFileA") return DeleteFileA(In("file").c_str()) != FALSE;
  if (call == "MoveFileA") return MoveFileA(In("file").c_str(), In("moved").c_str()) != FALSE;
  if (call == "CreateDirectoryA") return CreateDirectoryA(In("made").c_str(), nullptr) != FALSE;
  if (call == "RemoveDirectoryA") return RemoveDirectoryA(In("sub").c_str()) != FALSE;
  if (call == "SetFileAttributesA")
    return SetFileAttributesA(In("file").c_str(), FILE_ATTRIBUTE_READONLY) != FALSE;
  if (call == "CreateFileMappingA growing") {
    HANDLE file = OpenExisting("file", GENERIC_READ | GENERIC_WRITE);
    return CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, 20, nullptr) != nullptr;
  }
  if (call == "FlushViewOfFile") {
    char* view = MapFile();
    view[0] = 'x';
    return FlushViewOfFile(view, 0) != FALSE;
  }
  if (call == "UnmapViewOfFile") return UnmapViewOfFile(MapFile()) != FALSE;
  if (call == "CloseHandle") return CloseHandle(OpenExisting("file", GENERIC_READ)) != FALSE;
  printf("unknown call\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  g_folder = argv[2];
  for (int i = 0; i < 2; ++i) {
    SetLastError(ERROR_SUCCESS);
    bool ok = Attempt(argv[1]);
    DWORD error = GetLastError();
    std::string result = ok ? "ok" : "fail " + std::to_string(error);
    printf("%s%s\n", result.c_str(), Listing().c_str());
  }
  fflush(stdout);
  return 0;
}
