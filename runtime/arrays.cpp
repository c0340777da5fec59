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

// Creation steps shared by every new_* function.  The non-raw forms pass
// offset 0.  `function` and `data_name` name the exported function and its
// data argument in the messages.
template <typename Handle, size_t rank = std::extent_v<decltype(Handle::shape)>>
Handle *new_handle(zorvik_context *ctx, const unsigned char *data, int32_t offset,
                   const int64_t (&dims)[rank], const char *function,
                   const char *data_name = "data") {
  if (ctx == nullptr) return nullptr;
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
  if (bytes > 0) std::memcpy(arr->mem.data, data + offset, static_cast<size_t>(bytes));
  lock_unlock(ctx);
  return arr;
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

// Building a complex matrix: two ordinary handles, each with its own lock,
// so the log and the accounting are those of two zorvik_new_f64_2d calls.
// A part that cannot be made has left its message; the real part made
// before a refused imaginary part is released again.
ZORVIK_API zorvik_opaque_arr_c_2d *zorvik_new_opaque_arr_c_2d(zorvik_context *ctx, const double *re,
                                                              const double *im, int64_t rows,
                                                              int64_t cols) noexcept {
  if (ctx == nullptr) return nullptr;
  // Both parts are looked at before either is made.
  int64_t bytes = 0;
  if ((re == nullptr || im == nullptr) && byte_count({rows, cols}, &bytes) && bytes > 0) {
    zrt_null_argument(ctx, __func__, re == nullptr ? "re" : "im");
    return nullptr;
  }
  auto *arr = static_cast<zorvik_opaque_arr_c_2d *>(zrt_malloc(sizeof(zorvik_opaque_arr_c_2d)));
  if (arr == nullptr) {
    zrt_record_refused(ctx, sizeof(zorvik_opaque_arr_c_2d), "zorvik_opaque_arr_c_2d");
    return nullptr;
  }
  arr->v0 = new_handle<zorvik_f64_2d>(ctx, as_bytes(re), 0, {rows, cols}, __func__, "re");
  arr->v1 = arr->v0 == nullptr
                ? nullptr
                : new_handle<zorvik_f64_2d>(ctx, as_bytes(im), 0, {rows, cols}, __func__, "im");
  if (arr->v1 != nullptr) return arr;
  zorvik_free_f64_2d(ctx, arr->v0);
  std::free(arr);
  return nullptr;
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
