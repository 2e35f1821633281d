// The invariant checker of B+ trees, and the tests' way into an open tree.
#pragma once

#include <string>
#include <vector>

#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/b_tree_impl.h"

namespace ugbm {
namespace test {

// Reaches the implementation of a tree: its counters, record files and internal operations.
class CBPTreeAccess {
public:
  static CBPTree::CImpl& Impl(CBPTree& tree) { return *tree.m_pImpl; }
};

struct CBPTreeEntry {
  std::string strKey;
  std::string strValue;
};

// Walks an open tree from its root through the records of "index" and "leaf", decoding the bytes
// itself, and checks: no record is locked; every node lies as many levels below the root as the
// tree says; counts within the orders (at least the minimum fill below the root); key and value
// lengths within K and V; the parent field of every node; the keys of every node in order, and
// every entry within the separators above it; the leaf chain from the first leaf, with its
// previous and next links, visits exactly the leaves of the walk in the same order; the entries
// along it are in order (strictly, unless the tree allows duplicates) and as many as the entry
// count; every record in use in either file is a node of the tree. An empty tree has no records
// and its counters are 0.
// Answers "" when everything holds, else a description of the first fault. entries, when given,
// receives the entries in chain order.
std::string CheckBPTree(CBPTree& tree, std::vector<CBPTreeEntry>* entries = nullptr);

}  // namespace test
}  // namespace ugbm
