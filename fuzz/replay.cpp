// Runs a fuzz target over saved inputs, so that its corpus is an ordinary
// test in every build, with or without libFuzzer:
//   replay_<target> DIR|FILE...
// Every regular file of each directory (not recursing) is one input.  A
// broken property aborts inside the target; no input at all is a failure
// too, so that a missing corpus cannot pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace fs = std::filesystem;

int main(int argc, char **argv) {
  std::vector<fs::path> inputs;
  for (int i = 1; i < argc; ++i) {
    const fs::path arg = argv[i];
    std::error_code ec;
    if (fs::is_directory(arg, ec)) {
      for (const fs::directory_entry &entry : fs::directory_iterator(arg))
        if (entry.is_regular_file()) inputs.push_back(entry.path());
    } else if (fs::is_regular_file(arg, ec)) {
      inputs.push_back(arg);
    } else {
      std::fprintf(stderr, "%s: no such file or directory\n", argv[i]);
      return 1;
    }
  }
  std::sort(inputs.begin(), inputs.end());
  for (const fs::path &path : inputs) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "%s: cannot open\n", path.c_str());
      return 1;
    }
    // A buffer of exactly the input's size, so that a read past its end is
    // caught by the sanitizers as it would be under the fuzzer.
    const std::vector<uint8_t> exact{std::istreambuf_iterator<char>(file), {}};
    LLVMFuzzerTestOneInput(exact.data(), exact.size());
  }
  std::printf("%zu inputs replayed without a finding\n", inputs.size());
  return inputs.empty() ? 1 : 0;
}
