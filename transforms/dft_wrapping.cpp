// The exported discrete Fourier transforms of zorvik.h: the checks of
// their arguments (null pointers, rank, axes, lengths, shapes, sizes, the
// memory in and out take) and the lock around the passes of dft_nd.cpp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "dft_nd.h"

namespace {

// Sizes every fixed array on the stack here (shape_text, order, strides, seen, want, half_shape),
// so rank must have passed dft_nd_check's first test before anything below is called with it.
constexpr int32_t max_rank = ZORVIK_DFT_MAX_RANK;

// "[3][4][5]": room for ZORVIK_DFT_MAX_RANK extents of 20 digits.
struct shape_text {
  // An extent takes two brackets and at most 20 characters, the length of INT64_MIN with its sign;
  // the 1 is the closing null. No text is cut short, so `at` stays inside the buffer.
  char text[max_rank * 22 + 1];
  shape_text(const int64_t *shape, int32_t rank) {
    size_t at = 0;
    text[0] = '\0';
    for (int32_t k = 0; k < rank; ++k)
      at += static_cast<size_t>(
          std::snprintf(text + at, sizeof text - at, "[%lld]", static_cast<long long>(shape[k])));
  }
};

// The number of elements, or -1 when it does not fit in int64. Extents must not be negative:
// dft_nd_check refuses those first, which leaves -1 free to mean overflow.
int64_t elements_of(const int64_t *shape, int32_t rank) {
  int64_t n = 1;
  // Zeros are looked for before multiplying, so that a shape such as {2^62, 4, 0} counts 0
  // elements instead of overflowing at its second extent.
  for (int32_t k = 0; k < rank; ++k)
    if (shape[k] == 0) return 0;
  for (int32_t k = 0; k < rank; ++k)
    if (__builtin_mul_overflow(n, shape[k], &n)) return -1;
  return n;
}

// Strides in elements, C order when none are given; false when they do
// not fit in int64 (only C order can overflow: the caller's are int64).
bool element_strides(const int64_t *shape, const int64_t *given, int32_t rank, int64_t *out) {
  // The caller's strides are taken as they are, negative and zero ones included; offsets() and
  // distinct_elements() judge them later.
  if (given != nullptr) {
    std::copy(given, given + rank, out);
    return true;
  }
  // Runs from the last axis, whose stride is 1, to the first: shape {3, 4, 5} gives strides {20,
  // 5, 1}.
  int64_t s = 1;
  for (int32_t k = rank - 1; k >= 0; --k) {
    out[k] = s;
    // An extent of 0 is passed over, as it would turn the strides of all axes before it into 0.
    if (shape[k] > 1 && __builtin_mul_overflow(s, shape[k], &s)) return false;
  }
  return true;
}

// The lowest and highest offsets in doubles of an array with elements,
// the interleaved pairs' imaginary parts included; false when an offset or
// its byte count does not fit in int64.
bool offsets(const dft_nd_array &a, int32_t rank, bool interleaved, int64_t *lo, int64_t *hi) {
  *lo = 0;
  *hi = interleaved ? 1 : 0;
  // Each axis moves only one end: its far index lies (extent - 1) * stride away, which lowers lo
  // when negative and raises hi otherwise. Interleaved, extents {3, 4} with strides {-8, 2} in
  // doubles give lo = -16 and hi = 1 + 6 = 7. Every extent must be at least 1, since an extent of
  // 0 would count as a step backwards; take_array returns before this call for an empty array.
  for (int32_t k = 0; k < rank; ++k) {
    int64_t reach = 0;
    if (__builtin_mul_overflow(a.shape[k] - 1, a.stride[k], &reach)) return false;
    if (__builtin_add_overflow(reach < 0 ? *lo : *hi, reach, reach < 0 ? lo : hi)) return false;
  }
  int64_t bytes = 0;
  return !__builtin_mul_overflow(*lo, 8, &bytes) && !__builtin_mul_overflow(*hi + 1, 8, &bytes);
}

// True when every element of the array has an offset of its own, in the
// sufficient form zorvik.h states: by increasing absolute stride, each
// axis of more than one index passes the largest offset of those before.
// The strides are in elements, and the offsets fit in int64 (offsets()).
bool distinct_elements(const int64_t *shape, const int64_t *strides, int32_t rank) {
  // Axes of one index are left out: their stride is never stepped, so its value cannot make two
  // elements collide.
  int32_t order[max_rank];
  int32_t n = 0;
  for (int32_t k = 0; k < rank; ++k)
    if (shape[k] > 1) order[n++] = k;
  std::sort(order, order + n,
            [&](int32_t a, int32_t b) { return std::llabs(strides[a]) < std::llabs(strides[b]); });
  // reach is the largest offset the axes so far can span. Shape {3, 4} with strides {4, 1}: the
  // stride 1 passes 0 and reach becomes 3, then 4 passes 3. With strides {3, 1} the 3 does not
  // pass 3, and elements (1, 0) and (0, 3) do coincide. A stride of 0 on an axis of several
  // indices fails at once. The test can refuse layouts without collisions: shape {3, 2} with
  // strides {2, 3} has offsets 0, 2, 4, 3, 5, 7, yet 3 does not pass 4.
  int64_t reach = 0;
  for (int32_t j = 0; j < n; ++j) {
    const int64_t s = std::llabs(strides[order[j]]);
    if (s <= reach) return false;
    reach += (shape[order[j]] - 1) * s;
  }
  return true;
}

// The byte range from the lowest to the highest double one part touches.
struct byte_range {
  // Both ends are inclusive, so arrays that lie directly one after the other do not meet.
  uintptr_t first, last;
  bool meets(const byte_range &o) const { return first <= o.last && o.first <= last; }
};
// lo may be negative: its conversion to unsigned wraps, and the sum wraps back to the address
// below base, so lo = -2 starts 16 bytes before it. The 7 reaches the last byte of the double at
// hi.
byte_range range_of(const double *base, int64_t lo, int64_t hi) {
  const uintptr_t b = reinterpret_cast<uintptr_t>(base);
  return {b + static_cast<uintptr_t>(lo * 8), b + static_cast<uintptr_t>(hi * 8 + 7)};
}

// Both arrays' parts: one range for real and interleaved arrays, two for
// split ones.
int ranges_of(const dft_nd_given &g, const dft_nd_array &a, int64_t lo, int64_t hi, byte_range *r) {
  // The two parts share shape and strides, hence the same lo and hi around their own pointers. An
  // interleaved array needs no second range, as offsets() has counted the imaginary part into hi.
  if (g.complex && !g.interleaved) {
    r[0] = range_of(a.re, lo, hi);
    r[1] = range_of(a.im, lo, hi);
    return 2;
  }
  r[0] = range_of(a.re, lo, hi);
  return 1;
}

// Whether a transform is in place. The strides compared are the resolved ones in doubles, so null
// strides on one side match C order written out on the other. Strides of axes with one index count
// too, though no element depends on them.
bool same_array(int32_t rank, const dft_nd_given &in, const dft_nd_given &out,
                const dft_nd_array &a, const dft_nd_array &b) {
  return in.re == out.re && in.im == out.im && std::equal(a.shape, a.shape + rank, b.shape) &&
         std::equal(a.stride, a.stride + rank, b.stride);
}

// The factor of the first pass (docs/transforms.md): 1, 1 / N or
// 1 / sqrt(N), from N converted to double.
double norm_factor(int sign, int norm, int64_t n) {
  // Of the two one-sided norms, each divides in one direction only, so a forward and a backward
  // transform with the same norm divide by N once in all; ortho splits that into 1 / sqrt(N) both
  // ways. For N = 4 and the backward norm the factors are 1 forward and 0.25 backward; ortho gives
  // 0.5 for both.
  const bool divide = norm == ZORVIK_NORM_ORTHO || (norm == ZORVIK_NORM_BACKWARD && sign > 0) ||
                      (norm == ZORVIK_NORM_FORWARD && sign < 0);
  if (!divide) return 1.0;
  const double d = static_cast<double>(n);
  return norm == ZORVIK_NORM_ORTHO ? 1.0 / std::sqrt(d) : 1.0 / d;
}

// A side's shape, strides and pointers in doubles, with its offsets; 0 or
// non-zero with a message.
int take_array(zorvik_context *ctx, const char *function, const char *side, const dft_nd_given &g,
               int32_t rank, int64_t *lo, int64_t *hi, bool *has_elements, dft_nd_array *a) {
  // Checks go from what the shape alone decides to what needs memory, so an empty array still has
  // its shape and strides checked and filled in, but not its pointers.
  std::copy(g.shape, g.shape + rank, a->shape);
  const int64_t count = elements_of(g.shape, rank);
  if (count < 0) {
    zrt_set_error(ctx, "%s: %s has more elements than int64 counts.\n", function, side);
    return 1;
  }
  *has_elements = count > 0;
  int64_t strides[max_rank];
  if (!element_strides(g.shape, g.strides, rank, strides)) {
    zrt_set_error(ctx, "%s: the strides of %s do not fit in int64.\n", function, side);
    return 1;
  }
  // From here on strides count doubles: an interleaved stride of 3 elements becomes 6, while real
  // and split arrays keep theirs. The doubling can overflow by itself, hence a second check.
  const int64_t per = g.complex && g.interleaved ? 2 : 1;  // doubles an element steps over
  for (int32_t k = 0; k < rank; ++k)
    if (__builtin_mul_overflow(strides[k], per, &a->stride[k])) {
      zrt_set_error(ctx, "%s: the strides of %s do not fit in int64.\n", function, side);
      return 1;
    }
  // One array type serves both sides, so the input's const is dropped here. Interleaved imaginary
  // parts sit one double after the real ones, which lets both complex layouts go on as a re and im
  // pair.
  a->re = const_cast<double *>(g.re);
  a->im = !g.complex ? nullptr : g.interleaved ? a->re + 1 : const_cast<double *>(g.im);
  // An empty array may come with null pointers. lo and hi stay as the caller set them and mean
  // nothing then, which is why has_elements is handed back.
  if (!*has_elements) return 0;
  // The message names the argument as the exported function spells it: "in" for a real or
  // interleaved array, "in_re" or "in_im" for a split one.
  const char *const names[2] = {g.complex && !g.interleaved ? "_re" : "", "_im"};
  if (g.re == nullptr || (g.complex && !g.interleaved && g.im == nullptr)) {
    char argument[16];
    std::snprintf(argument, sizeof argument, "%s%s", side, g.re == nullptr ? names[0] : names[1]);
    zrt_null_argument(ctx, function, argument);
    return 1;
  }
  if (!offsets(*a, rank, g.complex && g.interleaved, lo, hi)) {
    zrt_set_error(ctx, "%s: the offsets of %s do not fit in int64.\n", function, side);
    return 1;
  }
  return 0;
}

}  // namespace

// Checks one call and fills `call` for dft_nd_run: 0 when it may run, non-zero with a message on
// the context. The order matters: the rank bounds every later loop and array, the shapes are read
// only once known not to be null, and the axes settle the lengths, which settle the result's
// shape. After a failure `call` may be partly filled and must not be used.
int dft_nd_check(zorvik_context *ctx, const char *function, int32_t kind, int32_t rank,
                 const dft_nd_given &in, const dft_nd_given &out, int32_t naxes,
                 const int32_t *axes, const int64_t *lengths, int sign, int norm,
                 dft_nd_call *call) {
  if (rank < 1 || rank > max_rank) {
    zrt_set_error(ctx, "%s: rank %d is out of range 1..%d.\n", function, rank, max_rank);
    return 1;
  }
  if (in.shape == nullptr || out.shape == nullptr) {
    zrt_null_argument(ctx, function, in.shape == nullptr ? "in_shape" : "out_shape");
    return 1;
  }
  for (const dft_nd_given *g : {&in, &out})
    for (int32_t k = 0; k < rank; ++k)
      if (g->shape[k] < 0) {
        zrt_set_error(ctx, "%s: %s[%d] is %lld, which is negative.\n", function,
                      g == &in ? "in_shape" : "out_shape", k, static_cast<long long>(g->shape[k]));
        return 1;
      }
  // An axis can be named only once, so more axes than rank could not be distinct.
  if (naxes < 1 || naxes > rank) {
    zrt_set_error(ctx, "%s: naxes %d is out of range 1..%d for rank %d.\n", function, naxes, rank,
                  rank);
    return 1;
  }
  if (sign != ZORVIK_DFT_FORWARD && sign != ZORVIK_DFT_BACKWARD) {
    zrt_set_error(ctx,
                  "%s: sign %d is neither -1 (ZORVIK_DFT_FORWARD) nor 1 (ZORVIK_DFT_BACKWARD).\n",
                  function, sign);
    return 1;
  }
  if (norm != ZORVIK_NORM_BACKWARD && norm != ZORVIK_NORM_ORTHO && norm != ZORVIK_NORM_FORWARD) {
    zrt_set_error(ctx,
                  "%s: norm %d is none of ZORVIK_NORM_BACKWARD (0), ZORVIK_NORM_ORTHO (1) and "
                  "ZORVIK_NORM_FORWARD (2).\n",
                  function, norm);
    return 1;
  }

  call->kind = kind;
  call->sign = sign;
  call->rank = rank;
  call->naxes = naxes;
  // seen[a] is the position in axes that took axis a, or -1; keeping the position lets the message
  // name both of the clashing entries.
  int32_t seen[max_rank];
  std::fill(seen, seen + rank, -1);
  for (int32_t j = 0; j < naxes; ++j) {
    // Without axes the last naxes ones are taken in order: rank 4 and naxes 2 give axes 2 and 3.
    int32_t a = axes != nullptr ? axes[j] : rank - naxes + j;
    if (a < -rank || a >= rank) {
      zrt_set_error(ctx, "%s: axes[%d] is %d, which is out of range for rank %d.\n", function, j, a,
                    rank);
      return 1;
    }
    // Negative axes count from the end, -1 being rank - 1. Folding comes after the range check and
    // before the lookup, so axes 2 and -1 of rank 3 are caught as the same one.
    if (a < 0) a += rank;
    if (seen[a] >= 0) {
      zrt_set_error(ctx, "%s: axes[%d] and axes[%d] are both axis %d.\n", function, seen[a], j, a);
      return 1;
    }
    seen[a] = j;
    call->axis[j] = a;
  }

  // The lengths, numpy's defaults where none are given.
  for (int32_t j = 0; j < naxes; ++j) {
    const int64_t m = in.shape[call->axis[j]];
    // The halved axis is the last one listed in axes, which need not be the array's last.
    const bool half = kind == dft_c2r && j == naxes - 1;
    // Given lengths are not held to the input's extents; only out_shape must agree with them,
    // below.
    if (lengths != nullptr) {
      if (lengths[j] < 1) {
        zrt_set_error(ctx, "%s: lengths[%d] is %lld, which is below 1.\n", function, j,
                      static_cast<long long>(lengths[j]));
        return 1;
      }
      call->length[j] = lengths[j];
    } else if (half) {
      // A half spectrum of m entries belongs to length 2 * (m - 1) or 2 * m - 1, and the default
      // is the even one: 5 entries give 8, and a result of length 9 needs lengths. One entry would
      // give length 0.
      if (m < 2) {
        zrt_set_error(ctx, "%s: the default length along axis %d, 2 * (%lld - 1), is below 1.\n",
                      function, call->axis[j], static_cast<long long>(m));
        return 1;
      }
      if (__builtin_mul_overflow(m - 1, 2, &call->length[j])) {
        zrt_set_error(ctx,
                      "%s: the default length along axis %d, 2 * (%lld - 1), does not fit "
                      "in int64.\n",
                      function, call->axis[j], static_cast<long long>(m));
        return 1;
      }
    } else {
      if (m < 1) {
        zrt_set_error(ctx, "%s: the default length along axis %d, its extent, is 0.\n", function,
                      call->axis[j]);
        return 1;
      }
      call->length[j] = m;
    }
  }

  // The result's shape.
  int64_t want[max_rank];
  // Axes that are not transformed keep the input's extent. With dft_r2c, an input of {4, 6} and
  // both axes at their default lengths, the result is {4, 4}, as 6 / 2 + 1 = 4.
  std::copy(in.shape, in.shape + rank, want);
  for (int32_t j = 0; j < naxes; ++j) want[call->axis[j]] = call->length[j];
  const int32_t last = call->axis[naxes - 1];
  if (kind == dft_r2c) want[last] = call->length[naxes - 1] / 2 + 1;
  if (!std::equal(want, want + rank, out.shape)) {
    const shape_text given(out.shape, rank), result(want, rank);
    zrt_set_error(ctx, "%s: out_shape is %s, but the result's shape is %s.\n", function, given.text,
                  result.text);
    return 1;
  }

  int64_t in_lo = 0, in_hi = 0, out_lo = 0, out_hi = 0;
  bool in_any = false, out_any = false;
  if (take_array(ctx, function, "in", in, rank, &in_lo, &in_hi, &in_any, &call->in) != 0 ||
      take_array(ctx, function, "out", out, rank, &out_lo, &out_hi, &out_any, &call->out) != 0)
    return 1;

  // The element counts already checked do not cover this product: dft_r2c halves out's last axis,
  // and an extent of 0 on another axis makes a count 0 whatever the lengths are.
  int64_t n = 1;
  for (int32_t j = 0; j < naxes; ++j)
    if (__builtin_mul_overflow(n, call->length[j], &n)) {
      zrt_set_error(ctx, "%s: the product of the lengths does not fit in int64.\n", function);
      return 1;
    }
  call->scale = norm_factor(sign, norm, n);
  // Nothing is left to overlap when out is empty, and its offsets were not computed.
  if (!out_any) return 0;

  // The strides in elements are worked out anew because call->out holds doubles. The same call
  // succeeded in take_array, so its result is not looked at. Only out is tested for distinct
  // elements: an input may repeat its own, for example with a stride of 0.
  int64_t out_strides[max_rank];
  element_strides(out.shape, out.strides, rank, out_strides);
  if (!distinct_elements(out.shape, out_strides, rank)) {
    zrt_set_error(ctx,
                  "%s: out_strides give elements of out the same place (by increasing absolute "
                  "stride, each axis must pass the offsets of those before).\n",
                  function);
    return 1;
  }
  byte_range out_parts[2], in_parts[2];
  const int outs = ranges_of(out, call->out, out_lo, out_hi, out_parts);
  // Whole ranges are compared, not single doubles: out_im = out_re + 1 with strides of 2 is
  // refused although no double is shared. Such memory has to go through the interleaved functions.
  if (outs == 2 && out_parts[0].meets(out_parts[1])) {
    zrt_set_error(ctx, "%s: out_re and out_im share memory.\n", function);
    return 1;
  }
  // Only dft_c2c may run in place, and only on exactly the same array. An empty input is skipped,
  // as its offsets were never set; it can stand beside a non-empty out when lengths are given, as
  // for extent 0 and length 4.
  if (in_any && !(kind == dft_c2c && same_array(rank, in, out, call->in, call->out))) {
    const int ins = ranges_of(in, call->in, in_lo, in_hi, in_parts);
    for (int i = 0; i < ins; ++i)
      for (int o = 0; o < outs; ++o)
        if (in_parts[i].meets(out_parts[o])) {
          zrt_set_error(ctx,
                        "%s: in and out share memory without being the same array (in "
                        "place).\n",
                        function);
          return 1;
        }
  }

  // out passing its own checks does not settle this: along a last axis of length 2 the temporary
  // holds 2 pairs, 32 bytes, where out holds 16.
  if (kind == dft_c2r && naxes > 1) {
    // The temporary: out's elements with length / 2 + 1 along the last
    // axis, 16 bytes each.
    int64_t half_shape[max_rank];
    std::copy(want, want + rank, half_shape);
    half_shape[last] = call->length[naxes - 1] / 2 + 1;
    int64_t bytes = elements_of(half_shape, rank);
    if (bytes < 0 || __builtin_mul_overflow(bytes, 16, &bytes)) {
      zrt_set_error(ctx, "%s: the temporary's size does not fit in int64.\n", function);
      return 1;
    }
  }
  return 0;
}

namespace {

// The common path of the exported functions: check, leave early when there is nothing to write,
// then run under the context's lock.
int dft_nd_entry(zorvik_context *ctx, const char *function, int32_t kind, int32_t rank,
                 const dft_nd_given &in, const dft_nd_given &out, int32_t naxes,
                 const int32_t *axes, const int64_t *lengths, int sign, int norm) {
  // Without a context there is nowhere to put a message, so the status alone tells.
  if (ctx == nullptr) return 1;
  dft_nd_call call;
  if (dft_nd_check(ctx, function, kind, rank, in, out, naxes, axes, lengths, sign, norm, &call) !=
      0)
    return 1;
  if (elements_of(call.out.shape, rank) == 0) return 0;
  // The context keeps the plans, and one stays valid only until the next dft_plan_for on that
  // context, so runs on one context must not overlap. The status is held in a variable so that the
  // lock is released after a failed run too.
  lock_lock(ctx);
  const int status = dft_nd_run(ctx, call);
  lock_unlock(ctx);
  return status;
}

// The closing flags are complex and interleaved. im stays null here, since take_array derives it
// from re.
dft_nd_given interleaved(const double *z, const int64_t *shape, const int64_t *strides) {
  return {z, nullptr, shape, strides, true, true};
}
// Both pointers are the caller's, and take_array requires both once the array has elements.
dft_nd_given split(const double *re, const double *im, const int64_t *shape,
                   const int64_t *strides) {
  return {re, im, shape, strides, true, false};
}
// With complex false, take_array leaves im null and ranges_of sees a single range.
dft_nd_given real(const double *x, const int64_t *shape, const int64_t *strides) {
  return {x, nullptr, shape, strides, false, false};
}

}  // namespace

// __func__ puts the exported name into every message. in and out may be the same pointer if shapes
// and strides agree as well.
extern "C" ZORVIK_API int zorvik_dft_c2c(zorvik_context *ctx, int32_t rank, const double *in,
                                         const int64_t *in_shape, const int64_t *in_strides,
                                         double *out, const int64_t *out_shape,
                                         const int64_t *out_strides, int32_t naxes,
                                         const int32_t *axes, const int64_t *lengths, int sign,
                                         int norm) noexcept {
  return dft_nd_entry(ctx, __func__, dft_c2c, rank, interleaved(in, in_shape, in_strides),
                      interleaved(out, out_shape, out_strides), naxes, axes, lengths, sign, norm);
}

// In place means in_re == out_re and in_im == out_im; passing the two parts swapped is refused as
// shared memory.
extern "C" ZORVIK_API int zorvik_dft_c2c_split(
    zorvik_context *ctx, int32_t rank, const double *in_re, const double *in_im,
    const int64_t *in_shape, const int64_t *in_strides, double *out_re, double *out_im,
    const int64_t *out_shape, const int64_t *out_strides, int32_t naxes, const int32_t *axes,
    const int64_t *lengths, int sign, int norm) noexcept {
  return dft_nd_entry(ctx, __func__, dft_c2c, rank, split(in_re, in_im, in_shape, in_strides),
                      split(out_re, out_im, out_shape, out_strides), naxes, axes, lengths, sign,
                      norm);
}

// Strides count doubles on the real side and complex pairs on the other, each in its own array's
// elements. Both signs are accepted.
extern "C" ZORVIK_API int zorvik_dft_r2c(zorvik_context *ctx, int32_t rank, const double *in,
                                         const int64_t *in_shape, const int64_t *in_strides,
                                         double *out, const int64_t *out_shape,
                                         const int64_t *out_strides, int32_t naxes,
                                         const int32_t *axes, const int64_t *lengths, int sign,
                                         int norm) noexcept {
  return dft_nd_entry(ctx, __func__, dft_r2c, rank, real(in, in_shape, in_strides),
                      interleaved(out, out_shape, out_strides), naxes, axes, lengths, sign, norm);
}

extern "C" ZORVIK_API int zorvik_dft_r2c_split(zorvik_context *ctx, int32_t rank, const double *in,
                                               const int64_t *in_shape, const int64_t *in_strides,
                                               double *out_re, double *out_im,
                                               const int64_t *out_shape, const int64_t *out_strides,
                                               int32_t naxes, const int32_t *axes,
                                               const int64_t *lengths, int sign,
                                               int norm) noexcept {
  return dft_nd_entry(ctx, __func__, dft_r2c, rank, real(in, in_shape, in_strides),
                      split(out_re, out_im, out_shape, out_strides), naxes, axes, lengths, sign,
                      norm);
}

// out_shape carries the full length along the last listed axis, and that length is what the norm's
// N takes, not the input's halved extent.
extern "C" ZORVIK_API int zorvik_dft_c2r(zorvik_context *ctx, int32_t rank, const double *in,
                                         const int64_t *in_shape, const int64_t *in_strides,
                                         double *out, const int64_t *out_shape,
                                         const int64_t *out_strides, int32_t naxes,
                                         const int32_t *axes, const int64_t *lengths, int sign,
                                         int norm) noexcept {
  return dft_nd_entry(ctx, __func__, dft_c2r, rank, interleaved(in, in_shape, in_strides),
                      real(out, out_shape, out_strides), naxes, axes, lengths, sign, norm);
}

// Only the input is split; out is one real array, and it must stay clear of both in_re and in_im.
extern "C" ZORVIK_API int zorvik_dft_c2r_split(zorvik_context *ctx, int32_t rank,
                                               const double *in_re, const double *in_im,
                                               const int64_t *in_shape, const int64_t *in_strides,
                                               double *out, const int64_t *out_shape,
                                               const int64_t *out_strides, int32_t naxes,
                                               const int32_t *axes, const int64_t *lengths,
                                               int sign, int norm) noexcept {
  return dft_nd_entry(ctx, __func__, dft_c2r, rank, split(in_re, in_im, in_shape, in_strides),
                      real(out, out_shape, out_strides), naxes, axes, lengths, sign, norm);
}
