#include "ugbm/storage/swmrg.h"

#include <string.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/process.h"
#include "platform/win32/win32.h"
#include "tests/support/test_support.h"
#include "ugbm/exception.h"
#include "ugbm/storage/hash.h"

namespace ugbm {
namespace {

using platform::CChildProcess;
using test::CTempFolder;

typedef std::chrono::steady_clock CClock;
const u32 kForever = 0xFFFFFFFF;

long long MillisecondsSince(CClock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(CClock::now() - start).count();
}

// Polls until done() holds; false after a generous bound.
bool WaitUntil(const std::function<bool()>& done, unsigned ms = 20000) {
  CClock::time_point start = CClock::now();
  while (!done()) {
    if (MillisecondsSince(start) > ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

std::string ObjectName(const std::string& guard, const char* member) {
  char sz[65];
  EXPECT_EQ(0, CHash::HashStringToHex(("CSWMRG" + guard + member).c_str(), CHash::SHA256, sz,
                                      sizeof sz, 0));
  return sz;
}

bool AccessMutexExists(const std::string& guard) {
  HANDLE h = CreateMutexA(nullptr, FALSE, ObjectName(guard, "m_hmtxAccess").c_str());
  bool bExisted = GetLastError() == ERROR_ALREADY_EXISTS;
  if (h != nullptr) CloseHandle(h);
  return bExisted;
}

struct GUARD_STATE {
  u32 dwWaitingReaders, dwWaitingWriters;
  i32 lActive;
  bool operator==(const GUARD_STATE& o) const {
    return dwWaitingReaders == o.dwWaitingReaders && dwWaitingWriters == o.dwWaitingWriters &&
           lActive == o.lActive;
  }
};

std::ostream& operator<<(std::ostream& os, const GUARD_STATE& s) {
  return os << "{readers waiting " << s.dwWaitingReaders << ", writers waiting "
            << s.dwWaitingWriters << ", active " << s.lActive << "}";
}

// The shared state as another participant sees it, read through the mapping's own name.
// REQUIRES: a CSWMRG of the guard exists, so the mapping does.
GUARD_STATE ReadState(const std::string& guard) {
  GUARD_STATE state = {0xEEEEEEEE, 0xEEEEEEEE, -99};
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12,
                                ObjectName(guard, "m_hfmState").c_str());
  EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
  if (h == nullptr) return state;
  const void* pView = MapViewOfFile(h, FILE_MAP_READ, 0, 0, 0);
  if (pView != nullptr) {
    memcpy(&state, pView, sizeof state);
    UnmapViewOfFile(pView);
  }
  CloseHandle(h);
  return state;
}

// Writes the shared state as another participant would. REQUIRES: the state mutex is held.
void WriteState(const std::string& guard, const GUARD_STATE& state) {
  HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12,
                                ObjectName(guard, "m_hfmState").c_str());
  ASSERT_NE(nullptr, h);
  void* pView = MapViewOfFile(h, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(nullptr, pView);
  memcpy(pView, &state, sizeof state);
  UnmapViewOfFile(pView);
  CloseHandle(h);
}

bool StateIs(const std::string& guard, GUARD_STATE expected) {
  return WaitUntil([&] { return ReadState(guard) == expected; });
}

std::string ReadLog(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char buffer[512];
  DWORD dw = 0;
  while (ReadFile(h, buffer, sizeof buffer, &dw, nullptr) && dw > 0) text.append(buffer, dw);
  CloseHandle(h);
  return text;
}

// A guard participant in a process of its own (see swmrg_child.cpp), with its log file.
class CParticipant {
public:
  CParticipant(const CTempFolder& folder, const std::string& guard, const std::string& name,
               const std::vector<std::string>& steps)
      : m_strLog(folder / (name + ".log")) {
    std::vector<std::string> arguments = {guard, m_strLog};
    arguments.insert(arguments.end(), steps.begin(), steps.end());
    m_pProcess.reset(new CChildProcess(test::HelperProgram("swmrg_child"), arguments));
    EXPECT_TRUE(m_pProcess->Started());
  }

  std::string Log() const { return ReadLog(m_strLog); }
  bool Logged(const std::string& text) const {
    return Log().find(text) != std::string::npos;
  }
  bool WaitLogged(const std::string& text) const {
    return WaitUntil([&] { return Logged(text); });
  }
  // The milliseconds the logged lock step took, or -1.
  long long Elapsed(const std::string& step) const {
    std::string log = Log();
    size_t at = log.find(step + "=");
    if (at == std::string::npos) return -1;
    size_t space = log.find(' ', at);
    return space == std::string::npos ? -1 : atoll(log.c_str() + space + 1);
  }
  int ExitCode() {
    int code = -1;
    EXPECT_TRUE(m_pProcess->Wait(60000, &code));
    return code;
  }
  CChildProcess& Process() { return *m_pProcess; }

private:
  std::string m_strLog;
  std::unique_ptr<CChildProcess> m_pProcess;
};

// Owns the guard's state mutex from outside, so that every participant stops at its next look at
// the state. The mutex is recursive: this thread's own guard objects still go through.
class CStateFreeze {
public:
  explicit CStateFreeze(const std::string& guard)
      : m_hMutex(CreateMutexA(nullptr, FALSE, ObjectName(guard, "m_hmtxState").c_str())) {
    EXPECT_NE(nullptr, m_hMutex);
    EXPECT_EQ(DWORD(WAIT_OBJECT_0), WaitForSingleObject(m_hMutex, INFINITE));
  }
  ~CStateFreeze() { Thaw(); }
  void Thaw() {
    if (m_hMutex == nullptr) return;
    ReleaseMutex(m_hMutex);
    CloseHandle(m_hMutex);
    m_hMutex = nullptr;
  }

private:
  HANDLE m_hMutex;
};

void Pause(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class SwmrgTest : public ::testing::Test {
protected:
  // Names are unique per test, so test programs running side by side never share a guard.
  std::string Guard(const char* suffix = "") { return m_folder.Path() + "\\guard" + suffix; }
  std::string Go(const std::string& name) { return m_folder / (name + ".go"); }
  void Signal(const std::string& name) { test::WriteWholeFile(Go(name), ""); }

  CTempFolder m_folder;
};

TEST_F(SwmrgTest, ObjectsAreNamedByTheDigestOfGuardAndMember) {
  std::string guard = Guard();
  {
    CSWMRG swmrg(guard.c_str());
    struct {
      const char* member;
      std::function<HANDLE(const char*)> create;
    } const kObjects[] = {
        {"m_hmtxState", [](const char* n) { return CreateMutexA(nullptr, FALSE, n); }},
        {"m_hfmState",
         [](const char* n) {
           return CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 12, n);
         }},
        {"m_hsemReaders",
         [](const char* n) { return CreateSemaphoreA(nullptr, 0, 0x7FFFFFFF, n); }},
        {"m_hsemWriters", [](const char* n) { return CreateSemaphoreA(nullptr, 0, 1, n); }},
    };
    for (const auto& object : kObjects) {
      HANDLE h = object.create(ObjectName(guard, object.member).c_str());
      EXPECT_EQ(DWORD(ERROR_ALREADY_EXISTS), GetLastError()) << object.member;
      if (h != nullptr) CloseHandle(h);
    }
    EXPECT_EQ((GUARD_STATE{0, 0, 0}), ReadState(guard));
    EXPECT_FALSE(AccessMutexExists(guard));

    ASSERT_EQ(1, swmrg.LockExclusive(0));
    EXPECT_EQ((GUARD_STATE{0, 0, -1}), ReadState(guard));
    EXPECT_TRUE(AccessMutexExists(guard));
    {
      CSWMRG second(guard.c_str());  // opens the objects, leaves the state alone
      EXPECT_EQ((GUARD_STATE{0, 0, -1}), ReadState(guard));
    }
    swmrg.Unlock();
    EXPECT_FALSE(AccessMutexExists(guard));
  }
  // The last participant gone, the objects go with it: a new guard starts zeroed.
  HANDLE h = CreateMutexA(nullptr, FALSE, ObjectName(guard, "m_hmtxState").c_str());
  EXPECT_NE(DWORD(ERROR_ALREADY_EXISTS), GetLastError());
  CloseHandle(h);
}

TEST_F(SwmrgTest, NamesDifferingInCaseAreIndependentGuards) {
  CSWMRG lower(Guard("a").c_str()), upper(Guard("A").c_str());
  EXPECT_EQ(1, lower.LockExclusive(0));
  EXPECT_EQ(1, upper.LockExclusive(0));
}

TEST_F(SwmrgTest, ImmediateResultsWithoutWaiting) {
  std::string guard = Guard();
  CSWMRG a(guard.c_str()), b(guard.c_str()), c(guard.c_str());
  a.Unlock();  // not holding: nothing happens
  EXPECT_EQ((GUARD_STATE{0, 0, 0}), ReadState(guard));

  ASSERT_EQ(1, a.LockExclusive(0));
  EXPECT_EQ(0, b.LockExclusive(0));
  EXPECT_EQ(0, b.LockShared(0));
  b.Unlock();
  EXPECT_EQ((GUARD_STATE{0, 0, -1}), ReadState(guard));
  a.Unlock();

  ASSERT_EQ(1, a.LockShared(0));
  EXPECT_EQ(1, b.LockShared(0));
  EXPECT_EQ(0, c.LockExclusive(0));
  EXPECT_EQ((GUARD_STATE{0, 0, 2}), ReadState(guard));
  a.Unlock();
  b.Unlock();
  EXPECT_EQ((GUARD_STATE{0, 0, 0}), ReadState(guard));
}

TEST_F(SwmrgTest, DestroyingAHolderReleasesTheGuard) {
  std::string guard = Guard();
  CSWMRG keeper(guard.c_str());
  {
    CSWMRG holder(guard.c_str());
    ASSERT_EQ(1, holder.LockShared(0));
  }
  EXPECT_EQ((GUARD_STATE{0, 0, 0}), ReadState(guard));
  EXPECT_EQ(1, keeper.LockExclusive(0));
}

TEST_F(SwmrgTest, TimeoutsRunOutAgainstALiveHolder) {
  std::string guard = Guard();
  CSWMRG waiter(guard.c_str());
  CParticipant holder(m_folder, guard, "h", {"X0", "F" + Go("h"), "U"});
  ASSERT_TRUE(holder.WaitLogged("X0=1"));
  for (u32 timeout : {0u, 50u, 150u}) {
    for (bool bExclusive : {false, true}) {
      SCOPED_TRACE(std::to_string(timeout) + (bExclusive ? " exclusive" : " shared"));
      CClock::time_point start = CClock::now();
      EXPECT_EQ(0, bExclusive ? waiter.LockExclusive(timeout) : waiter.LockShared(timeout));
      long long elapsed = MillisecondsSince(start);
      EXPECT_GE(elapsed + 30, timeout);
      EXPECT_LT(elapsed, timeout + 2000);
      EXPECT_EQ((GUARD_STATE{0, 0, -1}), ReadState(guard));
    }
  }
  Signal("h");
  EXPECT_EQ(0, holder.ExitCode());
}

TEST_F(SwmrgTest, AReaderNeverOvertakesAWaitingWriter) {
  std::string guard = Guard();
  CSWMRG reader(guard.c_str()), late(guard.c_str());
  ASSERT_EQ(1, reader.LockShared(0));
  CParticipant writer(m_folder, guard, "w", {"X4294967295", "U"});
  ASSERT_TRUE(StateIs(guard, {0, 1, 1}));
  EXPECT_EQ(0, late.LockShared(0));
  EXPECT_EQ((GUARD_STATE{0, 1, 1}), ReadState(guard));
  reader.Unlock();
  EXPECT_TRUE(writer.WaitLogged("X4294967295=1"));
  EXPECT_EQ(0, writer.ExitCode());
  EXPECT_EQ((GUARD_STATE{0, 0, 0}), ReadState(guard));
}

TEST_F(SwmrgTest, WritersOneByOneThenAllReadersTogether) {
  std::string guard = Guard();
  CSWMRG holder(guard.c_str());
  ASSERT_EQ(1, holder.LockExclusive(0));
  std::vector<std::unique_ptr<CParticipant>> writers, readers;
  for (const char* name : {"w1", "w2"})
    writers.emplace_back(new CParticipant(m_folder, guard, name,
                                          {"X4294967295", "F" + Go(name), "U"}));
  ASSERT_TRUE(StateIs(guard, {0, 2, -1}));
  for (const char* name : {"r1", "r2", "r3"})
    readers.emplace_back(new CParticipant(m_folder, guard, name,
                                          {"S4294967295", "F" + Go("r"), "U"}));
  ASSERT_TRUE(StateIs(guard, {3, 2, -1}));

  holder.Unlock();
  int first = -1;
  ASSERT_TRUE(WaitUntil([&] {
    for (int i = 0; i < 2; ++i)
      if (writers[i]->Logged("=1")) first = i;
    return first >= 0;
  }));
  EXPECT_EQ((GUARD_STATE{3, 1, -1}), ReadState(guard));
  EXPECT_FALSE(writers[1 - first]->Logged("=1"));

  Signal(first == 0 ? "w1" : "w2");
  ASSERT_TRUE(writers[1 - first]->WaitLogged("=1"));
  EXPECT_EQ((GUARD_STATE{3, 0, -1}), ReadState(guard));
  for (auto& reader : readers) EXPECT_FALSE(reader->Logged("=1"));

  Signal(first == 0 ? "w2" : "w1");
  for (auto& reader : readers) EXPECT_TRUE(reader->WaitLogged("S4294967295=1"));
  EXPECT_TRUE(StateIs(guard, {0, 0, 3}));

  Signal("r");
  for (auto& child : writers) EXPECT_EQ(0, child->ExitCode());
  for (auto& child : readers) EXPECT_EQ(0, child->ExitCode());
  EXPECT_EQ((GUARD_STATE{0, 0, 0}), ReadState(guard));
}

TEST_F(SwmrgTest, TheLastOfTwoReadersAdmitsTheWriter) {
  std::string guard = Guard();
  CSWMRG first(guard.c_str()), second(guard.c_str());
  ASSERT_EQ(1, first.LockShared(0));
  ASSERT_EQ(1, second.LockShared(0));
  CParticipant writer(m_folder, guard, "w", {"X4294967295", "F" + Go("w"), "U"});
  ASSERT_TRUE(StateIs(guard, {0, 1, 2}));
  first.Unlock();
  EXPECT_EQ((GUARD_STATE{0, 1, 1}), ReadState(guard));
  second.Unlock();
  EXPECT_TRUE(writer.WaitLogged("=1"));
  EXPECT_EQ((GUARD_STATE{0, 0, -1}), ReadState(guard));
  Signal("w");
  EXPECT_EQ(0, writer.ExitCode());
}

TEST_F(SwmrgTest, AWriterThatGivesUpLetsTheReadersBehindItIn) {
  std::string guard = Guard();
  CSWMRG holder(guard.c_str());
  ASSERT_EQ(1, holder.LockShared(0));
  CParticipant writer(m_folder, guard, "w", {"F" + Go("w"), "X2000"});
  CParticipant r1(m_folder, guard, "r1", {"F" + Go("r"), "S4294967295", "F" + Go("end"), "U"});
  CParticipant r2(m_folder, guard, "r2", {"F" + Go("r"), "S4294967295", "F" + Go("end"), "U"});
  ASSERT_TRUE(writer.WaitLogged("ready") && r1.WaitLogged("ready") && r2.WaitLogged("ready"));
  Signal("w");
  ASSERT_TRUE(StateIs(guard, {0, 1, 1}));
  Signal("r");
  ASSERT_TRUE(StateIs(guard, {2, 1, 1}));
  ASSERT_TRUE(writer.WaitLogged("X2000=0"));
  EXPECT_TRUE(r1.WaitLogged("=1"));
  EXPECT_TRUE(r2.WaitLogged("=1"));
  EXPECT_EQ((GUARD_STATE{0, 0, 3}), ReadState(guard));
  Signal("end");
  EXPECT_EQ(0, writer.ExitCode());
  EXPECT_EQ(0, r1.ExitCode());
  EXPECT_EQ(0, r2.ExitCode());
}

TEST_F(SwmrgTest, AKilledHolderIsCountedOutForAWaitingPeer) {
  std::string guard = Guard();
  CSWMRG keeper(guard.c_str());  // keeps the objects while the holder dies
  CParticipant holder(m_folder, guard, "h", {"X0", "H"});
  ASSERT_TRUE(holder.WaitLogged("X0=1"));
  CParticipant reader(m_folder, guard, "r", {"S4294967295"});
  ASSERT_TRUE(StateIs(guard, {1, 0, -1}));
  CClock::time_point killed = CClock::now();
  holder.Process().Kill();
  ASSERT_TRUE(reader.WaitLogged("S4294967295=1"));
  // Two probes a slice apart find no holder; allow for a busy machine.
  EXPECT_LT(MillisecondsSince(killed), 3000);
  EXPECT_EQ(0, reader.ExitCode());
  EXPECT_EQ((GUARD_STATE{0, 0, 0}), ReadState(guard));
}

TEST_F(SwmrgTest, APermitLeftByAKilledWaiterAdmitsNobodyBesideAHolder) {
  std::string guard = Guard();
  CSWMRG holder(guard.c_str()), reader(guard.c_str()), writer(guard.c_str());
  ASSERT_EQ(1, holder.LockExclusive(0));
  {
    CParticipant waiter(m_folder, guard, "w", {"X4294967295"});
    ASSERT_TRUE(StateIs(guard, {0, 1, -1}));
    waiter.Process().Kill();
  }
  // The dead writer is admitted: its permit stays in the semaphore, its count in the state.
  holder.Unlock();
  EXPECT_EQ((GUARD_STATE{0, 0, -1}), ReadState(guard));
  // Probes count the dead writer out and let a reader in...
  ASSERT_EQ(1, reader.LockShared(5000));
  EXPECT_EQ((GUARD_STATE{0, 0, 1}), ReadState(guard));
  // ...and a writer that finds the left permit does not take it for an admission.
  EXPECT_EQ(0, writer.LockExclusive(300));
  EXPECT_EQ((GUARD_STATE{0, 0, 1}), ReadState(guard));
  reader.Unlock();
  EXPECT_EQ(1, writer.LockExclusive(0));
}

TEST_F(SwmrgTest, AWaiterWhoseTimeRunsOutAsItIsAdmittedHoldsTheGuard) {
  std::string guard = Guard();
  CSWMRG holder(guard.c_str());
  ASSERT_EQ(1, holder.LockExclusive(0));
  // The writer waits one slice. The state is frozen while it is still counted as waiting, which
  // a busy machine may miss: then the attempt is made again.
  std::unique_ptr<CParticipant> writer;
  std::string name;
  for (int attempt = 0; attempt < 5 && !writer; ++attempt) {
    name = "w" + std::to_string(attempt);
    writer.reset(new CParticipant(m_folder, guard, name, {"X100", "F" + Go(name), "U"}));
    ASSERT_TRUE(StateIs(guard, {0, 1, -1}));
    CStateFreeze freeze(guard);
    if (!(ReadState(guard) == GUARD_STATE{0, 1, -1})) {
      freeze.Thaw();
      EXPECT_EQ(0, writer->ExitCode());
      writer.reset();
      continue;
    }
    Pause(400);       // the writer's time has run out; it stops at the state to give up
    holder.Unlock();  // admits it: counted in lActive, its permit in the semaphore
  }
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->WaitLogged("X100="));
  EXPECT_TRUE(writer->Logged("X100=1"));
  EXPECT_EQ((GUARD_STATE{0, 0, -1}), ReadState(guard));
  Signal(name);
  EXPECT_EQ(0, writer->ExitCode());
  // No permit was left behind to let a second writer in beside the next one.
  ASSERT_EQ(1, holder.LockExclusive(0));
  CSWMRG other(guard.c_str());
  EXPECT_EQ(0, other.LockExclusive(200));
}

TEST_F(SwmrgTest, AnAdmittedWriterIsNotCountedOutBeforeItRegisters) {
  std::string guard = Guard();
  CSWMRG holder(guard.c_str()), reader(guard.c_str());
  ASSERT_EQ(1, holder.LockExclusive(0));
  CParticipant writer(m_folder, guard, "w", {"X4294967295", "F" + Go("w"), "U"});
  ASSERT_TRUE(StateIs(guard, {0, 1, -1}));
  {
    CStateFreeze freeze(guard);
    holder.Unlock();  // admits the writer, which stops at the state before it registers
    // This thread owns the state mutex, so its reader probes while the writer is stopped and
    // finds no access mutex: one probe, then the time is up.
    EXPECT_EQ(0, reader.LockShared(150));
    EXPECT_EQ((GUARD_STATE{0, 0, -1}), ReadState(guard));
  }
  EXPECT_TRUE(writer.WaitLogged("=1"));
  EXPECT_EQ((GUARD_STATE{0, 0, -1}), ReadState(guard));
  EXPECT_EQ(0, reader.LockShared(0));
  Signal("w");
  EXPECT_EQ(0, writer.ExitCode());
  EXPECT_EQ(1, reader.LockShared(0));
}

TEST_F(SwmrgTest, AWriterHandedTheGuardByAPeerThatClosesItsAccessHandleLaterHoldsIt) {
  std::string guard = Guard();
  CSWMRG objects(guard.c_str());  // makes the guard's objects; takes no part
  // A peer holds the guard exclusively, registered by its access mutex.
  HANDLE hAccess = CreateMutexA(nullptr, TRUE, ObjectName(guard, "m_hmtxAccess").c_str());
  ASSERT_NE(nullptr, hAccess);
  {
    CStateFreeze freeze(guard);
    WriteState(guard, {0, 0, -1});
  }
  CParticipant writer(m_folder, guard, "w", {"X5000"});
  ASSERT_TRUE(StateIs(guard, {0, 1, -1}));
  // The peer leaves the way a plain holder does: it hands the guard on under the state mutex,
  // releases the mutex, and only then closes its access handle.
  HANDLE hWriters = CreateSemaphoreA(nullptr, 0, 1, ObjectName(guard, "m_hsemWriters").c_str());
  ASSERT_NE(nullptr, hWriters);
  {
    CStateFreeze freeze(guard);
    WriteState(guard, {0, 0, -1});
    ReleaseSemaphore(hWriters, 1, nullptr);
  }
  Pause(50);
  CloseHandle(hAccess);
  CloseHandle(hWriters);
  ASSERT_TRUE(writer.WaitLogged("X5000="));
  EXPECT_TRUE(writer.Logged("X5000=1"));
  EXPECT_EQ(0, writer.ExitCode());
}

TEST_F(SwmrgTest, AnAccessMutexThatCannotBeMadeLeavesTheGuardFree) {
  std::string guard = Guard();
  CSWMRG holder(guard.c_str()), other(guard.c_str());
  std::string access = ObjectName(guard, "m_hmtxAccess");
  ASSERT_EQ(1, holder.LockExclusive(0));
  CParticipant writer(m_folder, guard, "w", {"X4294967295"});
  ASSERT_TRUE(StateIs(guard, {0, 1, -1}));
  HANDLE hBlocker = nullptr;
  {
    CStateFreeze freeze(guard);
    holder.Unlock();
    // An object of another kind takes the access mutex's name.
    hBlocker = CreateSemaphoreA(nullptr, 0, 1, access.c_str());
    ASSERT_NE(nullptr, hBlocker);
  }
  EXPECT_TRUE(writer.WaitLogged("X4294967295=throw"));
  EXPECT_EQ(0, writer.ExitCode());
  EXPECT_EQ((GUARD_STATE{0, 0, 0}), ReadState(guard));
  EXPECT_THROW(other.LockShared(0), CException);
  EXPECT_EQ((GUARD_STATE{0, 0, 0}), ReadState(guard));
  CloseHandle(hBlocker);
  EXPECT_EQ(1, other.LockExclusive(0));
}

TEST_F(SwmrgTest, StressNoWriterOverlapsAnyone) {
  std::string guard = Guard();
  CSWMRG keeper(guard.c_str());
  std::vector<std::unique_ptr<CParticipant>> children;
  for (int i = 0; i < 4; ++i) {
    std::string step = "T2500," + m_folder.Path() + "," + std::to_string(i);
    children.emplace_back(new CParticipant(m_folder, guard, "s" + std::to_string(i), {step}));
  }
  int nExclusive = 0, nShared = 0;
  for (auto& child : children) {
    EXPECT_EQ(0, child->ExitCode()) << child->Log();
    int shared = 0, exclusive = 0, refused = 0;
    sscanf(child->Log().c_str(), "ready\nstress %d %d %d", &shared, &exclusive, &refused);
    nShared += shared;
    nExclusive += exclusive;
  }
  EXPECT_GT(nExclusive, 0);
  EXPECT_GT(nShared, 0);
  EXPECT_EQ((GUARD_STATE{0, 0, 0}), ReadState(guard));
}

}  // namespace
}  // namespace ugbm
