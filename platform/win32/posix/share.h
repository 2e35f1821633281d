// Internal to the POSIX layer: share modes between handles and between processes.
//
// POSIX has no share modes, so the layer keeps them in open-file-description locks on one lock
// file per user in a memory file system ("/dev/shm/ugbm-<uid>.share", else in /tmp). Such locks
// conflict between descriptions, whether they belong to one process or to two, and vanish when
// the description is closed, so a killed process frees its files.
//
// Lock file layout (offsets in bytes; nothing is ever written, only locked):
//   0        gate: held exclusively by the one open or delete that is checking and claiming
//   8 + 8*h  the group of file h, where h is the hash of the file's device and inode (58 bits):
//     +0 +1 +2   held shared by every handle with read, write, delete access
//     +3 +4 +5   held shared by every handle that does not share read, write, delete
//
// A claim is one handle's set of locks, taken through an open description of its own. An open
// with access A and sharing S succeeds when no handle denies what A asks for and no handle holds
// an access that S does not share; an open without any access is never checked and claims nothing.
#pragma once

#include "platform/win32/posix/types.h"

#include <sys/types.h>

namespace posix {

// Access and sharing bits, numbered as the share modes are: read 1, write 2, delete 4.
const DWORD kShareRead = 1, kShareWrite = 2, kShareDelete = 4, kShareAll = 7;

// The share-mode claim of one open handle. Destroying it gives the claim up.
class CShareClaim {
public:
  CShareClaim(const CShareClaim&) = delete;
  CShareClaim& operator=(const CShareClaim&) = delete;
  ~CShareClaim();

private:
  explicit CShareClaim(int fdLock) : m_fdLock(fdLock) {}
  friend class CShareGate;

  int m_fdLock;  // this claim's own open description of the lock file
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
  bool IsOpen() const { return m_bOpen; }

  // Checks an open of the file with the given access and sharing bits against every claim on it
  // and, when it is allowed, takes the new handle's claim. True on success (*claim is null for
  // an open without access); false with ERROR_SHARING_VIOLATION or another error.
  bool Claim(dev_t dev, ino_t ino, DWORD dwAccess, DWORD dwShare, CShareClaim** claim);

  // True when every handle on the file shares delete; else false with ERROR_SHARING_VIOLATION.
  bool MayDelete(dev_t dev, ino_t ino);

private:
  bool m_bOpen = false;
};

}  // namespace posix
