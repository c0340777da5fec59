// SHA-256 against the FIPS 180 examples and against coreutils' sha256sum
// on generated data of every length around the block and padding edges.
#include "sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

// Two tests compare the hash with answers from elsewhere: fixed messages with known digests,
// hashed in one call and again in pieces through init, update and final, and seeded random buffers
// whose digests come from running sha256sum on a temporary file. Where that command cannot run,
// the second test skips itself, as there is nothing to compare with.
TEST(sha256, gives_the_fips_180_digests) {
  const struct {
    std::string message;
    const char *digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
       "lmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(sha256_hex(c.message.data(), c.message.size()), c.digest)
        << c.message.size() << " bytes";
    // The same message fed in uneven pieces.
    sha256_state st;
    sha256_init(&st);
    size_t at = 0;
    // Pieces run 1, 4, 13, 40, 24, 73 and so on: the first four leave 58 bytes, and the fifth
    // crosses the 64-byte block edge. The + 1 keeps a piece from being 0, which would stall the
    // loop.
    for (size_t piece = 1; at < c.message.size(); piece = piece * 3 % 97 + 1) {
      const size_t take = std::min(piece, c.message.size() - at);
      sha256_update(&st, c.message.data() + at, take);
      at += take;
    }
    EXPECT_EQ(hex_of(sha256_final(&st)), c.digest) << c.message.size() << " bytes in pieces";
  }
}

// sha256sum's digest of bytes, through a file.
std::string coreutils_digest(const std::vector<unsigned char> &bytes) {
  char path[] = "/tmp/zorvik_sha256_XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return "";
  FILE *f = fdopen(fd, "wb");
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  const std::string command = std::string("sha256sum ") + path;
  FILE *p = popen(command.c_str(), "r");
  char line[128] = {0};
  if (p == nullptr || std::fgets(line, sizeof line, p) == nullptr) line[0] = 0;
  if (p != nullptr) pclose(p);
  std::remove(path);
  // The digest is the first 64 characters of the line; if nothing was read, the result is empty
  // and the comparison fails.
  return std::string(line).substr(0, 64);
}

TEST(sha256, agrees_with_coreutils_on_lengths_around_every_block_edge) {
  if (std::system("sha256sum /dev/null > /dev/null 2>&1") != 0)
    GTEST_SKIP() << "sha256sum is not installed";
  // A fixed seed gives the same bytes on every run, so a failing length can be reproduced.
  std::mt19937_64 gen(7);
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 130; ++n) lengths.push_back(n);
  for (size_t n : {191, 192, 193, 1000, 4095, 4096, 65537, 1 << 20}) lengths.push_back(n);
  for (size_t n : lengths) {
    std::vector<unsigned char> bytes(n);
    for (unsigned char &b : bytes) b = static_cast<unsigned char>(gen());
    EXPECT_EQ(sha256_hex(bytes.data(), n), coreutils_digest(bytes)) << n << " bytes";
  }
}

}  // namespace
