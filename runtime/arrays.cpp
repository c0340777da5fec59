// Public f64 array handles (2-D, 3-D) and the opaque complex matrix.
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

#include "zrt.h"

namespace {

constexpr const char *arr_tag = "arr->mem";

// The C names of the records, for the message of a refused one.
template <typename Handle>
constexpr const char *handle_name() {
  return std::is_same_v<Handle, zorvik_f64_2d> ? "zorvik_f64_2d" : "zorvik_f64_3d";
}

// Extents are counts: a negative one is refused whatever the others are,
// as two of them would give a byte count that looks valid.
bool negative_extent(zorvik_context *ctx, const char *function, std::span<const int64_t> dims) {
  for (size_t k = 0; k < dims.size(); ++k)
    if (dims[k] < 0) {
      zrt_set_error(ctx, "%s: dimension %zu is %lld, which is negative.\n", function, k,
                    static_cast<long long>(dims[k]));
      return true;
    }
  return false;
}

// Whether a constructor takes negative extents: only the command line's
// (zrt_new_f64_3d_any_sign) does.
enum class extents { counts, any_sign };

// Creation steps shared by every new_* function: the checks, the record,
// the block, and fill(memory, bytes) under the lock once the block is
// there.  `data` is only looked at for null.  `function` and `data_name`
// name the exported function and its data argument in the messages.
template <typename Handle, typename Fill, size_t rank = std::extent_v<decltype(Handle::shape)>>
Handle *make_handle(zorvik_context *ctx, const void *data, const int64_t (&dims)[rank],
                    const char *function, const char *data_name, Fill fill,
                    extents taken = extents::counts) {
  if (ctx == nullptr) return nullptr;
  if (taken == extents::counts && negative_extent(ctx, function, dims)) return nullptr;
  int64_t bytes = 0;
  if (!byte_count(dims, &bytes)) {
    if constexpr (rank == 2)
      zrt_set_error(ctx,
                    "Cannot allocate a %lld x %lld array of f64 for %s in %s: the byte count "
                    "overflows int64.\n",
                    static_cast<long long>(dims[0]), static_cast<long long>(dims[1]), arr_tag,
                    "default space");
    else
      zrt_set_error(ctx,
                    "Cannot allocate a %lld x %lld x %lld array of f64 for %s in %s: the byte "
                    "count overflows int64.\n",
                    static_cast<long long>(dims[0]), static_cast<long long>(dims[1]),
                    static_cast<long long>(dims[2]), arr_tag, "default space");
    return nullptr;
  }
  // An empty array may come with null data; anything else is read from it.
  if (bytes > 0 && data == nullptr) {
    zrt_null_argument(ctx, function, data_name);
    return nullptr;
  }

  auto *arr = static_cast<Handle *>(zrt_malloc(sizeof(Handle)));
  if (arr == nullptr) {
    zrt_record_refused(ctx, sizeof(Handle), handle_name<Handle>());
    return nullptr;
  }
  lock_lock(ctx);
  arr->mem.count_cell = nullptr;
  // A negative count or a refused heap request has left its message.
  if (memblock_alloc(ctx, &arr->mem, bytes, arr_tag) != 0) {
    lock_unlock(ctx);
    std::free(arr);
    return nullptr;
  }
  std::memcpy(arr->shape, dims, sizeof(arr->shape));
  // Form no pointer from null data, and pass none to memcpy.
  if (bytes > 0) fill(arr->mem.data, bytes);
  lock_unlock(ctx);
  return arr;
}

// A handle holding a copy of the host's bytes from data + offset (the
// non-raw forms pass offset 0).
template <typename Handle, size_t rank = std::extent_v<decltype(Handle::shape)>>
Handle *new_handle(zorvik_context *ctx, const unsigned char *data, int32_t offset,
                   const int64_t (&dims)[rank], const char *function,
                   const char *data_name = "data", extents taken = extents::counts) {
  return make_handle<Handle>(
      ctx, data, dims, function, data_name,
      [&](unsigned char *mem, int64_t bytes) {
        std::memcpy(mem, data + offset, static_cast<size_t>(bytes));
      },
      taken);
}

// Without its context a handle cannot be released: its memory is in the
// context's figures (and perhaps its log).
template <typename Handle>
int free_handle(zorvik_context *ctx, Handle *arr) {
  if (arr == nullptr) return 0;
  if (ctx == nullptr) return 1;
  lock_lock(ctx);
  memblock_unref(ctx, &arr->mem, arr_tag);
  lock_unlock(ctx);
  std::free(arr);
  return 0;
}

// The byte count comes from the shape, not from the block's size.
template <typename Handle>
int copy_values(zorvik_context *ctx, const Handle *arr, double *dst, const char *function) {
  if (ctx == nullptr) return 1;
  if (arr == nullptr) {
    zrt_null_argument(ctx, function, "arr");
    return 1;
  }
  int64_t bytes = 0;
  // A shape that made it into a handle has a byte count that fits.
  bool fits = byte_count(arr->shape, &bytes);
  ZRT_ASSERT(fits);
  if (bytes > 0 && dst == nullptr) {
    zrt_null_argument(ctx, function, "dst");
    return 1;
  }
  lock_lock(ctx);
  if (bytes > 0) std::memmove(dst, arr->mem.data, static_cast<size_t>(bytes));
  lock_unlock(ctx);
  return 0;
}

const unsigned char *as_bytes(const double *p) {
  return reinterpret_cast<const unsigned char *>(p);
}

// Building a complex matrix: two ordinary handles, each with its own lock,
// so the log and the accounting are those of two zorvik_new_f64_2d calls.
// make(arr, 0) makes the real part, then make(arr, 1) the imaginary part; a
// part that cannot be made has left its message, and the real part made
// before a refused imaginary part is released again.  The data arguments
// are looked at before either part is made: missing_name names a null one.
template <typename Make>
zorvik_opaque_arr_c_2d *new_complex(zorvik_context *ctx, int64_t rows, int64_t cols,
                                    const char *function, const char *missing_name, Make make) {
  if (ctx == nullptr) return nullptr;
  const int64_t dims[2] = {rows, cols};
  if (negative_extent(ctx, function, dims)) return nullptr;
  int64_t bytes = 0;
  if (missing_name != nullptr && byte_count(dims, &bytes) && bytes > 0) {
    zrt_null_argument(ctx, function, missing_name);
    return nullptr;
  }
  auto *arr = static_cast<zorvik_opaque_arr_c_2d *>(zrt_malloc(sizeof(zorvik_opaque_arr_c_2d)));
  if (arr == nullptr) {
    zrt_record_refused(ctx, sizeof(zorvik_opaque_arr_c_2d), "zorvik_opaque_arr_c_2d");
    return nullptr;
  }
  arr->v1 = nullptr;
  arr->v0 = make(arr, 0);
  if (arr->v0 != nullptr) arr->v1 = make(arr, 1);
  if (arr->v1 != nullptr) return arr;
  zorvik_free_f64_2d(ctx, arr->v0);
  std::free(arr);
  return nullptr;
}

// One pass over the pairs, so that each cache line of the interleaved
// matrix is read or written once; the doubles are moved, not computed, so
// every bit (NaN payloads too) goes through.
void split_pairs(const double *__restrict z, double *__restrict re, double *__restrict im,
                 size_t count) {
  for (size_t i = 0; i < count; ++i) {
    re[i] = z[2 * i];
    im[i] = z[2 * i + 1];
  }
}

void join_pairs(const double *__restrict re, const double *__restrict im, double *__restrict z,
                size_t count) {
  for (size_t i = 0; i < count; ++i) {
    z[2 * i] = re[i];
    z[2 * i + 1] = im[i];
  }
}

double *doubles(unsigned char *mem) { return reinterpret_cast<double *>(mem); }

}  // namespace

extern "C" {

ZORVIK_API zorvik_f64_2d *zorvik_new_f64_2d(zorvik_context *ctx, const double *data, int64_t dim0,
                                            int64_t dim1) noexcept {
  return new_handle<zorvik_f64_2d>(ctx, as_bytes(data), 0, {dim0, dim1}, __func__);
}

ZORVIK_API zorvik_f64_2d *zorvik_new_raw_f64_2d(zorvik_context *ctx, const unsigned char *data,
                                                int32_t offset, int64_t dim0,
                                                int64_t dim1) noexcept {
  return new_handle<zorvik_f64_2d>(ctx, data, offset, {dim0, dim1}, __func__);
}

ZORVIK_API zorvik_f64_3d *zorvik_new_f64_3d(zorvik_context *ctx, const double *data, int64_t dim0,
                                            int64_t dim1, int64_t dim2) noexcept {
  return new_handle<zorvik_f64_3d>(ctx, as_bytes(data), 0, {dim0, dim1, dim2}, __func__);
}

ZORVIK_API zorvik_f64_3d *zorvik_new_raw_f64_3d(zorvik_context *ctx, const unsigned char *data,
                                                int32_t offset, int64_t dim0, int64_t dim1,
                                                int64_t dim2) noexcept {
  return new_handle<zorvik_f64_3d>(ctx, data, offset, {dim0, dim1, dim2}, __func__);
}

ZORVIK_API zorvik_f64_3d *zrt_new_f64_3d_any_sign(zorvik_context *ctx, const double *data,
                                                  int64_t dim0, int64_t dim1,
                                                  int64_t dim2) noexcept {
  return new_handle<zorvik_f64_3d>(ctx, as_bytes(data), 0, {dim0, dim1, dim2}, __func__, "data",
                                   extents::any_sign);
}

ZORVIK_API int zorvik_free_f64_2d(zorvik_context *ctx, zorvik_f64_2d *arr) noexcept {
  return free_handle(ctx, arr);
}

ZORVIK_API int zorvik_free_f64_3d(zorvik_context *ctx, zorvik_f64_3d *arr) noexcept {
  return free_handle(ctx, arr);
}

ZORVIK_API int zorvik_values_f64_2d(zorvik_context *ctx, zorvik_f64_2d *arr, double *dst) noexcept {
  return copy_values(ctx, arr, dst, __func__);
}

ZORVIK_API int zorvik_values_f64_3d(zorvik_context *ctx, zorvik_f64_3d *arr, double *dst) noexcept {
  return copy_values(ctx, arr, dst, __func__);
}

ZORVIK_API unsigned char *zorvik_values_raw_f64_2d(zorvik_context *ctx,
                                                   zorvik_f64_2d *arr) noexcept {
  if (arr == nullptr) {
    zrt_null_argument(ctx, __func__, "arr");
    return nullptr;
  }
  return arr->mem.data;
}

ZORVIK_API unsigned char *zorvik_values_raw_f64_3d(zorvik_context *ctx,
                                                   zorvik_f64_3d *arr) noexcept {
  if (arr == nullptr) {
    zrt_null_argument(ctx, __func__, "arr");
    return nullptr;
  }
  return arr->mem.data;
}

ZORVIK_API const int64_t *zorvik_shape_f64_2d(zorvik_context *ctx, zorvik_f64_2d *arr) noexcept {
  if (arr == nullptr) {
    zrt_null_argument(ctx, __func__, "arr");
    return nullptr;
  }
  return arr->shape;
}

ZORVIK_API const int64_t *zorvik_shape_f64_3d(zorvik_context *ctx, zorvik_f64_3d *arr) noexcept {
  if (arr == nullptr) {
    zrt_null_argument(ctx, __func__, "arr");
    return nullptr;
  }
  return arr->shape;
}

// Each component takes and releases the lock on its own, real part first.
ZORVIK_API int zorvik_free_opaque_arr_c_2d(zorvik_context *ctx,
                                           zorvik_opaque_arr_c_2d *arr) noexcept {
  if (arr == nullptr) return 0;
  if (ctx == nullptr) return 1;
  zorvik_free_f64_2d(ctx, arr->v0);
  zorvik_free_f64_2d(ctx, arr->v1);
  std::free(arr);
  return 0;
}

ZORVIK_API zorvik_opaque_arr_c_2d *zorvik_new_opaque_arr_c_2d(zorvik_context *ctx, const double *re,
                                                              const double *im, int64_t rows,
                                                              int64_t cols) noexcept {
  const char *function = __func__;
  const char *missing = re == nullptr ? "re" : im == nullptr ? "im" : nullptr;
  return new_complex(ctx, rows, cols, function, missing, [&](zorvik_opaque_arr_c_2d *, int part) {
    return new_handle<zorvik_f64_2d>(ctx, as_bytes(part == 0 ? re : im), 0, {rows, cols}, function,
                                     part == 0 ? "re" : "im");
  });
}

// The real part's memory is filled together with the imaginary part's,
// under the second part's lock: the block log is that of the plane
// constructor, and z is read in a single pass.
ZORVIK_API zorvik_opaque_arr_c_2d *zorvik_new_opaque_arr_c_2d_interleaved(zorvik_context *ctx,
                                                                          const double *z,
                                                                          int64_t rows,
                                                                          int64_t cols) noexcept {
  const char *function = __func__;
  const auto make_part = [&](zorvik_opaque_arr_c_2d *arr, int part) {
    const auto fill_later = [](unsigned char *, int64_t) {};
    const auto split_both = [&](unsigned char *mem, int64_t bytes) {
      split_pairs(z, doubles(arr->v0->mem.data), doubles(mem),
                  static_cast<size_t>(bytes) / sizeof(double));
    };
    return part == 0 ? make_handle<zorvik_f64_2d>(ctx, z, {rows, cols}, function, "z", fill_later)
                     : make_handle<zorvik_f64_2d>(ctx, z, {rows, cols}, function, "z", split_both);
  };
  return new_complex(ctx, rows, cols, function, z == nullptr ? "z" : nullptr, make_part);
}

ZORVIK_API int zorvik_values_opaque_arr_c_2d_interleaved(zorvik_context *ctx,
                                                         const zorvik_opaque_arr_c_2d *arr,
                                                         double *z) noexcept {
  if (ctx == nullptr) return 1;
  if (arr == nullptr) {
    zrt_null_argument(ctx, __func__, "arr");
    return 1;
  }
  const zorvik_f64_2d *re = arr->v0, *im = arr->v1;
  // Only a record put together by hand has parts of two shapes; the pairs
  // need one.
  if (re->shape[0] != im->shape[0] || re->shape[1] != im->shape[1]) {
    zrt_set_error(ctx,
                  "%s: the real part has shape [%lld][%lld] but the imaginary part has shape "
                  "[%lld][%lld].\n",
                  __func__, static_cast<long long>(re->shape[0]),
                  static_cast<long long>(re->shape[1]), static_cast<long long>(im->shape[0]),
                  static_cast<long long>(im->shape[1]));
    return 1;
  }
  int64_t bytes = 0;
  // A shape that made it into a handle has a byte count that fits.
  bool fits = byte_count(re->shape, &bytes);
  ZRT_ASSERT(fits);
  if (bytes > 0 && z == nullptr) {
    zrt_null_argument(ctx, __func__, "z");
    return 1;
  }
  lock_lock(ctx);
  if (bytes > 0)
    join_pairs(doubles(re->mem.data), doubles(im->mem.data), z,
               static_cast<size_t>(bytes) / sizeof(double));
  lock_unlock(ctx);
  return 0;
}

ZORVIK_API zorvik_f64_2d *zorvik_opaque_arr_c_2d_real(zorvik_context *ctx,
                                                      zorvik_opaque_arr_c_2d *arr) noexcept {
  if (arr == nullptr) {
    zrt_null_argument(ctx, __func__, "arr");
    return nullptr;
  }
  return arr->v0;
}

ZORVIK_API zorvik_f64_2d *zorvik_opaque_arr_c_2d_imag(zorvik_context *ctx,
                                                      zorvik_opaque_arr_c_2d *arr) noexcept {
  if (arr == nullptr) {
    zrt_null_argument(ctx, __func__, "arr");
    return nullptr;
  }
  return arr->v1;
}

}  // extern "C"
