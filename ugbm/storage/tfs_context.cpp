#include "ugbm/storage/tfs_context.h"

#include "ugbm/exception.h"

namespace ugbm {

CFileSystem::IContext* CFileSystem::CreateTFSContext(CTransaction::IContext* context) {
  return new CTFSContext(context, DestroyObject);
}

CTFSContext::CTFSContext(CTransaction::IContext* context, PFNDESTROYOBJECT deleter)
    : m_pContext(context), m_pfnDestroy(deleter) {
  Check(context != nullptr);
}

CFileSystem::IFile* CTFSContext::OpenFile(const char* path, int writable) {
  return new CTFile(m_pContext, path, writable);
}

void CTFSContext::CloseFile(CFileSystem::IFile* file) {
  if (file != nullptr) m_pfnDestroy(file);
}

CTFile::CTFile(CTransaction::IContext* context, const char* path, int writable)
    : m_pContext(context), m_pFile(context->OpenFile(path, writable)) {}

// A destructor may not throw: what CloseFile throws is dropped, and the file is freed all the
// same.
CTFile::~CTFile() {
  try {
    m_pContext->CloseFile(m_pFile);
  } catch (...) {
  }
}

}  // namespace ugbm
