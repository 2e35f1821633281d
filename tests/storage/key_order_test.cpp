/*
 * Runs the key comparisons in ascending and descending form over tables of key pairs, then checks
 * the table that ties each GUID to its comparison. The ordering tests send their rows through
 * ExpectOrder, so one expected value covers both directions. Keys travel as pointer and length,
 * which lets rows hold NUL bytes. The last test ties the halves together: a GUID's raw bytes must
 * lead to the function that the ordering tests call.
 */
#include "ugbm/storage/key_order.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>

namespace ugbm {
namespace {

struct KeyCase {
  std::string key1;
  std::string key2;
  int expected;
};

// Matches exact values, so a comparison has to return -1, 0 or 1, not just some negative or
// positive number. The arguments keep their order for the reversed form: a row expecting -1 needs
// 1 from it.
void ExpectOrder(PFNKEYCOMPARE compare, PFNKEYCOMPARE reversed, const KeyCase& c) {
  u32 len1 = static_cast<u32>(c.key1.size()), len2 = static_cast<u32>(c.key2.size());
  EXPECT_EQ(c.expected, compare(c.key1.data(), len1, c.key2.data(), len2)) << c.key1;
  EXPECT_EQ(-c.expected, reversed(c.key1.data(), len1, c.key2.data(), len2)) << c.key1;
}

// The explicit length keeps embedded NULs: built from the pointer alone, "\x01\x00" would become a
// one-byte key.
std::string B(const char* bytes, size_t n) { return std::string(bytes, n); }

TEST(KeyOrder, BytesCompareLengthFirst) {
  KeyCase cases[] = {
      {B("\x02", 1), B("\x01\x00", 2), -1},
      {B("\x01\x00", 2), B("\x01\x00", 2), 0},
      {B("\x01\x01", 2), B("\x01\x00", 2), 1},
      {B("\xFF", 1), B("\x00\x00", 2), -1},
      {B("\x80", 1), B("\x7F", 1), 1},  // unsigned bytes
      {"", "", 0},
      {"abcd", "abce", -1},
      // Longer keys: the first differing byte decides, in whichever word or tail it lies.
      {"0123456789ABCDEF", "0123456789ABCDEF", 0},
      {B("0123456\x80", 8), B("0123456\x7F", 8), 1},
      {B("\x01" "1234567", 8), B("\x02" "0000000", 8), -1},
      {"01234567" "89ABCDEF", "01234567" "89ABCDEE", 1},
      {"01234567" "89ABCDEF" "xyz", "01234567" "89ABCDEF" "xzz", -1},
      {"01234567" "89ABCDEF" "z", "01234567" "89ABCDEF" "a", 1},
      {B("01234567" "\x80", 9), B("01234567" "\x7F", 9), 1},  // unsigned in the tail too
      {"01234567" "89ABCDEF", "01234568" "09ABCDEF", -1},
  };
  // In the first row 02 comes before 01 00 although its byte is larger, because the lengths, 1 and
  // 2, decide first.
  for (const KeyCase& c : cases) ExpectOrder(CompareKeyBytes, CompareKeyBytesDesc, c);
}

TEST(KeyOrder, StringsCompareUpToTheirNul) {
  KeyCase cases[] = {
      {B("ab\0x", 4), B("ab\0yz", 5), 0},  // whatever follows the NUL
      {B("ab\0", 3), B("abc\0", 4), -1},
      {B("\x80\0", 2), B("A\0", 2), 1},  // unsigned
      {B("_\0", 2), B("a\0", 2), -1},
      {B("a\0", 2), B("A\0", 2), 1},
      {B("ab", 2), B("ab\0", 3), 0},  // no NUL: the key ends at its length
      {"", B("\0", 1), 0},
  };
  for (const KeyCase& c : cases) ExpectOrder(CompareKeyString, CompareKeyStringDesc, c);
}

TEST(KeyOrder, NoCaseFoldsLettersAndOrdersHighBytesFirst) {
  KeyCase cases[] = {
      {B("Raw.JPG\0", 8), B("raw.jpg\0", 8), 0},
      {B("ab\0x", 4), B("AB\0yz", 5), 0},
      {B("\x80\0", 2), B("A\0", 2), -1},
      {B("a\0", 2), B("_\0", 2), -1},
      {B("ab\0", 3), B("abc\0", 4), -1},
      {B("abc", 3), B("abd", 3), -1},  // no NUL: the key ends at its length
      {B("\xE0\0", 2), B("\xC0\0", 2), 1},
  };
  // 0x80 against "A" gives -1 here but 1 in the string order, so the two cannot be swapped for
  // data already sorted.
  for (const KeyCase& c : cases) ExpectOrder(CompareKeyNoCase, CompareKeyNoCaseDesc, c);
}

TEST(KeyOrder, TextOrdersReadNothingPastTheLength) {
  // Keys without a NUL whose buffers differ right after their length.
  const char* key1 = "abX";
  const char* key2 = "abY";
  for (PFNKEYCOMPARE compare :
       {CompareKeyString, CompareKeyStringDesc, CompareKeyNoCase, CompareKeyNoCaseDesc}) {
    // Only "ab" lies within length 2; one byte further, X against Y would make the result nonzero.
    EXPECT_EQ(0, compare(key1, 2, key2, 2));
    EXPECT_EQ(0, compare(nullptr, 0, nullptr, 0));
  }
}

TEST(KeyOrder, GuidsAreStoredAsTheFormatFixesThem) {
  struct Case {
    const CGuid& guid;
    const char* bytes;
    PFNKEYCOMPARE compare;
  } cases[] = {
      {GUID_KEYORDER_BYTES, "\x54\x99\xFB\x9D\x41\xA3\xFC\x44\x98\x8F\xDE\xFC\x5D\x2B\x09\x7F",
       CompareKeyBytes},
      {GUID_KEYORDER_BYTES_DESC,
       "\x94\x2A\x88\xDE\x5E\x11\x70\x4B\xA3\x90\x09\x64\xA8\x8B\x55\x81", CompareKeyBytesDesc},
      {GUID_KEYORDER_STRING, "\x09\xCC\xF6\x0F\x88\xE2\x5B\x47\xBC\x63\x89\x9F\x90\x16\x4B\xAE",
       CompareKeyString},
      {GUID_KEYORDER_STRING_DESC,
       "\xD1\xB4\xEF\x1F\x60\xA0\x9C\x45\x90\x40\x48\x27\x47\x17\x0F\xDF", CompareKeyStringDesc},
      {GUID_KEYORDER_NOCASE, "\xBA\x48\x9E\xB2\x95\x94\x03\x47\xAF\x91\x48\x82\xB6\x55\x11\xF7",
       CompareKeyNoCase},
      {GUID_KEYORDER_NOCASE_DESC,
       "\xDA\x55\x7C\xB8\x0E\x25\xFA\x48\x8D\x6A\x35\xE7\x21\x31\xE8\xB4", CompareKeyNoCaseDesc},
  };
  // Walks g_aKeyOrders in step with the cases, so the rows must keep that table's order.
  int index = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(0, memcmp(c.guid.abBytes, c.bytes, 16)) << index;
    EXPECT_TRUE(g_aKeyOrders[index].guid == c.guid) << index;
    EXPECT_EQ(c.compare, g_aKeyOrders[index].pfnCompare) << index;
    // A copy built from the literal bytes makes the lookup match by value, not by the address of a
    // constant.
    CGuid stored;
    memcpy(stored.abBytes, c.bytes, 16);
    EXPECT_EQ(c.compare, FindKeyCompare(stored)) << index;
    ++index;
  }
  CGuid unknown = GUID_KEYORDER_NOCASE;
  // Turns the last byte from F7 into F6: a GUID differing in one bit must find nothing.
  unknown.abBytes[15] ^= 1;
  EXPECT_EQ(nullptr, FindKeyCompare(unknown));
}

}  // namespace
}  // namespace ugbm
