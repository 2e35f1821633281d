#include "ugbm/storage/target_mapping.h"

#include "ugbm/exception.h"

namespace ugbm {

namespace {

// Throws after a 64-bit size or position call whose low word came back as the failure value and
// the thread's last error confirms it (that low word is also a valid value of a large file).
void CheckLowWord(DWORD low) {
  if (low == 0xFFFFFFFFu && GetLastError() != NO_ERROR) Throw();
}

}  // namespace

CTargetMapping::CTargetMapping(const char* targetPath, u64 size)
    : m_hFile(INVALID_HANDLE_VALUE), m_hMapping(nullptr), m_pbView(nullptr) {
  m_hFile = CreateFileA(targetPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(m_hFile != INVALID_HANDLE_VALUE);
  try {
    SetLastError(NO_ERROR);
    DWORD high = 0;
    DWORD low = GetFileSize(m_hFile, &high);
    CheckLowWord(low);
    u64 current = (u64)high << 32 | low;
    if (current > size) {
      LONG distanceHigh = (LONG)(size >> 32);
      SetLastError(NO_ERROR);
      CheckLowWord(SetFilePointer(m_hFile, (LONG)(DWORD)size, &distanceHigh, FILE_BEGIN));
      Check(SetEndOfFile(m_hFile) != FALSE);
    }
    m_hMapping = CreateFileMappingA(m_hFile, nullptr, PAGE_READWRITE, (DWORD)(size >> 32),
                                    (DWORD)size, nullptr);
    Check(m_hMapping != nullptr);
  } catch (...) {
    CloseHandle(m_hFile);
    throw;
  }
}

CTargetMapping::~CTargetMapping() {
  ReleaseView(false);
  CloseHandle(m_hMapping);
  CloseHandle(m_hFile);
}

u8* CTargetMapping::MapView(u64 offset, u32 count) {
  ReleaseView(true);
  m_pbView = static_cast<u8*>(
      MapViewOfFile(m_hMapping, FILE_MAP_WRITE, (DWORD)(offset >> 32), (DWORD)offset, count));
  Check(m_pbView != nullptr);
  return m_pbView;
}

void CTargetMapping::Flush() {
  ReleaseView(true);
  Check(FlushFileBuffers(m_hFile) != FALSE);
}

void CTargetMapping::ReleaseView(bool check) {
  if (m_pbView == nullptr) return;
  const BOOL flushed = FlushViewOfFile(m_pbView, 0);
  UnmapViewOfFile(m_pbView);
  m_pbView = nullptr;
  if (check) Check(flushed != FALSE);
}

}  // namespace ugbm
