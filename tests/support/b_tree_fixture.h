// Tree folders for tests: the system never creates a tree, so tests write the three files.
#pragma once

#include <string>

#include "ugbm/storage/guid.h"
#include "ugbm/types.h"

namespace ugbm {
namespace test {

// The fields of a tree header that fix its shape.
struct CBPTreeShape {
  u32 nIndexOrder;
  u32 nLeafOrder;
  u32 cbMaxKey;
  u32 cbMaxValue;
  u32 bDuplicates;
  CGuid guidKeyOrder;
};

// The record sizes the shape asks of "index" and "leaf".
u32 IndexRecordSize(const CBPTreeShape& shape);
u32 LeafRecordSize(const CBPTreeShape& shape);

// The 60 bytes of "bptinfo" for the shape and the four counters.
std::string BPTInfoBytes(const CBPTreeShape& shape, u32 count = 0, u32 levels = 0, u32 root = 0,
                         u32 firstLeaf = 0);

// Creates folder (its parent must exist) holding an empty tree: "bptinfo" with all counters 0
// and empty "index" and "leaf" record files sized for the shape.
void WriteEmptyBPTree(const std::string& folder, const CBPTreeShape& shape);

}  // namespace test
}  // namespace ugbm
