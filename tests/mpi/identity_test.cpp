// The distributed entries give exactly the bits of the one-process ones.
// Run under mpiexec with any number of ranks: every rank builds the whole
// input from the same seed, computes the one-process result with
// zorvik_entry_fouriertest / zorvik_entry_fft2D on it, and compares its
// own rows of the distributed result with those rows, bit for bit (NaN
// payloads and signed zeros included).  Both entries, out of place and in
// place, on a table of shapes: fewer rows than ranks, fewer column tiles
// than ranks, odd and non-power-of-two extents, 1000, powers of two,
// stacks, extents of 1 and 0, with the slabs exchanged and with them in
// shared memory (zorvik_mpi_share_memory).  Then a few of these shapes again with the
// exchanges cut into other numbers of chunks.  Linked with the library's
// objects, to reach its hidden chunk-count hook.
#include <zorvik.h>
#include <zorvik_mpi.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "mpi_checks.h"
#include "test_support.h"

extern int64_t zrt_mpi_chunks;

namespace {

// What the checks' names end with: the chunking in force, when not the
// library's own.
std::string setting;

// Random values with specials sprinkled in: the bits of every one must
// come through the exchanges unchanged.
std::vector<double> input(size_t n, uint64_t seed) {
  std::vector<double> v = random_values(n, seed, 4.0);
  const double specials[] = {
      std::numeric_limits<double>::infinity(),   -0.0,
      std::numeric_limits<double>::quiet_NaN(),  -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::denorm_min(), std::nan("0x5a5a5")};
  // A few only: enough NaNs would make every output NaN.
  for (size_t k = 0; k < sizeof specials / sizeof specials[0] && k * 97 + 5 < n && n > 64; ++k)
    v[k * 97 + 5] = specials[k];
  return v;
}

// The first index where a and b differ in their bits, or -1.
int64_t first_difference(const double *a, const double *b, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (std::memcmp(a + i, b + i, sizeof(double)) != 0) return i;
  return -1;
}

std::string shape_name(const char *entry, const std::vector<int64_t> &dims, const char *how) {
  std::string s = entry;
  for (size_t i = 0; i < dims.size(); ++i) {
    s += i == 0 ? ' ' : 'x';
    s += std::to_string(dims[i]);
  }
  s += ' ';
  s += how;
  s += setting;
  return s;
}

struct rows_of {
  int64_t first = 0;
  int64_t count = 0;
};

rows_of my_rows(int64_t rows) {
  rows_of r;
  if (zorvik_mpi_local_rows(MPI_COMM_WORLD, rows, &r.first, &r.count) != 0) std::abort();
  return r;
}

void check_fouriertest(mpi_checks &t, zorvik_context *ctx, int64_t d0, int64_t d1, int64_t d2) {
  const std::vector<double> x = input(static_cast<size_t>(d0 * d1 * d2), 17 + d0 + 31 * d1 + d2);
  // The one-process result.
  zorvik_f64_3d *in = zorvik_new_f64_3d(ctx, x.data(), d0, d1, d2);
  zorvik_f64_3d *out = nullptr;
  if (in == nullptr || zorvik_entry_fouriertest(ctx, &out, in) != 0) std::abort();
  std::vector<double> expected(x.size());
  zorvik_values_f64_3d(ctx, out, expected.data());
  zorvik_free_f64_3d(ctx, in);
  zorvik_free_f64_3d(ctx, out);

  // This rank's rows of each matrix.
  const rows_of r = my_rows(d1);
  const int64_t local = d0 * r.count * d2;
  std::vector<double> mine(static_cast<size_t>(local)), want(static_cast<size_t>(local));
  for (int64_t i = 0; i < d0; ++i)
    for (int64_t k = 0; k < r.count * d2; ++k) {
      const int64_t from = (i * d1 + r.first) * d2 + k;
      mine[i * r.count * d2 + k] = x[from];
      want[i * r.count * d2 + k] = expected[from];
    }

  for (const char *how : {"out of place", "in place"}) {
    const bool in_place = how[0] == 'i';
    std::vector<double> got(static_cast<size_t>(local), 1234.5);
    if (in_place) got = mine;
    const int status = zorvik_mpi_fouriertest(MPI_COMM_WORLD, d0, d1, d2,
                                              in_place ? got.data() : mine.data(), got.data(), ctx);
    const int64_t at = first_difference(got.data(), want.data(), local);
    std::string error = status != 0 ? take_error(ctx) : "";
    t.expect(status == 0 && at < 0, shape_name("fouriertest", {d0, d1, d2}, how),
             "status %d (%s), rows %lld+%lld, first difference at local element %lld", status,
             error.c_str(), static_cast<long long>(r.first), static_cast<long long>(r.count),
             static_cast<long long>(at));
  }
}

void check_fft2d(mpi_checks &t, zorvik_context *ctx, int64_t n, int64_t m) {
  const std::vector<double> re = input(static_cast<size_t>(n * m), 5 + 3 * n + m);
  const std::vector<double> im = input(static_cast<size_t>(n * m), 91 + n + 7 * m);
  zorvik_opaque_arr_c_2d *z = zorvik_new_opaque_arr_c_2d(ctx, re.data(), im.data(), n, m);
  zorvik_opaque_arr_c_2d *w = nullptr;
  if (z == nullptr || zorvik_entry_fft2D(ctx, &w, z) != 0) std::abort();
  std::vector<double> want_re(re.size()), want_im(im.size());
  zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_real(ctx, w), want_re.data());
  zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_imag(ctx, w), want_im.data());
  zorvik_free_opaque_arr_c_2d(ctx, z);
  zorvik_free_opaque_arr_c_2d(ctx, w);

  const rows_of r = my_rows(n);
  const int64_t local = r.count * m;
  const int64_t from = r.first * m;
  const std::vector<double> my_re(re.begin() + from, re.begin() + from + local);
  const std::vector<double> my_im(im.begin() + from, im.begin() + from + local);
  for (const char *how : {"out of place", "in place"}) {
    const bool in_place = how[0] == 'i';
    std::vector<double> got_re(static_cast<size_t>(local), -7.0);
    std::vector<double> got_im(static_cast<size_t>(local), -7.0);
    if (in_place) {
      got_re = my_re;
      got_im = my_im;
    }
    const int status = zorvik_mpi_fft2D(
        MPI_COMM_WORLD, n, m, in_place ? got_re.data() : my_re.data(),
        in_place ? got_im.data() : my_im.data(), got_re.data(), got_im.data(), ctx);
    const int64_t at_re = first_difference(got_re.data(), want_re.data() + from, local);
    const int64_t at_im = first_difference(got_im.data(), want_im.data() + from, local);
    std::string error = status != 0 ? take_error(ctx) : "";
    t.expect(status == 0 && at_re < 0 && at_im < 0, shape_name("fft2D", {n, m}, how),
             "status %d (%s), rows %lld+%lld, first differences at local element %lld (real), "
             "%lld (imaginary)",
             status, error.c_str(), static_cast<long long>(r.first),
             static_cast<long long>(r.count), static_cast<long long>(at_re),
             static_cast<long long>(at_im));
  }
}

}  // namespace

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  {
    mpi_checks t;
    // Every shape on one thread per rank and with three worker threads in
    // each (the passes of the larger shapes go to them); then again with
    // the ranks' slabs in shared memory, which every call of a new shape
    // takes anew and the same shape's next call (in place after out of
    // place) finds again.
    for (const int config : {0, 1, 2, 3}) {
      const int threads = config % 2 == 0 ? 1 : 3;
      const bool shared = config >= 2;
      if (shared && zorvik_mpi_share_memory(MPI_COMM_WORLD, 1) != ZORVIK_MPI_OK) std::abort();
      setting = shared ? ", shared memory" : "";
      zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, threads);
      if (ctx == nullptr) std::abort();

      // [d0][d1][d2]: d1 rows are split over the ranks, d2 columns in tiles
      // of eight.
      const int64_t stacks[][3] = {
          {1, 1, 1},   {1, 2, 3},     {1, 3, 2},     {2, 3, 5},       {1, 7, 13},
          {3, 5, 9},   {1, 1, 17},    {1, 17, 1},    {1, 6, 6},       {1, 9, 40},
          {2, 40, 9},  {1, 64, 64},   {2, 32, 128},  {4, 16, 16},     {1, 256, 8},
          {1, 8, 256}, {1, 1000, 24}, {1, 24, 1000}, {1, 1000, 1000}, {1, 33, 65},
          {5, 4, 4},   {0, 4, 8},     {2, 0, 5},     {3, 4, 0},       {0, 0, 0}};
      for (const auto &s : stacks) check_fouriertest(t, ctx, s[0], s[1], s[2]);

      const int64_t matrices[][2] = {{1, 1},   {1, 3},   {3, 1},     {2, 2},     {2, 3},
                                     {7, 13},  {13, 7},  {6, 6},     {16, 16},   {64, 48},
                                     {1, 100}, {100, 1}, {1000, 40}, {40, 1000}, {1000, 1000},
                                     {0, 5},   {5, 0},   {0, 0}};
      for (const auto &s : matrices) check_fft2d(t, ctx, s[0], s[1]);

      zorvik_context_free(ctx);
      // The last one's stays on: MPI_Finalize releases it.
      if (config == 2 && zorvik_mpi_share_memory(MPI_COMM_WORLD, 0) != ZORVIK_MPI_OK) std::abort();
    }
    setting = "";

    // The exchanges go by chunks of every rank's column tiles: one chunk,
    // a few (whose boundaries fall inside some ranks' tiles and past the
    // end of others'), one tile each, and more chunks than tiles must all
    // give the same bits.  Widths that are not a multiple of eight put the
    // narrow last tile at the end of a chunk; fewer rows or tiles than
    // ranks leave ranks with nothing to send or receive in a chunk.
    zorvik_context *ctx = make_context(0, ZORVIK_TWIDDLES_LIBM, 1);
    if (ctx == nullptr) std::abort();
    for (int64_t chunks : {1, 2, 3, 7, 1000}) {
      zrt_mpi_chunks = chunks;
      setting = ", " + std::to_string(chunks) + " chunks";
      const int64_t stacks[][3] = {{1, 2, 61}, {2, 3, 100}, {1, 45, 203}, {1, 130, 131}};
      for (const auto &s : stacks) check_fouriertest(t, ctx, s[0], s[1], s[2]);
      const int64_t matrices[][2] = {{3, 77}, {50, 333}, {64, 64}};
      for (const auto &s : matrices) check_fft2d(t, ctx, s[0], s[1]);
    }
    zrt_mpi_chunks = 0;
    zorvik_context_free(ctx);

    const int status = t.finish("identity");
    MPI_Finalize();
    return status;
  }
}
