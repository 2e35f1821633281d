#include "platform/win32/posix/kernel_object.h"

#include "platform/win32/posix/handle.h"
#include "platform/win32/posix/share.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace posix {
namespace {

const uint32_t kMagic = 0x4F4B4755;  // "UGKO"
const size_t kHeaderBytes = 4096;  // what is mapped of the header; it fits in one page
// The longest file name an object name may become (escaped), well inside NAME_MAX.
const size_t kMaxFileName = 240;

// One open-file-description lock on the first byte of fd; type F_RDLCK, F_WRLCK or F_UNLCK.
bool SetLock(int fd, short type, bool wait) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// The user's object folder, made on first use and trusted only when it is a real folder of this
// user that nobody else may enter.
class CObjectFolder {
public:
  static CObjectFolder& Get() {
    static CObjectFolder* folder = new CObjectFolder;
    return *folder;
  }

  // Serialises opens and last closes of named objects with every other process of the user.
  // False (last error set) when the folder cannot be used.
  bool EnterGate() {
    m_mutex.lock();
    if (m_fdGate < 0 && !Prepare()) {
      m_mutex.unlock();
      return false;
    }
    if (!SetLock(m_fdGate, F_WRLCK, true)) {
      SetLastError(ErrorFromErrno(errno));
      m_mutex.unlock();
      return false;
    }
    return true;
  }

  void LeaveGate() {
    SetLock(m_fdGate, F_UNLCK, false);
    m_mutex.unlock();
  }

  const std::string& Path() const { return m_strPath; }

private:
  bool Prepare() {
    const char* base = "/dev/shm";
    struct stat st;
    if (stat(base, &st) != 0 || !S_ISDIR(st.st_mode)) {
      base = getenv("TMPDIR");
      if (!base || !*base) base = "/tmp";
    }
    std::string path = std::string(base) + "/ugbm-" + std::to_string((unsigned long)getuid());
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return FailWithErrno(false);
    if (lstat(path.c_str(), &st) != 0) return FailWithErrno(false);
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
      return FailWith(ERROR_ACCESS_DENIED, false);
    int fd = open((path + "/.gate").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return FailWithErrno(false);
    m_strPath = path;
    m_fdGate = fd;
    if (SetLock(m_fdGate, F_WRLCK, true)) {
      RemoveStale();
      SetLock(m_fdGate, F_UNLCK, false);
    }
    return true;
  }

  // Removes the files of objects that nobody holds any more (left by killed processes), once per
  // process, so that they do not pile up under names that are never used again.
  void RemoveStale() {
    DIR* dir = opendir(m_strPath.c_str());
    if (!dir) return;
    while (struct dirent* entry = readdir(dir)) {
      if (strncmp(entry->d_name, "o.", 2) != 0) continue;
      std::string file = m_strPath + "/" + entry->d_name;
      int fd = open(file.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      if (SetLock(fd, F_WRLCK, false)) unlink(file.c_str());
      close(fd);
    }
    closedir(dir);
  }

  std::mutex m_mutex;  // the gate between threads of this process (the lock is per description)
  int m_fdGate = -1;
  std::string m_strPath;
};

// The object's file name: "o." and the name, bytes other than letters, digits, '_' and '-' as
// %XX, so that every name is one plain component. Empty when it would be too long.
std::string FileNameOf(const char* name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string file = "o.";
  for (const unsigned char* p = (const unsigned char*)name; *p; ++p) {
    unsigned char c = *p;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      file.push_back((char)c);
    } else {
      file.push_back('%');
      file.push_back(kHex[c >> 4]);
      file.push_back(kHex[c & 15]);
    }
    if (file.size() > kMaxFileName) return std::string();
  }
  return file;
}

void InitHeader(SObjectState* state, EKind kind) {
  state->m_dwMagic = kMagic;
  state->m_dwKind = kind;
  state->m_dwLayout = sizeof(SObjectState);
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&state->m_lock, &attr);
  pthread_mutexattr_destroy(&attr);
}

SObjectState* MapHeader(int fd) {
  int flags = fd < 0 ? MAP_SHARED | MAP_ANONYMOUS : MAP_SHARED;
  void* p = mmap(nullptr, kHeaderBytes, PROT_READ | PROT_WRITE, flags, fd, 0);
  return p == MAP_FAILED ? nullptr : static_cast<SObjectState*>(p);
}

uint64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (uint64_t)now.tv_sec * 1000 + (uint64_t)now.tv_nsec / 1000000;
}

// The start time (in clock ticks since boot) and the state letter of a thread, from
// /proc/<pid>/task/<tid>/stat. False when the thread is not there.
bool ReadThreadStat(int32_t pid, int32_t tid, uint64_t* start, char* state) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d/stat", (int)pid, (int)tid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[1024];
  ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return false;
  text[n] = 0;
  // The command name (field 2) is in parentheses and may hold anything; count fields after
  // the last ')': the state is field 3, the start time field 22.
  const char* p = strrchr(text, ')');
  if (!p) return false;
  ++p;
  int field = 2;
  while (*p && field < 22) {
    while (*p == ' ') ++p;
    ++field;
    if (field == 3) *state = *p;
    if (field == 22) break;
    while (*p && *p != ' ') ++p;
  }
  if (field != 22) return false;
  *start = strtoull(p, nullptr, 10);
  return true;
}

}  // namespace

const SThreadIdentity& CurrentThread() {
  thread_local SThreadIdentity t_identity = {};
  if (t_identity.m_nTid == 0 || t_identity.m_nPid != getpid()) {
    t_identity.m_nPid = getpid();
    t_identity.m_nTid = (int32_t)syscall(SYS_gettid);
    char state = 0;
    if (!ReadThreadStat(t_identity.m_nPid, t_identity.m_nTid, &t_identity.m_qwStart, &state))
      t_identity.m_qwStart = 0;
  }
  return t_identity;
}

bool IsThreadAlive(const SThreadIdentity& thread) {
  uint64_t start = 0;
  char state = 0;
  if (!ReadThreadStat(thread.m_nPid, thread.m_nTid, &start, &state)) return false;
  return start == thread.m_qwStart && state != 'Z' && state != 'X' && state != 'x';
}

std::shared_ptr<CKernelObject> CKernelObject::Open(const char* name, EKind kind,
                                                   uint64_t qwSectionSize, PFNINIT init,
                                                   const void* context, bool* pbExisted) {
  *pbExisted = false;
  uint64_t cbFile = kind == kSection ? kSectionDataOffset + qwSectionSize : kHeaderBytes;
  std::shared_ptr<CKernelObject> object(new CKernelObject);

  if (!name) {
    if (kind == kSection) {
      object->m_fd = WithDescriptor(
          [] { return (int)syscall(SYS_memfd_create, "ugbm-section", MFD_CLOEXEC); });
      if (object->m_fd < 0) return FailWithErrno(nullptr);
      if (ftruncate(object->m_fd, (off_t)cbFile) != 0) return FailWithErrno(nullptr);
    }
    object->m_pState = MapHeader(object->m_fd);
    if (!object->m_pState) return FailWithErrno(nullptr);
    InitHeader(object->m_pState, kind);
    init(object->m_pState, context);
    return object;
  }

  std::string fileName = FileNameOf(name);
  if (fileName.empty()) return FailWith(ERROR_FILENAME_EXCED_RANGE, nullptr);
  CObjectFolder& folder = CObjectFolder::Get();
  if (!folder.EnterGate()) return nullptr;
  std::string path = folder.Path() + "/" + fileName;
  DWORD error = ERROR_SUCCESS;
  bool fresh = false;
  int fd = WithDescriptor(
      [&] { return open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0) {
    error = ErrorFromErrno(errno);
  } else if (SetLock(fd, F_WRLCK, false)) {
    // Nobody holds the object: whatever the file holds is left over. Start afresh.
    fresh = true;
    SObjectState* state = nullptr;
    if (ftruncate(fd, 0) != 0 || ftruncate(fd, (off_t)cbFile) != 0 || !(state = MapHeader(fd))) {
      error = ErrorFromErrno(errno);
    } else {
      InitHeader(state, kind);
      init(state, context);
      object->m_pState = state;
      if (!SetLock(fd, F_RDLCK, false)) error = ErrorFromErrno(errno);
    }
  } else if (!SetLock(fd, F_RDLCK, false)) {
    error = ErrorFromErrno(errno);
  } else {
    struct stat st;
    SObjectState* state = nullptr;
    if (fstat(fd, &st) != 0 || (uint64_t)st.st_size < kHeaderBytes || !(state = MapHeader(fd))) {
      error = fstat(fd, &st) != 0 ? ErrorFromErrno(errno) : ERROR_INVALID_HANDLE;
    } else {
      object->m_pState = state;
      if (state->m_dwMagic != kMagic || state->m_dwLayout != sizeof(SObjectState) ||
          state->m_dwKind != (uint32_t)kind ||
          (kind == kSection && ((uint64_t)st.st_size < kSectionDataOffset ||
                                state->m_section.m_qwSize >
                                    (uint64_t)st.st_size - kSectionDataOffset))) {
        error = ERROR_INVALID_HANDLE;
      }
    }
  }
  if (error != ERROR_SUCCESS) {
    if (object->m_pState) munmap(object->m_pState, kHeaderBytes);
    object->m_pState = nullptr;
    if (fresh) unlink(path.c_str());
    if (fd >= 0) close(fd);
    folder.LeaveGate();
    SetLastError(error);
    return nullptr;
  }
  object->m_fd = fd;
  object->m_strPath = path;
  folder.LeaveGate();
  *pbExisted = !fresh;
  return object;
}

CKernelObject::~CKernelObject() {
  if (m_pState) munmap(m_pState, kHeaderBytes);
  if (m_fd < 0) return;
  if (m_strPath.empty()) {
    close(m_fd);
    return;
  }
  CObjectFolder& folder = CObjectFolder::Get();
  if (!folder.EnterGate()) {
    close(m_fd);
    return;
  }
  // The last holder anywhere removes the file (when it is still the object's: the folder may
  // have been emptied by hand); the descriptor is closed inside the gate, so that two last
  // closers cannot each see the other still holding it.
  struct stat mine, there;
  if (SetLock(m_fd, F_WRLCK, false) && fstat(m_fd, &mine) == 0 &&
      stat(m_strPath.c_str(), &there) == 0 && there.st_ino == mine.st_ino &&
      there.st_dev == mine.st_dev) {
    unlink(m_strPath.c_str());
  }
  close(m_fd);
  folder.LeaveGate();
}

void CKernelObject::Lock() {
  if (pthread_mutex_lock(&m_pState->m_lock) == EOWNERDEAD) pthread_mutex_consistent(&m_pState->m_lock);
}

void CKernelObject::Unlock() { pthread_mutex_unlock(&m_pState->m_lock); }

void CKernelObject::WakeAll() {
  m_pState->m_dwWake.fetch_add(1);
  syscall(SYS_futex, &m_pState->m_dwWake, FUTEX_WAKE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

DWORD CKernelObject::Wait(DWORD ms, DWORD (*tryAcquire)(SObjectState*), DWORD pollMs) {
  uint64_t start = NowMs();
  for (;;) {
    Lock();
    DWORD result = tryAcquire(m_pState);
    uint32_t wake = m_pState->m_dwWake.load();
    Unlock();
    if (result != WAIT_TIMEOUT) return result;
    uint64_t slice = ~(uint64_t)0;
    if (ms != INFINITE) {
      uint64_t elapsed = NowMs() - start;
      if (elapsed >= ms) return WAIT_TIMEOUT;
      slice = ms - elapsed;
    }
    if (pollMs != 0 && slice > pollMs) slice = pollMs;
    struct timespec timeout;
    timeout.tv_sec = (time_t)(slice / 1000);
    timeout.tv_nsec = (long)(slice % 1000) * 1000000;
    syscall(SYS_futex, &m_pState->m_dwWake, FUTEX_WAIT, wake,
            slice == ~(uint64_t)0 ? nullptr : &timeout, nullptr, 0);
  }
}

}  // namespace posix
