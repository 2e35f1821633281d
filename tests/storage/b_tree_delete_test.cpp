// Delete: refusals, the one-leaf tree, leaf borrows and merges with the choice of sibling, the
// root collapse, and separators that outlive their entries.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "tests/support/b_tree_checker.h"
#include "tests/support/b_tree_fixture.h"
#include "ugbm/exception.h"
#include "ugbm/storage/b_tree.h"

namespace ugbm {
namespace {

using test::CBPTreeAccess;
using test::CBPTreeShape;

const CBPTreeShape kShape = {2, 3, 4, 4, 0, GUID_KEYORDER_BYTES};

typedef CBPTree::CURSOR CURSOR;

class BTreeDeleteTest : public test::CBPTreeFolderTest {
protected:
  CBPTree::CImpl& Impl() { return CBPTreeAccess::Impl(m_tree); }
  int Erase(const char* key) { return m_tree.EraseKey(key, u32(strlen(key)), 0); }

  CBPTree m_tree;
};

TEST_F(BTreeDeleteTest, LastEntryOfAOneLeafTreeFreesTheLeaf) {
  OpenNewTree(m_tree, kShape);
  Put(m_tree, {"a", "b"});
  EXPECT_EQ(Erase("a"), 0);
  EXPECT_EQ(Layout(m_tree), "[b]");
  EXPECT_EQ(Erase("b"), 0);
  EXPECT_EQ(m_tree.GetCount(), 0u);
  EXPECT_EQ(Impl().m_dwRoot, 0u);
  EXPECT_EQ(Impl().m_dwFirstLeaf, 0u);
  EXPECT_EQ(Impl().m_nLevels, 0u);
  EXPECT_EQ(Impl().m_rfLeaf.Exists(1), 0);
  EXPECT_EQ(test::CheckBPTree(m_tree), "");
  CURSOR cursor;
  EXPECT_EQ(m_tree.Insert("c", 1, nullptr, 0, &cursor), 0);
  EXPECT_EQ(Impl().m_dwFirstLeaf, cursor.dwLeaf);
  EXPECT_EQ(test::CheckBPTree(m_tree), "");
}

TEST_F(BTreeDeleteTest, RefusalsAnswer1AndChangeNothing) {
  std::string folder = OpenNewTree(m_tree, kShape);
  CURSOR cursor = {1, 0}, nowhere = {0, 0};
  EXPECT_EQ(m_tree.Delete(&cursor), 1);  // empty
  Put(m_tree, {"a", "b"});
  EXPECT_EQ(m_tree.Delete(&nowhere), 1);
  CURSOR past = {1, 2}, otherLeaf = {2, 0};
  EXPECT_EQ(m_tree.Delete(&past), 1);       // no index levels: a position past the entries
  EXPECT_EQ(m_tree.Delete(&otherLeaf), 1);  // and a leaf that is not the only one
  m_tree.Open(m_pReadOnly, folder.c_str(), 0, &kShape.guidKeyOrder, nullptr);
  EXPECT_EQ(m_tree.Delete(&cursor), 1);
  m_tree.Close();
  EXPECT_EQ(m_tree.Delete(&cursor), 1);
  EXPECT_EQ(m_tree.EraseKey("a", 1, 0), 4);

  m_tree.Open(m_pContext, folder.c_str(), 1, &kShape.guidKeyOrder, nullptr);
  EXPECT_EQ(m_tree.GetCount(), 2u);
  EXPECT_EQ(Erase("x"), 4);
  Put(m_tree, {"c", "d"});
  ASSERT_EQ(Impl().m_nLevels, 1u);
  past = {1, 2};
  EXPECT_THROW(m_tree.Delete(&past), CException);  // with index levels the same cursor throws
  EXPECT_EQ(m_tree.GetCount(), 4u);
  EXPECT_EQ(test::CheckBPTree(m_tree), "");
}

// Three leaves of order 3 (minimum 2) under one root; the middle one loses "40". A sibling with
// more than the minimum lends (the left one unless the right holds strictly more), otherwise the
// middle leaf merges into its left sibling and the separator between them goes.
TEST_F(BTreeDeleteTest, UnderfullLeafBorrowsFromTheRicherSiblingOrMerges) {
  struct {
    const char* pszExtra;
    const char* pszLayout;
  } cases[] = {
      {"", "[10 20 30][50 60] 50"},
      {"25", "[10 20][25 30][50 60] 25 50"},
      {"70", "[10 20][30 50][60 70] 30 60"},
      {"25 70", "[10 20][25 30][50 60 70] 25 50"},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszExtra);
    CBPTree tree;
    OpenNewTree(tree, kShape, ("t" + std::to_string(i++)).c_str());
    Put(tree, {"10", "20", "30", "40", "50", "60"});
    ASSERT_EQ(Layout(tree), "[10 20][30 40][50 60] 30 50");
    for (const char* key : {"25", "70"}) {
      if (strstr(c.pszExtra, key)) Put(tree, {key});
    }
    EXPECT_EQ(tree.EraseKey("40", 2, 0), 0);
    EXPECT_EQ(Layout(tree), c.pszLayout);
    EXPECT_EQ(test::CheckBPTree(tree), "");
  }
}

TEST_F(BTreeDeleteTest, FirstLeafMergesWithItsRightSibling) {
  OpenNewTree(m_tree, kShape);
  Put(m_tree, {"10", "20", "30", "40", "50", "60"});
  EXPECT_EQ(Erase("10"), 0);
  EXPECT_EQ(Layout(m_tree), "[20 30 40][50 60] 50");
  EXPECT_EQ(Impl().m_dwFirstLeaf, 1u);
  EXPECT_EQ(Impl().m_rfLeaf.Exists(2), 0);  // the right sibling's record went
  EXPECT_EQ(test::CheckBPTree(m_tree), "");
}

TEST_F(BTreeDeleteTest, MergingTheLastTwoLeavesCollapsesTheRoot) {
  OpenNewTree(m_tree, kShape);
  Put(m_tree, {"10", "20", "30", "40"});
  ASSERT_EQ(Layout(m_tree), "[10 20][30 40] 30");
  const u32 indexRoot = Impl().m_dwRoot;
  EXPECT_EQ(Erase("40"), 0);
  EXPECT_EQ(Layout(m_tree), "[10 20 30]");
  EXPECT_EQ(Impl().m_nLevels, 0u);
  EXPECT_EQ(Impl().m_dwRoot, 1u);
  EXPECT_EQ(Impl().m_rfIndex.Exists(indexRoot), 0);
  EXPECT_EQ(test::CheckBPTree(m_tree), "");  // the new root leaf names no parent
}

// Index nodes of order 1 below a root: deleting everything in order drives borrows and merges of
// index nodes until the root collapses level by level.
TEST_F(BTreeDeleteTest, IndexNodesBorrowAndMergeUntilTheTreeIsEmpty) {
  OpenNewTree(m_tree, {1, 2, 4, 0, 0, GUID_KEYORDER_BYTES});
  const char* keys[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n"};
  for (const char* key : keys) Put(m_tree, {key});
  ASSERT_GE(Impl().m_nLevels, 3u);
  u32 levels = Impl().m_nLevels;
  for (const char* key : {"g", "a", "n", "d", "k", "b", "m", "e", "h", "c", "l", "f", "j", "i"}) {
    SCOPED_TRACE(key);
    ASSERT_EQ(Erase(key), 0);
    ASSERT_EQ(test::CheckBPTree(m_tree), "");
    EXPECT_LE(Impl().m_nLevels, levels);
    levels = Impl().m_nLevels;
  }
  EXPECT_EQ(Impl().m_nLevels, 0u);
  EXPECT_EQ(Impl().m_dwRoot, 0u);
}

// Removing a leaf's first entry keeps the separator above it; keys between the old separator and
// the new first key still lead to that leaf.
TEST_F(BTreeDeleteTest, SeparatorOutlivesTheEntryItCameFrom) {
  OpenNewTree(m_tree, kShape);
  Put(m_tree, {"10", "20", "30", "40", "50"});
  ASSERT_EQ(Layout(m_tree), "[10 20][30 40 50] 30");
  EXPECT_EQ(Erase("30"), 0);
  EXPECT_EQ(Layout(m_tree), "[10 20][40 50] 30");
  EXPECT_EQ(m_tree.Find("30", 2, nullptr, 0), 0);
  CURSOR cursor;
  EXPECT_EQ(m_tree.Insert("35", 2, "v", 1, &cursor), 0);
  EXPECT_EQ(cursor.dwLeaf, 2u);
  EXPECT_EQ(Layout(m_tree), "[10 20][35 40 50] 30");
  EXPECT_EQ(test::CheckBPTree(m_tree), "");
}

}  // namespace
}  // namespace ugbm
