// The plain file-system context: works straight on files and folders.
#pragma once

#include "ugbm/object.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/types.h"

namespace ugbm {

// Hands out CFile objects and creates and removes files and folders through the file API. Its
// writable flag is fixed at construction; the changing operations of a read-only context throw.
// Used by one thread at a time.
class CFSContext : public CFileSystem::IContext {
public:
  // The deleter destroys the files given back to CloseFile.
  CFSContext(u32 writable, PFNDESTROYOBJECT deleter);
  CFSContext(const CFSContext&) = delete;
  CFSContext& operator=(const CFSContext&) = delete;

  int IsWritable() override;
  CFileSystem::IFile* OpenFile(const char* path, int writable) override;
  void CloseFile(CFileSystem::IFile* file) override;
  int CreateEmptyFile(const char* path) override;
  void RemoveFile(const char* path) override;
  int MakeFolder(const char* path) override;
  void RemoveFolder(const char* path) override;

private:
  // Throws unless the context is writable.
  void CheckWritable() const;

  u32 m_dwWritable;
  PFNDESTROYOBJECT m_pfnDestroy;
};

}  // namespace ugbm
