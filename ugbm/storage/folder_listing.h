// A walk over the entries of one folder.
#pragma once

#include "platform/win32/win32.h"

namespace ugbm {

class CPath;

// Lists the entries of a folder with the pattern "*.*", in the order the platform gives them,
// leaving out "." and "..". The listing handle is closed exactly once, when the object goes or
// when Close is called. Used by one thread; not copied.
class CFolderListing {
public:
  // Throws when the listing cannot be started.
  explicit CFolderListing(const CPath& folder);
  ~CFolderListing();
  CFolderListing(const CFolderListing&) = delete;
  CFolderListing& operator=(const CFolderListing&) = delete;

  // The next entry, or null at the end. The data stays valid until the next call.
  const WIN32_FIND_DATAA* Next();
  void Close();

  static bool IsFolder(const WIN32_FIND_DATAA& entry) {
    return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }

private:
  HANDLE m_hFind;
  bool m_bPending;  // m_data holds an entry not handed out yet
  WIN32_FIND_DATAA m_data;
};

}  // namespace ugbm
