#include "platform/win32/posix/notify.h"

#include "platform/win32/posix/handle.h"
#include "platform/win32/posix/path.h"
#include "platform/win32/posix/share.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace posix {
namespace {

const uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;

// A change-notification handle: one inotify instance watching one folder, and whether a change
// has been seen since the last re-arm. Its calls may come from any thread; a lock orders them.
class CChangeHandle : public CHandleObject {
public:
  CChangeHandle(int fd, DWORD dwFilter) : m_fd(fd), m_dwFilter(dwFilter) {}
  ~CChangeHandle() override { close(m_fd); }

  // Signalled once a change has been read from the watch, until Rearm.
  DWORD Wait(DWORD ms) override {
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_bSignalled || Drain()) return WAIT_OBJECT_0;
      }
      int timeout = -1;
      if (ms != INFINITE) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long elapsed =
            (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= (long long)ms) return WAIT_TIMEOUT;
        timeout = (int)((long long)ms - elapsed);
      }
      struct pollfd pfd = {m_fd, POLLIN, 0};
      if (poll(&pfd, 1, timeout) < 0 && errno != EINTR) return FailWithErrno(WAIT_FAILED);
    }
  }

  // Changes read so far are dealt with; what arrives from now on signals again. Events already
  // queued in the watch are left there, so they signal the next wait.
  void Rearm() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bSignalled = false;
  }

private:
  // REQUIRES: m_mutex held. Reads every queued event; true when one of them is a change of the
  // kind watched (an overflowed queue counts as one).
  bool Drain() {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
      ssize_t n = read(m_fd, buffer, sizeof buffer);
      if (n <= 0) break;
      for (char* p = buffer; p < buffer + n;) {
        struct inotify_event* event = reinterpret_cast<struct inotify_event*>(p);
        bool folder = (event->mask & IN_ISDIR) != 0;
        if (event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) m_bSignalled = true;
        if ((event->mask & kNameEvents) &&
            (m_dwFilter & (folder ? FILE_NOTIFY_CHANGE_DIR_NAME : FILE_NOTIFY_CHANGE_FILE_NAME)))
          m_bSignalled = true;
        p += sizeof(struct inotify_event) + event->len;
      }
    }
    return m_bSignalled;
  }

  std::mutex m_mutex;
  int m_fd;  // the inotify instance, non-blocking, with one watch
  DWORD m_dwFilter;
  bool m_bSignalled = false;
};

}  // namespace
}  // namespace posix

using namespace posix;

extern "C" {

HANDLE WINAPI FindFirstChangeNotificationA(LPCSTR lpPathName, BOOL bWatchSubtree,
                                           DWORD dwNotifyFilter) {
  const DWORD supported = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
  if (dwNotifyFilter == 0 || (dwNotifyFilter & ~supported) != 0 || bWatchSubtree)
    return FailWith(ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
  std::string native;
  if (!lpPathName || !NativePath(lpPathName, &native)) return INVALID_HANDLE_VALUE;
  struct stat st;
  if (stat(native.c_str(), &st) != 0) return FailWithErrno(INVALID_HANDLE_VALUE);
  if (!S_ISDIR(st.st_mode)) return FailWith(ERROR_DIRECTORY, INVALID_HANDLE_VALUE);
  int fd = WithDescriptor([] { return inotify_init1(IN_NONBLOCK | IN_CLOEXEC); });
  if (fd < 0) return FailWithErrno(INVALID_HANDLE_VALUE);
  if (inotify_add_watch(fd, native.c_str(), kNameEvents) < 0) {
    DWORD error = ErrorFromErrno(errno);
    close(fd);
    return FailWith(error, INVALID_HANDLE_VALUE);
  }
  SetLastError(ERROR_SUCCESS);
  return RegisterHandle(new CChangeHandle(fd, dwNotifyFilter));
}

BOOL WINAPI FindNextChangeNotification(HANDLE hChangeHandle) {
  CChangeHandle* change = HandleAs<CChangeHandle>(hChangeHandle);
  if (!change) return FALSE;
  change->Rearm();
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL WINAPI FindCloseChangeNotification(HANDLE hChangeHandle) {
  return UnregisterHandleAs<CChangeHandle>(hChangeHandle) ? TRUE : FALSE;
}

}  // extern "C"
