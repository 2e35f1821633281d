// The member list of a same-hash group.
#pragma once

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
class CSyncFile {
public:
  // Reads the list of hash (H bytes) through the running transaction's context; a missing file
  // gives an empty list and m_dwMaster 0 without reading "hash_db". Throws when an existing list
  // cannot be read whole, claims more ids than the file holds, or its hash is not in "hash_db".
  CSyncFile(CUGB::CImpl* db, const u8* hash);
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
  // Writes the list back when it changed since it was read: a non-empty list into its file
  // (created when missing), an empty one by removing the file. A list that exists with count 0
  // is removed, and bytes past the last id are cut, only in a writable transaction. Failures
  // throw.
  void Save();

  CUGB::CImpl* m_pDB;
  CPath m_path;
  u32 m_dwMaster;
  std::vector<u32> m_vecIds;

private:
  bool m_bExists;    // the list file existed when the list was read
  bool m_bChanged;   // the list differs from what the file holds
  bool m_bLongFile;  // the file holds bytes past its last id, cut by a writable save
};

}  // namespace ugbm
