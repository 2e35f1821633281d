// Helper process of the kernel object tests. Commands (the names are object names):
//   own-mutex NAME READY    creates the mutex NAME owned, sets the event READY, waits for ever
//   hold-semaphore NAME READY  creates the semaphore NAME (0 of 1), sets READY, waits for ever
//   release NAME COUNT      opens the semaphore NAME and releases it by COUNT; exit code 0,
//                           or 3 when the release was refused with ERROR_TOO_MANY_POSTS
//   section NAME            opens the 12-byte paging-file mapping NAME, checks that it holds
//                           "parent-bytes" and writes "child-bytes!" over it
// Exit codes: 0 done, 1 bad command line, 2 a call failed, 3 as above.
#include "platform/win32/win32.h"

#include <stdlib.h>
#include <string.h>
#include <string>

namespace {

void SignalAndWaitForEver(const char* ready) {
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, ready);
  if (!event || GetLastError() != ERROR_ALREADY_EXISTS) exit(2);
  SetEvent(event);
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  WaitForSingleObject(never, INFINITE);
}

int Section(const char* name) {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, name);
  if (!mapping || GetLastError() != ERROR_ALREADY_EXISTS) return 2;
  char* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return 2;
  int result = memcmp(view, "parent-bytes", 12) == 0 ? 0 : 2;
  if (result == 0) memcpy(view, "child-bytes!", 12);
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 1;
  std::string command = argv[1];
  if (command == "own-mutex" && argc == 4) {
    if (!CreateMutexA(nullptr, TRUE, argv[2]) || GetLastError() == ERROR_ALREADY_EXISTS) return 2;
    SignalAndWaitForEver(argv[3]);
  } else if (command == "hold-semaphore" && argc == 4) {
    if (!CreateSemaphoreA(nullptr, 0, 1, argv[2])) return 2;
    SignalAndWaitForEver(argv[3]);
  } else if (command == "release" && argc == 4) {
    HANDLE semaphore = CreateSemaphoreA(nullptr, 0, 1, argv[2]);
    if (!semaphore || GetLastError() != ERROR_ALREADY_EXISTS) return 2;
    if (ReleaseSemaphore(semaphore, atoi(argv[3]), nullptr)) return 0;
    return GetLastError() == ERROR_TOO_MANY_POSTS ? 3 : 2;
  } else if (command == "section" && argc == 3) {
    return Section(argv[2]);
  }
  return 1;
}
