// Internal to the POSIX layer: simulated loss of power for tests.
//
// The model of durability is the target platform's (see durable_names.h): once
// FlushFileBuffers(h) has returned, the bytes and the size of h's file and every name change made
// before the call survive a loss of power; nothing else is sure to. Writes through views of a
// file are writes of the file; a flush of a view writes its pages to the file but is no barrier.
//
// A test arms the mode through the environment of a child process:
//   UGBM_POWER_CUT_AT_CALL=N  power is lost at the N-th fault point (counted as faults.h counts
//                             them, so UGBM_CALL_COUNT_FILE tells how many a run has), before the
//                             call does anything: what is not durable is dropped as the pattern
//                             says, then the process kills itself with SIGKILL;
//   UGBM_POWER_CUT_PATTERN=P  what is dropped (default 1):
//                               0  nothing: a plain crash;
//                               1  every change that is not durable, names and data;
//                               2  the data only: each file changed since its last flush gets
//                                  back its durable size and bytes; every name change stays;
//                               3  the names only: the name changes since the last flush are
//                                  undone; the bytes of every file stay;
//                               4 and above: random, seeded by P: the latest name changes since
//                                  the last flush (none, some or all) are undone, and each file
//                                  changed since its last flush, independently of the others,
//                                  keeps its changes, loses them, or is torn: its size becomes
//                                  its durable size, its current size or one in between, and
//                                  each changed page holds either its durable or its new bytes;
//   UGBM_POWER_CUT_STASH=F    a folder on the file system of the files (a path in either form)
//                             that keeps deleted files while their deletion is not durable; by
//                             default ".ugbm-power-<pid>" in the temporary folder. Made when a
//                             file is first deleted, removed at the cut and at exit.
//
// While armed the layer keeps what is not durable:
// - per file, by device and inode (whatever handles it has and whatever its names), from its
//   first change after its last flush: its durable size and the durable bytes of every 4 KiB
//   page below that size that changed since, saved before the page first changes (the pages of
//   a writable view when it is mapped, and again when its file is flushed while it is mapped),
//   and a descriptor of its own to restore them through;
// - the name changes since the last flush of any file, in order, with what undoes each: a file
//   created is deleted, a move is moved back, a folder made is removed, a folder removed is made,
//   and a file deleted is linked back from the stash, where a link keeps it until the deletion
//   is durable.
// FlushFileBuffers makes its file durable (its saved pages go) and every name change durable.
// At the cut the lost name changes are undone newest first, then the data of every file that
// still has a name is dropped or torn through its own descriptor; views still mapped share the
// file's pages, so they hold what the file holds. Attributes are not simulated: a change of them
// is durable at once.
//
// A change and its hooks run under a CPowerLossGuard, so that the cut sees the change whole with
// what undoes it, or not at all: the cut takes the guard's lock for good, and every other thread
// stops at its next guard, hook or fault point.
//
// Unarmed, a hook or a guard costs its caller one test of PowerLossArmed().
//
// Threading: any thread may call any hook at any time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace posix {

extern bool g_bPowerLossArmed;  // set before main from the environment, never changed after

inline bool PowerLossArmed() { return g_bPowerLossArmed; }

// Armed, holds the lock of the simulation from before a change is made to after it is recorded.
// Recursive: hooks called under it take it again.
class CPowerLossGuard {
public:
  CPowerLossGuard() {
    if (PowerLossArmed()) Lock();
  }
  ~CPowerLossGuard() {
    if (m_bLocked) Unlock();
  }
  CPowerLossGuard(const CPowerLossGuard&) = delete;
  CPowerLossGuard& operator=(const CPowerLossGuard&) = delete;

private:
  void Lock();
  void Unlock();

  bool m_bLocked = false;
};

// REQUIRES for every hook below: PowerLossArmed().

// The fault point with this number is being passed: the cut when it is the armed one, or a stop
// when a cut is under way on another thread. Called by every fault point.
void PowerLossAtCall(unsigned long ulCall);

// Before bytes [qwOffset, qwOffset + qwCount) of the open file fd change; a negative offset
// stands for the descriptor's file position.
void PowerLossBeforeWrite(int fd, int64_t qwOffset, uint64_t qwCount);
// Before the size of the open file fd becomes qwSize.
void PowerLossBeforeResize(int fd, uint64_t qwSize);
// A writable view of cb bytes of the open file fd from qwOffset was mapped at pView, before it
// is written; and the view at pView is unmapped.
void PowerLossViewMapped(const void* pView, int fd, uint64_t qwOffset, size_t cb);
void PowerLossViewUnmapped(const void* pView);
// The buffers of the open file fd were flushed.
void PowerLossFlushed(int fd);

// Name changes, after they were made (native paths).
void PowerLossFileCreated(const std::string& native);
void PowerLossMoved(const std::string& from, const std::string& to);
void PowerLossFolderMade(const std::string& native);
void PowerLossFolderRemoved(const std::string& native);

// A file about to be deleted, under a guard: armed, the constructor keeps it by a link in the
// stash; Deleted() after the deletion records it, else the destructor lets the link go.
class CPowerLossDeletion {
public:
  explicit CPowerLossDeletion(const std::string& native) {
    if (PowerLossArmed()) Keep(native);
  }
  ~CPowerLossDeletion() {
    if (!m_strStashed.empty()) Forget();
  }
  CPowerLossDeletion(const CPowerLossDeletion&) = delete;
  CPowerLossDeletion& operator=(const CPowerLossDeletion&) = delete;

  void Deleted() {
    if (!m_strStashed.empty()) Record();
  }

private:
  void Keep(const std::string& native);
  void Record();
  void Forget();

  CPowerLossGuard m_guard;
  std::string m_strNative;
  std::string m_strStashed;  // the link in the stash; empty when unarmed or done
};

}  // namespace posix
