// Internal to the POSIX layer: share modes between handles and between processes.
//
// POSIX has no share modes, so the layer keeps them in open-file-description locks on lock files
// of the user's own in a memory file system (the folder "/dev/shm/ugbm-<uid>.locks.2", else
// "ugbm-<uid>.locks.2" in $TMPDIR or /tmp). Such locks conflict between descriptions, whether they
// belong to one process or to two, and vanish when the description is closed, so a killed process
// frees its files.
//
// The kernel keeps one list of locks per locked file and walks all of it on every lock operation,
// so the claims are spread over 256 lock files by a hash of each file's device and inode; a list
// then holds only the claims of the few open files that fall into its lock file. The gate stays
// one for all files: an open looks the name up, and may create the file, before it knows which
// file it has, and a delete or rename must not find another file under the name than it checked.
//
// The gate is a robust mutex shared by the user's processes, kept in the lock folder's file
// "gate", which every process maps once (CSharedMutex). Taking it when nobody else holds it is no
// system call. A process killed while it holds the gate frees it: the next one to take it goes on,
// as its claims went with its descriptions and there is nothing to repair.
//
// Lock folder layout (the gate file holds the mutex, the lock files are never written, only
// locked; offsets in bytes):
//   "gate"   a word that tells the mutex after it is set up, and the mutex
//   "00".."ff"  lock file b holds the groups of the files whose hash h has b in its top 8 bits:
//     8*g  the group of the file, where g is the low 56 bits of h
//       +3 +1 +0   held shared by every handle with read, write, delete access
//       +2 +4 +5   held shared by every handle that does not share read, write, delete
//       +6 +7      unused
// Each access byte b and the byte 5 - b of not sharing that access mirror each other, so the
// bytes that refuse a handle are the mirror of the bytes it holds, and a check takes as many
// ranges as its claim. The order puts the common opens in one range each: a reader sharing read
// holds +3..+5 and is refused by +0..+2; a reader sharing nothing holds +2..+5, a reader and
// writer sharing nothing +1..+5 (a writer sharing nothing takes two; no order of the six bytes
// puts it in one range beside these three). The folder's name carries the layout's version, so
// processes of another layout never read each other's locks.
//
// A claim is one handle's set of locks, taken through an open description of its own. An open
// with access A and sharing S succeeds when no handle denies what A asks for and no handle holds
// an access that S does not share; an open without any access is never checked and claims nothing.
// Two files whose hashes are equal in all 64 bits share a group, and so refuse each other as if
// they were one file; among n open files that happens with a chance of about n * n / 2^65.
//
// A claim's description is not closed when the claim ends: it is unlocked, so that it holds
// nothing, and kept idle for the next claim in the same lock file, at most one per lock file.
// Since the claims of a process spread over all 256 lock files, a smaller pool would rarely have
// the one a new claim needs. The idle descriptions go when the process runs out of descriptors
// (ReleaseIdleLockFiles).
#pragma once

#include "platform/win32/posix/types.h"

#include <errno.h>
#include <sys/types.h>

namespace posix {

struct CSharedMutexMemory;

// A mutex of the threads and processes that map one file, robust: when a holder dies holding it,
// the next one to lock it takes it over as it is, so what it guards must need no repair then
// (the gate's claims go with the dead process's descriptions). Taking it when it is free and
// letting it go when nobody waits are no system calls. The file gets the mutex when it has none
// yet, under an exclusive lock of the whole file, so processes starting at once set it up once.
// REQUIRES: every process mapping one file is built for the same mutex layout (the same
// system library and word size).
class CSharedMutex {
public:
  // The mutex of the file at the native path (made when missing), mapped for the rest of the
  // process; null with the last error set when the file cannot serve.
  static CSharedMutex* Map(const char* path);
  // The same for a descriptor of such a file, which the call closes.
  static CSharedMutex* MapDescriptor(int fd);

  // Takes the mutex, also from a holder that died. False with the last error set when it cannot.
  bool Lock();
  void Unlock();

private:
  explicit CSharedMutex(CSharedMutexMemory* memory) : m_pMemory(memory) {}

  CSharedMutexMemory* m_pMemory;  // in the shared mapping of the file
};

// Access and sharing bits, numbered as the share modes are: read 1, write 2, delete 4.
const DWORD kShareRead = 1, kShareWrite = 2, kShareDelete = 4, kShareAll = 7;

// The share-mode claim of one open handle. Destroying it gives the claim up.
class CShareClaim {
public:
  CShareClaim(const CShareClaim&) = delete;
  CShareClaim& operator=(const CShareClaim&) = delete;
  ~CShareClaim();

private:
  CShareClaim(int fdLock, unsigned uLockFile) : m_fdLock(fdLock), m_uLockFile(uLockFile) {}
  friend class CShareGate;

  int m_fdLock;          // this claim's own open description of its file's lock file
  unsigned m_uLockFile;  // the number of that lock file
};

// Holds the gate, within this process and between processes, for as long as it lives, so that
// checking the claims on a file and claiming it, or deleting or renaming it, is one step.
// REQUIRES: at most one gate per thread at a time.
class CShareGate {
public:
  CShareGate();
  ~CShareGate();
  CShareGate(const CShareGate&) = delete;
  CShareGate& operator=(const CShareGate&) = delete;

  // False (with the last error set) when the lock file cannot be used; nothing else works then.
  bool IsOpen() const { return m_pGate != nullptr; }

  // Checks an open of the file with the given access and sharing bits against every claim on it
  // and, when it is allowed, takes the new handle's claim. True on success (*claim is null for
  // an open without access); false with ERROR_SHARING_VIOLATION or another error.
  bool Claim(dev_t dev, ino_t ino, DWORD dwAccess, DWORD dwShare, CShareClaim** claim);

  // True when every handle on the file shares delete; else false with ERROR_SHARING_VIOLATION.
  bool MayDelete(dev_t dev, ino_t ino);

private:
  CSharedMutex* m_pGate = nullptr;  // the gate, when this object holds it
};

// Closes the idle descriptions of the lock files. Called when the process has run out of
// descriptors, before the call that failed is tried again.
void ReleaseIdleLockFiles();

// True when errno tells that the process or the system has no descriptor left.
bool OutOfDescriptors(int error);

// Answers make() (a call answering a new descriptor, or -1 with errno set), tried once more
// without the idle descriptions when the process had no descriptor left for it.
template <class F>
int WithDescriptor(F make) {
  int fd = make();
  if (fd < 0 && OutOfDescriptors(errno)) {
    ReleaseIdleLockFiles();
    fd = make();
  }
  return fd;
}

}  // namespace posix
