// Datatypes of runs of doubles, split into pieces whose lengths fit in int.
#include "spans.h"

#include <cstdlib>

namespace {

// Longest piece of one span: a power of two well inside int.
constexpr int64_t piece = int64_t{1} << 30;

}  // namespace

int make_spans_type(const double_span *spans, int64_t count, MPI_Datatype *type) {
  *type = MPI_DATATYPE_NULL;
  int64_t pieces = 0;
  // Rounds up, so a span of 2^30 + 1 doubles counts as two pieces, 2^30 and 1. Empty spans add
  // nothing here and nothing in the filling loop, so k ends equal to pieces.
  for (int64_t s = 0; s < count; ++s)
    if (spans[s].length > 0) pieces += (spans[s].length + piece - 1) / piece;
  // k and the count MPI takes are int.
  if (pieces > INT32_MAX) return MPI_ERR_COUNT;
  // At least one entry, since malloc(0) may return null and would pass for a lack of memory.
  const auto n = static_cast<size_t>(pieces > 0 ? pieces : 1);
  auto *lengths = static_cast<int *>(std::malloc(n * sizeof(int)));
  auto *displacements = static_cast<MPI_Aint *>(std::malloc(n * sizeof(MPI_Aint)));
  auto *types = static_cast<MPI_Datatype *>(std::malloc(n * sizeof(MPI_Datatype)));
  int status = MPI_ERR_NO_MEM;
  if (lengths != nullptr && displacements != nullptr && types != nullptr) {
    int k = 0;
    for (int64_t s = 0; s < count; ++s)
      for (int64_t done = 0; done < spans[s].length; done += piece, ++k) {
        const int64_t left = spans[s].length - done;
        lengths[k] = static_cast<int>(left < piece ? left : piece);
        displacements[k] = static_cast<MPI_Aint>(8 * (spans[s].offset + done));
        types[k] = MPI_DOUBLE;
      }
    status = MPI_Type_create_struct(k, lengths, displacements, types, type);
    if (status != MPI_SUCCESS) {
      *type = MPI_DATATYPE_NULL;
    } else if ((status = MPI_Type_commit(type)) != MPI_SUCCESS) {
      // The type already exists when its commit fails, and would leak if only the handle were
      // reset.
      MPI_Type_free(type);
      *type = MPI_DATATYPE_NULL;
    }
  }
  // Also reached when just some of the arrays were allocated; free ignores null.
  std::free(lengths);
  std::free(displacements);
  std::free(types);
  return status;
}

const char *mpi_error_text(int code, char (&text)[MPI_MAX_ERROR_STRING]) {
  int length = 0;
  // An untranslatable code gives an empty string, so callers can print the result regardless.
  if (MPI_Error_string(code, text, &length) != MPI_SUCCESS) text[0] = '\0';
  return text;
}
