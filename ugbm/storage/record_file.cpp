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
#include <memory>
#include <vector>

#include "ugbm/exception.h"
#include "ugbm/storage/flat_index.h"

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
// Buffers of released records and dropped copies that a file keeps for its next locks and copies,
// when its records are at most kMaxSpareRecord bytes.
const size_t kMaxSpareBuffers = 4;
const u32 kMaxSpareRecord = 64u << 10;
// No slot, no list member.
const u32 kNone = CFlatIndex::kNone;
std::atomic<u64> g_cbCopies(0);

u32 GetU32(const u8* pb) {
  return static_cast<u32>(pb[0]) | static_cast<u32>(pb[1]) << 8 |
         static_cast<u32>(pb[2]) << 16 | static_cast<u32>(pb[3]) << 24;
}

void PutU32(u8* pb, u32 value) {
  for (int i = 0; i < 4; ++i) pb[i] = static_cast<u8>(value >> (8 * i));
}

// One record pinned in memory, in a slot of CImpl::m_vecLocked (pbBuffer null: a free slot).
struct CLockedRecord {
  u8* pbBuffer;  // S bytes from the C heap
  u32 dwId;
  u32 dwLocks;
  bool bDirty;  // set by any writable lock
};

// A record's bytes kept after its locks went, in a slot of CImpl::m_vecCopies (pbBytes null: a
// free slot): those of the file, or (dirty) those that its last writable lock left and that still
// have to be written. The slots of each age list are linked through their numbers.
struct CCopiedRecord {
  u8* pbBytes;  // S bytes from the C heap
  u32 dwId;
  u32 dwYounger, dwOlder;  // the neighbours in CImpl's age list m_aAge[bReused], or kNone
  bool bReused;            // locked again after an earlier copy went
  bool bDirty;
  bool bAhead;  // read ahead and not locked since: its going leaves no memory of its id
};

}  // namespace

// Writes a locked record back to its place when it is dirty.
class CRecordFile::CWriteBack {
public:
  CWriteBack(CFileSystem::IFile* file, u32 recordSize) : m_pFile(file), m_cbRecord(recordSize) {}

  // Throws when the seek fails; the count written is not looked at.
  void operator()(const CLockedRecord& record) const {
    if (!record.bDirty) return;
    u64 position = kHeaderSize + static_cast<u64>(m_cbRecord) * (record.dwId - 1);
    Check(m_pFile->Seek(static_cast<i64>(position), 0) == position);
    m_pFile->Write(record.pbBuffer, m_cbRecord);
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
// Records read ahead of their locks in a pass in id order are not copied one by one: the last
// run read (see ReadRecord) is kept whole and serves their locks and peeks, and a released
// record of the run is compared with it. The run holds what the file holds for each of its ids:
// none of them has a copy (a run is read only over records without one, and no copy is made for
// an id in the run), and every write of one of them to the file writes the run's bytes too, or
// ends the run when the write falls short. A record of the run that is still locked when the
// next run replaces it gets a copy of the run's bytes first, so that its unlock can still tell
// whether it changed. Tree files, whose records are all taken as used again, copy the records
// of their runs instead.
// The copies are right only while nothing but this object changes the file, which the open
// proves: through the plain context and for the unlogged files of a transaction the file is open
// with no sharing when writable and shared with readers only when read-only, so nobody else can
// write it; a logged file of a transaction is changed only by the process that holds the
// transaction's guard, through the one object that opened it. The copies go with Close, which
// comes before the transaction that gave the context ends. What the file holds after Close is
// what it held when every write went to it at the last unlock: each record ends with the bytes
// of its last write.
// Locked records and copies live in slot vectors found through flat indexes, so that a lock
// that finds its copy costs two probes of small tables and no allocation.
class CRecordFile::CImpl {
public:
  CImpl() = default;
  ~CImpl() { Reset(); }
  CImpl(const CImpl&) = delete;
  CImpl& operator=(const CImpl&) = delete;

  void Open(CFileSystem::IContext* context, const char* path, int writable);
  void Close();
  u32 GetMaxId() const { return m_dwMaxId; }
  u32 GetRecordSize() const { return m_cbRecord; }
  int Exists(u32 id) const { return id != 0 && id <= m_dwMaxId && !IsFree(id); }
  u32 Add();
  void* Lock(u32 id, int writable, bool once);
  const void* Peek(u32 id);
  int IsLocked(u32 id) const { return m_ixLocked.Find(id) != kNone; }
  void Unlock(const void* buffer);
  void Remove(u32 id);
  u64 GetChangeCount() const { return m_qwChanges; }
  void KeepCopiesAsUsedAgain() { m_bUsedAgain = true; }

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
  // The age lists: a slot taken in as the youngest of list reused, and taken out of its list.
  void LinkYoungest(u32 slot, bool reused);
  void Unlink(u32 slot);
  // Moves a first-use copy to the youngest of those used again.
  void MakeReused(u32 slot);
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
  // Reads the record of a lock that found neither copy nor run into buffer, with the records
  // that follow it when the record before it was read lately.
  void ReadRecord(u32 id, u8* buffer);
  bool InRun(u32 id) const { return id - m_dwRunFirst < m_nRun; }
  u8* RunBytes(u32 id) const {
    return m_pbRun.get() + static_cast<size_t>(m_cbRecord) * (id - m_dwRunFirst);
  }
  // What a write of bytes to the record of id, which wrote written of its S bytes, means to the
  // run: its bytes are the run's, or the run ends.
  void Wrote(u32 id, const u8* bytes, u32 written);
  // The run ends; its records that are locked get copies of its bytes.
  void LeaveRun();
  // The bytes of a record that is not locked, from the run, its copy or the file, into buffer.
  // For a lock once, the copy found is left where it is, and a record read gets a copy as if read
  // ahead: it neither counts as used again nor leaves its id remembered when it goes.
  void Fill(u32 id, u8* buffer, bool once);
  void DropCopy(u32 id);
  // Writes a dirty copy to its place: throws when the seek fails; the count written is not
  // looked at, as for every record.
  void WriteCopy(CCopiedRecord& copy);
  // The last unlock of a record: a dirty one seeks to its place (throwing when that fails) and
  // leaves changed bytes in its copy, or writes them when it has none.
  void Release(const CLockedRecord& record);
  // A buffer for a new lock: a spare one, else one from the heap; throws when there is none.
  u8* TakeBuffer();
  // Keeps a buffer no lock holds any more as a spare, or frees it.
  void GiveBuffer(u8* buffer);

  CFileSystem::IContext* m_pContext = nullptr;  // not owned; null while closed
  u32 m_dwWritable = 0;
  CFileSystem::IFile* m_pFile = nullptr;
  u32 m_cbRecord = 0;
  u32 m_dwMaxId = 0;
  std::vector<u32> m_vecFree;  // strictly descending
  // S zero bytes, while open writable.
  std::unique_ptr<u8, void (*)(void*)> m_pbZero{nullptr, free};
  // The locked records by slot, their free slots, and the slots by id and by buffer address.
  std::vector<CLockedRecord> m_vecLocked;
  std::vector<u32> m_vecFreeLocked;
  CFlatIndex m_ixLocked;
  CFlatIndex m_ixBuffers;
  // The copies by slot, their free slots, and the slots by id.
  std::vector<CCopiedRecord> m_vecCopies;
  std::vector<u32> m_vecFreeCopies;
  CFlatIndex m_ixCopies;
  // The age lists of the copies: [0] those made for a first use, [1] those of records used
  // again; each from its youngest (the one locked last) to its oldest, which goes first.
  struct CAgeList {
    u32 dwYoungest = kNone;
    u32 dwOldest = kNone;
  };
  CAgeList m_aAge[2];
  u64 m_cbFirstUse = 0;  // the bytes of the copies in m_aAge[0]
  // The ids of copies that went from m_aAge[0] by their places (0 for none); empty until the
  // first one goes.
  std::vector<u32> m_vecGone;
  // Buffers of released records and of copies that went, kept for the next locks and copies:
  // m_apbSpare[0, m_nSpare).
  u8* m_apbSpare[kMaxSpareBuffers] = {};
  size_t m_nSpare = 0;
  // S bytes for a record that Peek reads from the file, once a peek has read one.
  std::unique_ptr<u8, void (*)(void*)> m_pbPeek{nullptr, free};
  // kReadAheadBytes for the runs of records read ahead, once a file has read one; the records
  // m_dwRunFirst to m_dwRunFirst + m_nRun - 1 of the last run are in it (none when m_nRun is 0).
  std::unique_ptr<u8, void (*)(void*)> m_pbRun{nullptr, free};
  u32 m_dwRunFirst = 0;
  u32 m_nRun = 0;
  // The ids of the records read last for locks (0 for none), the latest at m_iMiss.
  u32 m_adwMisses[kMissesKept] = {};
  size_t m_iMiss = 0;
  u64 m_cbCopies = 0;
  // Moved by every step that may change the bytes a lock or peek shows of a record that is not
  // locked (see CRecordFile::GetChangeCount); Reset leaves it alone.
  u64 m_qwChanges = 0;
  bool m_bUsedAgain = false;  // every record read (not read ahead) is taken as used again
};

void CRecordFile::CImpl::Open(CFileSystem::IContext* context, const char* path, int writable) {
  Close();
  ++m_qwChanges;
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
  ++m_qwChanges;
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
// records in the order of theirs, whose bytes are younger than any copy of theirs.
void CRecordFile::CImpl::WriteBackAll() {
  std::vector<std::pair<u32, u32>> vecDirty;  // id and slot
  for (u32 slot = 0; slot < m_vecCopies.size(); ++slot) {
    const CCopiedRecord& copy = m_vecCopies[slot];
    if (copy.pbBytes != nullptr && copy.bDirty) vecDirty.emplace_back(copy.dwId, slot);
  }
  std::sort(vecDirty.begin(), vecDirty.end());
  for (const auto& dirty : vecDirty) WriteCopy(m_vecCopies[dirty.second]);
  vecDirty.clear();
  for (u32 slot = 0; slot < m_vecLocked.size(); ++slot) {
    const CLockedRecord& record = m_vecLocked[slot];
    if (record.pbBuffer != nullptr && record.bDirty) vecDirty.emplace_back(record.dwId, slot);
  }
  std::sort(vecDirty.begin(), vecDirty.end());
  CWriteBack writeBack(m_pFile, m_cbRecord);
  for (const auto& dirty : vecDirty) writeBack(m_vecLocked[dirty.second]);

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
  for (CCopiedRecord& copy : m_vecCopies) free(copy.pbBytes);
  std::vector<CCopiedRecord>().swap(m_vecCopies);
  std::vector<u32>().swap(m_vecFreeCopies);
  m_ixCopies.Clear();
  m_aAge[0] = m_aAge[1] = CAgeList();
  m_bUsedAgain = false;
  m_cbFirstUse = 0;
  std::vector<u32>().swap(m_vecGone);
  for (u32& id : m_adwMisses) id = 0;
  m_pbRun.reset();
  m_dwRunFirst = m_nRun = 0;
  m_pbPeek.reset();
  while (m_nSpare > 0) free(m_apbSpare[--m_nSpare]);
  m_cbCopies = 0;
  m_pbZero.reset();
  for (CLockedRecord& record : m_vecLocked) free(record.pbBuffer);
  std::vector<CLockedRecord>().swap(m_vecLocked);
  std::vector<u32>().swap(m_vecFreeLocked);
  m_ixLocked.Clear();
  m_ixBuffers.Clear();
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
  ++m_qwChanges;
  SeekToRecord(id);
  // The zeros replace whatever a copy of the id still held to be written.
  DropCopy(id);
  Wrote(id, m_pbZero.get(), m_pFile->Write(m_pbZero.get(), m_cbRecord));
  return id;
}

void CRecordFile::CImpl::LinkYoungest(u32 slot, bool reused) {
  CCopiedRecord& copy = m_vecCopies[slot];
  CAgeList& list = m_aAge[reused];
  copy.bReused = reused;
  copy.dwYounger = kNone;
  copy.dwOlder = list.dwYoungest;
  if (list.dwYoungest != kNone) m_vecCopies[list.dwYoungest].dwYounger = slot;
  list.dwYoungest = slot;
  if (list.dwOldest == kNone) list.dwOldest = slot;
}

void CRecordFile::CImpl::Unlink(u32 slot) {
  CCopiedRecord& copy = m_vecCopies[slot];
  CAgeList& list = m_aAge[copy.bReused];
  if (copy.dwYounger != kNone) m_vecCopies[copy.dwYounger].dwOlder = copy.dwOlder;
  else list.dwYoungest = copy.dwOlder;
  if (copy.dwOlder != kNone) m_vecCopies[copy.dwOlder].dwYounger = copy.dwYounger;
  else list.dwOldest = copy.dwYounger;
  copy.dwYounger = copy.dwOlder = kNone;
}

// Locks of a copy made lately for a first use leave it where it is: records are often locked a
// few times in a row and then not again, and only a lock after the copy went (its id remembered
// as gone) shows a record that is used again.
CCopiedRecord* CRecordFile::CImpl::FindCopy(u32 id, bool lock) {
  const u32 slot = m_ixCopies.Find(id);
  if (slot == kNone) return nullptr;
  CCopiedRecord& copy = m_vecCopies[slot];
  if (lock && copy.bReused && m_aAge[1].dwYoungest != slot) {
    Unlink(slot);
    LinkYoungest(slot, true);
  }
  if (lock) copy.bAhead = false;
  return &copy;
}

void CRecordFile::CImpl::MakeReused(u32 slot) {
  m_cbFirstUse -= m_cbRecord;
  Unlink(slot);
  LinkYoungest(slot, true);
}

void CRecordFile::CImpl::DropOldest(bool reused) {
  CCopiedRecord& copy = m_vecCopies[m_aAge[reused].dwOldest];
  const u32 oldest = copy.dwId;
  if (copy.bDirty) WriteCopy(copy);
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
  // The run serves the records it holds.
  if (m_cbRecord == 0 || m_cbRecord > kMaxFirstUseBytes || InRun(id)) return;
  const bool reused = !ahead && (m_bUsedAgain || ForgetGone(id));
  while (!reused && m_cbFirstUse + m_cbRecord > kMaxFirstUseBytes) DropOldest(false);
  while (g_cbCopies.fetch_add(m_cbRecord) + m_cbRecord > kMaxCopyBytes) {
    g_cbCopies.fetch_sub(m_cbRecord);
    if (m_aAge[0].dwOldest != kNone)
      DropOldest(false);
    else if (m_aAge[1].dwOldest != kNone)
      DropOldest(true);
    else
      return;
  }
  // A copy's buffer is a spare one when there is one (a copy that went gave it back).
  u8* pbBytes = m_nSpare > 0 ? m_apbSpare[--m_nSpare] : static_cast<u8*>(malloc(m_cbRecord));
  u32 slot = kNone;
  try {
    Check(pbBytes != nullptr);
    if (m_vecFreeCopies.empty()) {
      // The free slots always have room for every slot, so that a copy can go without failing.
      m_vecFreeCopies.reserve(m_vecCopies.size() + 1);
      m_vecCopies.push_back(CCopiedRecord{});
      m_vecFreeCopies.push_back(static_cast<u32>(m_vecCopies.size() - 1));
    }
    slot = m_vecFreeCopies.back();
    m_ixCopies.Insert(id, slot);
  } catch (...) {
    if (pbBytes != nullptr) GiveBuffer(pbBytes);
    g_cbCopies.fetch_sub(m_cbRecord);
    return;
  }
  m_vecFreeCopies.pop_back();
  memcpy(pbBytes, bytes, m_cbRecord);
  m_vecCopies[slot] = CCopiedRecord{pbBytes, id, kNone, kNone, false, false, ahead};
  LinkYoungest(slot, false);
  m_cbCopies += m_cbRecord;
  m_cbFirstUse += m_cbRecord;
  // A record locked again after its first copy went is taken as used again at once.
  if (reused) MakeReused(slot);
}

// Only records that have neither a copy nor a lock are read ahead, so what the file holds of them
// is their latest bytes; which ones they are is settled after the run before is left, since
// making room for a copy may write a dirty copy to the file, and before any copy is added. The
// record just past the run before follows it as the record after a miss does.
void CRecordFile::CImpl::ReadRecord(u32 id, u8* buffer) {
  const bool bFollows =
      (id > 1 && std::find(std::begin(m_adwMisses), std::end(m_adwMisses), id - 1) !=
                     std::end(m_adwMisses)) ||
      (m_nRun != 0 && id == m_dwRunFirst + m_nRun);
  m_iMiss = (m_iMiss + 1) % kMissesKept;
  m_adwMisses[m_iMiss] = id;
  const bool bRun = bFollows && m_cbRecord != 0 && m_cbRecord <= kReadAheadBytes / 2 &&
                    id < m_dwMaxId;
  if (bRun) LeaveRun();
  u32 nAhead = 0;
  if (bRun) {
    nAhead = std::min<u32>(kReadAheadBytes / m_cbRecord - 1, m_dwMaxId - id);
    // The run stops before the first record that has a copy, is locked or is free.
    for (u32 i = 1; i <= nAhead; ++i) {
      const u32 next = id + i;
      if (m_ixCopies.Find(next) != kNone || m_ixLocked.Find(next) != kNone || IsFree(next)) {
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
  if (m_pbRun == nullptr) {
    m_pbRun.reset(static_cast<u8*>(malloc(kReadAheadBytes)));
    Check(m_pbRun != nullptr);
  }
  const u8* pbRun = m_pbRun.get();
  const u32 cbRun = m_cbRecord * (nAhead + 1);
  const u32 cbRead = m_pFile->Read(m_pbRun.get(), cbRun);
  Check(cbRead >= m_cbRecord);
  memcpy(buffer, pbRun, m_cbRecord);
  // A file that ends early gives the whole records it holds only.
  nAhead = std::min(nAhead, cbRead / m_cbRecord - 1);
  if (m_bUsedAgain) {
    AddCopy(id, buffer);
    for (u32 i = 1; i <= nAhead; ++i)
      AddCopy(id + i, pbRun + static_cast<size_t>(m_cbRecord) * i, true);
    return;
  }
  m_dwRunFirst = id;
  m_nRun = nAhead + 1;
}

void CRecordFile::CImpl::Wrote(u32 id, const u8* bytes, u32 written) {
  if (!InRun(id)) return;
  if (written == m_cbRecord)
    memcpy(RunBytes(id), bytes, m_cbRecord);
  else
    LeaveRun();
}

// A copy is an aid only: a locked record that gets none is written at its unlock, changed or not.
void CRecordFile::CImpl::LeaveRun() {
  const u32 first = m_dwRunFirst, count = m_nRun;
  m_nRun = 0;
  for (u32 i = 0; i < count; ++i) {
    if (m_ixLocked.Find(first + i) == kNone) continue;
    AddCopy(first + i, RunBytes(first + i));
  }
}

void CRecordFile::CImpl::DropCopy(u32 id) {
  const u32 slot = m_ixCopies.Find(id);
  if (slot == kNone) return;
  CCopiedRecord& copy = m_vecCopies[slot];
  if (!copy.bReused) m_cbFirstUse -= m_cbRecord;
  Unlink(slot);
  m_ixCopies.Erase(id);
  GiveBuffer(copy.pbBytes);
  copy = CCopiedRecord{};
  m_vecFreeCopies.push_back(slot);  // within the room reserved for it
  m_cbCopies -= m_cbRecord;
  g_cbCopies.fetch_sub(m_cbRecord);
}

void CRecordFile::CImpl::WriteCopy(CCopiedRecord& copy) {
  SeekToRecord(copy.dwId);
  // The bytes shown stay those of the copy, unless the file did not take them all.
  const u32 cbWritten = m_pFile->Write(copy.pbBytes, m_cbRecord);
  if (cbWritten != m_cbRecord) ++m_qwChanges;
  Wrote(copy.dwId, copy.pbBytes, cbWritten);
  copy.bDirty = false;
}

void CRecordFile::CImpl::Release(const CLockedRecord& record) {
  if (!record.bDirty) return;
  SeekToRecord(record.dwId);
  if (InRun(record.dwId)) {
    if (memcmp(RunBytes(record.dwId), record.pbBuffer, m_cbRecord) != 0) {
      ++m_qwChanges;
      Wrote(record.dwId, record.pbBuffer, m_pFile->Write(record.pbBuffer, m_cbRecord));
    }
    return;
  }
  CCopiedRecord* copy = FindCopy(record.dwId, false);
  if (copy == nullptr) {
    // Nothing to compare with: the bytes may differ from the file's.
    ++m_qwChanges;
    m_pFile->Write(record.pbBuffer, m_cbRecord);
  } else if (memcmp(copy->pbBytes, record.pbBuffer, m_cbRecord) != 0) {
    ++m_qwChanges;
    memcpy(copy->pbBytes, record.pbBuffer, m_cbRecord);
    copy->bDirty = true;
  }
}

u8* CRecordFile::CImpl::TakeBuffer() {
  if (m_nSpare > 0) return m_apbSpare[--m_nSpare];
  u8* pb = static_cast<u8*>(malloc(m_cbRecord ? m_cbRecord : 1));
  Check(pb != nullptr);
  return pb;
}

void CRecordFile::CImpl::GiveBuffer(u8* buffer) {
  if (m_nSpare < kMaxSpareBuffers && m_cbRecord <= kMaxSpareRecord) {
    m_apbSpare[m_nSpare++] = buffer;
  } else {
    free(buffer);
  }
}

void* CRecordFile::CImpl::Lock(u32 id, int writable, bool once) {
  Check(IsOpen());
  Check(id != 0 && id <= m_dwMaxId);
  Check(!IsFree(id));
  Check(!writable || m_dwWritable);
  const u32 found = m_ixLocked.Find(id);
  if (found != kNone) {
    CLockedRecord& record = m_vecLocked[found];
    if (writable) record.bDirty = true;
    ++record.dwLocks;
    return record.pbBuffer;
  }
  u8* pb = TakeBuffer();
  // A failure to fill or to enter the buffer lets it go again.
  u32 slot = kNone;
  try {
    Fill(id, pb, once);
    if (m_vecFreeLocked.empty()) {
      // The free slots always have room for every slot, so that an unlock cannot fail for it.
      m_vecFreeLocked.reserve(m_vecLocked.size() + 1);
      m_vecLocked.push_back(CLockedRecord{});
      m_vecFreeLocked.push_back(static_cast<u32>(m_vecLocked.size() - 1));
    }
    slot = m_vecFreeLocked.back();
    m_ixLocked.Insert(id, slot);
    try {
      m_ixBuffers.Insert(reinterpret_cast<uintptr_t>(pb), slot);
    } catch (...) {
      m_ixLocked.Erase(id);
      throw;
    }
  } catch (...) {
    GiveBuffer(pb);
    throw;
  }
  m_vecFreeLocked.pop_back();
  m_vecLocked[slot] = CLockedRecord{pb, id, 1, writable != 0};
  return pb;
}

// What a read-only lock and its unlock do, without the buffer: the record's bytes are where
// they already are (its lock, the run, its copy), or they are read as Fill reads them, into a
// buffer of the file's own that no lock ever shares.
const void* CRecordFile::CImpl::Peek(u32 id) {
  Check(IsOpen());
  Check(id != 0 && id <= m_dwMaxId);
  Check(!IsFree(id));
  const u32 found = m_ixLocked.Find(id);
  if (found != kNone) return m_vecLocked[found].pbBuffer;
  if (InRun(id)) return RunBytes(id);
  if (const CCopiedRecord* copy = FindCopy(id, true)) return copy->pbBytes;
  if (m_pbPeek == nullptr) {
    m_pbPeek.reset(static_cast<u8*>(malloc(m_cbRecord ? m_cbRecord : 1)));
    Check(m_pbPeek != nullptr);
  }
  ReadRecord(id, m_pbPeek.get());
  return m_pbPeek.get();
}

void CRecordFile::CImpl::Fill(u32 id, u8* buffer, bool once) {
  // An id of the run has no copy.
  if (InRun(id)) {
    memcpy(buffer, RunBytes(id), m_cbRecord);
  } else if (const CCopiedRecord* copy = FindCopy(id, !once)) {
    memcpy(buffer, copy->pbBytes, m_cbRecord);
  } else if (once) {
    SeekToRecord(id);
    Check(m_pFile->Read(buffer, m_cbRecord) == m_cbRecord);
    AddCopy(id, buffer, true);
  } else {
    ReadRecord(id, buffer);
  }
}

void CRecordFile::CImpl::Unlock(const void* buffer) {
  if (!IsOpen() || buffer == nullptr) return;
  const u32 slot = m_ixBuffers.Find(reinterpret_cast<uintptr_t>(buffer));
  if (slot == kNone) return;
  CLockedRecord& record = m_vecLocked[slot];
  if (record.dwLocks > 1) {
    --record.dwLocks;
    return;
  }
  // The last lock: a failed write-back leaves the record cached and locked once.
  Release(record);
  m_ixBuffers.Erase(reinterpret_cast<uintptr_t>(buffer));
  m_ixLocked.Erase(record.dwId);
  GiveBuffer(record.pbBuffer);
  record = CLockedRecord{};
  m_vecFreeLocked.push_back(slot);  // within the room reserved for it
}

void CRecordFile::CImpl::Remove(u32 id) {
  if (!IsOpen() || !m_dwWritable || id == 0 || id > m_dwMaxId || IsFree(id)) return;
  ++m_qwChanges;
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
void* CRecordFile::Lock(u32 id, int writable) { return m_pImpl->Lock(id, writable, false); }
void* CRecordFile::LockOnce(u32 id) { return m_pImpl->Lock(id, 0, true); }
const void* CRecordFile::Peek(u32 id) { return m_pImpl->Peek(id); }
int CRecordFile::IsLocked(u32 id) const { return m_pImpl->IsLocked(id); }
void CRecordFile::Unlock(const void* buffer) { m_pImpl->Unlock(buffer); }
void CRecordFile::Remove(u32 id) { m_pImpl->Remove(id); }
u64 CRecordFile::GetChangeCount() const { return m_pImpl->GetChangeCount(); }
void CRecordFile::KeepCopiesAsUsedAgain() { m_pImpl->KeepCopiesAsUsedAgain(); }

}  // namespace ugbm
