// The member list of a same-hash group; the list file's layout is the table in sync_file.h.

#include "ugbm/database/sync_file.h"

#include <algorithm>

#include "platform/win32/win32.h"
#include "ugbm/byte_order.h"
#include "ugbm/database/context_file.h"
#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"

namespace ugbm {

CSyncFile::CSyncFile(CUGB::CImpl* db, const u8* hash)
    : m_pDB(db), m_dwMaster(0), m_bExists(false), m_bChanged(false), m_bLongFile(false) {
  Check(db->InTransaction() && db->m_cbHash != 0 && hash != nullptr);
  const u32 cbHash = db->m_cbHash;
  std::vector<char> vecHex(2 * static_cast<size_t>(cbHash) + 1);
  Check(CHash::ToHex(hash, cbHash, vecHex.data(), static_cast<u32>(vecHex.size()), 0) == 0);
  m_path = db->m_pathRoot / "syncfile" / vecHex.data();

  if (GetFileAttributesA(m_path.GetText()) == INVALID_FILE_ATTRIBUTES) return;
  m_bExists = true;
  u8 abMaster[4] = {0, 0, 0, 0};
  db->m_btHash.ReadValue(reinterpret_cast<const char*>(hash), cbHash,
                         reinterpret_cast<char*>(abMaster), sizeof abMaster, 0);
  m_dwMaster = LoadU32(abMaster);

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
}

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
      pContext->RemoveFile(m_path.GetText());
      m_bExists = false;
    }
    m_bChanged = m_bLongFile = false;
    return;
  }
  if (!m_bChanged && !(m_bLongFile && bWritable)) return;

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
}

}  // namespace ugbm
