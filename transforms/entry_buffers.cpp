// The entries on the caller's memory: the calls a host makes with handles,
// made here in one call, so that a host that pays for each call it makes
// (the Python package, through ctypes) makes one.  Built on the public
// functions alone: the records, accounting, log lines and failures are
// theirs.
#include "zrt.h"

namespace {

// A null buffer is refused before anything is made, unless the array has
// no elements (a negative extent is the constructor's to refuse).
bool null_buffer(zorvik_context *ctx, const char *function, const void *in, const char *in_name,
                 const void *out, const char *out_name, bool empty) {
  if (empty || (in != nullptr && out != nullptr)) return false;
  zrt_null_argument(ctx, function, in == nullptr ? in_name : out_name);
  return true;
}

// The entry on arg (null: the constructor refused it, with its message),
// arg released once the entry returns, then the result copied to out and
// released: a host's order.
template <typename Handle, typename Values>
int run(zorvik_context *ctx, Handle *arg, int (*entry)(zorvik_context *, Handle **, const Handle *),
        Values values, int (*release)(zorvik_context *, Handle *), double *out) {
  if (arg == nullptr) return 1;
  Handle *res = nullptr;
  int status = entry(ctx, &res, arg);
  release(ctx, arg);
  if (status != 0) return status;
  status = values(ctx, res, out);
  release(ctx, res);
  return status;
}

}  // namespace

extern "C" ZORVIK_API int zorvik_entry_fouriertest_buffers(zorvik_context *ctx, double *out,
                                                           const double *in, int64_t d0, int64_t d1,
                                                           int64_t d2) noexcept {
  if (ctx == nullptr) return 1;
  if (null_buffer(ctx, __func__, in, "in", out, "out", d0 == 0 || d1 == 0 || d2 == 0)) return 1;
  return run(ctx, zorvik_new_f64_3d(ctx, in, d0, d1, d2), zorvik_entry_fouriertest,
             zorvik_values_f64_3d, zorvik_free_f64_3d, out);
}

extern "C" ZORVIK_API int zorvik_entry_fft2D_buffers(zorvik_context *ctx, double *w,
                                                     const double *z, int64_t rows,
                                                     int64_t cols) noexcept {
  if (ctx == nullptr) return 1;
  if (null_buffer(ctx, __func__, z, "z", w, "w", rows == 0 || cols == 0)) return 1;
  return run(ctx, zorvik_new_opaque_arr_c_2d_interleaved(ctx, z, rows, cols), zorvik_entry_fft2D,
             zorvik_values_opaque_arr_c_2d_interleaved, zorvik_free_opaque_arr_c_2d, w);
}
