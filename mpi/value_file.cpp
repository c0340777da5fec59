// Binary values in files, each rank reading and writing its own rows with
// MPI-IO.  The header rules and messages are the value formats' own
// (values/binary.h); only the elements take another way.
#include "value_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "spans.h"
#include "values/binary.h"
#include "values/primtypes.h"
#include "values/tokens.h"

// The elements go between memory and file as they are: the format is
// little-endian, and so must the host be.
static_assert(std::endian::native == std::endian::little,
              "zorvik-mpi moves elements unconverted; the binary format is little-endian");

namespace {

constexpr int rank3 = 3;
// Version, rank and type bytes and three dimensions: the header after "b".
constexpr int header_rest = 1 + 1 + 4 + 8 * rank3;

std::string mpi_text(const char *what, const char *name, int code) {
  char text[MPI_MAX_ERROR_STRING];
  return std::string(what) + " " + name + ": " + mpi_error_text(code, text) + "\n";
}

// Why the file cannot be opened, as the system puts it; empty when a
// plain open works (the reason is then MPI's own).
std::string system_reason(const char *name, bool writing) {
  const int fd = open(name, writing ? O_WRONLY | O_CREAT : O_RDONLY, 0666);
  if (fd < 0) return std::strerror(errno);
  close(fd);
  return "";
}

// The offset of the first byte that is not a blank, -1 when there is none,
// or -2 after a read error (*code set).
MPI_Offset first_non_blank(MPI_File file, int *code) {
  char chunk[1 << 16];
  for (MPI_Offset at = 0;; at += static_cast<MPI_Offset>(sizeof chunk)) {
    MPI_Status status;
    *code = MPI_File_read_at(file, at, chunk, sizeof chunk, MPI_CHAR, &status);
    int got = 0;
    if (*code == MPI_SUCCESS) *code = MPI_Get_count(&status, MPI_CHAR, &got);
    if (*code != MPI_SUCCESS) return -2;
    for (int i = 0; i < got; ++i)
      if (!is_value_space(static_cast<unsigned char>(chunk[i]))) return at + i;
    if (got < static_cast<int>(sizeof chunk)) return -1;
  }
}

// Rank 0's part of read_value_header.
bool header_on_rank0(MPI_File file, const char *name, value_header *header, std::string *error) {
  // A directory opens, and reads as nothing.
  struct stat st;
  if (stat(name, &st) == 0 && S_ISDIR(st.st_mode)) {
    *error = std::string("Cannot read ") + name + ": " + std::strerror(EISDIR) + "\n";
    return false;
  }
  int code = MPI_SUCCESS;
  const MPI_Offset marker = first_non_blank(file, &code);
  if (marker == -2) {
    *error = mpi_text("Cannot read", name, code);
    return false;
  }
  char rest[header_rest + 1] = {};
  int got = 0;
  if (marker >= 0) {
    MPI_Status status;
    code = MPI_File_read_at(file, marker, rest, header_rest + 1, MPI_CHAR, &status);
    if (code == MPI_SUCCESS) code = MPI_Get_count(&status, MPI_CHAR, &got);
    if (code != MPI_SUCCESS) {
      *error = mpi_text("Cannot read", name, code);
      return false;
    }
  }
  if (marker < 0 || rest[0] != 'b') {
    *error = std::string("Cannot read ") + name +
             ": zorvik-mpi reads values in the binary format only, and " +
             (marker < 0 ? "this file is empty or blank"
                         : "this one is text (its first non-blank byte is not \"b\")") +
             ".\n";
    return false;
  }
  // The fields after the marker through the reader of the command line.
  FILE *in = fmemopen(rest + 1, static_cast<size_t>(got - 1), "r");
  if (in == nullptr) {
    *error = std::string("Cannot read ") + name + ": no memory for its header.\n";
    return false;
  }
  int64_t bytes = 0;
  const read_status status =
      read_bin_header(in, &f64_info, rank3, header->shape, &header->elements, &bytes, error);
  std::fclose(in);
  if (status != read_ok) return false;

  header->data_at = marker + 1 + header_rest;
  MPI_Offset size = 0;
  code = MPI_File_get_size(file, &size);
  if (code != MPI_SUCCESS) {
    *error = mpi_text("Cannot read", name, code);
    return false;
  }
  // As fread counts them: whole elements behind the header.
  const MPI_Offset behind = size - header->data_at;
  const int64_t whole = behind > 0 ? behind / 8 : 0;
  if (whole < header->elements) {
    *error = bin_short_elements_message(header->elements, whole);
    return false;
  }
  return true;
}

// The view of a rank's rows of every matrix of a value of this shape,
// elements from `at` on; ranks without elements see nothing.
int set_rows_view(MPI_File file, MPI_Offset at, const int64_t *shape, int64_t first,
                  int64_t count) {
  if (count == 0 || shape[0] == 0 || shape[2] == 0)
    return MPI_File_set_view(file, 0, MPI_BYTE, MPI_BYTE, "native", MPI_INFO_NULL);
  // Extents are at most INT32_MAX here: the callers check them first.
  const int sizes[3] = {static_cast<int>(shape[0]), static_cast<int>(shape[1]),
                        static_cast<int>(shape[2])};
  const int part[3] = {sizes[0], static_cast<int>(count), sizes[2]};
  const int starts[3] = {0, static_cast<int>(first), 0};
  MPI_Datatype rows;
  int code = MPI_Type_create_subarray(3, sizes, part, starts, MPI_ORDER_C, MPI_DOUBLE, &rows);
  if (code != MPI_SUCCESS) return code;
  code = MPI_Type_commit(&rows);
  if (code == MPI_SUCCESS)
    code = MPI_File_set_view(file, at, MPI_DOUBLE, rows, "native", MPI_INFO_NULL);
  MPI_Type_free(&rows);
  return code;
}

// One element of it is a rank's rows in memory, however many there are.
int memory_type(const int64_t *shape, int64_t count, MPI_Datatype *type) {
  const double_span all = {0, shape[0] * count * shape[2]};
  return make_spans_type(&all, 1, type);
}

}  // namespace

int open_value_file(MPI_Comm comm, const char *name, int amode, MPI_File *file,
                    std::string *error) {
  // Open MPI's MPI-IO fails on a relative name of one character ("x"), a
  // name without a folder part refers to the working directory either way.
  const std::string path = std::strchr(name, '/') == nullptr ? std::string("./") + name : name;
  const int code = MPI_File_open(comm, path.c_str(), amode, MPI_INFO_NULL, file);
  if (code == MPI_SUCCESS) return code;
  std::string reason = system_reason(path.c_str(), (amode & MPI_MODE_RDONLY) == 0);
  if (reason.empty()) {
    char text[MPI_MAX_ERROR_STRING];
    reason = mpi_error_text(code, text);
  }
  *error = std::string("Cannot open ") + name + ": " + reason + "\n";
  return code;
}

bool read_value_header(MPI_Comm comm, MPI_File file, const char *name, value_header *header,
                       std::string *error) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  error->clear();
  int64_t shared[5] = {0, 0, 0, 0, 0};
  if (rank == 0 && header_on_rank0(file, name, header, error)) {
    shared[0] = 1;
    for (int i = 0; i < 3; ++i) shared[1 + i] = header->shape[i];
    shared[4] = header->data_at;
  }
  MPI_Bcast(shared, 5, MPI_INT64_T, 0, comm);
  for (int i = 0; i < 3; ++i) header->shape[i] = shared[1 + i];
  header->elements = shared[1] * shared[2] * shared[3];
  header->data_at = shared[4];
  return shared[0] == 1;
}

bool read_value_rows(MPI_File file, const char *name, const value_header &header, int64_t first,
                     int64_t count, double *rows, std::string *error) {
  // Every rank reaches both collective calls, whatever failed before.
  int code = set_rows_view(file, header.data_at, header.shape, first, count);
  MPI_Datatype type = MPI_DATATYPE_NULL;
  const int typed = memory_type(header.shape, count, &type);
  const bool some = typed == MPI_SUCCESS && count > 0 && header.shape[0] > 0 && header.shape[2] > 0;
  MPI_Status status;
  const int read = MPI_File_read_all(file, rows, some ? 1 : 0, some ? type : MPI_BYTE, &status);
  if (type != MPI_DATATYPE_NULL) MPI_Type_free(&type);
  for (int next : {typed, read})
    if (code == MPI_SUCCESS) code = next;
  if (code != MPI_SUCCESS) {
    *error = mpi_text("Cannot read", name, code);
    return false;
  }
  return true;
}

bool write_value(MPI_Comm comm, MPI_File file, const char *name, const int64_t *shape,
                 int64_t first, int64_t count, const double *rows, std::string *error) {
  int rank = 0;
  MPI_Comm_rank(comm, &rank);
  // The header as the command line's binary writer makes it.
  char header[1 + header_rest];
  char *made = nullptr;
  size_t made_size = 0;
  FILE *out = open_memstream(&made, &made_size);
  if (out != nullptr) {
    write_bin_header(out, &f64_info, shape, rank3);
    std::fclose(out);
  }
  const bool header_made = made != nullptr && made_size == sizeof header;
  if (header_made) std::memcpy(header, made, sizeof header);
  std::free(made);

  const MPI_Offset elements = static_cast<MPI_Offset>(shape[0] * shape[1] * shape[2]);
  int code = MPI_File_set_size(file, static_cast<MPI_Offset>(sizeof header) + 8 * elements);
  MPI_Status status;
  if (code == MPI_SUCCESS && rank == 0)
    code = header_made ? MPI_File_write_at(file, 0, header, sizeof header, MPI_BYTE, &status)
                       : MPI_ERR_NO_MEM;
  // Every rank reaches the collective calls, failed or not.
  const int view = set_rows_view(file, sizeof header, shape, first, count);
  MPI_Datatype type = MPI_DATATYPE_NULL;
  const int typed = memory_type(shape, count, &type);
  const bool some = typed == MPI_SUCCESS && count > 0 && shape[0] > 0 && shape[2] > 0;
  const int wrote = MPI_File_write_all(file, rows, some ? 1 : 0, some ? type : MPI_BYTE, &status);
  if (type != MPI_DATATYPE_NULL) MPI_Type_free(&type);
  for (int next : {view, typed, wrote})
    if (code == MPI_SUCCESS) code = next;
  if (code != MPI_SUCCESS) {
    *error = mpi_text("Cannot write", name, code);
    return false;
  }
  return true;
}
