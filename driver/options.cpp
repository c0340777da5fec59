// The option parser and the help text.
#include <cstdlib>
#include <string>

#include "cli/output.h"
#include "driver.h"
#include "selftest.h"

cli_settings parse_options(zorvik_context_config *cfg, int argc, char **argv, int *first_operand) {
  cli_settings s;
  s.opens_runtime_file = true;
  const cli_complaint bad = cli_scan_options(cli_zorvik, argc, argv, &s, cfg, first_operand);
  if (bad.status == 0) return s;
  if (bad.bare) {
    std::fputs(bad.text.c_str(), stderr);
    std::exit(bad.status);
  }
  panic(bad.status == 255 ? -1 : bad.status, "%s", bad.text.c_str());
}

namespace {

// "avx512|avx2|portable": the library's kernels, widest first.
std::string kernels_widest_first() {
  int count = 0;
  while (zorvik_kernel_name(count) != nullptr) ++count;
  std::string names;
  for (int k = count - 1; k >= 0; --k) {
    if (!names.empty()) names += '|';
    names += zorvik_kernel_name(k);
  }
  return names;
}

}  // namespace

int print_info(cli_info info, const char *progname) {
  if (info == cli_info::version) {
    const int status = cli_print_version(stdout);
    if (status == cli_no_kernel) panic(1, "%s\n", zorvik_kernel_error());
    if (status != 0) panic_cannot_write("standard output");
    return 0;
  }
  if (info == cli_info::selftest) {
    // It runs every kernel it can, but a ZORVIK_KERNEL it cannot honour
    // fails here as it fails a run: no report that looks like a pass.
    if (const char *why = zorvik_kernel_error()) panic(1, "%s\n", why);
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
      "Options:\n";
  static const char after_options[] =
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
      "Environment: ZORVIK_KERNEL=%s runs the transforms on that\n"
      "kernel (default: the widest this CPU runs; every kernel gives the same\n"
      "bits); one this CPU cannot run is an error.\n"
      "\n"
      "Exit status: 0 on success; 1 for a bad option, input that cannot be read,\n"
      "an unknown entry point, output that cannot be written, a self-test digest\n"
      "that does not match or any other failure; 255 for an option missing its\n"
      "argument.\n";
  if (std::printf("Usage: %s", progname) < 0 || std::fputs(help, stdout) == EOF ||
      std::fputs(cli_help_options(cli_zorvik).c_str(), stdout) == EOF ||
      std::printf(after_options, kernels_widest_first().c_str()) < 0)
    panic_cannot_write("standard output");
  return 0;
}
