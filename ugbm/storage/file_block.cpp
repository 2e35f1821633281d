/*
 * Holds a block in one of two forms behind the same members. The mapping constructor opens the
 * block file, maps it and seeds a new one from the target; the copying one reads an existing file
 * into malloc memory and closes it at once. A null m_hMapping marks the copy, and Flush and
 * Release branch on it.
 */
#include "ugbm/storage/file_block.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "ugbm/exception.h"
#include "ugbm/storage/allocation_granularity.h"
#include "ugbm/storage/file.h"
#include "ugbm/storage/path.h"

namespace ugbm {

CFileBlock::CFileBlock(const CPath& blockFile, HANDLE hTarget, u64 cbTarget, u64 n)
    : m_hFile(INVALID_HANDLE_VALUE), m_hMapping(nullptr), m_pbData(nullptr), m_bFlushed(false) {
  const u32 B = g_AllocationGranularity;
  bool bNew = false;
  try {
    m_hFile = CreateFileA(blockFile.GetText(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    Check(m_hFile != INVALID_HANDLE_VALUE);
    // The open tells whether the block file was there already.
    bNew = GetLastError() != ERROR_ALREADY_EXISTS;
    // A size of B extends a shorter or new file to B bytes, so the view below covers the whole
    // block.
    m_hMapping = CreateFileMappingA(m_hFile, nullptr, PAGE_READWRITE, 0, B, nullptr);
    Check(m_hMapping != nullptr);
    m_pbData = static_cast<u8*>(MapViewOfFile(m_hMapping, FILE_MAP_WRITE, 0, 0, B));
    Check(m_pbData != nullptr);
    // With a B of 65536 and a target of 100000 bytes, block 1 starts at 65536 and copies 34464
    // bytes; block 2 starts at 131072, past the end, and copies none.
    const u64 nStart = n * B;
    if (bNew && hTarget != nullptr && nStart < cbTarget) {
      // Read straight into the view: no view of the target is needed.
      const u32 cbCopy = static_cast<u32>(std::min<u64>(B, cbTarget - nStart));
      ReadFileAt(hTarget, nStart, m_pbData, cbCopy);
    }
  } catch (...) {
    // The destructor does not run for a constructor that throws. The handle must also be closed
    // before the delete below, since it shares the file with nobody.
    Release();
    // A block file that exists is taken for the block's content, so one that never received it
    // must not stay.
    if (bNew) DeleteFileA(blockFile.GetText());
    throw;
  }
}

CFileBlock::CFileBlock(const CPath& blockFile)
    : m_hFile(INVALID_HANDLE_VALUE), m_hMapping(nullptr), m_pbData(nullptr), m_bFlushed(false) {
  const u32 B = g_AllocationGranularity;
  HANDLE hFile = CreateFileA(blockFile.GetText(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(hFile != INVALID_HANDLE_VALUE);
  u8* pbData = static_cast<u8*>(malloc(B));
  DWORD dwRead = 0;
  // ReadFile also succeeds when the file ends early, so the count has to be compared with B.
  const bool bRead = pbData != nullptr && ReadFile(hFile, pbData, B, &dwRead, nullptr) && dwRead == B;
  CloseHandle(hFile);
  if (!bRead) {
    free(pbData);
    Throw();
  }
  m_pbData = pbData;
}

CFileBlock::~CFileBlock() { Release(); }

void CFileBlock::Flush() {
  if (m_hMapping == nullptr || m_pbData == nullptr || m_bFlushed) return;
  Check(FlushViewOfFile(m_pbData, 0) != FALSE);
  m_bFlushed = true;
}

void CFileBlock::Release() {
  // Also the case of a mapped block that failed before its mapping was made; m_pbData is then null
  // and free does nothing.
  if (m_hMapping == nullptr) {
    free(m_pbData);
  } else if (m_pbData != nullptr) {
    if (!m_bFlushed) FlushViewOfFile(m_pbData, 0);
    UnmapViewOfFile(m_pbData);
  }
  m_pbData = nullptr;
  if (m_hMapping != nullptr) CloseHandle(m_hMapping);
  m_hMapping = nullptr;
  if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
  m_hFile = INVALID_HANDLE_VALUE;
}

}  // namespace ugbm
