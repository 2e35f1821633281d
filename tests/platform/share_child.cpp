// Helper of the file and path tests, started as a separate process:
//   share_child open PATH ACCESS SHARE   opens the file (OPEN_EXISTING) and closes it again; the
//                                        exit code is 0 when the open worked, else its error
//   share_child hold PATH ACCESS SHARE READY
//                                        opens the file, then creates the file READY and keeps the
//                                        handle until it is killed; exit code 1 when the open fails
//   share_child argv0 OUT                writes its first argument to the file OUT
// ACCESS is a combination of the letters r and w, or "-" for none; SHARE of r, w and d, or "-".
#include "platform/win32/win32.h"

#include <stdio.h>
#include <string.h>

namespace {

DWORD Access(const char* text) {
  return (strchr(text, 'r') ? GENERIC_READ : 0) | (strchr(text, 'w') ? GENERIC_WRITE : 0);
}

DWORD Share(const char* text) {
  return (strchr(text, 'r') ? FILE_SHARE_READ : 0) | (strchr(text, 'w') ? FILE_SHARE_WRITE : 0) |
         (strchr(text, 'd') ? FILE_SHARE_DELETE : 0);
}

bool WriteText(const char* path, const char* text) {
  HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                            nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file, text, (DWORD)strlen(text), &written, nullptr);
  CloseHandle(file);
  return ok != FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "argv0") == 0) return WriteText(argv[2], argv[0]) ? 0 : 1;
  if (argc < 5) return 2;
  HANDLE file = CreateFileA(argv[2], Access(argv[3]), Share(argv[4]), nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (strcmp(argv[1], "open") == 0) {
    if (file == INVALID_HANDLE_VALUE) return (int)GetLastError();
    CloseHandle(file);
    return 0;
  }
  if (strcmp(argv[1], "hold") != 0 || argc < 6 || file == INVALID_HANDLE_VALUE) return 1;
  if (!WriteText(argv[5], "ready")) return 1;
  for (;;) Sleep(1000);
}
