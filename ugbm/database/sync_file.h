// The member list of a same-hash group.
#pragma once

#include <string>
#include <vector>

#include "ugbm/database/ugb_impl.h"

namespace ugbm {

// The list file "syncfile" \ X of a database, X being the H hash bytes as 2H upper-case
// hexadecimal digits. All u32 little-endian, nothing else:
//
//   offset  field  meaning
//   0       count  number of member ids n
//   4       ids    n file ids, the group's members other than its master, in the order they joined
//
// The file is written whole and cut after the last id; an empty group has no file. The group's
// master is the value of the hash in "hash_db" and is never listed.
//
// CSyncFile reads the list at construction and writes it back with Save. The destructor only
// releases memory: it never writes and never throws.
//
// Lists read or saved are kept for the rest of the transaction in the database object's
// m_keptLists (short lists, within a bound on their bytes), so that the views of one group, the
// master's view built for each member among them, read a list file once. This is sound because
// a list file changes only through Save within the running transaction (every Save updates or
// drops its list there) and the transaction's guard keeps other processes from writing the
// database until it ends; the lists are dropped when a transaction begins and when it ends.
// For the same reason a transaction that has looked for many list files lists the folder's names
// once (kept there too, with the lists it creates added), and a hash whose name is not among them
// has no list file without a look at the file system, while one whose name is among them is
// opened without a look first. A kept list may also carry what a view read of the group's
// master (FindMaster, KeepMaster); it goes with the list, and only the view proves it still valid.
class CSyncFile {
public:
  // Reads the list of hash (H bytes) through the running transaction's context; a missing file
  // gives an empty list and m_dwMaster 0 without reading "hash_db". Throws when an existing list
  // cannot be read whole, claims more ids than the file holds, or its hash is not in "hash_db".
  CSyncFile(CUGB::CImpl* db, const u8* hash);
  // The same, for a caller that has just read the hash's value in "hash_db" as master (a value
  // shorter than 4 bytes read as its bytes followed by zeros) in this transaction, nothing
  // changed since: an existing list takes it as m_dwMaster instead of reading it again.
  CSyncFile(CUGB::CImpl* db, const u8* hash, u32 master);
  CSyncFile(const CSyncFile&) = delete;
  CSyncFile& operator=(const CSyncFile&) = delete;

  u32 GetCount() const;
  // Throws for an index at or past the end.
  u32 GetAt(u32 index) const;
  // Removes and answers the last id; throws on an empty list.
  u32 PopBack();
  bool Contains(u32 id) const;
  // Removes the first occurrence of id, if any.
  void Remove(u32 id);
  // Appends id unless it is listed.
  void AddUnique(u32 id);
  // The master's state kept with the kept list of hash (H bytes), or null. It stays where it is
  // until the kept lists next change (a list read, saved or kept). Whether it still says what
  // the stores hold is for the caller to prove.
  static const CKeptLists::KEPTLIST* FindMaster(CUGB::CImpl* db, const u8* hash);
  // Keeps master with the kept list of hash, in place of the state kept there; nothing when no
  // list of hash is kept, and the state kept goes without replacement when the bound leaves no
  // room. Never throws.
  static void KeepMaster(CUGB::CImpl* db, const u8* hash, const CKeptLists::MASTERSTATE& master);
  // Writes the list back when it changed since it was read: a non-empty list into its file
  // (created when missing), an empty one by removing the file. A list that exists with count 0
  // is removed, and bytes past the last id are cut, only in a writable transaction. Failures
  // throw.
  void Save();

  CUGB::CImpl* m_pDB;
  CPath m_path;  // the list file; empty until it was looked at or is written
  u32 m_dwMaster;
  std::vector<u32> m_vecIds;

private:
  void Read(const u8* hash, const u32* master);
  // Keeps the list as its file now holds it (never throws), or drops what is kept of it.
  void Remember();
  void Forget();

  // The hash bytes (kept here when they fit, else in m_vecLongHash).
  const u8* HashBytes() const;
  u8 m_abHash[32];
  std::vector<u8> m_vecLongHash;
  bool m_bExists;    // the list file existed when the list was read
  bool m_bChanged;   // the list differs from what the file holds
  bool m_bLongFile;  // the file holds bytes past its last id, cut by a writable save
};

}  // namespace ugbm
