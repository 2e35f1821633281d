// A reader/writer guard shared by processes: one writer or any number of readers at a time.
//
// Every process that builds a CSWMRG with the same name takes part in the same guard; they meet
// only through five named kernel objects: a mutex over a 12-byte shared STATE, the paging-file
// mapping that holds it, a semaphore that admits waiting readers, a semaphore that admits a
// waiting writer, and an access mutex that exists exactly while some live process holds the
// guard. Writers go first: a reader never overtakes a waiting writer. Waits run in slices of at
// most 100 ms; between slices a waiter looks for the access mutex, and when no live process holds
// the guard it counts one holder out, so a process that ended without unlocking does not block
// the others for ever.
//
// One object serves one thread at a time; several objects of one name in one process are
// independent participants.
#pragma once

#include "ugbm/types.h"

namespace ugbm {

class CSWMRG {
public:
  // The shared state, at the start of the mapping; the same for every process of the guard.
  //
  //   offset  size  field              meaning
  //   0       4     dwWaitingReaders   readers waiting on the readers' semaphore
  //   4       4     dwWaitingWriters   writers waiting on the writers' semaphore
  //   8       4     lActive            readers holding the guard (> 0), -1 while a writer holds
  //                                    it, 0 when it is free
  //
  // A waiter that is admitted is counted in lActive by whoever admits it, before its wait ends.
  struct STATE {
    u32 dwWaitingReaders;
    u32 dwWaitingWriters;
    i32 lActive;
  };

  // Creates the guard's kernel objects, or opens them when another participant made them. The
  // creator of the mapping zeroes the state. Throws CException when an object cannot be made.
  // REQUIRES: name is not null. It is used byte for byte; names differing in case are
  // different guards.
  explicit CSWMRG(const char* name);
  // Unlocks first when this object holds the guard.
  ~CSWMRG();
  CSWMRG(const CSWMRG&) = delete;
  CSWMRG& operator=(const CSWMRG&) = delete;

  // Obtain the guard for reading or for writing: 1 obtained, 0 not within timeout milliseconds
  // (0xFFFFFFFF waits without limit). Throws CException when a kernel object fails.
  // REQUIRES: this object does not hold the guard.
  int LockShared(u32 timeout);
  int LockExclusive(u32 timeout);
  // Releases the guard when this object holds it; otherwise does nothing.
  void Unlock();

private:
  class CImpl;
  CImpl* m_pImpl;
};

}  // namespace ugbm
