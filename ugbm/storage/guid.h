// A 16-byte GUID kept as its stored bytes: a u32 and two u16 little-endian, then eight bytes.
// This is the layout in which tree headers and settings files carry key orders and library ids.
#pragma once

#include <string.h>

#include "ugbm/types.h"

namespace ugbm {

struct CGuid {
  u8 abBytes[16];

  bool operator==(const CGuid& other) const {
    return memcmp(abBytes, other.abBytes, sizeof abBytes) == 0;
  }
  bool operator!=(const CGuid& other) const { return !(*this == other); }
};

// The GUID {d1-d2-d3-b0b1-b2b3b4b5b6b7} in its stored layout.
constexpr CGuid MakeGuid(u32 d1, u16 d2, u16 d3, u8 b0, u8 b1, u8 b2, u8 b3, u8 b4, u8 b5, u8 b6,
                         u8 b7) {
  return CGuid{{static_cast<u8>(d1), static_cast<u8>(d1 >> 8), static_cast<u8>(d1 >> 16),
                static_cast<u8>(d1 >> 24), static_cast<u8>(d2), static_cast<u8>(d2 >> 8),
                static_cast<u8>(d3), static_cast<u8>(d3 >> 8), b0, b1, b2, b3, b4, b5, b6, b7}};
}

}  // namespace ugbm
