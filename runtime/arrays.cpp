// Public f64 array handles (2-D, 3-D) and the opaque complex matrix.
#include <cstdlib>
#include <cstring>
#include <span>
#include <type_traits>

#include "zrt.h"

namespace {

constexpr const char *arr_tag = "arr->mem";

// Creation steps shared by every new_* function.  The non-raw forms pass
// offset 0.
template <typename Handle, size_t rank = std::extent_v<decltype(Handle::shape)>>
Handle *new_handle(zorvik_context *ctx, const unsigned char *data, int32_t offset,
                   const int64_t (&dims)[rank]) {
  auto *arr = static_cast<Handle *>(std::malloc(sizeof(Handle)));
  if (arr == nullptr) return nullptr;

  lock_lock(ctx);
  arr->mem.count_cell = nullptr;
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
    lock_unlock(ctx);
    std::free(arr);
    return nullptr;
  }
  // A negative count ends the program here; a refused heap request has
  // left its message on the context.
  if (memblock_alloc(ctx, &arr->mem, bytes, arr_tag) != 0) {
    lock_unlock(ctx);
    std::free(arr);
    return nullptr;
  }
  std::memcpy(arr->shape, dims, sizeof(arr->shape));
  // An empty array may come with null data: form no pointer from it and
  // pass none to memcpy.
  if (bytes > 0) std::memcpy(arr->mem.data, data + offset, static_cast<size_t>(bytes));
  lock_unlock(ctx);
  return arr;
}

template <typename Handle>
int free_handle(zorvik_context *ctx, Handle *arr) {
  lock_lock(ctx);
  memblock_unref(ctx, &arr->mem, arr_tag);
  lock_unlock(ctx);
  std::free(arr);
  return 0;
}

// The byte count comes from the shape, not from the block's size.
template <typename Handle>
int copy_values(zorvik_context *ctx, const Handle *arr, double *dst) {
  lock_lock(ctx);
  int64_t bytes = 0;
  // A shape that made it into a handle has a byte count that fits.
  bool fits = byte_count(arr->shape, &bytes);
  ZRT_ASSERT(fits);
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
  return new_handle<zorvik_f64_2d>(ctx, as_bytes(data), 0, {dim0, dim1});
}

ZORVIK_API zorvik_f64_2d *zorvik_new_raw_f64_2d(zorvik_context *ctx, const unsigned char *data,
                                                int32_t offset, int64_t dim0,
                                                int64_t dim1) noexcept {
  return new_handle<zorvik_f64_2d>(ctx, data, offset, {dim0, dim1});
}

ZORVIK_API zorvik_f64_3d *zorvik_new_f64_3d(zorvik_context *ctx, const double *data, int64_t dim0,
                                            int64_t dim1, int64_t dim2) noexcept {
  return new_handle<zorvik_f64_3d>(ctx, as_bytes(data), 0, {dim0, dim1, dim2});
}

ZORVIK_API zorvik_f64_3d *zorvik_new_raw_f64_3d(zorvik_context *ctx, const unsigned char *data,
                                                int32_t offset, int64_t dim0, int64_t dim1,
                                                int64_t dim2) noexcept {
  return new_handle<zorvik_f64_3d>(ctx, data, offset, {dim0, dim1, dim2});
}

ZORVIK_API int zorvik_free_f64_2d(zorvik_context *ctx, zorvik_f64_2d *arr) noexcept {
  return free_handle(ctx, arr);
}

ZORVIK_API int zorvik_free_f64_3d(zorvik_context *ctx, zorvik_f64_3d *arr) noexcept {
  return free_handle(ctx, arr);
}

ZORVIK_API int zorvik_values_f64_2d(zorvik_context *ctx, zorvik_f64_2d *arr, double *dst) noexcept {
  return copy_values(ctx, arr, dst);
}

ZORVIK_API int zorvik_values_f64_3d(zorvik_context *ctx, zorvik_f64_3d *arr, double *dst) noexcept {
  return copy_values(ctx, arr, dst);
}

ZORVIK_API unsigned char *zorvik_values_raw_f64_2d(zorvik_context *, zorvik_f64_2d *arr) noexcept {
  return arr->mem.data;
}

ZORVIK_API unsigned char *zorvik_values_raw_f64_3d(zorvik_context *, zorvik_f64_3d *arr) noexcept {
  return arr->mem.data;
}

ZORVIK_API const int64_t *zorvik_shape_f64_2d(zorvik_context *, zorvik_f64_2d *arr) noexcept {
  return arr->shape;
}

ZORVIK_API const int64_t *zorvik_shape_f64_3d(zorvik_context *, zorvik_f64_3d *arr) noexcept {
  return arr->shape;
}

// Each component takes and releases the lock on its own, real part first.
ZORVIK_API int zorvik_free_opaque_arr_c_2d(zorvik_context *ctx,
                                           zorvik_opaque_arr_c_2d *arr) noexcept {
  zorvik_free_f64_2d(ctx, arr->v0);
  zorvik_free_f64_2d(ctx, arr->v1);
  std::free(arr);
  return 0;
}

}  // extern "C"

// Building a complex matrix: two ordinary handles, each with its own lock,
// so the log and the accounting are those of two zorvik_new_f64_2d calls.
extern "C" {

ZORVIK_API zorvik_opaque_arr_c_2d *zorvik_new_opaque_arr_c_2d(zorvik_context *ctx, const double *re,
                                                              const double *im, int64_t rows,
                                                              int64_t cols) noexcept {
  auto *arr = static_cast<zorvik_opaque_arr_c_2d *>(std::malloc(sizeof(zorvik_opaque_arr_c_2d)));
  if (arr != nullptr) {
    arr->v0 = zorvik_new_f64_2d(ctx, re, rows, cols);
    arr->v1 = arr->v0 == nullptr ? nullptr : zorvik_new_f64_2d(ctx, im, rows, cols);
    if (arr->v1 != nullptr) return arr;
    if (arr->v0 != nullptr) zorvik_free_f64_2d(ctx, arr->v0);
    std::free(arr);
  }
  // A part refused for its memory or its size has said why; a record the
  // heap refused has not.
  lock_lock(ctx);
  if (ctx->pending_error == nullptr)
    zrt_set_error(ctx,
                  "Cannot allocate the records of a %lld x %lld complex matrix for %s in %s: out "
                  "of memory.\n",
                  static_cast<long long>(rows), static_cast<long long>(cols), arr_tag,
                  "default space");
  lock_unlock(ctx);
  return nullptr;
}

ZORVIK_API zorvik_f64_2d *zorvik_opaque_arr_c_2d_real(zorvik_context *,
                                                      zorvik_opaque_arr_c_2d *arr) noexcept {
  return arr->v0;
}

ZORVIK_API zorvik_f64_2d *zorvik_opaque_arr_c_2d_imag(zorvik_context *,
                                                      zorvik_opaque_arr_c_2d *arr) noexcept {
  return arr->v1;
}

}  // extern "C"
