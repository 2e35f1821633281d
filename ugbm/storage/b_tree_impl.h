// The implementation of CBPTree, shared by the files that build its operations.
#pragma once

#include <exception>

#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/node.h"
#include "ugbm/storage/path.h"
#include "ugbm/storage/record_file.h"

namespace ugbm {

// One lock of a node record together with the view over its bytes. The lock goes when Unlock is
// called or when the object goes out of scope. A failing write-back of the record is thrown from
// Unlock and from the destructor, unless the scope is already left by an exception.
template <class TNode>
class CLockedNode {
public:
  // Holds nothing until Lock.
  CLockedNode(CRecordFile& file, const TNode& view)
      : m_pFile(&file), m_node(view), m_nUncaught(std::uncaught_exceptions()) {}
  CLockedNode(CRecordFile& file, const TNode& view, u32 id, int writable)
      : CLockedNode(file, view) {
    Lock(id, writable);
  }
  ~CLockedNode() noexcept(false) {
    if (m_node.GetRecord() == nullptr) return;
    if (std::uncaught_exceptions() > m_nUncaught) {
      try {
        Unlock();
      } catch (...) {
      }
    } else {
      Unlock();
    }
  }
  CLockedNode(const CLockedNode&) = delete;
  CLockedNode& operator=(const CLockedNode&) = delete;

  TNode* operator->() { return &m_node; }
  TNode& operator*() { return m_node; }

  // REQUIRES: nothing is locked yet.
  void Lock(u32 id, int writable) { m_node.SetRecord(m_pFile->Lock(id, writable)); }
  // REQUIRES: the node is still locked.
  void Unlock() {
    void* record = m_node.GetRecord();
    m_node.SetRecord(nullptr);
    m_pFile->Unlock(record);
  }

private:
  CRecordFile* m_pFile;
  TNode m_node;
  int m_nUncaught;
};

typedef CLockedNode<CIndexNode> CLockedIndex;
typedef CLockedNode<CLeafNode> CLockedLeaf;

// The state of an open tree and its algorithms. The counters are working copies of the header:
// inserts and deletes change only them, and Close writes them back.
class CBPTree::CImpl {
public:
  CImpl();
  // Close, with every exception swallowed.
  ~CImpl();
  CImpl(const CImpl&) = delete;
  CImpl& operator=(const CImpl&) = delete;

  // Open and close (b_tree.cpp).
  void Open(CFileSystem::IContext* context, const char* folder, u32 writable, const CGuid* keyOrder,
            PFNKEYCOMPARE compare);
  void Close();
  // Closes "index", then "leaf", both also when the first fails; false when either failed.
  bool CloseRecordFiles();
  // Puts the members an open sets back to their closed state and closes both record files; false
  // when a record file failed to close.
  bool Forget();
  u32 GetCount() const { return m_nCount; }

  // Search, insert and the cursor (b_tree_insert.cpp, b_tree_cursor.cpp).
  int Insert(const char* key, u32 keyLength, const char* value, u32 valueLength, CURSOR* cursor);
  int Find(const char* key, u32 keyLength, CURSOR* cursor, u32 mode);
  void First(CURSOR* cursor);
  int MoveNext(CURSOR* cursor, u32 steps, u32 partial);
  int MovePrev(CURSOR* cursor, u32 steps, u32 partial);
  void SeekOrdinal(u32 ordinal, CURSOR* cursor);
  u32 GetKeyLength(const CURSOR* cursor);
  void GetKey(const CURSOR* cursor, char* buffer, u32 size);
  void GetValue(const CURSOR* cursor, char* buffer, u32 size);
  void SetValue(const CURSOR* cursor, const char* data, u32 length);
  // Find for the key-based operations: where Find answers the entry the descent meets, the leaf
  // reached stays locked in pinned, so that the operation that follows finds it in the cache.
  int Locate(const char* key, u32 keyLength, u32 mode, CURSOR* cursor, CLockedLeaf* pinned);
  void ReadValue(const char* key, u32 keyLength, char* buffer, u32 size, u32 mode);
  void WriteValue(const char* key, u32 keyLength, const char* data, u32 length, u32 mode);

  // The descent from the root: 1 when the leaf holds an equal key, with the cursor on it; else 0
  // with the cursor on the place where key belongs (leaf 0 in an empty tree). When pinned is
  // given (holding nothing), the leaf reached stays locked read-only in it, for the caller to
  // change it without reading it again.
  int Search(const char* key, u32 keyLength, CURSOR* cursor, CLockedLeaf* pinned = nullptr);
  // A new index root over left and right, separated by key; answers its record. The caller sets
  // the parent fields of left and right.
  u32 NewRoot(const char* key, u32 keyLength, u32 left, u32 right);
  // Enters the separator in buffer (room for K bytes; overwritten when node splits) with its new
  // right child into node, directly after left, the child that split; splits node when it
  // overflows. level counts the index levels climbed so far, node's included; a climb past the
  // header's index levels follows damaged parent links and throws.
  void InsertIndex(u32 node, u32 left, char* buffer, u32 keyLength, u32 right, bool leafChildren,
                   u32 level);

  // Delete (b_tree_delete.cpp).
  int Delete(const CURSOR* cursor);
  int EraseKey(const char* key, u32 keyLength, u32 mode);
  bool ChooseLeafSibling(u32 leaf, u32* position, bool* fromLeft);
  void BorrowLeaf(u32 leaf, u32 position, bool fromLeft);
  void MergeLeaf(u32 leaf, u32 position, bool fromLeft);
  // level as for InsertIndex.
  void RemoveIndexEntry(u32 node, u32 keyIndex, bool leafChildren, u32 level);
  bool ChooseIndexSibling(u32 node, u32* position, bool* fromLeft);
  void BorrowIndex(u32 node, u32 position, bool fromLeft, bool leafChildren);
  void MergeIndex(u32 node, u32 position, bool fromLeft, bool leafChildren, u32 level);

  // One step of a walk along the leaf chain (b_tree_cursor.cpp): the leaf after (forward) or
  // before the leaf from, whose view is leaf, or 0 at the end of the chain. Sound links visit
  // every leaf once and name each other, so the step throws when the leaf reached does not link
  // back to from, and when the walk, counted in *entered (0 at its start), enters more leaves
  // than "leaf" holds besides the one it started from.
  u32 NeighbourLeaf(const CLeafNode& leaf, u32 from, bool forward, u32* entered);

  // Views over no record yet, and locks of node records.
  CIndexNode IndexView() const {
    return CIndexNode(m_pfnCompare, m_nIndexOrder, m_cbMaxKey, nullptr);
  }
  CLeafNode LeafView() const {
    return CLeafNode(m_pfnCompare, m_nLeafOrder, m_cbMaxKey, m_cbMaxValue, nullptr);
  }
  CLockedIndex LockIndex(u32 id, int writable) {
    return CLockedIndex(m_rfIndex, IndexView(), id, writable);
  }
  CLockedLeaf LockLeaf(u32 id, int writable) {
    return CLockedLeaf(m_rfLeaf, LeafView(), id, writable);
  }
  // Views over the peeked bytes of node records, for reading only: each stays valid until the
  // next call on its record file (see CRecordFile::Peek), so a view is used up before the next
  // node of its file is peeked or locked, and nothing is ever written through it.
  CIndexNode PeekIndex(u32 id) {
    return CIndexNode(m_pfnCompare, m_nIndexOrder, m_cbMaxKey,
                      const_cast<void*>(m_rfIndex.Peek(id)));
  }
  CLeafNode PeekLeaf(u32 id) {
    return CLeafNode(m_pfnCompare, m_nLeafOrder, m_cbMaxKey, m_cbMaxValue,
                     const_cast<void*>(m_rfLeaf.Peek(id)));
  }
  // The index levels of the descent from the root: the leaf where key belongs (0 in an empty
  // tree).
  u32 DescendTo(const char* key, u32 keyLength);
  // Sets the parent field of a leaf or an index node.
  void SetParentOf(u32 child, bool isLeaf, u32 parent);
  // The index of the child word of parent that names child; key names child's key 0.
  u32 PositionInParent(const CIndexNode& parent, u32 child, const char* key, u32 keyLength) const;

  // Throws unless the tree is open, and unless it is open writable.
  void CheckOpen() const { Check(m_pContext != nullptr); }
  void CheckWritable() const { Check(m_pContext != nullptr && m_bWritable != 0); }

  CFileSystem::IContext* m_pContext;  // not owned; null while closed
  u32 m_bWritable;
  CPath m_path;  // the tree's folder
  u32 m_nIndexOrder;
  u32 m_nLeafOrder;
  u32 m_cbMaxKey;
  u32 m_cbMaxValue;
  u32 m_bDuplicates;  // 0 or 1
  CGuid m_guidKeyOrder;
  PFNKEYCOMPARE m_pfnCompare;
  u32 m_nCount;
  u32 m_nLevels;  // index levels above the leaves
  u32 m_dwRoot;   // an index record when m_nLevels > 0, else a leaf; 0 for an empty tree
  u32 m_dwFirstLeaf;
  CRecordFile m_rfIndex;
  CRecordFile m_rfLeaf;
};

}  // namespace ugbm
