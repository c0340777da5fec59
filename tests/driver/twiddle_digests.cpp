// Prints "libm DIGEST", "exact DIGEST" and "differing N": the SHA-256 of
// the twiddle table of each source for lengths up to 2^stages (argument,
// default 18) and how many of the C library's entries differ from the
// correctly rounded ones, computed by libzorvik.so in this process.
#include <cstdio>
#include <cstdlib>

#include "selftest.h"

int main(int argc, char **argv) {
  const int stages = argc > 1 ? std::atoi(argv[1]) : 18;
  std::printf("libm %s\n", selftest_twiddle_digest(ZORVIK_TWIDDLES_LIBM, stages).c_str());
  std::printf("exact %s\n", selftest_twiddle_digest(ZORVIK_TWIDDLES_EXACT, stages).c_str());
  std::printf("differing %lld\n", static_cast<long long>(selftest_check_libm(stages).differing));
  return 0;
}
