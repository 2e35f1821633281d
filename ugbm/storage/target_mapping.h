// The writable view of one target file while the commit copies its logged blocks into it.
#pragma once

#include "platform/win32/win32.h"
#include "ugbm/types.h"

namespace ugbm {

// Opens a target file with no sharing, gives it its new length S (cutting a longer file, growing
// a shorter one through the mapping, whose grown bytes read as zero) and maps it one block at a
// time. At most one view exists; mapping the next one flushes and unmaps the previous one, and
// the destructor flushes and unmaps the last one and closes the mapping and the file. Lives on
// the stack of one commit step; used by one thread.
class CTargetMapping {
public:
  // Throws when the file cannot be opened, sized, cut or mapped; no handle stays open then.
  // REQUIRES: size > 0 (an empty mapping cannot be made).
  CTargetMapping(const char* targetPath, u64 size);
  ~CTargetMapping();
  CTargetMapping(const CTargetMapping&) = delete;
  CTargetMapping& operator=(const CTargetMapping&) = delete;

  // A writable view of count bytes of the target at offset; valid until the next MapView or the
  // destructor. Throws when the view cannot be mapped.
  // REQUIRES: offset is a multiple of the allocation granularity; offset + count <= size.
  u8* MapView(u64 offset, u32 count);

  // Flushes and unmaps the view, then makes the target's bytes and length durable; throws when
  // the system cannot.
  void Flush();

private:
  // Flushes and unmaps the view, if any; with check, throws when the flush failed (the view is
  // gone either way).
  void ReleaseView(bool check);

  HANDLE m_hFile;
  HANDLE m_hMapping;
  u8* m_pbView;
};

}  // namespace ugbm
