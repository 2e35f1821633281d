#include "ugbm/storage/sha256.h"

namespace ugbm {

const u32 SHA256_ALGORITHM::kInitialState[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                                0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};

namespace {

const u32 kRound[64] = {
    0x428A2F98, 0x71374491, 0xB5C0FBCF, 0xE9B5DBA5, 0x3956C25B, 0x59F111F1, 0x923F82A4, 0xAB1C5ED5,
    0xD807AA98, 0x12835B01, 0x243185BE, 0x550C7DC3, 0x72BE5D74, 0x80DEB1FE, 0x9BDC06A7, 0xC19BF174,
    0xE49B69C1, 0xEFBE4786, 0x0FC19DC6, 0x240CA1CC, 0x2DE92C6F, 0x4A7484AA, 0x5CB0A9DC, 0x76F988DA,
    0x983E5152, 0xA831C66D, 0xB00327C8, 0xBF597FC7, 0xC6E00BF3, 0xD5A79147, 0x06CA6351, 0x14292967,
    0x27B70A85, 0x2E1B2138, 0x4D2C6DFC, 0x53380D13, 0x650A7354, 0x766A0ABB, 0x81C2C92E, 0x92722C85,
    0xA2BFE8A1, 0xA81A664B, 0xC24B8B70, 0xC76C51A3, 0xD192E819, 0xD6990624, 0xF40E3585, 0x106AA070,
    0x19A4C116, 0x1E376C08, 0x2748774C, 0x34B0BCB5, 0x391C0CB3, 0x4ED8AA4A, 0x5B9CCA4F, 0x682E6FF3,
    0x748F82EE, 0x78A5636F, 0x84C87814, 0x8CC70208, 0x90BEFFFA, 0xA4506CEB, 0xBEF9A3F7, 0xC67178F2};

inline u32 Rotr(u32 x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

// The eight working variables a..h live in a window of a 72-word array that moves down one word
// per round: in round i, a is v[64 - i] and h is v[71 - i]. A round writes only the new a (one
// word below the window) and the new e (d's slot, which becomes e's slot of the next window), so
// nothing is shifted.
void SHA256_ALGORITHM::Compress(u32* state, const u8* block) {
  u32 w[64];
  for (int i = 0; i < 16; ++i) {
    w[i] = u32(block[4 * i]) << 24 | u32(block[4 * i + 1]) << 16 | u32(block[4 * i + 2]) << 8 |
           u32(block[4 * i + 3]);
  }
  for (int i = 16; i < 64; ++i) {
    u32 s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    u32 s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  u32 v[72];
  for (int i = 0; i < 8; ++i) v[64 + i] = state[i];
  for (int i = 0; i < 64; ++i) {
    u32* x = v + 64 - i;  // x[0] = a, x[1] = b, ..., x[7] = h
    u32 e = x[4];
    u32 t1 = x[7] + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & x[5]) ^ (~e & x[6])) +
             kRound[i] + w[i];
    u32 a = x[0];
    u32 t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & x[1]) ^ (a & x[2]) ^ (x[1] & x[2]));
    x[3] += t1;
    x[-1] = t1 + t2;
  }
  for (int i = 0; i < 8; ++i) state[i] += v[i];
}

}  // namespace ugbm
