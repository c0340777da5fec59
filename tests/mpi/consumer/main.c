/* fouriertest of a 1x4x8 stack over the ranks, from C11 against the
 * installed headers: on powers of two each output element is 32 times the
 * input at both indices reversed, exactly.  Exits 0 on every rank when
 * every rank's rows are right. */
#include <stdio.h>
#include <zorvik_mpi.h>

static double x(int64_t i, int64_t j) { return (double)(1 + 3 * i + 5 * j % 7); }

int main(int argc, char **argv) {
  MPI_Init(&argc, &argv);
  int64_t first = 0, count = 0;
  zorvik_mpi_local_rows(MPI_COMM_WORLD, 4, &first, &count);
  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context *ctx = cfg != NULL ? zorvik_context_new(cfg) : NULL;
  zorvik_context_config_free(cfg);
  double in[4 * 8], out[4 * 8];
  for (int64_t r = 0; r < count; ++r)
    for (int64_t j = 0; j < 8; ++j) in[r * 8 + j] = x(first + r, j);
  int ok = zorvik_mpi_fouriertest(MPI_COMM_WORLD, 1, 4, 8, in, out, ctx) == ZORVIK_MPI_OK;
  for (int64_t r = 0; ok && r < count; ++r)
    for (int64_t j = 0; j < 8; ++j)
      if (out[r * 8 + j] != 32 * x((4 - first - r) % 4, (8 - j) % 8)) ok = 0;
  int all = 0;
  MPI_Allreduce(&ok, &all, 1, MPI_INT, MPI_MIN, MPI_COMM_WORLD);
  if (!ok)
    fprintf(stderr, "rank rows %lld+%lld: wrong result\n", (long long)first, (long long)count);
  zorvik_context_free(ctx);
  MPI_Finalize();
  return all ? 0 : 1;
}
