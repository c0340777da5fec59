// The option parser and the help text.
#include "cli/options.h"

#include <getopt.h>

#include <string>

#include "cli/output.h"
#include "driver.h"
#include "selftest.h"

namespace {

// The options from --help on have no short form: the short-option string
// stays as it always was.
const option long_options[] = {
    {"write-runtime-to", required_argument, nullptr, 1},
    {"runs", required_argument, nullptr, 2},
    {"debugging", no_argument, nullptr, 3},
    {"log", no_argument, nullptr, 4},
    {"entry-point", required_argument, nullptr, 5},
    {"binary-output", no_argument, nullptr, 6},
    {"help", no_argument, nullptr, 7},
    {"version", no_argument, nullptr, 8},
    {"twiddles", required_argument, nullptr, 9},
    {"selftest", no_argument, nullptr, 10},
    {"threads", required_argument, nullptr, 11},
    {nullptr, 0, nullptr, 0},
};

}  // namespace

settings parse_options(zorvik_context_config *cfg, int argc, char **argv, int *first_operand) {
  settings s;
  std::string refusal;  // an option's message
  int ch;
  while (s.info == info_request::none &&
         (ch = getopt_long(argc, argv, ":t:r:DLe:b", long_options, nullptr)) != -1) {
    switch (ch) {
      case 1:
      case 't':
        // A later -t replaces the stream; the earlier file stays created
        // and receives nothing.
        if (!cli_open_runtime_file(&s.runtime, optarg, &refusal))
          zrt_panic(1, "%s", refusal.c_str());
        break;
      case 2:
      case 'r':
        if (!cli_read_runs(optarg, &s.num_runs, &refusal)) zrt_panic(1, "%s", refusal.c_str());
        s.perform_warmup = 1;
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
      case 7:
        s.info = info_request::help;
        break;
      case 8:
        s.info = info_request::version;
        break;
      case 9: {
        int source = 0;
        if (!cli_read_twiddles(optarg, &source, &refusal)) zrt_panic(1, "%s", refusal.c_str());
        // A source of the name table, on the configuration main checked.
        CLI_ASSERT(zorvik_context_config_set_twiddles(cfg, source) == 0);
        break;
      }
      case 10:
        s.info = info_request::selftest;
        break;
      case 11: {
        int threads = 0;
        if (!cli_read_threads(optarg, &threads, &refusal)) zrt_panic(1, "%s", refusal.c_str());
        zorvik_context_config_set_num_threads(cfg, threads);
        break;
      }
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

int print_info(info_request info, const char *progname) {
  if (info == info_request::version) {
    const int status = cli_print_version(stdout);
    if (status == cli_no_kernel) zrt_panic(1, "%s\n", zorvik_kernel_error());
    if (status != 0) panic_cannot_write("standard output");
    return 0;
  }
  if (info == info_request::selftest) {
    // It runs every kernel it can, but a ZORVIK_KERNEL it cannot honour
    // fails here as it fails a run: no report that looks like a pass.
    if (const char *why = zorvik_kernel_error()) zrt_panic(1, "%s\n", why);
    // The report goes through stdio like any other output and is checked
    // the same way: a status of 0 must not hide a lost report.
    const int status = selftest_run(stdout);
    if (std::ferror(stdout)) panic_cannot_write("standard output");
    return status;
  }
  // Written into the stream's buffer: a write that fails shows here or, at
  // the latest, when main closes standard output.
  static const char help[] =
      " -e fouriertest [OPTION]... < INPUT\n"
      "Reads one value from standard input, runs the entry point on it and prints\n"
      "the result on standard output, followed by a newline.\n"
      "\n"
      "Options:\n"
      "  -e, --entry-point NAME       the entry point: fouriertest, or fft2D (no value\n"
      "                               format holds its argument, so it always fails)\n"
      "  -r, --runs N                 one untimed warm-up run, then N timed runs, N\n"
      "                               from 1 to 2147483647 (default: one timed run,\n"
      "                               no warm-up)\n"
      "  -t, --write-runtime-to FILE  write each timed run's duration in microseconds\n"
      "                               to FILE, one line per run, flushed at once\n"
      "  -b, --binary-output          print the result in the binary format\n"
      "  -D, --debugging              log every allocation and release on standard\n"
      "                               error, and the peak memory use at the end\n"
      "  -L, --log                    accepted; no effect\n"
      "      --twiddles exact|libm    where the sines and cosines of the twiddle angles\n"
      "                               come from: libm (the default), the C library's\n"
      "                               sincos, whose last bits may differ from machine\n"
      "                               to machine; exact, correctly rounded: the same\n"
      "                               bits everywhere\n"
      "      --threads N              use up to N threads per run (0: every core\n"
      "                               this process may run on; default 1); the\n"
      "                               results are the same bits for every N\n"
      "      --selftest               run fixed inputs with exact twiddles on every\n"
      "                               kernel this CPU runs, compare the results'\n"
      "                               SHA-256 digests with stored ones and check\n"
      "                               this machine's sincos; exit with 0 when every\n"
      "                               digest matches, else 1\n"
      "      --help                   print this help and exit\n"
      "      --version                print the version and the kernel, and exit\n"
      "\n"
      "Formats: the input is binary when its first non-blank character is 'b',\n"
      "text otherwise.\n"
      "  text    nested brackets in row-major order, elements as f64 literals\n"
      "          (1.5, 1.5f64, 1_000.0, f64.inf, -f64.inf, f64.nan); \"--\" starts a\n"
      "          comment to the end of the line; empty([d1][d2]f64) is an array\n"
      "          without elements.  The result keeps six decimals.\n"
      "  binary  'b', the version byte 2, the rank byte 3, \" f64\", three\n"
      "          little-endian int64 dimensions, then the elements as little-endian\n"
      "          IEEE 754 doubles.  The result keeps every bit.\n"
      "\n"
      "Environment: ZORVIK_KERNEL=avx512|avx2|portable runs the transforms on that\n"
      "kernel (default: the widest this CPU runs; every kernel gives the same\n"
      "bits); one this CPU cannot run is an error.\n"
      "\n"
      "Exit status: 0 on success; 1 for a bad option, input that cannot be read,\n"
      "an unknown entry point, output that cannot be written, a self-test digest\n"
      "that does not match or any other failure; 255 for an option missing its\n"
      "argument.\n";
  if (std::printf("Usage: %s", progname) < 0 || std::fputs(help, stdout) == EOF)
    panic_cannot_write("standard output");
  return 0;
}
