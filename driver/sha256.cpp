// SHA-256 as FIPS 180-4 defines it: 64-byte blocks, big-endian words,
// the message padded with a one bit, zeros and its length in bits.
#include "sha256.h"

#include <cstring>

namespace {

// Hashes a message that arrives in pieces of any size, keeping only the chaining words, the total
// length and an unfinished block between calls. The order is sha256_init, any number of
// sha256_update calls, then sha256_final once. Updates pass full blocks to compress and leave
// fewer than 64 bytes waiting. The final step feeds its padding through the same update, so the
// state must be initialised again before it is reused.
constexpr uint32_t round_constants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined.
uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

void compress(uint32_t h[8], const unsigned char *p) {
  uint32_t w[64];
  // Assembling the words by shifts gives big-endian order on any host and needs no alignment of p.
  // Widening to uint32_t first keeps a byte of 0x80 or more from being shifted into the sign bit
  // of an int.
  for (int t = 0; t < 16; ++t)
    w[t] = uint32_t{p[4 * t]} << 24 | uint32_t{p[4 * t + 1]} << 16 | uint32_t{p[4 * t + 2]} << 8 |
           uint32_t{p[4 * t + 3]};
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int t = 0; t < 64; ++t) {
    const uint32_t t1 = k + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) +
                        round_constants[t] + w[t];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The variables move up from the last to the first, so each old value is copied before it is
    // overwritten; t1 and t2 already hold what was needed from the old ones.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the previous words, not replacing them, chains this block to those before it.
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
}

}  // namespace

void sha256_init(sha256_state *st) {
  static constexpr uint32_t initial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::memcpy(st->h, initial, sizeof initial);
  st->length = 0;
  st->used = 0;
}

void sha256_update(sha256_state *st, const void *data, size_t size) {
  if (size == 0) return;  // data may be null then
  const auto *p = static_cast<const unsigned char *>(data);
  st->length += size;
  if (st->used > 0) {
    // With 60 bytes waiting and 10 arriving, 4 complete the block, which is compressed, and the
    // other 6 become the new remainder.
    const size_t take = size < 64 - st->used ? size : 64 - st->used;
    std::memcpy(st->block + st->used, p, take);
    st->used += take;
    p += take;
    size -= take;
    // Without this return the code below would set used to 0 and lose the waiting bytes.
    if (st->used < 64) return;
    compress(st->h, st->block);
    st->used = 0;
  }
  for (; size >= 64; p += 64, size -= 64) compress(st->h, p);
  // Fewer than 64 bytes are left here, which keeps used below 64 between calls.
  std::memcpy(st->block, p, size);
  st->used = size;
}

std::array<unsigned char, 32> sha256_final(sha256_state *st) {
  // Taken before padding, because the updates below add to length as well.
  const uint64_t bits = st->length * 8;
  // 0x80, then zeros up to 56 bytes into a block, then the length.
  unsigned char pad[72] = {0x80};
  // With 3 bytes waiting this is 53, and 3 + 53 + 8 fills one block; with 56 it is 64, and the
  // padding runs into a second block. The range is 1 to 64, so the 0x80 byte is always included
  // and pad is long enough.
  const size_t zeros = (st->used < 56 ? 56 : 120) - st->used;
  unsigned char length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
  sha256_update(st, pad, zeros);
  // These 8 bytes end exactly on a block boundary, so this call compresses the last block and h is
  // complete.
  sha256_update(st, length, 8);
  std::array<unsigned char, 32> digest;
  for (int i = 0; i < 8; ++i)
    for (int b = 0; b < 4; ++b)
      digest[4 * i + b] = static_cast<unsigned char>(st->h[i] >> (24 - 8 * b));
  return digest;
}

std::string hex_of(const std::array<unsigned char, 32> &digest) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::string sha256_hex(const void *data, size_t size) {
  sha256_state st;
  sha256_init(&st);
  sha256_update(&st, data, size);
  return hex_of(sha256_final(&st));
}
