// The process-wide cleaner of dustbox folders.
//
// What the engine discards is not deleted on the spot: CDustbox::Discard moves it under a fresh
// name into a dustbox folder, and one worker thread deletes everything inside the registered
// dustbox folders: once when it starts, and again whenever names in one of them change. The
// worker runs while at least one folder is registered; each registration change replaces it, so
// a worker that ended on a failure (a file that cannot be deleted) is replaced then. Discard
// moves nothing while no worker was ever started.
//
// Register, Discard and Unregister may be called from any thread; they are serialised by a
// critical section, which the worker never takes. GetInstance's first call is not guarded
// against a second thread.
#pragma once

#include <stdint.h>

namespace ugbm {

// RemoveTree's question before each entry: nonzero to go on, 0 to stop at once. user is the
// caller's value, passed through; the second argument is always 0.
typedef int (*PFNCONTINUE)(uintptr_t user, int reserved);

// Deletes everything under path and, unless keepTop is set, the folder itself; read-only files
// too. 0 done (also for a missing path when keepTop is 0); 1 an entry or the folder could not be
// deleted, or the folder not listed (what was deleted before stays deleted); 2 the path is
// missing and keepTop is set; 3 stopped because callback answered 0.
int RemoveTree(const char* path, PFNCONTINUE callback, uintptr_t user, int keepTop);
// RemoveTree keeping the folder itself.
int EmptyFolder(const char* path, PFNCONTINUE callback, uintptr_t user);

class CDustbox {
public:
  // The single instance, built on the first call and destroyed at process exit, which stops the
  // worker. Throws CException when it cannot be built; the next call tries again.
  static CDustbox& GetInstance();
  ~CDustbox();
  CDustbox(const CDustbox&) = delete;
  CDustbox& operator=(const CDustbox&) = delete;

  // Adds an existing folder (spellings that differ in letter case or a trailing separator are
  // one folder) and restarts the worker, which empties every registered folder and then
  // watches them. A missing path, a file or a folder registered already change nothing.
  // Returns after the new worker is ready for its stop message. Throws CException when the
  // worker cannot be started; the folder then stays registered without a worker.
  void Register(const char* folder);
  // Moves the file or folder at item into dustbox under a fresh name of hexadecimal digits.
  // Nothing is moved while no worker was started; failures leave the item where it is.
  void Discard(const char* dustbox, const char* item);
  // Removes a registered folder; the worker is restarted when folders remain. An unknown folder,
  // or a call while no worker was started, changes nothing.
  void Unregister(const char* folder);

private:
  CDustbox();

  class CImpl;
  CImpl* m_pImpl;
};

}  // namespace ugbm
