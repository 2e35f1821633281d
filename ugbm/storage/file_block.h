// One block of a logged file, held in memory.
#pragma once

#include "platform/win32/win32.h"
#include "ugbm/types.h"

namespace ugbm {

class CPath;

// The B bytes (g_AllocationGranularity) of one block of a logged file: either a writable view of
// the whole block file, held with no sharing until the block goes, or a snapshot copy of the block
// file on the C heap. A mapped block's bytes reach the block file by the system's paging of the
// view and by the flush when the block goes. Used by one thread at a time; not copied.
class CFileBlock {
public:
  // A mapped block. Opens the block file, creating it when missing, and maps it writable. A block
  // file made here starts as the target's bytes of block n (read from hTarget, a target of
  // cbTarget bytes open for reading, whose file pointer it moves; none when hTarget is null) and
  // zeros past the target's end. On failure nothing stays open and a block file made here is
  // deleted again.
  CFileBlock(const CPath& blockFile, HANDLE hTarget, u64 cbTarget, u64 n);
  // A copy of an existing block file; throws when it cannot be read whole.
  explicit CFileBlock(const CPath& blockFile);
  ~CFileBlock();
  CFileBlock(const CFileBlock&) = delete;
  CFileBlock& operator=(const CFileBlock&) = delete;

  u8* GetData() const { return m_pbData; }

  // Starts writing a mapped block's bytes to its block file (nothing for a copy); throws when the
  // system refuses. The block is not written to after it, so its release flushes nothing again.
  void Flush();

private:
  void Release();

  HANDLE m_hFile;     // the block file of a mapped block; INVALID_HANDLE_VALUE for a copy
  HANDLE m_hMapping;  // its read-write mapping; null for a copy
  u8* m_pbData;       // the block's bytes: the view, or the heap copy
  bool m_bFlushed;    // Flush has written the view
};

}  // namespace ugbm
