// The view of one attribute record; the record's layout is the table in att_info.h.

#include "ugbm/database/att_info.h"

#include <string.h>

#include <memory>
#include <string>

#include "platform/win32/win32.h"
#include "ugbm/byte_order.h"
#include "ugbm/exception.h"

namespace ugbm {
namespace {

// The name field as a string: up to its terminator, never past the field's n bytes.
std::string FieldText(const char* field, u32 n) {
  const void* pvEnd = memchr(field, '\0', n);
  return std::string(field, pvEnd ? static_cast<const char*>(pvEnd) - field : n);
}

// A view whose transaction has ended is inert: its record buffer was released with its store.
void CheckLive(const CUGB::CImpl* db, u32 serial) { Check(serial == db->m_dwTransactionSerial); }

}  // namespace

CAttInfo::CAttInfo(CUGB::CImpl* db, u32 id, bool writable)
    : m_pDB(db),
      m_dwId(id),
      m_bWritable(writable ? 1 : 0),
      m_pbRecord(nullptr),
      m_offKind(0),
      m_offName(4),
      m_offRefCount(db->m_cbAttName + 4),
      m_offTarget(db->m_cbAttName + 8),
      m_offReserved(db->m_cbAttName + 12),
      m_offUserData(db->m_cbAttName + 80),
      m_dwSerial(db->m_dwTransactionSerial) {
  Check(db->InTransaction());
  m_pbRecord = static_cast<u8*>(db->m_rfAttInfo.Lock(id, writable ? 1 : 0));
  if (writable) {
    ++db->m_nWritableAtts;
    ++db->m_qwAttChanges;
  }
}

// A failed write-back leaves the record dirty in the store's cache, so the store's Close at the
// end of the transaction writes it again and reports a failure there.
CAttInfo::~CAttInfo() {
  if (m_dwSerial != m_pDB->m_dwTransactionSerial) return;
  try {
    m_pDB->m_rfAttInfo.Unlock(m_pbRecord);
  } catch (...) {
  }
  if (m_bWritable) {
    --m_pDB->m_nWritableAtts;
    ++m_pDB->m_qwAttChanges;
  }
}

u32 CAttInfo::IsWritable() { return m_bWritable; }
u32 CAttInfo::GetId() { return m_dwId; }
int CAttInfo::GetReservedCount() { return 0; }
int CAttInfo::GetReservedAt(u32) { return 0; }
int CAttInfo::AddReserved(u32) { return m_bWritable ? -1 : DBR_FAILED; }

u32* CAttInfo::Kind() {
  CheckLive(m_pDB, m_dwSerial);
  return reinterpret_cast<u32*>(m_pbRecord + m_offKind);
}
char* CAttInfo::Name() {
  CheckLive(m_pDB, m_dwSerial);
  return reinterpret_cast<char*>(m_pbRecord + m_offName);
}
u32* CAttInfo::RefCount() {
  CheckLive(m_pDB, m_dwSerial);
  return reinterpret_cast<u32*>(m_pbRecord + m_offRefCount);
}
u32* CAttInfo::Target() {
  CheckLive(m_pDB, m_dwSerial);
  return reinterpret_cast<u32*>(m_pbRecord + m_offTarget);
}
u8* CAttInfo::UserData() {
  CheckLive(m_pDB, m_dwSerial);
  return m_pbRecord + m_offUserData;
}

u32 CAttInfo::GetFileCount() {
  CheckLive(m_pDB, m_dwSerial);
  CBPTree tree;
  m_pDB->OpenFileList(tree, m_dwId, 0);
  const u32 count = tree.GetCount();
  tree.Close();
  return count;
}

u32 CAttInfo::GetName(char* buffer, u32 size) {
  const std::string strName = FieldText(Name(), m_pDB->m_cbAttName);
  const u32 cbName = static_cast<u32>(strName.size()) + 1;
  if (buffer == nullptr) return cbName;
  if (size < cbName) return 0;
  memcpy(buffer, strName.c_str(), cbName);
  return cbName;
}

int CAttInfo::SetName(const char* name) {
  char* pszField = Name();
  if (!m_bWritable) return DBR_FAILED;
  if (name == nullptr) return DBR_INVALIDARG;
  const u64 cbName = static_cast<u64>(strlen(name)) + 1;
  if (cbName > m_pDB->m_cbAttName) return DBR_FAILED;

  CBPTree& btNames = m_pDB->m_btAttName;
  CBPTree::CURSOR cursor = {0, 0};
  const int result = btNames.InsertString(name, &cursor);
  if (result != 0) return result;

  const std::string strOld = FieldText(pszField, m_pDB->m_cbAttName);
  m_pDB->m_mapAttIds.erase(AnsiToWide(strOld.c_str()));
  u8 abId[4];
  StoreU32(abId, m_dwId);
  btNames.SetValue(&cursor, reinterpret_cast<const char*>(abId), sizeof abId);
  btNames.EraseString(strOld.c_str(), 0);
  memcpy(pszField, name, static_cast<size_t>(cbName));
  m_pDB->m_mapAttIds.insert(std::make_pair(AnsiToWide(name), m_dwId));
  return DBR_OK;
}

// This attribute absorbs the other: the other's files join this tree (each new one raises this
// count), the other becomes an alias of this one, or goes at once when nothing refers to it, and
// its name and tree go. An exception releases the other view with what was changed so far; the
// caller rolls the transaction back.
int CAttInfo::Merge(u32 otherId) {
  CheckLive(m_pDB, m_dwSerial);
  if (!m_bWritable) return DBR_FAILED;
  CRecordFile& rfAtts = m_pDB->m_rfAttInfo;
  if (!rfAtts.Exists(otherId) || rfAtts.IsLocked(otherId)) return DBR_FAILED;

  std::unique_ptr<CAttInfo> pOther(new CAttInfo(m_pDB, otherId, true));
  if (LoadU32(pOther->Kind()) != ATK_NORMAL) return DBR_FAILED;

  CFileSystem::IContext* pContext = m_pDB->m_pContext;
  const CPath pathOther = m_pDB->FileListPath(otherId);
  // An attribute whose count is 0 is dropped at once only when no file is entered in its tree
  // either; otherwise the files that hold it must find their way to this attribute.
  bool bMerge = LoadU32(pOther->RefCount()) != 0;
  if (!bMerge && GetFileAttributesA(pathOther.GetText()) != INVALID_FILE_ATTRIBUTES) {
    CBPTree btOther;
    m_pDB->OpenFileList(btOther, otherId, 0);
    bMerge = btOther.GetCount() != 0;
    btOther.Close();
  }

  if (bMerge) {
    StoreU32(pOther->Kind(), ATK_MERGED);
    StoreU32(pOther->Target(), m_dwId);
    CBPTree btThis, btOther;
    m_pDB->OpenFileList(btThis, m_dwId, 1);
    m_pDB->OpenFileList(btOther, otherId, 0);
    if (btOther.GetCount() != 0) {
      CBPTree::CURSOR cursor = {0, 0};
      btOther.First(&cursor);
      do {
        char abKey[4] = {0, 0, 0, 0};
        btOther.GetKey(&cursor, abKey, sizeof abKey);
        CBPTree::CURSOR inserted = {0, 0};
        if (btThis.InsertKey(abKey, sizeof abKey, &inserted) == 0) {
          StoreU32(RefCount(), LoadU32(RefCount()) + 1);
        }
      } while (btOther.MoveNext(&cursor, 1, 1) == 0);
    }
    btOther.Close();
    btThis.Close();
  }
  pContext->RemoveFolder(pathOther.GetText());
  const std::string strOther = FieldText(pOther->Name(), m_pDB->m_cbAttName);
  m_pDB->m_btAttName.EraseString(strOther.c_str(), 0);
  m_pDB->m_mapAttIds.erase(AnsiToWide(strOther.c_str()));
  pOther.reset();  // writes the other record back
  if (!bMerge) rfAtts.Remove(otherId);
  return DBR_OK;
}

int CAttInfo::GetUserData(void* buffer, u32 size) {
  u8* pbField = UserData();
  const u32 cbData = m_pDB->m_cbAttUserData;
  if (cbData == 0 || size < cbData) return 1;
  memcpy(buffer, pbField, cbData);
  return 0;
}

int CAttInfo::SetUserData(const void* data) {
  u8* pbField = UserData();
  const u32 cbData = m_pDB->m_cbAttUserData;
  if (cbData == 0 || !m_bWritable) return 1;
  memcpy(pbField, data, cbData);
  return 0;
}

}  // namespace ugbm
