// Tree folders for tests: the system never creates a tree, so tests write the three files.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "tests/support/test_support.h"
#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/file_system.h"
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

// Tests of trees in a temporary folder, through a writable and a read-only plain context.
class CBPTreeFolderTest : public ::testing::Test {
protected:
  CBPTreeFolderTest();
  ~CBPTreeFolderTest() override;

  // Writes an empty tree of the shape into a new folder of that name; answers its path.
  std::string MakeTree(const CBPTreeShape& shape, const char* name = "tree");
  // MakeTree, then opens tree on it through the writable context.
  std::string OpenNewTree(CBPTree& tree, const CBPTreeShape& shape, const char* name = "tree");
  // Inserts each key (without its terminator) with the key as its value, or no value when the
  // tree takes none; each insert must answer 0.
  static void Put(CBPTree& tree, std::initializer_list<const char*> keys);
  // The leaves along the chain and the keys of the root, as "[10 20][30 40] 30"; keys are shown
  // as text.
  static std::string Layout(CBPTree& tree);

  CTempFolder m_folder;
  CFileSystem::IContext* m_pContext;
  CFileSystem::IContext* m_pReadOnly;
};

}  // namespace test
}  // namespace ugbm
