// The node views over plain record bytes: the byte layout, the binary search, the moves of
// entries, keys and children, splits and appends, and the checks that keep a broken record from
// being read or written past its end.
#include "ugbm/storage/node.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ugbm/exception.h"

namespace ugbm {
namespace {

// The two limits make an index entry 6 + 8 = 14 bytes and a leaf entry 6 + 3 + 8 = 17 bytes, so
// words from entry 1 on can lie at offsets that are not multiples of four, such as 21 in a leaf.
const u32 kMaxKey = 6;
const u32 kMaxValue = 3;

// Puts the word together from single bytes, lowest first, so the expected layout depends neither
// on the machine's byte order nor on the offset being aligned.
u32 WordAt(const std::vector<u8>& record, u32 offset) {
  return u32(record[offset]) | u32(record[offset + 1]) << 8 | u32(record[offset + 2]) << 16 |
         u32(record[offset + 3]) << 24;
}

// A zeroed record sized for the view, as a new record of its file starts.
template <class TNode>
std::vector<u8> RecordFor(const TNode& node) {
  // Zero bytes make a valid empty node: the count is 0 and so are all links. The fill helpers rely
  // on this, since they append at the current count.
  return std::vector<u8>(node.GetRecordSize(), 0);
}

// The length comes from the entry's own length word, as keys have no terminator. The position may
// lie at or above the count; the index split test reads the key left behind that way.
std::string KeyAt(const CNodeBase& node, u32 i) {
  return std::string(node.GetKeyAt(i), node.GetKeyLengthAt(i));
}

std::string Keys(const CNodeBase& node) {
  std::string all;
  for (u32 i = 0; i < node.GetCount(); ++i) all += (i ? " " : "") + KeyAt(node, i);
  return all;
}

// Children 0 to count, as numbers.
std::vector<u32> Children(const CIndexNode& node) {
  std::vector<u32> children;
  // The bound is inclusive because a node with count keys has count + 1 children; even a node
  // without keys yields child 0.
  for (u32 i = 0; i <= node.GetCount(); ++i) children.push_back(node.GetChildAt(i));
  return children;
}

// Fills a leaf with keys (and each key's first byte as its value).
void FillLeaf(CLeafNode& leaf, const std::vector<std::string>& keys) {
  for (const std::string& key : keys) {
    // Read before the insert, which raises the count by one. Entries are appended as given, so the
    // caller must pass the keys in ascending order for Search to work.
    u32 i = leaf.GetCount();
    leaf.InsertEntryAt(i);
    leaf.SetKeyAt(i, key.data(), u32(key.size()));
    // An empty key still gets a value of length 1: the zero byte that ends the string.
    leaf.SetValueAt(i, key.data(), 1);
  }
}

// Fills an index node with keys; child i is 100 + i.
void FillIndex(CIndexNode& node, const std::vector<std::string>& keys) {
  // Child 0 has no key to its left, so no InsertKeyChildAt call makes room for it and it must be
  // set on its own.
  node.SetChildAt(0, 100);
  for (const std::string& key : keys) {
    u32 i = node.GetCount();
    // Opens room for key i together with child i + 1, which is why the child set below is one
    // position further than the key.
    node.InsertKeyChildAt(i);
    node.SetKeyAt(i, key.data(), u32(key.size()));
    node.SetChildAt(i + 1, 101 + i);
  }
}

TEST(BTreeNodeTest, LayoutSizes) {
  CIndexNode index(CompareKeyBytes, 2, kMaxKey, nullptr);
  EXPECT_EQ(index.GetEntrySize(), kMaxKey + 8);
  EXPECT_EQ(index.GetKeyLengthOffset(), 4u);
  // Order n gives room for 2n + 1 keys, here 5. The 12 bytes beyond the entries are the count, the
  // last child and the parent: 14 * 5 + 12 = 82.
  EXPECT_EQ(index.GetRecordSize(), (kMaxKey + 8) * 5 + 12);
  EXPECT_EQ(index.GetCapacity(), 5u);

  CLeafNode leaf(CompareKeyBytes, 3, kMaxKey, kMaxValue, nullptr);
  EXPECT_EQ(leaf.GetEntrySize(), kMaxKey + kMaxValue + 8);
  EXPECT_EQ(leaf.GetKeyLengthOffset(), 0u);
  // A leaf of order m has room for m + 1 entries, here 4. The 16 bytes beyond them are the count
  // and the previous, next and parent links: 17 * 4 + 16 = 84.
  EXPECT_EQ(leaf.GetRecordSize(), (kMaxKey + kMaxValue + 8) * 4 + 16);
  EXPECT_EQ(leaf.GetCapacity(), 4u);

  // The smallest entries: keys and values of length 0.
  CLeafNode bare(CompareKeyBytes, 1, 0, 0, nullptr);
  EXPECT_EQ(bare.GetCapacity(), 2u);
  CIndexNode bareIndex(CompareKeyBytes, 1, 0, nullptr);
  EXPECT_EQ(bareIndex.GetCapacity(), 3u);
}

TEST(BTreeNodeTest, IndexBytesLieWhereTheFormatSaysTheyDo) {
  CIndexNode node(CompareKeyBytes, 1, kMaxKey, nullptr);
  std::vector<u8> record = RecordFor(node);
  node.SetRecord(record.data());
  FillIndex(node, {"ab", "cde", "f"});  // 2n + 1 keys: the spare entry is in use
  node.SetParent(77);
  const u32 e = kMaxKey + 8;
  EXPECT_EQ(WordAt(record, 0), 3u);
  // With e = 14 the children 0 to 2 lie at 4, 18 and 32, each in front of the key with the same
  // number.
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(WordAt(record, 4 + i * e), 100 + i) << i;
  EXPECT_EQ(WordAt(record, 8 + 1 * e), 3u);  // key length 1
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[12 + 1 * e]), 3), "cde");
  EXPECT_EQ(WordAt(record, 4 + 3 * e), 103u);  // child 2n + 1
  EXPECT_EQ(WordAt(record, 8 + 3 * e), 77u);   // parent
  // The parent is the last word: it starts at 8 + 42 = 50 and ends at 54, the record size.
  EXPECT_EQ(8 + 3 * e + 4, node.GetRecordSize());
  EXPECT_EQ(node.GetParent(), 77u);
}

TEST(BTreeNodeTest, LeafBytesLieWhereTheFormatSaysTheyDo) {
  const u32 m = 2;
  CLeafNode leaf(CompareKeyBytes, m, kMaxKey, kMaxValue, nullptr);
  std::vector<u8> record = RecordFor(leaf);
  leaf.SetRecord(record.data());
  FillLeaf(leaf, {"k", "xyz"});
  leaf.SetValueAt(1, "VAL", 3);
  leaf.SetPrev(5);
  leaf.SetNext(6);
  leaf.SetParent(7);
  const u32 e = kMaxKey + kMaxValue + 8;
  EXPECT_EQ(WordAt(record, 0), 2u);
  EXPECT_EQ(WordAt(record, 4 + e), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[8 + e]), 3), "xyz");
  // The value length follows the full K bytes reserved for the key, not the key's real length. For
  // entry 1 that is 8 + 6 + 17 = 31, with the value at 35.
  EXPECT_EQ(WordAt(record, 8 + kMaxKey + e), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&record[12 + kMaxKey + e]), 3), "VAL");
  EXPECT_EQ(WordAt(record, 4 + (m + 1) * e), 5u);
  EXPECT_EQ(WordAt(record, 8 + (m + 1) * e), 6u);
  EXPECT_EQ(WordAt(record, 12 + (m + 1) * e), 7u);
  EXPECT_EQ(leaf.GetPrev(), 5u);
  EXPECT_EQ(leaf.GetNext(), 6u);
  EXPECT_EQ(leaf.GetParent(), 7u);
  EXPECT_EQ(leaf.GetValueLengthAt(1), 3u);
}

TEST(BTreeNodeTest, SearchAnswersThePositionOfEqualOrTheCountOfSmallerKeys) {
  CLeafNode leaf(CompareKeyBytes, 7, kMaxKey, kMaxValue, nullptr);
  std::vector<u8> record = RecordFor(leaf);
  leaf.SetRecord(record.data());
  // A start value that no search here can answer, so the check below proves that Search writes the
  // position even for an empty leaf.
  u32 position = 99;
  EXPECT_EQ(leaf.Search("b", 1, &position), 0);
  EXPECT_EQ(position, 0u);

  FillLeaf(leaf, {"b", "d", "f", "h", "j", "l", "n"});
  // On a miss the position is where the key would have to be inserted: "i" has b, d, f and h below
  // it and gets 4, "o" gets the count 7, and the empty key sorts before everything.
  struct {
    const char* key;
    int found;
    u32 position;
  } cases[] = {{"a", 0, 0}, {"b", 1, 0}, {"c", 0, 1}, {"d", 1, 1}, {"h", 1, 3},
               {"i", 0, 4}, {"m", 0, 6}, {"n", 1, 6}, {"o", 0, 7}, {"", 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(leaf.Search(c.key, u32(strlen(c.key)), &position), c.found) << c.key;
    EXPECT_EQ(position, c.position) << c.key;
  }
}

TEST(BTreeNodeTest, LeafEntriesMoveAsAWhole) {
  CLeafNode leaf(CompareKeyBytes, 5, kMaxKey, kMaxValue, nullptr);
  std::vector<u8> record = RecordFor(leaf);
  leaf.SetRecord(record.data());
  FillLeaf(leaf, {"a", "c", "d"});
  leaf.InsertEntryAt(1);
  EXPECT_EQ(leaf.GetCount(), 4u);
  EXPECT_EQ(KeyAt(leaf, 1), "c");  // the gap keeps its old bytes until it is written
  leaf.SetKeyAt(1, "bb", 2);
  // Length 0 has to replace the old length 1 still in the gap; the check after the first removal
  // sees that it moved along with its key.
  leaf.SetValueAt(1, "", 0);
  EXPECT_EQ(Keys(leaf), "a bb c d");
  EXPECT_EQ(std::string(leaf.GetValueAt(3), leaf.GetValueLengthAt(3)), "d");

  leaf.RemoveEntryAt(0);
  EXPECT_EQ(Keys(leaf), "bb c d");
  EXPECT_EQ(leaf.GetValueLengthAt(0), 0u);
  leaf.RemoveEntryAt(2);
  EXPECT_EQ(Keys(leaf), "bb c");
  EXPECT_EQ(std::string(leaf.GetValueAt(1), 1), "c");
}

TEST(BTreeNodeTest, IndexKeysMoveWithTheChildToTheirRight) {
  CIndexNode node(CompareKeyBytes, 2, kMaxKey, nullptr);
  std::vector<u8> record = RecordFor(node);
  node.SetRecord(record.data());
  FillIndex(node, {"b", "d", "f"});
  // Keys 1 and 2 move up with children 2 and 3, so 101 stays left of the new key and 102 stays
  // right of "d".
  node.InsertKeyChildAt(1);
  node.SetKeyAt(1, "c", 1);
  node.SetChildAt(2, 555);
  EXPECT_EQ(Keys(node), "b c d f");
  EXPECT_EQ(Children(node), (std::vector<u32>{100, 101, 555, 102, 103}));

  node.RemoveKeyChildAt(0);  // key 0 and child 1 go; child 0 stays
  EXPECT_EQ(Keys(node), "c d f");
  EXPECT_EQ(Children(node), (std::vector<u32>{100, 555, 102, 103}));
  // Removing the last key takes the last child, 103, with it.
  node.RemoveKeyChildAt(2);
  EXPECT_EQ(Keys(node), "c d");
  EXPECT_EQ(Children(node), (std::vector<u32>{100, 555, 102}));
}

TEST(BTreeNodeTest, LeafSplitKeepsTheSmallerHalf) {
  // The left leaf keeps count / 2 rounded down, so with 3 entries 1 stays and 2 move. Four entries
  // are m + 1, a full record.
  for (u32 count : {2u, 3u, 4u}) {
    CLeafNode left(CompareKeyBytes, 3, kMaxKey, kMaxValue, nullptr);
    CLeafNode right = left;
    std::vector<u8> leftRecord = RecordFor(left), rightRecord = RecordFor(right);
    left.SetRecord(leftRecord.data());
    right.SetRecord(rightRecord.data());
    std::vector<std::string> keys = {"a", "b", "c", "d"};
    keys.resize(count);
    FillLeaf(left, keys);
    left.SplitLeafInto(right);
    EXPECT_EQ(left.GetCount(), count >> 1);
    EXPECT_EQ(right.GetCount(), count - (count >> 1));
    EXPECT_EQ(KeyAt(right, 0), keys[count >> 1]);
    EXPECT_EQ(std::string(right.GetValueAt(0), 1), keys[count >> 1]);

    // Undoes the split: the right leaf's entries go behind those the left one still counts. No key
    // is passed in, because a leaf split moves every entry and holds none back.
    left.AppendLeaf(right);
    EXPECT_EQ(left.GetCount(), count);
    EXPECT_EQ(KeyAt(left, count - 1), keys.back());
  }
}

TEST(BTreeNodeTest, IndexSplitLeavesTheMiddleKeyForTheParentAndAppendBringsItBack) {
  const u32 n = 2;
  CIndexNode node(CompareKeyBytes, n, kMaxKey, nullptr);
  CIndexNode right = node;
  std::vector<u8> nodeRecord = RecordFor(node), rightRecord = RecordFor(right);
  node.SetRecord(nodeRecord.data());
  right.SetRecord(rightRecord.data());
  FillIndex(node, {"a", "b", "c", "d", "e"});
  node.SetParent(9);
  // Of the 2n + 1 = 5 keys each side gets n = 2. Child 3, to the right of the middle key, becomes
  // child 0 of the right node.
  node.SplitIndexInto(right);
  EXPECT_EQ(Keys(node), "a b");
  EXPECT_EQ(Children(node), (std::vector<u32>{100, 101, 102}));
  // The middle key is now in neither node's count, but its bytes remain at position n. A caller
  // has to take it from there before another insert or append overwrites it.
  EXPECT_EQ(KeyAt(node, n), "c");
  EXPECT_EQ(Keys(right), "d e");
  EXPECT_EQ(Children(right), (std::vector<u32>{103, 104, 105}));
  EXPECT_EQ(right.GetParent(), 0u);  // links are the caller's to set
  EXPECT_EQ(node.GetParent(), 9u);

  // The middle key must be handed back, since child 0 of the right node needs a key to its left: 2
  // + 1 + 2 = 5 keys, exactly the room of the record.
  node.AppendIndex("c", 1, right);
  EXPECT_EQ(Keys(node), "a b c d e");
  EXPECT_EQ(Children(node), (std::vector<u32>{100, 101, 102, 103, 104, 105}));
}

TEST(BTreeNodeTest, CopiesRefuseSmallBuffersAndAllowEmptyFields) {
  CLeafNode leaf(CompareKeyBytes, 2, kMaxKey, kMaxValue, nullptr);
  std::vector<u8> record = RecordFor(leaf);
  leaf.SetRecord(record.data());
  FillLeaf(leaf, {"abc", ""});
  leaf.SetValueAt(1, "", 0);
  char buffer[8] = {0};
  // The answer 1 means refused and 0 means copied. A null buffer is refused whatever size is
  // claimed for it, unless the field is empty, as the later calls show.
  EXPECT_EQ(leaf.CopyKeyAt(0, nullptr, 8), 1);
  EXPECT_EQ(leaf.CopyKeyAt(0, buffer, 2), 1);
  EXPECT_EQ(buffer[0], 0);
  // An exact fit is enough, because no terminator is written.
  EXPECT_EQ(leaf.CopyKeyAt(0, buffer, 3), 0);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  EXPECT_EQ(leaf.CopyKeyAt(1, nullptr, 0), 0);
  EXPECT_EQ(leaf.CopyValueAt(0, buffer, 0), 1);
  // Written behind the copied key, as buffer[0] already holds an 'a' and would prove nothing.
  EXPECT_EQ(leaf.CopyValueAt(0, buffer + 4, 1), 0);
  EXPECT_EQ(buffer[4], 'a');
  EXPECT_EQ(leaf.CopyValueAt(1, nullptr, 0), 0);
}

// Words that size a move or a copy are checked against the record before they are used.
TEST(BTreeNodeTest, BrokenWordsThrowInsteadOfReachingPastTheRecord) {
  CLeafNode leaf(CompareKeyBytes, 2, kMaxKey, kMaxValue, nullptr);
  std::vector<u8> record = RecordFor(leaf);
  leaf.SetRecord(record.data());
  FillLeaf(leaf, {"a", "b", "c"});  // m + 1 entries: the record is full
  EXPECT_THROW(leaf.InsertEntryAt(3), CException);
  EXPECT_THROW(leaf.SetKeyAt(0, "1234567", kMaxKey + 1), CException);
  EXPECT_THROW(leaf.SetValueAt(0, "1234", kMaxValue + 1), CException);

  record[0] = 4;  // a count above the room of the record
  EXPECT_THROW(leaf.GetCount(), CException);
  u32 position;
  EXPECT_THROW(leaf.Search("a", 1, &position), CException);
  // Each broken word is put right again before the next one is broken, so that every throw has a
  // single cause.
  record[0] = 3;

  const u32 e = kMaxKey + kMaxValue + 8;
  record[4 + e] = kMaxKey + 1;  // key length 1 above K
  EXPECT_THROW(leaf.GetKeyLengthAt(1), CException);
  // Finding "b" means comparing it with key 1, whose length word is the broken one.
  EXPECT_THROW(leaf.Search("b", 1, &position), CException);
  record[4 + e] = 1;
  record[8 + kMaxKey] = kMaxValue + 1;  // value length 0 above V
  EXPECT_THROW(leaf.GetValueLengthAt(0), CException);
  char buffer[16];
  // The buffer could hold the 4 bytes claimed, so the throw comes from the check against V and not
  // from a lack of room.
  EXPECT_THROW(leaf.CopyValueAt(0, buffer, sizeof buffer), CException);

  CIndexNode node(CompareKeyBytes, 1, kMaxKey, nullptr);
  std::vector<u8> nodeRecord = RecordFor(node), otherRecord = RecordFor(node);
  node.SetRecord(nodeRecord.data());
  FillIndex(node, {"a", "b"});
  CIndexNode other = node;
  // The copy needs a record of its own before it is filled, so that the fill leaves the first
  // node's bytes alone.
  other.SetRecord(otherRecord.data());
  FillIndex(other, {"d"});
  // The key passed in counts too: 2 + 1 + 1 = 4.
  EXPECT_THROW(node.AppendIndex("c", 1, other), CException);  // 4 keys in room for 3
  // Adds the third key, which fills the record, so the insert below is refused even at a valid
  // position.
  FillIndex(node, {"c"});
  EXPECT_THROW(node.InsertKeyChildAt(0), CException);
  // Position 3 is a valid child but not a valid key: the keys end at 2.
  EXPECT_THROW(node.RemoveKeyChildAt(3), CException);
}

}  // namespace
}  // namespace ugbm
