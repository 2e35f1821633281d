// MD5 (RFC 1321) as an incremental CHash::IAlgorithm; the whole state lives in the object.
// One object serves one thread at a time.
#pragma once

#include "ugbm/storage/block_digest.h"

namespace ugbm {

struct MD5_ALGORITHM {
  static const u32 kStateWords = 4;
  static const u32 kDigestSize = 16;
  static const bool kBigEndian = false;
  static const u32 kInitialState[4];
  static void Compress(u32* state, const u8* block);
};

class CMD5 final : public CBlockDigest<MD5_ALGORITHM> {};

}  // namespace ugbm
