#include "ugbm/storage/key_order.h"

#include <string.h>

#include "ugbm/storage/no_case_string.h"

namespace ugbm {
namespace {

int Sign(int value) { return (value > 0) - (value < 0); }

// The number whose big-endian bytes are those of word as it lies in memory.
u64 BigEndian(u64 word) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return __builtin_bswap64(word);
#else
  return word;
#endif
}

// The length of a key's text: up to its first NUL, or its whole length when it holds none.
u32 TextLength(const char* key, u32 len) {
  if (len == 0) return 0;
  const void* nul = memchr(key, 0, len);
  return nul ? static_cast<u32>(static_cast<const char*>(nul) - key) : len;
}

// Unsigned byte order over the shorter length, then the shorter one first.
int CompareBytesThenLength(const char* key1, u32 len1, const char* key2, u32 len2) {
  u32 common = len1 < len2 ? len1 : len2;
  int result = common == 0 ? 0 : Sign(memcmp(key1, key2, common));
  if (result != 0 || len1 == len2) return result;
  return len1 < len2 ? -1 : 1;
}

}  // namespace

// Keys are compared eight bytes at a time: the first word that differs decides, read as a
// big-endian number, which orders as its bytes do.
int CompareKeyBytes(const char* key1, u32 len1, const char* key2, u32 len2) {
  if (len1 != len2) return len1 < len2 ? -1 : 1;
  u32 n = len1;
  for (; n >= 8; n -= 8, key1 += 8, key2 += 8) {
    u64 a, b;
    memcpy(&a, key1, 8);
    memcpy(&b, key2, 8);
    if (a != b) return BigEndian(a) < BigEndian(b) ? -1 : 1;
  }
  for (; n > 0; --n, ++key1, ++key2) {
    if (*key1 != *key2)
      return static_cast<unsigned char>(*key1) < static_cast<unsigned char>(*key2) ? -1 : 1;
  }
  return 0;
}

int CompareKeyBytesDesc(const char* key1, u32 len1, const char* key2, u32 len2) {
  return CompareKeyBytes(key2, len2, key1, len1);
}

int CompareKeyString(const char* key1, u32 len1, const char* key2, u32 len2) {
  return CompareBytesThenLength(key1, TextLength(key1, len1), key2, TextLength(key2, len2));
}

int CompareKeyStringDesc(const char* key1, u32 len1, const char* key2, u32 len2) {
  return CompareKeyString(key2, len2, key1, len1);
}

int CompareKeyNoCase(const char* key1, u32 len1, const char* key2, u32 len2) {
  return CompareNoCase(key1, TextLength(key1, len1), key2, TextLength(key2, len2));
}

int CompareKeyNoCaseDesc(const char* key1, u32 len1, const char* key2, u32 len2) {
  return CompareKeyNoCase(key2, len2, key1, len1);
}

const CKeyOrder g_aKeyOrders[6] = {
    {GUID_KEYORDER_BYTES, CompareKeyBytes},
    {GUID_KEYORDER_BYTES_DESC, CompareKeyBytesDesc},
    {GUID_KEYORDER_STRING, CompareKeyString},
    {GUID_KEYORDER_STRING_DESC, CompareKeyStringDesc},
    {GUID_KEYORDER_NOCASE, CompareKeyNoCase},
    {GUID_KEYORDER_NOCASE_DESC, CompareKeyNoCaseDesc},
};

PFNKEYCOMPARE FindKeyCompare(const CGuid& guid) {
  for (const CKeyOrder& order : g_aKeyOrders) {
    if (order.guid == guid) return order.pfnCompare;
  }
  return nullptr;
}

}  // namespace ugbm
