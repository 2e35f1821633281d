// The descent, Find and Insert with its leaf and index splits.
//
// Separators obey, in every index node: each key in the subtree of child i orders at or before
// key i, each key in the subtree of child i + 1 at or after it, and the keys of a node are in
// order. The descent follows, at every level, the child p with key p - 1 <= key <= key p (to the
// right of a separator equal to the key), so the place it reaches in the leaf is a place where
// the key belongs in the order of the whole leaf chain.
//
// Trees that allow duplicates need three more rules, all kept here and in b_tree_delete.cpp:
//  - a new separator goes directly after the child that split, found by its record number (among
//    equal separators, the node search could name another place);
//  - a node finds its place in its parent by its record number, for the same reason;
//  - an equal key that is not in the leaf the descent reached can only be the entry just before
//    or just after the place it found, in the neighbouring leaf; Find looks there.
// In a tree without duplicates all keys differ and the node search alone gives the same answers.
#include <stdlib.h>

#include "ugbm/exception.h"
#include "ugbm/storage/b_tree_impl.h"

namespace ugbm {
namespace {

// A buffer of the C heap for one key, freed when the object goes.
class CKeyBuffer {
public:
  explicit CKeyBuffer(u32 size) : m_pchBuffer(static_cast<char*>(malloc(size ? size : 1))) {
    Check(m_pchBuffer != nullptr);
  }
  ~CKeyBuffer() { free(m_pchBuffer); }
  CKeyBuffer(const CKeyBuffer&) = delete;
  CKeyBuffer& operator=(const CKeyBuffer&) = delete;

  char* Get() const { return m_pchBuffer; }

private:
  char* m_pchBuffer;
};

// The index of the child word of node that names child; throws when none does.
u32 ChildIndexOf(const CIndexNode& node, u32 child) {
  u32 count = node.GetCount();
  for (u32 i = 0; i <= count; ++i) {
    if (node.GetChildAt(i) == child) return i;
  }
  Throw();
}

}  // namespace

void CBPTree::CImpl::SetParentOf(u32 child, bool isLeaf, u32 parent) {
  if (isLeaf) {
    LockLeaf(child, 1)->SetParent(parent);
  } else {
    LockIndex(child, 1)->SetParent(parent);
  }
}

u32 CBPTree::CImpl::PositionInParent(const CIndexNode& parent, u32 child, const char* key,
                                     u32 keyLength) const {
  if (m_bDuplicates) return ChildIndexOf(parent, child);
  u32 position;
  if (parent.Search(key, keyLength, &position)) ++position;
  return position;
}

// The descent only reads, so it peeks at the nodes instead of locking them.
u32 CBPTree::CImpl::DescendTo(const char* key, u32 keyLength) {
  u32 node = m_dwRoot;
  for (u32 level = 0; level < m_nLevels; ++level) {
    const CIndexNode index = PeekIndex(node);
    u32 position;
    if (index.Search(key, keyLength, &position)) ++position;
    node = index.GetChildAt(position);
  }
  return node;
}

int CBPTree::CImpl::Search(const char* key, u32 keyLength, CURSOR* cursor, CLockedLeaf* pinned) {
  cursor->dwLeaf = DescendTo(key, keyLength);
  cursor->dwIndex = 0;
  if (cursor->dwLeaf == 0) return 0;
  if (pinned != nullptr) {
    pinned->Lock(cursor->dwLeaf, 0);
    return (*pinned)->Search(key, keyLength, &cursor->dwIndex);
  }
  return PeekLeaf(cursor->dwLeaf).Search(key, keyLength, &cursor->dwIndex);
}

u32 CBPTree::CImpl::NewRoot(const char* key, u32 keyLength, u32 left, u32 right) {
  u32 root = m_rfIndex.Add();
  {
    CLockedIndex node = LockIndex(root, 1);
    node->InsertKeyChildAt(0);
    node->SetKeyAt(0, key, keyLength);
    node->SetChildAt(0, left);
    node->SetChildAt(1, right);
  }
  m_nLevels += 1;
  m_dwRoot = root;
  return root;
}

void CBPTree::CImpl::InsertIndex(u32 node, u32 left, char* buffer, u32 keyLength, u32 right,
                                 bool leafChildren, u32 level) {
  Check(level <= m_nLevels);
  u32 count;
  {
    CLockedIndex locked = LockIndex(node, 1);
    u32 position;
    if (m_bDuplicates) {
      position = ChildIndexOf(*locked, left);
    } else {
      locked->Search(buffer, keyLength, &position);
    }
    locked->InsertKeyChildAt(position);
    locked->SetKeyAt(position, buffer, keyLength);
    locked->SetChildAt(position + 1, right);
    count = locked->GetCount();
  }
  if (count <= 2 * m_nIndexOrder) return;

  u32 created = m_rfIndex.Add();
  CLockedIndex split = LockIndex(node, 1);
  CLockedIndex added = LockIndex(created, 1);
  split->SplitIndexInto(*added);
  for (u32 i = 0; i <= m_nIndexOrder; ++i) SetParentOf(added->GetChildAt(i), leafChildren, created);
  added->SetParent(split->GetParent());
  Check(split->CopyKeyAt(m_nIndexOrder, buffer, m_cbMaxKey) == 0);
  keyLength = split->GetKeyLengthAt(m_nIndexOrder);
  if (split->GetParent() != 0) {
    InsertIndex(split->GetParent(), node, buffer, keyLength, created, false, level + 1);
  } else {
    split->SetParent(NewRoot(buffer, keyLength, node, created));
    added->SetParent(split->GetParent());
  }
}

int CBPTree::CImpl::Insert(const char* key, u32 keyLength, const char* value, u32 valueLength,
                           CURSOR* cursor) {
  CheckOpen();
  CheckWritable();
  Check(keyLength <= m_cbMaxKey);
  Check(keyLength == 0 || key != nullptr);
  Check(valueLength <= m_cbMaxValue);
  Check(valueLength == 0 || value != nullptr);

  if (m_nCount == 0) {
    u32 leaf = m_rfLeaf.Add();
    m_dwFirstLeaf = leaf;
    {
      CLockedLeaf locked = LockLeaf(leaf, 1);
      locked->InsertEntryAt(0);
      locked->SetKeyAt(0, key, keyLength);
      if (valueLength > 0) locked->SetValueAt(0, value, valueLength);
    }
    m_nCount = 1;
    m_dwRoot = m_dwFirstLeaf;
    if (cursor != nullptr) *cursor = CURSOR{leaf, 0};
    return 0;
  }

  CURSOR position;
  u32 count;
  {
    CLockedLeaf reached(m_rfLeaf, LeafView());
    if (Search(key, keyLength, &position, &reached) && !m_bDuplicates) {
      if (cursor != nullptr) *cursor = position;
      return 5;
    }
    CLockedLeaf locked = LockLeaf(position.dwLeaf, 1);
    locked->InsertEntryAt(position.dwIndex);
    locked->SetKeyAt(position.dwIndex, key, keyLength);
    // Also without values (V = 0): the gap keeps the bytes of another entry or of an unused one,
    // which a tree written elsewhere need not have cleared.
    locked->SetValueAt(position.dwIndex, value, valueLength);
    count = locked->GetCount();
  }

  if (count > m_nLeafOrder) {
    const u32 old = position.dwLeaf;
    const u32 right = m_rfLeaf.Add();
    CLockedLeaf oldLeaf = LockLeaf(old, 1);
    CLockedLeaf rightLeaf = LockLeaf(right, 1);
    oldLeaf->SplitLeafInto(*rightLeaf);
    rightLeaf->SetPrev(old);
    rightLeaf->SetNext(oldLeaf->GetNext());
    if (oldLeaf->GetNext() != 0) LockLeaf(oldLeaf->GetNext(), 1)->SetPrev(right);
    oldLeaf->SetNext(right);
    rightLeaf->SetParent(oldLeaf->GetParent());
    if (oldLeaf->GetParent() != 0) {
      CKeyBuffer separator(m_cbMaxKey);
      Check(rightLeaf->CopyKeyAt(0, separator.Get(), m_cbMaxKey) == 0);
      InsertIndex(oldLeaf->GetParent(), old, separator.Get(), rightLeaf->GetKeyLengthAt(0), right,
                  true, 1);
    } else {
      oldLeaf->SetParent(NewRoot(rightLeaf->GetKeyAt(0), rightLeaf->GetKeyLengthAt(0), old, right));
      rightLeaf->SetParent(oldLeaf->GetParent());
    }
    const u32 kept = (m_nLeafOrder + 1) >> 1;
    if (position.dwIndex >= kept) position = CURSOR{right, position.dwIndex - kept};
  }

  m_nCount += 1;
  if (cursor != nullptr) *cursor = position;
  return 0;
}

int CBPTree::CImpl::Find(const char* key, u32 keyLength, CURSOR* cursor, u32 mode) {
  if (m_pContext == nullptr || (keyLength > 0 && key == nullptr)) return 0;
  CURSOR position;
  int found = Search(key, keyLength, &position);
  if (!found && m_bDuplicates && position.dwLeaf != 0) {
    CLockedLeaf leaf = LockLeaf(position.dwLeaf, 0);
    if (position.dwIndex == 0 && leaf->GetPrev() != 0) {
      CLockedLeaf prev = LockLeaf(leaf->GetPrev(), 0);
      u32 last = prev->GetCount() - 1;
      if (prev->GetCount() != 0 &&
          m_pfnCompare(key, keyLength, prev->GetKeyAt(last), prev->GetKeyLengthAt(last)) == 0) {
        position = CURSOR{leaf->GetPrev(), last};
        found = 1;
      }
    }
    if (!found && position.dwIndex == leaf->GetCount() && leaf->GetNext() != 0) {
      CLockedLeaf next = LockLeaf(leaf->GetNext(), 0);
      if (next->GetCount() != 0 &&
          m_pfnCompare(key, keyLength, next->GetKeyAt(0), next->GetKeyLengthAt(0)) == 0) {
        position = CURSOR{leaf->GetNext(), 0};
        found = 1;
      }
    }
  }
  if (!found) return 0;
  if (cursor == nullptr) return 1;

  if (m_bDuplicates && mode != 0) {
    CKeyBuffer stored(m_cbMaxKey);
    // Each move is a step of one walk through the equal entries; like every walk it enters at
    // most the leaves the file holds besides the one it starts from.
    u32 entered = 0;
    u32 from = position.dwLeaf;
    auto isEqual = [&]() {
      if (position.dwLeaf != from) Check(++entered < m_rfLeaf.GetMaxId());
      from = position.dwLeaf;
      return GetKeyLength(&position) == keyLength &&
             (GetKey(&position, stored.Get(), m_cbMaxKey),
              m_pfnCompare(key, keyLength, stored.Get(), keyLength) == 0);
    };
    if (mode == 2) {
      while (MoveNext(&position, 1, 1) != 4) {
        if (!isEqual()) {
          MovePrev(&position, 1, 1);
          break;
        }
      }
    } else {
      while (MovePrev(&position, 1, 1) != 4) {
        if (!isEqual()) {
          MoveNext(&position, 1, 1);
          break;
        }
      }
    }
  }
  *cursor = position;
  return 1;
}

int CBPTree::CImpl::Locate(const char* key, u32 keyLength, u32 mode, CURSOR* cursor,
                           CLockedLeaf* pinned) {
  // Without duplicates every mode finds the entry the descent meets.
  if (m_bDuplicates || m_pContext == nullptr || (keyLength > 0 && key == nullptr)) {
    return Find(key, keyLength, cursor, mode);
  }
  return Search(key, keyLength, cursor, pinned);
}

void CBPTree::CImpl::ReadValue(const char* key, u32 keyLength, char* buffer, u32 size, u32 mode) {
  if (!m_bDuplicates && m_pContext != nullptr && (keyLength == 0 || key != nullptr)) {
    // The entry the descent meets, read from the peeked leaf: Locate and GetValue without locks.
    const u32 leafId = DescendTo(key, keyLength);
    Check(leafId != 0);
    const CLeafNode leaf = PeekLeaf(leafId);
    u32 index;
    Check(leaf.Search(key, keyLength, &index) != 0);
    Check(leaf.CopyValueAt(index, buffer, size) == 0);
    return;
  }
  CURSOR cursor = {0, 0};
  CLockedLeaf reached(m_rfLeaf, LeafView());
  Check(Locate(key, keyLength, mode, &cursor, &reached) != 0);
  GetValue(&cursor, buffer, size);
}

void CBPTree::CImpl::WriteValue(const char* key, u32 keyLength, const char* data, u32 length,
                                u32 mode) {
  CURSOR cursor = {0, 0};
  CLockedLeaf reached(m_rfLeaf, LeafView());
  Check(Locate(key, keyLength, mode, &cursor, &reached) != 0);
  SetValue(&cursor, data, length);
}

}  // namespace ugbm
