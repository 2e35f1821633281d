/*
 * Edits a B+ tree node in place in its record, where entries of one fixed size follow a 4-byte
 * head. Search finds a key or the slot where it belongs; an insert method opens a slot and raises
 * the count, and the caller then fills it. An index entry starts with a 4-byte child and one more
 * child follows the last key, so the index methods shift from 4 bytes into an entry or copy 4
 * bytes extra.
 */
#include "ugbm/storage/node.h"

namespace ugbm {

// The layout is asked for once: the halving steps from key length word to key length word.
int CNodeBase::Search(const char* key, u32 length, u32* position) const {
  u32 count = GetCount();
  if (count == 0) {
    *position = 0;
    return 0;
  }
  const u32 cbEntry = GetEntrySize();
  const u8* pbKeyLengths = m_pbRecord + 4 + GetKeyLengthOffset();
  // The halving touches the keys at scattered places of a record that is seldom in the
  // processor's cache: asking for all of its lines at once lets their loads overlap.
  const u8* pbEnd = pbKeyLengths + static_cast<size_t>(count) * cbEntry;
  for (const u8* pb = m_pbRecord; pb < pbEnd; pb += 64) __builtin_prefetch(pb);
  u32 lo = 0;
  u32 hi = count - 1;
  // The slot sought stays within lo..hi + 1. With 4 keys and a key above them all, mid goes 1, 2,
  // 3 and the answer is position 4, the end.
  for (;;) {
    u32 mid = (lo + hi) >> 1;
    const u8* pbKeyLength = pbKeyLengths + static_cast<size_t>(mid) * cbEntry;
    const u32 cbKey = LoadWord(pbKeyLength);
    // A stored length beyond the maximum would send the comparison past its entry.
    Check(cbKey <= m_cbMaxKey);
    int r = m_pfnCompare(key, length, reinterpret_cast<const char*>(pbKeyLength + 4), cbKey);
    if (r == 0) {
      *position = mid;
      return 1;
    }
    if (r > 0) {
      if (lo == hi) {
        *position = mid + 1;
        return 0;
      }
      lo = mid + 1;
    } else {
      if (lo == hi) {
        *position = mid;
        return 0;
      }
      hi = mid;
    }
  }
}

void CNodeBase::SetKeyAt(u32 i, const char* key, u32 length) {
  Check(length <= m_cbMaxKey);
  StoreWord(GetEntryAt(i) + GetKeyLengthOffset(), length);
  if (length != 0) memcpy(GetEntryAt(i) + GetKeyLengthOffset() + 4, key, length);
}

int CNodeBase::CopyKeyAt(u32 i, char* buffer, u32 size) const {
  u32 length = GetKeyLengthAt(i);
  // An empty key succeeds even with a null buffer.
  if (length == 0) return 0;
  if (buffer == nullptr || size < length) return 1;
  memcpy(buffer, GetKeyAt(i), length);
  return 0;
}

void CNodeBase::InsertEntryAt(u32 i) {
  u32 count = GetCount();
  Check(i <= count && count < GetCapacity());
  memmove(GetEntryAt(i + 1), GetEntryAt(i), (count - i) * GetEntrySize());
  SetCount(count + 1);
}

void CNodeBase::RemoveEntryAt(u32 i) {
  u32 count = GetCount();
  Check(i < count);
  memmove(GetEntryAt(i), GetEntryAt(i + 1), (count - 1 - i) * GetEntrySize());
  SetCount(count - 1);
}

void CNodeBase::InsertKeyChildAt(u32 i) {
  u32 count = GetCount();
  Check(i <= count && count < GetCapacity());
  // Moves key i and child i + 1 onwards, the last child included; child i stays.
  memmove(GetEntryAt(i + 1) + 4, GetEntryAt(i) + 4, (count - i) * GetEntrySize());
  SetCount(count + 1);
}

void CNodeBase::RemoveKeyChildAt(u32 i) {
  u32 count = GetCount();
  Check(i < count);
  memmove(GetEntryAt(i) + 4, GetEntryAt(i + 1) + 4, (count - 1 - i) * GetEntrySize());
  SetCount(count - 1);
}

void CNodeBase::SplitLeafInto(CNodeBase& right) {
  u32 count = GetCount();
  u32 keep = count >> 1;
  memcpy(right.GetEntryAt(0), GetEntryAt(keep), (count - keep) * GetEntrySize());
  SetCount(keep);
  right.SetCount(count - keep);
}

void CNodeBase::SplitIndexInto(CNodeBase& right) {
  // The record has room for 2n + 1 keys, so the order is half the capacity.
  u32 n = GetCapacity() >> 1;
  // Needs a full node. With capacity 5, n is 2: keys 0 and 1 stay, keys 3 and 4 go right with
  // children 3 to 5, and key 2 remains readable just past the new count, for the parent.
  memcpy(right.GetEntryAt(0), GetEntryAt(n + 1), n * GetEntrySize() + 4);
  SetCount(n);
  right.SetCount(n);
}

void CNodeBase::AppendLeaf(const CNodeBase& other) {
  u32 count = GetCount();
  u32 added = other.GetCount();
  Check(added <= GetCapacity() - count);
  memcpy(GetEntryAt(count), other.GetEntryAt(0), added * GetEntrySize());
  SetCount(count + added);
}

void CNodeBase::AppendIndex(const char* key, u32 length, const CNodeBase& other) {
  u32 count = GetCount();
  u32 added = other.GetCount();
  // The first test keeps the subtraction from wrapping below zero.
  Check(count < GetCapacity() && added <= GetCapacity() - count - 1);
  SetKeyAt(count, key, length);
  memcpy(GetEntryAt(count + 1), other.GetEntryAt(0), added * GetEntrySize() + 4);
  SetCount(count + added + 1);
}

void CLeafNode::SetValueAt(u32 i, const char* data, u32 length) {
  Check(length <= m_cbMaxValue);
  // The value sits behind room for the longest key, so its place does not depend on the key's
  // length.
  StoreWord(GetEntryAt(i) + m_cbMaxKey + 4, length);
  if (length != 0) memcpy(GetEntryAt(i) + m_cbMaxKey + 8, data, length);
}

int CLeafNode::CopyValueAt(u32 i, char* buffer, u32 size) const {
  u32 length = GetValueLengthAt(i);
  if (length == 0) return 0;
  if (buffer == nullptr || size < length) return 1;
  memcpy(buffer, GetValueAt(i), length);
  return 0;
}

}  // namespace ugbm
