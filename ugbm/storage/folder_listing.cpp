/*
 * Wraps the system's find handle: the constructor fetches the first entry along with the handle,
 * and Next hands that one out before asking for more.
 */
#include "ugbm/storage/folder_listing.h"

#include <string.h>

#include "ugbm/exception.h"
#include "ugbm/storage/path.h"

namespace ugbm {

CFolderListing::CFolderListing(const CPath& folder)
    : m_hFind(INVALID_HANDLE_VALUE), m_bPending(false) {
  CPath pattern = folder / "*.*";
  m_hFind = FindFirstFileA(pattern.GetText(), &m_data);
  Check(m_hFind != INVALID_HANDLE_VALUE);
  m_bPending = true;
}

CFolderListing::~CFolderListing() { Close(); }

const WIN32_FIND_DATAA* CFolderListing::Next() {
  while (m_hFind != INVALID_HANDLE_VALUE) {
    // Without the pending flag the entry found by the constructor would be skipped.
    if (!m_bPending && !FindNextFileA(m_hFind, &m_data)) return nullptr;
    m_bPending = false;
    if (strcmp(m_data.cFileName, ".") != 0 && strcmp(m_data.cFileName, "..") != 0) return &m_data;
  }
  return nullptr;
}

void CFolderListing::Close() {
  if (m_hFind != INVALID_HANDLE_VALUE) FindClose(m_hFind);
  // Makes a second Close do nothing and a later Next answer null.
  m_hFind = INVALID_HANDLE_VALUE;
}

}  // namespace ugbm
