// The buffering shared by the digests that compress 64-byte blocks (MD5, SHA-256): the stream's
// tail waits in a block buffer, full blocks go to the algorithm's compression function, and
// finishing pads a copy of the tail so that the stream can go on afterwards. The digest of the
// bytes given so far is cached until the next Update.
//
// TAlgorithm supplies: kStateWords, kDigestSize, kBigEndian (byte order of the length field and
// of the state words in the digest), the initial chaining values kInitialState, and
// Compress(state, block).
#pragma once

#include <string.h>

#include "ugbm/storage/hash.h"

namespace ugbm {

template <class TAlgorithm>
class CBlockDigest : public CHash::IAlgorithm {
public:
  static const u32 kBlockSize = 64;
  static const u32 kStateWords = TAlgorithm::kStateWords;
  static const u32 kDigestSize = TAlgorithm::kDigestSize;

  CBlockDigest() { Reset(); }

  int Update(const void* data, u32 length) override {
    if (data == nullptr || length == 0) return 2;
    const u8* pb = static_cast<const u8*>(data);
    while (length != 0) {
      u32 n = kBlockSize - m_dwFill;
      if (n > length) n = length;
      memcpy(m_abBlock + m_dwFill, pb, n);
      pb += n;
      length -= n;
      m_dwCount += n;
      m_dwFill += n;
      if (m_dwFill == kBlockSize) {
        TAlgorithm::Compress(m_adwState, m_abBlock);
        m_dwFill = 0;
      }
    }
    m_dwDigestValid = 0;
    return 0;
  }

  u32 GetDigestSize() override { return kDigestSize; }

  int GetDigest(void* buffer, u32 length) override {
    if (buffer == nullptr || length == 0) return 2;
    if (!m_dwDigestValid) Finish();
    memcpy(buffer, m_abDigest, length < kDigestSize ? length : kDigestSize);
    return 0;
  }

  void Reset() override {
    memcpy(m_adwState, TAlgorithm::kInitialState, sizeof m_adwState);
    m_dwCount = 0;
    m_dwFill = 0;
    m_dwDigestValid = 0;
  }

private:
  // Pads a copy of the tail into a copy of the state; the stream itself stays as it was.
  void Finish() {
    u32 adwState[kStateWords];
    u8 abBlock[kBlockSize];
    memcpy(adwState, m_adwState, sizeof adwState);
    memcpy(abBlock, m_abBlock, m_dwFill);
    u32 dwUsed = m_dwFill;
    abBlock[dwUsed++] = 0x80;
    if (dwUsed > kBlockSize - 8) {
      memset(abBlock + dwUsed, 0, kBlockSize - dwUsed);
      TAlgorithm::Compress(adwState, abBlock);
      dwUsed = 0;
    }
    memset(abBlock + dwUsed, 0, kBlockSize - 8 - dwUsed);
    // The length in bits as 64 bits, from a byte count that is itself only 32 bits wide.
    u32 dwHigh = m_dwCount >> 29;
    u32 dwLow = m_dwCount << 3;
    if (TAlgorithm::kBigEndian) {
      PutWord(abBlock + 56, dwHigh);
      PutWord(abBlock + 60, dwLow);
    } else {
      PutWord(abBlock + 56, dwLow);
      PutWord(abBlock + 60, dwHigh);
    }
    TAlgorithm::Compress(adwState, abBlock);
    for (u32 i = 0; i < kDigestSize / 4; ++i) PutWord(m_abDigest + 4 * i, adwState[i]);
    m_dwDigestValid = 1;
  }

  static void PutWord(u8* pb, u32 dw) {
    for (int i = 0; i < 4; ++i) {
      int shift = TAlgorithm::kBigEndian ? 24 - 8 * i : 8 * i;
      pb[i] = static_cast<u8>(dw >> shift);
    }
  }

  u32 m_adwState[kStateWords];  // chaining state after the last full block
  u32 m_dwCount;                // bytes given since the last Reset, modulo 2^32
  u8 m_abBlock[kBlockSize];     // the tail not yet compressed
  u32 m_dwFill;                 // bytes in m_abBlock, 0 to 63 between calls
  u32 m_dwDigestValid;          // nonzero while m_abDigest holds the digest of the stream
  u8 m_abDigest[kDigestSize];
};

}  // namespace ugbm
