// The database object: recognising a database folder, reading its settings, and running its
// transactions with the eight stores open.
//
// "libid" and "ugbinfo" are read directly with the C runtime, outside any transaction; "ugbinfo"
// is laid out as the table beside UGBINFO (ugb_impl.h) shows. Everything else is reached through
// the running transaction's file-system context.

#include "ugbm/database/ugb.h"

#include <stdio.h>
#include <string.h>

#include <boost/lexical_cast.hpp>
#include <exception>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "ugbm/byte_order.h"
#include "ugbm/database/att_info.h"
#include "ugbm/database/ugb_impl.h"
#include "ugbm/exception.h"
#include "ugbm/storage/dustbox.h"

namespace ugbm {
namespace {

// Closes a C runtime stream when it goes.
class CStdioFile {
public:
  CStdioFile(const char* path, const char* mode) : m_pFile(fopen(path, mode)) {}
  ~CStdioFile() {
    if (m_pFile != nullptr) fclose(m_pFile);
  }
  CStdioFile(const CStdioFile&) = delete;
  CStdioFile& operator=(const CStdioFile&) = delete;

  FILE* Get() const { return m_pFile; }
  // True when the stream is open, the seek to offset succeeds and length bytes are read whole.
  bool ReadAt(long offset, void* buffer, size_t length) {
    return m_pFile != nullptr && fseek(m_pFile, offset, SEEK_SET) == 0 &&
           fread(buffer, 1, length, m_pFile) == length;
  }

private:
  FILE* m_pFile;
};

const CGuid kNoGuid = {};

// The one way back to the closed state: no folder, the transaction object closed, no settings.
void ResetToClosed(CUGB::CImpl& db) {
  db.m_pathRoot = CPath();
  db.m_transaction.Close();
  db.m_cbPath = db.m_nMaxAtts = db.m_cbComment = db.m_cbAttUserData = db.m_cbFileUserData =
      db.m_cbHash = db.m_cbAttName = 0;
  db.m_guidPathOrder = kNoGuid;
  db.m_pfnPathCompare = nullptr;
}

}  // namespace

// --- free functions --------------------------------------------------------------------------

int IsDatabaseFolder(const char* folder) {
  CPath path(folder);
  if (path.IsEmpty()) return 0;
  u8 abLibId[sizeof GUID_LIBID.abBytes];
  {
    CStdioFile libid((path / "libid").GetText(), "rb");
    if (!libid.ReadAt(0, abLibId, sizeof abLibId)) return 0;
  }
  if (memcmp(abLibId, GUID_LIBID.abBytes, sizeof abLibId) != 0) return 0;
  return (ReadInfoVersion(folder) >> 16) == 2 ? 1 : 0;
}

u32 ReadInfoVersion(const char* folder) {
  CPath path(folder);
  if (path.IsEmpty()) return 0;
  CStdioFile info((path / "ugbinfo").GetText(), "rb");
  u8 abVersion[4];
  if (!info.ReadAt(0, abVersion, sizeof abVersion)) return 0;
  return LoadU32(abVersion);
}

std::u16string AnsiToWide(const char* text) {
  if (text == nullptr || text[0] == '\0') return std::u16string();
  const int cbText = static_cast<int>(strlen(text));
  const int cchWide = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, cbText, nullptr, 0);
  if (cchWide <= 0) return std::u16string();
  std::vector<WCHAR> vecWide(static_cast<size_t>(cchWide));
  const int cchDone =
      MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text, cbText, vecWide.data(), cchWide);
  if (cchDone <= 0) return std::u16string();
  std::u16string strWide;
  strWide.reserve(static_cast<size_t>(cchDone));
  for (int i = 0; i < cchDone; ++i) strWide.push_back(static_cast<char16_t>(vecWide[i]));
  return strWide;
}

// --- CUGB::CImpl -----------------------------------------------------------------------------

CUGB::CImpl::CImpl()
    : m_cbPath(0),
      m_nMaxAtts(0),
      m_cbComment(0),
      m_cbAttUserData(0),
      m_cbFileUserData(0),
      m_cbHash(0),
      m_cbAttName(0),
      m_guidPathOrder(kNoGuid),
      m_pfnPathCompare(nullptr),
      m_pContext(nullptr),
      m_dwTransactionSerial(0) {}

CUGB::CImpl::~CImpl() { Close(); }

CPath CUGB::CImpl::FileListPath(u32 attId) const {
  return m_pathRoot / "fidlists" / boost::lexical_cast<std::string>(attId).c_str();
}

void CUGB::CImpl::OpenFileList(CBPTree& tree, u32 attId, int writable) const {
  tree.Open(m_pContext, FileListPath(attId).GetText(), writable, &GUID_KEYORDER_BYTES, nullptr);
}

int CUGB::CImpl::Open(const char* folder, const CGuid* pathOrder, PFNKEYCOMPARE compare) {
  Close();
  if (!IsDatabaseFolder(folder)) return DBR_NOTDATABASE;
  std::string strDustbox;
  try {
    Check(m_pathRoot.Set(folder) == 0 && !m_pathRoot.IsEmpty());
    Check(m_transaction.Open((m_pathRoot / "transaction").GetText()) == 0);

    // The seven sizes and the path order: offsets 4 to 47 of "ugbinfo".
    u8 abInfo[sizeof(UGBINFO) - 4];
    {
      CStdioFile info((m_pathRoot / "ugbinfo").GetText(), "rb");
      Check(info.ReadAt(4, abInfo, sizeof abInfo));
    }
    UGBINFO settings;
    settings.cbPath = LoadU32(abInfo + 0);
    settings.nMaxAtts = LoadU32(abInfo + 4);
    settings.cbComment = LoadU32(abInfo + 8);
    settings.cbAttUserData = LoadU32(abInfo + 12);
    settings.cbFileUserData = LoadU32(abInfo + 16);
    settings.cbHash = LoadU32(abInfo + 20);
    settings.cbAttName = LoadU32(abInfo + 24);
    memcpy(settings.guidPathOrder.abBytes, abInfo + 28, sizeof settings.guidPathOrder.abBytes);
    Check(pathOrder != nullptr && settings.guidPathOrder == *pathOrder);

    m_cbPath = settings.cbPath;
    m_nMaxAtts = settings.nMaxAtts;
    m_cbComment = settings.cbComment;
    m_cbAttUserData = settings.cbAttUserData;
    m_cbFileUserData = settings.cbFileUserData;
    m_cbHash = settings.cbHash;
    m_cbAttName = settings.cbAttName;
    m_guidPathOrder = settings.guidPathOrder;
    m_pfnPathCompare = compare;

    strDustbox = (m_pathRoot / "dustbox").GetText();
    CDustbox::GetInstance().Register(strDustbox.c_str());
    return DBR_OK;
  } catch (...) {
    // A registration that threw may have left the folder registered without a worker.
    if (!strDustbox.empty()) {
      try {
        CDustbox::GetInstance().Unregister(strDustbox.c_str());
      } catch (...) {
      }
    }
    ResetToClosed(*this);
    return DBR_FAILED;
  }
}

void CUGB::CImpl::Close() {
  if (!IsOpen()) return;
  if (InTransaction()) {
    try {
      End(0);
    } catch (...) {
    }
  }
  const std::string strDustbox = (m_pathRoot / "dustbox").GetText();
  ResetToClosed(*this);
  try {
    CDustbox::GetInstance().Unregister(strDustbox.c_str());
  } catch (...) {
  }
}

int CUGB::CImpl::Begin(int writable, u32 timeout) {
  Check(IsOpen() && !InTransaction());
  ++m_qwAttChanges;
  // The lists of an earlier transaction say nothing once another process may have had the guard.
  m_keptLists.Clear();

  // The attribute names, read plainly before the transaction and outside its guard. Keys are
  // read into N + 1 zeroed bytes, so a stored name without its terminator ends at the field.
  m_mapAttIds.clear();
  {
    CFileSystem::IContext* pPlain = CFileSystem::CreateFSContext(0);
    try {
      CBPTree btNames;
      btNames.Open(pPlain, (m_pathRoot / "attname_db").GetText(), 0, &GUID_KEYORDER_STRING,
                   nullptr);
      if (btNames.GetCount() > 0) {
        // N comes from "ugbinfo" alone; the buffer is sized by it only once the attribute
        // records are known to hold a name of N bytes (the check the store gets below), which
        // bounds N by the largest record size the engine opens.
        {
          CRecordFile rfAtts;
          rfAtts.Open(pPlain, (m_pathRoot / "attinfo_db").GetText(), 0);
          const u32 cbRecord = rfAtts.GetRecordSize();
          rfAtts.Close();
          Check(cbRecord >= 80 + static_cast<u64>(m_cbAttName) + m_cbAttUserData);
        }
        std::vector<char> vecKey(static_cast<size_t>(m_cbAttName) + 1);
        CBPTree::CURSOR cursor = {0, 0};
        btNames.First(&cursor);
        do {
          memset(vecKey.data(), 0, vecKey.size());
          btNames.GetKey(&cursor, vecKey.data(), m_cbAttName);
          u8 abId[4] = {0, 0, 0, 0};
          btNames.GetValue(&cursor, reinterpret_cast<char*>(abId), sizeof abId);
          m_mapAttIds.insert(std::make_pair(AnsiToWide(vecKey.data()), LoadU32(abId)));
        } while (btNames.MoveNext(&cursor, 1, 1) == 0);
      }
      btNames.Close();
    } catch (...) {
      DestroyObject(pPlain);
      throw;
    }
    DestroyObject(pPlain);
  }

  CTransaction::IContext* pTContext = m_transaction.Begin(writable, timeout);
  if (pTContext == nullptr) return 0;
  try {
    m_pContext = CFileSystem::CreateTFSContext(pTContext);
  } catch (...) {
    m_transaction.End(0);
    throw;
  }

  // A store that fails to open or is refused leaves the transaction running with the stores
  // opened before it; End closes them.
  const u64 cbHash = m_cbHash, cbComment = m_cbComment;
  m_btPath.Open(m_pContext, (m_pathRoot / "path_db").GetText(), writable, &m_guidPathOrder,
                m_pfnPathCompare);
  if (cbHash != 0) {
    m_btHash.Open(m_pContext, (m_pathRoot / "hash_db").GetText(), writable,
                  &GUID_KEYORDER_BYTES, nullptr);
    m_btImport.Open(m_pContext, (m_pathRoot / "import_db").GetText(), writable,
                    &GUID_KEYORDER_NOCASE, nullptr);
  }
  m_rfFileInfo.Open(m_pContext, (m_pathRoot / "fileinfo_db").GetText(), writable);
  Check(m_rfFileInfo.GetRecordSize() >= 12 + static_cast<u64>(m_cbPath) + cbHash +
                                             m_cbFileUserData + 4 * static_cast<u64>(m_nMaxAtts));
  if (cbComment != 0) {
    m_btComment.Open(m_pContext, (m_pathRoot / "comment_db").GetText(), writable,
                     &GUID_KEYORDER_BYTES, nullptr);
    m_rfCommentInfo.Open(m_pContext, (m_pathRoot / "commentinfo_db").GetText(), writable);
    Check(m_rfCommentInfo.GetRecordSize() >= cbComment);
  }
  m_btAttName.Open(m_pContext, (m_pathRoot / "attname_db").GetText(), writable,
                   &GUID_KEYORDER_STRING, nullptr);
  m_rfAttInfo.Open(m_pContext, (m_pathRoot / "attinfo_db").GetText(), writable);
  Check(m_rfAttInfo.GetRecordSize() >=
        80 + static_cast<u64>(m_cbAttName) + m_cbAttUserData);

  // A plain folder, outside the transaction's log.
  CreateDirectoryA((m_pathRoot / "temp").GetText(), nullptr);
  return 1;
}

void CUGB::CImpl::End(int commit) {
  if (!InTransaction()) return;
  // Views of this transaction go inert now: their records belong to stores about to close.
  ++m_dwTransactionSerial;
  ++m_qwAttChanges;
  m_nWritableAtts = 0;
  m_keptLists.Clear();

  // Every store is closed, in the order Begin opened them, whatever one of them throws; closing
  // a store that is not open does nothing. The first failure is thrown at the end.
  std::exception_ptr failure;
  auto close = [&failure](auto& store) {
    try {
      store.Close();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  };
  close(m_btPath);
  close(m_btHash);
  close(m_btImport);
  close(m_rfFileInfo);
  close(m_btComment);
  close(m_rfCommentInfo);
  close(m_btAttName);
  close(m_rfAttInfo);

  DestroyObject(m_pContext);
  m_pContext = nullptr;

  // A store that did not close whole is not committed.
  try {
    m_transaction.End(failure ? 0 : commit);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  try {
    CDustbox::GetInstance().Discard((m_pathRoot / "dustbox").GetText(),
                                    (m_pathRoot / "temp").GetText());
  } catch (...) {
  }
  m_mapAttIds.clear();
  if (failure) std::rethrow_exception(failure);
}

// --- CUGB ------------------------------------------------------------------------------------

CUGB::CUGB() : m_pImpl(new CImpl) {}

CUGB::~CUGB() {
  Close();
  delete m_pImpl;
}

int CUGB::Open(const char* folder, const CGuid* pathOrder, PFNKEYCOMPARE compare) {
  try {
    return m_pImpl->Open(folder, pathOrder, compare);
  } catch (...) {
    return DBR_FAILED;
  }
}

void CUGB::Close() { m_pImpl->Close(); }

u32 CUGB::GetPathSize() { return m_pImpl->m_cbPath; }
u32 CUGB::GetCommentSize() { return m_pImpl->m_cbComment; }
u32 CUGB::GetHashSize() { return m_pImpl->m_cbHash; }
u32 CUGB::GetAttNameSize() { return m_pImpl->m_cbAttName; }

int CUGB::Begin(int writable, u32 timeout) { return m_pImpl->Begin(writable, timeout); }
void CUGB::End(int commit) { m_pImpl->End(commit); }

CUGB::IAttInfo* CUGB::OpenAttInfo(u32 id, bool writable) {
  return new CAttInfo(m_pImpl, id, writable);
}

void CUGB::CloseAttInfo(IAttInfo* view) { DestroyObject(view); }

}  // namespace ugbm
