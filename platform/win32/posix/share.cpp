#include "platform/win32/posix/share.h"

#include "platform/win32/posix/handle.h"

#include <atomic>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

const int kLockFileBits = 8;  // 256 lock files
const int kGroupBits = 64 - kLockFileBits;

std::mutex g_gateMutex;  // the gate between threads of this process
int g_fdGate = -1;       // the process's description of the gate file

// The lock folder, with a trailing slash.
std::string LockFolder() {
  std::string name = "/ugbm-" + std::to_string(getuid()) + ".locks/";
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return "/dev/shm" + name;
  const char* temp = getenv("TMPDIR");
  return std::string(temp && temp[0] == '/' ? temp : "/tmp") + name;
}

// A new open description of a file of the lock folder, made with the folder when it is missing.
int OpenLockFile(const char* name) {
  // Never destroyed: threads still running at exit (the cleaner's worker) open files after the
  // static destructors have run.
  static const std::string& s_strFolder = *new std::string(LockFolder());
  std::string path = s_strFolder + name;
  auto make = [&] { return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); };
  int fd = WithDescriptor(make);
  if (fd < 0 && errno == ENOENT && (mkdir(s_strFolder.c_str(), 0700) == 0 || errno == EEXIST))
    fd = WithDescriptor(make);
  if (fd < 0) SetLastError(ErrorFromErrno(errno));
  return fd;
}

// One lock call of an open description over length bytes: F_OFD_SETLK(W) with type, or
// F_OFD_GETLK, which answers in *found a lock in the way (l_type F_UNLCK: none).
bool Lock(int fd, int command, short type, off_t offset, off_t length,
          struct flock* found = nullptr) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = length;
  int result;
  do result = fcntl(fd, command, &lock);
  while (result < 0 && errno == EINTR);
  if (result < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  if (found) *found = lock;
  return true;
}

// Where the claims on a file are kept.
struct CGroup {
  unsigned uLockFile;  // the number of the lock file
  off_t offset;        // of the group in it
};

CGroup GroupOf(dev_t dev, ino_t ino) {
  uint64_t h = static_cast<uint64_t>(ino) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(dev) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  CGroup group;
  group.uLockFile = static_cast<unsigned>(h >> kGroupBits);
  group.offset = static_cast<off_t>((h & ((1ull << kGroupBits) - 1)) * 8);
  return group;
}

// The idle descriptions, one slot per lock file: the descriptor plus one, 0 when the slot is
// empty. An idle description holds no lock, so a claim that takes it finds only the locks of
// others, as with a new one.
std::atomic<int> g_aIdle[1 << kLockFileBits];

// An open description of the lock file holding no lock: the idle one, else a new one.
int TakeLockFile(unsigned uLockFile) {
  int idle = g_aIdle[uLockFile].exchange(0, std::memory_order_acquire);
  if (idle) return idle - 1;
  char name[3];
  snprintf(name, sizeof name, "%02x", uLockFile);
  return OpenLockFile(name);
}

// A child made by fork() alone shares the parent's descriptions; its claims must not be taken
// through the parent's idle ones, so it lets its copies go.
void ForgetIdleInChild() { ReleaseIdleLockFiles(); }
const int g_nAtFork = pthread_atfork(nullptr, nullptr, ForgetIdleInChild);

// Keeps a description that holds no lock for the next claim, or closes it when the slot is taken.
void KeepIdle(unsigned uLockFile, int fd) {
  int empty = 0;
  if (!g_aIdle[uLockFile].compare_exchange_strong(empty, fd + 1, std::memory_order_release))
    close(fd);
}

// The bytes of a group, as bits 0 to 5, that a handle with these access and sharing bits holds,
// and those that refuse it when another description holds them.
unsigned ClaimedBytes(DWORD dwAccess, DWORD dwShare) {
  return dwAccess | (~dwShare & kShareAll) << 3;
}
unsigned RefusingBytes(DWORD dwAccess, DWORD dwShare) {
  return (~dwShare & kShareAll) | dwAccess << 3;
}

// Calls Lock once for each run of consecutive bytes of the group, while it succeeds. With
// F_OFD_GETLK, *held tells whether another description holds a lock on any of the bytes.
bool LockBytes(int fd, int command, short type, off_t group, unsigned bytes, bool* held = nullptr) {
  if (held) *held = false;
  for (int first = 0; bytes >> first; ++first) {
    if (!(bytes >> first & 1)) continue;
    int end = first;
    while (bytes >> end & 1) ++end;
    struct flock found = {};
    if (!Lock(fd, command, type, group + first, end - first, &found)) return false;
    if (held && found.l_type != F_UNLCK) *held = true;
    first = end;
  }
  return true;
}

// Whether another description holds a lock on any of the bytes of the group. One F_OFD_GETLK
// over the span from the first byte to the last answers when it finds nothing, or a lock on one
// of the bytes; only a lock found on a byte between them leaves it to ask run by run.
bool FindHeld(int fd, off_t group, unsigned bytes, bool* held) {
  *held = false;
  if (!bytes) return true;
  int first = __builtin_ctz(bytes), end = 32 - __builtin_clz(bytes);
  struct flock found = {};
  if (!Lock(fd, F_OFD_GETLK, F_WRLCK, group + first, end - first, &found)) return false;
  if (found.l_type == F_UNLCK) return true;
  for (int b = first; b < end; ++b) {
    off_t offset = group + b;
    bool covered =
        found.l_start <= offset && (found.l_len == 0 || offset < found.l_start + found.l_len);
    if ((bytes >> b & 1) && covered) {
      *held = true;
      return true;
    }
  }
  return LockBytes(fd, F_OFD_GETLK, F_WRLCK, group, bytes, held);
}

// A claim is given up by an explicit unlock before its description is kept or closed: a child
// process started meanwhile holds the description too until it execs, and closing alone would
// leave the claim standing for that long. A description that cannot be unlocked is closed.
void ReleaseClaim(int fd, unsigned uLockFile) {
  if (Lock(fd, F_OFD_SETLK, F_UNLCK, 0, 0)) KeepIdle(uLockFile, fd);
  else close(fd);
}

}  // namespace

CShareClaim::~CShareClaim() { ReleaseClaim(m_fdLock, m_uLockFile); }

CShareGate::CShareGate() {
  g_gateMutex.lock();
  if (g_fdGate < 0) g_fdGate = OpenLockFile("gate");
  m_bOpen = g_fdGate >= 0 && Lock(g_fdGate, F_OFD_SETLKW, F_WRLCK, 0, 1);
}

CShareGate::~CShareGate() {
  if (m_bOpen) Lock(g_fdGate, F_OFD_SETLK, F_UNLCK, 0, 1);
  g_gateMutex.unlock();
}

bool CShareGate::Claim(dev_t dev, ino_t ino, DWORD dwAccess, DWORD dwShare, CShareClaim** claim) {
  *claim = nullptr;
  dwAccess &= kShareAll;
  if (!m_bOpen) return false;
  if (dwAccess == 0) return true;
  CGroup group = GroupOf(dev, ino);
  // The claim's own description holds no lock yet, so every lock it finds is another handle's.
  int fd = TakeLockFile(group.uLockFile);
  if (fd < 0) return false;
  bool refused = false;
  bool ok = FindHeld(fd, group.offset, RefusingBytes(dwAccess, dwShare), &refused);
  if (ok && refused) {
    KeepIdle(group.uLockFile, fd);  // nothing was locked
    return FailWith(ERROR_SHARING_VIOLATION, false);
  }
  if (!ok || !LockBytes(fd, F_OFD_SETLK, F_RDLCK, group.offset, ClaimedBytes(dwAccess, dwShare))) {
    DWORD error = GetLastError();
    ReleaseClaim(fd, group.uLockFile);
    return FailWith(error, false);
  }
  *claim = new CShareClaim(fd, group.uLockFile);
  return true;
}

bool CShareGate::MayDelete(dev_t dev, ino_t ino) {
  if (!m_bOpen) return false;
  CGroup group = GroupOf(dev, ino);
  int fd = TakeLockFile(group.uLockFile);
  if (fd < 0) return false;
  bool refused = false;
  bool checked = FindHeld(fd, group.offset, RefusingBytes(kShareDelete, kShareAll), &refused);
  if (checked) KeepIdle(group.uLockFile, fd);
  else close(fd);
  return checked && (!refused || FailWith(ERROR_SHARING_VIOLATION, false));
}

void ReleaseIdleLockFiles() {
  for (std::atomic<int>& slot : g_aIdle) {
    int idle = slot.exchange(0, std::memory_order_acquire);
    if (idle) close(idle - 1);
  }
}

bool OutOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

}  // namespace posix
