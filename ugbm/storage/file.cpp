/*
 * Wraps one Win32 file handle, splitting 64-bit positions into the 32-bit halves the API takes.
 * Read, Write and Truncate act at the handle's single file pointer, which Seek moves, so callers
 * position first. Opening, seeking and sizing throw on failure; Read and Write only return a byte
 * count.
 */
#include "ugbm/storage/file.h"

#include "ugbm/exception.h"

namespace ugbm {

CFileHandle::CFileHandle(const char* path, int writable) {
  // A writer shares nothing, so it opens only while no other handle is open; readers admit further
  // readers. A missing file is not created.
  m_hFile = CreateFileA(path, writable ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                        writable ? 0 : FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(m_hFile != INVALID_HANDLE_VALUE);
}

CFileHandle::~CFileHandle() { CloseHandle(m_hFile); }

u32 CFileHandle::Read(void* buffer, u32 length) {
  DWORD cbRead = 0;
  // The count is the only report: 0 means end of file or a failed call.
  ReadFile(m_hFile, buffer, length, &cbRead, nullptr);
  return cbRead;
}

u32 CFileHandle::Write(const void* data, u32 length) {
  DWORD cbWritten = 0;
  WriteFile(m_hFile, data, length, &cbWritten, nullptr);
  return cbWritten;
}

// The all-ones low word is also a valid answer, so the last error tells success from failure;
// it is cleared first so that an older error is not taken for this call's.
u64 CFileHandle::GetSize() {
  DWORD dwHigh = 0;
  SetLastError(NO_ERROR);
  DWORD dwLow = GetFileSize(m_hFile, &dwHigh);
  if (dwLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) Throw();
  return (static_cast<u64>(dwHigh) << 32) | dwLow;
}

u64 CFileHandle::Seek(i64 distance, u32 origin) {
  // The signed shift keeps the direction: -1 becomes high -1, low 0xFFFFFFFF.
  LONG lHigh = static_cast<LONG>(distance >> 32);
  SetLastError(NO_ERROR);
  DWORD dwLow = SetFilePointer(m_hFile, static_cast<LONG>(static_cast<u32>(distance)), &lHigh,
                               origin);
  if (dwLow == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) Throw();
  return (static_cast<u64>(static_cast<u32>(lHigh)) << 32) | dwLow;
}

// Moves the handle's file pointer; a read cut short by the end of the file throws.
void ReadFileAt(HANDLE hFile, u64 position, void* buffer, u32 count) {
  LONG lHigh = static_cast<LONG>(position >> 32);
  SetLastError(NO_ERROR);
  const DWORD dwLow = SetFilePointer(hFile, static_cast<LONG>(position), &lHigh, FILE_BEGIN);
  Check(dwLow != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR);
  DWORD dwRead = 0;
  Check(ReadFile(hFile, buffer, count, &dwRead, nullptr) && dwRead == count);
}

u64 CFileHandle::Tell() { return Seek(0, FILE_CURRENT); }

// Cuts or extends the file to the current position.
void CFileHandle::Truncate() { Check(SetEndOfFile(m_hFile) != FALSE); }

}  // namespace ugbm
