// A copy-on-write file of a writable transaction.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/win32/win32.h"
#include "ugbm/storage/file_block.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/transaction.h"

namespace ugbm {

// An existing file (the target) seen through the transaction's log. Nothing is ever written to
// the target: every byte written lands in a block file of the file's key folder (blocks\N holds
// the bytes from N*B up to (N+1)*B, with B = g_AllocationGranularity), and a read takes each
// block from its block file when there is one and from the target otherwise. The logical size
// lives in the key folder's "size": the first opening of a path writes the target's size there,
// later openings read it, and a writable one writes it back when it goes. The commit copies the
// blocks into the target; a roll back drops them.
//
// The target stays open for reading, shared with readers, for the object's whole life, and its
// bytes are read with ReadFile where they are needed: no view of the target is mapped. A writable
// file keeps each block it touched mapped, with no sharing, until it goes; a read-only one keeps
// snapshot copies of the blocks it read. A write of bytes that the file holds already, in a block
// without block file, logs nothing. Whether a block has a block file is asked of the disk at most
// once per block while the key folder has open objects: they share what they learnt (see
// logged_file.cpp); and not at all in a key folder whose transaction context made it and keeps
// that knowledge. Used by one thread at a time; not copied.
class CLoggedFile final : public CTransaction::IFile {
public:
  // What the objects of one key folder know of its block files (see logged_file.cpp).
  class CBlockFiles;

  // Called by the transaction context as soon as it has made keyFolder with an empty "blocks":
  // while the answer lives, the key folder's objects take every block file they did not make or
  // meet for missing, and ask the disk nothing. The context lets it go when it discards the key
  // folder, or when it ends.
  static std::shared_ptr<void> KeepBlockFiles(const CPath& keyFolder);

  // Opens the target at path with the log in keyFolder. Throws when the target cannot be opened
  // or sized, or "size" cannot be read or written; nothing stays open then.
  CLoggedFile(const char* path, int writable, const CPath& keyFolder);
  // A writable file saves its size unless SaveSize did; failures are swallowed there and leave
  // the previous "size".
  ~CLoggedFile() override;
  CLoggedFile(const CLoggedFile&) = delete;
  CLoggedFile& operator=(const CLoggedFile&) = delete;

  // Throws when a block cannot be read, or when bytes are needed from past the target's end of a
  // block without block file.
  u32 Read(void* buffer, u32 length) override;
  // Throws on a read-only file or when a block cannot be made.
  u32 Write(const void* data, u32 length) override;
  u64 GetSize() override { return m_cbSize; }
  // Touches no file. A position before the start throws; an unknown origin leaves the position.
  u64 Seek(i64 distance, u32 origin) override;
  u64 Tell() override { return m_nPosition; }
  // Sets the size to the position, shrinking or growing the file; throws on a read-only file.
  void Truncate() override;

  // Flushes the views of the blocks and writes the logical size to "size" (a writable file only)
  // as the file is about to go; throws when either fails. The file is used no more after it.
  void SaveSize();

  // True when the file is the last open object of its key folder and the log holds no change of
  // it: no block files and the target's size. Its key folder can then go once it is closed.
  bool IsUnchanged();

  const CPath& GetKeyFolder() const { return m_pathKey; }
  // The target's path, as the file was opened.
  const std::string& GetPath() const { return m_strPath; }

private:
  // Releases the target handle.
  void CloseTarget();
  // Block n from the cache, made and cached when missing: mapped for a writable file, copied for
  // a read-only one. A new block file starts from the target's bytes unless the caller is about
  // to overwrite the whole block.
  CFileBlock& GetBlock(u64 n, bool whole);
  // Copies count bytes at offset within block n from the target; throws unless all of them are
  // within the target.
  void ReadTarget(u64 n, u32 offset, u8* buffer, u32 count);
  // True when block n has a block file: one in the cache, or one on disk.
  bool HasBlockFile(u64 n);
  // True when count bytes at offset within block n, a block without block file, are data's
  // bytes already.
  bool TargetHolds(u64 n, u32 offset, const u8* data, u32 count);
  CPath GetBlockPath(u64 n) const;

  u32 m_bWritable;
  bool m_bSizeSaved;
  std::string m_strPath;
  CPath m_pathKey;
  HANDLE m_hTarget;
  u64 m_cbTarget;   // the target's size when it was opened
  u64 m_cbSize;     // the logical size
  u64 m_nPosition;
  std::map<u64, std::unique_ptr<CFileBlock>> m_mapBlocks;
  // What this key folder's objects know of its block files; shared by all of them.
  std::shared_ptr<CBlockFiles> m_pBlockFiles;
};

}  // namespace ugbm
