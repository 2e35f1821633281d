#include "ugbm/storage/logged_file.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "ugbm/exception.h"
#include "ugbm/storage/allocation_granularity.h"
#include "ugbm/storage/critical_section_lock.h"
#include "ugbm/storage/folder_listing.h"
#include "ugbm/storage/transaction_log.h"

namespace ugbm {

namespace {

typedef std::unordered_map<u64, bool> TBlockFiles;

// What the open logged files know of the block files of each key folder, shared by the objects of
// one key folder and dropped when the last of them goes. This knowledge stays exact: a block file
// of a key folder is made only by a logged file of that key folder (the writable transaction holds
// its guard exclusively, so no other process or transaction touches the log), every such object
// shares it and records each block file it makes, and no logged file removes one. The log is
// dropped or committed only once its files are closed, and then the knowledge has gone with them.
// Objects of different transactions may live in different threads, hence the lock; the objects
// of one key folder belong to one transaction, so one thread, and the map itself needs none.
class CBlockFileRegistry {
public:
  static CBlockFileRegistry& GetInstance() {
    // Never destroyed, so that a logged file may still go during the process's exit.
    static CBlockFileRegistry* s_pRegistry = new CBlockFileRegistry;
    return *s_pRegistry;
  }

  std::shared_ptr<TBlockFiles> Acquire(const char* keyFolder) {
    CCriticalSectionLock lock(m_cs);
    std::weak_ptr<TBlockFiles>& entry = m_mapFolders[keyFolder];
    std::shared_ptr<TBlockFiles> blockFiles = entry.lock();
    if (!blockFiles) {
      blockFiles = std::make_shared<TBlockFiles>();
      entry = blockFiles;
    }
    return blockFiles;
  }

  // Lets go of an object's share, and forgets the key folder once no object holds it.
  void Release(const char* keyFolder, std::shared_ptr<TBlockFiles>* blockFiles) {
    CCriticalSectionLock lock(m_cs);
    blockFiles->reset();
    auto it = m_mapFolders.find(keyFolder);
    if (it != m_mapFolders.end() && it->second.expired()) m_mapFolders.erase(it);
  }

private:
  CBlockFileRegistry() { InitializeCriticalSection(&m_cs); }

  CRITICAL_SECTION m_cs;
  std::map<std::string, std::weak_ptr<TBlockFiles>> m_mapFolders;
};

}  // namespace

CLoggedFile::CLoggedFile(const char* path, int writable, const CPath& keyFolder)
    : m_bWritable(writable ? 1 : 0),
      m_bSizeSaved(false),
      m_pathKey(keyFolder),
      m_hTarget(INVALID_HANDLE_VALUE),
      m_cbTarget(0),
      m_cbSize(0),
      m_nPosition(0),
      m_hTargetMapping(nullptr),
      m_pbTargetView(nullptr),
      m_nTargetViewBlock(0),
      m_cbTargetView(0),
      m_pmapBlockFiles(CBlockFileRegistry::GetInstance().Acquire(keyFolder.GetText())) {
  m_hTarget = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  Check(m_hTarget != INVALID_HANDLE_VALUE);
  try {
    DWORD dwHigh = 0;
    const DWORD dwLow = GetFileSize(m_hTarget, &dwHigh);
    Check(dwLow != INVALID_FILE_SIZE || GetLastError() == NO_ERROR);
    m_cbTarget = static_cast<u64>(dwHigh) << 32 | dwLow;
    if (GetFileAttributesA((m_pathKey / LOG_SIZE).GetText()) == INVALID_FILE_ATTRIBUTES) {
      m_cbSize = m_cbTarget;
      WriteLoggedSize(m_pathKey, m_cbSize);
    } else {
      m_cbSize = ReadLoggedSize(m_pathKey);
    }
    if (m_bWritable && m_cbTarget > 0) {
      m_hTargetMapping = CreateFileMappingA(m_hTarget, nullptr, PAGE_READONLY, 0, 0, nullptr);
      Check(m_hTargetMapping != nullptr);
    }
  } catch (...) {
    CloseTarget();
    CBlockFileRegistry::GetInstance().Release(m_pathKey.GetText(), &m_pmapBlockFiles);
    throw;
  }
}

void CLoggedFile::SaveSize() {
  if (!m_bWritable || m_bSizeSaved) return;
  m_bSizeSaved = true;
  for (auto& block : m_mapBlocks) block.second->Flush();
  WriteLoggedSize(m_pathKey, m_cbSize);
}

bool CLoggedFile::IsUnchanged() {
  if (m_pmapBlockFiles.use_count() != 1 || m_cbSize != m_cbTarget) return false;
  if (!m_mapBlocks.empty()) return false;
  const CPath blocks = m_pathKey / LOG_BLOCKS;
  if (GetFileAttributesA(blocks.GetText()) == INVALID_FILE_ATTRIBUTES) return true;
  CFolderListing listing(blocks);
  return listing.Next() == nullptr;
}

CLoggedFile::~CLoggedFile() {
  if (m_bWritable && !m_bSizeSaved) {
    try {
      WriteLoggedSize(m_pathKey, m_cbSize);
    } catch (...) {
    }
  }
  CloseTarget();
  m_mapBlocks.clear();
  CBlockFileRegistry::GetInstance().Release(m_pathKey.GetText(), &m_pmapBlockFiles);
}

void CLoggedFile::CloseTarget() {
  if (m_pbTargetView != nullptr) UnmapViewOfFile(m_pbTargetView);
  m_pbTargetView = nullptr;
  if (m_hTargetMapping != nullptr) CloseHandle(m_hTargetMapping);
  m_hTargetMapping = nullptr;
  if (m_hTarget != INVALID_HANDLE_VALUE) CloseHandle(m_hTarget);
  m_hTarget = INVALID_HANDLE_VALUE;
}

CPath CLoggedFile::GetBlockPath(u64 n) const {
  return m_pathKey / LOG_BLOCKS / std::to_string(n).c_str();
}

CFileBlock& CLoggedFile::GetBlock(u64 n, bool whole) {
  auto it = m_mapBlocks.find(n);
  if (it == m_mapBlocks.end()) {
    std::unique_ptr<CFileBlock> block;
    try {
      if (m_bWritable)
        block.reset(new CFileBlock(GetBlockPath(n), whole ? nullptr : m_hTargetMapping, m_cbTarget, n));
      else
        block.reset(new CFileBlock(GetBlockPath(n)));
    } catch (...) {
      // A failed mapped block deletes the block file it made, which may fail as well: the disk
      // is asked again next time.
      m_pmapBlockFiles->erase(n);
      throw;
    }
    it = m_mapBlocks.emplace(n, std::move(block)).first;
    (*m_pmapBlockFiles)[n] = true;
  }
  return *it->second;
}

const u8* CLoggedFile::GetTargetView(u64 n, u32* length) {
  const u64 nStart = n * g_AllocationGranularity;
  Check(nStart < m_cbTarget);
  const u32 cbView = static_cast<u32>(std::min<u64>(g_AllocationGranularity, m_cbTarget - nStart));
  if (m_pbTargetView == nullptr || m_nTargetViewBlock != n) {
    if (m_pbTargetView != nullptr) UnmapViewOfFile(m_pbTargetView);
    m_pbTargetView = nullptr;
    const void* pvView = MapViewOfFile(m_hTargetMapping, FILE_MAP_READ, static_cast<DWORD>(nStart >> 32),
                                       static_cast<DWORD>(nStart), static_cast<SIZE_T>(cbView));
    Check(pvView != nullptr);
    m_pbTargetView = static_cast<const u8*>(pvView);
    m_nTargetViewBlock = n;
    m_cbTargetView = cbView;
  }
  *length = m_cbTargetView;
  return m_pbTargetView;
}

void CLoggedFile::ReadTarget(u64 n, u32 offset, u8* buffer, u32 count) {
  const u64 nStart = n * g_AllocationGranularity;
  if (m_hTargetMapping != nullptr) {
    u32 cbView = 0;
    const u8* pbView = GetTargetView(n, &cbView);
    Check(offset + static_cast<u64>(count) <= cbView);
    memcpy(buffer, pbView + offset, count);
  } else {
    const u64 nPosition = nStart + offset;
    LONG lHigh = static_cast<LONG>(nPosition >> 32);
    const DWORD dwLow = SetFilePointer(m_hTarget, static_cast<LONG>(nPosition), &lHigh, FILE_BEGIN);
    Check(dwLow != INVALID_SET_FILE_POINTER || GetLastError() == NO_ERROR);
    DWORD dwRead = 0;
    Check(ReadFile(m_hTarget, buffer, count, &dwRead, nullptr) && dwRead == count);
  }
}

// A block in the cache has its block file: a mapped block holds it open with no sharing, and a
// copied one was read from it. Other blocks are looked up in what the key folder's objects know,
// and on disk the first time.
bool CLoggedFile::HasBlockFile(u64 n) {
  if (m_mapBlocks.count(n) != 0) return true;
  auto it = m_pmapBlockFiles->find(n);
  if (it != m_pmapBlockFiles->end()) return it->second;
  const bool bExists = GetFileAttributesA(GetBlockPath(n).GetText()) != INVALID_FILE_ATTRIBUTES;
  m_pmapBlockFiles->emplace(n, bExists);
  return bExists;
}

// Such bytes need no block: without block file a read takes them from the target, and the commit
// leaves the target's bytes where no block file is.
bool CLoggedFile::TargetHolds(u64 n, u32 offset, const u8* data, u32 count) {
  if (m_hTargetMapping == nullptr || n * g_AllocationGranularity >= m_cbTarget) return false;
  if (HasBlockFile(n)) return false;
  u32 cbView = 0;
  const u8* pbView = GetTargetView(n, &cbView);
  return offset + static_cast<u64>(count) <= cbView && memcmp(pbView + offset, data, count) == 0;
}

u32 CLoggedFile::Read(void* buffer, u32 length) {
  if (m_nPosition >= m_cbSize) return 0;
  const u32 cbCount = static_cast<u32>(std::min<u64>(length, m_cbSize - m_nPosition));
  const u32 B = g_AllocationGranularity;
  u8* pbOut = static_cast<u8*>(buffer);
  for (u32 cbLeft = cbCount; cbLeft > 0;) {
    const u64 n = m_nPosition / B;
    const u32 nOffset = static_cast<u32>(m_nPosition % B);
    const u32 cbChunk = std::min(cbLeft, B - nOffset);
    if (HasBlockFile(n))
      memcpy(pbOut, GetBlock(n, false).GetData() + nOffset, cbChunk);
    else
      ReadTarget(n, nOffset, pbOut, cbChunk);
    pbOut += cbChunk;
    cbLeft -= cbChunk;
    m_nPosition += cbChunk;
  }
  return cbCount;
}

u32 CLoggedFile::Write(const void* data, u32 length) {
  Check(m_bWritable != 0);
  const u32 B = g_AllocationGranularity;
  const u8* pbIn = static_cast<const u8*>(data);
  for (u32 cbLeft = length; cbLeft > 0;) {
    const u64 n = m_nPosition / B;
    const u32 nOffset = static_cast<u32>(m_nPosition % B);
    const u32 cbChunk = std::min(cbLeft, B - nOffset);
    // A chunk that covers the whole block needs none of the target's bytes.
    if (!TargetHolds(n, nOffset, pbIn, cbChunk))
      memcpy(GetBlock(n, cbChunk == B).GetData() + nOffset, pbIn, cbChunk);
    pbIn += cbChunk;
    cbLeft -= cbChunk;
    m_nPosition += cbChunk;
    m_cbSize = std::max(m_cbSize, m_nPosition);
  }
  return length;
}

u64 CLoggedFile::Seek(i64 distance, u32 origin) {
  u64 nBase;
  switch (origin) {
    case 0: nBase = 0; break;
    case 1: nBase = m_nPosition; break;
    case 2: nBase = m_cbSize; break;
    default: return m_nPosition;
  }
  // Positions stay within what a signed 64-bit distance from the start can name, as for a
  // regular file; one before the start is refused.
  const u64 kMax = 0x7FFFFFFFFFFFFFFFull;
  if (distance < 0) {
    const u64 cbBack = 0 - static_cast<u64>(distance);
    Check(cbBack <= nBase);
    m_nPosition = nBase - cbBack;
  } else {
    Check(nBase <= kMax && static_cast<u64>(distance) <= kMax - nBase);
    m_nPosition = nBase + static_cast<u64>(distance);
  }
  return m_nPosition;
}

void CLoggedFile::Truncate() {
  Check(m_bWritable != 0);
  m_cbSize = m_nPosition;
}

}  // namespace ugbm
