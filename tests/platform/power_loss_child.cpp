// Helper process for the tests of simulated power loss: makes changes in a folder, one argument
// each, then passes one last fault point (a deletion of a name that does not exist), at which the
// test cuts the power. Names are relative to the folder; sizes and offsets are decimal.
//
//   mk:NAME                      creates an empty file
//   fill:NAME:OFFSET:COUNT:CHAR  writes COUNT times CHAR at OFFSET of an existing file
//   size:NAME:SIZE               cuts or grows an existing file to SIZE
//   flush:NAME                   flushes the buffers of an existing file
//   mv:FROM:TO  rm:NAME  md:NAME  rd:NAME   moves, deletes, makes and removes names
//   map:NAME:SIZE                maps all of a writable mapping of SIZE bytes (0: the file's
//                                size; larger grows the file), which stays mapped and open
//   poke:OFFSET:COUNT:CHAR       writes COUNT times CHAR at OFFSET of the last view mapped
//   watch:NAME                   reads the first byte of NAME over and over in a thread of its
//                                own, which ends the process with exit code 3 once that byte is
//                                ever other than the first time
//
// Exit code 0 when every change worked and the cut did not come, 1 when a change failed.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/win32/win32.h"

namespace {

std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type begin = 0;
  for (;;) {
    std::string::size_type colon = text.find(':', begin);
    parts.push_back(text.substr(begin, colon - begin));
    if (colon == std::string::npos) return parts;
    begin = colon + 1;
  }
}

DWORD Number(const std::string& text) {
  return static_cast<DWORD>(strtoul(text.c_str(), nullptr, 10));
}

HANDLE OpenExisting(const std::string& path) {
  return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

char* g_pView = nullptr;

bool ReadFirstByte(HANDLE file, char* byte) {
  DWORD read = 0;
  return SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
         ReadFile(file, byte, 1, &read, nullptr) && read == 1;
}

// The watcher's file and the byte it read first.
HANDLE g_hWatched = INVALID_HANDLE_VALUE;
char g_cWatched = 0;

unsigned __stdcall Watch(void*) {
  for (;;) {
    char byte = 0;
    if (!ReadFirstByte(g_hWatched, &byte) || byte != g_cWatched) _exit(3);
  }
}

bool Step(const std::string& folder, const std::vector<std::string>& step) {
  const std::string& op = step[0];
  const std::string path = step.size() > 1 ? folder + "\\" + step[1] : folder;
  if (op == "mk" && step.size() == 2) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    return file != INVALID_HANDLE_VALUE && CloseHandle(file);
  }
  if ((op == "fill" && step.size() == 5) || (op == "size" && step.size() == 3) ||
      (op == "flush" && step.size() == 2)) {
    HANDLE file = OpenExisting(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    if (op == "fill") {
      std::string bytes(Number(step[3]), step[4][0]);
      DWORD written = 0;
      ok = SetFilePointer(file, static_cast<LONG>(Number(step[2])), nullptr, FILE_BEGIN) !=
               INVALID_SET_FILE_POINTER &&
           WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
    } else if (op == "size") {
      ok = SetFilePointer(file, static_cast<LONG>(Number(step[2])), nullptr, FILE_BEGIN) !=
               INVALID_SET_FILE_POINTER &&
           SetEndOfFile(file);
    } else {
      ok = FlushFileBuffers(file) != FALSE;
    }
    return CloseHandle(file) && ok;
  }
  if (op == "mv" && step.size() == 3)
    return MoveFileA(path.c_str(), (folder + "\\" + step[2]).c_str()) != FALSE;
  if (op == "rm" && step.size() == 2) return DeleteFileA(path.c_str()) != FALSE;
  if (op == "md" && step.size() == 2) return CreateDirectoryA(path.c_str(), nullptr) != FALSE;
  if (op == "rd" && step.size() == 2) return RemoveDirectoryA(path.c_str()) != FALSE;
  if (op == "map" && step.size() == 3) {
    HANDLE file = OpenExisting(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READWRITE, 0, Number(step[2]), nullptr);
    if (mapping == nullptr) return false;
    g_pView = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    return g_pView != nullptr;
  }
  if (op == "watch" && step.size() == 2) {
    g_hWatched = OpenExisting(path);
    if (g_hWatched == INVALID_HANDLE_VALUE || !ReadFirstByte(g_hWatched, &g_cWatched)) return false;
    unsigned id = 0;
    return _beginthreadex(nullptr, 0, Watch, nullptr, 0, &id) != 0;
  }
  if (op == "poke" && step.size() == 4 && g_pView != nullptr) {
    memset(g_pView + Number(step[1]), step[3][0], Number(step[2]));
    return true;
  }
  fprintf(stderr, "bad step %s\n", op.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 64;
  const std::string folder = argv[1];
  for (int i = 2; i < argc; ++i) {
    if (!Step(folder, Split(argv[i]))) {
      fprintf(stderr, "%s failed, error %lu\n", argv[i], (unsigned long)GetLastError());
      return 1;
    }
  }
  DeleteFileA((folder + "\\the cut").c_str());
  return 0;
}
