#include "ugbm/storage/swmrg.h"

#include <string.h>

#include <string>

#include "platform/win32/win32.h"
#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"

namespace ugbm {

static_assert(sizeof(CSWMRG::STATE) == 12, "the shared state is 12 bytes");

// How the protocol keeps the counts true between processes:
//
// - The access mutex is created and closed only while the state mutex is held, and probes test
//   for it under the state mutex too. So whenever the state mutex is held, the access mutex
//   exists exactly when some registered holder is alive; a holder that obtains the guard at once
//   is visible before anyone can look at the state it changed.
// - A waiter admitted through a semaphore has been counted by its admitter but registers (creates
//   its access handle) only after its wait ended. A probe therefore counts a holder out only when
//   two of its probes, a slice apart, found no access mutex and the same state: an admitted
//   waiter has registered long before.
// - A permit is checked when it is taken: a writer's admission is real only while lActive is -1
//   and no other holder is registered, a reader's only while lActive is above 0. Otherwise it was
//   left in the semaphore by a waiter that ended, and the waiter, still counted as waiting, waits
//   on. A holder in a peer process may hand the guard on under the state mutex and close its
//   access handle only after releasing it, so a writer that finds another holder registered looks
//   again for up to two slices before it takes the permit for a stale one.
// - A waiter whose time runs out takes a permit given to it at that moment instead of leaving it
//   in the semaphore; a waiter that fails with an exception withdraws its count (passing on a
//   permit it was given) before the exception leaves.
// - When the access mutex cannot be created for an admitted waiter, it counts itself out again
//   and throws, so the guard is never counted as held by nobody who could unlock it.
class CSWMRG::CImpl {
public:
  explicit CImpl(const char* name);
  ~CImpl();

  int LockShared(u32 timeout) { return Lock(false, timeout); }
  int LockExclusive(u32 timeout) { return Lock(true, timeout); }
  void Unlock();

private:
  enum ADMISSION { kHeld, kStale, kNoAccessMutex };

  // Whether a probe found the guard without a live holder, and the state it saw then.
  struct MISS {
    bool bValid = false;
    STATE state = {};
  };

  // buffer gets the 64 upper-case digits of the SHA-256 of text ("CSWMRG" + guard name +
  // member name).
  static void MakeObjectName(const std::string& text, char* buffer, u32 size);
  // Waits for the state mutex and copies the state out; the mutex stays held.
  STATE ReadState();
  // Copies the state in and releases the state mutex.
  void WriteState(const STATE& state);
  // ReadState, change, WriteState. When change throws, the mutex is released and nothing
  // written.
  template <class TChange>
  void ChangeState(TChange change);

  int Lock(bool bExclusive, u32 timeout);
  void Leave(STATE& state);
  void AdmitReaders(STATE& state);
  ADMISSION TakeAdmission(bool bExclusive, STATE& state);
  void Probe(MISS& miss);
  ADMISSION GiveUp(bool bExclusive, bool bKeep);
  HANDLE SemaphoreOf(bool bExclusive) const { return bExclusive ? m_hsemWriters : m_hsemReaders; }
  void CloseAll();

  HANDLE m_hmtxState = nullptr;
  HANDLE m_hfmState = nullptr;
  HANDLE m_hsemReaders = nullptr;
  HANDLE m_hsemWriters = nullptr;
  std::string m_strAccessName;
  HANDLE m_hmtxAccess = nullptr;  // open while this object holds the guard
};

namespace {

const u32 kSlice = 100;
const u32 kRecheck = 5;  // ms between looks for a leaving holder's access handle
const u32 kNameSize = 65;

bool SameState(const CSWMRG::STATE& a, const CSWMRG::STATE& b) {
  return memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

void CSWMRG::CImpl::MakeObjectName(const std::string& text, char* buffer, u32 size) {
  Check(CHash::HashStringToHex(text.c_str(), CHash::SHA256, buffer, size, 0) == 0);
}

CSWMRG::CImpl::CImpl(const char* name) {
  const std::string prefix = std::string("CSWMRG") + name;
  try {
    char szName[kNameSize];
    MakeObjectName(prefix + "m_hmtxState", szName, sizeof szName);
    m_hmtxState = CreateMutexA(nullptr, FALSE, szName);
    Check(m_hmtxState != nullptr);

    // The mapping is made, and zeroed by its creator, under the state mutex, so nobody reads the
    // state of a new mapping before it is zeroed and an existing one is never zeroed again.
    WaitForSingleObject(m_hmtxState, INFINITE);
    try {
      MakeObjectName(prefix + "m_hfmState", szName, sizeof szName);
      m_hfmState = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(STATE), szName);
      Check(m_hfmState != nullptr);
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        void* pView = MapViewOfFile(m_hfmState, FILE_MAP_WRITE, 0, 0, 0);
        Check(pView != nullptr);
        memset(pView, 0, sizeof(STATE));
        FlushViewOfFile(pView, 0);
        UnmapViewOfFile(pView);
      }
    } catch (...) {
      ReleaseMutex(m_hmtxState);
      throw;
    }
    ReleaseMutex(m_hmtxState);

    MakeObjectName(prefix + "m_hsemReaders", szName, sizeof szName);
    m_hsemReaders = CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, szName);
    Check(m_hsemReaders != nullptr);
    MakeObjectName(prefix + "m_hsemWriters", szName, sizeof szName);
    m_hsemWriters = CreateSemaphoreA(nullptr, 0, 1, szName);
    Check(m_hsemWriters != nullptr);
    MakeObjectName(prefix + "m_hmtxAccess", szName, sizeof szName);
    m_strAccessName = szName;
  } catch (...) {
    CloseAll();
    throw;
  }
}

CSWMRG::CImpl::~CImpl() {
  try {
    Unlock();
  } catch (...) {
  }
  // When the unlock failed, closing the access handle still lets probes count this object out.
  if (m_hmtxAccess != nullptr) CloseHandle(m_hmtxAccess);
  CloseAll();
}

void CSWMRG::CImpl::CloseAll() {
  for (HANDLE* ph : {&m_hsemWriters, &m_hsemReaders, &m_hfmState, &m_hmtxState}) {
    if (*ph != nullptr) CloseHandle(*ph);
    *ph = nullptr;
  }
}

CSWMRG::STATE CSWMRG::CImpl::ReadState() {
  // An abandoned mutex is owned by this waiter as usual, so the result is not examined.
  WaitForSingleObject(m_hmtxState, INFINITE);
  const void* pView = MapViewOfFile(m_hfmState, FILE_MAP_READ, 0, 0, 0);
  if (pView == nullptr) {
    ReleaseMutex(m_hmtxState);
    Throw();
  }
  STATE state;
  memcpy(&state, pView, sizeof state);
  UnmapViewOfFile(pView);
  return state;
}

void CSWMRG::CImpl::WriteState(const STATE& state) {
  void* pView = MapViewOfFile(m_hfmState, FILE_MAP_WRITE, 0, 0, 0);
  if (pView == nullptr) {
    ReleaseMutex(m_hmtxState);
    Throw();
  }
  memcpy(pView, &state, sizeof state);
  FlushViewOfFile(pView, 0);
  UnmapViewOfFile(pView);
  ReleaseMutex(m_hmtxState);
}

template <class TChange>
void CSWMRG::CImpl::ChangeState(TChange change) {
  STATE state = ReadState();
  try {
    change(state);
  } catch (...) {
    ReleaseMutex(m_hmtxState);
    throw;
  }
  WriteState(state);
}

// Counts one holder out and, when the guard is then free, hands it to one waiting writer or, when
// none waits, to all waiting readers together.
void CSWMRG::CImpl::Leave(STATE& state) {
  state.lActive = state.lActive > 0 ? state.lActive - 1 : 0;
  if (state.lActive != 0) return;
  if (state.dwWaitingWriters != 0) {
    state.lActive = -1;
    --state.dwWaitingWriters;
    ReleaseSemaphore(m_hsemWriters, 1, nullptr);
  } else {
    AdmitReaders(state);
  }
}

void CSWMRG::CImpl::AdmitReaders(STATE& state) {
  LONG lCount = LONG(state.dwWaitingReaders);
  if (lCount <= 0) return;
  state.lActive += lCount;
  state.dwWaitingReaders = 0;
  ReleaseSemaphore(m_hsemReaders, lCount, nullptr);
}

// Called under the state mutex after this object took a permit from its semaphore.
CSWMRG::CImpl::ADMISSION CSWMRG::CImpl::TakeAdmission(bool bExclusive, STATE& state) {
  if (bExclusive ? state.lActive != -1 : state.lActive <= 0) return kStale;
  HANDLE h = CreateMutexA(nullptr, TRUE, m_strAccessName.c_str());
  if (h == nullptr) {
    Leave(state);
    return kNoAccessMutex;
  }
  for (u32 waited = 0; bExclusive && GetLastError() == ERROR_ALREADY_EXISTS; waited += kRecheck) {
    // Another holder is registered: one that is still closing its access handle after handing
    // the guard to this writer, or a real holder, and the permit was not this writer's.
    CloseHandle(h);
    if (waited >= 2 * kSlice) return kStale;
    Sleep(kRecheck);
    h = CreateMutexA(nullptr, TRUE, m_strAccessName.c_str());
    if (h == nullptr) {
      Leave(state);
      return kNoAccessMutex;
    }
  }
  m_hmtxAccess = h;
  return kHeld;
}

void CSWMRG::CImpl::Probe(MISS& miss) {
  ChangeState([&](STATE& state) {
    HANDLE h = CreateMutexA(nullptr, TRUE, m_strAccessName.c_str());
    Check(h != nullptr);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
      miss.bValid = false;
    } else {
      if (miss.bValid && SameState(miss.state, state)) {
        Leave(state);
        miss.bValid = false;
      } else {
        miss.bValid = true;
        miss.state = state;
      }
      ReleaseMutex(h);
    }
    CloseHandle(h);
  });
}

// Ends a wait whose time ran out or failed. A permit given to this waiter meanwhile is taken:
// with bKeep the guard is then held (kHeld), else the admission is handed on at once. Without a
// permit the waiter withdraws its count; a writer that leaves lets in the readers that waited
// only for it. kStale means the guard is not held.
CSWMRG::CImpl::ADMISSION CSWMRG::CImpl::GiveUp(bool bExclusive, bool bKeep) {
  ADMISSION admission = kStale;
  ChangeState([&](STATE& state) {
    while (WaitForSingleObject(SemaphoreOf(bExclusive), 0) == WAIT_OBJECT_0) {
      if (bKeep) {
        admission = TakeAdmission(bExclusive, state);
        if (admission != kStale) return;
      } else if (bExclusive ? state.lActive == -1 : state.lActive > 0) {
        Leave(state);
        return;
      }
    }
    u32& dwWaiting = bExclusive ? state.dwWaitingWriters : state.dwWaitingReaders;
    if (dwWaiting != 0) --dwWaiting;
    if (bExclusive && state.lActive > 0 && state.dwWaitingWriters == 0) AdmitReaders(state);
  });
  return admission;
}

int CSWMRG::CImpl::Lock(bool bExclusive, u32 timeout) {
  bool bWaiting = false;
  ChangeState([&](STATE& state) {
    bWaiting = bExclusive ? state.lActive != 0
                          : state.dwWaitingWriters != 0 || state.lActive < 0;
    if (bWaiting) {
      ++(bExclusive ? state.dwWaitingWriters : state.dwWaitingReaders);
      return;
    }
    HANDLE h = CreateMutexA(nullptr, TRUE, m_strAccessName.c_str());
    Check(h != nullptr);
    m_hmtxAccess = h;
    state.lActive = bExclusive ? -1 : state.lActive + 1;
  });
  if (!bWaiting) return 1;

  MISS miss;
  try {
    for (;;) {
      u32 slice = timeout < kSlice ? timeout : kSlice;
      if (timeout != INFINITE) timeout -= slice;
      DWORD dwResult = WaitForSingleObject(SemaphoreOf(bExclusive), slice);
      if (dwResult == WAIT_OBJECT_0) {
        // Admitted, and no longer counted as waiting, unless the permit was stale.
        bWaiting = false;
        ADMISSION admission = kStale;
        ChangeState([&](STATE& state) { admission = TakeAdmission(bExclusive, state); });
        Check(admission != kNoAccessMutex);
        if (admission == kHeld) return 1;
        bWaiting = true;
        if (timeout != 0) continue;
      } else if (dwResult == WAIT_TIMEOUT && timeout != 0) {
        Probe(miss);
        continue;
      }
      ADMISSION admission = GiveUp(bExclusive, true);
      bWaiting = false;
      Check(admission != kNoAccessMutex);
      return admission == kHeld ? 1 : 0;
    }
  } catch (...) {
    if (bWaiting) {
      try {
        GiveUp(bExclusive, false);
      } catch (...) {
      }
    }
    throw;
  }
}

void CSWMRG::CImpl::Unlock() {
  if (m_hmtxAccess == nullptr) return;
  ChangeState([&](STATE& state) {
    Leave(state);
    CloseHandle(m_hmtxAccess);
    m_hmtxAccess = nullptr;
  });
}

CSWMRG::CSWMRG(const char* name) : m_pImpl(new CImpl(name)) {}

CSWMRG::~CSWMRG() { delete m_pImpl; }

int CSWMRG::LockShared(u32 timeout) { return m_pImpl->LockShared(timeout); }

int CSWMRG::LockExclusive(u32 timeout) { return m_pImpl->LockExclusive(timeout); }

void CSWMRG::Unlock() { m_pImpl->Unlock(); }

}  // namespace ugbm
