// Checking a left-over log before its recovery. The log's layout is described in
// transaction_log.h; what the recovery does with it in commit.h.
#include "ugbm/storage/log_check.h"

#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "ugbm/exception.h"
#include "ugbm/storage/allocation_granularity.h"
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
bool IsFile(const char* path) {
  DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool SamePath(const CPath& a, const CPath& b) { return !(a < b) && !(b < a); }

// True when path is folder or lies below it.
bool Covers(const CPath& folder, const CPath& path) {
  return SamePath(folder, path) || folder.IsAncestorOf(path);
}

// A removed item that a roll back puts back: its former path, where it lies, and its kind.
struct CRestore {
  CPath pathFormer;
  CPath pathHoge;
  bool bFolder;
};

// The checks over the log of one transaction folder T; R is the folder that holds T.
class CLogCheck {
public:
  explicit CLogCheck(const CPath& root)
      : m_pathRoot(root), m_pathTree(root.GetLeading(root.GetComponentCount() - 1).c_str()) {}

  void CheckForward() const;
  void CheckBack() const;

private:
  // The path of a record's text: in normal form, clear of T, and inside R when asked.
  CPath ItemPath(const std::string& text, bool insideTree) const;

  CPath m_pathRoot;
  CPath m_pathTree;
};

CPath CLogCheck::ItemPath(const std::string& text, bool insideTree) const {
  CPath path;
  Check(path.Set(text.c_str()) == 0 && !path.IsEmpty() && text == path.GetText());
  Check(!Covers(path, m_pathRoot) && !m_pathRoot.IsAncestorOf(path));
  if (insideTree) {
    // The text itself must begin with R's text: a path that equals one inside R only without
    // case may lie elsewhere on a file system that tells case apart.
    const std::string tree = m_pathTree.GetText();
    if (tree.empty()) {
      Check(path.GetComponent(0).find(':') == CNoCaseString::npos);
    } else {
      Check(text.size() > tree.size() + 1 && text.compare(0, tree.size(), tree) == 0 &&
            text[tree.size()] == '\\' && m_pathTree.IsAncestorOf(path));
    }
  }
  return path;
}

void CLogCheck::CheckForward() const {
  const CPath files = m_pathRoot / LOG_FOLDER / LOG_FILES;
  Check(IsFolder(files.GetText()));
  const u64 blockSize = g_AllocationGranularity;
  CFolderListing listing(files);
  while (const WIN32_FIND_DATAA* entry = listing.Next()) {
    if (!CFolderListing::IsFolder(*entry)) continue;
    const CPath keyFolder = files / entry->cFileName;
    const std::string target = ReadPathFile(keyFolder);
    ItemPath(target, true);
    Check(GetFileKey(target.c_str()) == entry->cFileName);
    Check(IsFile(target.c_str()));
    const u64 size = ReadLoggedSize(keyFolder);
    if (size == 0) continue;
    const u64 last = (size - 1) / blockSize;
    CFolderListing blocks(keyFolder / LOG_BLOCKS);
    while (const WIN32_FIND_DATAA* block = blocks.Next()) {
      if (CFolderListing::IsFolder(*block)) continue;
      u64 number = 0;
      try {
        number = boost::lexical_cast<u32>(block->cFileName);
      } catch (const boost::bad_lexical_cast&) {
        Throw();
      }
      if (number > last) continue;
      const u64 count = std::min(blockSize, size - number * blockSize);
      Check((u64(block->nFileSizeHigh) << 32 | block->nFileSizeLow) >= count);
    }
  }
}

void CLogCheck::CheckBack() const {
  // What the roll back discards first: the listed items that exist.
  std::vector<CPath> vecCreated;
  const CPath clist = m_pathRoot / LOG_FOLDER / LOG_CLIST;
  for (const std::string& text : ReadCreatedList(clist)) {
    CPath path = ItemPath(text, true);
    if (Exists(text.c_str())) vecCreated.push_back(path);
  }
  auto cleared = [&](const CPath& path) {
    return std::any_of(vecCreated.begin(), vecCreated.end(),
                       [&](const CPath& created) { return Covers(created, path); });
  };

  std::vector<CRestore> vecRestores;
  const CPath dugout = m_pathRoot / LOG_FOLDER / LOG_DUGOUT;
  if (IsFolder(dugout.GetText())) {
    CFolderListing listing(dugout);
    while (const WIN32_FIND_DATAA* entry = listing.Next()) {
      if (!CFolderListing::IsFolder(*entry)) continue;
      const CPath entryFolder = dugout / entry->cFileName;
      const CPath hoge = entryFolder / LOG_HOGE;
      if (!Exists(hoge.GetText())) continue;
      vecRestores.push_back(
          CRestore{ItemPath(ReadPathFile(entryFolder), false), hoge, IsFolder(hoge.GetText())});
    }
  }

  // An item whose former folder is missing after the discards, and that no other entry brings
  // back, waits for the final pass; there an item below it listed before it would make its
  // former path first, as an empty folder, and leave it no place.
  auto waitsForTheEnd = [&](const CRestore& restore) {
    const CPath folder(restore.pathFormer.GetFolderPart().c_str());
    if (Exists(folder.GetText()) && !cleared(folder)) return false;
    return std::none_of(vecRestores.begin(), vecRestores.end(), [&](const CRestore& other) {
      return &other != &restore && Covers(other.pathFormer, folder);
    });
  };

  for (size_t i = 0; i < vecRestores.size(); ++i) {
    const CRestore& restore = vecRestores[i];
    const CPath& former = restore.pathFormer;
    Check(!Exists(former.GetText()) || cleared(former));
    for (u32 i = 1; i < former.GetComponentCount(); ++i) {
      const CNoCaseString folder = former.GetLeading(i);
      Check(!IsFile(folder.c_str()) || cleared(CPath(folder.c_str())));
    }
    for (const CRestore& other : vecRestores) {
      if (&other == &restore) continue;
      Check(!SamePath(other.pathFormer, former));
      if (!other.pathFormer.IsAncestorOf(former)) continue;
      // The item goes into a folder that comes back itself; the folder must not hold it.
      Check(other.bFolder);
      const u32 depth = other.pathFormer.GetComponentCount();
      const CNoCaseString below = former.GetSubPath(depth, former.GetComponentCount() - depth);
      Check(!Exists((other.pathHoge / below.c_str()).GetText()));
      Check(&other < &restore || !waitsForTheEnd(other));
    }
  }
}

}  // namespace

void CheckLeftOverLog(const CPath& root) {
  Check(!root.IsEmpty());
  CLogCheck check(root);
  if (Exists((root / LOG_FOLDER / LOG_COMMIT).GetText())) {
    check.CheckForward();
  } else {
    check.CheckBack();
  }
}

}  // namespace ugbm
