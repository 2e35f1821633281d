/*
 * Fills the one shared block size from GetSystemInfo.
 */
#include "ugbm/storage/allocation_granularity.h"

#include "platform/win32/win32.h"
#include "ugbm/exception.h"

namespace ugbm {

CAllocationGranularity::CAllocationGranularity() {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  m_dwGranularity = info.dwAllocationGranularity;
  Check(m_dwGranularity != 0);
}

// Static initialisers in other source files may run before this one and would then read 0.
const CAllocationGranularity g_AllocationGranularity;

}  // namespace ugbm
