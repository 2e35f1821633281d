// The file view's path and import.
//
// An ordinary file is keyed by its absolute path in "path_db", an imported one by the path of its
// copy relative to the database folder in "import_db"; szPath holds that key text. Imported copies
// lie in "importfiles" \ D \ name, D being the upper-case MD5 of the source's folder text (with
// its trailing backslash); a taken name gets " (n）" before its extension, n = 2, 3, ... D holds
// one file besides the copies:
//
//   "orgdirpath"   offset  field   meaning
//                  0       L       u32 length of the source folder text
//                  4       text    its L bytes, no terminator
//
// Every text must fit szPath with its terminator; one that does not is refused before anything
// changes, and so is an import whose source cannot be opened.

#include <stdio.h>
#include <string.h>

#include <boost/lexical_cast.hpp>
#include <memory>
#include <string>

#include "platform/win32/win32.h"
#include "ugbm/byte_order.h"
#include "ugbm/database/context_file.h"
#include "ugbm/database/file_info.h"
#include "ugbm/database/sync_file.h"
#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"

namespace ugbm {
namespace {

bool PathExists(const CPath& path) {
  return GetFileAttributesA(path.GetText()) != INVALID_FILE_ATTRIBUTES;
}

// A C runtime stream, closed when this goes.
class CSourceFile {
public:
  explicit CSourceFile(const char* path) : m_pFile(fopen(path, "rb")) {}
  ~CSourceFile() { Close(); }
  CSourceFile(const CSourceFile&) = delete;
  CSourceFile& operator=(const CSourceFile&) = delete;
  FILE* Get() const { return m_pFile; }
  void Close() {
    if (m_pFile != nullptr) fclose(m_pFile);
    m_pFile = nullptr;
  }

private:
  FILE* m_pFile;
};

}  // namespace

u32 CFileInfo::GetPath(char* buffer, u32 size) {
  CheckLive();
  if ((Flags() & FIF_PATH) == 0) return 0;
  if ((Flags() & FIF_IMPORTED) == 0) {
    // A registered path is the field's text, read in place.
    const char* pszField = reinterpret_cast<const char*>(m_pbRecord + m_offPath);
    const void* pvEnd = memchr(pszField, '\0', m_pDB->m_cbPath);
    const u32 cchPath = pvEnd != nullptr
                            ? static_cast<u32>(static_cast<const char*>(pvEnd) - pszField)
                            : m_pDB->m_cbPath;
    const u32 cbPath = cchPath + 1;
    if (buffer == nullptr) return cbPath;
    if (size < cbPath) return 0;
    memcpy(buffer, pszField, cchPath);
    buffer[cchPath] = '\0';
    return cbPath;
  }
  std::string strPath = PathText();
  if ((Flags() & FIF_IMPORTED) != 0) strPath = (m_pDB->m_pathRoot / strPath.c_str()).GetText();
  const u32 cbPath = static_cast<u32>(strPath.size()) + 1;
  if (buffer == nullptr) return cbPath;
  if (size < cbPath) return 0;
  memcpy(buffer, strPath.c_str(), cbPath);
  return cbPath;
}

int CFileInfo::SetPath(const char* path) {
  CheckLive();
  if (!m_bWritable) return DBR_FAILED;
  if (path == nullptr) return DBR_INVALIDARG;
  const u32 cbPathField = m_pDB->m_cbPath;
  if (static_cast<u64>(strlen(path)) + 1 > cbPathField) return DBR_FAILED;
  const u32 dwFlags = Flags();
  const bool bImported = (dwFlags & FIF_IMPORTED) != 0;
  std::string strKey = path;
  if (bImported) {
    strKey = m_pDB->m_pathRoot.GetRelativePath(CPath(path, '\\')).c_str();
    if (strKey.size() + 1 > cbPathField) return DBR_FAILED;
  }
  CBPTree& btKeys = bImported ? m_pDB->m_btImport : m_pDB->m_btPath;

  if ((dwFlags & FIF_PATH) != 0) {
    PFNKEYCOMPARE pfnCompare = m_pDB->m_pfnPathCompare;
    if (pfnCompare == nullptr) pfnCompare = FindKeyCompare(m_pDB->m_guidPathOrder);
    Check(pfnCompare != nullptr);
    const std::string strOld = PathText();
    if (pfnCompare(strOld.c_str(), static_cast<u32>(strOld.size()) + 1, path,
                   static_cast<u32>(strlen(path)) + 1) == 0)
      return DBR_OK;
    if (btKeys.FindString(strKey.c_str(), nullptr, 0) == 1) return DBR_PATHEXISTS;
    btKeys.EraseString(strOld.c_str(), 0);
  } else if (m_pDB->m_btPath.FindString(path, nullptr, 0) == 1) {
    return DBR_PATHEXISTS;
  }

  u8 abId[4];
  StoreU32(abId, m_dwId);
  CBPTree::CURSOR cursor = {0, 0};
  Check(btKeys.InsertStringValue(strKey.c_str(), abId, 4, &cursor) == 0);
  memcpy(m_pbRecord + m_offPath, strKey.c_str(), strKey.size() + 1);
  SetU32(m_offFlags, dwFlags | FIF_PATH);
  return (dwFlags & FIF_PATH) != 0 ? DBR_OK : DBR_PATHLESS;
}

void CFileInfo::ChooseImportPath(const char* source, CPath& folder, CPath& target,
                                 std::string& sourceFolder) {
  const CPath pathSource(source, '\\');
  sourceFolder = pathSource.GetFolderPart().c_str();
  char szDigest[33];
  Check(CHash::HashStringToHex(sourceFolder.c_str(), CHash::MD5, szDigest, sizeof szDigest, 0) ==
        0);
  folder = m_pDB->m_pathRoot / "importfiles" / szDigest;
  target = folder / pathSource.GetNamePart().c_str();
  if (!PathExists(folder)) return;
  const std::string strBase = pathSource.GetBaseName().c_str();
  const std::string strExtension = pathSource.GetExtension().c_str();
  for (u32 n = 2; PathExists(target); ++n) {
    const std::string strName =
        strBase + " (" + boost::lexical_cast<std::string>(n) + "\x81\x6A" + strExtension;
    target = folder / strName.c_str();
  }
}

void CFileInfo::MakeImportPath(const char* source, CPath& target) {
  CPath folder;
  std::string strFolderText;
  ChooseImportPath(source, folder, target, strFolderText);
  if (PathExists(folder)) return;
  CFileSystem::IContext* pContext = m_pDB->m_pContext;
  Check(pContext->MakeFolder(folder.GetText()) == 0);
  const CPath pathOrigin = folder / "orgdirpath";
  Check(pContext->CreateEmptyFile(pathOrigin.GetText()) == 0);
  CContextFile file(pContext, pathOrigin.GetText(), 1);
  u8 abLength[4];
  const u32 cbText = static_cast<u32>(strFolderText.size());
  StoreU32(abLength, cbText);
  Check(file->Write(abLength, 4) == 4);
  Check(file->Write(strFolderText.data(), cbText) == cbText);
}

int CFileInfo::Import(bool deleteSource) {
  CheckLive();
  const u32 dwFlags = Flags();
  if (!m_bWritable || m_pDB->m_cbHash == 0 || (dwFlags & FIF_PATH) == 0 ||
      (dwFlags & FIF_HASH) == 0)
    return DBR_FAILED;
  if ((dwFlags & FIF_IMPORTED) != 0) return DBR_IMPORTED;
  const bool bMember = m_dwMaster != 0 && m_dwMaster != m_dwId;
  CRecordFile& rfFiles = m_pDB->m_rfFileInfo;
  if (bMember) {
    const void* pvMaster = rfFiles.Lock(m_dwMaster, 0);
    const u32 dwMasterFlags = LoadU32(static_cast<const u8*>(pvMaster) + m_offFlags);
    rfFiles.Unlock(pvMaster);
    if ((dwMasterFlags & FIF_IMPORTED) != 0) return DBR_IMPORTED;
  }

  // The target and its relative key must fit, and the source must open, before anything changes.
  const std::string strSource = PathText();
  CPath pathFolder, pathTarget;
  std::string strFolderText;
  ChooseImportPath(strSource.c_str(), pathFolder, pathTarget, strFolderText);
  if (static_cast<u64>(m_pDB->m_pathRoot.GetRelativePath(pathTarget).size()) + 1 >
      m_pDB->m_cbPath)
    return DBR_FAILED;
  CSourceFile source(strSource.c_str());
  Check(source.Get() != nullptr);

  // A member takes its master's place first.
  if (bMember) {
    std::unique_ptr<CFileInfo> pMaster(new CFileInfo(m_pDB, m_dwMaster, true));
    u8 abId[4];
    StoreU32(abId, m_dwId);
    m_pDB->m_btHash.WriteValue(reinterpret_cast<const char*>(Hash()), m_pDB->m_cbHash,
                               reinterpret_cast<const char*>(abId), 4, 0);
    CSyncFile list(m_pDB, Hash());
    list.Remove(m_dwId);
    list.AddUnique(m_dwMaster);
    list.Save();
    m_dwMaster = m_dwId;
    m_vecSync.assign(1, m_dwId);
    m_vecSync.insert(m_vecSync.end(), list.m_vecIds.begin(), list.m_vecIds.end());
    pMaster->Release();
  }

  CPath pathCopy;
  MakeImportPath(strSource.c_str(), pathCopy);
  CFileSystem::IContext* pContext = m_pDB->m_pContext;
  Check(pContext->CreateEmptyFile(pathCopy.GetText()) == 0);
  {
    CContextFile target(pContext, pathCopy.GetText(), 1);
    u8 abPiece[256];
    for (;;) {
      const size_t cbRead = fread(abPiece, 1, sizeof abPiece, source.Get());
      if (cbRead == 0) break;
      Check(target->Write(abPiece, static_cast<u32>(cbRead)) == cbRead);
    }
    // A read that stopped on an error is no complete copy.
    Check(ferror(source.Get()) == 0);
    source.Close();
    target->Truncate();
  }
  if (deleteSource) pContext->RemoveFile(strSource.c_str());

  m_pDB->m_btPath.EraseString(strSource.c_str(), 0);
  const std::string strKey = m_pDB->m_pathRoot.GetRelativePath(pathCopy).c_str();
  Check(strKey.size() + 1 <= m_pDB->m_cbPath);
  CBPTree::CURSOR cursor = {0, 0};
  Check(m_pDB->m_btImport.InsertString(strKey.c_str(), &cursor) == 0);
  u8 abId[4];
  StoreU32(abId, m_dwId);
  m_pDB->m_btImport.SetValue(&cursor, reinterpret_cast<const char*>(abId), 4);
  memcpy(m_pbRecord + m_offPath, strKey.c_str(), strKey.size() + 1);
  SetU32(m_offFlags, dwFlags | FIF_IMPORTED);
  return DBR_OK;
}

}  // namespace ugbm
