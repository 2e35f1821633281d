// The kept same-hash lists and listed names: what is found after keeping, forgetting, stopping
// the names and reaching the bound on bytes.
#include "ugbm/database/kept_lists.h"

#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ugbm/byte_order.h"

namespace ugbm {
namespace {

const u32 kHash = 16;

// A hash per number, and another one with the same first 8 bytes (the same key).
std::string HashOf(u32 n, char tail = 'x') {
  std::string hash(8, '\0');
  for (int i = 0; i < 4; ++i) hash[i] = static_cast<char>(n >> (8 * i));
  hash.append(kHash - 8, tail);
  return hash;
}
const u8* Bytes(const std::string& s) { return reinterpret_cast<const u8*>(s.data()); }

std::vector<u32> Ids(const CKeptLists::KEPTLIST* list) {
  return list ? std::vector<u32>(list->Ids(), list->Ids() + list->nIds) : std::vector<u32>{9999};
}

// A master's state whose attribute ids are stored as a record holds them.
struct CMaster {
  CKeptLists::MASTERSTATE state;
  u8 abAtts[12];
  explicit CMaster(u32 master, const char* comment) {
    for (u32 i = 0; i < 3; ++i) StoreU32(abAtts + 4 * i, 10 * master + i);
    state = {master, 7, 8, 3, comment, static_cast<u32>(strlen(comment)), abAtts, 3};
  }
};

TEST(KeptListsTest, KeepsListsAndMastersByTheirWholeHash) {
  CKeptLists kept;
  const std::string a = HashOf(1), twin = HashOf(1, 'y');
  kept.Keep(Bytes(a), kHash, std::vector<u32>{2, 3}.data(), 2, false);
  EXPECT_EQ(Ids(kept.Find(Bytes(a), kHash)), (std::vector<u32>{2, 3}));
  EXPECT_EQ(kept.Find(Bytes(twin), kHash), nullptr);

  const CMaster master(1, "a comment");
  kept.KeepMaster(Bytes(twin), kHash, master.state);  // not kept: nothing
  kept.KeepMaster(Bytes(a), kHash, master.state);
  const CKeptLists::KEPTLIST* list = kept.Find(Bytes(a), kHash);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Ids(list), (std::vector<u32>{2, 3}));
  EXPECT_EQ(list->dwMaster, 1u);
  EXPECT_EQ(list->dwCommentId, 3u);
  EXPECT_EQ(list->qwFileChanges + list->qwCommentChanges, 15u);
  EXPECT_EQ(std::vector<u32>(list->Atts(), list->Atts() + list->nAtts),
            (std::vector<u32>{10, 11, 12}));
  EXPECT_EQ(std::string(list->Comment(), list->cchComment), "a comment");
  EXPECT_EQ(list->Comment()[list->cchComment], '\0');

  // The twin takes the place, and with it goes what was kept of the master.
  kept.Keep(Bytes(twin), kHash, std::vector<u32>{5}.data(), 1, true);
  EXPECT_EQ(kept.Find(Bytes(a), kHash), nullptr);
  ASSERT_NE(kept.Find(Bytes(twin), kHash), nullptr);
  EXPECT_EQ(kept.Find(Bytes(twin), kHash)->dwMaster, 0u);
  EXPECT_TRUE(kept.Find(Bytes(twin), kHash)->bLongFile);
  kept.Forget(Bytes(a), kHash);  // another hash's list stays
  EXPECT_NE(kept.Find(Bytes(twin), kHash), nullptr);
  kept.Forget(Bytes(twin), kHash);
  EXPECT_EQ(kept.Find(Bytes(twin), kHash), nullptr);
  EXPECT_EQ(kept.GetKeptBytes(), 0u);
}

// Names outlive the lists that go while they are listed, lists outlive the names that stop.
TEST(KeptListsTest, NamesAndListsGoTheirOwnWays) {
  CKeptLists kept;
  const std::string a = HashOf(1), b = HashOf(2), c = HashOf(3);
  kept.Keep(Bytes(a), kHash, std::vector<u32>{2}.data(), 1, false);
  u32 looks = 0;
  while (!kept.CountLook()) ASSERT_LT(++looks, 100000u);
  EXPECT_FALSE(kept.CountLook());  // once only
  kept.StartNames();
  EXPECT_TRUE(kept.AddName(Bytes(a), kHash));
  EXPECT_TRUE(kept.AddName(Bytes(b), kHash));
  EXPECT_TRUE(kept.IsListed());
  EXPECT_TRUE(kept.HoldsName(Bytes(HashOf(2, 'z')), kHash));  // a name is its key
  EXPECT_FALSE(kept.HoldsName(Bytes(c), kHash));

  kept.ForgetLists();
  EXPECT_EQ(kept.Find(Bytes(a), kHash), nullptr);
  EXPECT_TRUE(kept.HoldsName(Bytes(a), kHash));
  kept.Keep(Bytes(b), kHash, std::vector<u32>{4}.data(), 1, false);
  kept.Keep(Bytes(c), kHash, std::vector<u32>{6}.data(), 1, false);

  kept.StopNames();
  EXPECT_FALSE(kept.IsListed());
  EXPECT_FALSE(kept.CountLook());
  EXPECT_EQ(Ids(kept.Find(Bytes(b), kHash)), (std::vector<u32>{4}));
  EXPECT_EQ(Ids(kept.Find(Bytes(c), kHash)), (std::vector<u32>{6}));
  kept.Forget(Bytes(b), kHash);
  kept.Keep(Bytes(b), kHash, std::vector<u32>{8}.data(), 1, false);
  EXPECT_EQ(Ids(kept.Find(Bytes(b), kHash)), (std::vector<u32>{8}));

  kept.Clear();
  EXPECT_EQ(kept.Find(Bytes(b), kHash), nullptr);
  EXPECT_FALSE(kept.IsListed());
  EXPECT_EQ(kept.GetKeptBytes(), 0u);
}

// Far more lists than the bound holds: the bytes stay within it, the latest list is always
// found, lists that go can be kept again, and one too long is never kept.
TEST(KeptListsTest, StaysWithinItsBound) {
  CKeptLists kept;
  std::vector<u32> ids(100, 7);
  size_t most = 0;
  for (u32 n = 1; n <= 20000; ++n) {
    const std::string hash = HashOf(n);
    kept.Keep(Bytes(hash), kHash, ids.data(), static_cast<u32>(ids.size()), false);
    ASSERT_NE(kept.Find(Bytes(hash), kHash), nullptr) << n;
    const CMaster master(n, "some words");
    kept.KeepMaster(Bytes(hash), kHash, master.state);
    most = std::max(most, kept.GetKeptBytes());
  }
  EXPECT_LE(most, size_t(4) << 20);
  EXPECT_GT(most, size_t(3) << 20);
  u32 found = 0;
  for (u32 n = 1; n <= 20000; ++n) found += kept.Find(Bytes(HashOf(n)), kHash) != nullptr;
  EXPECT_LT(found, 20000u);
  EXPECT_GT(found, 1000u);

  std::vector<u32> many(1025, 1);
  kept.Keep(Bytes(HashOf(1)), kHash, many.data(), static_cast<u32>(many.size()), false);
  EXPECT_EQ(kept.Find(Bytes(HashOf(1)), kHash), nullptr);
}

}  // namespace
}  // namespace ugbm
