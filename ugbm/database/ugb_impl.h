// The database object's hidden state, shared by the object, its views and the export.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ugbm/database/kept_lists.h"
#include "ugbm/database/ugb.h"
#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/file_system.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/record_file.h"
#include "ugbm/storage/transaction.h"

namespace ugbm {

// "ugbinfo", the settings file of a database: 48 bytes are read, all integers u32 little-endian.
//
//   offset  field       meaning
//   0       version     the database format; its high 16 bits must be 2
//   4       P           size of a file record's path field, terminator included
//   8       A           most attribute ids one file record holds
//   12      C           comment size: a comment's length stays below C; 0 turns comments off
//   16      AU          size of an attribute record's user data; 0 = none
//   20      FU          size of a file record's user data; 0 = none
//   24      H           hash size in bytes; 0 turns hashes (and import) off
//   28      N           size of the attribute-name field, terminator included
//   32      path order  16-byte key-order GUID of "path_db"
struct UGBINFO {
  u32 dwVersion;
  u32 cbPath;
  u32 nMaxAtts;
  u32 cbComment;
  u32 cbAttUserData;
  u32 cbFileUserData;
  u32 cbHash;
  u32 cbAttName;
  CGuid guidPathOrder;
};
static_assert(sizeof(UGBINFO) == 48, "ugbinfo is 48 bytes");

// The stores of a database folder, all opened through the running transaction's context:
//
//   store            kind         key                       value               order
//   "path_db"        tree         absolute path + NUL       u32 file id         path order
//   "hash_db"        tree (H>0)   the H hash bytes          u32 master's id     bytes
//   "import_db"      tree (H>0)   relative path + NUL       u32 file id         no case
//   "fileinfo_db"    records      file id                   file record
//   "comment_db"     tree (C>0)   u32 file id               none                bytes
//   "commentinfo_db" records (C>0) comment id               comment text + NUL
//   "attname_db"     tree         attribute name + NUL      u32 attribute id    string
//   "attinfo_db"     records      attribute id              attribute record
//
// "fidlists" \ <attribute id in decimal> is one tree per attribute (bytes order, u32 file id
// keys, no values) listing the files entered for it.
class CUGB::CImpl {
public:
  CImpl();
  ~CImpl();
  CImpl(const CImpl&) = delete;
  CImpl& operator=(const CImpl&) = delete;

  int Open(const char* folder, const CGuid* pathOrder, PFNKEYCOMPARE compare);
  void Close();
  int Begin(int writable, u32 timeout);
  void End(int commit);

  // True between Open and Close; a transaction runs exactly while m_pContext is set.
  bool IsOpen() const { return !m_pathRoot.IsEmpty(); }
  bool InTransaction() const { return m_pContext != nullptr; }

  // m_pathRoot \ "fidlists" \ <id in decimal>: the file-list tree of an attribute.
  CPath FileListPath(u32 attId) const;
  // Opens that tree through the running transaction's context.
  void OpenFileList(CBPTree& tree, u32 attId, int writable) const;

  CPath m_pathRoot;
  CTransaction m_transaction;
  u32 m_cbPath;
  u32 m_nMaxAtts;
  u32 m_cbComment;
  u32 m_cbAttUserData;
  u32 m_cbFileUserData;
  u32 m_cbHash;
  u32 m_cbAttName;
  CGuid m_guidPathOrder;
  PFNKEYCOMPARE m_pfnPathCompare;
  CFileSystem::IContext* m_pContext;
  CBPTree m_btPath;
  CBPTree m_btHash;
  CBPTree m_btImport;
  CRecordFile m_rfFileInfo;
  CBPTree m_btComment;
  CRecordFile m_rfCommentInfo;
  CBPTree m_btAttName;
  CRecordFile m_rfAttInfo;
  std::map<std::u16string, u32> m_mapAttIds;

  // What the running transaction knows of the same-hash list files without reading them again
  // (see CSyncFile); emptied when a transaction begins and when it ends.
  CKeptLists m_keptLists;

  // Room of the buffers of file views that went (their attribute list, group and comment), lent
  // to the next view so that a pass over many files does not allocate them anew. They hold no
  // contents that mean anything; only CFileInfo takes and gives them back.
  std::vector<u32> m_vecSpareAtts;
  std::vector<u32> m_vecSpareSync;
  std::string m_strSpareComment;

  // Counts the transactions this object has ended. A view remembers the count of the
  // transaction it was made in; once that transaction has ended the view is inert: its record
  // buffer belongs to a closed store, so it neither flushes nor unlocks, and its operations throw.
  u32 m_dwTransactionSerial;

  // Counts what may have changed attribute records: bumped when a transaction begins or ends
  // and when a writable attribute view opens or closes, the only ways to change them.
  // m_nWritableAtts counts the writable attribute views of the running transaction that are
  // open; AttChangeCount bumps first while there are any, since such a view may change its
  // record at any time. So two equal answers prove that no attribute record changed between
  // them, and whatever was read of them in between is still what they hold.
  u64 AttChangeCount() {
    if (m_nWritableAtts != 0) ++m_qwAttChanges;
    return m_qwAttChanges;
  }
  u64 m_qwAttChanges = 0;
  u32 m_nWritableAtts = 0;
};

}  // namespace ugbm
