// The member list of a same-hash group; the list file's layout is the table in sync_file.h.

#include "ugbm/database/sync_file.h"

#include <string.h>

#include <algorithm>

#include "platform/win32/win32.h"
#include "ugbm/byte_order.h"
#include "ugbm/database/context_file.h"
#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"

namespace ugbm {

namespace {

// The most lists a transaction keeps, and the most ids a kept list has: memory stays bounded
// whatever the size of the database.
const size_t kMaxKeptLists = 256;
const size_t kMaxKeptIds = 1024;

u32 ReadMaster(CUGB::CImpl* db, const u8* hash) {
  // A value shorter than 4 bytes reads as its bytes followed by zeros.
  u8 abMaster[4] = {0, 0, 0, 0};
  db->m_btHash.ReadValue(reinterpret_cast<const char*>(hash), db->m_cbHash,
                         reinterpret_cast<char*>(abMaster), sizeof abMaster, 0);
  return LoadU32(abMaster);
}

}  // namespace

CSyncFile::CSyncFile(CUGB::CImpl* db, const u8* hash)
    : m_pDB(db), m_dwMaster(0), m_bExists(false), m_bChanged(false), m_bLongFile(false) {
  Read(hash, nullptr);
}

CSyncFile::CSyncFile(CUGB::CImpl* db, const u8* hash, u32 master)
    : m_pDB(db), m_dwMaster(0), m_bExists(false), m_bChanged(false), m_bLongFile(false) {
  Read(hash, &master);
}

void CSyncFile::Read(const u8* hash, const u32* master) {
  CUGB::CImpl* db = m_pDB;
  Check(db->InTransaction() && db->m_cbHash != 0 && hash != nullptr);
  const u32 cbHash = db->m_cbHash;
  m_strKey.assign(reinterpret_cast<const char*>(hash), cbHash);

  // A kept list is what the file holds: it exists and reads as kept.
  const auto kept = db->m_mapSyncLists.find(m_strKey);
  if (kept != db->m_mapSyncLists.end()) {
    m_path = kept->second.pathList;
    m_bExists = true;
    m_dwMaster = master != nullptr ? *master : ReadMaster(db, hash);
    m_vecIds = kept->second.vecIds;
    m_bLongFile = kept->second.bLongFile;
    return;
  }

  std::vector<char> vecName(sizeof "syncfile\\" - 1 + 2 * static_cast<size_t>(cbHash) + 1);
  memcpy(vecName.data(), "syncfile\\", sizeof "syncfile\\" - 1);
  char* pszHex = vecName.data() + sizeof "syncfile\\" - 1;
  Check(CHash::ToHex(hash, cbHash, pszHex, static_cast<u32>(2 * cbHash + 1), 0) == 0);
  m_path = db->m_pathRoot / vecName.data();

  if (GetFileAttributesA(m_path.GetText()) == INVALID_FILE_ATTRIBUTES) return;
  m_bExists = true;
  m_dwMaster = master != nullptr ? *master : ReadMaster(db, hash);

  CContextFile file(db->m_pContext, m_path.GetText(), 0);
  u8 abCount[4];
  Check(file->Read(abCount, sizeof abCount) == sizeof abCount);
  const u32 count = LoadU32(abCount);
  // The count is checked against the file before anything is allocated for it.
  const u64 cbList = 4 + 4 * static_cast<u64>(count);
  const u64 cbFile = file->GetSize();
  Check(cbList <= cbFile);
  std::vector<u8> vecBytes(4 * static_cast<size_t>(count));
  if (count != 0) {
    Check(file->Read(vecBytes.data(), static_cast<u32>(vecBytes.size())) == vecBytes.size());
  }
  m_vecIds.reserve(count);
  for (u32 i = 0; i < count; ++i) m_vecIds.push_back(LoadU32(&vecBytes[4 * i]));
  // Bytes after the last id are cut when a writable transaction saves the list.
  m_bLongFile = cbFile != cbList;
  Remember();
}

void CSyncFile::Remember() {
  auto& lists = m_pDB->m_mapSyncLists;
  lists.erase(m_strKey);
  if (m_vecIds.size() > kMaxKeptIds) return;
  if (lists.size() >= kMaxKeptLists) lists.clear();
  // Keeping is optional: a list that cannot be kept is read from its file next time.
  try {
    CUGB::CImpl::SYNCLIST list = {m_path, m_bLongFile, m_vecIds};
    lists.emplace(m_strKey, list);
  } catch (...) {
  }
}

void CSyncFile::Forget() { m_pDB->m_mapSyncLists.erase(m_strKey); }

u32 CSyncFile::GetCount() const { return static_cast<u32>(m_vecIds.size()); }

u32 CSyncFile::GetAt(u32 index) const {
  Check(index < m_vecIds.size());
  return m_vecIds[index];
}

u32 CSyncFile::PopBack() {
  Check(!m_vecIds.empty());
  const u32 id = m_vecIds.back();
  m_vecIds.pop_back();
  m_bChanged = true;
  return id;
}

bool CSyncFile::Contains(u32 id) const {
  return std::find(m_vecIds.begin(), m_vecIds.end(), id) != m_vecIds.end();
}

void CSyncFile::Remove(u32 id) {
  auto it = std::find(m_vecIds.begin(), m_vecIds.end(), id);
  if (it == m_vecIds.end()) return;
  m_vecIds.erase(it);
  m_bChanged = true;
}

void CSyncFile::AddUnique(u32 id) {
  if (Contains(id)) return;
  m_vecIds.push_back(id);
  m_bChanged = true;
}

void CSyncFile::Save() {
  CFileSystem::IContext* pContext = m_pDB->m_pContext;
  Check(pContext != nullptr);
  const bool bWritable = pContext->IsWritable() != 0;
  if (m_vecIds.empty()) {
    // A list file read with count 0 stays in a read-only transaction, whose context refuses.
    if (m_bExists && (m_bChanged || bWritable)) {
      Forget();
      pContext->RemoveFile(m_path.GetText());
      m_bExists = false;
    }
    m_bChanged = m_bLongFile = false;
    return;
  }
  if (!m_bChanged && !(m_bLongFile && bWritable)) return;
  // Nothing is kept of the list while its file is being written: a failure leaves it unknown.
  Forget();

  if (!m_bExists) {
    Check(pContext->CreateEmptyFile(m_path.GetText()) == 0);
    m_bExists = true;
  }
  std::vector<u8> vecBytes(4 + 4 * m_vecIds.size());
  StoreU32(vecBytes.data(), static_cast<u32>(m_vecIds.size()));
  for (size_t i = 0; i < m_vecIds.size(); ++i) StoreU32(&vecBytes[4 + 4 * i], m_vecIds[i]);
  {
    CContextFile file(pContext, m_path.GetText(), 1);
    const u32 cbBytes = static_cast<u32>(vecBytes.size());
    Check(file->Write(vecBytes.data(), cbBytes) == cbBytes);
    file->Truncate();
  }
  m_bChanged = m_bLongFile = false;
  Remember();
}

}  // namespace ugbm
