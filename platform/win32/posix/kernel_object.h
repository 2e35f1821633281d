// Internal to the POSIX layer: the shared state behind mutexes, semaphores, events and
// paging-file mappings.
//
// A named object is one file in the user's object folder (/dev/shm/ugbm-<uid>, or the temporary
// folder when there is no /dev/shm), shared by every process of the user that names it. Every
// open of the object holds a shared open-file-description lock on the file's first byte, so the
// object exists exactly while some process holds it open: an opener that can take that byte
// exclusively knows it is alone, finds a file left by a process that ended without closing (a
// killed one) or none at all, and starts the object afresh; the last closer removes the file.
// Opens and last closes are serialised between processes by a gate lock (".gate" in the folder),
// so nobody opens a file that is being removed. Locks go with the process, so a killed process
// gives up its objects as a closed one does. An unnamed object is the same layout in anonymous
// shared memory, private to its one handle.
//
// Object file, all fields in the machine's own byte order (only processes of one machine share it):
//
// | offset | size | field                                                                     |
// |--------|------|---------------------------------------------------------------------------|
// | 0      | 4    | m_dwMagic: 0x4F4B4755 ("UGKO")                                             |
// | 4      | 4    | m_dwKind: EKind                                                            |
// | 8      | 4    | m_dwWake: futex word, bumped (under m_lock) by every change a waiter wants |
// | 12     | 4    | m_dwLayout: the size of this header in the build that made it             |
// | 16     | ...  | m_lock: robust process-shared pthread mutex guarding everything below      |
// | ...    | ...  | the kind's fields (SObjectState: mutex owner, semaphore counts, event     |
// |        |      | state, section size)                                                      |
// | 65536  | n    | the bytes of a paging-file mapping (kind kSection only), zero when new;   |
// |        |      | at 64 KiB, so that views begin on a page boundary whatever the page size  |
//
// A file that fails the magic, layout or kind check, or is too short for its section, is
// refused: a build with another layout (another word size) never reads it.
//
// Threading: a CKernelObject may be used by any number of threads at once; its fields are
// reached only under Lock().
#pragma once

#include "platform/win32/posix/types.h"

#include <pthread.h>
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

namespace posix {

enum EKind : uint32_t { kMutex = 1, kSemaphore = 2, kEvent = 3, kSection = 4 };

// Who owns a mutex: a thread of a process, with the thread's start time so that a reused thread
// id is not taken for the owner.
struct SThreadIdentity {
  int32_t m_nPid;
  int32_t m_nTid;
  uint64_t m_qwStart;
};

struct SObjectState {
  uint32_t m_dwMagic;
  uint32_t m_dwKind;
  std::atomic<uint32_t> m_dwWake;
  uint32_t m_dwLayout;
  pthread_mutex_t m_lock;
  union {
    struct {
      SThreadIdentity m_owner;  // m_nTid 0: not owned
      uint32_t m_dwRecursion;
    } m_mutex;
    struct {
      int32_t m_lCount;
      int32_t m_lMaximum;
    } m_semaphore;
    struct {
      uint32_t m_bManualReset;
      uint32_t m_bSignalled;
    } m_event;
    struct {
      uint64_t m_qwSize;
    } m_section;
  };
};

const uint64_t kSectionDataOffset = 65536;

class CKernelObject {
public:
  // Sets up the kind's fields of a new object (all bytes are zero before).
  typedef void (*PFNINIT)(SObjectState* state, const void* context);

  // Creates the object of this kind and name, or opens it when it exists (*pbExisted true).
  // name null: an unnamed object. qwSectionSize: the bytes a new section holds after its header.
  // Null with the last error set on failure (ERROR_INVALID_HANDLE: the name is taken by an
  // object of another kind).
  static std::shared_ptr<CKernelObject> Open(const char* name, EKind kind, uint64_t qwSectionSize,
                                             PFNINIT init, const void* context, bool* pbExisted);

  ~CKernelObject();
  CKernelObject(const CKernelObject&) = delete;
  CKernelObject& operator=(const CKernelObject&) = delete;

  SObjectState* State() const { return m_pState; }
  // The descriptor of the object's file, -1 for an unnamed object that has none.
  int Descriptor() const { return m_fd; }

  // Takes and gives up m_lock. A lock whose holder died is made consistent and taken.
  void Lock();
  void Unlock();
  // REQUIRES: Lock() held. Wakes every waiter, so that each tests the state again.
  void WakeAll();

  // Waits at most ms milliseconds (INFINITE: no limit) until tryAcquire, called under Lock(),
  // answers something other than WAIT_TIMEOUT; answers that, or WAIT_TIMEOUT. While waiting it
  // tests again at least every pollMs milliseconds (0: only when woken), for conditions that
  // change without a wake, such as the death of a mutex's owner.
  DWORD Wait(DWORD ms, DWORD (*tryAcquire)(SObjectState*), DWORD pollMs);

private:
  CKernelObject() {}

  int m_fd = -1;
  std::string m_strPath;  // the object's file; empty for an unnamed object
  SObjectState* m_pState = nullptr;
  size_t m_cbState = 0;
};

// The calling thread's identity.
const SThreadIdentity& CurrentThread();
// False when the thread has ended (or its process has, or the id now names another thread).
bool IsThreadAlive(const SThreadIdentity& thread);

}  // namespace posix
