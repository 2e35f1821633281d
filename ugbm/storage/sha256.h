// SHA-256 (FIPS 180-2) as an incremental CHash::IAlgorithm; the whole state lives in the object.
// One object serves one thread at a time.
#pragma once

#include "ugbm/storage/block_digest.h"

namespace ugbm {

struct SHA256_ALGORITHM {
  static const u32 kStateWords = 8;
  static const u32 kDigestSize = 32;
  static const bool kBigEndian = true;
  static const u32 kInitialState[8];
  static void Compress(u32* state, const u8* block);
};

class CSHA256 final : public CBlockDigest<SHA256_ALGORITHM> {};

}  // namespace ugbm
