// fouriertest and fft2D against FFTW 3 and against the plain
// implementation, and the command line end to end.
//
//   cmake --build --preset release --target bench && build/release/bench/zorvik_bench
//
// For every shape, one round times each contender once, in an order that
// turns from round to round; the table shows the medians.  FFTW runs the
// same four passes (rows, columns twice, rows, all forward and unscaled)
// with plans made beforehand by FFTW_MEASURE on one thread, in two forms:
// in place on interleaved complex numbers, the input copied in and the
// output copied out inside the timing, and out of place on split real and
// imaginary arrays (the first pass reads the input, the last writes the
// output, no copies); and each of these as a rank-2 plan over the d0
// matrices, run twice (in place, out of place, split).  The fastest form is
// the one compared.  fft2D on a stack [d0][n][m] is d0 calls, one per
// matrix, against FFTW's transforms over all d0 matrices at once.
//
// The command line runs as a child process on generated files, with -t to
// read the entry call's own time, once per round per form.
//
// Options: --rounds N (default 11), --plain-rounds N (default 3),
// --cli-rounds N (default 7), --threads-rounds N (default 7), --only-cli,
// --no-cli, --only-twiddles (the correctly rounded twiddles against the C
// library's: entry times, table fills, MPFR fallbacks), --only-threads,
// --no-threads (the threads table: zorvik and FFTW with 1, 2, 4, 8 and
// all threads, and the threaded split against the calling thread alone
// by pass size), --only-split (that last table alone), --only-kernels
// (each kernel this CPU runs against FFTW, one thread), --only-dft, --no-dft
// (the n-dimensional transforms of zorvik.h against FFTW's plans of them,
// with 1 and --dft-threads N threads, default 8; --dft-csv FILE for their
// rows), --csv FILE (every
// row of the main and the threads table, for bench/plot_speed.py),
// --zorvik PATH (the executable; default: the one built with this
// benchmark).
//
// This file holds the options and the order of the tables; each family
// has a file of its own (harness.h lists them).
#include <fftw3.h>
#include <zorvik.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "harness.h"
#include "zrt.h"

#ifndef ZORVIK_EXE
#define ZORVIK_EXE "zorvik"
#endif

namespace {

int int_option(int argc, char **argv, int i) {
  if (i + 1 >= argc) {
    std::fprintf(stderr, "%s needs a number\n", argv[i]);
    std::exit(2);
  }
  return std::atoi(argv[i + 1]);
}

// The file of a --csv option with its header line, or null without one;
// ends the program when it cannot be made.
FILE *open_csv(const char *path, const char *header) {
  if (path == nullptr) return nullptr;
  FILE *f = std::fopen(path, "w");
  if (f == nullptr) {
    std::perror(path);
    std::exit(1);
  }
  std::fputs(header, f);
  return f;
}

// False, with the reason, when what was written did not arrive.
bool close_csv(FILE *f, const char *path) {
  if (f == nullptr || std::fclose(f) == 0) return true;
  std::perror(path);
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  using namespace bench;
  int rounds = 11, plain_rounds = 3, cli_rounds = 7, threads_rounds = 7;
  bool transforms = true, cli = true, twiddles = true, threads = true, split = true, kernels = true,
       dft = true;
  int dft_threads = 8;
  const char *csv_path = nullptr, *dft_csv_path = nullptr;
  std::string exe = ZORVIK_EXE;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rounds")
      rounds = int_option(argc, argv, i++);
    else if (a == "--plain-rounds")
      plain_rounds = int_option(argc, argv, i++);
    else if (a == "--cli-rounds")
      cli_rounds = int_option(argc, argv, i++);
    else if (a == "--threads-rounds")
      threads_rounds = int_option(argc, argv, i++);
    else if (a == "--only-cli")
      transforms = twiddles = threads = split = kernels = dft = false;
    else if (a == "--only-twiddles")
      transforms = cli = threads = split = kernels = dft = false;
    else if (a == "--only-threads")
      transforms = cli = twiddles = kernels = dft = false;
    else if (a == "--only-split")
      transforms = cli = twiddles = threads = kernels = dft = false;
    else if (a == "--only-kernels")
      transforms = cli = twiddles = threads = split = dft = false;
    else if (a == "--only-dft")
      transforms = cli = twiddles = threads = split = kernels = false;
    else if (a == "--no-dft")
      dft = false;
    else if (a == "--dft-threads")
      dft_threads = int_option(argc, argv, i++);
    else if (a == "--dft-csv" && i + 1 < argc)
      dft_csv_path = argv[++i];
    else if (a == "--no-cli")
      cli = false;
    else if (a == "--no-threads")
      threads = split = false;
    else if (a == "--csv" && i + 1 < argc)
      csv_path = argv[++i];
    else if (a == "--zorvik" && i + 1 < argc)
      exe = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: %s [--rounds N] [--plain-rounds N] [--cli-rounds N] "
                   "[--threads-rounds N] [--only-cli] [--only-twiddles] [--only-threads] "
                   "[--only-split] [--only-kernels] [--only-dft] [--no-dft] [--dft-threads N] "
                   "[--dft-csv FILE] [--no-cli] [--no-threads] [--csv FILE] [--zorvik PATH]\n",
                   argv[0]);
      return 2;
    }
  }

  FILE *csv = open_csv(csv_path,
                       "table,entry,d0,d1,d2,threads,zorvik_ms,fftw_ms,arithmetic_floor_ms,"
                       "memory_floor_ms\n");

  const shape shapes[] = {{1, 64, 64},     {1, 128, 128},   {1, 256, 256},
                          {1, 1024, 1024}, {64, 128, 128},  {1, 2048, 2048},
                          {16, 512, 512},  {4, 1000, 1000}, {1, 1000, 1000}};
  double hot_1024 = NAN;
  if (transforms) {
    const machine_limits limits = measure_limits();
    const char *kernel = kernel_in_use();
    print_limits(limits, kernel);
    std::printf(
        "Medians in ms over %d rounds (plain: %d), one thread; FFTW_MEASURE plans, "
        "(i) in place interleaved with copies, (s) split out of place, (2i), (2o), (2s) the same "
        "as a rank-2 plan over the d0 matrices run twice, (2o) out of place.\n\n",
        rounds, plain_rounds);
    std::printf(
        "| entry       | shape       |   plain ms | zorvik ms |   FFTW ms       | "
        "z/FFTW  | z/arith | z/mem   | plain/z  | exact | vs FFTW  |\n");
    std::printf(
        "|-------------|-------------|------------|-----------|-----------------|"
        "---------|---------|---------|----------|-------|----------|\n");
    for (const shape &s : shapes) {
      table_row f = bench_fouriertest(s, rounds, plain_rounds);
      f.floor = floors_of(limits, kernel, false, s);
      print_row(f);
      csv_row(csv, "main", f.entry, s, 1, f.zorvik, f.fftw, f.floor);
      if (s.d0 == 1 && s.d1 == 1024 && s.d2 == 1024) hot_1024 = f.zorvik;
      table_row g = bench_fft2d(s, rounds, plain_rounds);
      g.floor = floors_of(limits, kernel, true, s);
      print_row(g);
      csv_row(csv, "main", g.entry, s, 1, g.zorvik, g.fftw, g.floor);
    }
    std::printf(
        "\nexact: the results equal the plain implementation's bit for bit.  vs FFTW: "
        "largest difference from FFTW's result over the largest magnitude.  z/arith: over the "
        "additions of the radix-2 stages at the kernel's rate above; z/mem: over the bytes the "
        "passes must move at the one-thread copy rate, where the data does not fit in the "
        "cache (bench/limits_bench.cpp).\n");
  }
  if (kernels) bench_kernels(rounds);
  if (dft) {
    FILE *dft_csv = open_csv(dft_csv_path,
                             "transform,form,shape,threads,zorvik_ms,fftw_out_of_place_ms,"
                             "fftw_in_place_ms\n");
    bench_dft_nd(rounds, {1, dft_threads}, dft_csv);
    if (!close_csv(dft_csv, dft_csv_path)) return 1;
  }
  if (twiddles) bench_twiddle_sources(rounds);
  if (threads) bench_threads(threads_rounds, csv);
  if (split) bench_split_threshold(rounds, zrt_available_cpus());
  if (cli) {
    if (std::isnan(hot_1024)) hot_1024 = bench_fouriertest({1, 1024, 1024}, rounds, 1).zorvik;
    bench_cli(exe, cli_rounds, hot_1024);
  }
  if (!close_csv(csv, csv_path)) return 1;
  fftw_cleanup();
  return 0;
}
