// What a transaction knows of the same-hash list files without reading them again.
#pragma once

#include <stddef.h>

#include <vector>

#include "ugbm/storage/flat_index.h"
#include "ugbm/types.h"

namespace ugbm {

// The same-hash lists a transaction has read or written, what each list file holds, and the
// names of the list files it has listed; why they stay right until the transaction ends is told
// in sync_file.h, whose CSyncFile alone fills and reads them.
//
// Every hash is known by a key made of its first 8 bytes, and one flat table maps each key to its
// kept list or to "a listed name, nothing kept". A kept list is one block of the heap: its
// KEPTLIST header, then its ids, then what a view read of the group's master (when dwMaster is
// set): its stored attribute ids, then the whole hash, then the master's comment text and a NUL.
// Of two hashes with one key only one list is kept, and it serves only its own whole hash; to the
// names they are one name, which only costs a look.
//
// Memory stays bounded: the kept lists by their bytes (kMaxKeptBytes, counting the blocks and
// their places), the names by their count. Nothing here throws: whatever cannot be kept for want
// of memory is read from its file again.
class CKeptLists {
public:
  struct KEPTLIST {
    // The change counts of the file records and of the comment records right after the master's
    // record and its comment record were read, neither of them locked then.
    u64 qwFileChanges;
    u64 qwCommentChanges;
    u32 nIds;
    u32 dwMaster;  // 0: nothing kept of the master
    u32 dwCommentId;
    u32 nAtts;
    u32 cchComment;
    u32 cbHash;
    bool bLongFile;  // the file holds bytes past its last id

    const u32* Ids() const { return reinterpret_cast<const u32*>(this + 1); }
    const u32* Atts() const { return Ids() + nIds; }
    const u8* Hash() const { return reinterpret_cast<const u8*>(Atts() + nAtts); }
    const char* Comment() const { return reinterpret_cast<const char*>(Hash() + cbHash); }
  };

  // What a view read of a group's master, to be kept with the group's list: its stored
  // attribute ids as the record holds them (u32 little-endian) and its comment text.
  struct MASTERSTATE {
    u32 dwMaster;
    u64 qwFileChanges;
    u64 qwCommentChanges;
    u32 dwCommentId;
    const char* pchComment;
    u32 cchComment;
    const u8* pbAtts;
    u32 nAtts;
  };

  CKeptLists() = default;
  ~CKeptLists() { Clear(); }
  CKeptLists(const CKeptLists&) = delete;
  CKeptLists& operator=(const CKeptLists&) = delete;

  // Forgets everything: lists, names and looks.
  void Clear();
  // Lets every kept list go; the names stay.
  void ForgetLists();

  // The kept list of hash (cbHash bytes), or null. It stays where it is until the lists next
  // change (a list kept or forgotten, a master's state kept).
  const KEPTLIST* Find(const u8* hash, u32 cbHash) const;
  // Keeps what the list file of hash holds, in place of whatever its key held. Lists of more
  // than kMaxKeptIds ids are not kept; room is made by letting others go.
  void Keep(const u8* hash, u32 cbHash, const u32* ids, u32 count, bool longFile);
  // Lets the kept list of hash go, if one is kept.
  void Forget(const u8* hash, u32 cbHash);
  // Keeps master with the kept list of hash in place of the state kept there; nothing when no
  // list of hash is kept, and the state kept goes without replacement when the bound leaves no
  // room.
  void KeepMaster(const u8* hash, u32 cbHash, const MASTERSTATE& master);

  // The names. A transaction looks for single list files until it has looked kLooksBeforeListing
  // times; CountLook then answers true once, and the caller lists the folder's names
  // (StartNames, AddName) or gives up on listing (StopNames).
  bool CountLook();
  void StartNames() { m_nNameState = kListed; }
  // False when the bound on names is reached or there is no memory; the caller then stops.
  bool AddName(const u8* hash, u32 cbHash);
  // Forgets the names; every hash is looked for singly for the rest of the transaction.
  void StopNames();
  // True when the names are listed: a hash whose name they lack has no list file.
  bool IsListed() const { return m_nNameState == kListed; }
  bool HoldsName(const u8* hash, u32 cbHash) const;

  // The bytes the kept lists count.
  size_t GetKeptBytes() const { return m_cbKept; }

private:
  enum { kNotListed, kListed, kNotListable };

  static u64 KeyOf(const u8* hash, u32 cbHash);
  static u64 KeyOf(const KEPTLIST& list) { return KeyOf(list.Hash(), list.cbHash); }
  // The slot of the list kept of hash, or CFlatIndex::kNone.
  u32 SlotOf(const u8* hash, u32 cbHash) const;
  // What a kept list counts against the bound.
  static size_t BytesOf(const KEPTLIST& list);
  // The list in slot goes, and its key with it unless the names are listed.
  void Drop(u32 slot);
  // Lets lists go, from slots at random, until extra more bytes fit under the bound.
  void MakeRoom(size_t extra, u64 key);
  // Puts a new block in the place of key, which holds no list. False when there is no memory.
  bool Place(u64 key, KEPTLIST* list);

  CFlatIndex m_ixKeys;                // key -> slot of m_vecLists, or kNameOnly
  std::vector<KEPTLIST*> m_vecLists;  // by slot; null for a free one
  std::vector<u32> m_vecFreeSlots;
  size_t m_cbKept = 0;
  u32 m_nLooks = 0;
  int m_nNameState = kNotListed;
};

}  // namespace ugbm
