#include "ugbm/storage/transaction.h"

#include <string>

#include "platform/win32/win32.h"
#include "ugbm/exception.h"
#include "ugbm/storage/commit.h"
#include "ugbm/storage/dustbox.h"
#include "ugbm/storage/log_check.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/swmrg.h"
#include "ugbm/storage/t_context.h"
#include "ugbm/storage/transaction_log.h"

namespace ugbm {

namespace {

bool Exists(const CPath& path) {
  return GetFileAttributesA(path.GetText()) != INVALID_FILE_ATTRIBUTES;
}

bool IsFolder(const CPath& path) {
  DWORD attributes = GetFileAttributesA(path.GetText());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The guard's name: the folder text exactly as given, so that every process naming the folder by
// the same text meets in the same guard (and different texts of one folder do not).
std::string MakeGuardName(const char* folder) { return std::string(folder) + "CTransaction"; }

}  // namespace

// The state of one transaction object: closed (no guard), open (guard, no context) or in a
// transaction (guard held by this object, context set).
class CTransaction::CImpl {
public:
  CImpl() : m_pGuard(nullptr), m_pContext(nullptr) {}
  ~CImpl() { Close(); }
  CImpl(const CImpl&) = delete;
  CImpl& operator=(const CImpl&) = delete;

  int Open(const char* folder);
  IContext* Begin(int writable, u32 timeout);
  void End(int commit);
  void Close();

private:
  // Takes the guard the way a transaction of the kind holds it.
  int Lock(int writable, u32 timeout) {
    return writable ? m_pGuard->LockExclusive(timeout) : m_pGuard->LockShared(timeout);
  }
  // Finishes a left-over log: forward when its commit had begun, else back. A log that fails
  // its check (log_check.h) is refused with a throw, and stays as it is.
  // REQUIRES: the guard is held exclusively and "log" exists.
  void Recover() {
    CheckLeftOverLog(m_pathRoot);
    if (Exists(m_pathRoot / LOG_FOLDER / LOG_COMMIT))
      RollForward(m_pathRoot);
    else
      RollBack(m_pathRoot);
  }
  bool HasLog() const { return Exists(m_pathRoot / LOG_FOLDER); }
  std::string DustboxText() const { return (m_pathRoot / LOG_DUSTBOX).GetText(); }
  void DropContext() {
    DestroyObject(m_pContext);
    m_pContext = nullptr;
  }

  CSWMRG* m_pGuard;      // owned; set exactly while the object is open
  CPath m_pathRoot;      // the transaction folder T, as the last Open set it
  CTContext* m_pContext;  // owned; the running transaction's context, or null
};

int CTransaction::CImpl::Open(const char* folder) {
  Close();
  if (folder == nullptr) return 2;
  bool registered = false;
  try {
    m_pGuard = new CSWMRG(MakeGuardName(folder).c_str());
    // A text that is no path leaves the old root in place, while the guard is named after the new
    // text; such an object could only act on the wrong folder, so it is refused.
    Check(m_pathRoot.Set(folder) == 0);
    registered = true;
    CDustbox::GetInstance().Register(DustboxText().c_str());
    if (m_pGuard->LockExclusive(0) == 1) {
      try {
        Check(IsFolder(m_pathRoot / LOG_DUSTBOX));
        if (HasLog()) Recover();
      } catch (...) {
        m_pGuard->Unlock();
        throw;
      }
      m_pGuard->Unlock();
    }
    return 0;
  } catch (...) {
    try {
      if (registered) CDustbox::GetInstance().Unregister(DustboxText().c_str());
    } catch (...) {
    }
    delete m_pGuard;
    m_pGuard = nullptr;
    return 1;
  }
}

CTransaction::IContext* CTransaction::CImpl::Begin(int writable, u32 timeout) {
  if (m_pGuard == nullptr || m_pContext != nullptr) return nullptr;
  if (Lock(writable, timeout) == 0) return nullptr;
  if (HasLog()) {
    // While this object holds the guard no writable transaction runs anywhere, so the log is
    // what a crash or a failed end left. A reader repairs it only when it can hold the guard
    // alone at once; otherwise it reads the files as they were left.
    bool exclusive = writable != 0;
    if (!exclusive) {
      m_pGuard->Unlock();
      exclusive = m_pGuard->LockExclusive(0) == 1;
      if (!exclusive && Lock(writable, timeout) == 0) return nullptr;
    }
    if (exclusive) {
      try {
        Recover();
      } catch (...) {
        m_pGuard->Unlock();
        throw;
      }
      m_pGuard->Unlock();
      if (Lock(writable, timeout) == 0) return nullptr;
    }
  }
  try {
    m_pContext = new CTContext(m_pathRoot.GetText(), writable ? 1 : 0, DestroyObject);
  } catch (...) {
    m_pGuard->Unlock();
    return nullptr;
  }
  return m_pContext;
}

void CTransaction::CImpl::End(int commit) {
  if (m_pContext == nullptr) return;
  if (m_pContext->IsWritable()) {
    try {
      if (commit && m_pContext->HasFailed()) {
        RollBack(m_pathRoot);
        Throw();
      }
      if (commit)
        RollForward(m_pathRoot);
      else
        RollBack(m_pathRoot);
    } catch (...) {
      DropContext();
      m_pGuard->Unlock();
      throw;
    }
  }
  DropContext();
  m_pGuard->Unlock();
}

void CTransaction::CImpl::Close() {
  if (m_pGuard == nullptr) return;
  if (m_pContext != nullptr) {
    try {
      End(0);
    } catch (...) {
    }
  }
  try {
    CDustbox::GetInstance().Unregister(DustboxText().c_str());
  } catch (...) {
  }
  delete m_pGuard;
  m_pGuard = nullptr;
}

CTransaction::CTransaction() : m_pImpl(new CImpl) {}
CTransaction::~CTransaction() { delete m_pImpl; }
int CTransaction::Open(const char* folder) { return m_pImpl->Open(folder); }
CTransaction::IContext* CTransaction::Begin(int writable, u32 timeout) {
  return m_pImpl->Begin(writable, timeout);
}
void CTransaction::End(int commit) { m_pImpl->End(commit); }
void CTransaction::Close() { m_pImpl->Close(); }

}  // namespace ugbm
