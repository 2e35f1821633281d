// The transaction context: the file and folder operations of one running transaction.
#pragma once

#include "ugbm/object.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/transaction.h"

namespace ugbm {

// Carries out the operations of one transaction over the transaction folder T. A writable context
// records every change in T\log (see transaction_log.h):
//  - an existing file opened for writing gets a key folder and is served by a CLoggedFile, and so
//    is every later opening of it in the transaction, also for reading;
//  - a created file or folder is made in place at once and listed in "clist"; it is opened
//    directly (CRegularFile), also for writing, and removing it discards it into T\dustbox;
//  - a removed existing file or folder moves into a dugout entry.
// A read-only context never touches the log, hands out CRegularFiles, and refuses every change.
// Paths are matched as exact text. No path whose record would exceed MAX_PATH_RECORD is ever
// logged: such a change is refused before anything is written.
//
// Used by one thread; the log belongs to the process that holds T's guard exclusively, so
// nothing here locks. Destroying the context leaves the log as it is.
class CTContext final : public CTransaction::IContext {
public:
  // A writable context creates T\log with "files" and "dugout" in it, and throws when any of them
  // cannot be created (an existing "log" included). deleter destroys the files given back to
  // CloseFile.
  CTContext(const char* root, int writable, PFNDESTROYOBJECT deleter);
  CTContext(const CTContext&) = delete;
  CTContext& operator=(const CTContext&) = delete;

  u32 IsWritable() override { return m_bWritable; }
  CTransaction::IFile* OpenFile(const char* path, int writable) override;
  // A logged file that cannot flush its blocks or save its size makes the transaction fail
  // (HasFailed).
  void CloseFile(CTransaction::IFile* file) override;
  int CreateEmptyFile(const char* path) override;
  void RemoveFile(const char* path) override;
  int MakeFolder(const char* path) override;
  void RemoveFolder(const char* path) override;

  // True once a change could not be logged whole where no error could reach the caller (the
  // close of a logged file): the transaction can then only be rolled back.
  bool HasFailed() const { return m_bFailed; }

private:
  // Creates the item of CreateEmptyFile or MakeFolder (true when it was made).
  typedef bool (*PFNCREATE)(const char* path);
  int Create(const char* path, PFNCREATE create);
  // Makes the key folder of path and opens it as a writable CLoggedFile; on failure removes what
  // it made.
  CTransaction::IFile* OpenNewLoggedFile(const char* path, const CPath& keyFolder);
  // Drops the log of everything below folder: key folders of the files in it are discarded, and
  // records of created items are removed. When discardCreated is set, created items are discarded
  // too, so that they do not travel with an existing folder into the dugout.
  void DropLogBelow(const CPath& folder, bool discardCreated);
  void Discard(const char* path) const;
  // Removes the record of path from "clist"; true when it was listed.
  bool Unlist(const char* path) const;

  CPath m_pathRoot;
  u32 m_bWritable;
  PFNDESTROYOBJECT m_pfnDestroy;
  bool m_bFailed;
  CPath m_pathClist;
  CPath m_pathDustbox;
};

// Moves the item at the path into a new entry of T\log\dugout, after writing the entry's "path".
// Throws when the entry cannot be made or its "path" written; an item that cannot be moved stays
// where it is and its entry holds "path" alone, which a roll back skips.
void MoveToDugout(const CPath& root, const char* path);

}  // namespace ugbm
