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

void CreateCommitMarker(const CPath& log) {
  CPath marker = log / LOG_COMMIT;
  if (Exists(marker)) return;
  CScopedHandle file(
      CreateFileA(marker.GetText(), 0, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  Check(file.IsValid());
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

void RollForward(const CPath& root) {
  CPath log = root / LOG_FOLDER;
  CreateCommitMarker(log);
  ApplyLoggedFiles(root);
  CDustbox::GetInstance().Discard((root / LOG_DUSTBOX).GetText(), log.GetText());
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
}

}  // namespace ugbm
