/*
 * Checks a B+ tree against its raw records and answers an empty string, or a description of the
 * first fault found. CheckBPTree runs a CChecker, whose CheckAll looks for left-over locks and
 * then walks from the root, collecting record ids, leaves, links and entries. What the walk
 * gathered is then compared with the leaf chain, the key order, the stored count and the records
 * in use. A fault anywhere is thrown as CFault, which ends the recursion at once and becomes text
 * in Run.
 */
#include "tests/support/b_tree_checker.h"

#include <set>
#include <sstream>

#include "ugbm/exception.h"

namespace ugbm {
namespace test {
namespace {

struct CFault {
  std::string strText;
};

// Reads a little-endian word: bytes 2C 01 00 00 give 300. The u64 offset keeps the bounds check
// from wrapping as a u32 sum could.
u32 Word(const std::vector<u8>& record, u64 offset) {
  if (offset + 4 > record.size()) throw CFault{"a word past the end of a record"};
  return u32(record[offset]) | u32(record[offset + 1]) << 8 | u32(record[offset + 2]) << 16 |
         u32(record[offset + 3]) << 24;
}

std::string Bytes(const std::vector<u8>& record, u64 offset, u32 length) {
  if (offset + length > record.size()) throw CFault{"a field past the end of a record"};
  return std::string(reinterpret_cast<const char*>(record.data() + offset), length);
}

// An optional key bounding a subtree.
struct CBound {
  // False at the outer edges of the tree, where no separator limits the keys; strKey is then
  // ignored.
  bool bPresent;
  std::string strKey;
};

// Good for one Run, since the sets and vectors filled by the walk are not cleared before another.
class CChecker {
public:
  explicit CChecker(CBPTree::CImpl& tree) : m_tree(tree) {}

  std::string Run(std::vector<CBPTreeEntry>* entries) {
    try {
      CheckAll(entries);
    } catch (const CFault& fault) {
      return fault.strText;
    }
    return std::string();
  }

private:
  template <class... TParts>
  [[noreturn]] static void Fail(const TParts&... parts) {
    std::ostringstream text;
    (text << ... << parts);
    throw CFault{text.str()};
  }

  // Uses the tree's own comparison, so "in order" means the order the tree was opened with, not
  // byte order.
  int Compare(const std::string& a, const std::string& b) const {
    return m_tree.m_pfnCompare(a.data(), u32(a.size()), b.data(), u32(b.size()));
  }

  // Copies the record and unlocks it at once, so the recursion in Walk holds no locks. The size
  // must not exceed the real record size, because memcpy reads that many bytes.
  std::vector<u8> Read(CRecordFile& file, const char* name, u32 id, u32 size) {
    if (!file.Exists(id)) Fail(name, " record ", id, " is named but not in use");
    std::vector<u8> bytes(size);
    const void* record = file.Lock(id, 0);
    memcpy(bytes.data(), record, size);
    file.Unlock(record);
    return bytes;
  }

  void CheckNoLocks(CRecordFile& file, const char* name) {
    for (u32 id = 1; id <= file.GetMaxId(); ++id) {
      if (file.IsLocked(id)) Fail(name, " record ", id, " is still locked");
    }
  }

  // Needs the finished walk: a record in use that the walk did not reach is a leak. For an empty
  // tree the set is empty, so any record in use is a fault.
  void CheckNoLeaks(CRecordFile& file, const char* name, const std::set<u32>& nodes) {
    for (u32 id = 1; id <= file.GetMaxId(); ++id) {
      if (file.Exists(id) && !nodes.count(id)) Fail(name, " record ", id, " is in use but no node");
    }
  }

  // A key may equal the separator on its left. Equal to the one on its right, it passes as a
  // separator, but as an entry only if the tree allows duplicates. Between "d" and "k" without
  // duplicates, entry "d" passes and "k" fails.
  void CheckBounds(const std::string& key, const CBound& low, const CBound& high, u32 node,
                   bool isEntry) {
    if (low.bPresent && Compare(key, low.strKey) < 0) {
      Fail("key in node ", node, " orders before the separator on its left");
    }
    if (high.bPresent) {
      int r = Compare(key, high.strKey);
      if (r > 0 || (r == 0 && isEntry && !m_tree.m_bDuplicates)) {
        Fail("key in node ", node, " does not order before the separator on its right");
      }
    }
  }

  // Visits children left to right, so leaves and entries are collected in key order if the tree is
  // sound. Nodes at depths below m_nLevels are index nodes; with 0 levels the root itself is a
  // leaf.
  void Walk(u32 id, u32 depth, u32 parent, const CBound& low, const CBound& high) {
    const u32 n = m_tree.m_nIndexOrder, m = m_tree.m_nLeafOrder, k = m_tree.m_cbMaxKey;
    const bool isRoot = parent == 0;
    if (depth < m_tree.m_nLevels) {
      if (!m_setIndex.insert(id).second) Fail("index record ", id, " is reached twice");
      // Child i lies at 4 + i * e, followed by the length and bytes of key i. With k = 4, e is 12:
      // child 0 at 4, key length at 8, key at 12, child 1 at 16. The parent id follows 2n + 1 such
      // slots.
      const u64 e = k + 8;
      std::vector<u8> node = Read(m_tree.m_rfIndex, "index", id, u32(e * (2 * n + 1) + 12));
      u32 count = Word(node, 0);
      if (count > 2 * n || count < (isRoot ? 1 : n))
        Fail("index node ", id, " holds ", count, " keys");
      if (Word(node, 8 + (2 * n + 1) * e) != parent)
        Fail("index node ", id, " names a wrong parent");
      std::vector<std::string> keys;
      for (u32 i = 0; i < count; ++i) {
        u32 length = Word(node, 8 + i * e);
        if (length > k) Fail("index node ", id, " has a key longer than K");
        keys.push_back(Bytes(node, 12 + i * e, length));
        CheckBounds(keys.back(), low, high, id, false);
        if (i > 0 && Compare(keys[i - 1], keys[i]) > 0)
          Fail("index node ", id, " keys out of order");
      }
      for (u32 i = 0; i <= count; ++i) {
        // Child i lies between keys i - 1 and i; the outermost children inherit this node's own
        // bounds, so limits set by ancestors still hold further down.
        CBound childLow = i == 0 ? low : CBound{true, keys[i - 1]};
        CBound childHigh = i == count ? high : CBound{true, keys[i]};
        Walk(Word(node, 4 + i * e), depth + 1, id, childLow, childHigh);
      }
      return;
    }

    if (!m_setLeaf.insert(id).second) Fail("leaf record ", id, " is reached twice");
    const u32 v = m_tree.m_cbMaxValue;
    // With k = v = 4 and m = 3, e is 16: entry 0 has its key length at 4, key at 8, value length
    // at 12 and value at 16. After m + 1 slots come the previous link at 68, the next at 72 and
    // the parent at 76.
    const u64 e = k + v + 8;
    std::vector<u8> leaf = Read(m_tree.m_rfLeaf, "leaf", id, u32(e * (m + 1) + 16));
    u32 count = Word(leaf, 0);
    // A leaf other than the root must be at least half full, rounded up: 3 entries for m = 5, 2
    // for m = 4.
    if (count > m || count < (isRoot ? 1 : (m + 1) >> 1))
      Fail("leaf ", id, " holds ", count, " entries");
    if (Word(leaf, 12 + (m + 1) * e) != parent) Fail("leaf ", id, " names a wrong parent");
    for (u32 i = 0; i < count; ++i) {
      u32 keyLength = Word(leaf, 4 + i * e);
      if (keyLength > k) Fail("leaf ", id, " has a key longer than K");
      u32 valueLength = Word(leaf, 8 + k + i * e);
      if (valueLength > v) Fail("leaf ", id, " has a value longer than V");
      CBPTreeEntry entry{Bytes(leaf, 8 + i * e, keyLength),
                         Bytes(leaf, 12 + k + i * e, valueLength)};
      CheckBounds(entry.strKey, low, high, id, true);
      m_vecEntries.push_back(entry);
    }
    m_vecLeaves.push_back(id);
    m_vecLinks.push_back({Word(leaf, 4 + (m + 1) * e), Word(leaf, 8 + (m + 1) * e)});
  }

  void CheckAll(std::vector<CBPTreeEntry>* entries) {
    if (m_tree.m_pContext == nullptr) Fail("the tree is not open");
    CheckNoLocks(m_tree.m_rfIndex, "index");
    CheckNoLocks(m_tree.m_rfLeaf, "leaf");
    if (m_tree.m_nCount == 0) {
      if (m_tree.m_nLevels != 0 || m_tree.m_dwRoot != 0 || m_tree.m_dwFirstLeaf != 0) {
        Fail("an empty tree with levels, root or first leaf not 0");
      }
    } else {
      if (m_tree.m_dwRoot == 0) Fail("a tree of ", m_tree.m_nCount, " entries without a root");
      Walk(m_tree.m_dwRoot, 0, 0, CBound{false, {}}, CBound{false, {}});
      // The vector cannot be empty here, as Walk either throws or reaches a leaf.
      if (m_vecLeaves.front() != m_tree.m_dwFirstLeaf) Fail("the first leaf is not the leftmost");
      for (size_t i = 0; i < m_vecLeaves.size(); ++i) {
        // Link 0 means no neighbour. Leaves walked as 5, 9, 7 must hold the links (0, 9), (5, 7)
        // and (9, 0).
        u32 prev = i == 0 ? 0 : m_vecLeaves[i - 1];
        u32 next = i + 1 == m_vecLeaves.size() ? 0 : m_vecLeaves[i + 1];
        if (m_vecLinks[i].first != prev || m_vecLinks[i].second != next) {
          Fail("leaf ", m_vecLeaves[i], " links to ", m_vecLinks[i].first, " and ",
               m_vecLinks[i].second, " in place of ", prev, " and ", next);
        }
      }
      // The bounds do not order entries within one leaf, so neighbours are compared here, across
      // leaf borders too.
      for (size_t i = 1; i < m_vecEntries.size(); ++i) {
        int r = Compare(m_vecEntries[i - 1].strKey, m_vecEntries[i].strKey);
        if (r > 0 || (r == 0 && !m_tree.m_bDuplicates))
          Fail("entries ", i - 1, " and ", i, " out of order");
      }
      if (m_vecEntries.size() != m_tree.m_nCount) {
        Fail("the leaves hold ", m_vecEntries.size(), " entries, the count says ", m_tree.m_nCount);
      }
    }
    CheckNoLeaks(m_tree.m_rfIndex, "index", m_setIndex);
    CheckNoLeaks(m_tree.m_rfLeaf, "leaf", m_setLeaf);
    // Reached only when every check has passed; after a fault the caller's vector keeps its
    // contents.
    if (entries != nullptr) entries->swap(m_vecEntries);
  }

  CBPTree::CImpl& m_tree;
  std::set<u32> m_setIndex;
  std::set<u32> m_setLeaf;
  std::vector<u32> m_vecLeaves;                 // in the order of the walk
  std::vector<std::pair<u32, u32>> m_vecLinks;  // their previous and next links
  std::vector<CBPTreeEntry> m_vecEntries;
};

}  // namespace

std::string CheckBPTree(CBPTree& tree, std::vector<CBPTreeEntry>* entries) {
  try {
    return CChecker(CBPTreeAccess::Impl(tree)).Run(entries);
  } catch (const CException&) {
    return "a record could not be read";
  }
}

}  // namespace test
}  // namespace ugbm
