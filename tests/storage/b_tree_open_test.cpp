// Opening and closing trees: the checks of the folder, the comparison function, what Close
// writes, and nodes that prove the folder wrong only when they are read.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/b_tree_checker.h"
#include "tests/support/b_tree_fixture.h"
#include "tests/support/record_file_fixture.h"
#include "tests/support/test_support.h"
#include "ugbm/exception.h"
#include "ugbm/storage/b_tree.h"

namespace ugbm {
namespace {

using test::CBPTreeAccess;
using test::CBPTreeShape;
using test::ReadWholeFile;
using test::WriteWholeFile;

const CBPTreeShape kShape = {2, 3, 4, 4, 0, GUID_KEYORDER_BYTES};
const CGuid kUnknownOrder = MakeGuid(0x01020304, 0x0506, 0x0708, 1, 2, 3, 4, 5, 6, 7, 8);

// Forwards to a context and records every open ("w:name" or "r:name") and every write of its
// files ("@position+length").
class CSpyContext : public CFileSystem::IContext {
public:
  explicit CSpyContext(CFileSystem::IContext* inner) : m_pInner(inner) {}

  class CSpyFile : public CFileSystem::IFile {
  public:
    CSpyFile(CFileSystem::IFile* inner, CSpyContext* owner) : m_pInner(inner), m_pOwner(owner) {}
    ~CSpyFile() override { m_pOwner->m_pInner->CloseFile(m_pInner); }
    u32 Read(void* buffer, u32 length) override { return m_pInner->Read(buffer, length); }
    u32 Write(const void* data, u32 length) override {
      m_pOwner->m_vecLog.push_back("@" + std::to_string(m_pInner->Tell()) + "+" +
                                   std::to_string(length));
      return m_pInner->Write(data, length);
    }
    u64 GetSize() override { return m_pInner->GetSize(); }
    u64 Seek(i64 distance, u32 origin) override {
      return m_pInner->Seek(distance, origin) + (m_pOwner->m_bFailSeeks ? 1 : 0);
    }
    u64 Tell() override { return m_pInner->Tell(); }
    void Truncate() override { m_pInner->Truncate(); }

  private:
    CFileSystem::IFile* m_pInner;
    CSpyContext* m_pOwner;
  };

  int IsWritable() override { return m_pInner->IsWritable(); }
  CFileSystem::IFile* OpenFile(const char* path, int writable) override {
    std::string name = path;
    name = name.substr(name.find_last_of('\\') + 1);
    m_vecLog.push_back((writable ? "w:" : "r:") + name);
    return new CSpyFile(m_pInner->OpenFile(path, writable), this);
  }
  void CloseFile(CFileSystem::IFile* file) override { delete file; }
  int CreateEmptyFile(const char* path) override { return m_pInner->CreateEmptyFile(path); }
  void RemoveFile(const char* path) override { m_pInner->RemoveFile(path); }
  int MakeFolder(const char* path) override { return m_pInner->MakeFolder(path); }
  void RemoveFolder(const char* path) override { m_pInner->RemoveFolder(path); }

  // From now on every seek answers a position one past the real one.
  void FailSeeks(bool fail) { m_bFailSeeks = fail; }

  // The log since the last call, joined by spaces.
  std::string TakeLog() {
    std::string text;
    for (const std::string& entry : m_vecLog) text += (text.empty() ? "" : " ") + entry;
    m_vecLog.clear();
    return text;
  }

private:
  CFileSystem::IContext* m_pInner;
  std::vector<std::string> m_vecLog;
  bool m_bFailSeeks = false;
};

class BTreeOpenTest : public test::CBPTreeFolderTest {
protected:
  void OpenTree(CBPTree& tree, const std::string& folder, u32 writable = 1,
                const CGuid& order = kShape.guidKeyOrder, PFNKEYCOMPARE compare = nullptr) {
    tree.Open(m_pContext, folder.c_str(), writable, &order, compare);
  }
};

struct CBrokenFolder {
  const char* pszName;
  std::function<void(const std::string& folder)> fnBreak;
  CGuid guidCallerOrder;
};

TEST_F(BTreeOpenTest, RefusesBrokenFoldersAndStaysClosed) {
  const CBPTreeShape zeroOrder = {0, 3, 4, 4, 0, GUID_KEYORDER_BYTES};
  const CBPTreeShape unknownOrder = {2, 3, 4, 4, 0, kUnknownOrder};
  const CGuid bytes = GUID_KEYORDER_BYTES;
  const CBrokenFolder cases[] = {
      {"header of 59 bytes",
       [](const std::string& f) {
         WriteWholeFile(f + "\\bptinfo", test::BPTInfoBytes(kShape).substr(0, 59));
       },
       bytes},
      {"first magic byte",
       [](const std::string& f) {
         std::string header = test::BPTInfoBytes(kShape);
         header[0] = '\x88';
         WriteWholeFile(f + "\\bptinfo", header);
       },
       bytes},
      {"key order of the caller", [](const std::string&) {}, GUID_KEYORDER_BYTES_DESC},
      {"unknown key order without a comparison",
       [&](const std::string& f) {
         WriteWholeFile(f + "\\bptinfo", test::BPTInfoBytes(unknownOrder));
       },
       kUnknownOrder},
      {"index record size",
       [](const std::string& f) {
         test::WriteEmptyRecordFile(f + "\\index", test::IndexRecordSize(kShape) + 1);
       },
       bytes},
      {"leaf record size",
       [](const std::string& f) {
         test::WriteEmptyRecordFile(f + "\\leaf", test::LeafRecordSize(kShape) - 1);
       },
       bytes},
      {"index order 0",
       [&](const std::string& f) {
         WriteWholeFile(f + "\\bptinfo", test::BPTInfoBytes(zeroOrder));
         test::WriteEmptyRecordFile(f + "\\index", test::IndexRecordSize(zeroOrder));
       },
       bytes},
      {"more index levels than index records",
       [](const std::string& f) {
         std::string header = test::BPTInfoBytes(kShape);
         header[48] = '\x01';
         header[50] = '\x01';
         WriteWholeFile(f + "\\bptinfo", header);
       },
       bytes},
      {"leaf missing", [](const std::string& f) { test::RemoveTree(f + "\\leaf"); }, bytes},
      {"header missing", [](const std::string& f) { test::RemoveTree(f + "\\bptinfo"); }, bytes},
  };
  std::string good = MakeTree(kShape, "good");
  int i = 0;
  for (const CBrokenFolder& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::string folder = MakeTree(kShape, ("broken" + std::to_string(i++)).c_str());
    c.fnBreak(folder);
    CBPTree tree;
    EXPECT_THROW(OpenTree(tree, folder, 1, c.guidCallerOrder), CException);
    EXPECT_EQ(tree.GetCount(), 0u);
    EXPECT_EQ(tree.Find("a", 1, nullptr, 0), 0);      // closed
    for (const char* name : {"\\index", "\\leaf"}) {  // and no file is held any more
      if (GetFileAttributesA((folder + name).c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      m_pContext->CloseFile(m_pContext->OpenFile((folder + name).c_str(), 1));
    }
    OpenTree(tree, good);
    Put(tree, {"a"});
    EXPECT_EQ(tree.GetCount(), 1u);
    EXPECT_EQ(tree.EraseKey("a", 1, 0), 0);
  }
}

TEST_F(BTreeOpenTest, FolderTextThePathRefusesIsNotOpened) {
  std::string folder = MakeTree(kShape);
  CBPTree tree;
  OpenTree(tree, folder);
  EXPECT_THROW(OpenTree(tree, folder + "\\\\other"), CException);      // two separators in a row
  EXPECT_THROW(tree.Insert("a", 1, nullptr, 0, nullptr), CException);  // closed, not the old one
}

int CompareReversed(const char* key1, u32 len1, const char* key2, u32 len2) {
  return CompareKeyBytes(key2, len2, key1, len1);
}

TEST_F(BTreeOpenTest, OwnComparisonStillNeedsTheStoredKeyOrder) {
  std::string folder = MakeTree(kShape);
  CBPTree tree;
  EXPECT_THROW(OpenTree(tree, folder, 1, GUID_KEYORDER_STRING, CompareReversed), CException);
  OpenTree(tree, folder, 1, kShape.guidKeyOrder, CompareReversed);
  Put(tree, {"a", "c", "b"});
  EXPECT_EQ(Layout(tree), "[c b a]");

  // A stored order outside the table is fine when the caller brings the comparison.
  const CBPTreeShape unknown = {2, 3, 4, 4, 0, kUnknownOrder};
  std::string other = MakeTree(unknown, "unknown");
  tree.Open(m_pContext, other.c_str(), 1, &kUnknownOrder, CompareReversed);
  Put(tree, {"x", "y"});
  EXPECT_EQ(Layout(tree), "[y x]");
}

TEST_F(BTreeOpenTest, WritableOpenThroughAReadOnlyContextOpensNoFile) {
  std::string folder = MakeTree(kShape);
  CSpyContext spy(m_pReadOnly);
  CBPTree tree;
  EXPECT_THROW(tree.Open(&spy, folder.c_str(), 1, &kShape.guidKeyOrder, nullptr), CException);
  EXPECT_EQ(spy.TakeLog(), "");
  EXPECT_THROW(tree.Open(&spy, nullptr, 0, &kShape.guidKeyOrder, nullptr), CException);
  EXPECT_THROW(tree.Open(&spy, folder.c_str(), 0, nullptr, nullptr), CException);
  EXPECT_THROW(tree.Open(nullptr, folder.c_str(), 0, &kShape.guidKeyOrder, nullptr), CException);
  EXPECT_EQ(spy.TakeLog(), "");

  tree.Open(&spy, folder.c_str(), 0, &kShape.guidKeyOrder, nullptr);
  EXPECT_THROW(Put(tree, {"a"}), CException);
  tree.Close();
}

// A two-level tree written byte by byte, as another program leaves it, is read through its child
// words and leaf links; an insert that splits a leaf then leaves exactly these bytes behind.
TEST_F(BTreeOpenTest, ReadsAndWritesTheNodeFormatByteForByte) {
  const CBPTreeShape shape = {1, 2, 2, 1, 0, GUID_KEYORDER_BYTES};  // n 1, m 2, K 2, V 1
  auto w = [](u32 word) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += char(word >> (8 * i));
    return bytes;
  };
  // A leaf entry: key length, key (K bytes), value length, value (V bytes); and an unused one.
  auto entry = [&](char key, char value) { return w(1) + key + '\0' + w(1) + value; };
  const std::string unused(11, '\0');
  // An index node slot: child i, key length i, key i (K bytes); "" for an unused key.
  auto slot = [&](u32 child, const std::string& key) {
    return w(child) + w(u32(key.size())) + key + std::string(2 - key.size(), '\0');
  };

  const std::string folder = MakeTree(shape);
  WriteWholeFile(folder + "\\bptinfo", test::BPTInfoBytes(shape, 3, 1, 1, 1));
  const std::string leaf1 = w(1) + entry('a', '1') + unused + unused + w(0) + w(2) + w(1);
  const std::string leaf2 =
      w(2) + entry('b', '2') + entry('c', '3') + unused + w(1) + w(0) + w(1);
  WriteWholeFile(folder + "\\leaf", test::RecordFileBytes(49, leaf1 + leaf2, {}));
  WriteWholeFile(folder + "\\index",
                 test::RecordFileBytes(42, w(1) + slot(1, "b") + slot(2, "") + slot(0, "") +
                                               w(0) + w(0),
                                       {}));

  CBPTree tree;
  OpenTree(tree, folder, 1, shape.guidKeyOrder);
  std::string walk;
  CBPTree::CURSOR cursor = {0, 0};
  tree.First(&cursor);
  do {
    char key[2], value[1];
    tree.GetKey(&cursor, key, 2);
    tree.GetValue(&cursor, value, 1);
    walk += std::to_string(cursor.dwLeaf) + ":" + key[0] + value[0] + " ";
  } while (tree.MoveNext(&cursor, 1, 1) == 0);
  EXPECT_EQ(walk, "1:a1 2:b2 2:c3 ");
  EXPECT_EQ(tree.Find("b", 1, &cursor, 0), 1);  // the separator leads to its right child
  EXPECT_EQ(cursor.dwLeaf, 2u);
  EXPECT_EQ(cursor.dwIndex, 0u);

  // Leaf 2 splits: it keeps "b" (the entries that moved stay behind its count), the new leaf 3
  // takes "c" and "d", and "c" goes into the root with leaf 3 as its right child.
  EXPECT_EQ(tree.Insert("d", 1, "4", 1, nullptr), 0);
  tree.Close();
  EXPECT_EQ(ReadWholeFile(folder + "\\bptinfo"), test::BPTInfoBytes(shape, 4, 1, 1, 1));
  EXPECT_EQ(ReadWholeFile(folder + "\\leaf"),
            test::RecordFileBytes(
                49,
                leaf1 +
                    w(1) + entry('b', '2') + entry('c', '3') + entry('d', '4') + w(1) + w(3) +
                    w(1) +
                    w(2) + entry('c', '3') + entry('d', '4') + unused + w(2) + w(0) + w(1),
                {}));
  EXPECT_EQ(ReadWholeFile(folder + "\\index"),
            test::RecordFileBytes(
                42, w(2) + slot(1, "b") + slot(2, "c") + slot(3, "") + w(0) + w(0), {}));
}

TEST_F(BTreeOpenTest, CloseRewritesOnlyTheCountersOfAWritableTree) {
  std::string folder = MakeTree(kShape);
  const std::string header = test::BPTInfoBytes(kShape) + "tail";
  WriteWholeFile(folder + "\\bptinfo", header);
  CSpyContext spy(m_pContext);
  CBPTree tree;

  tree.Open(&spy, folder.c_str(), 0, &kShape.guidKeyOrder, nullptr);
  tree.Close();
  EXPECT_EQ(spy.TakeLog(), "r:bptinfo r:index r:leaf r:index r:leaf");
  EXPECT_EQ(ReadWholeFile(folder + "\\bptinfo"), header);

  tree.Open(&spy, folder.c_str(), 1, &kShape.guidKeyOrder, nullptr);
  spy.TakeLog();
  tree.Close();  // nothing changed, and still the counters are written
  EXPECT_EQ(spy.TakeLog().substr(0, 33), "w:bptinfo @44+4 @48+4 @52+4 @56+4");
  EXPECT_EQ(ReadWholeFile(folder + "\\bptinfo"), header);

  tree.Open(&spy, folder.c_str(), 1, &kShape.guidKeyOrder, nullptr);
  Put(tree, {"a"});
  tree.Close();
  EXPECT_EQ(ReadWholeFile(folder + "\\bptinfo"), test::BPTInfoBytes(kShape, 1, 0, 1, 1) + "tail");
  tree.Close();  // closed already: nothing
}

TEST_F(BTreeOpenTest, OpenAndDestructionWriteTheCountersOfTheTreeThatWasOpen) {
  std::string first = MakeTree(kShape, "first");
  std::string second = MakeTree(kShape, "second");
  {
    CBPTree tree;
    OpenTree(tree, first);
    Put(tree, {"a", "b"});
    OpenTree(tree, second);
    EXPECT_EQ(ReadWholeFile(first + "\\bptinfo"), test::BPTInfoBytes(kShape, 2, 0, 1, 1));
    EXPECT_EQ(tree.GetCount(), 0u);
    Put(tree, {"c"});
  }
  EXPECT_EQ(ReadWholeFile(second + "\\bptinfo"), test::BPTInfoBytes(kShape, 1, 0, 1, 1));

  CBPTree tree;
  OpenTree(tree, first, 0);
  EXPECT_EQ(tree.GetCount(), 2u);
  EXPECT_EQ(test::CheckBPTree(tree), "");
}

// A failing step of Close does not stop the others: the record files are still written and
// closed, and the failure is thrown at the end.
TEST_F(BTreeOpenTest, CloseFinishesEveryStepBeforeItThrows) {
  std::string folder = MakeTree(kShape);
  CBPTree tree;
  OpenTree(tree, folder);
  Put(tree, {"a"});
  test::RemoveTree(folder + "\\bptinfo");
  EXPECT_THROW(tree.Close(), CException);
  EXPECT_EQ(tree.GetCount(), 0u);
  const std::string leaf = ReadWholeFile(folder + "\\leaf");
  ASSERT_GE(leaf.size(), 16u);
  EXPECT_EQ(leaf[12], 1);  // the highest id, written by the leaf file's close
  m_pContext->CloseFile(m_pContext->OpenFile((folder + "\\leaf").c_str(), 1));
  tree.Close();
}

// A record whose write-back fails when its last lock goes: the failure leaves the operation as
// an exception, unless the operation is already leaving with one.
TEST_F(BTreeOpenTest, FailedWriteBackOfANodeIsThrown) {
  std::string folder = MakeTree(kShape);
  CSpyContext spy(m_pContext);
  CBPTree tree;
  tree.Open(&spy, folder.c_str(), 1, &kShape.guidKeyOrder, nullptr);
  Put(tree, {"a"});
  CBPTree::CImpl& impl = CBPTreeAccess::Impl(tree);
  EXPECT_THROW(
      {
        CLockedLeaf leaf = impl.LockLeaf(1, 1);
        spy.FailSeeks(true);
      },
      CException);
  spy.FailSeeks(false);
  EXPECT_THROW(
      {
        CLockedLeaf leaf = impl.LockLeaf(1, 1);
        spy.FailSeeks(true);
        Throw();  // the failed write-back is swallowed while this one leaves
      },
      CException);
  spy.FailSeeks(false);
  tree.Close();  // the record stayed cached, and Close writes it
  tree.Open(m_pContext, folder.c_str(), 0, &kShape.guidKeyOrder, nullptr);
  EXPECT_EQ(test::CheckBPTree(tree), "");
}

// Nodes that disagree with the header are refused when they are first read, and the records
// locked on the way are released.
TEST_F(BTreeOpenTest, BrokenNodesThrowWhenTheyAreRead) {
  const u32 leafSize = test::LeafRecordSize(kShape);
  struct {
    const char* pszName;
    u32 dwCountWord;
    u32 dwKeyLengthWord;
    u32 dwRoot;
  } cases[] = {
      {"root outside the leaf file", 1, 1, 2},
      {"count above the room of the record", kShape.nLeafOrder + 2, 1, 1},
      {"key length above K", 1, kShape.cbMaxKey + 1, 1},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    std::string folder = MakeTree(kShape, ("tree" + std::to_string(i++)).c_str());
    std::string record(leafSize, '\0');
    for (int b = 0; b < 4; ++b) {
      record[b] = char(c.dwCountWord >> (8 * b));
      record[4 + b] = char(c.dwKeyLengthWord >> (8 * b));
    }
    WriteWholeFile(folder + "\\leaf", test::RecordFileBytes(leafSize, record, {}));
    WriteWholeFile(folder + "\\bptinfo", test::BPTInfoBytes(kShape, 1, 0, c.dwRoot, c.dwRoot));
    CBPTree tree;
    OpenTree(tree, folder);
    CBPTree::CURSOR cursor = {0, 0};
    EXPECT_THROW(tree.Find("a", 1, &cursor, 0), CException);
    EXPECT_THROW(tree.Insert("a", 1, "v", 1, &cursor), CException);
    EXPECT_THROW(
        {
          char key[8];
          tree.First(&cursor);
          tree.GetKey(&cursor, key, sizeof key);
        },
        CException);
    EXPECT_EQ(CBPTreeAccess::Impl(tree).m_rfLeaf.IsLocked(1), 0);
  }
}

// The bytes of a leaf record of the shape: the count, then each key (with its length) and an
// empty value, the unused entries filled with fill, then the links.
std::string LeafBytes(const CBPTreeShape& shape, std::initializer_list<const char*> keys, u32 prev,
                      u32 next, u32 parent, char fill = '\0') {
  auto w = [](u32 word) {
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += char(word >> (8 * i));
    return bytes;
  };
  const u32 entrySize = shape.cbMaxKey + shape.cbMaxValue + 8;
  std::string record = w(u32(keys.size()));
  for (const char* key : keys) {
    std::string entry = w(u32(strlen(key))) + key;
    entry.resize(4 + shape.cbMaxKey, '\0');
    record += entry + w(0) + std::string(shape.cbMaxValue, '\0');
  }
  record += std::string((shape.nLeafOrder + 1 - keys.size()) * entrySize, fill);
  return record + w(prev) + w(next) + w(parent);
}

// Leaf chains that loop make every walk throw, within one call and across the calls of a walk
// over the whole tree, instead of walking for ever.
TEST_F(BTreeOpenTest, LoopingLeafChainsThrow) {
  struct {
    const char* pszName;
    std::vector<std::string> vecLeaves;
    bool bRing;  // the previous links loop too
  } cases[] = {
      {"an empty first leaf naming itself", {LeafBytes(kShape, {}, 0, 1, 0)}, false},
      {"an empty leaf naming itself behind the first",
       {LeafBytes(kShape, {"a"}, 0, 2, 0), LeafBytes(kShape, {}, 1, 2, 0)}, false},
      {"a last leaf leading back to the first",
       {LeafBytes(kShape, {"a"}, 0, 2, 0), LeafBytes(kShape, {"b"}, 1, 1, 0)}, false},
      {"a ring whose links agree",
       {LeafBytes(kShape, {"a"}, 2, 2, 0), LeafBytes(kShape, {"b"}, 1, 1, 0)}, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pszName);
    const std::string folder = MakeTree(kShape, ("tree" + std::to_string(i++)).c_str());
    std::string leaves;
    for (const std::string& leaf : c.vecLeaves) leaves += leaf;
    WriteWholeFile(folder + "\\leaf", test::RecordFileBytes(test::LeafRecordSize(kShape), leaves, {}));
    WriteWholeFile(folder + "\\bptinfo", test::BPTInfoBytes(kShape, 3, 0, 1, 1));
    CBPTree tree;
    OpenTree(tree, folder, 0);
    CBPTree::CImpl& impl = CBPTreeAccess::Impl(tree);
    CBPTree::CURSOR cursor = {0, 0};
    EXPECT_THROW(impl.SeekOrdinal(5, &cursor), CException);
    // A whole walk: First, then MoveNext until it answers the end.
    EXPECT_THROW(
        {
          tree.First(&cursor);
          for (int step = 0; step < 100 && tree.MoveNext(&cursor, 1, 1) == 0; ++step) {
          }
        },
        CException);
    cursor = {1, 0};
    EXPECT_THROW(tree.MoveNext(&cursor, 5, 1), CException);
    cursor = {1, 0};
    if (c.bRing) {
      EXPECT_THROW(impl.MovePrev(&cursor, 5, 1), CException);
    }
    EXPECT_EQ(CBPTreeAccess::Impl(tree).m_rfLeaf.IsLocked(1), 0);
  }
}

// An entry inserted into a tree without values gets the value length 0, whatever bytes a tree
// written elsewhere left in the unused entries.
TEST_F(BTreeOpenTest, InsertWithoutValuesWritesValueLengthZero) {
  const CBPTreeShape shape = {2, 3, 4, 0, 0, GUID_KEYORDER_BYTES};
  const std::string folder = MakeTree(shape);
  WriteWholeFile(folder + "\\leaf", test::RecordFileBytes(test::LeafRecordSize(shape),
                                                          LeafBytes(shape, {"a"}, 0, 0, 0, '\xFF'), {}));
  WriteWholeFile(folder + "\\bptinfo", test::BPTInfoBytes(shape, 1, 0, 1, 1));
  CBPTree tree;
  OpenTree(tree, folder);
  CBPTree::CURSOR cursor = {0, 0};
  ASSERT_EQ(tree.Insert("b", 1, nullptr, 0, &cursor), 0);
  EXPECT_NO_THROW(tree.GetValue(&cursor, nullptr, 0));
  tree.Close();
  // Entry 1 (bytes 16 to 27) takes key length 1, the key and value length 0; the key's padding
  // keeps its bytes.
  std::string expected = LeafBytes(shape, {"a"}, 0, 0, 0, '\xFF');
  expected[0] = 2;  // the count
  expected.replace(16, 5, std::string("\x01\0\0\0b", 5));
  expected.replace(24, 4, std::string(4, '\0'));
  EXPECT_EQ(ReadWholeFile(folder + "\\leaf"),
            test::RecordFileBytes(test::LeafRecordSize(shape), expected, {}));
}

}  // namespace
}  // namespace ugbm
