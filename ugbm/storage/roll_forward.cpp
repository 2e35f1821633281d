// Committing a transaction log: the marker, then every logged file, then the log goes.
#include <algorithm>
#include <boost/lexical_cast.hpp>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "ugbm/exception.h"
#include "ugbm/storage/allocation_granularity.h"
#include "ugbm/storage/commit.h"
#include "ugbm/storage/dustbox.h"
#include "ugbm/storage/folder_listing.h"
#include "ugbm/storage/parallel_steps.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/scoped_handle.h"
#include "ugbm/storage/target_mapping.h"
#include "ugbm/storage/transaction_log.h"

namespace ugbm {

namespace {

bool Exists(const CPath& path) {
  return GetFileAttributesA(path.GetText()) != INVALID_FILE_ATTRIBUTES;
}

HANDLE OpenForReading(const char* path) {
  return CreateFileA(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Makes the marker exist, durably: the first target is written only once the marker survives a
// loss of power, since a log without it is rolled back, and a roll back leaves a target as it
// finds it, half written. A marker found (a recovery) is flushed as well: the process that made
// it may have stopped before its flush.
void CreateCommitMarker(const CPath& log) {
  CPath marker = log / LOG_COMMIT;
  CScopedHandle file(CreateFileA(marker.GetText(), GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  Check(file.IsValid());
  Check(FlushFileBuffers(file.Get()) != FALSE);
}

void EmptyFile(const char* path) {
  CScopedHandle file(
      CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  Check(file.IsValid());
  SetLastError(NO_ERROR);
  LONG high = 0;
  DWORD low = SetFilePointer(file.Get(), 0, &high, FILE_BEGIN);
  Check(!(low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR));
  Check(SetEndOfFile(file.Get()) != FALSE);
  // Barrier: the target before the log goes (see RollForward).
  Check(FlushFileBuffers(file.Get()) != FALSE);
}

// Adds the files of the folder to paths.
void ListFolderFiles(const CPath& folder, std::vector<CPath>* paths) {
  CFolderListing listing(folder);
  while (const WIN32_FIND_DATAA* entry = listing.Next())
    if (!CFolderListing::IsFolder(*entry)) paths->push_back(folder / entry->cFileName);
}

// The blocks a view of the target spans at most, so that one flush writes many of them.
const u32 kBlocksPerView = 64;

// Copies one block file into the target: the first count bytes of the block file become the
// target's bytes at view, read straight into it.
void CopyBlock(u8* view, const CPath& blockFile, u32 count) {
  CScopedHandle block(OpenForReading(blockFile.GetText()));
  Check(block.IsValid());
  DWORD read = 0;
  Check(ReadFile(block.Get(), view, count, &read, nullptr) != FALSE && read == count);
}

}  // namespace

// The commit's barriers, each making durable what the next step relies on after a loss of power:
//  1. the log and the created files before the marker (MakeLogDurable): with the marker the log
//     is rolled forward, and its blocks and sizes must then be what the transaction wrote;
//  2. the marker before the first target is written (CreateCommitMarker);
//  3. every target before the log goes (ApplyLoggedFile, EmptyFile): once the log is gone,
//     nothing could write a target again.
// A recovery finds the marker, so its log was made durable by the run that made the marker.
void RollForward(const CPath& root) {
  CPath log = root / LOG_FOLDER;
  if (!Exists(log / LOG_COMMIT)) MakeLogDurable(root);
  CreateCommitMarker(log);
  ApplyLoggedFiles(root);
  CDustbox::GetInstance().Discard((root / LOG_DUSTBOX).GetText(), log.GetText());
}

// The entries of "dugout" and the records of "clist" were made durable as they were written.
// A created file was written in place by the transaction; a created folder and every name
// change are made durable by the last flush, at the latest the marker's.
//
// The files are listed first and then flushed on a few threads at once (RunSteps): each flush
// waits for the disk, and flushes that wait together share the disk's work. The order among
// them does not matter, since nothing relies on any of them before the marker, and the marker is
// made only after every flush has returned; a flush that fails throws here, after the others
// have ended, and no marker is made.
void MakeLogDurable(const CPath& root) {
  std::vector<CPath> paths;
  CPath files = root / LOG_FOLDER / LOG_FILES;
  CFolderListing listing(files);
  while (const WIN32_FIND_DATAA* entry = listing.Next()) {
    if (!CFolderListing::IsFolder(*entry)) continue;
    CPath keyFolder = files / entry->cFileName;
    ListFolderFiles(keyFolder, &paths);
    CPath blocks = keyFolder / LOG_BLOCKS;
    if (Exists(blocks)) ListFolderFiles(blocks, &paths);
  }
  listing.Close();
  for (const std::string& path : ReadCreatedList(root / LOG_FOLDER / LOG_CLIST)) {
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      paths.emplace_back(path.c_str(), '\\');
  }
  auto flush = [&paths](size_t index) { MakeDurable(paths[index]); };
  RunSteps(paths.size(), flush);
}

void ApplyLoggedFiles(const CPath& root) {
  CPath files = root / LOG_FOLDER / LOG_FILES;
  CFolderListing listing(files);
  while (const WIN32_FIND_DATAA* entry = listing.Next()) {
    if (!CFolderListing::IsFolder(*entry)) continue;
    CPath keyFolder = files / entry->cFileName;
    ApplyLoggedFile(keyFolder, ReadPathFile(keyFolder).c_str());
  }
}

void ApplyLoggedFile(const CPath& keyFolder, const char* targetPath) {
  const u64 size = ReadLoggedSize(keyFolder);
  if (size == 0) {
    EmptyFile(targetPath);
    return;
  }
  const u32 blockSize = g_AllocationGranularity;
  CTargetMapping target(targetPath, size);
  const u64 last = (size - 1) / blockSize;
  CPath blocks = keyFolder / LOG_BLOCKS;
  // The block numbers in ascending order, so that neighbouring blocks share a view of the target
  // (each view spans up to kBlocksPerView blocks from the first block it is mapped for).
  std::vector<std::pair<u64, std::string>> files;
  CFolderListing listing(blocks);
  while (const WIN32_FIND_DATAA* entry = listing.Next()) {
    if (CFolderListing::IsFolder(*entry)) continue;
    const u64 number = boost::lexical_cast<u32>(entry->cFileName);
    if (number <= last) files.emplace_back(number, entry->cFileName);
  }
  listing.Close();
  std::sort(files.begin(), files.end());
  u8* view = nullptr;
  u64 viewFirst = 0;
  for (const auto& file : files) {
    const u64 number = file.first;
    if (view == nullptr || number >= viewFirst + kBlocksPerView) {
      viewFirst = number;
      const u64 viewOffset = viewFirst * blockSize;
      const u64 viewEnd = std::min<u64>(size, (viewFirst + kBlocksPerView) * blockSize);
      view = target.MapView(viewOffset, static_cast<u32>(viewEnd - viewOffset));
    }
    const u64 offset = number * blockSize;
    const u32 count = static_cast<u32>(std::min<u64>(blockSize, size - offset));
    CopyBlock(view + (number - viewFirst) * blockSize, blocks / file.second.c_str(), count);
  }
  // Barrier: the target before the log goes (see RollForward).
  target.Flush();
}

}  // namespace ugbm
