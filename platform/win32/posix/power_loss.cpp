#include "platform/win32/posix/power_loss.h"

#include "platform/win32/posix/path.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace posix {

bool g_bPowerLossArmed = false;

namespace {

const uint64_t kPage = 4096;

struct SFileId {
  dev_t m_dev;
  ino_t m_ino;
  bool operator<(const SFileId& other) const {
    return m_dev != other.m_dev ? m_dev < other.m_dev : m_ino < other.m_ino;
  }
};

// What a file changed since its last flush would lose: its durable size, and the durable bytes
// of every page below that size that changed. Every byte below the durable size that differs from
// its durable value lies in a saved page.
struct SFileState {
  unsigned m_uOrder;  // when the file first changed, for the random choices
  int m_fd;           // a read-write descriptor of the file's own
  uint64_t m_qwDurableSize;
  std::map<uint64_t, std::string> m_mapPages;  // page number -> durable bytes
};

struct SView {
  SFileId m_id;
  uint64_t m_qwOffset;
  size_t m_cb;
};

enum class EName { kFileCreated, kMoved, kDeleted, kFolderMade, kFolderRemoved };

struct SNameChange {
  EName m_kind;
  std::string m_strPath;   // the name changed (the source of a move)
  std::string m_strOther;  // the target of a move; the stash link of a deleted file
};

// The other threads of the process are stopped before a cut undoes anything: a thread that reads
// the file system (reads, listings and attribute queries take no guard) must not see it half
// undone, nor end the process on what it saw before the cut has killed it. Each thread is sent
// kStopSignal, whose handler counts itself stopped and waits for the end.
std::atomic<int> g_nStopped(0);

void StopHere(int) {
  g_nStopped.fetch_add(1);
  for (;;) pause();
}

int StopSignal() { return SIGRTMIN; }

void InstallStopHandler() {
  struct sigaction action = {};
  action.sa_handler = StopHere;
  sigfillset(&action.sa_mask);
  sigaction(StopSignal(), &action, nullptr);
}

// Stops every thread but the caller's, waiting up to a second for them to be stopped. A stopped
// thread may hold any lock of the C library (the heap's among them), so the caller allocates and
// frees nothing from then on.
void StopOtherThreads() {
  const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
  pid_t threads[1024];
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) {
      const pid_t tid = static_cast<pid_t>(atoi(entry->d_name));
      if (tid > 0 && tid != self && count < 1024) threads[count++] = tid;
    }
    closedir(tasks);
  }
  int sent = 0;
  for (int i = 0; i < count; ++i)
    if (syscall(SYS_tgkill, getpid(), threads[i], StopSignal()) == 0) ++sent;
  for (int waited = 0; g_nStopped.load() < sent && waited < 1000; ++waited) {
    const timespec millisecond = {0, 1000000};
    nanosleep(&millisecond, nullptr);
  }
}

// A seeded generator (splitmix64): the same pattern gives the same choices.
struct CRandom {
  uint64_t m_qwState;
  explicit CRandom(uint64_t seed) : m_qwState(seed) {}
  uint64_t Next() {
    uint64_t z = (m_qwState += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n].
  uint64_t UpTo(uint64_t n) { return n == UINT64_MAX ? Next() : Next() % (n + 1); }
};

bool IdOf(int fd, SFileId* id, uint64_t* size = nullptr) {
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  *id = SFileId{st.st_dev, st.st_ino};
  if (size) *size = static_cast<uint64_t>(st.st_size);
  return true;
}

ssize_t FullPread(int fd, char* buffer, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = pread(fd, buffer + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

void FullPwrite(int fd, const char* data, size_t count, uint64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(fd, data + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

void Complain(const char* what, const std::string& path) {
  fprintf(stderr, "power cut: cannot %s %s (errno %d)\n", what, path.c_str(), errno);
}

class CPowerLoss {
public:
  CPowerLoss(unsigned long ulCutAt, uint64_t qwPattern, std::string stash)
      : m_ulCutAt(ulCutAt), m_qwPattern(qwPattern), m_strStashText(std::move(stash)) {}

  void AtCall(unsigned long call) {
    if (call == m_ulCutAt || m_bCutting.load(std::memory_order_relaxed)) Cut();
  }

  void BeforeWrite(int fd, int64_t offset, uint64_t count) {
    if (offset < 0) offset = lseek(fd, 0, SEEK_CUR);
    if (offset < 0) return;  // the write fails as well
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (SFileState* file = StateOf(fd)) Save(file, static_cast<uint64_t>(offset), offset + count);
  }

  void BeforeResize(int fd, uint64_t size) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SFileId id;
    uint64_t current = 0;
    if (!IdOf(fd, &id, &current)) return;
    if (SFileState* file = StateOf(fd))
      Save(file, std::min(current, size), std::max(current, size));
  }

  void ViewMapped(const void* view, int fd, uint64_t offset, size_t cb) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SFileState* file = StateOf(fd);
    SFileId id;
    if (!file || !IdOf(fd, &id)) return;
    Save(file, offset, offset + cb);
    m_mapViews[reinterpret_cast<uintptr_t>(view)] = SView{id, offset, cb};
  }

  void ViewUnmapped(const void* view) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_mapViews.erase(reinterpret_cast<uintptr_t>(view));
  }

  void Flushed(int fd) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    SFileId id;
    if (!IdOf(fd, &id)) return;
    auto found = m_mapFiles.find(id);
    if (found != m_mapFiles.end()) {
      close(found->second.m_fd);
      m_mapFiles.erase(found);
    }
    // Views still mapped may write the file again without another hook: their pages are saved
    // now, as they are durable.
    for (const auto& view : m_mapViews) {
      if (view.second.m_id.m_dev != id.m_dev || view.second.m_id.m_ino != id.m_ino) continue;
      if (SFileState* file = StateOf(fd))
        Save(file, view.second.m_qwOffset, view.second.m_qwOffset + view.second.m_cb);
    }
    for (const SNameChange& change : m_vecNames)
      if (change.m_kind == EName::kDeleted) unlink(change.m_strOther.c_str());
    m_vecNames.clear();
  }

  void Named(EName kind, const std::string& path, const std::string& other = std::string()) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_vecNames.push_back(SNameChange{kind, path, other});
  }

  // Links the file into the stash; answers the link.
  std::string Keep(const std::string& native) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_strStash.empty() && !NativePath(m_strStashText.c_str(), &m_strStash)) {
      Complain("use the stash", m_strStashText);
      abort();
    }
    if (mkdir(m_strStash.c_str(), 0700) != 0 && errno != EEXIST) {
      Complain("make the stash", m_strStash);
      abort();
    }
    std::string link = m_strStash + "/" + std::to_string(++m_uStashed);
    if (::link(native.c_str(), link.c_str()) != 0) {
      Complain("keep a deleted file in the stash", native);
      abort();
    }
    return link;
  }

  void Forget(const std::string& link) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    unlink(link.c_str());
  }

  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

  // At exit, nothing is lost: the stash goes.
  void EmptyStash() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    RemoveStash();
  }

private:
  // REQUIRES: m_mutex held. The state of fd's file, made at its first change since its flush.
  SFileState* StateOf(int fd) {
    SFileId id;
    uint64_t size = 0;
    if (!IdOf(fd, &id, &size)) return nullptr;
    auto found = m_mapFiles.find(id);
    if (found != m_mapFiles.end()) return &found->second;
    // A descriptor of its own that can write, whatever the caller's handle may do.
    int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDWR | O_CLOEXEC);
    if (own < 0) own = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
      Complain("keep a descriptor of a changed file", std::to_string(fd));
      abort();
    }
    return &m_mapFiles.emplace(id, SFileState{++m_uFiles, own, size, {}}).first->second;
  }

  // REQUIRES: m_mutex held. Saves the durable bytes of the pages of [begin, end) not yet saved.
  static void Save(SFileState* file, uint64_t begin, uint64_t end) {
    end = std::min(end, file->m_qwDurableSize);
    if (begin >= end) return;
    for (uint64_t page = begin / kPage; page * kPage < end; ++page) {
      if (file->m_mapPages.count(page)) continue;
      std::string bytes(std::min(kPage, file->m_qwDurableSize - page * kPage), '\0');
      bytes.resize(
          static_cast<size_t>(FullPread(file->m_fd, &bytes[0], bytes.size(), page * kPage)));
      file->m_mapPages.emplace(page, std::move(bytes));
    }
  }

  void Cut() {
    m_bCutting.store(true);
    m_mutex.lock();  // never unlocked: no thread changes a file from now on
    std::vector<SFileState*> files;
    files.reserve(m_mapFiles.size());
    for (auto& item : m_mapFiles) files.push_back(&item.second);
    StopOtherThreads();

    const uint64_t pattern = m_qwPattern;
    const bool random = pattern >= 4;
    size_t lost = 0;
    if (pattern == 1 || pattern == 3) lost = m_vecNames.size();
    if (random) lost = static_cast<size_t>(CRandom(pattern).UpTo(m_vecNames.size()));
    for (size_t i = 0; i < lost; ++i) Undo(m_vecNames[m_vecNames.size() - 1 - i]);
    UnlinkStash();

    std::sort(files.begin(), files.end(),
              [](const SFileState* a, const SFileState* b) { return a->m_uOrder < b->m_uOrder; });
    for (SFileState* file : files) {
      struct stat st;
      if (fstat(file->m_fd, &st) != 0 || st.st_nlink == 0) continue;  // gone with its name
      if (pattern == 1 || pattern == 2) {
        Drop(*file);
      } else if (random) {
        CRandom choice(pattern * 0x100000001B3ull + file->m_uOrder);
        switch (choice.UpTo(2)) {
          case 0: break;
          case 1: Drop(*file); break;
          default: Tear(*file, static_cast<uint64_t>(st.st_size), &choice); break;
        }
      }
    }
    kill(getpid(), SIGKILL);
    for (;;) pause();
  }

  static void Undo(const SNameChange& change) {
    const char* path = change.m_strPath.c_str();
    bool done = true;
    switch (change.m_kind) {
      case EName::kFileCreated: done = unlink(path) == 0; break;
      case EName::kMoved: done = rename(change.m_strOther.c_str(), path) == 0; break;
      case EName::kDeleted: done = link(change.m_strOther.c_str(), path) == 0; break;
      case EName::kFolderMade: done = rmdir(path) == 0; break;
      case EName::kFolderRemoved: done = mkdir(path, 0777) == 0; break;
    }
    if (!done) Complain("undo a name change of", change.m_strPath);
  }

  // The durable size and bytes again.
  static void Drop(const SFileState& file) {
    if (ftruncate(file.m_fd, static_cast<off_t>(file.m_qwDurableSize)) != 0) return;
    for (const auto& page : file.m_mapPages)
      FullPwrite(file.m_fd, page.second.data(), page.second.size(), page.first * kPage);
  }

  // A size from the durable to the current one, and each saved page durable or new. A page that
  // reaches past the current size has no new bytes there, so it gets its durable ones.
  static void Tear(const SFileState& file, uint64_t current, CRandom* choice) {
    const uint64_t durable = file.m_qwDurableSize;
    const uint64_t low = std::min(durable, current), high = std::max(durable, current);
    uint64_t size = current;
    switch (choice->UpTo(2)) {
      case 0: size = durable; break;
      case 1: size = current; break;
      default: size = low + choice->UpTo(high - low); break;
    }
    if (size != current && ftruncate(file.m_fd, static_cast<off_t>(size)) != 0) return;
    for (const auto& page : file.m_mapPages) {
      const uint64_t begin = page.first * kPage, end = begin + page.second.size();
      const bool restore = end > current || choice->UpTo(1) == 0;
      if (!restore || begin >= size) continue;
      FullPwrite(file.m_fd, page.second.data(), static_cast<size_t>(std::min(end, size) - begin),
                 begin);
    }
  }

  // REQUIRES: m_mutex held.
  void RemoveStash() {
    UnlinkStash();
    m_vecNames.clear();
  }

  // The stash's links and folder go; frees nothing. REQUIRES: m_mutex held.
  void UnlinkStash() {
    for (const SNameChange& change : m_vecNames)
      if (change.m_kind == EName::kDeleted) unlink(change.m_strOther.c_str());
    if (m_uStashed != 0) rmdir(m_strStash.c_str());
  }

  const unsigned long m_ulCutAt;
  const uint64_t m_qwPattern;
  const std::string m_strStashText;  // as given, in either path form
  std::string m_strStash;            // its native path, from the first deletion on
  std::atomic<bool> m_bCutting{false};
  std::recursive_mutex m_mutex;  // held by guards and hooks; by the cut for good
  std::map<SFileId, SFileState> m_mapFiles;
  std::map<uintptr_t, SView> m_mapViews;  // the writable views of files, by address
  std::vector<SNameChange> m_vecNames;    // since the last flush, oldest first
  unsigned m_uFiles = 0;
  unsigned m_uStashed = 0;
};

// Never destroyed: files may still change in other static destructors at exit.
CPowerLoss* g_pPowerLoss = nullptr;

// Reads the environment once, before main.
struct CPowerLossSettings {
  CPowerLossSettings() {
    const char* at = getenv("UGBM_POWER_CUT_AT_CALL");
    unsigned long cutAt = at ? strtoul(at, nullptr, 10) : 0;
    if (cutAt == 0) return;
    const char* pattern = getenv("UGBM_POWER_CUT_PATTERN");
    const char* stash = getenv("UGBM_POWER_CUT_STASH");
    std::string folder;
    if (stash && stash[0]) {
      folder = stash;
    } else {
      const char* temp = getenv("TMPDIR");
      folder = temp && temp[0] == '/' ? temp : "/tmp";
      folder += "/.ugbm-power-" + std::to_string(getpid());
    }
    g_pPowerLoss = new CPowerLoss(cutAt, pattern ? strtoull(pattern, nullptr, 10) : 1, folder);
    g_bPowerLossArmed = true;
    InstallStopHandler();
    atexit([] { g_pPowerLoss->EmptyStash(); });
  }
};

CPowerLossSettings g_settings;

}  // namespace

void CPowerLossGuard::Lock() {
  g_pPowerLoss->Lock();
  m_bLocked = true;
}

void CPowerLossGuard::Unlock() { g_pPowerLoss->Unlock(); }

void PowerLossAtCall(unsigned long ulCall) { g_pPowerLoss->AtCall(ulCall); }

void PowerLossBeforeWrite(int fd, int64_t qwOffset, uint64_t qwCount) {
  g_pPowerLoss->BeforeWrite(fd, qwOffset, qwCount);
}

void PowerLossBeforeResize(int fd, uint64_t qwSize) { g_pPowerLoss->BeforeResize(fd, qwSize); }

void PowerLossViewMapped(const void* pView, int fd, uint64_t qwOffset, size_t cb) {
  g_pPowerLoss->ViewMapped(pView, fd, qwOffset, cb);
}

void PowerLossViewUnmapped(const void* pView) { g_pPowerLoss->ViewUnmapped(pView); }

void PowerLossFlushed(int fd) { g_pPowerLoss->Flushed(fd); }

void PowerLossFileCreated(const std::string& native) {
  g_pPowerLoss->Named(EName::kFileCreated, native);
}

void PowerLossMoved(const std::string& from, const std::string& to) {
  g_pPowerLoss->Named(EName::kMoved, from, to);
}

void PowerLossFolderMade(const std::string& native) {
  g_pPowerLoss->Named(EName::kFolderMade, native);
}

void PowerLossFolderRemoved(const std::string& native) {
  g_pPowerLoss->Named(EName::kFolderRemoved, native);
}

void CPowerLossDeletion::Keep(const std::string& native) {
  m_strNative = native;
  m_strStashed = g_pPowerLoss->Keep(native);
}

void CPowerLossDeletion::Record() {
  g_pPowerLoss->Named(EName::kDeleted, m_strNative, m_strStashed);
  m_strStashed.clear();
}

void CPowerLossDeletion::Forget() {
  g_pPowerLoss->Forget(m_strStashed);
  m_strStashed.clear();
}

}  // namespace posix
