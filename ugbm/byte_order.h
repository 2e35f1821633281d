// Little-endian u32 fields, the byte order of every stored integer, at any alignment.
#pragma once

#include "ugbm/types.h"

namespace ugbm {

inline u32 LoadU32(const void* field) {
  const u8* pb = static_cast<const u8*>(field);
  return static_cast<u32>(pb[0]) | static_cast<u32>(pb[1]) << 8 |
         static_cast<u32>(pb[2]) << 16 | static_cast<u32>(pb[3]) << 24;
}

inline void StoreU32(void* field, u32 value) {
  u8* pb = static_cast<u8*>(field);
  for (int i = 0; i < 4; ++i) pb[i] = static_cast<u8>(value >> (8 * i));
}

}  // namespace ugbm
