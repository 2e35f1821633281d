// The library's ordered key-value store: a B+ tree kept in one folder of three files.
#pragma once

#include "ugbm/storage/file_system.h"
#include "ugbm/storage/guid.h"
#include "ugbm/storage/key_order.h"
#include "ugbm/types.h"

namespace ugbm {

namespace test {
class CBPTreeAccess;
}

// A B+ tree in a folder holding "bptinfo" (the header), "index" and "leaf" (record files of
// index and leaf nodes). Keys are byte strings of at most K bytes ordered by one PFNKEYCOMPARE;
// every entry carries a value of at most V bytes (none when V is 0); the folder's header says
// whether equal keys may repeat. The leaves form a chain in key order that cursors walk.
//
// The system never creates a tree: Open takes a folder that holds all three files, and only the
// header's entry count, levels, root and first leaf are ever written back, by Close of a writable
// tree. Every operation locks only the node records it touches and releases them before it
// returns, also when it throws; failures throw CException, refusals and expected outcomes are
// results. A tree whose keys may repeat keeps every entry findable: Find answers 1 for every key
// it holds, modes 1 and 2 reach the first and the last of the equal entries, and a walk between
// them meets all of them.
//
// Used by one thread at a time; it takes no locks. The context passed to Open must stay alive
// until Close.
class CBPTree {
public:
  // A position in the tree: a leaf record and an entry index in it; a leaf of 0 is no position.
  // Cursors are plain values that the tree does not follow: after an Insert or a Delete, a stored
  // cursor may name another entry or none.
  struct CURSOR {
    u32 dwLeaf;
    u32 dwIndex;
  };

  // A closed tree.
  CBPTree();
  // Close, with every exception swallowed.
  ~CBPTree();
  CBPTree(const CBPTree&) = delete;
  CBPTree& operator=(const CBPTree&) = delete;

  // Closes (writing the counters of a writable tree), then opens the tree in folder through
  // context. The header's key order must equal keyOrder; compare, when not null, is used in place
  // of the order's own function. Throws on every failure; a failure after the argument checks
  // leaves the tree closed.
  void Open(CFileSystem::IContext* context, const char* folder, u32 writable, const CGuid* keyOrder,
            PFNKEYCOMPARE compare);
  // Writes the counters of a writable tree into "bptinfo" and closes both record files. Every
  // step runs; a failure throws at the end, with the tree closed. Nothing when closed.
  void Close();
  // The number of entries; 0 while closed.
  u32 GetCount();

  // Adds an entry: 0 inserted, 5 the key is present and the tree allows no duplicates. The cursor
  // receives the new or the present entry. An equal key goes before the equal entry the search
  // met. Throws on a closed or read-only tree, for a key longer than K or a value longer than V,
  // and for a null key or value of nonzero length.
  int Insert(const char* key, u32 keyLength, const char* value, u32 valueLength, CURSOR* cursor);
  // 1 found, with the cursor (when given) on the entry; 0 not found (the cursor untouched), also
  // on a closed tree or for a null key of nonzero length. In a tree with duplicates, mode 1 finds
  // the first and mode 2 the last of the equal entries; mode 0 whichever the search met.
  int Find(const char* key, u32 keyLength, CURSOR* cursor, u32 mode);
  // The cursor receives the first entry. Throws on an empty or closed tree.
  void First(CURSOR* cursor);
  // Moves the cursor steps entries on: 0 moved, 4 the end of the tree was reached (with one step,
  // the cursor then stays). With partial set, a walk that runs off the end stops at entry 0 of
  // the last leaf it reached, when that is past the cursor's own leaf, and answers 0.
  int MoveNext(CURSOR* cursor, u32 steps, u32 partial);
  // Copy the key or the value of the cursor's entry; a buffer too small throws, an empty field
  // copies nothing (buffer may then be null). Throw for a cursor that names no entry.
  void GetKey(const CURSOR* cursor, char* buffer, u32 size);
  void GetValue(const CURSOR* cursor, char* buffer, u32 size);
  // Replaces the value of the cursor's entry. length 0 changes nothing: a value cannot be made
  // empty this way. Throws on a read-only tree, for a value longer than V and for null data.
  void SetValue(const CURSOR* cursor, const char* data, u32 length);
  // Removes the cursor's entry: 0 removed, 1 refused (closed, read-only or empty tree, no
  // position; in a tree without index levels also a position past the entries). The cursor is
  // left as it was and may afterwards name another entry, a position past its leaf or a freed
  // leaf.
  int Delete(const CURSOR* cursor);

  // Shorthands over the operations above. The String forms take a NUL-terminated key together
  // with its terminator. ReadValue and WriteValue throw for an absent key; EraseKey and
  // EraseString answer 4 for one.
  int InsertString(const char* key, CURSOR* cursor);
  int InsertKey(const char* key, u32 keyLength, CURSOR* cursor);
  int InsertStringValue(const char* key, const void* value, u32 valueLength, CURSOR* cursor);
  int FindString(const char* key, CURSOR* cursor, u32 mode);
  void ReadValue(const char* key, u32 keyLength, char* buffer, u32 size, u32 mode);
  void WriteValue(const char* key, u32 keyLength, const char* data, u32 length, u32 mode);
  int EraseKey(const char* key, u32 keyLength, u32 mode);
  int EraseString(const char* key, u32 mode);

  class CImpl;

private:
  friend class test::CBPTreeAccess;  // the tests walk the nodes of an open tree

  CImpl* m_pImpl;
};

}  // namespace ugbm
