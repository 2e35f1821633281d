// Opening and closing file views for the database object's callers.

#include "ugbm/database/file_info.h"

namespace ugbm {

CUGB::IFileInfo* CUGB::OpenFileInfo(u32 id, bool writable) {
  return new CFileInfo(m_pImpl, id, writable);
}

// The view writes back and unlocks its record; it is destroyed also when that fails, and the
// failure then passes to the caller.
void CUGB::CloseFileInfo(IFileInfo* view) {
  if (view == nullptr) return;
  CFileInfo* pView = dynamic_cast<CFileInfo*>(view);
  if (pView == nullptr) {
    DestroyObject(view);
    return;
  }
  try {
    pView->Release();
  } catch (...) {
    delete pView;
    throw;
  }
  delete pView;
}

}  // namespace ugbm
