// Internal to the POSIX layer: the object behind a file handle.
//
// A file handle owns one open descriptor of the file and remembers the access it was opened
// with (GENERIC_READ and/or GENERIC_WRITE, or none). It also holds the handle's share-mode claim,
// which lasts exactly as long as the handle: closing the handle, or the end of the process,
// gives it up. Other parts of the layer (file mappings) reach the descriptor through
// HandleAs<CFileHandle>; they must not close it, and dup() it when they outlive the handle.
//
// A handle of a regular file keeps its file position itself, under its position lock, and reads
// and writes at it by offset, so that moving the pointer costs no call; the descriptor's own
// position is not used. A handle of anything else uses the descriptor's position.
//
// A handle that reads, does not write and does not share writing may have a bound on its file's
// size: the size of the regular file at the open. While such a handle is open, no handle can
// write the file or make it longer (the share modes refuse them; a truncating open without
// write access may still cut it to nothing), so its size never exceeds the bound and a read that
// reaches the bound is at the end.
//
// Threading: the descriptor, the access and the bound never change after construction; the file
// position is shared by all threads that use the handle, as on Windows.
#pragma once

#include "platform/win32/posix/handle.h"

#include <mutex>
#include <stdint.h>

namespace posix {

class CShareClaim;

class CFileHandle : public CHandleObject {
public:
  // Takes ownership of fd and of claim (which may be null: no share claim is held).
  // bOwnPosition: the handle keeps its position (from 0); qwSizeBound is kNoSizeBound or the
  // bound on the file's size (see above).
  // REQUIRES: fd is an open descriptor; dwAccess is a combination of GENERIC_READ and
  // GENERIC_WRITE, or 0; its own position only for a regular file, and a bound only with it, for
  // a handle that cannot write and whose claim refuses every handle that writes.
  CFileHandle(int fd, DWORD dwAccess, CShareClaim* claim, bool bOwnPosition, uint64_t qwSizeBound);
  ~CFileHandle() override;

  static constexpr uint64_t kNoSizeBound = ~0ull;

  int Descriptor() const { return m_fd; }
  DWORD Access() const { return m_dwAccess; }
  bool CanRead() const;
  bool CanWrite() const;

  // With its own position: the position, read and moved under PositionLock(), and the bound.
  bool OwnsPosition() const { return m_bOwnPosition; }
  bool HasSizeBound() const { return m_qwSizeBound != kNoSizeBound; }
  uint64_t SizeBound() const { return m_qwSizeBound; }
  std::mutex& PositionLock() { return m_mutexPosition; }
  uint64_t Position() const { return m_qwPosition; }
  void SetPosition(uint64_t qwPosition) { m_qwPosition = qwPosition; }

private:
  int m_fd;
  DWORD m_dwAccess;
  CShareClaim* m_pClaim;
  const bool m_bOwnPosition;
  const uint64_t m_qwSizeBound;
  std::mutex m_mutexPosition;
  uint64_t m_qwPosition = 0;
};

}  // namespace posix
