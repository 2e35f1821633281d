// The file view's same-hash group and its hash: the getters, leaving a group, entering a new
// hash and joining the group that holds it.
//
// The master of a group is the value of its hash in "hash_db"; the list file names the other
// members. SetHash decides how this file leaves its old group by "hash_db": only the master's
// leaving hands the group on (or erases the key when nobody is left), so a file that believes it
// is alone never erases a key another file is master of. The view's own group fields follow
// every change it makes.

#include <string.h>

#include <memory>

#include "ugbm/byte_order.h"
#include "ugbm/database/att_info.h"
#include "ugbm/database/file_info.h"
#include "ugbm/database/sync_file.h"
#include "ugbm/exception.h"

namespace ugbm {
namespace {

bool Contains(const std::vector<u32>& ids, u32 id) {
  for (u32 each : ids)
    if (each == id) return true;
  return false;
}

}  // namespace

u32 CFileInfo::GetSyncCount() { return static_cast<u32>(m_vecSync.size()); }

u32 CFileInfo::GetSyncMember(u32 index) {
  Check(index < m_vecSync.size());
  return m_vecSync[index];
}

u32 CFileInfo::GetMaster() { return m_dwMaster; }

int CFileInfo::GetHash(u8* buffer, u32 size) {
  CheckLive();
  const u32 cbHash = m_pDB->m_cbHash;
  if ((Flags() & FIF_HASH) == 0 || cbHash == 0 || size < cbHash || buffer == nullptr)
    return DBR_FAILED;
  memcpy(buffer, Hash(), cbHash);
  return DBR_OK;
}

int CFileInfo::SetHash(const u8* hash) {
  CheckLive();
  const u32 cbHash = m_pDB->m_cbHash;
  if (!m_bWritable || cbHash == 0) return DBR_FAILED;
  if (hash == nullptr) return DBR_INVALIDARG;
  const char* pszHash = reinterpret_cast<const char*>(hash);
  CBPTree& btHash = m_pDB->m_btHash;
  CRecordFile& rfFiles = m_pDB->m_rfFileInfo;
  const bool bHadHash = (Flags() & FIF_HASH) != 0;
  if (bHadHash && memcmp(Hash(), hash, cbHash) == 0) return DBR_OK;

  // Checks before any change: the old hash's master and the new hash's master.
  u32 dwOldMaster = 0;
  if (bHadHash) {
    // A value shorter than 4 bytes reads as its bytes followed by zeros.
    u8 abValue[4] = {0, 0, 0, 0};
    btHash.ReadValue(reinterpret_cast<const char*>(Hash()), cbHash,
                     reinterpret_cast<char*>(abValue), 4, 0);
    dwOldMaster = LoadU32(abValue);
  }
  u32 dwNewMaster = 0;
  {
    CBPTree::CURSOR cursor = {0, 0};
    if (btHash.Find(pszHash, cbHash, &cursor, 0) == 1) {
      u8 abValue[4] = {0, 0, 0, 0};
      btHash.GetValue(&cursor, reinterpret_cast<char*>(abValue), 4);
      dwNewMaster = LoadU32(abValue);
      // The master named for the new hash must carry it, and must not be this file.
      Check(dwNewMaster != m_dwId && dwNewMaster != 0 && rfFiles.Exists(dwNewMaster));
      const void* pvMaster = rfFiles.Lock(dwNewMaster, 0);
      const u8* pbMaster = static_cast<const u8*>(pvMaster);
      const bool bSound = (LoadU32(pbMaster + m_offFlags) & FIF_HASH) != 0 &&
                          memcmp(pbMaster + m_offHash, hash, cbHash) == 0;
      rfFiles.Unlock(pvMaster);
      Check(bSound);
    }
  }

  // Leave the old group.
  if (bHadHash) {
    CSyncFile list(m_pDB, Hash());
    if (dwOldMaster == m_dwId) {
      if (list.GetCount() == 0) {
        btHash.EraseKey(reinterpret_cast<const char*>(Hash()), cbHash, 0);
      } else {
        u8 abValue[4];
        StoreU32(abValue, list.PopBack());
        btHash.WriteValue(reinterpret_cast<const char*>(Hash()), cbHash,
                          reinterpret_cast<const char*>(abValue), 4, 0);
      }
    } else {
      list.Remove(m_dwId);
    }
    list.Save();
    m_dwMaster = 0;
    m_vecSync.clear();
  }

  // Enter the new hash.
  CBPTree::CURSOR cursor = {0, 0};
  if (btHash.InsertKey(pszHash, cbHash, &cursor) == 0) {
    u8 abValue[4];
    StoreU32(abValue, m_dwId);
    btHash.SetValue(&cursor, reinterpret_cast<const char*>(abValue), 4);
    memcpy(m_pbRecord + m_offHash, hash, cbHash);
    SetU32(m_offFlags, Flags() | FIF_HASH);
    return DBR_OK;
  }
  Check(dwNewMaster != 0);

  // Join the group of the new hash.
  m_bDirty = 1;
  int result = DBR_JOINED;
  m_dwMaster = dwNewMaster;
  std::unique_ptr<CFileInfo> pMaster(new CFileInfo(m_pDB, dwNewMaster, true));
  for (u32 id : m_vecAtts)
    if (pMaster->AddAtt(id) != DBR_OK) break;
  for (u32 id : pMaster->m_vecAtts) {
    if (Contains(m_vecAtts, id)) continue;
    EnterFileList(id, true);
    AdjustRefCount(id, 1);
  }
  // Attributes the master did not take (its list was full) leave this file with their entries.
  for (u32 id : m_vecAtts) {
    if (Contains(pMaster->m_vecAtts, id)) continue;
    EnterFileList(id, false);
    AdjustRefCount(id, -1);
  }
  m_vecAtts = pMaster->m_vecAtts;

  const u32 cbComment = m_pDB->m_cbComment;
  if (cbComment != 0) {
    std::string strJoined = m_strComment;
    if (!pMaster->m_strComment.empty()) {
      if (!strJoined.empty()) strJoined += "\r\n";
      strJoined += pMaster->m_strComment;
      if (strJoined.size() >= cbComment) strJoined = m_strComment;
    }
    m_strComment = strJoined;
    pMaster->SetComment(strJoined.c_str());
  }

  if ((pMaster->Flags() & FIF_PATH) != 0) {
    pMaster->Release();
    pMaster.reset();
    CSyncFile list(m_pDB, hash);
    list.AddUnique(m_dwId);
    list.Save();
    m_vecSync.assign(1, dwNewMaster);
    m_vecSync.insert(m_vecSync.end(), list.m_vecIds.begin(), list.m_vecIds.end());
  } else {
    // A master without a path gives its place to this file and goes, its comment record with it
    // and its id out of every tree that lists it.
    const std::vector<u32> vecOld = pMaster->m_vecAtts;
    pMaster->RemoveAllAtts();
    pMaster->m_strComment.clear();
    pMaster->m_bDirty = 1;
    pMaster->Release();
    for (u32 id : vecOld)
      if (pMaster->EnterFileList(id, false) == 0) AdjustRefCount(id, -1);
    pMaster.reset();
    u8 abValue[4];
    StoreU32(abValue, m_dwId);
    btHash.WriteValue(pszHash, cbHash, reinterpret_cast<const char*>(abValue), 4, 0);
    rfFiles.Remove(dwNewMaster);
    result |= DBR_PATHLESS;
    CSyncFile list(m_pDB, hash);
    list.Remove(dwNewMaster);
    list.Save();
    m_dwMaster = 0;
    if (list.GetCount() != 0) {
      m_dwMaster = m_dwId;
      m_vecSync.assign(1, m_dwId);
      m_vecSync.insert(m_vecSync.end(), list.m_vecIds.begin(), list.m_vecIds.end());
    }
  }
  memcpy(m_pbRecord + m_offHash, hash, cbHash);
  SetU32(m_offFlags, Flags() | FIF_HASH);
  // The members the old master's RemoveAllAtts emptied take this file's list and comment now.
  if (m_dwMaster == m_dwId) Propagate([](CFileInfo&) {});
  return result;
}

}  // namespace ugbm
