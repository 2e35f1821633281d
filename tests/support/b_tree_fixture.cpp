/*
 * Builds the bytes of an empty tree from a shape and gives tests a fixture to open, fill and print
 * such trees. Header and record sizes come from the same shape, so the three files agree. A test
 * opens a tree with OpenNewTree, adds keys with Put and compares the text of Layout.
 */
#include "tests/support/b_tree_fixture.h"

#include <gtest/gtest.h>
#include <string.h>

#include "platform/win32/win32.h"
#include "tests/support/b_tree_checker.h"
#include "tests/support/record_file_fixture.h"
#include "tests/support/test_support.h"
#include "ugbm/object.h"

namespace ugbm {
namespace test {
namespace {

// Low byte first: 0x00020000 is appended as 00 00 02 00.
void AppendU32(std::string& bytes, u32 value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(value >> (8 * i)));
}

}  // namespace

// A key limit of 4 and an order of 2 give 12 * 5 + 12 = 72 bytes.
u32 IndexRecordSize(const CBPTreeShape& shape) {
  return (shape.cbMaxKey + 8) * (2 * shape.nIndexOrder + 1) + 12;
}

u32 LeafRecordSize(const CBPTreeShape& shape) {
  return (shape.cbMaxKey + shape.cbMaxValue + 8) * (shape.nLeafOrder + 1) + 16;
}

std::string BPTInfoBytes(const CBPTreeShape& shape, u32 count, u32 levels, u32 root,
                         u32 firstLeaf) {
  // The second byte is written as \x42 because a plain B would be read as one more digit of the
  // escape before it.
  std::string bytes("\x89\x42PT\r\n\x1A\n", 8);
  for (u32 word :
       {shape.nIndexOrder, shape.nLeafOrder, shape.cbMaxKey, shape.cbMaxValue, shape.bDuplicates}) {
    AppendU32(bytes, word);
  }
  bytes.append(reinterpret_cast<const char*>(shape.guidKeyOrder.abBytes), 16);
  for (u32 word : {count, levels, root, firstLeaf}) AppendU32(bytes, word);
  return bytes;
}

void WriteEmptyBPTree(const std::string& folder, const CBPTreeShape& shape) {
  ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr)) << folder;
  WriteWholeFile(folder + "\\bptinfo", BPTInfoBytes(shape));
  WriteEmptyRecordFile(folder + "\\index", IndexRecordSize(shape));
  WriteEmptyRecordFile(folder + "\\leaf", LeafRecordSize(shape));
}

CBPTreeFolderTest::CBPTreeFolderTest()
    : m_pContext(CFileSystem::CreateFSContext(1)), m_pReadOnly(CFileSystem::CreateFSContext(0)) {}

// This body runs before m_folder is destroyed, so the contexts go before the temporary folder
// does.
CBPTreeFolderTest::~CBPTreeFolderTest() {
  DestroyObject(m_pReadOnly);
  DestroyObject(m_pContext);
}

std::string CBPTreeFolderTest::MakeTree(const CBPTreeShape& shape, const char* name) {
  std::string folder = m_folder / name;
  WriteEmptyBPTree(folder, shape);
  return folder;
}

std::string CBPTreeFolderTest::OpenNewTree(CBPTree& tree, const CBPTreeShape& shape,
                                           const char* name) {
  std::string folder = MakeTree(shape, name);
  tree.Open(m_pContext, folder.c_str(), 1, &shape.guidKeyOrder, nullptr);
  return folder;
}

void CBPTreeFolderTest::Put(CBPTree& tree, std::initializer_list<const char*> keys) {
  const bool values = CBPTreeAccess::Impl(tree).m_cbMaxValue != 0;
  for (const char* key : keys) {
    u32 length = u32(strlen(key));
    EXPECT_EQ(tree.Insert(key, length, values ? key : nullptr, values ? length : 0, nullptr), 0)
        << key;
  }
}

std::string CBPTreeFolderTest::Layout(CBPTree& tree) {
  CBPTree::CImpl& impl = CBPTreeAccess::Impl(tree);
  std::string text;
  // Id 0 ends the chain, so an empty tree adds nothing to the text.
  for (u32 leaf = impl.m_dwFirstLeaf; leaf != 0;) {
    CLockedLeaf node = impl.LockLeaf(leaf, 0);
    text += "[";
    for (u32 i = 0; i < node->GetCount(); ++i) {
      text += (i ? " " : "") + std::string(node->GetKeyAt(i), node->GetKeyLengthAt(i));
    }
    text += "]";
    leaf = node->GetNext();
  }
  // Without levels no index node is locked and the text ends with the leaves. In deeper trees the
  // nodes between root and leaves are not shown.
  if (impl.m_nLevels > 0) {
    CLockedIndex root = impl.LockIndex(impl.m_dwRoot, 0);
    for (u32 i = 0; i < root->GetCount(); ++i) {
      text += " " + std::string(root->GetKeyAt(i), root->GetKeyLengthAt(i));
    }
  }
  return text;
}

}  // namespace test
}  // namespace ugbm
