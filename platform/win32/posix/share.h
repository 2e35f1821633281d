// Internal to the POSIX layer: share modes between handles and between processes.
//
// POSIX has no share modes, so the layer keeps them in open-file-description locks on one lock
// file per user in a memory file system. Each file (its device and inode, hashed) owns a small
// group of bytes in that lock file; a handle's claim is a set of shared locks on those bytes,
// taken through its own open description of the lock file. Locks of one description conflict with
// those of every other description, in this process or another, and vanish when the description
// is closed, so a killed process frees its files.
#pragma once

#include "platform/win32/posix/types.h"

#include <sys/types.h>

namespace posix {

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

}  // namespace posix
