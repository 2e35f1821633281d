#include "ugbm/storage/logged_file.h"

#include <string.h>

#include <algorithm>
#include <string>

#include "ugbm/exception.h"
#include "ugbm/storage/allocation_granularity.h"
#include "ugbm/storage/critical_section_lock.h"
#include "ugbm/storage/file.h"
#include "ugbm/storage/folder_listing.h"
#include "ugbm/storage/transaction_log.h"

namespace ugbm {

// What the logged files know of the block files of one key folder, shared by its objects: block
// number to whether its block file exists. Complete (m_bComplete) when every block file of the
// key folder is listed, so that a block not listed has none; else a block not listed is asked of
// the disk.
//
// This knowledge stays exact: a block file of a key folder is made only by a logged file of that
// key folder (the writable transaction holds its guard exclusively, so no other process or
// transaction touches the log), every such object shares it and records each block file it makes,
// and no logged file removes one. A block that could not be made may have left its block file or
// not, so it is dropped from the list and the list is complete no more. The knowledge goes with
// the last object of the key folder, unless the transaction context keeps it (KeepBlockFiles)
// from the moment it made the key folder, with no block file, until it discards the key folder or
// ends: such knowledge is complete. The log is dropped or committed only once its files are closed
// and its context has ended, and then the knowledge has gone with them.
class CLoggedFile::CBlockFiles {
public:
  std::unordered_map<u64, bool> m_mapKnown;
  bool m_bComplete = false;
  u32 m_nObjects = 0;  // the open logged files that share it
};

namespace {

// The knowledge of each key folder that some object or context holds. Objects of different
// transactions may live in different threads, hence the lock; the objects of one key folder belong
// to one transaction, so one thread, and the knowledge itself needs none.
class CBlockFileRegistry {
public:
  typedef CLoggedFile::CBlockFiles CBlockFiles;

  static CBlockFileRegistry& GetInstance() {
    // Never destroyed, so that a logged file may still go during the process's exit.
    static CBlockFileRegistry* s_pRegistry = new CBlockFileRegistry;
    return *s_pRegistry;
  }

  // The key folder's knowledge, made empty and incomplete when nobody holds it; an object counts
  // itself in it (bObject).
  std::shared_ptr<CBlockFiles> Acquire(const char* keyFolder, bool bObject) {
    CCriticalSectionLock lock(m_cs);
    std::weak_ptr<CBlockFiles>& entry = m_mapFolders[keyFolder];
    std::shared_ptr<CBlockFiles> blockFiles = entry.lock();
    if (!blockFiles) {
      blockFiles = std::make_shared<CBlockFiles>();
      entry = blockFiles;
    }
    if (bObject) ++blockFiles->m_nObjects;
    return blockFiles;
  }

  // Lets go of a share (an object's when bObject), and forgets the key folder once nobody holds
  // it.
  void Release(const char* keyFolder, std::shared_ptr<CBlockFiles>* blockFiles, bool bObject) {
    CCriticalSectionLock lock(m_cs);
    if (bObject) --(*blockFiles)->m_nObjects;
    blockFiles->reset();
    auto it = m_mapFolders.find(keyFolder);
    if (it != m_mapFolders.end() && it->second.expired()) m_mapFolders.erase(it);
  }

private:
  CBlockFileRegistry() { InitializeCriticalSection(&m_cs); }

  CRITICAL_SECTION m_cs;
  std::map<std::string, std::weak_ptr<CBlockFiles>> m_mapFolders;
};

// A transaction context's hold on the knowledge of a key folder that it made.
class CBlockFilesKeeper {
public:
  explicit CBlockFilesKeeper(const CPath& keyFolder)
      : m_pathKey(keyFolder),
        m_pBlockFiles(CBlockFileRegistry::GetInstance().Acquire(keyFolder.GetText(), false)) {
    m_pBlockFiles->m_mapKnown.clear();
    m_pBlockFiles->m_bComplete = true;
  }
  // Objects that still share the knowledge ask the disk from now on.
  ~CBlockFilesKeeper() {
    m_pBlockFiles->m_bComplete = false;
    CBlockFileRegistry::GetInstance().Release(m_pathKey.GetText(), &m_pBlockFiles, false);
  }
  CBlockFilesKeeper(const CBlockFilesKeeper&) = delete;
  CBlockFilesKeeper& operator=(const CBlockFilesKeeper&) = delete;

private:
  CPath m_pathKey;
  std::shared_ptr<CLoggedFile::CBlockFiles> m_pBlockFiles;
};

}  // namespace

std::shared_ptr<void> CLoggedFile::KeepBlockFiles(const CPath& keyFolder) {
  return std::make_shared<CBlockFilesKeeper>(keyFolder);
}

CLoggedFile::CLoggedFile(const char* path, int writable, const CPath& keyFolder)
    : m_bWritable(writable ? 1 : 0),
      m_bSizeSaved(false),
      m_strPath(path != nullptr ? path : ""),
      m_pathKey(keyFolder),
      m_hTarget(INVALID_HANDLE_VALUE),
      m_cbTarget(0),
      m_cbSize(0),
      m_nPosition(0),
      m_pBlockFiles(CBlockFileRegistry::GetInstance().Acquire(keyFolder.GetText(), true)) {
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
  } catch (...) {
    CloseTarget();
    CBlockFileRegistry::GetInstance().Release(m_pathKey.GetText(), &m_pBlockFiles, true);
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
  if (m_pBlockFiles->m_nObjects != 1 || m_cbSize != m_cbTarget) return false;
  if (!m_mapBlocks.empty()) return false;
  for (const auto& known : m_pBlockFiles->m_mapKnown)
    if (known.second) return false;
  if (m_pBlockFiles->m_bComplete) return true;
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
  CBlockFileRegistry::GetInstance().Release(m_pathKey.GetText(), &m_pBlockFiles, true);
}

void CLoggedFile::CloseTarget() {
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
      if (m_bWritable) {
        block.reset(new CFileBlock(GetBlockPath(n), whole ? nullptr : m_hTarget, m_cbTarget, n));
      } else {
        block.reset(new CFileBlock(GetBlockPath(n)));
      }
    } catch (...) {
      // A failed mapped block deletes the block file it made, which may fail as well: the disk
      // is asked again next time.
      m_pBlockFiles->m_mapKnown.erase(n);
      m_pBlockFiles->m_bComplete = false;
      throw;
    }
    it = m_mapBlocks.emplace(n, std::move(block)).first;
    m_pBlockFiles->m_mapKnown[n] = true;
  }
  return *it->second;
}

// The target's bytes are read where they are needed rather than through views: a view costs a
// mapping and an unmapping per block it meets, and the address space of every view, while a read
// at a position costs one read.
void CLoggedFile::ReadTarget(u64 n, u32 offset, u8* buffer, u32 count) {
  const u64 nPosition = n * g_AllocationGranularity + offset;
  Check(nPosition <= m_cbTarget && count <= m_cbTarget - nPosition);
  ReadFileAt(m_hTarget, nPosition, buffer, count);
}

// A block in the cache has its block file: a mapped block holds it open with no sharing, and a
// copied one was read from it. Other blocks are looked up in what the key folder's objects know,
// and on disk the first time unless that knowledge is complete.
bool CLoggedFile::HasBlockFile(u64 n) {
  if (m_mapBlocks.count(n) != 0) return true;
  auto it = m_pBlockFiles->m_mapKnown.find(n);
  if (it != m_pBlockFiles->m_mapKnown.end()) return it->second;
  if (m_pBlockFiles->m_bComplete) return false;
  const bool bExists = GetFileAttributesA(GetBlockPath(n).GetText()) != INVALID_FILE_ATTRIBUTES;
  m_pBlockFiles->m_mapKnown.emplace(n, bExists);
  return bExists;
}

// Such bytes need no block: without block file a read takes them from the target, and the commit
// leaves the target's bytes where no block file is. The target's bytes are compared a piece at a
// time, and the first piece that differs ends the comparison.
bool CLoggedFile::TargetHolds(u64 n, u32 offset, const u8* data, u32 count) {
  const u64 nPosition = n * g_AllocationGranularity + offset;
  if (nPosition >= m_cbTarget || count > m_cbTarget - nPosition) return false;
  if (HasBlockFile(n)) return false;
  u8 abPiece[4096];
  for (u32 nDone = 0; nDone < count;) {
    const u32 cbPiece = std::min<u32>(sizeof abPiece, count - nDone);
    ReadTarget(n, offset + nDone, abPiece, cbPiece);
    if (memcmp(abPiece, data + nDone, cbPiece) != 0) return false;
    nDone += cbPiece;
  }
  return true;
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
