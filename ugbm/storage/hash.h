// Message digests and hexadecimal text.
//
// The engine names things with digests: key folders of a transaction log and the kernel objects of
// a reader/writer guard by the SHA-256 of a text, folders of imported copies by its MD5, and the
// seed of unique names by the SHA-256 of the current time. File hashes stored in the database are
// written as hexadecimal text with ToHex.
//
// No shared state: one algorithm object serves one thread at a time; the static functions may run
// in any number of threads at once.
#pragma once

#include "ugbm/object.h"
#include "ugbm/types.h"

namespace ugbm {

class CHash {
public:
  // Algorithm codes.
  enum { MD5 = 2, SHA256 = 4 };

  // An incremental digest. Update appends bytes; GetDigest gives the digest of everything given
  // so far without ending the stream, so more Updates may follow.
  class IAlgorithm : public CObject {
  public:
    ~IAlgorithm() override {}
    // Appends length bytes. 2 (and no change) when data is null or length is 0, else 0.
    virtual int Update(const void* data, u32 length) = 0;
    virtual u32 GetDigestSize() = 0;
    // Copies the first min(length, GetDigestSize()) bytes of the digest into buffer and answers
    // 0; 2 when buffer is null or length is 0.
    virtual int GetDigest(void* buffer, u32 length) = 0;
    // Back to the empty stream.
    virtual void Reset() = 0;
  };

  // A new algorithm in its initial state for the code MD5 or SHA256, owned by the caller; null
  // for any other code or when it cannot be allocated.
  static IAlgorithm* Create(int code);

  // Writes data as hexadecimal digits with a terminating 0. A buffer of 2 * length + 1 bytes or
  // more takes all digits; a smaller one takes as many whole bytes as fit (never half a byte) and
  // bytes beyond the terminator are not touched. 2 when data or out is null, length is 0 or
  // outSize is below 3; else 0.
  static int ToHex(const void* data, u32 length, char* out, u32 outSize, int lowerCase);

  // ToHex of the digest of length bytes (0 gives the digest of the empty message) under the
  // algorithm code. 2 when the code names no algorithm, otherwise ToHex's result.
  static int HashToHex(const void* data, u32 length, int code, char* out, u32 outSize,
                       int lowerCase);

  // HashToHex of a NUL-terminated text without its terminator.
  static int HashStringToHex(const char* text, int code, char* out, u32 outSize, int lowerCase);

  CHash() = delete;
};

}  // namespace ugbm
