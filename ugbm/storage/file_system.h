// The file-system interfaces through which every store reads and writes.
//
// Record files, B+ trees and the database's other files never call the file API themselves: they
// go through a CFileSystem::IContext and the CFileSystem::IFile objects it hands out, so the same
// store code runs on plain files and inside a transaction. Paths are NUL-terminated texts in the
// ANSI code page, built with CPath.
#pragma once

#include "ugbm/object.h"
#include "ugbm/storage/transaction.h"
#include "ugbm/types.h"

namespace ugbm {

// The scope of the two interfaces and of the factories of the two contexts.
class CFileSystem {
public:
  CFileSystem() = delete;

  // An open file. Sizes and positions are 64-bit; seek origins are 0 (start), 1 (current
  // position) and 2 (end). Reads and writes answer the number of bytes moved and never throw;
  // comparing the count with what was asked is the caller's business. Destroying the object
  // closes the file. Used by one thread at a time.
  class IFile : public CObject {
  public:
    virtual ~IFile() {}
    virtual u32 Read(void* buffer, u32 length) = 0;
    virtual u32 Write(const void* data, u32 length) = 0;
    virtual u64 GetSize() = 0;
    // Answers the new position; a position before the start throws, one past the end is allowed.
    virtual u64 Seek(i64 distance, u32 origin) = 0;
    virtual u64 Tell() = 0;
    // Makes the current position the end of the file.
    virtual void Truncate() = 0;
  };

  // Opens, creates and removes files and folders. Every changing operation of a read-only
  // context throws before it looks at its path. A context and its files are used by one thread
  // at a time; nothing here locks.
  class IContext : public CObject {
  public:
    virtual ~IContext() {}
    // The transaction context behind this context; null for a plain one.
    virtual CTransaction::IContext* GetTContext() { return nullptr; }
    // Nonzero when the context allows changes.
    virtual int IsWritable() = 0;
    // Opens an existing file for reading (shared with other readers) or, when writable, for
    // reading and writing (shared with nobody); never creates one. Throws on failure.
    // REQUIRES: the caller refuses a writable open on a read-only context itself.
    virtual IFile* OpenFile(const char* path, int writable) = 0;
    // Destroys a file handed out by OpenFile, which closes it; null is ignored.
    virtual void CloseFile(IFile* file) = 0;
    // 0 created, 5 a file or folder of that name exists already.
    virtual int CreateEmptyFile(const char* path) = 0;
    // Removes a file; a missing path is no error, a folder's path throws.
    virtual void RemoveFile(const char* path) = 0;
    // 0 created, 5 a file or folder of that name exists already, 1 the system refused.
    virtual int MakeFolder(const char* path) = 0;
    // Removes an empty folder; a missing path is no error, a folder that is not empty throws.
    virtual void RemoveFolder(const char* path) = 0;
  };

  // A new plain context on the files themselves; destroy it with DestroyObject.
  static IContext* CreateFSContext(int writable);
  // A new context over a running transaction's context, which it does not own; destroy it with
  // DestroyObject before the transaction ends. Throws for a null context.
  static IContext* CreateTFSContext(CTransaction::IContext* context);
};

}  // namespace ugbm
