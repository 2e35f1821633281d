/*
 * Turns bytes or text into hexadecimal digests. HashStringToHex measures the text and calls
 * HashToHex, which runs an algorithm from Create and formats its digest with ToHex.
 */
#include "ugbm/storage/hash.h"

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <new>

#include "ugbm/storage/md5.h"
#include "ugbm/storage/sha256.h"

namespace ugbm {

CHash::IAlgorithm* CHash::Create(int code) {
  switch (code) {
    case MD5: return new (std::nothrow) CMD5();
    case SHA256: return new (std::nothrow) CSHA256();
    default: return nullptr;
  }
}

int CHash::ToHex(const void* data, u32 length, char* out, u32 outSize, int lowerCase) {
  if (data == nullptr || length == 0 || out == nullptr || outSize < 3) return 2;
  // n is the odd number of bytes written: whole bytes' digits and the terminator. 2 * length + 1
  // is computed in 64 bits so that a huge length cannot wrap.
  u64 qwAll = 2 * u64(length) + 1;
  // For 3 bytes qwAll is 7. A buffer of 7 or more gives n = 7, all six digits; one of 6 gives n =
  // 5, two whole bytes and the terminator.
  u32 n = outSize > qwAll ? u32(qwAll) : (outSize % 2 != 0 ? outSize : outSize - 1);
  const char* digits = lowerCase ? "0123456789abcdef" : "0123456789ABCDEF";
  const u8* pb = static_cast<const u8*>(data);
  for (u32 i = 0; i < (n - 1) / 2; ++i) {
    out[2 * i] = digits[pb[i] >> 4];
    out[2 * i + 1] = digits[pb[i] & 0x0F];
  }
  out[n - 1] = 0;
  return 0;
}

int CHash::HashToHex(const void* data, u32 length, int code, char* out, u32 outSize,
                     int lowerCase) {
  std::unique_ptr<IAlgorithm> algorithm(Create(code));
  if (!algorithm) return 2;
  u32 dwSize = algorithm->GetDigestSize();
  // If malloc fails, the null buffer reaches ToHex, which answers 2.
  std::unique_ptr<u8, decltype(&free)> digest(static_cast<u8*>(malloc(dwSize)), &free);
  // Update refuses null or empty data and leaves the stream as it was, so the result is then the
  // digest of the empty message.
  algorithm->Update(data, length);
  algorithm->GetDigest(digest.get(), dwSize);
  return ToHex(digest.get(), dwSize, out, outSize, lowerCase);
}

int CHash::HashStringToHex(const char* text, int code, char* out, u32 outSize, int lowerCase) {
  // A null text hashes like an empty one.
  u32 length = text != nullptr ? u32(strlen(text)) : 0;
  return HashToHex(text, length, code, out, outSize, lowerCase);
}

}  // namespace ugbm
