// Helper of the file and path tests, started as a separate process:
//   share_child open PATH ACCESS SHARE   opens the file (OPEN_EXISTING) and closes it again; the
//                                        exit code is 0 when the open worked, else its error
//   share_child hold PATH ACCESS SHARE READY
//                                        opens the file, then creates the file READY and keeps the
//                                        handle until it is killed; exit code 1 when the open fails
//   share_child argv0 OUT                writes its first argument to the file OUT
// Natively also, for the layer's own gate between processes:
//   share_child gate READY               takes the gate, then creates the file READY and keeps
//                                        the gate until it is killed
//   share_child count MUTEX COUNTER GO   waits for the file GO, then adds 1 to the 32-bit number
//                                        in the file COUNTER 2 * kCounts times from two threads,
//                                        each time under the shared mutex of the file MUTEX;
//                                        exit code 0 when that worked
// ACCESS is a combination of the letters r and w, or "-" for none; SHARE of r, w and d, or "-".
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"

#include <stdio.h>
#include <string.h>

#ifndef _WIN32
#include "platform/win32/posix/path.h"
#include "platform/win32/posix/share.h"

#include <fcntl.h>
#include <sched.h>
#include <stdint.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#endif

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

#ifndef _WIN32
const int kCounts = 1000;

// The system's path of a Windows path, opened by the system's own call, which takes no gate.
int OpenNatively(const char* path, int flags) {
  std::string native;
  if (!posix::NativePath(path, &native)) return -1;
  return open(native.c_str(), flags | O_CLOEXEC, 0600);
}

bool HoldGate(const char* ready) {
  posix::CShareGate gate;
  if (!gate.IsOpen()) return false;
  int fd = OpenNatively(ready, O_WRONLY | O_CREAT);
  if (fd < 0) return false;
  close(fd);
  for (;;) Sleep(1000);
}

// Each addition reads, lets the other threads run, then writes, so that two of them that were
// not kept apart by the mutex would lose additions.
bool Count(const char* mutexPath, const char* counterPath, const char* go) {
  ugbm::test::WaitFor(go);
  std::string native;
  // Kept for the rest of the process, as the mapping is.
  static posix::CSharedMutex* s_pMutex =
      posix::NativePath(mutexPath, &native) ? posix::CSharedMutex::Map(native.c_str()) : nullptr;
  posix::CSharedMutex* mutex = s_pMutex;
  int fd = OpenNatively(counterPath, O_RDWR);
  if (!mutex || fd < 0) return false;
  std::atomic<bool> ok(true);
  auto add = [&] {
    for (int i = 0; i < kCounts; ++i) {
      if (!mutex->Lock()) {
        ok = false;
        return;
      }
      uint32_t count = 0;
      if (pread(fd, &count, sizeof count, 0) != sizeof count) ok = false;
      sched_yield();
      ++count;
      if (pwrite(fd, &count, sizeof count, 0) != sizeof count) ok = false;
      mutex->Unlock();
    }
  };
  std::thread other(add);
  add();
  other.join();
  return ok;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "argv0") == 0) return WriteText(argv[2], argv[0]) ? 0 : 1;
#ifndef _WIN32
  if (argc == 3 && strcmp(argv[1], "gate") == 0) return HoldGate(argv[2]) ? 0 : 1;
  if (argc == 5 && strcmp(argv[1], "count") == 0) return Count(argv[2], argv[3], argv[4]) ? 0 : 1;
#endif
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
