// The entry functions' wrapping of both computations, for any arithmetic:
// the lock, the extents narrowed to 32 bits, and the result records that
// take over the result blocks.
#include <cstdlib>

#include "bookkeeping.h"

namespace {

// Narrows the extents of an entry's argument to 32 bits, or leaves a
// message on the context and returns non-zero.
int narrow_extents(zorvik_context *ctx, const char *entry, const int64_t *shape, int rank,
                   int32_t *out) {
  for (int k = 0; k < rank; ++k) {
    if (shape[k] < INT32_MIN || shape[k] > INT32_MAX) {
      zrt_set_error(ctx,
                    "Entry point %s: dimension %d of the argument is %lld, which does not fit in "
                    "32 bits.\n",
                    entry, k, static_cast<long long>(shape[k]));
      return 1;
    }
    out[k] = static_cast<int32_t>(shape[k]);
  }
  return 0;
}

}  // namespace

int fouriertest_entry(zorvik_context *ctx, zorvik_f64_3d **out0, const zorvik_f64_3d *in0,
                      const transform_arithmetic<fouriertest_job> &arith, const char *function) {
  if (ctx == nullptr) return 1;
  if (out0 == nullptr || in0 == nullptr) {
    zrt_null_argument(ctx, function, out0 == nullptr ? "out0" : "in0");
    return 1;
  }
  lock_lock(ctx);
  int32_t d[3];
  memblock result{};
  int32_t r0 = 0;
  int32_t r1 = 0;
  int32_t r2 = 0;
  int status = narrow_extents(ctx, "fouriertest", in0->shape, 3, d);
  if (status == 0)
    status =
        zrt_fouriertest(ctx, &result, &r0, &r1, &r2,
                        reinterpret_cast<const double *>(in0->mem.data), d[0], d[1], d[2], arith);
  if (status == 0) {
    auto *handle = static_cast<zorvik_f64_3d *>(zrt_malloc(sizeof(zorvik_f64_3d)));
    if (handle == nullptr) {
      // Without its record the result goes back; *out0 stays as it was.
      memblock_unref(ctx, &result, result.tag);
      zrt_record_refused(ctx, sizeof(zorvik_f64_3d), "zorvik_f64_3d");
      status = 1;
    } else {
      // The result's single reference moves into the handle.
      handle->mem = result;
      handle->shape[0] = r0;
      handle->shape[1] = r1;
      handle->shape[2] = r2;
      *out0 = handle;
    }
  }
  lock_unlock(ctx);
  return status;
}

int fft2d_entry(zorvik_context *ctx, zorvik_opaque_arr_c_2d **out0,
                const zorvik_opaque_arr_c_2d *in0, const transform_arithmetic<fft2d_job> &arith,
                const char *function) {
  if (ctx == nullptr) return 1;
  if (out0 == nullptr || in0 == nullptr) {
    zrt_null_argument(ctx, function, out0 == nullptr ? "out0" : "in0");
    return 1;
  }
  lock_lock(ctx);
  const int64_t *re_shape = in0->v0->shape;
  const int64_t *im_shape = in0->v1->shape;
  // The dimensions come from the imaginary part; the real part is read
  // with them, so its shape must agree.
  int32_t d[2];
  int status = narrow_extents(ctx, "fft2D", im_shape, 2, d);
  if (status == 0 && (re_shape[0] != im_shape[0] || re_shape[1] != im_shape[1])) {
    zrt_set_error(ctx,
                  "Entry point fft2D: the real part has shape [%lld][%lld] but the imaginary "
                  "part has shape [%lld][%lld].\n",
                  static_cast<long long>(re_shape[0]), static_cast<long long>(re_shape[1]),
                  static_cast<long long>(im_shape[0]), static_cast<long long>(im_shape[1]));
    status = 1;
  }

  memblock result_re{};
  memblock result_im{};
  int32_t n = 0;
  int32_t m = 0;
  if (status == 0)
    status = zrt_fft2D(ctx, &result_re, &result_im, &n, &m,
                       reinterpret_cast<const double *>(in0->v0->mem.data),
                       reinterpret_cast<const double *>(in0->v1->mem.data), d[0], d[1], arith);
  if (status == 0) {
    // The three records, taken before any is filled, so that a refusal
    // leaves nothing half made.
    struct record {
      void *memory;
      size_t bytes;
      const char *name;
    } records[] = {{nullptr, sizeof(zorvik_opaque_arr_c_2d), "zorvik_opaque_arr_c_2d"},
                   {nullptr, sizeof(zorvik_f64_2d), "zorvik_f64_2d"},
                   {nullptr, sizeof(zorvik_f64_2d), "zorvik_f64_2d"}};
    for (record &r : records) {
      r.memory = zrt_malloc(r.bytes);
      if (r.memory == nullptr) {
        zrt_record_refused(ctx, r.bytes, r.name);
        status = 1;
        break;
      }
    }
    if (status != 0) {
      for (record &r : records) std::free(r.memory);
      memblock_unref(ctx, &result_re, result_re.tag);
      memblock_unref(ctx, &result_im, result_im.tag);
    } else {
      auto *result = static_cast<zorvik_opaque_arr_c_2d *>(records[0].memory);
      result->v0 = static_cast<zorvik_f64_2d *>(records[1].memory);
      result->v1 = static_cast<zorvik_f64_2d *>(records[2].memory);
      // Each result block's single reference moves into its handle.
      result->v0->mem = result_re;
      result->v0->shape[0] = n;
      result->v0->shape[1] = m;
      result->v1->mem = result_im;
      result->v1->shape[0] = n;
      result->v1->shape[1] = m;
      *out0 = result;
    }
  }
  lock_unlock(ctx);
  return status;
}
