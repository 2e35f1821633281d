// Internal to the POSIX layer: the object behind a file handle.
//
// A file handle owns one open descriptor of the file and remembers the access it was opened
// with (GENERIC_READ and/or GENERIC_WRITE, or none). It also holds the handle's share-mode claim,
// which lasts exactly as long as the handle: closing the handle, or the end of the process,
// gives it up. Other parts of the layer (file mappings) reach the descriptor through
// HandleAs<CFileHandle>; they must not close it, and dup() it when they outlive the handle.
//
// Threading: the descriptor and the access never change after construction; the file position
// is the descriptor's, shared by all threads that use the handle, as on Windows.
#pragma once

#include "platform/win32/posix/handle.h"

namespace posix {

class CShareClaim;

class CFileHandle : public CHandleObject {
public:
  // Takes ownership of fd and of claim (which may be null: no share claim is held).
  // REQUIRES: fd is an open descriptor; dwAccess is a combination of GENERIC_READ and
  // GENERIC_WRITE, or 0.
  CFileHandle(int fd, DWORD dwAccess, CShareClaim* claim);
  ~CFileHandle() override;

  int Descriptor() const { return m_fd; }
  DWORD Access() const { return m_dwAccess; }
  bool CanRead() const;
  bool CanWrite() const;

private:
  int m_fd;
  DWORD m_dwAccess;
  CShareClaim* m_pClaim;
};

}  // namespace posix
