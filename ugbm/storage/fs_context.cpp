/*
 * Serves the file-system interface directly with Win32 calls. Each changing operation first passes
 * CheckWritable, then looks whether the path exists, and only then acts; OpenFile leaves the
 * writable check to its caller.
 */
#include "ugbm/storage/fs_context.h"

#include "platform/win32/win32.h"
#include "ugbm/exception.h"
#include "ugbm/storage/file.h"

namespace ugbm {
namespace {

bool Exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

}  // namespace

CFileSystem::IContext* CFileSystem::CreateFSContext(int writable) {
  // The files come from new in OpenFile, and CloseFile hands them to this deleter.
  return new CFSContext(static_cast<u32>(writable), DestroyObject);
}

CFSContext::CFSContext(u32 writable, PFNDESTROYOBJECT deleter)
    : m_dwWritable(writable), m_pfnDestroy(deleter) {}

void CFSContext::CheckWritable() const { Check(m_dwWritable != 0); }

int CFSContext::IsWritable() { return static_cast<int>(m_dwWritable); }

CFileSystem::IFile* CFSContext::OpenFile(const char* path, int writable) {
  return new CFile(path, writable);
}

void CFSContext::CloseFile(CFileSystem::IFile* file) {
  if (file) m_pfnDestroy(file);
}

int CFSContext::CreateEmptyFile(const char* path) {
  CheckWritable();
  if (Exists(path)) return 5;
  // No access rights are asked for, as the handle is closed unused. CREATE_NEW never overwrites: a
  // file that appears after the check above makes this throw instead of answering 5.
  HANDLE hFile = CreateFileA(path, 0, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(hFile != INVALID_HANDLE_VALUE);
  CloseHandle(hFile);
  return 0;
}

void CFSContext::RemoveFile(const char* path) {
  CheckWritable();
  if (!Exists(path)) return;
  // A folder passes the existence check but DeleteFileA refuses it, which gives the throw the
  // interface promises.
  Check(DeleteFileA(path) != FALSE);
}

int CFSContext::MakeFolder(const char* path) {
  CheckWritable();
  if (Exists(path)) return 5;
  return CreateDirectoryA(path, nullptr) ? 0 : 1;
}

void CFSContext::RemoveFolder(const char* path) {
  CheckWritable();
  if (!Exists(path)) return;
  Check(RemoveDirectoryA(path) != FALSE);
}

}  // namespace ugbm
