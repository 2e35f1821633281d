#include "platform/win32/posix/share.h"

#include "platform/win32/posix/handle.h"

#include <fcntl.h>
#include <mutex>
#include <stdlib.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

std::mutex g_gateMutex;  // the gate between threads of this process
int g_fdGate = -1;       // the process's description of the lock file, for the gate

std::string LockFilePath() {
  std::string name = "/ugbm-" + std::to_string(getuid()) + ".share";
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return "/dev/shm" + name;
  const char* temp = getenv("TMPDIR");
  return std::string(temp && temp[0] == '/' ? temp : "/tmp") + name;
}

int OpenLockFile() {
  static const std::string s_strPath = LockFilePath();
  int fd = open(s_strPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) SetLastError(ErrorFromErrno(errno));
  return fd;
}

// One byte lock of an open description: F_OFD_SETLK(W) with l_type, or F_OFD_GETLK.
bool Lock(int fd, int command, short type, off_t offset, short* found = nullptr) {
  struct flock lock = {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  int result;
  do result = fcntl(fd, command, &lock);
  while (result < 0 && errno == EINTR);
  if (result < 0) {
    SetLastError(ErrorFromErrno(errno));
    return false;
  }
  if (found) *found = lock.l_type;
  return true;
}

const off_t kGateOffset = 0;

off_t GroupOffset(dev_t dev, ino_t ino) {
  uint64_t h = static_cast<uint64_t>(ino) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(dev) * 0xC2B2AE3D27D4EB4Full;
  h ^= h >> 33;
  h *= 0xFF51AFD7ED558CCDull;
  h ^= h >> 33;
  return static_cast<off_t>(8 + (h & ((1ull << 58) - 1)) * 8);
}

// True when some other description holds a lock on the byte (false also on an error).
bool IsHeld(int fd, off_t offset, bool* held) {
  short type = F_UNLCK;
  if (!Lock(fd, F_OFD_GETLK, F_WRLCK, offset, &type)) return false;
  *held = type != F_UNLCK;
  return true;
}

// Whether an open with these bits is allowed against the claims others hold.
bool Allowed(int fd, off_t group, DWORD dwAccess, DWORD dwShare, bool* allowed) {
  *allowed = true;
  for (int bit = 0; bit < 3; ++bit) {
    DWORD mask = 1u << bit;
    bool held = false;
    if ((dwAccess & mask) && !IsHeld(fd, group + 3 + bit, &held)) return false;
    if (held) *allowed = false;
    if (!(dwShare & mask) && !IsHeld(fd, group + bit, &held)) return false;
    if (held) *allowed = false;
  }
  return true;
}

}  // namespace

CShareClaim::~CShareClaim() { close(m_fdLock); }

CShareGate::CShareGate() {
  g_gateMutex.lock();
  if (g_fdGate < 0) g_fdGate = OpenLockFile();
  m_bOpen = g_fdGate >= 0 && Lock(g_fdGate, F_OFD_SETLKW, F_WRLCK, kGateOffset);
}

CShareGate::~CShareGate() {
  if (m_bOpen) Lock(g_fdGate, F_OFD_SETLK, F_UNLCK, kGateOffset);
  g_gateMutex.unlock();
}

bool CShareGate::Claim(dev_t dev, ino_t ino, DWORD dwAccess, DWORD dwShare, CShareClaim** claim) {
  *claim = nullptr;
  dwAccess &= kShareAll;
  if (!m_bOpen) return false;
  if (dwAccess == 0) return true;
  off_t group = GroupOffset(dev, ino);
  bool allowed = false;
  if (!Allowed(g_fdGate, group, dwAccess, dwShare, &allowed)) return false;
  if (!allowed) return FailWith(ERROR_SHARING_VIOLATION, false);
  int fd = OpenLockFile();
  if (fd < 0) return false;
  CShareClaim* taken = new CShareClaim(fd);
  for (int bit = 0; bit < 3; ++bit) {
    DWORD mask = 1u << bit;
    if (((dwAccess & mask) && !Lock(fd, F_OFD_SETLK, F_RDLCK, group + bit)) ||
        (!(dwShare & mask) && !Lock(fd, F_OFD_SETLK, F_RDLCK, group + 3 + bit))) {
      delete taken;
      return false;
    }
  }
  *claim = taken;
  return true;
}

bool CShareGate::MayDelete(dev_t dev, ino_t ino) {
  if (!m_bOpen) return false;
  bool allowed = false;
  if (!Allowed(g_fdGate, GroupOffset(dev, ino), kShareDelete, kShareAll, &allowed)) return false;
  return allowed || FailWith(ERROR_SHARING_VIOLATION, false);
}

}  // namespace posix
