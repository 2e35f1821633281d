// The file view: construction, flush and release, the comment records, the flag getters and
// group propagation. The record's layout is the table in file_info.h.
//
// A view is built in two phases. The first only reads and checks: the record's group ("hash_db",
// the list file and the master's record), its comment record, the resolution of merged
// attributes and, for a member, the master's list and the file-list trees that synchronisation
// will touch. The second makes the changes: the list file's save, the counts and removals of
// the aliases met, and the synchronisation with the master. So a view that cannot be built over
// a damaged record fails before it has changed anything; only a failing store or file operation
// inside the second phase can leave changes behind, which the caller undoes by ending the
// transaction without commit.

#include "ugbm/database/file_info.h"

#include <string.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "ugbm/byte_order.h"
#include "ugbm/database/att_info.h"
#include "ugbm/database/sync_file.h"
#include "ugbm/exception.h"

namespace ugbm {
namespace {

// The length of a text field: up to its terminator, never past the field's size.
u32 FieldLength(const void* field, u32 size) {
  const void* pvEnd = memchr(field, '\0', size);
  return pvEnd ? static_cast<u32>(static_cast<const char*>(pvEnd) - static_cast<const char*>(field))
               : size;
}

// A text field as a string.
std::string FieldText(const void* field, u32 size) {
  return std::string(static_cast<const char*>(field), FieldLength(field, size));
}

// A record of a record file locked for reading, unlocked when this goes. A look once is a look at
// a record the view does not expect to come back to soon (CRecordFile::LockOnce).
class CReadLock {
public:
  CReadLock(CRecordFile& file, u32 id, bool once = false)
      : m_file(file), m_pv(once ? file.LockOnce(id) : file.Lock(id, 0)) {}
  ~CReadLock() {
    try {
      m_file.Unlock(m_pv);
    } catch (...) {
    }
  }
  CReadLock(const CReadLock&) = delete;
  CReadLock& operator=(const CReadLock&) = delete;
  const u8* Bytes() const { return static_cast<const u8*>(m_pv); }

private:
  CRecordFile& m_file;
  const void* m_pv;
};

// Takes the room of the database object's spare buffer when it has more; buffer ends empty.
template <class TBuffer>
void TakeSpare(TBuffer& buffer, TBuffer& spare) noexcept {
  if (spare.capacity() > buffer.capacity()) buffer.swap(spare);
  buffer.clear();
}

// Leaves a buffer's room (up to a bound) to the spare when it has more; the buffer's contents go.
template <class TBuffer>
void GiveSpare(TBuffer& buffer, TBuffer& spare, size_t maxCapacity) noexcept {
  if (buffer.capacity() > spare.capacity() && buffer.capacity() <= maxCapacity) buffer.swap(spare);
}

bool Contains(const std::vector<u32>& ids, u32 id) {
  for (u32 each : ids)
    if (each == id) return true;
  return false;
}

}  // namespace

// The outcome of resolving stored attribute ids, worked out before anything changes: the
// references each alias record loses and the aliases whose count reaches 0 on the way. Aliases
// marked removed count as missing for the stored ids that follow, as they would be had each
// record been lowered as it was passed.
class CFileInfo::CAliasPlan {
public:
  explicit CAliasPlan(CUGB::CImpl* db) : m_pDB(db) {}

  // Appends the resolution of stored to list (no duplicates). Answers true when an alias or a
  // record of an unknown kind was met. A writable resolution lowers the aliases it passes.
  bool Resolve(const std::vector<u32>& stored, bool writable, std::vector<u32>& list) {
    return Resolve(stored.size(), [&](size_t i) { return stored[i]; }, writable, list);
  }
  // The same for ids read by index (count of them) from where the caller keeps them.
  template <class TIdAt>
  bool Resolve(size_t count, const TIdAt& idAt, bool writable, std::vector<u32>& list) {
    bool bMet = false;
    list.reserve(list.size() + count);
    // The merged records the chain of one stored id has passed: only they lead on, so only they
    // can be met again.
    std::vector<u32> vecPassed;
    for (size_t iStored = 0; iStored < count; ++iStored) {
      const u32 dwStored = idAt(iStored);
      // A chain that comes back to an id it passed ends there: the stored id is dropped as if
      // its chain ended in a missing record, and no record loses more than one reference.
      vecPassed.clear();
      for (u32 id = dwStored; id != 0;) {
        if (!m_pDB->m_rfAttInfo.Exists(id) || m_setRemoved.count(id) != 0) break;
        if (Contains(vecPassed, id)) break;
        // The three words are read at once from the peeked record (the layout in att_info.h):
        // its bytes last only until the next call on the store.
        const u8* pbAtt = static_cast<const u8*>(m_pDB->m_rfAttInfo.Peek(id));
        const u32 dwKind = LoadU32(pbAtt);
        const u32 dwRefCount = LoadU32(pbAtt + m_pDB->m_cbAttName + 4);
        const u32 dwTarget = LoadU32(pbAtt + m_pDB->m_cbAttName + 8);
        if (dwKind == ATK_NORMAL) {
          if (!Contains(list, id)) list.push_back(id);
          break;
        }
        bMet = true;
        // A record of another kind may come from a newer program: it is left as it is.
        if (dwKind != ATK_MERGED) break;
        vecPassed.push_back(id);
        const u32 dwNext = dwTarget;
        if (writable) {
          const u32 dwCount = dwRefCount;
          u32& nLowered = m_mapLowered[id];
          // Counts never wrap below 0; only a count this view brings to 0 removes the record.
          if (dwCount > nLowered) {
            ++nLowered;
            if (dwCount == nLowered) m_setRemoved.insert(id);
          }
        }
        id = dwNext;
      }
    }
    return bMet;
  }

  // Lowers the counts and frees the records that reach 0.
  void Apply() {
    for (const auto& lowered : m_mapLowered) {
      if (lowered.second == 0) continue;
      {
        CAttInfo att(m_pDB, lowered.first, true);
        const u32 dwCount = LoadU32(att.RefCount());
        StoreU32(att.RefCount(), dwCount > lowered.second ? dwCount - lowered.second : 0);
      }
      if (m_setRemoved.count(lowered.first) != 0) m_pDB->m_rfAttInfo.Remove(lowered.first);
    }
  }

private:
  CUGB::CImpl* m_pDB;
  std::map<u32, u32> m_mapLowered;
  std::set<u32> m_setRemoved;
};

// --- construction and release ------------------------------------------------------------------

CFileInfo::CFileInfo(CUGB::CImpl* db, u32 id, bool writable)
    : m_pDB(db),
      m_dwId(id),
      m_dwMaster(0),
      m_bWritable(writable ? 1 : 0),
      m_pbRecord(nullptr),
      m_offFlags(0),
      m_offPath(4),
      m_offHash(4 + db->m_cbPath),
      m_offCommentId(4 + db->m_cbPath + db->m_cbHash),
      m_offUserData(8 + db->m_cbPath + db->m_cbHash),
      m_offAttCount(8 + db->m_cbPath + db->m_cbHash + db->m_cbFileUserData),
      m_offAttIds(12 + db->m_cbPath + db->m_cbHash + db->m_cbFileUserData),
      m_bDirty(0),
      m_dwSerial(db->m_dwTransactionSerial) {
  Check(db->InTransaction());
  TakeSpare(m_strComment, db->m_strSpareComment);
  m_pbRecord = static_cast<u8*>(db->m_rfFileInfo.Lock(id, writable ? 1 : 0));
  try {
    Load();
  } catch (...) {
    try {
      db->m_rfFileInfo.Unlock(m_pbRecord);
    } catch (...) {
    }
    m_pbRecord = nullptr;
    throw;
  }
}

void CFileInfo::Load() {
  // Checks, in the order the view needs them; nothing changes here.
  std::optional<CSyncFile> pList;
  // What the transaction kept of a member's master; it stays valid through the reads below,
  // which change neither the kept lists nor any record.
  const CKeptLists::KEPTLIST* pKept = nullptr;
  if ((Flags() & FIF_HASH) != 0) {
    Check(m_pDB->m_cbHash != 0);
    // A value shorter than 4 bytes reads as its bytes followed by zeros.
    u8 abMaster[4] = {0, 0, 0, 0};
    m_pDB->m_btHash.ReadValue(reinterpret_cast<const char*>(Hash()), m_pDB->m_cbHash,
                              reinterpret_cast<char*>(abMaster), sizeof abMaster, 0);
    const u32 dwMaster = LoadU32(abMaster);
    pList.emplace(m_pDB, Hash(), dwMaster);
    if (pList->GetCount() > 0) {
      m_dwMaster = dwMaster;
      TakeSpare(m_vecSync, m_pDB->m_vecSpareSync);
      m_vecSync.reserve(1 + pList->m_vecIds.size());
      m_vecSync.push_back(dwMaster);
      m_vecSync.insert(m_vecSync.end(), pList->m_vecIds.begin(), pList->m_vecIds.end());
      // A valid kept state was taken from bytes that passed this check and that the master's
      // record still shows.
      if (m_dwMaster != m_dwId && (pKept = KeptMaster()) == nullptr) CheckMasterRecord(Hash());
    }
  }
  LoadComment(m_strComment);
  CAliasPlan plan(m_pDB);
  std::vector<u32> vecAtts;
  TakeSpare(vecAtts, m_pDB->m_vecSpareAtts);
  // The stored ids are read in place from the locked record, which stays put while it is locked.
  const u32 nStored = std::min(GetU32(m_offAttCount), m_pDB->m_nMaxAtts);
  const bool bAliasMet = plan.Resolve(
      nStored, [this](size_t i) { return GetU32(m_offAttIds + 4 * static_cast<u32>(i)); },
      m_bWritable != 0, vecAtts);
  const bool bSync = m_bWritable && m_dwMaster != 0 && m_dwMaster != m_dwId;
  CMasterState master;
  if (bSync) CheckSync(plan, vecAtts, pKept, master);

  // Changes.
  if (pList) pList->Save();
  if (m_bWritable) plan.Apply();
  m_vecAtts.swap(vecAtts);
  if (bAliasMet && m_bWritable) m_bDirty = 1;
  // Without aliases on either side the master's own view would change nothing (its list was
  // saved above, its record holds no alias to resolve): what CheckSync read of it is what that
  // view would show.
  if (bSync) SyncWithMaster(bAliasMet || master.bAliasMet ? nullptr : &master);
}

// A kept state says what the stores hold while both record files' change counts equal its stamps
// and neither the master's record nor its comment record is locked: the records were not locked
// when it was read, so they show the bytes they showed then (CRecordFile::GetChangeCount), and
// the state was taken only from a record with FIF_HASH and this hash. It serves only the master
// "hash_db" names now, whose record must still be in use (an id removed moves the count too).
// Kept states go with the kept lists, at the latest when the transaction ends.
const CKeptLists::KEPTLIST* CFileInfo::KeptMaster() const {
  const CKeptLists::KEPTLIST* pKept = CSyncFile::FindMaster(m_pDB, Hash());
  if (pKept == nullptr || pKept->dwMaster != m_dwMaster) return nullptr;
  const CRecordFile& rfFiles = m_pDB->m_rfFileInfo;
  if (rfFiles.GetChangeCount() != pKept->qwFileChanges || !rfFiles.Exists(m_dwMaster) ||
      rfFiles.IsLocked(m_dwMaster))
    return nullptr;
  if (pKept->dwCommentId != 0 && m_pDB->m_cbComment != 0) {
    const CRecordFile& rfComments = m_pDB->m_rfCommentInfo;
    if (rfComments.GetChangeCount() != pKept->qwCommentChanges ||
        rfComments.IsLocked(pKept->dwCommentId))
      return nullptr;
  }
  return pKept;
}

void CFileInfo::KeepMaster(const u8* hash, const u8* record, const void* comment) {
  const u32 dwCommentId = LoadU32(record + m_offCommentId);
  if ((LoadU32(record + m_offFlags) & FIF_HASH) == 0 ||
      memcmp(record + m_offHash, hash, m_pDB->m_cbHash) != 0 ||
      (comment == nullptr && dwCommentId != 0 && m_pDB->m_cbComment != 0))
    return;
  CKeptLists::MASTERSTATE master;
  master.dwMaster = m_dwMaster;
  master.qwFileChanges = m_pDB->m_rfFileInfo.GetChangeCount();
  master.qwCommentChanges = m_pDB->m_rfCommentInfo.GetChangeCount();
  master.dwCommentId = dwCommentId;
  master.pchComment = static_cast<const char*>(comment);
  master.cchComment = comment != nullptr ? FieldLength(comment, m_pDB->m_cbComment) : 0;
  master.pbAtts = record + m_offAttIds;
  master.nAtts = std::min(LoadU32(record + m_offAttCount), m_pDB->m_nMaxAtts);
  CSyncFile::KeepMaster(m_pDB, hash, master);
}

// A master's view that goes leaves what its record and comment now show (the copies its unlock
// left, mostly) for the members' views to come, unless another view still holds the record.
void CFileInfo::KeepOwnState() {
  CRecordFile& rfFiles = m_pDB->m_rfFileInfo;
  if (m_dwMaster != m_dwId || !rfFiles.Exists(m_dwId) || rfFiles.IsLocked(m_dwId)) return;
  try {
    const u8* pbRecord = static_cast<const u8*>(rfFiles.Peek(m_dwId));
    const u32 dwCommentId = LoadU32(pbRecord + m_offCommentId);
    const void* pvComment = nullptr;
    if (dwCommentId != 0 && m_pDB->m_cbComment != 0) {
      CRecordFile& rfComments = m_pDB->m_rfCommentInfo;
      if (!rfComments.Exists(dwCommentId) || rfComments.IsLocked(dwCommentId)) return;
      pvComment = rfComments.Peek(dwCommentId);
    }
    KeepMaster(pbRecord + m_offHash, pbRecord, pvComment);
  } catch (...) {
  }
}

// The master named by "hash_db" must be a record that carries the same hash; anything else is a
// damaged database, whose views would otherwise chase each other.
void CFileInfo::CheckMasterRecord(const u8* hash) {
  CRecordFile& rfFiles = m_pDB->m_rfFileInfo;
  Check(m_dwMaster != 0 && rfFiles.Exists(m_dwMaster));
  // A member's look at its master (and CheckSync's) is a look once: the other members of the
  // group come at any distance in a pass, mostly too late for a copy to help them.
  CReadLock master(rfFiles, m_dwMaster, true);
  Check((LoadU32(master.Bytes() + m_offFlags) & FIF_HASH) != 0 &&
        memcmp(master.Bytes() + m_offHash, hash, m_pDB->m_cbHash) == 0);
}

// What the synchronisation with the master will read: the master's comment record, its list as
// its own writable view will resolve it, and the file-list trees of the attributes that this
// file gains or loses.
void CFileInfo::CheckSync(const CAliasPlan& plan, const std::vector<u32>& vecMine,
                          const CKeptLists::KEPTLIST* pKept, CMasterState& state) {
  std::vector<u32> vecStored;
  if (pKept != nullptr) {
    state.strComment.assign(pKept->Comment(), pKept->cchComment);
  } else {
    // What is read here is kept for the group's next members when neither record was locked.
    bool bKeep = !m_pDB->m_rfFileInfo.IsLocked(m_dwMaster);
    CReadLock master(m_pDB->m_rfFileInfo, m_dwMaster, true);
    const u32 dwCommentId = LoadU32(master.Bytes() + m_offCommentId);
    state.strComment.clear();
    if (dwCommentId != 0 && m_pDB->m_cbComment != 0) {
      bKeep = bKeep && !m_pDB->m_rfCommentInfo.IsLocked(dwCommentId);
      CReadLock comment(m_pDB->m_rfCommentInfo, dwCommentId, true);
      state.strComment = FieldText(comment.Bytes(), m_pDB->m_cbComment);
      if (bKeep) KeepMaster(Hash(), master.Bytes(), comment.Bytes());
    } else if (bKeep) {
      KeepMaster(Hash(), master.Bytes(), nullptr);
    }
    const u32 nStored = std::min(LoadU32(master.Bytes() + m_offAttCount), m_pDB->m_nMaxAtts);
    for (u32 i = 0; i < nStored; ++i)
      vecStored.push_back(LoadU32(master.Bytes() + m_offAttIds + 4 * i));
  }
  CAliasPlan planMaster = plan;
  std::vector<u32>& vecMaster = state.vecAtts;
  vecMaster.clear();
  state.bAliasMet =
      pKept != nullptr
          ? planMaster.Resolve(
                pKept->nAtts, [pKept](size_t i) { return pKept->Atts()[i]; }, true, vecMaster)
          : planMaster.Resolve(vecStored, true, vecMaster);
  std::vector<u32> vecTouched;
  for (u32 id : vecMaster)
    if (!Contains(vecMine, id)) vecTouched.push_back(id);
  for (u32 id : vecMine)
    if (!Contains(vecMaster, id)) vecTouched.push_back(id);
  for (u32 id : vecTouched) {
    CBPTree tree;
    m_pDB->OpenFileList(tree, id, 0);
    tree.Close();
  }
}

// A member takes the master's missing attributes and its comment and drops what the master
// lacks; kept entries keep their order, added ones follow in the master's order.
void CFileInfo::SyncWithMaster(const CMasterState* known) {
  std::unique_ptr<CFileInfo> pMaster;
  if (known == nullptr) pMaster.reset(new CFileInfo(m_pDB, m_dwMaster, true));
  const std::vector<u32>& vecMaster = known != nullptr ? known->vecAtts : pMaster->m_vecAtts;
  for (u32 id : vecMaster) {
    if (Contains(m_vecAtts, id)) continue;
    EnterFileList(id, true);
    AdjustRefCount(id, 1);
    m_vecAtts.push_back(id);
  }
  for (auto it = m_vecAtts.begin(); it != m_vecAtts.end();) {
    if (Contains(vecMaster, *it)) {
      ++it;
      continue;
    }
    EnterFileList(*it, false);
    AdjustRefCount(*it, -1);
    it = m_vecAtts.erase(it);
  }
  m_strComment = known != nullptr ? known->strComment : pMaster->m_strComment;
  m_bDirty = 1;
  if (pMaster) pMaster->Release();
}

CFileInfo::~CFileInfo() {
  GiveSpare(m_vecAtts, m_pDB->m_vecSpareAtts, m_pDB->m_nMaxAtts);
  GiveSpare(m_vecSync, m_pDB->m_vecSpareSync, 1024);
  GiveSpare(m_strComment, m_pDB->m_strSpareComment, m_pDB->m_cbComment);
  if (m_pbRecord == nullptr || !m_pDB->InTransaction() ||
      m_dwSerial != m_pDB->m_dwTransactionSerial)
    return;
  try {
    m_pDB->m_rfFileInfo.Unlock(m_pbRecord);
  } catch (...) {
  }
}

void CFileInfo::Release() {
  if (m_pbRecord == nullptr) return;
  CheckLive();
  u8* pbRecord = m_pbRecord;
  try {
    Flush();
  } catch (...) {
    m_pbRecord = nullptr;
    try {
      m_pDB->m_rfFileInfo.Unlock(pbRecord);
    } catch (...) {
    }
    throw;
  }
  m_pbRecord = nullptr;
  m_pDB->m_rfFileInfo.Unlock(pbRecord);
  KeepOwnState();
}

void CFileInfo::Flush() {
  CheckLive();
  if (!m_bDirty) return;
  // The list never outgrows the field: every way into it keeps at most A ids.
  Check(m_vecAtts.size() <= m_pDB->m_nMaxAtts);
  StoreComment(m_strComment.c_str());
  SetU32(m_offAttCount, static_cast<u32>(m_vecAtts.size()));
  for (size_t i = 0; i < m_vecAtts.size(); ++i)
    SetU32(m_offAttIds + 4 * static_cast<u32>(i), m_vecAtts[i]);
  m_bDirty = 0;
}

void CFileInfo::CheckLive() const {
  Check(m_pbRecord != nullptr && m_pDB->InTransaction() &&
        m_dwSerial == m_pDB->m_dwTransactionSerial);
}

// --- comment records ---------------------------------------------------------------------------

void CFileInfo::LoadComment(std::string& comment) {
  comment.clear();
  const u32 dwCommentId = GetU32(m_offCommentId);
  // With comments off the comment store is closed and the id means nothing.
  if (dwCommentId == 0 || m_pDB->m_cbComment == 0) return;
  // The text is copied out of the peeked record before anything else calls on the store, into
  // the room the string has.
  const char* pszText = static_cast<const char*>(m_pDB->m_rfCommentInfo.Peek(dwCommentId));
  comment.assign(pszText, FieldLength(pszText, m_pDB->m_cbComment));
}

int CFileInfo::StoreComment(const char* text) {
  const char* pszText = text != nullptr ? text : "";
  const u64 cbText = static_cast<u64>(strlen(pszText)) + 1;
  if (cbText > m_pDB->m_cbComment) return DBR_FAILED;
  u8 abKey[4];
  StoreU32(abKey, m_dwId);
  u32 dwCommentId = GetU32(m_offCommentId);
  const bool bPath = (Flags() & FIF_PATH) != 0;
  if (pszText[0] == '\0') {
    if (dwCommentId != 0) {
      if (bPath) m_pDB->m_btComment.EraseKey(reinterpret_cast<const char*>(abKey), 4, 0);
      m_pDB->m_rfCommentInfo.Remove(dwCommentId);
      SetU32(m_offCommentId, 0);
    }
    return DBR_OK;
  }
  if (dwCommentId == 0) {
    dwCommentId = m_pDB->m_rfCommentInfo.Add();
    SetU32(m_offCommentId, dwCommentId);
    if (bPath) {
      CBPTree::CURSOR cursor = {0, 0};
      m_pDB->m_btComment.InsertKey(reinterpret_cast<const char*>(abKey), 4, &cursor);
    }
  } else if (m_pDB->m_pContext->IsWritable() &&
             memcmp(m_pDB->m_rfCommentInfo.Peek(dwCommentId), pszText,
                    static_cast<size_t>(cbText)) == 0) {
    // The record already shows these bytes, so the write below would leave it as it is (a
    // record whose bytes did not change is not written); the peek refuses what the lock would.
    return DBR_OK;
  }
  void* pvRecord = m_pDB->m_rfCommentInfo.Lock(dwCommentId, 1);
  memcpy(pvRecord, pszText, static_cast<size_t>(cbText));
  m_pDB->m_rfCommentInfo.Unlock(pvRecord);
  return DBR_OK;
}

// --- flags -------------------------------------------------------------------------------------

u32 CFileInfo::IsWritable() { return m_bWritable; }
u32 CFileInfo::GetId() { return m_dwId; }

u32 CFileInfo::HasPath() {
  CheckLive();
  return Flags() & FIF_PATH;
}

u32 CFileInfo::HasHash() {
  CheckLive();
  return Flags() & FIF_HASH;
}

u32 CFileInfo::IsImported() {
  CheckLive();
  return Flags() & FIF_IMPORTED;
}

// --- group propagation -------------------------------------------------------------------------

void CFileInfo::Propagate(const std::function<void(CFileInfo&)>& forward) {
  if (m_dwMaster == 0) return;
  if (m_dwMaster == m_dwId) {
    Flush();
    // Ids a damaged list holds that name no member are passed over: 0, freed ids, repeats and
    // the master itself.
    std::set<u32> setSeen;
    setSeen.insert(m_dwId);
    for (size_t i = 1; i < m_vecSync.size(); ++i) {
      const u32 dwMember = m_vecSync[i];
      if (dwMember == 0 || !setSeen.insert(dwMember).second ||
          !m_pDB->m_rfFileInfo.Exists(dwMember))
        continue;
      std::unique_ptr<CFileInfo> pMember(new CFileInfo(m_pDB, dwMember, true));
      pMember->Release();
    }
    return;
  }
  // The member's own change reaches its record first, so the master's rebuild of this file
  // finds it done and does not count it again.
  Flush();
  {
    std::unique_ptr<CFileInfo> pMaster(new CFileInfo(m_pDB, m_dwMaster, true));
    forward(*pMaster);
    pMaster->Release();
  }
  ReloadFromRecord();
}

// The list and comment as the record holds them now; the list there is resolved already.
void CFileInfo::ReloadFromRecord() {
  std::vector<u32> vecAtts;
  for (u32 id : StoredAtts())
    if (id != 0 && !Contains(vecAtts, id)) vecAtts.push_back(id);
  m_vecAtts.swap(vecAtts);
  LoadComment(m_strComment);
  m_bDirty = 1;
}

// --- record fields and the attributes' bookkeeping ---------------------------------------------

u32 CFileInfo::GetU32(u32 offset) const { return LoadU32(m_pbRecord + offset); }
void CFileInfo::SetU32(u32 offset, u32 value) { StoreU32(m_pbRecord + offset, value); }

std::string CFileInfo::PathText() const {
  return FieldText(m_pbRecord + m_offPath, m_pDB->m_cbPath);
}

std::vector<u32> CFileInfo::StoredAtts() const {
  const u32 nStored = std::min(GetU32(m_offAttCount), m_pDB->m_nMaxAtts);
  std::vector<u32> vecIds;
  vecIds.reserve(nStored);
  for (u32 i = 0; i < nStored; ++i) vecIds.push_back(GetU32(m_offAttIds + 4 * i));
  return vecIds;
}

int CFileInfo::EnterFileList(u32 attId, bool enter) {
  CBPTree tree;
  m_pDB->OpenFileList(tree, attId, 1);
  u8 abKey[4];
  StoreU32(abKey, m_dwId);
  CBPTree::CURSOR cursor = {0, 0};
  const int result = enter ? tree.InsertKey(reinterpret_cast<const char*>(abKey), 4, &cursor)
                           : tree.EraseKey(reinterpret_cast<const char*>(abKey), 4, 0);
  tree.Close();
  return result;
}

void CFileInfo::AdjustRefCount(u32 attId, int delta) {
  CAttInfo att(m_pDB, attId, true);
  const u32 dwCount = LoadU32(att.RefCount());
  if (delta > 0) {
    StoreU32(att.RefCount(), dwCount + 1);
  } else if (dwCount != 0) {
    StoreU32(att.RefCount(), dwCount - 1);
  }
}

}  // namespace ugbm
