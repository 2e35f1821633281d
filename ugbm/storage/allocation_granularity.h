// The block size of logged files.
//
// Views of a file mapping may begin only at multiples of the system's allocation granularity, so
// that value is the block size B of logged files, of their block files and of the commit that
// copies blocks into their targets: block n of a file covers the bytes from n*B up to (n+1)*B.
#pragma once

#include "ugbm/types.h"

namespace ugbm {

// Reads the allocation granularity once, at static initialisation, and never changes afterwards.
// Its constructor throws when the system answers 0. Read-only after construction, so any thread
// may read it.
class CAllocationGranularity {
public:
  CAllocationGranularity();
  CAllocationGranularity(const CAllocationGranularity&) = delete;
  CAllocationGranularity& operator=(const CAllocationGranularity&) = delete;

  u32 Get() const { return m_dwGranularity; }
  operator u32() const { return m_dwGranularity; }

private:
  u32 m_dwGranularity;
};

extern const CAllocationGranularity g_AllocationGranularity;

}  // namespace ugbm
