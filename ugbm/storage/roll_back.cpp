// Undoing a transaction log: created items go, removed items come back, then the log goes.
#include <list>
#include <string>
#include <utility>

#include "platform/win32/win32.h"
#include "ugbm/exception.h"
#include "ugbm/storage/commit.h"
#include "ugbm/storage/dustbox.h"
#include "ugbm/storage/folder_listing.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/transaction_log.h"

namespace ugbm {

namespace {

DWORD Attributes(const char* path) { return GetFileAttributesA(path); }
bool Exists(const char* path) { return Attributes(path) != INVALID_FILE_ATTRIBUTES; }
bool IsFolder(const char* path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A removed item waiting for its former folder to come back: its former path and where it lies.
typedef std::pair<CPath, CPath> RESTORE;

// Moves every queued item that lay below the folder just restored back in; what fails stays queued.
void RestoreBelow(const CPath& folder, std::list<RESTORE>& queue) {
  for (auto it = queue.begin(); it != queue.end();) {
    if (folder.IsAncestorOf(it->first) &&
        MoveFileA(it->second.GetText(), it->first.GetText()) != FALSE) {
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
}

// Restores an item whose former folder is still missing: the missing folders are made empty,
// from the top down, then the item is moved in.
void RestoreWithFolders(const RESTORE& item) {
  const CPath& target = item.first;
  for (u32 i = 1; i < target.GetComponentCount(); ++i) {
    CNoCaseString folder = target.GetLeading(i);
    if (!Exists(folder.c_str())) Check(CreateDirectoryA(folder.c_str(), nullptr) != FALSE);
  }
  Check(MoveFileA(item.second.GetText(), target.GetText()) != FALSE);
}

}  // namespace

// No barrier is needed here: a roll back only renames and deletes (targets were never written),
// and the file system makes name changes durable in the order they were made, so the log cannot
// be gone after a loss of power while an item it was to restore is still away, nor "clist" while
// a created item is still there.
void RollBack(const CPath& root) {
  DiscardCreated(root);
  RestoreDugout(root);
  CDustbox::GetInstance().Discard((root / LOG_DUSTBOX).GetText(), (root / LOG_FOLDER).GetText());
}

void DiscardCreated(const CPath& root) {
  CPath clist = root / LOG_FOLDER / LOG_CLIST;
  if (!Exists(clist.GetText())) return;
  const std::string dustbox = (root / LOG_DUSTBOX).GetText();
  bool allGone = true;
  for (const std::string& path : ReadCreatedList(clist)) {
    if (!Exists(path.c_str())) continue;
    CDustbox::GetInstance().Discard(dustbox.c_str(), path.c_str());
    if (Exists(path.c_str())) allGone = false;
  }
  // Once every created item is gone the list has done its work. Keeping it would make a second
  // run, after removed items have come back, discard an item restored at a path the transaction
  // had also created.
  if (allGone) Check(DeleteFileA(clist.GetText()) != FALSE);
}

void RestoreDugout(const CPath& root) {
  CPath dugout = root / LOG_FOLDER / LOG_DUGOUT;
  // The log's folders are made one after the other; a crash between them leaves no "dugout".
  if (!IsFolder(dugout.GetText())) return;
  std::list<RESTORE> queue;
  {
    CFolderListing listing(dugout);
    while (const WIN32_FIND_DATAA* entry = listing.Next()) {
      if (!CFolderListing::IsFolder(*entry)) continue;
      CPath entryFolder = dugout / entry->cFileName;
      CPath hoge = entryFolder / LOG_HOGE;
      if (!Exists(hoge.GetText())) continue;
      CPath former(ReadPathFile(entryFolder).c_str(), '\\');
      if (!Exists(former.GetFolderPart().c_str())) {
        queue.emplace_back(former, hoge);
        continue;
      }
      Check(MoveFileA(hoge.GetText(), former.GetText()) != FALSE);
      if (IsFolder(former.GetText())) RestoreBelow(former, queue);
    }
  }
  for (const RESTORE& item : queue) RestoreWithFolders(item);
}

}  // namespace ugbm
