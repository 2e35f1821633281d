// Record file format (all numbers u32 little-endian):
//
// | offset          | size   | field                                                  |
// |-----------------|--------|--------------------------------------------------------|
// | 0               | 8      | signature 89 46 4C 52 0D 0A 1A 0A                      |
// | 8               | 4      | record size S (never rewritten)                        |
// | 12              | 4      | highest id M: the ids in use lie in 1..M               |
// | 16              | S * M  | the records; record k starts at 16 + S * (k - 1)       |
// | 16 + S * M      | 4      | F, the number of free ids                              |
// | 20 + S * M      | 4 * F  | the free ids, strictly descending, each in 1..M        |
//
// Nothing follows the free ids once Close has run. A free record keeps its last bytes.
// Positions are 32-bit: a header whose records or free list would reach past 4 GiB, a free count
// that runs past the end of the file, and free ids out of range or out of order are refused.
//
// S is at most kMaxRecordSize, 16 MiB; larger sizes are refused at open, since a writable open
// allocates S bytes and every Add writes as many. No store needs more by far: the largest node
// record of a tree is a leaf of (K + V + 8) * (m + 1) + 16 bytes, some 270 KiB for a path tree
// (K = 261, V = 4) of leaf order 1000, and a file record of the database is 12 + P + H + FU + 4A
// bytes, under 5 KiB with the export's limits (P <= 261, H = 16) for 1000 attributes.

#include "ugbm/storage/record_file.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "ugbm/exception.h"

namespace ugbm {
namespace {

const u8 kSignature[8] = {0x89, 0x46, 0x4C, 0x52, 0x0D, 0x0A, 0x1A, 0x0A};
const u32 kHeaderSize = 16;
const u64 kMaxPosition = 0xFFFFFFFFu;
const u32 kMaxRecordSize = 16u << 20;

u32 GetU32(const u8* pb) {
  return static_cast<u32>(pb[0]) | static_cast<u32>(pb[1]) << 8 |
         static_cast<u32>(pb[2]) << 16 | static_cast<u32>(pb[3]) << 24;
}

void PutU32(u8* pb, u32 value) {
  for (int i = 0; i < 4; ++i) pb[i] = static_cast<u8>(value >> (8 * i));
}

struct CFreeDeleter {
  void operator()(void* pv) const { free(pv); }
};

// One record pinned in memory.
struct CCachedRecord {
  std::shared_ptr<u8> spBuffer;  // S bytes from the C heap
  u32 dwLocks;
  bool bDirty;  // set by any writable lock
};

}  // namespace

// Writes a cached record back to its place when it is dirty.
class CRecordFile::CWriteBack {
public:
  CWriteBack(CFileSystem::IFile* file, u32 recordSize) : m_pFile(file), m_cbRecord(recordSize) {}

  // Throws when the seek fails; the count written is not looked at.
  void operator()(u32 id, const CCachedRecord& record) const {
    if (!record.bDirty) return;
    u64 position = kHeaderSize + static_cast<u64>(m_cbRecord) * (id - 1);
    Check(m_pFile->Seek(static_cast<i64>(position), 0) == position);
    m_pFile->Write(record.spBuffer.get(), m_cbRecord);
  }

private:
  CFileSystem::IFile* m_pFile;
  u32 m_cbRecord;
};

class CRecordFile::CImpl {
public:
  CImpl() = default;
  CImpl(const CImpl&) = delete;
  CImpl& operator=(const CImpl&) = delete;

  void Open(CFileSystem::IContext* context, const char* path, int writable);
  void Close();
  u32 GetMaxId() const { return m_dwMaxId; }
  u32 GetRecordSize() const { return m_cbRecord; }
  int Exists(u32 id) const { return id != 0 && id <= m_dwMaxId && !IsFree(id); }
  u32 Add();
  void* Lock(u32 id, int writable);
  int IsLocked(u32 id) const { return m_mapCache.count(id) != 0; }
  void Unlock(const void* buffer);
  void Remove(u32 id);

private:
  bool IsOpen() const { return m_pContext != nullptr; }
  bool IsFree(u32 id) const {
    return std::binary_search(m_vecFree.begin(), m_vecFree.end(), id, std::greater<u32>());
  }
  u64 RecordPosition(u32 id) const { return kHeaderSize + static_cast<u64>(m_cbRecord) * (id - 1); }
  // Seeks to the start of a record; throws unless the file lands there.
  void SeekToRecord(u32 id);
  void ReadHeaderAndFreeList();
  void WriteBackAll();
  // Forgets everything and gives the file back; never throws.
  void Reset();

  CFileSystem::IContext* m_pContext = nullptr;  // not owned; null while closed
  u32 m_dwWritable = 0;
  CFileSystem::IFile* m_pFile = nullptr;
  u32 m_cbRecord = 0;
  u32 m_dwMaxId = 0;
  std::vector<u32> m_vecFree;  // strictly descending
  std::map<u32, CCachedRecord> m_mapCache;
  std::map<const void*, u32> m_mapBuffers;  // buffer address to id, for the records in the cache
  std::unique_ptr<u8, CFreeDeleter> m_pbZero;  // S zero bytes, while open writable
};

void CRecordFile::CImpl::Open(CFileSystem::IContext* context, const char* path, int writable) {
  Close();
  Check(context != nullptr && path != nullptr);
  Check(!writable || context->IsWritable());
  m_pContext = context;
  m_dwWritable = writable ? 1 : 0;
  try {
    m_pFile = context->OpenFile(path, writable);
    ReadHeaderAndFreeList();
    if (writable) {
      m_pbZero.reset(static_cast<u8*>(calloc(m_cbRecord ? m_cbRecord : 1, 1)));
      Check(m_pbZero != nullptr);
    }
  } catch (...) {
    Reset();
    throw;
  }
}

void CRecordFile::CImpl::ReadHeaderAndFreeList() {
  u8 abHeader[kHeaderSize];
  Check(m_pFile->Read(abHeader, kHeaderSize) == kHeaderSize);
  Check(memcmp(abHeader, kSignature, sizeof kSignature) == 0);
  m_cbRecord = GetU32(abHeader + 8);
  m_dwMaxId = GetU32(abHeader + 12);
  Check(m_cbRecord <= kMaxRecordSize);

  u64 cbRecords = static_cast<u64>(m_cbRecord) * m_dwMaxId;
  u64 freeCountPosition = kHeaderSize + cbRecords;
  Check(freeCountPosition + 4 <= kMaxPosition);
  Check(m_pFile->Seek(static_cast<i64>(cbRecords), 1) == freeCountPosition);

  u8 abWord[4];
  Check(m_pFile->Read(abWord, 4) == 4);
  u32 cFree = GetU32(abWord);
  u64 cbFileSize = m_pFile->GetSize();
  Check(cbFileSize >= freeCountPosition + 4 &&
        cFree <= (cbFileSize - freeCountPosition - 4) / 4 && cFree <= m_dwMaxId);
  m_vecFree.reserve(cFree);
  for (u32 i = 0; i < cFree; ++i) {
    Check(m_pFile->Read(abWord, 4) == 4);
    u32 id = GetU32(abWord);
    Check(id != 0 && id <= m_dwMaxId && (m_vecFree.empty() || id < m_vecFree.back()));
    m_vecFree.push_back(id);
  }
}

void CRecordFile::CImpl::Close() {
  if (!IsOpen()) return;
  bool failed = false;
  if (m_dwWritable) {
    try {
      WriteBackAll();
    } catch (...) {
      failed = true;
    }
  }
  Reset();
  if (failed) Throw();
}

// Records, then the highest id, then the free list, then the end of the file, stopping at the
// first failure.
void CRecordFile::CImpl::WriteBackAll() {
  CWriteBack writeBack(m_pFile, m_cbRecord);
  for (const auto& entry : m_mapCache) writeBack(entry.first, entry.second);

  u8 abWord[4];
  PutU32(abWord, m_dwMaxId);
  Check(m_pFile->Seek(12, 0) == 12);
  Check(m_pFile->Write(abWord, 4) == 4);

  u64 freeCountPosition = kHeaderSize + static_cast<u64>(m_cbRecord) * m_dwMaxId;
  Check(m_pFile->Seek(static_cast<i64>(freeCountPosition), 0) == freeCountPosition);
  std::vector<u8> vecFreeList(4 + 4 * m_vecFree.size());
  PutU32(vecFreeList.data(), static_cast<u32>(m_vecFree.size()));
  for (size_t i = 0; i < m_vecFree.size(); ++i) PutU32(&vecFreeList[4 + 4 * i], m_vecFree[i]);
  u32 cbFreeList = static_cast<u32>(vecFreeList.size());
  Check(m_pFile->Write(vecFreeList.data(), cbFreeList) == cbFreeList);
  m_pFile->Truncate();
}

void CRecordFile::CImpl::Reset() {
  m_pbZero.reset();
  m_mapBuffers.clear();
  m_mapCache.clear();
  m_cbRecord = 0;
  m_dwMaxId = 0;
  m_vecFree.clear();
  if (m_pFile) m_pContext->CloseFile(m_pFile);
  m_pFile = nullptr;
  m_dwWritable = 0;
  m_pContext = nullptr;
}

void CRecordFile::CImpl::SeekToRecord(u32 id) {
  u64 position = RecordPosition(id);
  Check(m_pFile->Seek(static_cast<i64>(position), 0) == position);
}

u32 CRecordFile::CImpl::Add() {
  Check(IsOpen() && m_dwWritable);
  u32 id;
  if (!m_vecFree.empty()) {
    id = m_vecFree.back();
    m_vecFree.pop_back();
    m_dwMaxId = std::max(m_dwMaxId, id);
  } else {
    // The grown file, with its free count, must stay within 32-bit positions.
    Check(m_dwMaxId < 0xFFFFFFFFu &&
          RecordPosition(m_dwMaxId + 1) + m_cbRecord + 4 <= kMaxPosition);
    id = ++m_dwMaxId;
  }
  SeekToRecord(id);
  m_pFile->Write(m_pbZero.get(), m_cbRecord);
  return id;
}

void* CRecordFile::CImpl::Lock(u32 id, int writable) {
  Check(IsOpen());
  Check(id != 0 && id <= m_dwMaxId);
  Check(!IsFree(id));
  Check(!writable || m_dwWritable);
  auto it = m_mapCache.find(id);
  if (it != m_mapCache.end()) {
    if (writable) it->second.bDirty = true;
    ++it->second.dwLocks;
    return it->second.spBuffer.get();
  }
  std::shared_ptr<u8> spBuffer(static_cast<u8*>(malloc(m_cbRecord ? m_cbRecord : 1)),
                               CFreeDeleter());
  Check(spBuffer != nullptr);
  SeekToRecord(id);
  Check(m_pFile->Read(spBuffer.get(), m_cbRecord) == m_cbRecord);
  m_mapCache[id] = CCachedRecord{spBuffer, 1, writable != 0};
  m_mapBuffers[spBuffer.get()] = id;
  return spBuffer.get();
}

void CRecordFile::CImpl::Unlock(const void* buffer) {
  if (!IsOpen() || buffer == nullptr) return;
  auto itBuffer = m_mapBuffers.find(buffer);
  if (itBuffer == m_mapBuffers.end()) return;
  auto it = m_mapCache.find(itBuffer->second);
  CCachedRecord& record = it->second;
  if (record.dwLocks > 1) {
    --record.dwLocks;
    return;
  }
  // The last lock: a failed write-back leaves the record cached and locked once.
  CWriteBack(m_pFile, m_cbRecord)(it->first, record);
  m_mapBuffers.erase(itBuffer);
  m_mapCache.erase(it);
}

void CRecordFile::CImpl::Remove(u32 id) {
  if (!IsOpen() || !m_dwWritable || id == 0 || id > m_dwMaxId || IsFree(id)) return;
  if (id == m_dwMaxId) {
    --m_dwMaxId;
    while (m_dwMaxId > 0 && IsFree(m_dwMaxId)) --m_dwMaxId;
    auto itKept =
        std::lower_bound(m_vecFree.begin(), m_vecFree.end(), m_dwMaxId, std::greater<u32>());
    m_vecFree.erase(m_vecFree.begin(), itKept);
  } else {
    auto itPlace = std::lower_bound(m_vecFree.begin(), m_vecFree.end(), id, std::greater<u32>());
    m_vecFree.insert(itPlace, id);
  }
}

CRecordFile::CRecordFile() : m_pImpl(new CImpl) {}

CRecordFile::~CRecordFile() {
  try {
    m_pImpl->Close();
  } catch (...) {
  }
  delete m_pImpl;
}

void CRecordFile::Open(CFileSystem::IContext* context, const char* path, int writable) {
  m_pImpl->Open(context, path, writable);
}
void CRecordFile::Close() { m_pImpl->Close(); }
u32 CRecordFile::GetMaxId() const { return m_pImpl->GetMaxId(); }
u32 CRecordFile::GetRecordSize() const { return m_pImpl->GetRecordSize(); }
int CRecordFile::Exists(u32 id) const { return m_pImpl->Exists(id); }
u32 CRecordFile::Add() { return m_pImpl->Add(); }
void* CRecordFile::Lock(u32 id, int writable) { return m_pImpl->Lock(id, writable); }
int CRecordFile::IsLocked(u32 id) const { return m_pImpl->IsLocked(id); }
void CRecordFile::Unlock(const void* buffer) { m_pImpl->Unlock(buffer); }
void CRecordFile::Remove(u32 id) { m_pImpl->Remove(id); }

}  // namespace ugbm
