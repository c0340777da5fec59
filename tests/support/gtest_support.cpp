// Helpers of the GoogleTest suites.
#include "gtest_support.h"

#include <bit>
#include <cstdint>

// Compares bit patterns rather than values: 0.0 and -0.0 differ, while two NaNs with the same bits
// match, which == would get the other way round. The first mismatch ends the comparison.
testing::AssertionResult same_bits(const std::vector<double> &got,
                                   const std::vector<double> &want) {
  if (got.size() != want.size())
    return testing::AssertionFailure() << "sizes " << got.size() << " and " << want.size();
  for (size_t t = 0; t < got.size(); ++t) {
    const auto g = std::bit_cast<uint64_t>(got[t]), w = std::bit_cast<uint64_t>(want[t]);
    if (g != w)
      return testing::AssertionFailure()
             << "element " << t << ": " << got[t] << " (0x" << std::hex << g << ") instead of "
             << std::dec << want[t] << " (0x" << std::hex << w << ")";
  }
  return testing::AssertionSuccess();
}

std::string without_sanitizer_notes(const std::string &text) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Keeps the newline with its line; a last line without one runs to the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    // "==7==note\nerror\n" becomes "error\n".
    if (text.compare(start, 2, "==") != 0) kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}
