// The file-system context of a running transaction.
#pragma once

#include "ugbm/object.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/storage/transaction.h"

namespace ugbm {

// Lets a store run inside a transaction without knowing it: a CFileSystem::IContext that forwards
// every operation to a transaction context and hands out CTFiles over the transaction's files.
// Logging, refusals of a read-only transaction and failures all come from the transaction side
// unchanged. The transaction context is not owned and must outlive this context, which must
// outlive its files. Used by one thread at a time.
class CTFSContext final : public CFileSystem::IContext {
public:
  // Throws for a null context.
  CTFSContext(CTransaction::IContext* context, PFNDESTROYOBJECT deleter);
  CTFSContext(const CTFSContext&) = delete;
  CTFSContext& operator=(const CTFSContext&) = delete;

  CTransaction::IContext* GetTContext() override { return m_pContext; }
  int IsWritable() override { return m_pContext->IsWritable() != 0; }
  CFileSystem::IFile* OpenFile(const char* path, int writable) override;
  void CloseFile(CFileSystem::IFile* file) override;
  int CreateEmptyFile(const char* path) override { return m_pContext->CreateEmptyFile(path); }
  void RemoveFile(const char* path) override { m_pContext->RemoveFile(path); }
  int MakeFolder(const char* path) override { return m_pContext->MakeFolder(path); }
  void RemoveFolder(const char* path) override { m_pContext->RemoveFolder(path); }

private:
  CTransaction::IContext* m_pContext;
  PFNDESTROYOBJECT m_pfnDestroy;
};

// A store's file inside a transaction: forwards to the transaction's file, and gives it back to
// the transaction context when it goes. Holds the transaction context, not the CTFSContext, so
// only the former must still be alive then. Used by one thread at a time.
class CTFile final : public CFileSystem::IFile {
public:
  // Opens path through the context; its exceptions pass on.
  CTFile(CTransaction::IContext* context, const char* path, int writable);
  ~CTFile() override;
  CTFile(const CTFile&) = delete;
  CTFile& operator=(const CTFile&) = delete;

  u32 Read(void* buffer, u32 length) override { return m_pFile->Read(buffer, length); }
  u32 Write(const void* data, u32 length) override { return m_pFile->Write(data, length); }
  u64 GetSize() override { return m_pFile->GetSize(); }
  u64 Seek(i64 distance, u32 origin) override { return m_pFile->Seek(distance, origin); }
  u64 Tell() override { return m_pFile->Tell(); }
  void Truncate() override { m_pFile->Truncate(); }

private:
  CTransaction::IContext* m_pContext;
  CTransaction::IFile* m_pFile;
};

}  // namespace ugbm
