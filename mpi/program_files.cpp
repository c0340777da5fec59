// zorvik-mpi's files: each rank reads its own rows of the input and writes
// its own rows of the result (MPI-IO), the result under a temporary name
// renamed over the output once complete.
#include <sys/mman.h>
#include <zorvik_mpi.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "cli/format.h"
#include "output_file.h"
#include "program.h"
#include "values/binary.h"

namespace {

// Closes a file of this rank's, folding a failure into *t.
void close_file(MPI_File *file, transfer *t) {
  if (*file == MPI_FILE_NULL) return;
  errno = 0;
  const int code = MPI_File_close(file);
  if (code != MPI_SUCCESS && !t->failed()) {
    t->code = code;
    t->error = errno;
  }
}

// Memory for a rank's rows; large buffers on transparent huge pages, as
// the command line's reader does.  Released with free().
double *take_rows(int64_t count) {
  const auto bytes = static_cast<size_t>(count > 0 ? count : 1) * sizeof(double);
  constexpr size_t huge_page = size_t{2} << 20;
  if (bytes < 2 * huge_page) return static_cast<double *>(std::malloc(bytes));
  void *data = nullptr;
  if (posix_memalign(&data, huge_page, bytes) != 0) return nullptr;
  madvise(data, bytes & ~(huge_page - 1), MADV_HUGEPAGE);  // only a hint
  return static_cast<double *>(data);
}

}  // namespace

rows_read read_input(const cli_settings &s, const cli_entry &entry) {
  MPI_File in = MPI_FILE_NULL;
  std::string error;
  const bool opened =
      open_value_file(s.input, s.input, MPI_MODE_RDONLY, &in, &error) == MPI_SUCCESS;
  if (any_failed(!opened, error)) {
    transfer ignored;
    close_file(&in, &ignored);
    leave(1);
  }
  value_header header;
  if (!read_value_header(world, in, s.input, &header, &error)) {
    MPI_File_close(&in);
    if (my_rank == 0) say(error);
    leave(1);
  }
  rows_read r{{header.shape[0], header.shape[1], header.shape[2]}, 0, 0, nullptr, nullptr};
  const int64_t *shape = r.shape;
  // The extents the entry takes, in the words of the one-process entry
  // for those beyond 32 bits.
  for (int i = 0; i < 3; ++i)
    if (shape[i] < 0 || shape[i] > INT32_MAX) {
      MPI_File_close(&in);
      if (my_rank == 0)
        say(cli_format("Entry point %s: dimension %d of the argument is %lld, %s.\n", entry.name, i,
                       static_cast<long long>(shape[i]),
                       shape[i] < 0 ? "which is negative" : "which does not fit in 32 bits"));
      leave(1);
    }

  zorvik_mpi_local_rows(world, shape[1], &r.first, &r.count);
  const int64_t local = shape[0] * r.count * shape[2];  // within the file's size
  r.in = take_rows(local);
  r.out = r.in != nullptr ? take_rows(local) : nullptr;
  if (r.in == nullptr) error = bin_no_memory_message(8 * local);
  if (r.in != nullptr && r.out == nullptr)
    error = cli_format("Cannot allocate %lld bytes for the result's rows.\n",
                       static_cast<long long>(8 * local));
  if (any_failed(r.out == nullptr, error)) {
    MPI_File_close(&in);
    leave(1);
  }
  transfer read;
  read_value_rows(in, header.data_at, shape, r.first, r.count, r.in, &read);
  close_file(&in, &read);
  if (transfer_failed(read, false, s.input)) leave(1);
  return r;
}

void write_result(const cli_settings &s, const int64_t *shape, int64_t first, int64_t count,
                  double *rows) {
  const int64_t bytes = header_bytes + 8 * shape[0] * shape[1] * shape[2];
  output_plan plan;
  std::string error;
  // Rank 0 makes the file; the others learn its name, or that there is none.
  int64_t length = -1;
  if (my_rank == 0 && prepare_output(s.output, bytes, &plan, &error))
    length = static_cast<int64_t>(plan.temporary.size());
  MPI_Bcast(&length, 1, MPI_INT64_T, 0, world);
  if (length < 0) {
    std::free(rows);
    if (my_rank == 0) say(error);
    leave(1);
  }
  plan.temporary.resize(static_cast<size_t>(length));
  MPI_Bcast(plan.temporary.data(), static_cast<int>(length), MPI_CHAR, 0, world);

  MPI_File out = MPI_FILE_NULL;
  // The messages name the output; the temporary name is the program's own.
  const bool opened = open_value_file(plan.temporary.c_str(), s.output, MPI_MODE_WRONLY, &out,
                                      &error) == MPI_SUCCESS;
  if (any_failed(!opened, error)) {
    transfer ignored;
    close_file(&out, &ignored);
    std::free(rows);
    if (my_rank == 0) discard_output(plan);
    leave(1);
  }

  transfer t;
  if (my_rank == 0) {
    const std::string header = value_header_bytes(shape);
    if (header.empty()) {
      t.wanted += header_bytes;
      t.error = ENOMEM;
    } else {
      write_bytes(out, 0, header, &t);
    }
  }
  write_value_rows(out, header_bytes, shape, first, count, rows, &t);
  std::free(rows);
  // Written through to the file system before the rename makes it the
  // output; a file system that reports failures only now (NFS) does it here.
  errno = 0;
  const int synced = t.failed() ? MPI_SUCCESS : MPI_File_sync(out);
  if (synced != MPI_SUCCESS) {
    t.code = synced;
    t.error = errno;
  }
  close_file(&out, &t);
  if (transfer_failed(t, true, s.output)) {
    if (my_rank == 0) discard_output(plan);
    leave(1);
  }
  const bool renamed = my_rank != 0 || finish_output(plan, s.output, bytes, &error);
  stop_if_any_failed(!renamed, error);
}
