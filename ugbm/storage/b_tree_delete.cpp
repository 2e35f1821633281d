// Delete: removing an entry, and the borrows and merges that keep every node but the root at its
// minimum fill.
//
// A leaf other than the root keeps at least (m + 1) >> 1 entries, an index node other than the
// root at least n keys. A node that falls below borrows from the sibling with more to spare (the
// left one on a tie) when that sibling holds more than the minimum, and otherwise merges with it
// into the left node of the pair, which takes a separator out of the parent; the parent may then
// borrow or merge in turn, up to the root, which collapses into its only child when its last key
// goes. Removing an entry never changes a separator by itself: a separator stays a bound of its
// subtrees when the entry it was taken from is gone.
#include "ugbm/exception.h"
#include "ugbm/storage/b_tree_impl.h"

namespace ugbm {
namespace {

// The entry count of the fuller of the children left and right of position p of parent (the left
// one on a tie), with *fromLeft telling which; 0 when p has no sibling. countOf(record) gives a
// child's count.
template <class TCountOf>
u32 FullerSibling(const CIndexNode& parent, u32 p, TCountOf countOf, bool* fromLeft) {
  u32 best = 0;
  *fromLeft = false;
  if (p > 0) {
    best = countOf(parent.GetChildAt(p - 1));
    *fromLeft = true;
  }
  if (p < parent.GetCount()) {
    u32 count = countOf(parent.GetChildAt(p + 1));
    if (count > best) {
      best = count;
      *fromLeft = false;
    }
  }
  return best;
}

}  // namespace

int CBPTree::CImpl::Delete(const CURSOR* cursor) {
  if (m_pContext == nullptr || !m_bWritable || m_nCount == 0 || cursor->dwLeaf == 0) return 1;

  if (m_nLevels > 0) {
    // The leaf stays locked through its rebalancing, so that the steps below find it in the
    // record file's cache instead of writing it back and reading it again.
    CLockedLeaf leaf = LockLeaf(cursor->dwLeaf, 1);
    Check(cursor->dwIndex < leaf->GetCount());
    leaf->RemoveEntryAt(cursor->dwIndex);
    if (leaf->GetCount() < (m_nLeafOrder + 1) >> 1) {
      u32 position;
      bool fromLeft;
      if (ChooseLeafSibling(cursor->dwLeaf, &position, &fromLeft)) {
        BorrowLeaf(cursor->dwLeaf, position, fromLeft);
      } else {
        MergeLeaf(cursor->dwLeaf, position, fromLeft);
      }
    }
    m_nCount -= 1;
    return 0;
  }

  // The root is the only leaf; it never borrows or merges.
  if (cursor->dwLeaf != m_dwFirstLeaf) return 1;
  {
    CLockedLeaf leaf = LockLeaf(cursor->dwLeaf, 1);
    if (cursor->dwIndex >= leaf->GetCount()) return 1;
    leaf->RemoveEntryAt(cursor->dwIndex);
  }
  m_nCount -= 1;
  if (m_nCount == 0) {
    m_rfLeaf.Remove(cursor->dwLeaf);
    m_dwFirstLeaf = 0;
    m_dwRoot = 0;
  }
  return 0;
}

int CBPTree::CImpl::EraseKey(const char* key, u32 keyLength, u32 mode) {
  CURSOR cursor = {0, 0};
  CLockedLeaf reached(m_rfLeaf, LeafView());
  if (Locate(key, keyLength, mode, &cursor, &reached) == 0) return 4;
  return Delete(&cursor);
}

bool CBPTree::CImpl::ChooseLeafSibling(u32 leaf, u32* position, bool* fromLeft) {
  CLockedLeaf node = LockLeaf(leaf, 0);
  CLockedIndex parent = LockIndex(node->GetParent(), 0);
  u32 p = PositionInParent(*parent, leaf, node->GetKeyAt(0), node->GetKeyLengthAt(0));
  u32 best = FullerSibling(
      *parent, p, [this](u32 child) { return LockLeaf(child, 0)->GetCount(); }, fromLeft);
  *position = p;
  return best > (m_nLeafOrder + 1) >> 1;
}

void CBPTree::CImpl::BorrowLeaf(u32 leaf, u32 position, bool fromLeft) {
  CLockedLeaf node = LockLeaf(leaf, 1);
  CLockedIndex parent = LockIndex(node->GetParent(), 1);
  if (fromLeft) {
    position -= 1;
    CLockedLeaf left = LockLeaf(parent->GetChildAt(position), 1);
    u32 last = left->GetCount() - 1;
    node->InsertEntryAt(0);
    node->SetKeyAt(0, left->GetKeyAt(last), left->GetKeyLengthAt(last));
    if (m_cbMaxValue != 0)
      node->SetValueAt(0, left->GetValueAt(last), left->GetValueLengthAt(last));
    left->RemoveEntryAt(last);
    parent->SetKeyAt(position, node->GetKeyAt(0), node->GetKeyLengthAt(0));
  } else {
    CLockedLeaf right = LockLeaf(parent->GetChildAt(position + 1), 1);
    u32 end = ((m_nLeafOrder + 1) >> 1) - 1;  // the leaf's count: the entry is appended
    node->InsertEntryAt(end);
    node->SetKeyAt(end, right->GetKeyAt(0), right->GetKeyLengthAt(0));
    if (m_cbMaxValue != 0) node->SetValueAt(end, right->GetValueAt(0), right->GetValueLengthAt(0));
    right->RemoveEntryAt(0);
    parent->SetKeyAt(position, right->GetKeyAt(0), right->GetKeyLengthAt(0));
  }
}

void CBPTree::CImpl::MergeLeaf(u32 leaf, u32 position, bool fromLeft) {
  u32 parentId, gone, separator;
  {
    CLockedLeaf node = LockLeaf(leaf, 1);
    parentId = node->GetParent();
    CLockedIndex parent = LockIndex(parentId, 0);
    if (fromLeft) {
      u32 leftId = parent->GetChildAt(position - 1);
      CLockedLeaf left = LockLeaf(leftId, 1);
      left->AppendLeaf(*node);
      left->SetNext(node->GetNext());
      if (node->GetNext() != 0) LockLeaf(node->GetNext(), 1)->SetPrev(leftId);
      gone = leaf;
      separator = position - 1;
    } else {
      u32 rightId = parent->GetChildAt(position + 1);
      CLockedLeaf right = LockLeaf(rightId, 1);
      node->AppendLeaf(*right);
      node->SetNext(right->GetNext());
      if (right->GetNext() != 0) LockLeaf(right->GetNext(), 1)->SetPrev(leaf);
      gone = rightId;
      separator = position;
    }
  }
  m_rfLeaf.Remove(gone);
  RemoveIndexEntry(parentId, separator, true, 1);
}

void CBPTree::CImpl::RemoveIndexEntry(u32 node, u32 keyIndex, bool leafChildren, u32 level) {
  Check(level <= m_nLevels);
  CLockedIndex locked = LockIndex(node, 1);
  locked->RemoveKeyChildAt(keyIndex);
  if (locked->GetParent() != 0) {
    u32 count = locked->GetCount();
    locked.Unlock();
    if (count >= m_nIndexOrder) return;
    u32 position;
    bool fromLeft;
    if (ChooseIndexSibling(node, &position, &fromLeft)) {
      BorrowIndex(node, position, fromLeft, leafChildren);
    } else {
      MergeIndex(node, position, fromLeft, leafChildren, level);
    }
    return;
  }
  if (locked->GetCount() > 0) return;
  // The root lost its last key: its only child becomes the root.
  m_dwRoot = locked->GetChildAt(0);
  SetParentOf(m_dwRoot, leafChildren, 0);
  m_nLevels -= 1;
  locked.Unlock();
  m_rfIndex.Remove(node);
}

bool CBPTree::CImpl::ChooseIndexSibling(u32 node, u32* position, bool* fromLeft) {
  CLockedIndex locked = LockIndex(node, 0);
  CLockedIndex parent = LockIndex(locked->GetParent(), 0);
  u32 p = PositionInParent(*parent, node, locked->GetKeyAt(0), locked->GetKeyLengthAt(0));
  u32 best = FullerSibling(
      *parent, p, [this](u32 child) { return LockIndex(child, 0)->GetCount(); }, fromLeft);
  *position = p;
  return best > m_nIndexOrder;
}

void CBPTree::CImpl::BorrowIndex(u32 node, u32 position, bool fromLeft, bool leafChildren) {
  CLockedIndex locked = LockIndex(node, 1);
  CLockedIndex parent = LockIndex(locked->GetParent(), 1);
  if (fromLeft) {
    position -= 1;
    CLockedIndex left = LockIndex(parent->GetChildAt(position), 1);
    u32 last = left->GetCount() - 1;
    // The separator comes down in front of the node's keys, the left sibling's last key goes up
    // in its place, and its last child moves over.
    locked->InsertKeyChildAt(0);
    locked->SetChildAt(1, locked->GetChildAt(0));
    locked->SetKeyAt(0, parent->GetKeyAt(position), parent->GetKeyLengthAt(position));
    parent->SetKeyAt(position, left->GetKeyAt(last), left->GetKeyLengthAt(last));
    locked->SetChildAt(0, left->GetChildAt(last + 1));
    if (locked->GetChildAt(0) != 0) SetParentOf(locked->GetChildAt(0), leafChildren, node);
    left->RemoveKeyChildAt(last);
  } else {
    CLockedIndex right = LockIndex(parent->GetChildAt(position + 1), 1);
    const u32 end = m_nIndexOrder - 1;  // the node's count: the key and child are appended
    locked->InsertKeyChildAt(end);
    locked->SetKeyAt(end, parent->GetKeyAt(position), parent->GetKeyLengthAt(position));
    parent->SetKeyAt(position, right->GetKeyAt(0), right->GetKeyLengthAt(0));
    locked->SetChildAt(end + 1, right->GetChildAt(0));
    if (right->GetChildAt(0) != 0) SetParentOf(right->GetChildAt(0), leafChildren, node);
    right->SetChildAt(0, right->GetChildAt(1));
    right->RemoveKeyChildAt(0);
  }
}

void CBPTree::CImpl::MergeIndex(u32 node, u32 position, bool fromLeft, bool leafChildren,
                                u32 level) {
  u32 parentId, gone, separator;
  {
    CLockedIndex locked = LockIndex(node, 1);
    parentId = locked->GetParent();
    CLockedIndex parent = LockIndex(parentId, 0);
    if (fromLeft) {
      u32 leftId = parent->GetChildAt(position - 1);
      CLockedIndex left = LockIndex(leftId, 1);
      left->AppendIndex(parent->GetKeyAt(position - 1), parent->GetKeyLengthAt(position - 1),
                        *locked);
      for (u32 i = 0; i <= locked->GetCount(); ++i) {
        SetParentOf(locked->GetChildAt(i), leafChildren, leftId);
      }
      gone = node;
      separator = position - 1;
    } else {
      u32 rightId = parent->GetChildAt(position + 1);
      CLockedIndex right = LockIndex(rightId, 1);
      locked->AppendIndex(parent->GetKeyAt(position), parent->GetKeyLengthAt(position), *right);
      for (u32 i = 0; i <= right->GetCount(); ++i) {
        SetParentOf(right->GetChildAt(i), leafChildren, node);
      }
      gone = rightId;
      separator = position;
    }
  }
  m_rfIndex.Remove(gone);
  RemoveIndexEntry(parentId, separator, false, level + 1);
}

}  // namespace ugbm
