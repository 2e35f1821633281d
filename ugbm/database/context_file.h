// A file opened through a file-system context for the span of a scope.
#pragma once

#include "ugbm/storage/file_system.h"

namespace ugbm {

// Opens a file through a context and gives it back to that context when it goes; a failure of
// the give-back is swallowed, since it runs from a destructor. Used by one thread at a time.
class CContextFile {
public:
  CContextFile(CFileSystem::IContext* context, const char* path, int writable)
      : m_pContext(context), m_pFile(context->OpenFile(path, writable)) {}
  ~CContextFile() {
    try {
      m_pContext->CloseFile(m_pFile);
    } catch (...) {
    }
  }
  CContextFile(const CContextFile&) = delete;
  CContextFile& operator=(const CContextFile&) = delete;

  CFileSystem::IFile* operator->() const { return m_pFile; }

private:
  CFileSystem::IContext* m_pContext;
  CFileSystem::IFile* m_pFile;
};

}  // namespace ugbm
