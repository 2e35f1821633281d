/*
 * Checks MD5 and SHA-256 against known digests by two routes: the one-call helpers that go
 * straight to hex, and an algorithm object fed through Update. The one-call result also serves as
 * the reference when the object's digest is taken in mid-stream. The remaining tests pin down the
 * buffer rules: how much GetDigest copies, how ToHex shortens its text to whole bytes, and which
 * arguments are refused with 2.
 */
#include "ugbm/storage/hash.h"

#include <string.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace ugbm {
namespace {

// The buffers fit the larger digest: 32 bytes, or 64 hex digits and a terminator. For MD5 only the
// first 16 bytes are filled, and passing GetDigestSize keeps ToHex from reading the rest.
std::string Digest(CHash::IAlgorithm& algorithm) {
  u8 ab[32];
  EXPECT_EQ(0, algorithm.GetDigest(ab, sizeof ab));
  char sz[65];
  EXPECT_EQ(0, CHash::ToHex(ab, algorithm.GetDigestSize(), sz, sizeof sz, 1));
  return sz;
}

// The final 1 asks for lower case, the spelling used in the vectors.
std::string HexOf(const std::string& text, int code) {
  char sz[65];
  EXPECT_EQ(0, CHash::HashToHex(text.data(), u32(text.size()), code, sz, sizeof sz, 1));
  return sz;
}

// One known answer. The lengths around 55 matter because padding adds at least one byte and an
// 8-byte length: 55 + 1 + 8 = 64 just fills a block, while 56 spills into a second one.
struct VECTOR {
  int code;
  std::string message;
  const char* digest;
};

// The standard suites, and runs of 'a' at the lengths where the padding needs one or two final
// blocks.
const VECTOR kVectors[] = {
    {CHash::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {CHash::MD5, "a", "0cc175b9c0f1b6a831c399e269772661"},
    {CHash::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {CHash::MD5, "message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {CHash::MD5, "abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {CHash::MD5, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {CHash::MD5,
     "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {CHash::MD5, std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {CHash::MD5, std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {CHash::MD5, std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {CHash::MD5, std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {CHash::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {CHash::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {CHash::SHA256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {CHash::SHA256, std::string(55, 'a'),
     "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {CHash::SHA256, std::string(56, 'a'),
     "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {CHash::SHA256, std::string(63, 'a'),
     "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
    {CHash::SHA256, std::string(64, 'a'),
     "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
};

TEST(HashTest, StandardVectorsInOneUpdateAndByteByByte) {
  for (const VECTOR& v : kVectors) {
    SCOPED_TRACE(std::to_string(v.code) + " of " + std::to_string(v.message.size()) + " bytes");
    EXPECT_EQ(v.digest, HexOf(v.message, v.code));
    std::unique_ptr<CHash::IAlgorithm> algorithm(CHash::Create(v.code));
    // Single bytes force the object to collect a block across calls, which one large Update may
    // never do.
    for (char c : v.message) ASSERT_EQ(0, algorithm->Update(&c, 1));
    EXPECT_EQ(v.digest, Digest(*algorithm));
  }
}

TEST(HashTest, MillionA) {
  std::unique_ptr<CHash::IAlgorithm> algorithm(CHash::Create(CHash::SHA256));
  std::string chunk(1000, 'a');
  // 1000 is 15 blocks of 64 and 40 bytes over, so most chunks begin and end inside a block.
  for (int i = 0; i < 1000; ++i) algorithm->Update(chunk.data(), u32(chunk.size()));
  EXPECT_EQ("cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", Digest(*algorithm));
}

TEST(HashTest, CreateKnowsTwoCodes) {
  for (int code : {0, 1, 3, 5, -1}) EXPECT_EQ(nullptr, CHash::Create(code)) << code;
  std::unique_ptr<CHash::IAlgorithm> md5(CHash::Create(CHash::MD5));
  std::unique_ptr<CHash::IAlgorithm> sha(CHash::Create(CHash::SHA256));
  EXPECT_EQ(16u, md5->GetDigestSize());
  EXPECT_EQ(32u, sha->GetDigestSize());
  char sz[65] = "untouched";
  // An unknown code is refused before anything is written, so the caller's buffer keeps its old
  // text.
  EXPECT_EQ(2, CHash::HashStringToHex("abc", 3, sz, sizeof sz, 0));
  EXPECT_STREQ("untouched", sz);
}

// Taking a digest must leave the running state as it was: "ab", a digest, then "c" has to equal
// "abc" hashed in one go.
TEST(HashTest, DigestDoesNotEndTheStream) {
  for (int code : {CHash::MD5, CHash::SHA256}) {
    std::unique_ptr<CHash::IAlgorithm> algorithm(CHash::Create(code));
    EXPECT_EQ(HexOf("", code), Digest(*algorithm));
    algorithm->Update("ab", 2);
    EXPECT_EQ(HexOf("ab", code), Digest(*algorithm));
    EXPECT_EQ(HexOf("ab", code), Digest(*algorithm));  // cached, not finished twice
    // A zero length or a null pointer is refused with 2 and must not disturb the data taken so
    // far.
    EXPECT_EQ(2, algorithm->Update("c", 0));
    EXPECT_EQ(2, algorithm->Update(nullptr, 1));
    EXPECT_EQ(HexOf("ab", code), Digest(*algorithm));
    algorithm->Update("c", 1);
    EXPECT_EQ(HexOf("abc", code), Digest(*algorithm));
    algorithm->Reset();
    EXPECT_EQ(HexOf("", code), Digest(*algorithm));
  }
}

TEST(HashTest, GetDigestCopiesAtMostTheDigest) {
  std::unique_ptr<CHash::IAlgorithm> md5(CHash::Create(CHash::MD5));
  std::unique_ptr<CHash::IAlgorithm> sha(CHash::Create(CHash::SHA256));
  u8 abFull[32];
  sha->GetDigest(abFull, sizeof abFull);
  // The filler byte shows where copying stopped: a 40-byte buffer gets 32 bytes and its last 8
  // stay 0xCC.
  u8 ab[40];
  memset(ab, 0xCC, sizeof ab);
  EXPECT_EQ(0, sha->GetDigest(ab, sizeof ab));
  EXPECT_EQ(0, memcmp(ab, abFull, 32));
  for (int i = 32; i < 40; ++i) EXPECT_EQ(0xCC, ab[i]);

  md5->GetDigest(abFull, 16);
  memset(ab, 0xCC, sizeof ab);
  // A buffer shorter than the digest is no error; it receives the leading 10 of the 16 bytes.
  EXPECT_EQ(0, md5->GetDigest(ab, 10));
  EXPECT_EQ(0, memcmp(ab, abFull, 10));
  EXPECT_EQ(0xCC, ab[10]);

  EXPECT_EQ(2, md5->GetDigest(nullptr, 16));
  EXPECT_EQ(2, md5->GetDigest(ab, 0));
}

// A buffer of n characters takes (n - 1) / 2 whole bytes, at most the 16 given. So 33 holds all 32
// digits and the terminator, 32 holds 15 bytes as 30 digits, and 2 has no room for even one byte
// and is refused.
TEST(HashTest, ToHexFitsWholeBytes) {
  u8 ab[16];
  for (int i = 0; i < 16; ++i) ab[i] = u8(0xF0 + i);
  const std::string all = "F0F1F2F3F4F5F6F7F8F9FAFBFCFDFEFF";
  struct {
    u32 outSize;
    int result;
    std::string text;  // what is written, terminator excluded
  } const kCases[] = {
      {100, 0, all}, {34, 0, all}, {33, 0, all}, {32, 0, all.substr(0, 30)},
      {31, 0, all.substr(0, 30)}, {4, 0, "F0"}, {3, 0, "F0"}, {2, 2, ""}, {0, 2, ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.outSize);
    // One character longer than the largest size tried, so a write past that size would still hit
    // a '#' that is checked.
    char sz[101];
    memset(sz, '#', sizeof sz);
    EXPECT_EQ(c.result, CHash::ToHex(ab, 16, sz, c.outSize, 0));
    if (c.result == 0) {
      EXPECT_EQ(c.text, std::string(sz));
      // Characters after the terminator must stay untouched even where the stated size would allow
      // writing them.
      for (size_t i = c.text.size() + 1; i < sizeof sz; ++i) ASSERT_EQ('#', sz[i]) << i;
    } else {
      EXPECT_EQ('#', sz[0]);
    }
  }
}

TEST(HashTest, ToHexDigitsAndRefusals) {
  // 0x0A checks that a leading zero digit is kept; 0xFF shows the letter case. Four digits and the
  // terminator fill the buffer exactly.
  const u8 ab[] = {0x0A, 0xFF};
  char sz[5];
  EXPECT_EQ(0, CHash::ToHex(ab, 2, sz, sizeof sz, 0));
  EXPECT_STREQ("0AFF", sz);
  EXPECT_EQ(0, CHash::ToHex(ab, 2, sz, sizeof sz, 1));
  EXPECT_STREQ("0aff", sz);
  EXPECT_EQ(2, CHash::ToHex(nullptr, 2, sz, sizeof sz, 0));
  EXPECT_EQ(2, CHash::ToHex(ab, 0, sz, sizeof sz, 0));
  EXPECT_EQ(2, CHash::ToHex(ab, 2, nullptr, sizeof sz, 0));
}

TEST(HashTest, HashStringToHexNamesInUpperCase) {
  char sz[65];
  EXPECT_EQ(0, CHash::HashStringToHex("", CHash::SHA256, sz, sizeof sz, 0));
  EXPECT_STREQ("E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855", sz);
  // 33 is the exact fit for MD5: 32 digits and the terminator.
  char szMd5[33];
  EXPECT_EQ(0, CHash::HashStringToHex("abc", CHash::MD5, szMd5, sizeof szMd5, 0));
  EXPECT_STREQ("900150983CD24FB0D6963F7D28E17F72", szMd5);
}

}  // namespace
}  // namespace ugbm
