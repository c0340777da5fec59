// The option parser.
#include <getopt.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "driver.h"

namespace {

const option long_options[] = {
    {"write-runtime-to", required_argument, nullptr, 1},
    {"runs", required_argument, nullptr, 2},
    {"debugging", no_argument, nullptr, 3},
    {"log", no_argument, nullptr, 4},
    {"entry-point", required_argument, nullptr, 5},
    {"binary-output", no_argument, nullptr, 6},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

settings parse_options(zorvik_context_config *cfg, int argc, char **argv, int *first_operand) {
  settings s;
  int ch;
  while ((ch = getopt_long(argc, argv, ":t:r:DLe:b", long_options, nullptr)) != -1) {
    switch (ch) {
      case 1:
      case 't':
        // A later -t replaces the stream; the earlier file stays created.
        s.runtime_file = std::fopen(optarg, "w");
        if (s.runtime_file == nullptr)
          zrt_panic(1, "Cannot open %s: %s\n", optarg, std::strerror(errno));
        break;
      case 2:
      case 'r':
        // Truncated to 32 bits; trailing characters are ignored.
        s.num_runs = static_cast<int32_t>(std::strtol(optarg, nullptr, 10));
        s.perform_warmup = 1;
        if (s.num_runs <= 0) zrt_panic(1, "Need a positive number of runs, not %s\n", optarg);
        break;
      case 3:
      case 'D':
        zorvik_context_config_set_debugging(cfg, 1);
        break;
      case 4:
      case 'L':
        // Accepted for compatibility: there is no log to switch.
        break;
      case 5:
      case 'e':
        s.entry_point = optarg;
        break;
      case 6:
      case 'b':
        s.binary_output = 1;
        break;
      case ':':
        zrt_panic(-1, "Missing argument for option %s\n", argv[optind - 1]);
      case '?':
      default:
        std::fprintf(stderr, "Usage: %s: %s\n", argv[0],
                     "[-t/--write-runtime-to FILE] [-r/--runs INT] [-D/--debugging] [-L/--log] "
                     "[-e/--entry-point NAME] [-b/--binary-output]");
        zrt_panic(1, "Unknown option: %s\n", argv[optind - 1]);
    }
  }
  *first_operand = optind;
  return s;
}
