// SHA-256 (FIPS 180-4) of a byte string, for the self-test's digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

struct sha256_state {
  uint32_t h[8];
  uint64_t length;  // bytes hashed so far
  unsigned char block[64];
  size_t used;  // bytes waiting in block
};

void sha256_init(sha256_state *st);
void sha256_update(sha256_state *st, const void *data, size_t size);
std::array<unsigned char, 32> sha256_final(sha256_state *st);

// The digest of data as 64 lower-case hexadecimal digits.
std::string sha256_hex(const void *data, size_t size);
std::string hex_of(const std::array<unsigned char, 32> &digest);
