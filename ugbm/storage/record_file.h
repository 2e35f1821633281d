// A file of fixed-size records.
#pragma once

#include "ugbm/storage/file_system.h"
#include "ugbm/types.h"

namespace ugbm {

// A file of fixed-size records numbered from 1, with a list of freed ids that are handed out
// again, smallest first, before the file grows. Lock pins a record in a cached buffer shared by
// all its holders; a writable lock marks it dirty, and a dirty record is written back when its
// last lock goes (unless its bytes are those of the file already) or at Close. Released records
// stay copied in memory, within a fixed bound, so that locking them again reads nothing, and
// records locked in id order are read from the file several at a time. The header and the free
// list reach the file at Close only, so only a completed Close leaves a consistent file. All
// access goes through a CFileSystem::IContext.
// Bad bytes in the file are refused with CException. Used by one thread at a time; "lock" pins
// a record in memory and excludes nobody.
class CRecordFile {
public:
  // A closed record file.
  CRecordFile();
  // Close, with every exception swallowed.
  ~CRecordFile();
  CRecordFile(const CRecordFile&) = delete;
  CRecordFile& operator=(const CRecordFile&) = delete;

  // Closes, then opens the record file at path through context (not owned; it must outlive the
  // open file). Every failure throws and leaves the object closed.
  void Open(CFileSystem::IContext* context, const char* path, int writable);
  // Writes back dirty records, the highest id and the free list, and closes. Every cached buffer
  // is released, locked or not. A failed write throws after the object is closed. Nothing when
  // closed.
  void Close();

  // The highest id; 0 while closed.
  u32 GetMaxId() const;
  // The record size S of the header; 0 while closed.
  u32 GetRecordSize() const;
  // 1 when id is in use (not 0, at most the highest id, not free), else 0.
  int Exists(u32 id) const;
  // A new record of zeros: the smallest free id, else the highest id plus 1. Throws when the file
  // is not open writable.
  u32 Add();
  // The id's record bytes in the cache. Throws when closed, for an id not in use, and for a
  // writable lock on a read-only file.
  void* Lock(u32 id, int writable);
  // Lock(id, 0) for a reader that does not expect to come back to the record soon (a look at
  // another record on the way): the same bytes and the same shared buffer, but a record it reads
  // from the file is not taken as one used again, so that such looks do not fill the copies.
  void* LockOnce(u32 id);
  // The id's bytes as Lock(id, 0) shows them, for reading only and without a lock: the buffer of
  // a locked record, else a copy or a buffer of the file's own. They stay valid until the next
  // call on this object, which may move, drop or overwrite them; nothing written into them may
  // ever reach the file. The copies age as for a lock. Throws as Lock does.
  const void* Peek(u32 id);
  // 1 while the id is cached (locked and not yet released).
  int IsLocked(u32 id) const;
  // Releases one lock of a buffer that Lock returned; the last one writes a dirty record back
  // and frees the buffer. An unknown buffer or a closed file is ignored.
  void Unlock(const void* buffer);
  // Frees an id; the record's bytes and the cache are left alone. Silent when the file is not
  // open writable or the id is not in use.
  void Remove(u32 id);
  // A count that moves whenever the bytes Lock and Peek show of any record not locked may have
  // changed: at Open and Close, Add and Remove, and at a last unlock of a dirty record that left
  // bytes other than its copy's (or had none to compare with), or any write that fell short. It
  // never moves back, closed or open. So while it stays the same, a record that was not locked
  // when it was read and is not locked now shows the bytes it showed then (a locked record's
  // buffer may hold changes not yet released).
  u64 GetChangeCount() const;
  // Takes every record read for a lock or peek from now on as one that will be used again, so
  // that its copy is kept among those (a file whose records are looked at many times each, such
  // as a tree's nodes, then reads each of them once). Until the file is closed; copies only.
  void KeepCopiesAsUsedAgain();

  class CImpl;
  class CWriteBack;

private:
  CImpl* m_pImpl;
};

}  // namespace ugbm
