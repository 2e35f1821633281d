#include "platform/win32/posix/share.h"

#include "platform/win32/posix/handle.h"

#include <atomic>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace posix {
namespace {

const int kLockFileBits = 8;  // 256 lock files
const int kGroupBits = 64 - kLockFileBits;

// The lock folder, with a trailing slash.
std::string LockFolder() {
  std::string name = "/ugbm-" + std::to_string(getuid()) + ".locks.2/";
  struct stat st;
  if (stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode)) return "/dev/shm" + name;
  const char* temp = getenv("TMPDIR");
  return std::string(temp && temp[0] == '/' ? temp : "/tmp") + name;
}

// open() of a file of the user's own for reading and writing, made when missing, with the last
// error set when it fails.
int OpenOwnFile(const std::string& path) {
  auto make = [&] { return open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600); };
  int fd = WithDescriptor(make);
  if (fd < 0) SetLastError(ErrorFromErrno(errno));
  return fd;
}

// A new open description of a file of the lock folder, made with the folder when it is missing.
int OpenLockFile(const char* name) {
  // Never destroyed: threads still running at exit (the cleaner's worker) open files after the
  // static destructors have run.
  static const std::string& s_strFolder = *new std::string(LockFolder());
  std::string path = s_strFolder + name;
  int fd = OpenOwnFile(path);
  if (fd < 0 && errno == ENOENT && (mkdir(s_strFolder.c_str(), 0700) == 0 || errno == EEXIST))
    fd = OpenOwnFile(path);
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

// The gate, once this process has mapped it (never unmapped: threads still running at exit
// open files too). Setting it up is one step between threads by g_gateSetup, which fork() takes
// before and lets go after, in the parent and in the child, so that no child finds it held by a
// thread that it does not have.
std::atomic<CSharedMutex*> g_pGate{nullptr};
pthread_mutex_t g_gateSetup = PTHREAD_MUTEX_INITIALIZER;

CSharedMutex* Gate() {
  CSharedMutex* gate = g_pGate.load(std::memory_order_acquire);
  if (gate) return gate;
  pthread_mutex_lock(&g_gateSetup);
  gate = g_pGate.load(std::memory_order_relaxed);
  if (!gate) {
    int fd = OpenLockFile("gate");
    gate = fd < 0 ? nullptr : CSharedMutex::MapDescriptor(fd);
    g_pGate.store(gate, std::memory_order_release);
  }
  pthread_mutex_unlock(&g_gateSetup);
  return gate;
}

// A child made by fork() alone shares the parent's descriptions; its claims must not be taken
// through the parent's idle ones, so it lets its copies go. The gate itself needs nothing: it is
// one for all processes, so a child finds it held by a thread of the parent, as every other
// process does, until that thread lets it go.
void BeforeFork() { pthread_mutex_lock(&g_gateSetup); }
void AfterForkInParent() { pthread_mutex_unlock(&g_gateSetup); }
void AfterForkInChild() {
  pthread_mutex_unlock(&g_gateSetup);
  ReleaseIdleLockFiles();
}
const int g_nAtFork = pthread_atfork(BeforeFork, AfterForkInParent, AfterForkInChild);

// Keeps a description that holds no lock for the next claim, or closes it when the slot is taken.
void KeepIdle(unsigned uLockFile, int fd) {
  int empty = 0;
  if (!g_aIdle[uLockFile].compare_exchange_strong(empty, fd + 1, std::memory_order_release))
    close(fd);
}

// The bytes of a group, as bits 0 to 5, that a handle with these access and sharing bits holds,
// and those that refuse it when another description holds them: the access bytes of what it
// asks for and the bytes of not sharing what it denies, and their mirror images.
unsigned AccessBytes(DWORD dwBits) {
  const int kAccessByte[3] = {3, 1, 0};  // by bit: read, write, delete
  unsigned bytes = 0;
  for (int bit = 0; bit < 3; ++bit)
    if (dwBits >> bit & 1) bytes |= 1u << kAccessByte[bit];
  return bytes;
}
unsigned Mirrored(unsigned bytes) {
  unsigned mirrored = 0;
  for (int b = 0; b < 6; ++b)
    if (bytes >> b & 1) mirrored |= 1u << (5 - b);
  return mirrored;
}
unsigned ClaimedBytes(DWORD dwAccess, DWORD dwShare) {
  return AccessBytes(dwAccess) | Mirrored(AccessBytes(~dwShare & kShareAll));
}
unsigned RefusingBytes(DWORD dwAccess, DWORD dwShare) {
  return Mirrored(ClaimedBytes(dwAccess, dwShare));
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

// The shared memory of a CSharedMutex. dwReady is kReady once the mutex is set up; a file whose
// maker died before is set up again by the next one (the mutex was never used).
struct CSharedMutexMemory {
  uint32_t dwReady;
  pthread_mutex_t mutex;
};

namespace {
const uint32_t kReady = 0x55474d31;

bool SetUpMutex(pthread_mutex_t* mutex) {
  pthread_mutexattr_t attributes;
  int error = pthread_mutexattr_init(&attributes);
  if (error == 0) {
    error = pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    if (error == 0) error = pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    if (error == 0) error = pthread_mutex_init(mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  if (error) SetLastError(ErrorFromErrno(error));
  return error == 0;
}

// The memory of the file of fd, with its mutex set up. Under an exclusive lock of the whole
// file, so that one process sets the mutex up and the others find it ready. The lock goes by an
// explicit unlock: a child started meanwhile holds the description too until it execs.
CSharedMutexMemory* MapMemory(int fd) {
  const size_t size = sizeof(CSharedMutexMemory);
  if (!Lock(fd, F_OFD_SETLKW, F_WRLCK, 0, 0)) return nullptr;
  CSharedMutexMemory* memory = nullptr;
  struct stat st;
  void* mapped = MAP_FAILED;
  if (fstat(fd, &st) == 0 && (st.st_size >= static_cast<off_t>(size) || ftruncate(fd, size) == 0))
    mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapped == MAP_FAILED) {
    SetLastError(ErrorFromErrno(errno));
  } else {
    memory = static_cast<CSharedMutexMemory*>(mapped);
    if (memory->dwReady == kReady || SetUpMutex(&memory->mutex)) {
      memory->dwReady = kReady;
    } else {
      munmap(mapped, size);
      memory = nullptr;
    }
  }
  DWORD error = GetLastError();
  Lock(fd, F_OFD_SETLK, F_UNLCK, 0, 0);
  SetLastError(error);
  return memory;
}
}  // namespace

CSharedMutex* CSharedMutex::Map(const char* path) {
  int fd = OpenOwnFile(path);
  return fd < 0 ? nullptr : MapDescriptor(fd);
}

CSharedMutex* CSharedMutex::MapDescriptor(int fd) {
  CSharedMutexMemory* memory = MapMemory(fd);
  close(fd);
  return memory ? new CSharedMutex(memory) : nullptr;
}

bool CSharedMutex::Lock() {
  int error = pthread_mutex_lock(&m_pMemory->mutex);
  // The holder died: what it guarded needs no repair, so the mutex goes on as it is.
  if (error == EOWNERDEAD) error = pthread_mutex_consistent(&m_pMemory->mutex);
  if (error) SetLastError(ErrorFromErrno(error));
  return error == 0;
}

void CSharedMutex::Unlock() { pthread_mutex_unlock(&m_pMemory->mutex); }

CShareGate::CShareGate() {
  CSharedMutex* gate = Gate();
  if (gate && gate->Lock()) m_pGate = gate;
}

CShareGate::~CShareGate() {
  if (m_pGate) m_pGate->Unlock();
}

bool CShareGate::Claim(dev_t dev, ino_t ino, DWORD dwAccess, DWORD dwShare, CShareClaim** claim) {
  *claim = nullptr;
  dwAccess &= kShareAll;
  if (!m_pGate) return false;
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
  if (!m_pGate) return false;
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
