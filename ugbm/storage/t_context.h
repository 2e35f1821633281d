// The transaction context: the file and folder operations of one running transaction.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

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
//
// Being the only writer of its log, the context remembers what it wrote: the texts that "clist"
// lists and the paths whose key folders exist, so that opening a file asks the log nothing, and
// opening a file that is neither logged nor created costs the open of the file alone. What an
// operation that failed part way, or a discard, may have left either way is asked of the disk
// again (see t_context.cpp).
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
  // True when "clist" lists the path.
  bool IsListed(const char* path) const;
  // Adds the path's record to "clist".
  void List(const char* path);
  // Removes the record of path from "clist"; true when it was listed.
  bool Unlist(const char* path);
  // True when the path's key folder exists.
  bool HasKeyFolder(const char* path);
  // Discards keyFolder, the path's key folder (a discard may fail unseen, so the disk is asked
  // about it next time).
  void DiscardKeyFolder(const char* path, const CPath& keyFolder);
  // Drops what the context knew of "clist": it is read for every question from then on.
  void ForgetClist();

  CPath m_pathRoot;
  u32 m_bWritable;
  PFNDESTROYOBJECT m_pfnDestroy;
  bool m_bFailed;
  CPath m_pathClist;
  CPath m_pathDustbox;
  // The texts of the records of "clist" in order, and how many records each text has; exact
  // while m_bClistKnown, else "clist" is read for every question.
  bool m_bClistKnown;
  std::vector<std::string> m_vecClist;
  std::unordered_map<std::string, u32> m_mapListed;
  // The paths whose key folders exist, each with the hold on what is known of its block files when
  // the context made it (CLoggedFile::KeepBlockFiles), and the paths the disk is asked about; no
  // key folder exists for any other path.
  std::unordered_map<std::string, std::shared_ptr<void>> m_mapKeyed;
  std::unordered_set<std::string> m_setUnsure;
};

// Moves the item at the path into a new entry of T\log\dugout, after writing the entry's "path".
// Throws when the entry cannot be made or its "path" written; an item that cannot be moved stays
// where it is and its entry holds "path" alone, which a roll back skips.
void MoveToDugout(const CPath& root, const char* path);

}  // namespace ugbm
