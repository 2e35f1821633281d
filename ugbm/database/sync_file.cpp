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

// The most bytes of lists a transaction keeps (as KeptBytes counts them), and the most ids a
// kept list has: memory stays bounded whatever the size of the database.
const size_t kMaxKeptBytes = 4u << 20;
const size_t kMaxKeptIds = 1024;

// What a kept list costs: its key and ids, and about as much again for the map's node.
size_t ListBytes(u32 cbHash, size_t ids) { return 96 + cbHash + 4 * ids; }
// What a kept master's state adds: its text and ids, its fixed fields and their room.
size_t MasterBytes(const CUGB::CImpl::MASTERSTATE& master) {
  return master.dwMaster == 0 ? 0
                              : 64 + master.strComment.size() + 4 * master.vecStoredAtts.size();
}
size_t KeptBytes(const CUGB::CImpl::SYNCLIST& list) {
  return ListBytes(static_cast<u32>(list.strHash.size()), list.vecIds.size()) +
         MasterBytes(list.master);
}

// After this many single looks for list files a transaction lists the folder's names once; up to
// this many names are kept of it (in a table of 8-byte places, at most half of them taken), more
// leave the transaction with single looks.
const u32 kLooksBeforeListing = 256;
const size_t kMaxListedNames = 1u << 16;

// The key of a hash among the listed names: its first 8 bytes (fewer followed by zeros), with
// the lowest bit set so that no key is 0, which marks a free place. Hashes of one key are one
// name to the table: a name it holds only costs a look.
u64 NameKey(const u8* hash, u32 cbHash) {
  u64 key = 0;
  for (u32 i = 0; i < 8; ++i) key = key << 8 | (i < cbHash ? hash[i] : 0);
  return key | 1;
}

size_t FirstPlace(u64 key, size_t places) {
  return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (places - 1);
}

bool HoldsName(const CUGB::CImpl::SYNCNAMES& names, u64 key) {
  const std::vector<u64>& table = names.vecTable;
  if (table.empty()) return false;
  for (size_t i = FirstPlace(key, table.size());; i = (i + 1) & (table.size() - 1)) {
    if (table[i] == key) return true;
    if (table[i] == 0) return false;
  }
}

// Adds a key to the table, growing it as needed; false when the bound is reached (or the heap
// is out), the table then being as before.
bool AddName(CUGB::CImpl::SYNCNAMES& names, u64 key) {
  if (HoldsName(names, key)) return true;
  if (names.nNames >= kMaxListedNames) return false;
  std::vector<u64>& table = names.vecTable;
  if (2 * (names.nNames + 1) > table.size()) {
    std::vector<u64> grown;
    try {
      grown.assign(std::max<size_t>(64, 2 * table.size()), 0);
    } catch (...) {
      return false;
    }
    for (u64 each : table) {
      if (each == 0) continue;
      size_t i = FirstPlace(each, grown.size());
      while (grown[i] != 0) i = (i + 1) & (grown.size() - 1);
      grown[i] = each;
    }
    table.swap(grown);
  }
  size_t i = FirstPlace(key, table.size());
  while (table[i] != 0) i = (i + 1) & (table.size() - 1);
  table[i] = key;
  ++names.nNames;
  return true;
}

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
bool ListNames(CUGB::CImpl* db, CUGB::CImpl::SYNCNAMES& names) {
  const u32 cbHash = db->m_cbHash;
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
      if (i == cbHash && !AddName(names, NameKey(vecHash.data(), cbHash))) return false;
    }
    return GetLastError() == ERROR_NO_MORE_FILES;
  } catch (...) {
    return false;
  }
}

void StopListing(CUGB::CImpl::SYNCNAMES& names) {
  names.nState = 2;
  names.nNames = 0;
  std::vector<u64>().swap(names.vecTable);
}

// False when the hash surely has no list file: the transaction listed the folder, and neither
// that listing nor a list created since has its name. Counts the looks that the caller will take
// otherwise.
bool MayHaveListFile(CUGB::CImpl* db, const u8* hash) {
  CUGB::CImpl::SYNCNAMES& names = db->m_syncNames;
  if (names.nState == 0 && ++names.nLooks > kLooksBeforeListing) {
    names.nState = 1;
    if (!ListNames(db, names)) StopListing(names);
  }
  return names.nState != 1 || HoldsName(names, NameKey(hash, db->m_cbHash));
}

// A list file is about to be created: its name joins the listed ones.
void NoteListFile(CUGB::CImpl* db, const u8* hash) {
  CUGB::CImpl::SYNCNAMES& names = db->m_syncNames;
  if (names.nState == 1 && !AddName(names, NameKey(hash, db->m_cbHash))) StopListing(names);
}

CPath ListPath(CUGB::CImpl* db, const u8* hash) {
  const u32 cbHash = db->m_cbHash;
  std::vector<char> vecName(sizeof "syncfile\\" - 1 + 2 * static_cast<size_t>(cbHash) + 1);
  memcpy(vecName.data(), "syncfile\\", sizeof "syncfile\\" - 1);
  char* pszHex = vecName.data() + sizeof "syncfile\\" - 1;
  Check(CHash::ToHex(hash, cbHash, pszHex, static_cast<u32>(2 * cbHash + 1), 0) == 0);
  return db->m_pathRoot / vecName.data();
}

// The place of the kept list of hash, or the map's end when its key holds another hash or none.
std::unordered_map<u64, CUGB::CImpl::SYNCLIST>::iterator KeptPlace(CUGB::CImpl* db,
                                                                   const u8* hash) {
  const auto kept = db->m_mapSyncLists.find(NameKey(hash, db->m_cbHash));
  if (kept == db->m_mapSyncLists.end() || kept->second.strHash.size() != db->m_cbHash ||
      memcmp(kept->second.strHash.data(), hash, db->m_cbHash) != 0)
    return db->m_mapSyncLists.end();
  return kept;
}

// The kept list of hash, or null.
CUGB::CImpl::SYNCLIST* FindKept(CUGB::CImpl* db, const u8* hash) {
  const auto kept = KeptPlace(db, hash);
  return kept != db->m_mapSyncLists.end() ? &kept->second : nullptr;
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
  const CUGB::CImpl::SYNCNAMES& names = db->m_syncNames;
  if (names.nState == 1 && !HoldsName(names, NameKey(hash, cbHash))) return;
  // A kept list is what the file holds: it exists and reads as kept.
  if (const CUGB::CImpl::SYNCLIST* kept = FindKept(db, hash)) {
    m_bExists = true;
    m_dwMaster = master != nullptr ? *master : ReadMaster(db, hash);
    m_vecIds = kept->vecIds;
    m_bLongFile = kept->bLongFile;
    return;
  }

  if (!MayHaveListFile(db, hash)) return;
  m_path = ListPath(db, hash);
  // A name the transaction has listed is opened at once, and the open answers whether the file
  // is there. Only a failed open looks for the file: a listed name may be that of a list removed
  // since, or share just its first bytes with it. Any other name is looked for first, since most
  // hashes have no list and a look costs less than an open that fails.
  const bool bListed = db->m_syncNames.nState == 1;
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
  auto& lists = m_pDB->m_mapSyncLists;
  size_t& cbKept = m_pDB->m_cbSyncLists;
  const u64 key = NameKey(HashBytes(), m_pDB->m_cbHash);
  // The place is this list's: whatever another hash of the same key kept there goes too.
  auto placed = lists.find(key);
  if (placed != lists.end()) {
    cbKept -= KeptBytes(placed->second);
    lists.erase(placed);
  }
  if (m_vecIds.size() > kMaxKeptIds) return;
  const size_t cbList = ListBytes(m_pDB->m_cbHash, m_vecIds.size());
  // Room is made by letting go of the lists in the places that follow this one's, as good as
  // any at random.
  for (size_t n = lists.bucket_count(), i = lists.bucket(key);
       !lists.empty() && cbKept + cbList > kMaxKeptBytes; i = (i + 1) % n) {
    while (lists.bucket_size(i) != 0 && cbKept + cbList > kMaxKeptBytes) {
      auto it = lists.find(lists.begin(i)->first);
      cbKept -= KeptBytes(it->second);
      lists.erase(it);
    }
  }
  // Keeping is optional: a list that cannot be kept is read from its file next time.
  try {
    CUGB::CImpl::SYNCLIST list = {
        std::string(reinterpret_cast<const char*>(HashBytes()), m_pDB->m_cbHash), m_bLongFile,
        m_vecIds, {}};
    lists.emplace(key, std::move(list));
    cbKept += cbList;
  } catch (...) {
  }
}

void CSyncFile::Forget() {
  const auto it = KeptPlace(m_pDB, HashBytes());
  if (it == m_pDB->m_mapSyncLists.end()) return;
  m_pDB->m_cbSyncLists -= KeptBytes(it->second);
  m_pDB->m_mapSyncLists.erase(it);
}

const CUGB::CImpl::MASTERSTATE* CSyncFile::FindMaster(CUGB::CImpl* db, const u8* hash) {
  const CUGB::CImpl::SYNCLIST* kept = FindKept(db, hash);
  return kept != nullptr && kept->master.dwMaster != 0 ? &kept->master : nullptr;
}

void CSyncFile::KeepMaster(CUGB::CImpl* db, const u8* hash, CUGB::CImpl::MASTERSTATE& master) {
  CUGB::CImpl::SYNCLIST* kept = FindKept(db, hash);
  if (kept == nullptr) return;
  // The state taken in, or none, never room made for it: what it replaces goes either way.
  const size_t cbOld = MasterBytes(kept->master);
  const size_t cbNew = MasterBytes(master);
  db->m_cbSyncLists -= cbOld;
  if (db->m_cbSyncLists + cbNew > kMaxKeptBytes) {
    kept->master = CUGB::CImpl::MASTERSTATE();
    return;
  }
  std::swap(kept->master, master);
  db->m_cbSyncLists += cbNew;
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
