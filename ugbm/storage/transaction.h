// Transactions over one folder tree.
//
// A transaction folder T holds the data files of a database below it, a "dustbox" for discarded
// items and, while a writable transaction runs (or after it crashed), the transaction's "log".
// `CTransaction` hands out one `CTransaction::IContext` per transaction; every file and folder
// operation of the transaction goes through it, and the files it opens are
// `CTransaction::IFile`s. A writable transaction never changes an existing file in place before
// it commits: its changes wait in the log until `CTransaction::End` commits them or throws them
// away, and a log left behind by a crash is finished or undone by the next `Open` or `Begin`.
#pragma once

#include "ugbm/object.h"
#include "ugbm/types.h"

namespace ugbm {

// The transaction manager of one transaction folder. It owns the folder's cross-process
// reader/writer guard: one writable transaction or any number of read-only ones run at a time,
// across processes and across objects over the same folder text. At most one transaction runs per
// object. One thread uses an object at a time; it has no lock of its own.
class CTransaction {
public:
  // A file opened inside a running transaction. Sizes and positions are 64-bit; seek origins are
  // 0 (start), 1 (current position) and 2 (end). Reads and writes answer the number of bytes
  // moved; comparing it with what was asked is the caller's business. Destroying the object
  // closes the file. Used by one thread at a time.
  class IFile : public CObject {
  public:
    virtual ~IFile() {}
    virtual u32 Read(void* buffer, u32 length) = 0;
    virtual u32 Write(const void* data, u32 length) = 0;
    virtual u64 GetSize() = 0;
    virtual u64 Seek(i64 distance, u32 origin) = 0;
    virtual u64 Tell() = 0;
    // Makes the current position the end of the file.
    virtual void Truncate() = 0;
  };

  // The file and folder operations of one running transaction. Paths are texts of `CPath`; the
  // log names a file by its text exactly, so one file must always be named by the same text.
  // The changing operations of a read-only context throw. Used by one thread at a time.
  class IContext : public CObject {
  public:
    // Leaves the log as it is: ending the transaction is `CTransaction::End`'s work.
    virtual ~IContext() {}
    // Nonzero for a writable context.
    virtual u32 IsWritable() = 0;
    // Opens an existing file; throws when there is none. The file belongs to the caller until it
    // is given back to CloseFile, which must happen before the transaction ends.
    virtual IFile* OpenFile(const char* path, int writable) = 0;
    // Destroys a file handed out by OpenFile; null is ignored.
    virtual void CloseFile(IFile* file) = 0;
    // 0 when the file was created, 5 when anything already exists at the path.
    virtual int CreateEmptyFile(const char* path) = 0;
    // Removes a file; a missing path is no error.
    virtual void RemoveFile(const char* path) = 0;
    // 0 when the folder was created, 5 when anything already exists at the path.
    virtual int MakeFolder(const char* path) = 0;
    // Removes a folder with everything in it; a missing path, or a file, is left alone.
    virtual void RemoveFolder(const char* path) = 0;
  };

  CTransaction();
  // Runs Close.
  ~CTransaction();
  CTransaction(const CTransaction&) = delete;
  CTransaction& operator=(const CTransaction&) = delete;

  // Opens the transaction folder (closing first what was open). When no other process holds the
  // guard, "dustbox" must exist in the folder, and a left-over log is committed or rolled back.
  // Answers 0 opened, 2 for a null folder, 1 on failure (the object is then closed).
  int Open(const char* folder);

  // Starts a transaction: takes the guard exclusively (writable) or shared within the timeout in
  // milliseconds (0xFFFFFFFF waits without limit), repairs a left-over log, and answers the new
  // transaction's context, owned by this object until End. Null when the object is closed, a
  // transaction runs already, the guard was not obtained, or the log could not be set up.
  // REQUIRES: every file opened through the context is closed before End.
  IContext* Begin(int writable, u32 timeout);

  // Ends the running transaction: a writable one is committed when commit is nonzero and rolled
  // back otherwise. A commit of a transaction a change of which could not be logged (a logged
  // file that could not flush its blocks or save its size as it closed) is rolled back instead,
  // and throws. The context is destroyed and the guard released, also when this throws. Does
  // nothing when no transaction runs.
  void End(int commit);

  // Rolls back a running transaction and gives everything up; nothing on a closed object.
  void Close();

  class CImpl;

private:
  CImpl* m_pImpl;
};

}  // namespace ugbm
