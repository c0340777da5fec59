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

#include "error_text.h"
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

// Why the file cannot be opened with MPI's access mode, as the system puts
// it; empty when a plain open works (the reason is then MPI's own).
std::string system_reason(const char *name, int amode) {
  int flags = (amode & MPI_MODE_RDONLY) != 0 ? O_RDONLY : O_WRONLY;
  if ((amode & MPI_MODE_CREATE) != 0) flags |= O_CREAT;
  const int fd = open(name, flags, 0666);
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
  // A pipe (/dev/stdin under mpiexec) or a device has no offsets for the
  // ranks to read their rows at: refused before the first read, which
  // would fail with MPI's notice of an illegal seek.
  if (stat(name, &st) == 0 && !S_ISREG(st.st_mode)) {
    *error = std::string("Cannot read ") + name +
             ": it is not a regular file, and each rank reads its own rows at their offsets; "
             "copy the value into a file and name that.\n";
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

// Pieces of at most this many bytes per call: MPI counts are int.
constexpr int64_t piece = int64_t{1} << 30;

// Reads or writes `bytes` bytes of the file's view, from view offset 0 on,
// in pieces, checking each piece's count.  Stops at the first failure or
// short piece.
void move_bytes(MPI_File file, bool writing, char *data, int64_t bytes, transfer *t) {
  t->wanted += bytes;
  for (int64_t at = 0; at < bytes;) {
    const int want = static_cast<int>(bytes - at < piece ? bytes - at : piece);
    MPI_Status status;
    errno = 0;
    const int code = writing ? MPI_File_write_at(file, at, data + at, want, MPI_BYTE, &status)
                             : MPI_File_read_at(file, at, data + at, want, MPI_BYTE, &status);
    const int error = errno;
    int got = 0;
    if (code == MPI_SUCCESS && MPI_Get_count(&status, MPI_BYTE, &got) != MPI_SUCCESS) got = 0;
    if (got > 0) t->done += got;
    at += want;
    if (code != MPI_SUCCESS || got != want) {
      t->code = code;
      // errno is the system's word only on a failed or short call; MPI may
      // leave anything in it otherwise.
      t->error = error;
      return;
    }
  }
}

// Sets the view of a rank's rows of every matrix of a value of this shape,
// elements from `at` on, as one stream of bytes (whose counts are exact
// whatever stops short), and moves them.
void move_rows(MPI_File file, bool writing, MPI_Offset at, const int64_t *shape, int64_t first,
               int64_t count, char *rows, transfer *t) {
  const int64_t bytes = 8 * shape[0] * count * shape[2];  // within the file's size
  if (bytes == 0) return;
  // Extents are at most INT32_MAX here: the callers check them first.  An
  // element is eight bytes, so that the counts come in bytes.
  const int sizes[3] = {static_cast<int>(shape[0]), static_cast<int>(shape[1]),
                        static_cast<int>(shape[2])};
  const int part[3] = {sizes[0], static_cast<int>(count), sizes[2]};
  const int starts[3] = {0, static_cast<int>(first), 0};
  MPI_Datatype element = MPI_DATATYPE_NULL;
  MPI_Datatype view = MPI_DATATYPE_NULL;
  int code = MPI_Type_contiguous(8, MPI_BYTE, &element);
  if (code == MPI_SUCCESS)
    code = MPI_Type_create_subarray(3, sizes, part, starts, MPI_ORDER_C, element, &view);
  if (code == MPI_SUCCESS) code = MPI_Type_commit(&view);
  if (code == MPI_SUCCESS)
    code = MPI_File_set_view(file, at, MPI_BYTE, view, "native", MPI_INFO_NULL);
  if (view != MPI_DATATYPE_NULL) MPI_Type_free(&view);
  if (element != MPI_DATATYPE_NULL) MPI_Type_free(&element);
  if (code != MPI_SUCCESS) {
    t->wanted += bytes;
    t->code = code;
    return;
  }
  move_bytes(file, writing, rows, bytes, t);
}

}  // namespace

int open_value_file(const char *name, const char *shown, int amode, MPI_File *file,
                    std::string *error) {
  // Open MPI's MPI-IO fails on a relative name of one character ("x"), a
  // name without a folder part refers to the working directory either way.
  const std::string path = std::strchr(name, '/') == nullptr ? std::string("./") + name : name;
  errno = 0;
  const int code = MPI_File_open(MPI_COMM_SELF, path.c_str(), amode, MPI_INFO_NULL, file);
  if (code == MPI_SUCCESS) return code;
  // Memory that ran out inside MPI (its file components load at the first
  // open) is the one cause MPI's own text does not name.
  const bool no_memory = errno == ENOMEM;
  std::string reason = system_reason(path.c_str(), amode);
  if (reason.empty() && no_memory) reason = std::strerror(ENOMEM);
  if (reason.empty()) {
    char text[MPI_MAX_ERROR_STRING];
    reason = mpi_error_text(code, text);
  }
  *error = std::string("Cannot open ") + shown + ": " + reason + "\n";
  *file = MPI_FILE_NULL;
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

std::string transfer::reason() const {
  if (error != 0) return std::strerror(error);
  if (code == MPI_SUCCESS) return "";
  char text[MPI_MAX_ERROR_STRING];
  return mpi_error_text(code, text);
}

void read_value_rows(MPI_File file, MPI_Offset data_at, const int64_t *shape, int64_t first,
                     int64_t count, double *rows, transfer *t) {
  move_rows(file, false, data_at, shape, first, count, reinterpret_cast<char *>(rows), t);
}

void write_value_rows(MPI_File file, MPI_Offset data_at, const int64_t *shape, int64_t first,
                      int64_t count, const double *rows, transfer *t) {
  // Written, never changed: MPI's signature takes a plain pointer.
  move_rows(file, true, data_at, shape, first, count,
            reinterpret_cast<char *>(const_cast<double *>(rows)), t);
}

std::string value_header_bytes(const int64_t *shape) {
  char *made = nullptr;
  size_t made_size = 0;
  FILE *out = open_memstream(&made, &made_size);
  if (out == nullptr) return "";
  write_bin_header(out, &f64_info, shape, rank3);
  std::fclose(out);
  std::string header;
  if (made != nullptr && made_size == 1 + header_rest) header.assign(made, made_size);
  std::free(made);
  return header;
}

void write_bytes(MPI_File file, MPI_Offset at, const std::string &bytes, transfer *t) {
  const int64_t n = static_cast<int64_t>(bytes.size());
  t->wanted += n;
  MPI_Status status;
  errno = 0;
  // Written, never changed.
  const int code = MPI_File_write_at(file, at, const_cast<char *>(bytes.data()),
                                     static_cast<int>(n), MPI_BYTE, &status);
  const int error = errno;
  int got = 0;
  if (code == MPI_SUCCESS && MPI_Get_count(&status, MPI_BYTE, &got) != MPI_SUCCESS) got = 0;
  t->done += got;
  if (code != MPI_SUCCESS || got != n) {
    t->code = code;
    t->error = error;
  }
}
