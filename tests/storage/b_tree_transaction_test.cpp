// A tree changed through a transaction's context: its changes reach the files when the
// transaction commits and are gone when it rolls back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/b_tree_checker.h"
#include "tests/support/b_tree_fixture.h"
#include "ugbm/object.h"
#include "ugbm/storage/b_tree.h"
#include "ugbm/storage/transaction.h"

namespace ugbm {
namespace {

using test::CBPTreeShape;

const CBPTreeShape kShape = {2, 3, 4, 4, 0, GUID_KEYORDER_BYTES};

class BTreeTransactionTest : public test::CBPTreeFolderTest {
protected:
  void SetUp() override {
    m_strT = m_folder / "T";
    ASSERT_TRUE(CreateDirectoryA(m_strT.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryA((m_strT + "\\dustbox").c_str(), nullptr));
    m_strTree = MakeTree(kShape);
    ASSERT_EQ(m_transaction.Open(m_strT.c_str()), 0);
  }
  void TearDown() override { m_transaction.Close(); }

  // Runs change on the tree inside a writable transaction, then ends it.
  template <class TChange>
  void InTransaction(int commit, TChange change) {
    CTransaction::IContext* transaction = m_transaction.Begin(1, 30000);
    ASSERT_NE(transaction, nullptr);
    CFileSystem::IContext* context = CFileSystem::CreateTFSContext(transaction);
    {
      CBPTree tree;
      tree.Open(context, m_strTree.c_str(), 1, &kShape.guidKeyOrder, nullptr);
      change(tree);
      tree.Close();
    }
    DestroyObject(context);
    m_transaction.End(commit);
  }

  // The keys of the tree on disk, read through the plain context after a check of the tree.
  std::string Keys() {
    CBPTree tree;
    tree.Open(m_pReadOnly, m_strTree.c_str(), 0, &kShape.guidKeyOrder, nullptr);
    std::vector<test::CBPTreeEntry> entries;
    EXPECT_EQ(test::CheckBPTree(tree, &entries), "");
    std::string keys;
    for (const auto& entry : entries) keys += (keys.empty() ? "" : " ") + entry.strKey;
    return keys;
  }

  std::string m_strT;
  std::string m_strTree;
  CTransaction m_transaction;
};

TEST_F(BTreeTransactionTest, CommitKeepsTheChangesAndRollBackUndoesThem) {
  InTransaction(1, [](CBPTree& tree) { Put(tree, {"10", "20", "30", "40", "50", "60", "70"}); });
  EXPECT_EQ(Keys(), "10 20 30 40 50 60 70");

  InTransaction(0, [](CBPTree& tree) {
    for (const char* key : {"10", "40", "70", "20"}) EXPECT_EQ(tree.EraseKey(key, 2, 0), 0);
    Put(tree, {"05"});
    EXPECT_EQ(tree.GetCount(), 4u);
  });
  EXPECT_EQ(Keys(), "10 20 30 40 50 60 70");

  InTransaction(1, [](CBPTree& tree) {
    for (const char* key : {"10", "40", "70", "20"}) EXPECT_EQ(tree.EraseKey(key, 2, 0), 0);
  });
  EXPECT_EQ(Keys(), "30 50 60");
}

}  // namespace
}  // namespace ugbm
