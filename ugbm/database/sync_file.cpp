// The member list of a same-hash group; the list file's layout is the table in sync_file.h.

#include "ugbm/database/sync_file.h"

#include <string.h>

#include <algorithm>
#include <optional>

#include "platform/win32/win32.h"
#include "ugbm/byte_order.h"
#include "ugbm/database/context_file.h"
#include "ugbm/exception.h"
#include "ugbm/storage/folder_listing.h"
#include "ugbm/storage/hash.h"

namespace ugbm {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Lists the names of "syncfile" that can be list files of hashes of H bytes: 2H hexadecimal
// digits, either case, so that no name the file system could match to a list's name without
// case is left out. Answers false, leaving names incomplete, when the folder cannot be walked
// to its end or holds too many such names.
bool ListNames(CUGB::CImpl* db) {
  const u32 cbHash = db->m_cbHash;
  db->m_keptLists.StartNames();
  try {
    CFolderListing listing(db->m_pathRoot / "syncfile");
    std::vector<u8> vecHash(cbHash);
    while (const WIN32_FIND_DATAA* entry = listing.Next()) {
      const char* name = entry->cFileName;
      if (strlen(name) != 2 * static_cast<size_t>(cbHash)) continue;
      u32 i = 0;
      for (; i < cbHash; ++i) {
        const int high = HexDigit(name[2 * i]), low = HexDigit(name[2 * i + 1]);
        if (high < 0 || low < 0) break;
        vecHash[i] = static_cast<u8>(high << 4 | low);
      }
      if (i == cbHash && !db->m_keptLists.AddName(vecHash.data(), cbHash)) return false;
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
  } catch (...) {
    return false;
  }
}

// False when the hash surely has no list file: the transaction listed the folder, and neither
// that listing nor a list created since has its name. Counts the looks that the caller will take
// otherwise.
bool MayHaveListFile(CUGB::CImpl* db, const u8* hash) {
  CKeptLists& kept = db->m_keptLists;
  if (kept.CountLook() && !ListNames(db)) kept.StopNames();
  return !kept.IsListed() || kept.HoldsName(hash, db->m_cbHash);
}

// A list file is about to be created: its name joins the listed ones.
void NoteListFile(CUGB::CImpl* db, const u8* hash) {
  CKeptLists& kept = db->m_keptLists;
  if (kept.IsListed() && !kept.AddName(hash, db->m_cbHash)) kept.StopNames();
}

CPath ListPath(CUGB::CImpl* db, const u8* hash) {
  const u32 cbHash = db->m_cbHash;
  std::vector<char> vecName(sizeof "syncfile\\" - 1 + 2 * static_cast<size_t>(cbHash) + 1);
  memcpy(vecName.data(), "syncfile\\", sizeof "syncfile\\" - 1);
  char* pszHex = vecName.data() + sizeof "syncfile\\" - 1;
  Check(CHash::ToHex(hash, cbHash, pszHex, static_cast<u32>(2 * cbHash + 1), 0) == 0);
  return db->m_pathRoot / vecName.data();
}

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
  if (cbHash <= sizeof m_abHash)
    memcpy(m_abHash, hash, cbHash);
  else
    m_vecLongHash.assign(hash, hash + cbHash);

  // A hash whose name the listed ones lack has no list file, so nothing is kept of it either
  // (every kept list has a file, whose name was listed or noted when it was created).
  const CKeptLists& lists = db->m_keptLists;
  if (lists.IsListed() && !lists.HoldsName(hash, cbHash)) return;
  // A kept list is what the file holds: it exists and reads as kept.
  if (const CKeptLists::KEPTLIST* kept = lists.Find(hash, cbHash)) {
    m_bExists = true;
    m_dwMaster = master != nullptr ? *master : ReadMaster(db, hash);
    m_vecIds.assign(kept->Ids(), kept->Ids() + kept->nIds);
    m_bLongFile = kept->bLongFile;
    return;
  }

  if (!MayHaveListFile(db, hash)) return;
  m_path = ListPath(db, hash);
  // A name the transaction has listed is opened at once, and the open answers whether the file
  // is there. Only a failed open looks for the file: a listed name may be that of a list removed
  // since, or share just its first bytes with it. Any other name is looked for first, since most
  // hashes have no list and a look costs less than an open that fails.
  const bool bListed = lists.IsListed();
  if (!bListed && GetFileAttributesA(m_path.GetText()) == INVALID_FILE_ATTRIBUTES) return;
  std::optional<CContextFile> file;
  try {
    file.emplace(db->m_pContext, m_path.GetText(), 0);
  } catch (...) {
    if (bListed && GetFileAttributesA(m_path.GetText()) == INVALID_FILE_ATTRIBUTES) return;
    throw;
  }
  m_bExists = true;
  m_dwMaster = master != nullptr ? *master : ReadMaster(db, hash);

  // The count is checked against the file before anything is allocated for it. The first read
  // asks for a head's worth: a file that gives less has ended, so a short list and its size come
  // with that one read; a longer file is measured, and the rest of its list read with a second.
  u8 abHead[64];
  const u32 cbFirst = (*file)->Read(abHead, sizeof abHead);
  const u64 cbFile = cbFirst < sizeof abHead ? cbFirst : (*file)->GetSize();
  Check(cbFile >= 4 && cbFirst == std::min<u64>(cbFile, sizeof abHead));
  const u32 cbHead = cbFirst;
  const u32 count = LoadU32(abHead);
  const u64 cbList = 4 + 4 * static_cast<u64>(count);
  Check(cbList <= cbFile);
  std::vector<u8> vecBytes(4 * static_cast<size_t>(count));
  const u32 cbInHead = static_cast<u32>(std::min<u64>(cbHead - 4, vecBytes.size()));
  if (cbInHead != 0) memcpy(vecBytes.data(), abHead + 4, cbInHead);
  if (cbInHead < vecBytes.size()) {
    const u32 cbRest = static_cast<u32>(vecBytes.size()) - cbInHead;
    Check((*file)->Read(vecBytes.data() + cbInHead, cbRest) == cbRest);
  }
  m_vecIds.reserve(count);
  for (u32 i = 0; i < count; ++i) m_vecIds.push_back(LoadU32(&vecBytes[4 * i]));
  // Bytes after the last id are cut when a writable transaction saves the list.
  m_bLongFile = cbFile != cbList;
  Remember();
}

const u8* CSyncFile::HashBytes() const {
  return m_pDB->m_cbHash <= sizeof m_abHash ? m_abHash : m_vecLongHash.data();
}

void CSyncFile::Remember() {
  m_pDB->m_keptLists.Keep(HashBytes(), m_pDB->m_cbHash, m_vecIds.data(),
                          static_cast<u32>(std::min<size_t>(m_vecIds.size(), 0xFFFFFFFFu)),
                          m_bLongFile);
}

void CSyncFile::Forget() { m_pDB->m_keptLists.Forget(HashBytes(), m_pDB->m_cbHash); }

const CKeptLists::KEPTLIST* CSyncFile::FindMaster(CUGB::CImpl* db, const u8* hash) {
  const CKeptLists::KEPTLIST* kept = db->m_keptLists.Find(hash, db->m_cbHash);
  return kept != nullptr && kept->dwMaster != 0 ? kept : nullptr;
}

void CSyncFile::KeepMaster(CUGB::CImpl* db, const u8* hash,
                           const CKeptLists::MASTERSTATE& master) {
  db->m_keptLists.KeepMaster(hash, db->m_cbHash, master);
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
      Forget();
      if (m_path.IsEmpty()) m_path = ListPath(m_pDB, HashBytes());
      pContext->RemoveFile(m_path.GetText());
      m_bExists = false;
    }
    m_bChanged = m_bLongFile = false;
    return;
  }
  if (!m_bChanged && !(m_bLongFile && bWritable)) return;
  // Nothing is kept of the list while its file is being written: a failure leaves it unknown.
  Forget();

  if (m_path.IsEmpty()) m_path = ListPath(m_pDB, HashBytes());
  if (!m_bExists) {
    // Listed before it exists: a failed creation leaves a name that only costs a look.
    NoteListFile(m_pDB, HashBytes());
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
