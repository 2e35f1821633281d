#include "ugbm/storage/t_context.h"

#include "ugbm/exception.h"
#include "ugbm/storage/dustbox.h"
#include "ugbm/storage/folder_listing.h"
#include "ugbm/storage/logged_file.h"
#include "ugbm/storage/regular_file.h"
#include "ugbm/storage/transaction_log.h"
#include "ugbm/storage/unique_name.h"

namespace ugbm {

namespace {

DWORD Attributes(const char* path) { return GetFileAttributesA(path); }
bool Exists(const char* path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }
bool IsFolder(const char* path) {
  const DWORD dwAttributes = Attributes(path);
  return dwAttributes != INVALID_FILE_ATTRIBUTES && (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateNewFile(const char* path) {
  HANDLE hFile = CreateFileA(path, 0, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return false;
  CloseHandle(hFile);
  return true;
}

bool CreateFolder(const char* path) { return CreateDirectoryA(path, nullptr) != 0; }

}  // namespace

// What the context knows of its log. A writable context makes T\log itself, empty: no "clist"
// and no key folder exist then, and from then on nothing but this context changes the log while
// it runs (its process holds T's guard exclusively, and the context is used by one thread; a
// logged file writes only inside its key folder). So every change that the context makes is
// recorded as it succeeds, and the knowledge stays exact:
//  - m_vecClist mirrors "clist" record by record. An append or a removal of a record that throws
//    may have changed the file part way, or not at all; from then on the context reads "clist"
//    for every question, as it did before it knew.
//  - m_mapKeyed holds the paths whose key folders exist. A path is put into m_setUnsure before
//    anything is done to its key folder, and taken out only once the operation succeeded; a
//    failed opening may leave its cleanup undone, and a discard fails without a word, so for
//    such a path the disk is asked, once: its answer holds until the context touches that key
//    folder again. A key folder that the context made keeps, until it is discarded or the
//    context ends, what its logged files know of its block files (CLoggedFile::KeepBlockFiles);
//    one that the disk answered for does not.
CTContext::CTContext(const char* root, int writable, PFNDESTROYOBJECT deleter)
    : m_pathRoot(root, '\\'),
      m_bWritable(writable ? 1 : 0),
      m_pfnDestroy(deleter),
      m_bFailed(false),
      m_bClistKnown(true) {
  const CPath log = m_pathRoot / LOG_FOLDER;
  m_pathClist = log / LOG_CLIST;
  m_pathDustbox = m_pathRoot / LOG_DUSTBOX;
  if (!m_bWritable) return;
  Check(CreateFolder(log.GetText()));
  Check(CreateFolder((log / LOG_FILES).GetText()));
  Check(CreateFolder((log / LOG_DUGOUT).GetText()));
}

CTransaction::IFile* CTContext::OpenFile(const char* path, int writable) {
  if (!m_bWritable) {
    Check(!writable);
    return new CRegularFile(path, 0);
  }
  Check(path != nullptr);
  if (IsListed(path)) return new CRegularFile(path, writable);
  if (HasKeyFolder(path)) return new CLoggedFile(path, writable, GetKeyFolder(m_pathRoot, path));
  if (!writable) return new CRegularFile(path, 0);
  return OpenNewLoggedFile(path, GetKeyFolder(m_pathRoot, path));
}

CTransaction::IFile* CTContext::OpenNewLoggedFile(const char* path, const CPath& keyFolder) {
  CheckLoggablePath(path);
  m_setUnsure.insert(path);
  Check(CreateFolder(keyFolder.GetText()));
  const CPath blocks = keyFolder / LOG_BLOCKS;
  CTransaction::IFile* file = nullptr;
  std::shared_ptr<void> keeper;
  try {
    WritePathFile(keyFolder, path);
    Check(CreateFolder(blocks.GetText()));
    keeper = CLoggedFile::KeepBlockFiles(keyFolder);
    file = new CLoggedFile(path, 1, keyFolder);
  } catch (...) {
    // A key folder without "size" would stop the commit, so none stays behind.
    DeleteFileA((keyFolder / LOG_SIZE).GetText());
    DeleteFileA((keyFolder / LOG_PATH).GetText());
    RemoveDirectoryA(blocks.GetText());
    RemoveDirectoryA(keyFolder.GetText());
    throw;
  }
  try {
    m_mapKeyed[path] = std::move(keeper);
    m_setUnsure.erase(path);
  } catch (...) {
    // Still unsure: the disk will be asked.
  }
  return file;
}

// The key folder of a file that ends up unchanged is discarded, so that the commit neither writes
// nor flushes that file and its log. The discard is one rename: a key folder that cannot go stays
// whole and is committed as it is.
void CTContext::CloseFile(CTransaction::IFile* file) {
  if (file == nullptr) return;
  std::string unchanged;
  CPath keyFolder;
  if (CLoggedFile* logged = dynamic_cast<CLoggedFile*>(file)) {
    try {
      logged->SaveSize();
      if (logged->IsUnchanged()) {
        unchanged = logged->GetPath();
        keyFolder = logged->GetKeyFolder();
      }
    } catch (...) {
      m_bFailed = true;
    }
  }
  m_pfnDestroy(file);
  if (unchanged.empty()) return;
  try {
    DiscardKeyFolder(unchanged.c_str(), keyFolder);
  } catch (...) {
  }
}

int CTContext::Create(const char* path, PFNCREATE create) {
  Check(m_bWritable != 0);
  if (Exists(path)) return 5;
  CheckLoggablePath(path);
  List(path);
  if (!create(path)) {
    Unlist(path);
    Throw();
  }
  return 0;
}

int CTContext::CreateEmptyFile(const char* path) { return Create(path, CreateNewFile); }

int CTContext::MakeFolder(const char* path) { return Create(path, CreateFolder); }

// A created item is discarded before its record goes, so that a crash in between leaves a record
// of nothing, which a roll back skips, rather than an unlisted item that would outlive it.
void CTContext::RemoveFile(const char* path) {
  Check(m_bWritable != 0);
  if (!Exists(path)) return;
  CheckLoggablePath(path);
  if (HasKeyFolder(path)) DiscardKeyFolder(path, GetKeyFolder(m_pathRoot, path));
  if (IsListed(path)) {
    Discard(path);
    Unlist(path);
  } else {
    MoveToDugout(m_pathRoot, path);
  }
}

void CTContext::RemoveFolder(const char* path) {
  Check(m_bWritable != 0);
  if (!IsFolder(path)) return;
  CheckLoggablePath(path);
  const bool bCreated = IsListed(path);
  DropLogBelow(CPath(path, '\\'), !bCreated);
  if (bCreated) {
    Discard(path);
    Unlist(path);
  } else {
    MoveToDugout(m_pathRoot, path);
  }
}

void CTContext::DropLogBelow(const CPath& folder, bool discardCreated) {
  CFolderListing listing(folder);
  while (const WIN32_FIND_DATAA* entry = listing.Next()) {
    const CPath item = folder / entry->cFileName;
    const char* pszItem = item.GetText();
    const bool bListed = IsListed(pszItem);
    if (CFolderListing::IsFolder(*entry)) {
      // A listed folder's records go before its own, which keeps it undoable meanwhile.
      DropLogBelow(item, discardCreated && !bListed);
    } else if (HasKeyFolder(pszItem)) {
      DiscardKeyFolder(pszItem, GetKeyFolder(m_pathRoot, pszItem));
    }
    if (!bListed) continue;
    if (discardCreated) Discard(pszItem);
    Unlist(pszItem);
  }
}

void MoveToDugout(const CPath& root, const char* path) {
  CheckLoggablePath(path);
  CPath entry;
  Check(CreateUniqueFolder(&entry, (root / LOG_FOLDER / LOG_DUGOUT).GetText()) == 0);
  WritePathFile(entry, path);
  // Barrier: the entry's path before the item moves in. An entry with its item but without a
  // sound path would stop the roll back after a loss of power, with the item away.
  MakeDurable(entry / LOG_PATH);
  MoveFileA(path, (entry / LOG_HOGE).GetText());
}

void CTContext::Discard(const char* path) const {
  CDustbox::GetInstance().Discard(m_pathDustbox.GetText(), path);
}

bool CTContext::IsListed(const char* path) const {
  if (!m_bClistKnown) return FindClistRecord(m_pathClist, path) >= 0;
  return !m_mapListed.empty() && m_mapListed.count(path) != 0;
}

void CTContext::List(const char* path) {
  try {
    AppendClistRecord(m_pathClist, path);
    if (m_bClistKnown) {
      m_vecClist.emplace_back(path);
      ++m_mapListed[m_vecClist.back()];
    }
  } catch (...) {
    ForgetClist();
    throw;
  }
}

// "clist" keeps its records in order when one goes (see RemoveClistRecord), so the offset of the
// first record of the path is the length of the records before it.
bool CTContext::Unlist(const char* path) {
  i32 nRecord = -1;
  size_t nIndex = 0;
  if (m_bClistKnown) {
    if (m_mapListed.count(path) == 0) return false;
    u64 nOffset = 0;
    while (m_vecClist[nIndex] != path) nOffset += 4 + m_vecClist[nIndex++].size() + 1;
    Check(nOffset <= 0x7FFFFFFF);
    nRecord = static_cast<i32>(nOffset);
  } else {
    nRecord = FindClistRecord(m_pathClist, path);
    if (nRecord < 0) return false;
  }
  try {
    RemoveClistRecord(m_pathClist, nRecord);
  } catch (...) {
    ForgetClist();
    throw;
  }
  if (m_bClistKnown) {
    auto it = m_mapListed.find(m_vecClist[nIndex]);
    if (--it->second == 0) m_mapListed.erase(it);
    m_vecClist.erase(m_vecClist.begin() + static_cast<std::ptrdiff_t>(nIndex));
  }
  return true;
}

void CTContext::ForgetClist() {
  m_bClistKnown = false;
  m_vecClist.clear();
  m_mapListed.clear();
}

bool CTContext::HasKeyFolder(const char* path) {
  if (m_mapKeyed.empty() && m_setUnsure.empty()) return false;
  const std::string strPath(path);
  if (m_mapKeyed.count(strPath) != 0) return true;
  auto it = m_setUnsure.find(strPath);
  if (it == m_setUnsure.end()) return false;
  const bool bExists = IsFolder(GetKeyFolder(m_pathRoot, path).GetText());
  if (bExists) m_mapKeyed.emplace(*it, nullptr);
  m_setUnsure.erase(it);
  return bExists;
}

void CTContext::DiscardKeyFolder(const char* path, const CPath& keyFolder) {
  m_setUnsure.insert(path);
  m_mapKeyed.erase(path);
  Discard(keyFolder.GetText());
}

}  // namespace ugbm
