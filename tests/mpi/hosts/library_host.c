/* A host of libzorvik_mpi in C, for ranks spread over machines:
 *
 *   mpirun ... library_host exchanges|shared
 *
 * Every rank makes the whole input from one seed, computes the one-process
 * result (zorvik_entry_fouriertest, zorvik_entry_fft2D) and compares its
 * own rows of zorvik_mpi_fouriertest's and zorvik_mpi_fft2D's results with
 * it, bit for bit, on a table of shapes: odd extents, fewer rows than
 * ranks, extents of 0.  Once with the exchanges, once after
 * zorvik_mpi_share_memory(comm, 1), when the calls must take the way the
 * argument names: "shared" where every rank is on one machine, else
 * "exchanges".  Which way a call took shows in its context's memory log:
 * the exchanges take the column buffer "mpi_columns" on every rank, the
 * shared slabs take none.  Rank 0 prints one line per failed check and the
 * count; the exit status is 0 on every rank when every check held on every
 * rank. */
#define _POSIX_C_SOURCE 200809L

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zorvik.h>
#include <zorvik_mpi.h>

static int rank, ranks, passed, failed;

/* Collective: a check holds when it holds on every rank. */
static void expect(int holds, const char *what) {
  int all = 0;
  MPI_Allreduce(&holds, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (!holds) fprintf(stderr, "FAILED on rank %d of %d: %s\n", rank, ranks, what);
  if (all) {
    ++passed;
  } else {
    ++failed;
    if (rank == 0) printf("failed: %s\n", what);
  }
}

/* Doubles with every mantissa bit in use, a few specials among them; the
 * same for every seed on every rank. */
static double *values(int64_t n, uint64_t seed) {
  double *v = malloc((size_t)(n > 0 ? n : 1) * sizeof(double));
  if (v == NULL) abort();
  uint64_t s = seed * 0x9e3779b97f4a7c15u + 1;
  for (int64_t i = 0; i < n; ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    v[i] = ((double)(s >> 11) / 9007199254740992.0 - 0.5) * 8.0;
  }
  if (n > 64) {
    v[5] = -0.0;
    v[40] = 5e-324;
    v[63] = 1.0 / 0.0;
  }
  return v;
}

/* The memory log of the calls between log_start() and log_has(), taken
 * from standard error (where the context writes it) into a file. */
static int log_fd = -1, saved_stderr = -1;

static void log_start(void) {
  fflush(stderr);
  if (ftruncate(log_fd, 0) != 0 || lseek(log_fd, 0, SEEK_SET) != 0 || dup2(log_fd, 2) < 0) abort();
}

static int log_has(const char *text) {
  fflush(stderr);
  if (dup2(saved_stderr, 2) < 0) abort();
  const off_t size = lseek(log_fd, 0, SEEK_END);
  char *log = malloc((size_t)size + 1);
  if (log == NULL || pread(log_fd, log, (size_t)size, 0) != size) abort();
  log[size] = '\0';
  const int found = strstr(log, text) != NULL;
  free(log);
  return found;
}

static int same(const double *a, const double *b, int64_t n) {
  return n == 0 || memcmp(a, b, (size_t)n * sizeof(double)) == 0;
}

/* The way a call of this shape took was `way`; nothing to tell when an
 * extent is 0 (the call computes nothing). */
static void expect_way(int exchanged, const char *way, const char *name, int64_t elements) {
  if (elements == 0) return;
  char what[200];
  snprintf(what, sizeof what, "%s: %s", name, way);
  expect(exchanged == (strcmp(way, "exchanges") == 0), what);
}

static void fouriertest(zorvik_context *one, zorvik_context *ctx, const int64_t *d,
                        const char *way) {
  const int64_t total = d[0] * d[1] * d[2];
  double *x = values(total, (uint64_t)(d[0] + 7 * d[1] + 31 * d[2]));
  zorvik_f64_3d *in = zorvik_new_f64_3d(one, x, d[0], d[1], d[2]);
  zorvik_f64_3d *out = NULL;
  if (in == NULL || zorvik_entry_fouriertest(one, &out, in) != 0) abort();
  double *want = values(total, 0);
  zorvik_values_f64_3d(one, out, want);
  zorvik_free_f64_3d(one, in);
  zorvik_free_f64_3d(one, out);

  int64_t first = 0, count = 0;
  if (zorvik_mpi_local_rows(MPI_COMM_WORLD, d[1], &first, &count) != 0) abort();
  const int64_t local = d[0] * count * d[2];
  double *mine = values(local, 1), *got = values(local, 2), *expected = values(local, 3);
  for (int64_t i = 0; i < d[0]; ++i)
    for (int64_t k = 0; k < count * d[2]; ++k) {
      mine[i * count * d[2] + k] = x[(i * d[1] + first) * d[2] + k];
      expected[i * count * d[2] + k] = want[(i * d[1] + first) * d[2] + k];
    }
  log_start();
  const int status = zorvik_mpi_fouriertest(MPI_COMM_WORLD, d[0], d[1], d[2], mine, got, ctx);
  const int exchanged = log_has("for mpi_columns");
  char name[120];
  snprintf(name, sizeof name, "fouriertest %lldx%lldx%lld", (long long)d[0], (long long)d[1],
           (long long)d[2]);
  char *error = status != ZORVIK_MPI_OK ? zorvik_context_get_error(ctx) : NULL;
  if (error != NULL) fprintf(stderr, "rank %d: %s", rank, error);
  free(error);
  expect(status == ZORVIK_MPI_OK && same(got, expected, local), name);
  expect_way(exchanged, way, name, total);
  free(x);
  free(want);
  free(mine);
  free(got);
  free(expected);
}

static void fft2d(zorvik_context *one, zorvik_context *ctx, int64_t n, int64_t m, const char *way) {
  double *re = values(n * m, (uint64_t)(5 + 3 * n + m));
  double *im = values(n * m, (uint64_t)(91 + n + 7 * m));
  zorvik_opaque_arr_c_2d *z = zorvik_new_opaque_arr_c_2d(one, re, im, n, m);
  zorvik_opaque_arr_c_2d *w = NULL;
  if (z == NULL || zorvik_entry_fft2D(one, &w, z) != 0) abort();
  double *want_re = values(n * m, 0), *want_im = values(n * m, 0);
  zorvik_values_f64_2d(one, zorvik_opaque_arr_c_2d_real(one, w), want_re);
  zorvik_values_f64_2d(one, zorvik_opaque_arr_c_2d_imag(one, w), want_im);
  zorvik_free_opaque_arr_c_2d(one, z);
  zorvik_free_opaque_arr_c_2d(one, w);

  int64_t first = 0, count = 0;
  if (zorvik_mpi_local_rows(MPI_COMM_WORLD, n, &first, &count) != 0) abort();
  const int64_t local = count * m, at = first * m;
  double *got_re = values(local, 1), *got_im = values(local, 2);
  log_start();
  const int status = zorvik_mpi_fft2D(MPI_COMM_WORLD, n, m, re + at, im + at, got_re, got_im, ctx);
  const int exchanged = log_has("for mpi_columns");
  char name[120];
  snprintf(name, sizeof name, "fft2D %lldx%lld", (long long)n, (long long)m);
  char *error = status != ZORVIK_MPI_OK ? zorvik_context_get_error(ctx) : NULL;
  if (error != NULL) fprintf(stderr, "rank %d: %s", rank, error);
  free(error);
  expect(status == ZORVIK_MPI_OK && same(got_re, want_re + at, local) &&
             same(got_im, want_im + at, local),
         name);
  expect_way(exchanged, way, name, n * m);
  free(re);
  free(im);
  free(want_re);
  free(want_im);
  free(got_re);
  free(got_im);
}

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &ranks);
  if (argc != 2 || (strcmp(argv[1], "exchanges") != 0 && strcmp(argv[1], "shared") != 0)) {
    if (rank == 0) fprintf(stderr, "usage: library_host exchanges|shared\n");
    MPI_Finalize();
    return 2;
  }
  FILE *log = tmpfile();
  saved_stderr = dup(2);
  if (log == NULL || saved_stderr < 0) abort();
  log_fd = fileno(log);

  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context *one = zorvik_context_new(cfg);
  zorvik_context_config_set_debugging(cfg, 1);
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  if (one == NULL || ctx == NULL) abort();

  /* [d0][d1][d2]: the d1 rows are split over the ranks. */
  const int64_t stacks[][3] = {{3, 7, 13},    {1, 3, 40}, {1, 5, 9}, {2, 33, 65},
                               {1, 130, 200}, {0, 4, 8},  {2, 0, 5}, {3, 4, 0}};
  const int64_t matrices[][2] = {{7, 13}, {3, 77}, {64, 48}, {1, 100}, {0, 5}, {5, 0}};
  for (int shared = 0; shared <= 1; ++shared) {
    if (zorvik_mpi_share_memory(MPI_COMM_WORLD, shared) != ZORVIK_MPI_OK) abort();
    const char *way = shared ? argv[1] : "exchanges";
    for (size_t i = 0; i < sizeof stacks / sizeof stacks[0]; ++i)
      fouriertest(one, ctx, stacks[i], way);
    for (size_t i = 0; i < sizeof matrices / sizeof matrices[0]; ++i)
      fft2d(one, ctx, matrices[i][0], matrices[i][1], way);
  }
  zorvik_mpi_share_memory(MPI_COMM_WORLD, 0);
  zorvik_context_free(ctx);
  zorvik_context_free(one);
  fclose(log);
  if (rank == 0)
    printf("library_host with %d ranks: %d passed, %d failed\n", ranks, passed, failed);
  MPI_Finalize();
  return failed == 0 && passed > 0 ? 0 : 1;
}
