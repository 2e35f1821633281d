// Key orders: the six comparison functions of B+ tree keys and the GUIDs that name them.
//
// A stored tree carries the GUID of its order; the GUIDs are format identifiers and never
// change. Every function answers exactly -1, 0 or 1, holds no state and may be called from any
// thread.
#pragma once

#include "ugbm/storage/guid.h"
#include "ugbm/types.h"

namespace ugbm {

// Negative when key1 orders before key2, 0 when equal, positive after.
typedef int (*PFNKEYCOMPARE)(const char* key1, u32 len1, const char* key2, u32 len2);

// Bytes unsigned when the lengths are equal; otherwise the shorter key first, whatever its bytes.
int CompareKeyBytes(const char* key1, u32 len1, const char* key2, u32 len2);
int CompareKeyBytesDesc(const char* key1, u32 len1, const char* key2, u32 len2);
// The keys as NUL-terminated texts in unsigned byte order. A key without a NUL within its length
// is taken as if it ended at its length; nothing past the length is read.
int CompareKeyString(const char* key1, u32 len1, const char* key2, u32 len2);
int CompareKeyStringDesc(const char* key1, u32 len1, const char* key2, u32 len2);
// The keys as NUL-terminated texts in CNoCaseString order (same handling of a missing NUL).
int CompareKeyNoCase(const char* key1, u32 len1, const char* key2, u32 len2);
int CompareKeyNoCaseDesc(const char* key1, u32 len1, const char* key2, u32 len2);

// {9DFB9954-A341-44FC-988F-DEFC5D2B097F}
constexpr CGuid GUID_KEYORDER_BYTES =
    MakeGuid(0x9DFB9954, 0xA341, 0x44FC, 0x98, 0x8F, 0xDE, 0xFC, 0x5D, 0x2B, 0x09, 0x7F);
// {DE882A94-115E-4B70-A390-0964A88B5581}
constexpr CGuid GUID_KEYORDER_BYTES_DESC =
    MakeGuid(0xDE882A94, 0x115E, 0x4B70, 0xA3, 0x90, 0x09, 0x64, 0xA8, 0x8B, 0x55, 0x81);
// {0FF6CC09-E288-475B-BC63-899F90164BAE}
constexpr CGuid GUID_KEYORDER_STRING =
    MakeGuid(0x0FF6CC09, 0xE288, 0x475B, 0xBC, 0x63, 0x89, 0x9F, 0x90, 0x16, 0x4B, 0xAE);
// {1FEFB4D1-A060-459C-9040-482747170FDF}
constexpr CGuid GUID_KEYORDER_STRING_DESC =
    MakeGuid(0x1FEFB4D1, 0xA060, 0x459C, 0x90, 0x40, 0x48, 0x27, 0x47, 0x17, 0x0F, 0xDF);
// {B29E48BA-9495-4703-AF91-4882B65511F7}
constexpr CGuid GUID_KEYORDER_NOCASE =
    MakeGuid(0xB29E48BA, 0x9495, 0x4703, 0xAF, 0x91, 0x48, 0x82, 0xB6, 0x55, 0x11, 0xF7);
// {B87C55DA-250E-48FA-8D6A-35E72131E8B4}
constexpr CGuid GUID_KEYORDER_NOCASE_DESC =
    MakeGuid(0xB87C55DA, 0x250E, 0x48FA, 0x8D, 0x6A, 0x35, 0xE7, 0x21, 0x31, 0xE8, 0xB4);

// One entry of the key-order table.
struct CKeyOrder {
  CGuid guid;
  PFNKEYCOMPARE pfnCompare;
};

// The six key orders in lookup order: bytes, bytes descending, string, string descending,
// no-case, no-case descending.
extern const CKeyOrder g_aKeyOrders[6];

// The comparison function of the first table entry whose GUID equals guid; null for none.
PFNKEYCOMPARE FindKeyCompare(const CGuid& guid);

}  // namespace ugbm
