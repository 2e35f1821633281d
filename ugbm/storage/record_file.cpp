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
#include <atomic>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ugbm/exception.h"

namespace ugbm {
namespace {

const u8 kSignature[8] = {0x89, 0x46, 0x4C, 0x52, 0x0D, 0x0A, 0x1A, 0x0A};
const u32 kHeaderSize = 16;
const u64 kMaxPosition = 0xFFFFFFFFu;
const u32 kMaxRecordSize = 16u << 20;
// The most bytes of record copies (see CImpl) that the open record files of the process keep
// together; a record larger than this is never copied.
const u64 kMaxCopyBytes = 64u << 20;
// The most bytes of copies a file keeps of records on their first use, so that a pass over many
// records that are not needed again does not fill the bound.
const u64 kMaxFirstUseBytes = 1u << 20;
// The ids of first-use copies that a file remembers after they went, in a table of this many
// places (a power of 2; an id has one place, a later id of the same place takes it); such an id
// that is locked again counts as used again.
const u32 kGoneBits = 16;
const size_t kGonePlaces = size_t(1) << kGoneBits;
// A record read from the file right after the record before it (among the last kMissesKept read)
// brings the records that follow within kReadAheadBytes along, as first-use copies: a pass in
// id order then reads the file in pieces of that size.
const u32 kReadAheadBytes = 32u << 10;
const size_t kMissesKept = 4;
// Released records whose buffers (with their places in the maps of locked records) a file keeps
// for its next locks, when its records are at most kMaxSpareRecord bytes.
const size_t kMaxSpareBuffers = 4;
const u32 kMaxSpareRecord = 64u << 10;
std::atomic<u64> g_cbCopies(0);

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
  std::unique_ptr<u8, CFreeDeleter> pbBuffer;  // S bytes from the C heap
  u32 dwLocks;
  bool bDirty;  // set by any writable lock
};

// A record's bytes kept after its locks went: those of the file, or (dirty) those that its last
// writable lock left and that still have to be written.
struct CCopiedRecord {
  std::unique_ptr<u8, CFreeDeleter> pbBytes;  // S bytes from the C heap
  std::list<u32>::iterator itAge;            // its place in CImpl::m_alstAge[bReused]
  bool bReused;                              // locked again after an earlier copy went
  bool bDirty;
  bool bAhead;  // read ahead and not locked since: its going leaves no memory of its id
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
    m_pFile->Write(record.pbBuffer.get(), m_cbRecord);
  }

private:
  CFileSystem::IFile* m_pFile;
  u32 m_cbRecord;
};

// Besides the locked records, an open file keeps copies of the records it locked lately, within
// a bound shared by all record files of the process (kMaxCopyBytes; a file makes room by letting
// its own copies go, first-use ones first, and copies nothing when it has none) and a bound of
// its own on the copies of records on their first use (kMaxFirstUseBytes), so that locking a
// record again reads nothing. A released record's changed bytes wait in its copy and reach the
// file when the copy goes or at Close; the last unlock still seeks to the record's place, so that
// a file that fails shows it there as before. A record whose bytes did not change is not written.
// Records read ahead of their locks (see ReadRecord) are copies like the others.
// The copies are right only while nothing but this object changes the file, which the open
// proves: through the plain context and for the unlogged files of a transaction the file is open
// with no sharing when writable and shared with readers only when read-only, so nobody else can
// write it; a logged file of a transaction is changed only by the process that holds the
// transaction's guard, through the one object that opened it. The copies go with Close, which
// comes before the transaction that gave the context ends. What the file holds after Close is
// what it held when every write went to it at the last unlock: each record ends with the bytes
// of its last write.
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
  // The copy of a record, or null; when lock is set, a copy found that is used again moves to the
  // youngest of those.
  CCopiedRecord* FindCopy(u32 id, bool lock);
  // Moves a first-use copy to the youngest of those used again.
  void MakeReused(CCopiedRecord& copy);
  // Lets the oldest copy of a list go, written first when it is dirty (a failure keeps it).
  void DropOldest(bool reused);
  // Remembers the id of a first-use copy that went (nothing when there is no memory for it);
  // ForgetGone answers true when the id was remembered, and forgets it.
  void RememberGone(u32 id);
  bool ForgetGone(u32 id);
  static size_t GonePlace(u32 id) { return (id * 2654435761u) >> (32 - kGoneBits); }
  // Adds a clean copy of bytes (S of them), just read for a lock (or read ahead), for an id
  // without one, after making room for it; nothing when the copy cannot be made. Throws when a
  // dirty copy that has to go cannot be written.
  void AddCopy(u32 id, const u8* bytes, bool ahead = false);
  // Reads the record of a lock that found no copy into buffer, with the records that follow it
  // when the record before it was read lately.
  void ReadRecord(u32 id, u8* buffer);
  // The bytes of a record that is not locked, from its copy or the file, into buffer.
  void Fill(u32 id, u8* buffer);
  void DropCopy(u32 id);
  // Writes a dirty copy to its place: throws when the seek fails; the count written is not
  // looked at, as for every record.
  void WriteCopy(u32 id, CCopiedRecord& copy);
  // The last unlock of a record: a dirty one seeks to its place (throwing when that fails) and
  // leaves changed bytes in its copy, or writes them when it has none.
  void Release(u32 id, const CCachedRecord& record);

  CFileSystem::IContext* m_pContext = nullptr;  // not owned; null while closed
  u32 m_dwWritable = 0;
  CFileSystem::IFile* m_pFile = nullptr;
  u32 m_cbRecord = 0;
  u32 m_dwMaxId = 0;
  std::vector<u32> m_vecFree;  // strictly descending
  std::map<u32, CCachedRecord> m_mapCache;
  std::map<const void*, u32> m_mapBuffers;  // buffer address to id, for the records in the cache
  std::unique_ptr<u8, CFreeDeleter> m_pbZero;  // S zero bytes, while open writable
  std::unordered_map<u32, CCopiedRecord> m_mapCopies;  // id to the copy of the record
  // The ids of the copies: [0] those made for a first use, oldest last; [1] those of records used
  // again, longest unused last.
  std::list<u32> m_alstAge[2];
  u64 m_cbFirstUse = 0;  // the bytes of the copies in m_alstAge[0]
  // The ids of copies that went from m_alstAge[0] by their places (0 for none); empty until the
  // first one goes.
  std::vector<u32> m_vecGone;
  // Nodes of m_mapCache and m_mapBuffers taken out together at a last unlock, with the
  // record's buffer, for the next locks: m_aSpare[0, m_nSpare).
  struct CSpare {
    std::map<u32, CCachedRecord>::node_type nhRecord;
    std::map<const void*, u32>::node_type nhBuffer;
  };
  CSpare m_aSpare[kMaxSpareBuffers];
  size_t m_nSpare = 0;
  // The ids of the records read last for locks (0 for none), the latest at m_iMiss.
  u32 m_adwMisses[kMissesKept] = {};
  size_t m_iMiss = 0;
  u64 m_cbCopies = 0;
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
// first failure. The dirty copies go first, in the order of their ids, then the dirty locked
// records, whose bytes are younger than any copy of theirs.
void CRecordFile::CImpl::WriteBackAll() {
  std::vector<u32> vecDirty;
  for (const auto& entry : m_mapCopies) {
    if (entry.second.bDirty) vecDirty.push_back(entry.first);
  }
  std::sort(vecDirty.begin(), vecDirty.end());
  for (u32 id : vecDirty) WriteCopy(id, m_mapCopies.find(id)->second);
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
  g_cbCopies.fetch_sub(m_cbCopies);
  m_mapCopies.clear();
  m_alstAge[0].clear();
  m_alstAge[1].clear();
  m_cbFirstUse = 0;
  std::vector<u32>().swap(m_vecGone);
  for (u32& id : m_adwMisses) id = 0;
  while (m_nSpare > 0) m_aSpare[--m_nSpare] = CSpare();
  m_cbCopies = 0;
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
  // The zeros replace whatever a copy of the id still held to be written.
  DropCopy(id);
  m_pFile->Write(m_pbZero.get(), m_cbRecord);
  return id;
}

// Locks of a copy made lately for a first use leave it where it is: records are often locked a
// few times in a row and then not again, and only a lock after the copy went (its id remembered
// as gone) shows a record that is used again.
CCopiedRecord* CRecordFile::CImpl::FindCopy(u32 id, bool lock) {
  auto it = m_mapCopies.find(id);
  if (it == m_mapCopies.end()) return nullptr;
  CCopiedRecord& copy = it->second;
  if (lock && copy.bReused) m_alstAge[1].splice(m_alstAge[1].begin(), m_alstAge[1], copy.itAge);
  if (lock) copy.bAhead = false;
  return &copy;
}

void CRecordFile::CImpl::MakeReused(CCopiedRecord& copy) {
  m_cbFirstUse -= m_cbRecord;
  m_alstAge[1].splice(m_alstAge[1].begin(), m_alstAge[0], copy.itAge);
  copy.bReused = true;
}

void CRecordFile::CImpl::DropOldest(bool reused) {
  const u32 oldest = m_alstAge[reused].back();
  CCopiedRecord& copy = m_mapCopies.find(oldest)->second;
  if (copy.bDirty) WriteCopy(oldest, copy);
  const bool ahead = copy.bAhead;
  DropCopy(oldest);
  if (!reused && !ahead) RememberGone(oldest);
}

void CRecordFile::CImpl::RememberGone(u32 id) {
  if (m_vecGone.empty()) {
    // The memory is an aid only, like the copies.
    try {
      m_vecGone.assign(kGonePlaces, 0);
    } catch (...) {
      return;
    }
  }
  m_vecGone[GonePlace(id)] = id;
}

bool CRecordFile::CImpl::ForgetGone(u32 id) {
  if (m_vecGone.empty() || m_vecGone[GonePlace(id)] != id) return false;
  m_vecGone[GonePlace(id)] = 0;
  return true;
}

// A copy is an aid only: when the bound leaves no room, or the heap none, the record is read
// from the file again when it is next needed. Room is made from the first-use copies first.
void CRecordFile::CImpl::AddCopy(u32 id, const u8* bytes, bool ahead) {
  if (m_cbRecord == 0 || m_cbRecord > kMaxFirstUseBytes) return;
  const bool reused = !ahead && ForgetGone(id);
  while (!reused && m_cbFirstUse + m_cbRecord > kMaxFirstUseBytes) DropOldest(false);
  while (g_cbCopies.fetch_add(m_cbRecord) + m_cbRecord > kMaxCopyBytes) {
    g_cbCopies.fetch_sub(m_cbRecord);
    if (!m_alstAge[0].empty())
      DropOldest(false);
    else if (!m_alstAge[1].empty())
      DropOldest(true);
    else
      return;
  }
  std::unique_ptr<u8, CFreeDeleter> pbBytes(static_cast<u8*>(malloc(m_cbRecord)));
  if (pbBytes == nullptr) {
    g_cbCopies.fetch_sub(m_cbRecord);
    return;
  }
  memcpy(pbBytes.get(), bytes, m_cbRecord);
  m_alstAge[0].push_front(id);
  m_mapCopies[id] = CCopiedRecord{std::move(pbBytes), m_alstAge[0].begin(), false, false, ahead};
  m_cbCopies += m_cbRecord;
  m_cbFirstUse += m_cbRecord;
  // A record locked again after its first copy went is taken as used again at once.
  if (reused) MakeReused(m_mapCopies.find(id)->second);
}

// Only records that have neither a copy nor a lock are read ahead, so what the file holds of them
// is their latest bytes; which ones they are is settled before any copy is added, since making
// room may write a dirty copy to the file.
void CRecordFile::CImpl::ReadRecord(u32 id, u8* buffer) {
  const bool bFollows = id > 1 && std::find(std::begin(m_adwMisses), std::end(m_adwMisses),
                                            id - 1) != std::end(m_adwMisses);
  m_iMiss = (m_iMiss + 1) % kMissesKept;
  m_adwMisses[m_iMiss] = id;
  u32 nAhead = 0;
  if (bFollows && m_cbRecord != 0 && m_cbRecord <= kReadAheadBytes / 2) {
    nAhead = std::min<u32>(kReadAheadBytes / m_cbRecord - 1, m_dwMaxId - id);
    // The run stops before the first record that has a copy, is locked or is free.
    for (u32 i = 1; i <= nAhead; ++i) {
      const u32 next = id + i;
      if (m_mapCopies.count(next) != 0 || m_mapCache.count(next) != 0 || IsFree(next)) {
        nAhead = i - 1;
        break;
      }
    }
  }
  SeekToRecord(id);
  if (nAhead == 0) {
    Check(m_pFile->Read(buffer, m_cbRecord) == m_cbRecord);
    AddCopy(id, buffer);
    return;
  }
  std::vector<u8> vecRun(static_cast<size_t>(m_cbRecord) * (nAhead + 1));
  const u32 cbRead = m_pFile->Read(vecRun.data(), static_cast<u32>(vecRun.size()));
  Check(cbRead >= m_cbRecord);
  memcpy(buffer, vecRun.data(), m_cbRecord);
  AddCopy(id, buffer);
  // A file that ends early gives copies of the whole records it holds only.
  nAhead = std::min(nAhead, cbRead / m_cbRecord - 1);
  for (u32 i = 1; i <= nAhead; ++i)
    AddCopy(id + i, vecRun.data() + static_cast<size_t>(m_cbRecord) * i, true);
}

void CRecordFile::CImpl::DropCopy(u32 id) {
  auto it = m_mapCopies.find(id);
  if (it == m_mapCopies.end()) return;
  if (!it->second.bReused) m_cbFirstUse -= m_cbRecord;
  m_alstAge[it->second.bReused].erase(it->second.itAge);
  m_mapCopies.erase(it);
  m_cbCopies -= m_cbRecord;
  g_cbCopies.fetch_sub(m_cbRecord);
}

void CRecordFile::CImpl::WriteCopy(u32 id, CCopiedRecord& copy) {
  SeekToRecord(id);
  m_pFile->Write(copy.pbBytes.get(), m_cbRecord);
  copy.bDirty = false;
}

void CRecordFile::CImpl::Release(u32 id, const CCachedRecord& record) {
  if (!record.bDirty) return;
  SeekToRecord(id);
  CCopiedRecord* copy = FindCopy(id, false);
  if (copy == nullptr) {
    m_pFile->Write(record.pbBuffer.get(), m_cbRecord);
  } else if (memcmp(copy->pbBytes.get(), record.pbBuffer.get(), m_cbRecord) != 0) {
    memcpy(copy->pbBytes.get(), record.pbBuffer.get(), m_cbRecord);
    copy->bDirty = true;
  }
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
    return it->second.pbBuffer.get();
  }
  if (m_nSpare > 0) {
    // A failure to fill the buffer lets it go with its nodes.
    CSpare spare = std::move(m_aSpare[--m_nSpare]);
    u8* pb = spare.nhRecord.mapped().pbBuffer.get();
    Fill(id, pb);
    spare.nhRecord.key() = id;
    spare.nhRecord.mapped().dwLocks = 1;
    spare.nhRecord.mapped().bDirty = writable != 0;
    spare.nhBuffer.mapped() = id;
    m_mapCache.insert(std::move(spare.nhRecord));
    m_mapBuffers.insert(std::move(spare.nhBuffer));
    return pb;
  }
  std::unique_ptr<u8, CFreeDeleter> pbBuffer(static_cast<u8*>(malloc(m_cbRecord ? m_cbRecord : 1)));
  Check(pbBuffer != nullptr);
  Fill(id, pbBuffer.get());
  u8* pb = pbBuffer.get();
  m_mapCache[id] = CCachedRecord{std::move(pbBuffer), 1, writable != 0};
  m_mapBuffers[pb] = id;
  return pb;
}

void CRecordFile::CImpl::Fill(u32 id, u8* buffer) {
  if (const CCopiedRecord* copy = FindCopy(id, true)) {
    memcpy(buffer, copy->pbBytes.get(), m_cbRecord);
  } else {
    ReadRecord(id, buffer);
  }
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
  Release(it->first, record);
  if (m_nSpare < kMaxSpareBuffers && m_cbRecord <= kMaxSpareRecord) {
    CSpare& spare = m_aSpare[m_nSpare++];
    spare.nhBuffer = m_mapBuffers.extract(itBuffer);
    spare.nhRecord = m_mapCache.extract(it);
  } else {
    m_mapBuffers.erase(itBuffer);
    m_mapCache.erase(it);
  }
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
