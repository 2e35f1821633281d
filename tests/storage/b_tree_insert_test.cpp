// Insert with its splits, Find and its modes over equal keys, the cursor moves and the access to
// keys and values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/b_tree_checker.h"
#include "tests/support/b_tree_fixture.h"
#include "ugbm/exception.h"
#include "ugbm/storage/b_tree.h"

namespace ugbm {
namespace {

using test::CBPTreeAccess;
using test::CBPTreeShape;

const CBPTreeShape kShape = {2, 3, 4, 4, 0, GUID_KEYORDER_BYTES};
const CBPTreeShape kDuplicates = {2, 3, 4, 4, 1, GUID_KEYORDER_BYTES};

typedef CBPTree::CURSOR CURSOR;

class BTreeInsertTest : public test::CBPTreeFolderTest {
protected:
  std::string KeyAt(const CURSOR& cursor) {
    char key[16];
    u32 length = CBPTreeAccess::Impl(m_tree).GetKeyLength(&cursor);
    m_tree.GetKey(&cursor, key, sizeof key);
    return std::string(key, length);
  }
  std::string ValueAt(const CURSOR& cursor) {
    char value[16] = {0};
    m_tree.GetValue(&cursor, value, sizeof value);
    return value;
  }
  CBPTree::CImpl& Impl() { return CBPTreeAccess::Impl(m_tree); }

  CBPTree m_tree;
};

TEST_F(BTreeInsertTest, FirstEntryMakesOneLeafThatIsRootAndFirstLeaf) {
  OpenNewTree(m_tree, kShape);
  EXPECT_EQ(test::CheckBPTree(m_tree), "");  // the empty tree: all counters 0
  CURSOR cursor = {9, 9};
  EXPECT_EQ(m_tree.Insert("k", 1, "v", 1, &cursor), 0);
  EXPECT_EQ(cursor.dwLeaf, 1u);
  EXPECT_EQ(cursor.dwIndex, 0u);
  EXPECT_EQ(Impl().m_dwRoot, 1u);
  EXPECT_EQ(Impl().m_dwFirstLeaf, 1u);
  EXPECT_EQ(Impl().m_nLevels, 0u);
  EXPECT_EQ(m_tree.GetCount(), 1u);
  EXPECT_EQ(ValueAt(cursor), "v");
}

TEST_F(BTreeInsertTest, PresentKeyAnswers5AndNamesThePresentEntry) {
  OpenNewTree(m_tree, kShape);
  Put(m_tree, {"a", "b", "c"});
  CURSOR cursor = {0, 0};
  EXPECT_EQ(m_tree.Insert("b", 1, "new", 3, &cursor), 5);
  EXPECT_EQ(m_tree.GetCount(), 3u);
  EXPECT_EQ(KeyAt(cursor), "b");
  EXPECT_EQ(ValueAt(cursor), "b");
  EXPECT_EQ(m_tree.Insert("b", 1, nullptr, 0, nullptr), 5);
}

// The (m + 1)-th entry of a single leaf splits it: the left leaf keeps (m + 1) >> 1 entries and a
// new root holds the right leaf's first key; the cursor follows the new entry.
TEST_F(BTreeInsertTest, FullLeafSplitsUnderANewRoot) {
  struct {
    u32 m;
    const char* pszNew;
    const char* pszLayout;
    u32 dwLeaf, dwIndex;
  } cases[] = {
      {2, "a", "[a][b d] b", 1, 0},     {2, "e", "[b][d e] d", 2, 1},
      {3, "a", "[a b][d f] d", 1, 0},   {3, "e", "[b d][e f] e", 2, 0},
      {4, "c", "[b c][d f h] d", 1, 1}, {4, "i", "[b d][f h i] f", 2, 2},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.m) + c.pszNew);
    CBPTree tree;
    OpenNewTree(tree, {2, c.m, 4, 4, 0, GUID_KEYORDER_BYTES}, ("t" + std::to_string(i++)).c_str());
    const char* keys[] = {"b", "d", "f", "h"};
    for (u32 k = 0; k < c.m; ++k) Put(tree, {keys[k]});
    CURSOR cursor;
    ASSERT_EQ(tree.Insert(c.pszNew, 1, "v", 1, &cursor), 0);
    EXPECT_EQ(Layout(tree), c.pszLayout);
    EXPECT_EQ(CBPTreeAccess::Impl(tree).m_nLevels, 1u);
    EXPECT_EQ(cursor.dwLeaf, c.dwLeaf);
    EXPECT_EQ(cursor.dwIndex, c.dwIndex);
    EXPECT_EQ(test::CheckBPTree(tree), "");
  }
}

// An index node of 2n + 1 keys splits into two of n; key n goes up into a new root, and the
// children of the new node name it as their parent (the checker walks the parent fields).
TEST_F(BTreeInsertTest, FullIndexNodeSplitsAndItsKeyGoesUp) {
  OpenNewTree(m_tree, {1, 2, 4, 4, 0, GUID_KEYORDER_BYTES});
  Put(m_tree, {"a", "b", "c", "d"});
  EXPECT_EQ(Layout(m_tree), "[a][b][c d] b c");
  EXPECT_EQ(Impl().m_nLevels, 1u);
  Put(m_tree, {"e"});  // the leaf splits, and its separator makes three keys in the root
  EXPECT_EQ(Impl().m_nLevels, 2u);
  EXPECT_EQ(Layout(m_tree), "[a][b][c][d e] c");
  {
    CLockedIndex root = Impl().LockIndex(Impl().m_dwRoot, 0);
    ASSERT_EQ(root->GetCount(), 1u);
    CLockedIndex right = Impl().LockIndex(root->GetChildAt(1), 0);
    EXPECT_EQ(right->GetCount(), 1u);
    EXPECT_EQ(std::string(right->GetKeyAt(0), 1), "d");
  }
  EXPECT_EQ(test::CheckBPTree(m_tree), "");
}

TEST_F(BTreeInsertTest, RefusesBadArgumentsAndReadOnlyTrees) {
  std::string folder = OpenNewTree(m_tree, kShape);
  EXPECT_THROW(m_tree.Insert("12345", 5, "v", 1, nullptr), CException);  // longer than K
  EXPECT_THROW(m_tree.Insert("k", 1, "12345", 5, nullptr), CException);  // longer than V
  EXPECT_THROW(m_tree.Insert(nullptr, 1, "v", 1, nullptr), CException);
  EXPECT_THROW(m_tree.Insert("k", 1, nullptr, 1, nullptr), CException);
  EXPECT_EQ(m_tree.Insert(nullptr, 0, nullptr, 0, nullptr), 0);  // the empty key
  EXPECT_EQ(m_tree.Insert("1234", 4, "1234", 4, nullptr), 0);
  EXPECT_EQ(m_tree.GetCount(), 2u);

  CBPTree keysOnly;
  OpenNewTree(keysOnly, {2, 3, 4, 0, 0, GUID_KEYORDER_BYTES}, "keys");
  EXPECT_THROW(keysOnly.Insert("k", 1, "v", 1, nullptr), CException);
  EXPECT_EQ(keysOnly.InsertKey("k", 1, nullptr), 0);

  m_tree.Open(m_pReadOnly, folder.c_str(), 0, &kShape.guidKeyOrder, nullptr);
  EXPECT_THROW(m_tree.Insert("z", 1, "v", 1, nullptr), CException);
  CURSOR cursor;
  m_tree.First(&cursor);
  EXPECT_THROW(m_tree.SetValue(&cursor, "w", 1), CException);
  EXPECT_EQ(m_tree.Delete(&cursor), 1);
  m_tree.Close();
  EXPECT_THROW(m_tree.Insert("z", 1, "v", 1, nullptr), CException);
}

TEST_F(BTreeInsertTest, FindMissesLeaveTheCursorAlone) {
  OpenNewTree(m_tree, kShape);
  Put(m_tree, {"a", "c", "e", "g"});
  CURSOR cursor = {7, 7};
  EXPECT_EQ(m_tree.Find("d", 1, &cursor, 0), 0);
  EXPECT_EQ(m_tree.Find(nullptr, 1, &cursor, 0), 0);
  EXPECT_EQ(cursor.dwLeaf, 7u);
  EXPECT_EQ(cursor.dwIndex, 7u);
  EXPECT_EQ(m_tree.Find("e", 1, nullptr, 0), 1);
  EXPECT_EQ(m_tree.Find("e", 1, &cursor, 0), 1);
  EXPECT_EQ(KeyAt(cursor), "e");
  m_tree.Close();
  EXPECT_EQ(m_tree.Find("e", 1, &cursor, 0), 0);
  EXPECT_EQ(m_tree.EraseKey("e", 1, 0), 4);
}

// Equal keys across several leaves: mode 1 gives the first, mode 2 the last, and the walk
// between them meets every one.
TEST_F(BTreeInsertTest, FindModesReachTheEndsOfEqualKeys) {
  OpenNewTree(m_tree, kDuplicates);
  Put(m_tree, {"a", "z"});
  for (const char* value : {"1", "2", "3", "4", "5", "6", "7"}) {
    ASSERT_EQ(m_tree.Insert("k", 1, value, 1, nullptr), 0);
  }
  ASSERT_GE(Impl().m_nLevels, 1u);
  CURSOR first, last, any;
  ASSERT_EQ(m_tree.Find("k", 1, &first, 1), 1);
  ASSERT_EQ(m_tree.Find("k", 1, &last, 2), 1);
  ASSERT_EQ(m_tree.Find("k", 1, &any, 0), 1);
  EXPECT_EQ(KeyAt(any), "k");
  EXPECT_NE(first.dwLeaf, last.dwLeaf);
  CURSOR outside = first;
  ASSERT_EQ(Impl().MovePrev(&outside, 1, 1), 0);
  EXPECT_EQ(KeyAt(outside), "a");
  outside = last;
  ASSERT_EQ(m_tree.MoveNext(&outside, 1, 1), 0);
  EXPECT_EQ(KeyAt(outside), "z");
  std::string values;
  for (CURSOR at = first;; m_tree.MoveNext(&at, 1, 1)) {
    values += ValueAt(at);
    if (at.dwLeaf == last.dwLeaf && at.dwIndex == last.dwIndex) break;
  }
  std::sort(values.begin(), values.end());
  EXPECT_EQ(values, "1234567");
}

// Deletes can leave equal keys only to the left of an equal separator; Find still answers 1 and
// its modes still reach them.
TEST_F(BTreeInsertTest, EqualKeysLeftOfAnEqualSeparatorStayFindable) {
  OpenNewTree(m_tree, {2, 4, 4, 4, 1, GUID_KEYORDER_BYTES});
  Put(m_tree, {"a", "k", "k", "k", "k", "z"});
  ASSERT_EQ(Layout(m_tree), "[a k][k k k z] k");
  CURSOR right = {2, 0};
  ASSERT_EQ(m_tree.Delete(&right), 0);
  ASSERT_EQ(m_tree.Delete(&right), 0);
  Put(m_tree, {"z"});
  ASSERT_EQ(m_tree.Delete(&right), 0);
  ASSERT_EQ(Layout(m_tree), "[a k][z z] k");
  for (u32 mode : {0u, 1u, 2u}) {
    CURSOR cursor = {0, 0};
    ASSERT_EQ(m_tree.Find("k", 1, &cursor, mode), 1) << mode;
    EXPECT_EQ(cursor.dwLeaf, 1u);
    EXPECT_EQ(cursor.dwIndex, 1u);
  }
  EXPECT_EQ(m_tree.EraseKey("k", 1, 0), 0);
  EXPECT_EQ(m_tree.Find("k", 1, nullptr, 0), 0);
  EXPECT_EQ(test::CheckBPTree(m_tree), "");
}

TEST_F(BTreeInsertTest, CursorsStepAcrossLeavesAndStopAtTheEnds) {
  OpenNewTree(m_tree, kShape);
  Put(m_tree, {"a", "b", "c", "d", "e", "f", "g"});
  ASSERT_EQ(Layout(m_tree), "[a b][c d][e f g] c e");
  CURSOR cursor;
  m_tree.First(&cursor);
  EXPECT_EQ(m_tree.MoveNext(&cursor, 1, 1), 0);
  EXPECT_EQ(KeyAt(cursor), "b");
  EXPECT_EQ(m_tree.MoveNext(&cursor, 1, 1), 0);  // the last entry of a leaf to the next leaf
  EXPECT_EQ(cursor.dwIndex, 0u);
  EXPECT_EQ(KeyAt(cursor), "c");
  EXPECT_EQ(m_tree.MoveNext(&cursor, 3, 0), 0);
  EXPECT_EQ(KeyAt(cursor), "f");
  EXPECT_EQ(m_tree.MoveNext(&cursor, 1, 1), 0);
  const CURSOR last = cursor;
  EXPECT_EQ(m_tree.MoveNext(&cursor, 1, 1), 4);
  EXPECT_EQ(cursor.dwLeaf, last.dwLeaf);
  EXPECT_EQ(cursor.dwIndex, last.dwIndex);

  // Running off the end with several steps: partial stops at entry 0 of the last leaf reached,
  // when that lies past the cursor's own leaf.
  m_tree.First(&cursor);
  EXPECT_EQ(m_tree.MoveNext(&cursor, 20, 0), 4);
  EXPECT_EQ(KeyAt(cursor), "a");
  EXPECT_EQ(m_tree.MoveNext(&cursor, 20, 1), 0);
  EXPECT_EQ(KeyAt(cursor), "e");
  EXPECT_EQ(m_tree.MoveNext(&cursor, 20, 1), 4);
  EXPECT_EQ(KeyAt(cursor), "e");

  // And backwards.
  cursor = last;
  EXPECT_EQ(Impl().MovePrev(&cursor, 2, 1), 0);
  EXPECT_EQ(KeyAt(cursor), "e");
  EXPECT_EQ(Impl().MovePrev(&cursor, 1, 1), 0);
  EXPECT_EQ(KeyAt(cursor), "d");
  EXPECT_EQ(Impl().MovePrev(&cursor, 20, 0), 4);
  EXPECT_EQ(KeyAt(cursor), "d");
  EXPECT_EQ(Impl().MovePrev(&cursor, 20, 1), 0);  // stops on the last entry of the first leaf
  EXPECT_EQ(KeyAt(cursor), "b");
  EXPECT_EQ(Impl().MovePrev(&cursor, 1, 1), 0);
  EXPECT_EQ(KeyAt(cursor), "a");
  EXPECT_EQ(Impl().MovePrev(&cursor, 1, 1), 4);

  // A cursor past the last entry of its leaf stands where the next leaf begins.
  for (u32 index : {2u, 3u, 9u}) {
    m_tree.First(&cursor);
    cursor.dwIndex = index;
    EXPECT_EQ(m_tree.MoveNext(&cursor, 1, 1), 0) << index;
    EXPECT_EQ(KeyAt(cursor), "d") << index;
  }

  CURSOR nowhere = {0, 0};
  EXPECT_THROW(m_tree.MoveNext(&nowhere, 1, 1), CException);
  EXPECT_THROW(Impl().MovePrev(&nowhere, 1, 1), CException);
  EXPECT_THROW(Impl().SeekOrdinal(7, &cursor), CException);
  Impl().SeekOrdinal(6, &cursor);
  EXPECT_EQ(KeyAt(cursor), "g");
}

TEST_F(BTreeInsertTest, FirstNeedsEntries) {
  OpenNewTree(m_tree, kShape);
  CURSOR cursor;
  EXPECT_THROW(m_tree.First(&cursor), CException);
  m_tree.Close();
  EXPECT_THROW(m_tree.First(&cursor), CException);
  EXPECT_THROW(m_tree.MoveNext(&cursor, 1, 1), CException);
}

TEST_F(BTreeInsertTest, KeysAndValuesAreCopiedOnlyIntoBuffersThatHoldThem) {
  OpenNewTree(m_tree, kShape);
  Put(m_tree, {"abc"});
  ASSERT_EQ(m_tree.Insert(nullptr, 0, nullptr, 0, nullptr), 0);
  CURSOR empty, abc;
  ASSERT_EQ(m_tree.Find(nullptr, 0, &empty, 0), 1);
  ASSERT_EQ(m_tree.Find("abc", 3, &abc, 0), 1);
  char buffer[4] = {0};
  EXPECT_THROW(m_tree.GetKey(&abc, buffer, 2), CException);
  EXPECT_THROW(m_tree.GetValue(&abc, nullptr, 4), CException);
  m_tree.GetKey(&empty, nullptr, 0);
  m_tree.GetValue(&empty, nullptr, 0);
  m_tree.GetKey(&abc, buffer, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");

  CURSOR past = {abc.dwLeaf, 2}, nowhere = {0, 0};
  EXPECT_THROW(m_tree.GetKey(&past, buffer, 4), CException);
  EXPECT_THROW(m_tree.GetValue(&nowhere, buffer, 4), CException);
  // Whatever throws has given its records back.
  EXPECT_EQ(test::CheckBPTree(m_tree), "");
}

TEST_F(BTreeInsertTest, SetValueReplacesButNeverEmptiesAValue) {
  OpenNewTree(m_tree, kShape);
  Put(m_tree, {"k"});
  CURSOR cursor;
  m_tree.First(&cursor);
  m_tree.SetValue(&cursor, "wxyz", 4);
  EXPECT_EQ(ValueAt(cursor), "wxyz");
  CURSOR past = {cursor.dwLeaf, 5};
  m_tree.SetValue(&past, nullptr, 0);  // length 0: the entry is not even looked at
  m_tree.SetValue(&cursor, nullptr, 0);
  EXPECT_EQ(ValueAt(cursor), "wxyz");
  EXPECT_THROW(m_tree.SetValue(&cursor, "12345", 5), CException);
  EXPECT_THROW(m_tree.SetValue(&cursor, nullptr, 1), CException);
  EXPECT_THROW(m_tree.SetValue(&past, "v", 1), CException);
  CURSOR nowhere = {0, 0};
  EXPECT_THROW(m_tree.SetValue(&nowhere, nullptr, 0), CException);
  EXPECT_EQ(test::CheckBPTree(m_tree), "");
}

TEST_F(BTreeInsertTest, KeyBasedOperations) {
  OpenNewTree(m_tree, {2, 3, 8, 4, 0, GUID_KEYORDER_NOCASE});
  EXPECT_EQ(m_tree.InsertString("abc", nullptr), 0);
  EXPECT_EQ(m_tree.InsertStringValue("def", "1234", 4, nullptr), 0);
  EXPECT_EQ(m_tree.InsertString("ABC", nullptr), 5);
  CURSOR cursor;
  ASSERT_EQ(m_tree.FindString("DEF", &cursor, 0), 1);
  EXPECT_EQ(KeyAt(cursor), std::string("def", 4));  // the terminator is part of the key

  char value[8] = {0};
  m_tree.ReadValue("Def", 4, value, sizeof value, 0);
  EXPECT_EQ(std::string(value), "1234");
  m_tree.WriteValue("def", 4, "99", 2, 0);
  m_tree.ReadValue("def", 4, value, sizeof value, 0);
  EXPECT_EQ(std::string(value, 2), "99");
  EXPECT_THROW(m_tree.ReadValue("xyz", 4, value, sizeof value, 0), CException);
  EXPECT_THROW(m_tree.WriteValue("xyz", 4, "1", 1, 0), CException);

  EXPECT_EQ(m_tree.EraseString("xyz", 0), 4);
  EXPECT_EQ(m_tree.EraseString("aBc", 0), 0);
  EXPECT_EQ(m_tree.FindString("abc", nullptr, 0), 0);
  EXPECT_EQ(m_tree.GetCount(), 1u);
}

}  // namespace
}  // namespace ugbm
