// A plain file on disk, and the implementation that plain files and the transaction's unlogged
// files share.
#pragma once

#include "platform/win32/win32.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/types.h"

namespace ugbm {

// An open file handle with the operations of the file interfaces. A writable open shares the file
// with nobody; a read-only open shares it with readers only. The file must exist. Reads and
// writes answer the count the system reports and never throw; size, seek and truncate failures
// throw. Owns the handle. Used by one thread at a time.
class CFileHandle {
public:
  // Throws when the file cannot be opened.
  CFileHandle(const char* path, int writable);
  ~CFileHandle();
  CFileHandle(const CFileHandle&) = delete;
  CFileHandle& operator=(const CFileHandle&) = delete;

  u32 Read(void* buffer, u32 length);
  u32 Write(const void* data, u32 length);
  u64 GetSize();
  u64 Seek(i64 distance, u32 origin);
  u64 Tell();
  void Truncate();
  HANDLE GetHandle() const { return m_hFile; }

private:
  HANDLE m_hFile;
};

// Reads exactly count bytes at the position of an open file (moving its file pointer); throws when
// the pointer cannot be set or fewer bytes are read.
void ReadFileAt(HANDLE hFile, u64 position, void* buffer, u32 count);

// A file interface (CFileSystem::IFile or CTransaction::IFile, which share their slots) served
// by one CFileHandle.
template <class TInterface>
class CHandleFile : public TInterface {
public:
  CHandleFile(const char* path, int writable) : m_file(path, writable) {}

  u32 Read(void* buffer, u32 length) override { return m_file.Read(buffer, length); }
  u32 Write(const void* data, u32 length) override { return m_file.Write(data, length); }
  u64 GetSize() override { return m_file.GetSize(); }
  u64 Seek(i64 distance, u32 origin) override { return m_file.Seek(distance, origin); }
  u64 Tell() override { return m_file.Tell(); }
  void Truncate() override { m_file.Truncate(); }

protected:
  CFileHandle m_file;
};

// The file of the plain context.
class CFile final : public CHandleFile<CFileSystem::IFile> {
public:
  using CHandleFile::CHandleFile;
};

}  // namespace ugbm
