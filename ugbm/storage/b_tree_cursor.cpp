// Cursors: positions in the leaf chain, their moves, and access to the entry they name.
//
// Links read from the files are not trusted to end: every step from one leaf to its neighbour
// checks that the neighbour links back, and a walk that enters more leaves than "leaf" holds
// throws, so a chain that loops (an empty leaf naming itself is enough) cannot hold a walk.
#include "ugbm/exception.h"
#include "ugbm/storage/b_tree_impl.h"

namespace ugbm {

void CBPTree::CImpl::First(CURSOR* cursor) {
  Check(m_nCount != 0);
  SeekOrdinal(0, cursor);
}

void CBPTree::CImpl::SeekOrdinal(u32 ordinal, CURSOR* cursor) {
  CheckOpen();
  Check(m_dwFirstLeaf != 0);
  *cursor = CURSOR{m_dwFirstLeaf, ordinal};
  u32 entered = 0;
  CLockedLeaf leaf = LockLeaf(cursor->dwLeaf, 0);
  // The chain starts here; a walk from a first leaf without a previous one, checked at every
  // step, can enter no leaf twice.
  Check(leaf->GetPrev() == 0);
  for (;;) {
    u32 count = leaf->GetCount();
    if (cursor->dwIndex < count) return;
    cursor->dwIndex -= count;
    cursor->dwLeaf = NeighbourLeaf(*leaf, cursor->dwLeaf, true, &entered);
    leaf.Unlock();
    if (cursor->dwLeaf == 0) Throw();
    leaf.Lock(cursor->dwLeaf, 0);
  }
}

u32 CBPTree::CImpl::NeighbourLeaf(const CLeafNode& leaf, u32 from, bool forward, u32* entered) {
  u32 neighbour = forward ? leaf.GetNext() : leaf.GetPrev();
  if (neighbour == 0) return 0;
  Check(++*entered < m_rfLeaf.GetMaxId());
  CLockedLeaf reached = LockLeaf(neighbour, 0);
  Check((forward ? reached->GetPrev() : reached->GetNext()) == from);
  return neighbour;
}

int CBPTree::CImpl::MoveNext(CURSOR* cursor, u32 steps, u32 partial) {
  CheckOpen();
  CURSOR position = *cursor;
  u32 entered = 0;
  while (steps > 0) {
    CLockedLeaf leaf = LockLeaf(position.dwLeaf, 0);
    u32 count = leaf->GetCount();
    if (u64(position.dwIndex) + steps < count) {
      position.dwIndex += steps;
      steps = 0;
    } else if (leaf->GetNext() == 0) {
      bool moved = position.dwLeaf != cursor->dwLeaf || position.dwIndex != cursor->dwIndex;
      if (!moved || !partial) return 4;
      break;
    } else {
      // A cursor past its leaf's last entry (a delete can leave one there) stands where the
      // next leaf begins; it must not make the count of steps left grow.
      steps -= position.dwIndex < count ? count - position.dwIndex : 0;
      position = CURSOR{NeighbourLeaf(*leaf, position.dwLeaf, true, &entered), 0};
    }
  }
  *cursor = position;
  return 0;
}

int CBPTree::CImpl::MovePrev(CURSOR* cursor, u32 steps, u32 partial) {
  CheckOpen();
  Check(cursor->dwLeaf != 0);
  CURSOR position = *cursor;
  u32 entered = 0;
  while (position.dwIndex < steps) {
    steps -= position.dwIndex + 1;
    u32 prev = NeighbourLeaf(*LockLeaf(position.dwLeaf, 0), position.dwLeaf, false, &entered);
    if (prev == 0) {
      bool moved = position.dwLeaf != cursor->dwLeaf || position.dwIndex != cursor->dwIndex;
      if (!moved || !partial) return 4;
      *cursor = position;
      return 0;
    }
    position = CURSOR{prev, LockLeaf(prev, 0)->GetCount() - 1};
  }
  position.dwIndex -= steps;
  *cursor = position;
  return 0;
}

namespace {

// The leaf of a cursor that names an entry, locked; throws for any other cursor.
CLockedLeaf LockEntry(CBPTree::CImpl& tree, const CBPTree::CURSOR* cursor, int writable) {
  tree.CheckOpen();
  Check(cursor->dwLeaf != 0);
  return tree.LockLeaf(cursor->dwLeaf, writable);
}

}  // namespace

u32 CBPTree::CImpl::GetKeyLength(const CURSOR* cursor) {
  CLockedLeaf leaf = LockEntry(*this, cursor, 0);
  Check(cursor->dwIndex < leaf->GetCount());
  return leaf->GetKeyLengthAt(cursor->dwIndex);
}

void CBPTree::CImpl::GetKey(const CURSOR* cursor, char* buffer, u32 size) {
  CLockedLeaf leaf = LockEntry(*this, cursor, 0);
  Check(cursor->dwIndex < leaf->GetCount());
  Check(leaf->CopyKeyAt(cursor->dwIndex, buffer, size) == 0);
}

void CBPTree::CImpl::GetValue(const CURSOR* cursor, char* buffer, u32 size) {
  CLockedLeaf leaf = LockEntry(*this, cursor, 0);
  Check(cursor->dwIndex < leaf->GetCount());
  Check(leaf->CopyValueAt(cursor->dwIndex, buffer, size) == 0);
}

void CBPTree::CImpl::SetValue(const CURSOR* cursor, const char* data, u32 length) {
  CheckWritable();
  Check(cursor->dwLeaf != 0);
  if (length == 0) return;
  Check(length <= m_cbMaxValue);
  Check(data != nullptr);
  CLockedLeaf leaf = LockLeaf(cursor->dwLeaf, 1);
  Check(cursor->dwIndex < leaf->GetCount());
  leaf->SetValueAt(cursor->dwIndex, data, length);
}

}  // namespace ugbm
