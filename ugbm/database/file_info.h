// The view of one file record.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ugbm/database/ugb_impl.h"

namespace ugbm {

// A file record of "fileinfo_db" (P path size, H hash size, FU file user-data size, A most
// attributes; u32 values little-endian). A record needs 12 + P + H + FU + 4A bytes.
//
//   offset          field        size   meaning
//   0               dwFlags      4      FIF_PATH 1, FIF_HASH 2, FIF_IMPORTED 4
//   4               szPath       P      NUL-terminated path: relative to the database folder
//                                       with FIF_IMPORTED, else absolute; meaningful with FIF_PATH
//   4 + P           abHash       H      the hash bytes; meaningful with FIF_HASH
//   4 + P + H       dwCommentId  4      record of the comment in "commentinfo_db"; 0 = none
//   8 + P + H       abUserData   FU     caller-defined bytes
//   8 + P + H + FU  dwAttCount   4      number of attribute ids that follow
//   12 + P + H + FU adwAttIds    4 x A  attribute ids in the file's own order
//
// A comment record of "commentinfo_db" holds the text and its NUL (record size at least C);
// "comment_db" lists (u32 key, no value) the ids of files that got a comment while they had a
// path.
//
// CFileInfo keeps its record locked from construction to release, reads the file's group,
// comment and attribute list once at construction, and writes comment and list back in Flush.
// A writable view resolves merged attributes and brings a group member in line with its master
// while it is built; everything that can fail on a damaged database is read and checked before
// the first change. Changes of comment and list reach the whole same-hash group. A view made in
// a transaction that has ended is inert: its destructor does nothing and its operations throw.
// Used by the thread of the transaction; views of one record share its buffer.
class CFileInfo : public CUGB::IFileInfo {
public:
  CFileInfo(CUGB::CImpl* db, u32 id, bool writable);
  // Releases the record; never flushes and never throws. CUGB::CloseFileInfo (and every owner
  // on its normal way out) calls Release first.
  ~CFileInfo() override;
  CFileInfo(const CFileInfo&) = delete;
  CFileInfo& operator=(const CFileInfo&) = delete;

  // Flushes a dirty view and unlocks the record; afterwards the destructor has nothing to do.
  // Failures throw, with the record unlocked.
  void Release();
  void Flush();

  u32 IsWritable() override;
  u32 GetId() override;
  u32 GetSyncCount() override;
  u32 GetSyncMember(u32 index) override;
  u32 GetMaster() override;
  u32 HasPath() override;
  u32 GetPath(char* buffer, u32 size) override;
  int SetPath(const char* path) override;
  u32 HasHash() override;
  int GetHash(u8* buffer, u32 size) override;
  int SetHash(const u8* hash) override;
  u32 IsImported() override;
  int Import(bool deleteSource) override;
  u32 GetComment(char* buffer, u32 size) override;
  int SetComment(const char* text) override;
  int GetUserData(u8* buffer, u32 size) override;
  int SetUserData(const u8* data) override;
  int AddAtt(u32 id) override;
  int SortAtts(PFNNAMECOMPARE compare, bool descending) override;
  int MoveAtts(u32 position, u32 count, const u32* indexes) override;
  int FindAtt(u32 id, u32* index) override;
  u32 GetAttCount() override;
  u32 GetAtt(u32 index) override;
  int RemoveAtts(u32 count, const u32* indexes) override;
  int RemoveAllAtts() override;

private:
  class CAliasPlan;

  // Construction: the checks that can fail come first, then the changes.
  void Load();
  // What a view read of the master lately, kept with the group's list, when it provably still
  // says what the stores hold; else null. Valid until the kept lists next change.
  const CKeptLists::KEPTLIST* KeptMaster() const;
  // Keeps with the list of hash what record and comment (the bytes of its comment record, null
  // for none) show of m_dwMaster: read through Lock or Peek while neither was locked, nothing
  // changed in either store since. Nothing unless record holds FIF_HASH and hash.
  void KeepMaster(const u8* hash, const u8* record, const void* comment);
  // After the last unlock of a master's view: keeps what its record and comment show.
  void KeepOwnState();
  void CheckMasterRecord(const u8* hash);
  // What CheckSync read of the master: its list as its own view would resolve it, whether that
  // met an alias, and its comment.
  struct CMasterState {
    std::vector<u32> vecAtts;
    bool bAliasMet = false;
    std::string strComment;
  };
  // kept is what KeptMaster answered for this view, read in its place when not null.
  void CheckSync(const CAliasPlan& plan, const std::vector<u32>& vecMine,
                 const CKeptLists::KEPTLIST* kept, CMasterState& state);
  // Builds the master's view, or takes what known says of it.
  void SyncWithMaster(const CMasterState* known);
  void LoadComment(std::string& comment);
  int StoreComment(const char* text);
  void MakeImportPath(const char* source, CPath& target);
  // The target MakeImportPath will choose, without creating anything; folder receives D.
  void ChooseImportPath(const char* source, CPath& folder, CPath& target, std::string& sourceFolder);

  // Throws unless the view holds its record in the running transaction it was made in.
  void CheckLive() const;
  // Carries a change made to this view through its group: a master flushes and rebuilds its
  // members; a member flushes, calls forward on a fresh view of its master and reloads its list
  // and comment from its record, which the master's propagation may have rewritten.
  void Propagate(const std::function<void(CFileInfo&)>& forward);
  void ReloadFromRecord();

  // Fields of the locked record.
  u32 GetU32(u32 offset) const;
  void SetU32(u32 offset, u32 value);
  u32 Flags() const { return GetU32(m_offFlags); }
  // The path field as text, never past its P bytes.
  std::string PathText() const;
  const u8* Hash() const { return m_pbRecord + m_offHash; }
  std::vector<u32> StoredAtts() const;

  // The attribute's file-list tree: enters (or erases) this file; answers the tree's result.
  int EnterFileList(u32 attId, bool enter);
  // Raises or lowers an attribute's count by one; a count of 0 is not lowered.
  void AdjustRefCount(u32 attId, int delta);

  CUGB::CImpl* m_pDB;
  u32 m_dwId;
  std::vector<u32> m_vecSync;
  u32 m_dwMaster;
  u32 m_bWritable;
  u8* m_pbRecord;
  u32 m_offFlags;
  u32 m_offPath;
  u32 m_offHash;
  u32 m_offCommentId;
  u32 m_offUserData;
  u32 m_offAttCount;
  u32 m_offAttIds;
  std::string m_strComment;
  std::vector<u32> m_vecAtts;
  u32 m_bDirty;
  u32 m_dwSerial;  // the transaction the view was made in (CUGB::CImpl::m_dwTransactionSerial)
};

}  // namespace ugbm
