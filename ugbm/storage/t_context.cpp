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

CTContext::CTContext(const char* root, int writable, PFNDESTROYOBJECT deleter)
    : m_pathRoot(root, '\\'), m_bWritable(writable ? 1 : 0), m_pfnDestroy(deleter), m_bFailed(false) {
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
  if (FindClistRecord(m_pathClist, path) >= 0) return new CRegularFile(path, writable);
  const CPath keyFolder = GetKeyFolder(m_pathRoot, path);
  if (IsFolder(keyFolder.GetText())) return new CLoggedFile(path, writable, keyFolder);
  if (!writable) return new CRegularFile(path, 0);
  return OpenNewLoggedFile(path, keyFolder);
}

CTransaction::IFile* CTContext::OpenNewLoggedFile(const char* path, const CPath& keyFolder) {
  CheckLoggablePath(path);
  Check(CreateFolder(keyFolder.GetText()));
  const CPath blocks = keyFolder / LOG_BLOCKS;
  try {
    WritePathFile(keyFolder, path);
    Check(CreateFolder(blocks.GetText()));
    return new CLoggedFile(path, 1, keyFolder);
  } catch (...) {
    // A key folder without "size" would stop the commit, so none stays behind.
    DeleteFileA((keyFolder / LOG_SIZE).GetText());
    DeleteFileA((keyFolder / LOG_PATH).GetText());
    RemoveDirectoryA(blocks.GetText());
    RemoveDirectoryA(keyFolder.GetText());
    throw;
  }
}

// The key folder of a file that ends up unchanged is discarded, so that the commit neither writes
// nor flushes that file and its log. The discard is one rename: a key folder that cannot go stays
// whole and is committed as it is.
void CTContext::CloseFile(CTransaction::IFile* file) {
  if (file == nullptr) return;
  CPath unchanged;
  if (CLoggedFile* logged = dynamic_cast<CLoggedFile*>(file)) {
    try {
      logged->SaveSize();
      if (logged->IsUnchanged()) unchanged = logged->GetKeyFolder();
    } catch (...) {
      m_bFailed = true;
    }
  }
  m_pfnDestroy(file);
  if (unchanged.IsEmpty()) return;
  try {
    Discard(unchanged.GetText());
  } catch (...) {
  }
}

int CTContext::Create(const char* path, PFNCREATE create) {
  Check(m_bWritable != 0);
  if (Exists(path)) return 5;
  CheckLoggablePath(path);
  AppendClistRecord(m_pathClist, path);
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
  const CPath keyFolder = GetKeyFolder(m_pathRoot, path);
  if (Exists(keyFolder.GetText())) Discard(keyFolder.GetText());
  if (FindClistRecord(m_pathClist, path) >= 0) {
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
  const bool bCreated = FindClistRecord(m_pathClist, path) >= 0;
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
    const bool bListed = FindClistRecord(m_pathClist, pszItem) >= 0;
    if (CFolderListing::IsFolder(*entry)) {
      // A listed folder's records go before its own, which keeps it undoable meanwhile.
      DropLogBelow(item, discardCreated && !bListed);
    } else {
      const CPath keyFolder = GetKeyFolder(m_pathRoot, pszItem);
      if (Exists(keyFolder.GetText())) Discard(keyFolder.GetText());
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

bool CTContext::Unlist(const char* path) const {
  const i32 nRecord = FindClistRecord(m_pathClist, path);
  if (nRecord < 0) return false;
  RemoveClistRecord(m_pathClist, nRecord);
  return true;
}

}  // namespace ugbm
