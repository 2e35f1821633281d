// Views of B+ tree node records.
//
// A node lives in one record of the tree's "index" or "leaf" record file. The algorithms of the
// tree never copy a node: they lock its record and read or change the bytes in place through a
// short-lived view built on the stack. A view owns nothing and must be dropped before the record
// is unlocked. All numbers are u32 little-endian.
//
// Index node, with n the index order, K the longest key and E = K + 8 bytes per entry:
//
//   | count | child 0 | keylen 0 | key 0 (K) | child 1 | ... | child 2n+1 | parent |
//   0       4                                 4+E             4+(2n+1)E    8+(2n+1)E
//
//   Entry i (i = 0 to 2n) is child i, key length i and key i; the record holds 2n + 1 entries, the
//   last child and the parent: (K + 8) * (2n + 1) + 12 bytes. A node with c keys uses keys 0 to
//   c - 1 and children 0 to c; every key in the subtree of child i orders before key i (or equal
//   to it when the tree allows duplicates), every key in the subtree of child i + 1 at or after it.
//   Between operations a node holds at most 2n keys; the spare entry lets an insert place its key
//   before it splits the node.
//
// Leaf node, with m the leaf order, V the longest value and E = K + V + 8 bytes per entry:
//
//   | count c | keylen 0 | key 0 (K) | valuelen 0 | value 0 (V) | ... | prev | next | parent |
//   0         4                                                       4+(m+1)E
//
//   Entry i (i = 0 to m) is key length i, key i, value length i and value i; the record holds
//   m + 1 entries and three links: (K + V + 8) * (m + 1) + 16 bytes. prev and next name the
//   neighbouring leaves (0 at the ends of the chain), parent the index node above (0 for a root
//   leaf). Between operations a leaf holds at most m entries.
//
// The bytes of unused entries and the padding behind keys and values are never cleared. Every
// word that sizes a move or a copy is checked against the room of the record before it is used,
// so a record with a broken count or length throws instead of being read or written past its end.
#pragma once

#include <string.h>

#include "ugbm/exception.h"
#include "ugbm/storage/key_order.h"
#include "ugbm/types.h"

namespace ugbm {

// What every node view has: the comparison function, the longest key and the record. The three
// virtual operations give the layout of the concrete node; every other operation is computed
// from them. A view over the same record as another view sees its changes at once.
class CNodeBase {
public:
  virtual u32 GetEntrySize() const = 0;
  // Where the key length lies inside an entry.
  virtual u32 GetKeyLengthOffset() const = 0;
  virtual u32 GetRecordSize() const = 0;

  // The number of entries the record has room for: 2n + 1 keys, or m + 1 leaf entries. Both
  // layouts hold, besides the count word and the entries, 8 bytes (last child, parent) or 12
  // bytes (three links), and an entry is at least 8 bytes, so (R - 12) / E counts the entries.
  u32 GetCapacity() const { return (GetRecordSize() - 12) / GetEntrySize(); }

  // Throws when the stored count exceeds the room of the record.
  u32 GetCount() const {
    u32 count = LoadWord(m_pbRecord);
    Check(count <= GetCapacity());
    return count;
  }
  void SetCount(u32 count) { StoreWord(m_pbRecord, count); }

  // REQUIRES: i <= GetCapacity() (the last child of an index node sits at entry 2n + 1).
  u8* GetEntryAt(u32 i) const { return m_pbRecord + 4 + i * GetEntrySize(); }
  // Throws when the stored length exceeds K.
  u32 GetKeyLengthAt(u32 i) const {
    u32 length = LoadWord(GetEntryAt(i) + GetKeyLengthOffset());
    Check(length <= m_cbMaxKey);
    return length;
  }
  const char* GetKeyAt(u32 i) const {
    return reinterpret_cast<const char*>(GetEntryAt(i) + GetKeyLengthOffset() + 4);
  }

  u32 GetParent() const { return LoadWord(m_pbRecord + GetRecordSize() - 4); }
  void SetParent(u32 parent) { StoreWord(m_pbRecord + GetRecordSize() - 4, parent); }

  void SetRecord(void* record) { m_pbRecord = static_cast<u8*>(record); }
  void* GetRecord() const { return m_pbRecord; }

  // Binary search of the node's keys. 1 with the position of an equal key (among several, the
  // one the halving meets first); 0 with the number of keys that order before key.
  int Search(const char* key, u32 length, u32* position) const;

  // REQUIRES: length <= K; key holds length bytes.
  void SetKeyAt(u32 i, const char* key, u32 length);
  // An empty key copies nothing and answers 0. Otherwise 1 when buffer is null or smaller than
  // the key; else the key is copied and the answer is 0.
  int CopyKeyAt(u32 i, char* buffer, u32 size) const;

  // Leaves: opens a gap at entry i (which keeps its old bytes) and removes entry i.
  // REQUIRES: i <= count (insert), i < count (remove).
  void InsertEntryAt(u32 i);
  void RemoveEntryAt(u32 i);
  // Index nodes: opens a gap at key i and child i + 1 (child i stays), and removes them.
  // REQUIRES: i <= count (insert), i < count (remove).
  void InsertKeyChildAt(u32 i);
  void RemoveKeyChildAt(u32 i);

  // Leaves: this node keeps the first c >> 1 of its c entries, right (an empty record of the same
  // file) receives the others.
  void SplitLeafInto(CNodeBase& right);
  // Index nodes of 2n + 1 keys: both keep n keys; right receives keys n + 1 to 2n and children
  // n + 1 to 2n + 1. Key n stays readable here for the caller to move up.
  void SplitIndexInto(CNodeBase& right);
  // Leaves: appends the entries of other behind this node's.
  void AppendLeaf(const CNodeBase& other);
  // Index nodes: appends key (the separator between the two nodes) and then every key and child
  // of other. key must not lie in this record's entries past the count.
  void AppendIndex(const char* key, u32 length, const CNodeBase& other);

protected:
  CNodeBase(PFNKEYCOMPARE compare, u32 cbMaxKey, void* record)
      : m_pfnCompare(compare), m_cbMaxKey(cbMaxKey), m_pbRecord(static_cast<u8*>(record)) {}
  ~CNodeBase() {}
  CNodeBase(const CNodeBase&) = default;
  CNodeBase& operator=(const CNodeBase&) = default;

  static u32 LoadWord(const u8* p) {
    return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
  }
  static void StoreWord(u8* p, u32 value) {
    p[0] = u8(value);
    p[1] = u8(value >> 8);
    p[2] = u8(value >> 16);
    p[3] = u8(value >> 24);
  }

  PFNKEYCOMPARE m_pfnCompare;
  u32 m_cbMaxKey;
  u8* m_pbRecord;
};

// A view of an index node record of index order n.
class CIndexNode final : public CNodeBase {
public:
  CIndexNode(PFNKEYCOMPARE compare, u32 nIndexOrder, u32 cbMaxKey, void* record)
      : CNodeBase(compare, cbMaxKey, record), m_nIndexOrder(nIndexOrder) {}

  u32 GetEntrySize() const override { return m_cbMaxKey + 8; }
  u32 GetKeyLengthOffset() const override { return 4; }
  u32 GetRecordSize() const override { return (m_cbMaxKey + 8) * (2 * m_nIndexOrder + 1) + 12; }

  // REQUIRES: i <= count.
  u32 GetChildAt(u32 i) const { return LoadWord(GetEntryAt(i)); }
  void SetChildAt(u32 i, u32 child) { StoreWord(GetEntryAt(i), child); }

private:
  u32 m_nIndexOrder;
};

// A view of a leaf node record of leaf order m and longest value V.
class CLeafNode final : public CNodeBase {
public:
  CLeafNode(PFNKEYCOMPARE compare, u32 nLeafOrder, u32 cbMaxKey, u32 cbMaxValue, void* record)
      : CNodeBase(compare, cbMaxKey, record), m_nLeafOrder(nLeafOrder), m_cbMaxValue(cbMaxValue) {}

  u32 GetEntrySize() const override { return m_cbMaxKey + m_cbMaxValue + 8; }
  u32 GetKeyLengthOffset() const override { return 0; }
  u32 GetRecordSize() const override {
    return (m_cbMaxKey + m_cbMaxValue + 8) * (m_nLeafOrder + 1) + 16;
  }

  // Throws when the stored length exceeds V.
  u32 GetValueLengthAt(u32 i) const {
    u32 length = LoadWord(GetEntryAt(i) + m_cbMaxKey + 4);
    Check(length <= m_cbMaxValue);
    return length;
  }
  const char* GetValueAt(u32 i) const {
    return reinterpret_cast<const char*>(GetEntryAt(i) + m_cbMaxKey + 8);
  }
  // REQUIRES: length <= V; data holds length bytes.
  void SetValueAt(u32 i, const char* data, u32 length);
  // As CopyKeyAt, for the value.
  int CopyValueAt(u32 i, char* buffer, u32 size) const;

  u32 GetPrev() const { return LoadWord(LinksAt()); }
  u32 GetNext() const { return LoadWord(LinksAt() + 4); }
  void SetPrev(u32 leaf) { StoreWord(LinksAt(), leaf); }
  void SetNext(u32 leaf) { StoreWord(LinksAt() + 4, leaf); }

private:
  u8* LinksAt() const { return m_pbRecord + GetRecordSize() - 12; }

  u32 m_nLeafOrder;
  u32 m_cbMaxValue;
};

}  // namespace ugbm
