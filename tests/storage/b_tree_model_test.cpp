// Random operations on trees of many shapes, checked against an ordered container of the same
// entries and by the invariant checker. The seed of each run is printed; setting
// UGBM_BTREE_SEED to it repeats the run exactly.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/b_tree_checker.h"
#include "tests/support/b_tree_fixture.h"
#include "tests/support/test_support.h"
#include "ugbm/exception.h"
#include "ugbm/object.h"
#include "ugbm/storage/b_tree.h"

namespace ugbm {
namespace {

using test::CBPTreeAccess;
using test::CBPTreeEntry;
using test::CBPTreeShape;

// How the keys of a case are made.
enum EKeys {
  kShortBytes,  // 0 to 3 bytes of 00, 41, FF: 40 keys of several lengths, the empty one included
  kNoCaseText,  // up to 3 letters of a, A, b, _ and a double-byte lead, with the terminator
  kWideBytes,   // 16 bytes, one of nWideKeys
};

// Each row fixes the tree's shape, the key generator and the pace of checking. nWideKeys is read
// only for kWideBytes, so the other rows leave it 0.
struct CModelCase {
  const char* pszName;
  CBPTreeShape shape;
  EKeys keys;
  u32 nWideKeys;
  u32 nOperations;
  // Every step except a Find counts as a change here, even a refused insert or a reopen.
  u32 nCheckEvery;  // run the checker after this many changes
  u32 nWalkEvery;   // walk the whole tree both ways after this many operations
  u32 nTargetSize;  // inserts outweigh removals below this size and the reverse above
};

// The small shapes split and merge often and are checked after every change; the two large ones
// only every 500. In n8m16dup 1000 possible keys share about 4000 entries, which gives runs of
// roughly four equal keys.
const CModelCase kCases[] = {
    {"n1m2", {1, 2, 3, 2, 0, GUID_KEYORDER_BYTES}, kShortBytes, 0, 3000, 1, 100, 30},
    {"n1m3dup", {1, 3, 3, 2, 1, GUID_KEYORDER_BYTES}, kShortBytes, 0, 3000, 1, 100, 40},
    {"n2m2dup", {2, 2, 4, 1, 1, GUID_KEYORDER_NOCASE}, kNoCaseText, 0, 3000, 1, 100, 40},
    {"n2m4", {2, 4, 4, 0, 0, GUID_KEYORDER_NOCASE}, kNoCaseText, 0, 3000, 1, 100, 30},
    {"n3m5dup", {3, 5, 3, 3, 1, GUID_KEYORDER_BYTES_DESC}, kShortBytes, 0, 3000, 1, 100, 60},
    {"n3m3", {3, 3, 3, 3, 0, GUID_KEYORDER_BYTES_DESC}, kShortBytes, 0, 3000, 1, 100, 35},
    {"n1m5dup", {1, 5, 4, 0, 1, GUID_KEYORDER_NOCASE_DESC}, kNoCaseText, 0, 3000, 1, 100, 50},
    {"n16m32", {16, 32, 16, 4, 0, GUID_KEYORDER_BYTES}, kWideBytes, 30000, 20000, 500, 10000, 6000},
    {"n8m16dup", {8, 16, 16, 4, 1, GUID_KEYORDER_BYTES}, kWideBytes, 1000, 15000, 500, 10000, 4000},
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// CModelCase.
void PrintTo(const CModelCase& c, std::ostream* out) { *out << c.pszName; }

// An unset or empty variable gives a random seed. Text without leading digits parses as seed 0.
u32 ChooseSeed() {
  const char* text = getenv("UGBM_BTREE_SEED");
  if (text != nullptr && *text != 0) return u32(strtoul(text, nullptr, 10));
  return std::random_device()();
}

// Holds a tree and a multimap side by side. Each Do method applies one random operation to the
// tree, compares the answer with what the model predicts, then changes the model the same way.
class BTreeModelTest : public ::testing::TestWithParam<CModelCase> {
protected:
  void SetUp() override {
    m_pContext = CFileSystem::CreateFSContext(1);
    m_strFolder = m_folder / "tree";
    test::WriteEmptyBPTree(m_strFolder, GetParam().shape);
    m_pfnCompare = FindKeyCompare(GetParam().shape.guidKeyOrder);
    // The model starts with a null compare function, so it is replaced here, after the lookup and
    // before anything is inserted. The move assignment brings the new comparator along.
    m_model = CModel(CKeyLess{m_pfnCompare});
    Open();
  }
  void TearDown() override {
    // The tree was opened on this context, so it is closed before the context is destroyed.
    m_tree.Close();
    DestroyObject(m_pContext);
  }

  void Open() {
    m_tree.Open(m_pContext, m_strFolder.c_str(), 1, &GetParam().shape.guidKeyOrder, nullptr);
  }

  std::string RandomKey() {
    switch (GetParam().keys) {
      case kShortBytes: {
        static const char kSymbols[] = {'\x00', 'A', '\xFF'};
        // Keys can be empty or hold zero bytes, so they are always passed with their length.
        // Lengths 0 to 3 over three symbols give 1 + 3 + 9 + 27 = 40 keys.
        std::string key(m_random() % 4, 0);
        for (char& c : key) c = kSymbols[m_random() % 3];
        return key;
      }
      case kNoCaseText: {
        static const char kSymbols[] = {'a', 'A', 'b', '_', '\x81'};
        std::string key(m_random() % 4, 0);
        for (char& c : key) c = kSymbols[m_random() % 5];
        // The terminator is counted in the string's size, so three letters make a key of 4 bytes,
        // the maximum of the shapes that use this kind.
        return key + '\0';
      }
      case kWideBytes: {
        u32 number = m_random() % GetParam().nWideKeys;
        std::string key(16, 'k');
        // The number goes into the last four bytes, highest byte first: 1000 is 0x3E8, so key[14]
        // is 03 and key[15] is E8. The first 12 bytes are the same in every key.
        for (int i = 0; i < 4; ++i) key[15 - i] = char(number >> (8 * i));
        return key;
      }
    }
    return std::string();
  }

  std::string RandomValue() {
    // The + 1 allows a value of full length and keeps the modulus above zero when the shape has no
    // values; the result is then always empty.
    std::string value(m_random() % (GetParam().shape.cbMaxValue + 1), 0);
    for (char& c : value) c = char('a' + m_random() % 26);
    return value;
  }

  // Orders entries by key, then (among equal keys, whose order the tree leaves open) by the key's
  // bytes and the value.
  bool Less(const CBPTreeEntry& a, const CBPTreeEntry& b) const {
    int r =
        m_pfnCompare(a.strKey.data(), u32(a.strKey.size()), b.strKey.data(), u32(b.strKey.size()));
    if (r != 0) return r < 0;
    // Under a no-case order "a" and "A" reach this line as equal keys, and their bytes settle the
    // order.
    if (a.strKey != b.strKey) return a.strKey < b.strKey;
    return a.strValue < b.strValue;
  }
  bool KeysEqual(const std::string& a, const std::string& b) const {
    return m_pfnCompare(a.data(), u32(a.size()), b.data(), u32(b.size())) == 0;
  }

  // The model: keys in the tree's order; among equal keys, in no particular order.
  struct CKeyLess {
    PFNKEYCOMPARE pfnCompare;
    bool operator()(const std::string& a, const std::string& b) const {
      return pfnCompare(a.data(), u32(a.size()), b.data(), u32(b.size())) < 0;
    }
  };
  typedef std::multimap<std::string, std::string, CKeyLess> CModel;

  size_t CountInModel(const std::string& key) const { return m_model.count(key); }
  // Equal keys may differ in bytes or value, so the exact pair is searched for within the equal
  // range. Just one match goes, even when identical pairs exist.
  void RemoveFromModel(const CBPTreeEntry& entry) {
    auto range = m_model.equal_range(entry.strKey);
    for (auto it = range.first; it != range.second; ++it) {
      if (it->first == entry.strKey && it->second == entry.strValue) {
        m_model.erase(it);
        return;
      }
    }
    FAIL() << "the tree removed an entry the model does not hold";
  }

  CBPTreeEntry EntryAt(const CBPTree::CURSOR& cursor) {
    CBPTreeEntry entry;
    // The extra byte stays zero after the value is read, and it keeps the buffer non-empty for any
    // shape.
    std::vector<char> buffer(GetParam().shape.cbMaxKey + GetParam().shape.cbMaxValue + 1);
    u32 keyLength = CBPTreeAccess::Impl(m_tree).GetKeyLength(&cursor);
    m_tree.GetKey(&cursor, buffer.data(), u32(buffer.size()));
    entry.strKey.assign(buffer.data(), keyLength);
    // This only carries the maximum value length to the strnlen below, which then replaces the
    // string.
    entry.strValue.resize(GetParam().shape.cbMaxValue);
    // The key is still in the buffer; bytes of it beyond the end of a shorter value could
    // otherwise be taken for part of that value.
    std::fill(buffer.begin(), buffer.end(), 0);
    m_tree.GetValue(&cursor, buffer.data(), u32(buffer.size()));
    // The value's length is not offered by the tree; the model's values hold no NUL.
    entry.strValue = std::string(buffer.data(), strnlen(buffer.data(), entry.strValue.size()));
    return entry;
  }

  // A cursor on the entry of the given ordinal, reached one way or another.
  CBPTree::CURSOR CursorAt(u32 ordinal) {
    // The ordinal must be below the entry count. Both routes have to name the same entry, so a
    // random choice between them exercises SeekOrdinal as well as long moves across leaves.
    CBPTree::CURSOR cursor = {0, 0};
    if (m_random() % 2) {
      CBPTreeAccess::Impl(m_tree).SeekOrdinal(ordinal, &cursor);
    } else {
      m_tree.First(&cursor);
      if (ordinal != 0) {
        EXPECT_EQ(m_tree.MoveNext(&cursor, ordinal, 0), 0);
      }
    }
    return cursor;
  }

  void CheckAgainstModel() {
    std::vector<CBPTreeEntry> entries;
    std::string fault = test::CheckBPTree(m_tree, &entries);
    ASSERT_EQ(fault, "");
    ASSERT_EQ(entries.size(), m_model.size());
    auto less = [this](const CBPTreeEntry& a, const CBPTreeEntry& b) { return Less(a, b); };
    std::vector<CBPTreeEntry> expected;
    for (const auto& entry : m_model) expected.push_back({entry.first, entry.second});
    // Both lists get the same total order, so runs of equal keys line up: k/2, k/1 in the tree and
    // k/1, k/2 in the model both become k/1, k/2.
    std::sort(expected.begin(), expected.end(), less);
    std::sort(entries.begin(), entries.end(), less);  // only reorders equal keys
    for (size_t i = 0; i < entries.size(); ++i) {
      ASSERT_EQ(entries[i].strKey, expected[i].strKey) << "entry " << i;
      ASSERT_EQ(entries[i].strValue, expected[i].strValue) << "entry " << i;
    }
  }

  void DoInsert() {
    CBPTreeEntry entry{RandomKey(), RandomValue()};
    CBPTree::CURSOR cursor = {0, 0};
    int result = m_tree.Insert(entry.strKey.data(), u32(entry.strKey.size()), entry.strValue.data(),
                               u32(entry.strValue.size()), &cursor);
    // The model has not been changed yet, so this still tells whether the key was there before the
    // insert.
    bool present = CountInModel(entry.strKey) != 0;
    if (present && !GetParam().shape.bDuplicates) {
      ASSERT_EQ(result, 5);
      // The cursor must name the entry already stored, whose bytes can differ from the key
      // offered: "A" is refused because of a stored "a".
      ASSERT_EQ(EntryAt(cursor).strKey, m_model.find(entry.strKey)->first);
      return;
    }
    ASSERT_EQ(result, 0);
    // Reading back through the returned cursor shows that it followed the new entry through any
    // leaf split.
    CBPTreeEntry stored = EntryAt(cursor);
    ASSERT_EQ(stored.strKey, entry.strKey);
    ASSERT_EQ(stored.strValue, entry.strValue);
    m_model.emplace(entry.strKey, entry.strValue);
  }

  void DoFind() {
    std::string key = RandomKey();
    u32 mode = m_random() % 3;
    // A miss must leave the cursor untouched, so it starts with a recognizable position.
    CBPTree::CURSOR cursor = {7, 7};
    int found = m_tree.Find(key.data(), u32(key.size()), &cursor, mode);
    size_t count = CountInModel(key);
    ASSERT_EQ(found, count != 0 ? 1 : 0);
    if (!found) {
      ASSERT_EQ(cursor.dwLeaf, 7u);
      return;
    }
    CBPTreeEntry entry = EntryAt(cursor);
    ASSERT_TRUE(KeysEqual(entry.strKey, key));
    if (!GetParam().shape.bDuplicates) {
      // Zero-filled and one byte longer than any value, so c_str() ends where the value does.
      std::string value(GetParam().shape.cbMaxValue + 1, '\0');
      m_tree.ReadValue(key.data(), u32(key.size()), &value[0], u32(value.size()), mode);
      ASSERT_EQ(value.c_str(), entry.strValue);
    }
    if (!GetParam().shape.bDuplicates || mode == 0) return;
    // Mode 1 stands on the first equal entry and mode 2 on the last; walking from there meets all
    // of them.
    CBPTree::CURSOR outside = cursor;
    // One step outward from the claimed end must leave the run of equal keys, or fail because the
    // tree ends there.
    int edge = mode == 2 ? m_tree.MoveNext(&outside, 1, 1)
                         : CBPTreeAccess::Impl(m_tree).MovePrev(&outside, 1, 1);
    if (edge == 0) {
      ASSERT_FALSE(KeysEqual(EntryAt(outside).strKey, key));
    }
    // The cursor already stands on one equal entry, so a run of 4 needs 3 steps inward. Together
    // with the outward step this pins down the ends and the length of the run.
    for (size_t i = 1; i < count; ++i) {
      int moved = mode == 1 ? m_tree.MoveNext(&cursor, 1, 1)
                            : CBPTreeAccess::Impl(m_tree).MovePrev(&cursor, 1, 1);
      ASSERT_EQ(moved, 0);
      ASSERT_TRUE(KeysEqual(EntryAt(cursor).strKey, key));
    }
  }

  void DoEraseKey() {
    std::string key = RandomKey();
    u32 mode = m_random() % 3;
    if (!GetParam().shape.bDuplicates) {
      auto it = m_model.find(key);
      // EraseString is used only for text keys, where c_str() names the same key, terminator
      // included. A zero byte inside the other kinds would cut the key short.
      int result = m_random() % 2 || GetParam().keys != kNoCaseText
                       ? m_tree.EraseKey(key.data(), u32(key.size()), mode)
                       : m_tree.EraseString(key.c_str(), mode);
      ASSERT_EQ(result, it == m_model.end() ? 4 : 0);
      if (it != m_model.end()) m_model.erase(it);
      return;
    }
    // Which of several equal entries goes is the tree's choice: read it before it goes.
    CBPTree::CURSOR cursor = {0, 0};
    if (!m_tree.Find(key.data(), u32(key.size()), &cursor, mode)) {
      ASSERT_EQ(CountInModel(key), 0u);
      ASSERT_EQ(m_tree.EraseKey(key.data(), u32(key.size()), mode), 4);
      return;
    }
    // The entry must be read before the delete, after which the cursor may stand on another entry
    // or on a leaf that is gone.
    CBPTreeEntry entry = EntryAt(cursor);
    ASSERT_EQ(m_tree.Delete(&cursor), 0);
    RemoveFromModel(entry);
  }

  void DoDeleteAt() {
    // Also keeps the modulus below from being zero.
    if (m_model.empty()) return;
    CBPTree::CURSOR cursor = CursorAt(u32(m_random() % m_model.size()));
    CBPTreeEntry entry = EntryAt(cursor);
    ASSERT_EQ(m_tree.Delete(&cursor), 0);
    RemoveFromModel(entry);
  }

  void DoSetValue() {
    if (m_model.empty() || GetParam().shape.cbMaxValue == 0) return;
    CBPTree::CURSOR cursor = CursorAt(u32(m_random() % m_model.size()));
    CBPTreeEntry entry = EntryAt(cursor);
    std::string value = RandomValue();
    // SetValue with length 0 leaves the old value in place, so an empty value here would make the
    // model differ from the tree.
    if (value.empty()) value = "z";
    m_tree.SetValue(&cursor, value.data(), u32(value.size()));
    RemoveFromModel(entry);
    m_model.emplace(entry.strKey, value);
    ASSERT_EQ(EntryAt(cursor).strValue, value);
  }

  // Both directions over the whole tree, against the checker's reading of the leaves.
  void DoWalk() {
    std::vector<CBPTreeEntry> entries;
    ASSERT_EQ(test::CheckBPTree(m_tree, &entries), "");
    if (entries.empty()) {
      CBPTree::CURSOR cursor;
      EXPECT_THROW(m_tree.First(&cursor), CException);
      return;
    }
    CBPTree::CURSOR cursor;
    m_tree.First(&cursor);
    for (size_t i = 0;; ++i) {
      CBPTreeEntry entry = EntryAt(cursor);
      ASSERT_EQ(entry.strKey, entries[i].strKey);
      ASSERT_EQ(entry.strValue, entries[i].strValue);
      CBPTree::CURSOR before = cursor;
      // A refused step must leave the cursor on the last entry; the backward walk below starts
      // from there.
      if (m_tree.MoveNext(&cursor, 1, 1) != 0) {
        ASSERT_EQ(i + 1, entries.size());
        ASSERT_EQ(cursor.dwLeaf, before.dwLeaf);
        ASSERT_EQ(cursor.dwIndex, before.dwIndex);
        break;
      }
    }
    for (size_t i = entries.size() - 1;; --i) {
      ASSERT_EQ(EntryAt(cursor).strKey, entries[i].strKey);
      if (CBPTreeAccess::Impl(m_tree).MovePrev(&cursor, 1, 1) != 0) {
        ASSERT_EQ(i, 0u);
        break;
      }
    }
  }

  test::CTempFolder m_folder;
  std::string m_strFolder;
  CFileSystem::IContext* m_pContext = nullptr;
  CBPTree m_tree;
  PFNKEYCOMPARE m_pfnCompare = nullptr;
  std::mt19937 m_random;
  // The null function is never called, because SetUp replaces the model while it is still empty.
  CModel m_model{CKeyLess{nullptr}};
};

TEST_P(BTreeModelTest, RandomOperationsKeepTheTreeEqualToTheModel) {
  const CModelCase& c = GetParam();
  const u32 seed = ChooseSeed();
  std::cout << "[ seed     ] " << c.pszName << ": UGBM_BTREE_SEED=" << seed << std::endl;
  SCOPED_TRACE("UGBM_BTREE_SEED=" + std::to_string(seed));
  // Nothing draws from the generator before this line, so the seed alone determines the run.
  m_random.seed(seed);

  u32 changes = 0;
  for (u32 step = 0; step < c.nOperations; ++step) {
    u32 roll = m_random() % 100;
    bool grow = m_model.size() < c.nTargetSize;
    bool changed = true;
    // Below the target size, of 100 rolls 50 insert, 12 erase by key and 13 delete by position. At
    // or above it the shares are 25, 37 and 13, which pulls the size back.
    if (roll < (grow ? 50u : 25u)) {
      DoInsert();
    } else if (roll < 62) {
      DoEraseKey();
    } else if (roll < 75) {
      DoDeleteAt();
    } else if (roll < 80) {
      DoSetValue();
    } else if (roll < 99) {
      DoFind();
      changed = false;
    } else {
      // Closing and reopening must bring back the same entries; the count is compared at once and
      // the contents at the next check.
      m_tree.Close();
      Open();
      ASSERT_EQ(m_tree.GetCount(), m_model.size());
    }
    if (step % c.nWalkEvery == 0) DoWalk();
    // A failed ASSERT leaves only the helper it stands in, so the loop has to stop itself.
    if (HasFatalFailure()) return;
    ASSERT_EQ(m_tree.GetCount(), m_model.size());
    if (changed && ++changes % c.nCheckEvery == 0) {
      CheckAgainstModel();
      if (HasFatalFailure()) return;
    }
  }
  // The last operations may fall between two periodic checks, so both run once more.
  DoWalk();
  CheckAgainstModel();
}

INSTANTIATE_TEST_SUITE_P(Shapes, BTreeModelTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CModelCase>& info) {
                           // googletest needs these names to be unique and made of letters, digits
                           // and underscores.
                           return std::string(info.param.pszName);
                         });

}  // namespace
}  // namespace ugbm
