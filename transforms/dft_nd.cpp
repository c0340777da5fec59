// The passes of the n-dimensional transforms, in the order
// docs/transforms.md fixes: one dft_execute batch after another along
// each axis, the padding's zeros, the complex-to-real temporary.
#include "dft_nd.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int32_t max_rank = ZORVIK_DFT_MAX_RANK;

// Sets the box lo <= i < hi of an array to +0.0, both parts.
void zero_box(const dft_nd_array &a, int32_t rank, const int64_t *lo, const int64_t *hi) {
  for (int32_t k = 0; k < rank; ++k)
    if (lo[k] >= hi[k]) return;
  int64_t at[max_rank];
  std::copy(lo, lo + rank, at);
  const int32_t inner = rank - 1;
  for (;;) {
    int64_t offset = 0;
    for (int32_t k = 0; k < inner; ++k) offset += at[k] * a.stride[k];
    for (int64_t i = lo[inner]; i < hi[inner]; ++i) {
      const int64_t o = offset + i * a.stride[inner];
      a.re[o] = 0.0;
      if (a.im != nullptr) a.im[o] = 0.0;
    }
    int32_t k = inner - 1;
    while (k >= 0 && ++at[k] == hi[k]) {
      at[k] = lo[k];
      --k;
    }
    if (k < 0) return;
  }
}

// One axis of a pass's batch: its extent and the strides of both sides.
struct batch_axis {
  int64_t extent;
  int64_t in_stride, out_stride;
};

// The other axes of a pass with more than one vector, axes that run into
// each other on both sides merged, innermost (smallest output stride)
// first.  Returns how many remain.
int32_t batch_axes(int32_t rank, int32_t axis, const int64_t *extent, const dft_nd_array &src,
                   const dft_nd_array &dst, batch_axis *out) {
  int32_t n = 0;
  for (int32_t k = 0; k < rank; ++k)
    if (k != axis && extent[k] > 1) out[n++] = {extent[k], src.stride[k], dst.stride[k]};
  std::sort(out, out + n, [](const batch_axis &a, const batch_axis &b) {
    return std::llabs(a.out_stride) < std::llabs(b.out_stride);
  });
  int32_t merged = 0;
  for (int32_t j = 0; j < n; ++j) {
    if (merged > 0) {
      batch_axis &inner = out[merged - 1];
      if (out[j].in_stride == inner.in_stride * inner.extent &&
          out[j].out_stride == inner.out_stride * inner.extent) {
        inner.extent *= out[j].extent;
        continue;
      }
    }
    out[merged++] = out[j];
  }
  return merged;
}

// The transform along `axis` of the vectors of src into dst whose other
// indices lie in the box below `inside` (src may be dst: in place, the
// same layout).  Each vector reads the first `count` values of its own
// along the axis (fewer than the transform reads are followed by zeros)
// and writes dst's extent; with count 0 it is +0.0 throughout.
int run_pass(zorvik_context *ctx, int32_t rank, const dft_transform &transform, int32_t axis,
             const int64_t *inside, int64_t count, const dft_nd_array &src, const dft_nd_array &dst,
             double scale) {
  for (int32_t k = 0; k < rank; ++k)
    if (inside[k] == 0) return 0;
  if (count == 0) {
    const int64_t lo[max_rank] = {};
    zero_box(dst, rank, lo, inside);
    return 0;
  }
  batch_axis b[max_rank];
  const int32_t n = batch_axes(rank, axis, inside, src, dst, b);
  // The two innermost batch axes go to dft_execute, the innermost as
  // vectors[1], along which its lanes take consecutive vectors; the rest
  // are looped over here.  Which vectors share a call changes no bit.
  dft_batch batch{};
  batch.in = {src.re, src.im, src.stride[axis], {0, 0}, count};
  batch.out = {dst.re, dst.im, dst.stride[axis], {0, 0}, dst.shape[axis]};
  batch.vectors[0] = batch.vectors[1] = 1;
  for (int32_t j = 0; j < std::min<int32_t>(n, 2); ++j) {
    batch.vectors[1 - j] = b[j].extent;
    batch.in.vstride[1 - j] = b[j].in_stride;
    batch.out.vstride[1 - j] = b[j].out_stride;
  }
  int64_t at[max_rank] = {};
  for (;;) {
    int64_t in_offset = 0, out_offset = 0;
    for (int32_t j = 2; j < n; ++j) {
      in_offset += at[j] * b[j].in_stride;
      out_offset += at[j] * b[j].out_stride;
    }
    dft_batch part = batch;
    part.in.re = src.re + in_offset;
    part.in.im = src.im != nullptr ? src.im + in_offset : nullptr;
    part.out.re = dst.re + out_offset;
    part.out.im = dst.im != nullptr ? dst.im + out_offset : nullptr;
    if (dft_execute(ctx, transform, part, scale) != 0) return 1;
    int32_t j = 2;
    while (j < n && ++at[j] == b[j].extent) at[j++] = 0;
    if (j >= n) return 0;
  }
}

// The passes of a call in order: pass p along axis[order[p]], of kind
// kinds[p], from the input (p = 0) or the array written last.  Before its
// pass an axis holds min(input extent, values read) meaningful values, the
// rest of it not yet written; the pass reads those and writes them all.
struct pass_plan {
  int32_t passes;
  int32_t order[max_rank];
  int32_t kinds[max_rank];
};

// Passes from..to-1 of a plan over the box `inside` (updated as they
// run), the arrays moved `at` indices along `axis`, which none of them
// transforms.
int run_range(zorvik_context *ctx, const dft_nd_call &call, const pass_plan &plan,
              const dft_nd_array *const *arrays, int32_t from, int32_t to, int64_t *inside,
              int32_t axis, int64_t at) {
  const auto moved = [axis, at](const dft_nd_array &a) {
    dft_nd_array m = a;
    m.re += at * a.stride[axis];
    if (m.im != nullptr) m.im += at * a.stride[axis];
    return m;
  };
  for (int32_t p = from; p < to; ++p) {
    const int32_t j = plan.order[p];
    const int32_t along = call.axis[j];
    const dft_nd_array src = moved(p == 0 ? call.in : *arrays[p]);
    const dft_nd_array dst = moved(*arrays[p + 1]);
    const dft_transform transform{call.length[j], plan.kinds[p], call.sign};
    const int64_t count = inside[along];
    inside[along] = dst.shape[along];
    if (run_pass(ctx, call.rank, transform, along, inside, count, src, dst,
                 p == 0 ? call.scale : 1.0) != 0)
      return 1;
  }
  return 0;
}

}  // namespace

// Output bytes of the planes the leading passes take at a time on one
// thread (tests make it small): about half a core's L2 cache.
int64_t zrt_dft_planes_bytes = int64_t{256} << 10;

namespace {

// Planes larger than this are not worth taking one at a time: they leave
// the caches between the passes anyway.
constexpr int64_t planes_most_bytes = int64_t{4} << 20;

int run_passes(zorvik_context *ctx, const dft_nd_call &call, const pass_plan &plan,
               const dft_nd_array *const *arrays) {
  const int32_t rank = call.rank;
  // The box of meaningful values: the input's extents, cut to what each
  // axis's transform reads (the complex-to-real one reads length / 2 + 1).
  int64_t inside[max_rank];
  std::copy(call.in.shape, call.in.shape + rank, inside);
  for (int32_t p = 0; p < plan.passes; ++p) {
    const int32_t j = plan.order[p];
    const int64_t reads = plan.kinds[p] == dft_c2r ? call.length[j] / 2 + 1 : call.length[j];
    inside[call.axis[j]] = std::min(inside[call.axis[j]], reads);
  }

  // Along the output's outermost axis, the passes before the one that
  // transforms it (all of them if none does) run a few planes at a time,
  // each plane's passes one after the other while it is in the cache
  // (the rows and then the columns of each 100x100 plane of a 100^3
  // array, then the pass along the first axis).  Each vector is still
  // transformed by itself, after the same passes, so no bit changes.  Not
  // on several threads: each group's passes would wake them again (100^3
  // on 8 threads took 1.24 times as long in groups of 12 planes).
  const dft_nd_array &first_out = *arrays[1];
  int32_t outer = 0;
  for (int32_t k = 0; k < rank; ++k)
    if (first_out.shape[k] > 1 &&
        (first_out.shape[outer] <= 1 ||
         std::llabs(first_out.stride[k]) > std::llabs(first_out.stride[outer])))
      outer = k;
  int32_t leading = 0;
  while (leading < plan.passes && call.axis[plan.order[leading]] != outer) ++leading;
  // An axis of one index may have any stride (0, or one whose bytes do
  // not fit in int64): nothing to take a plane at a time then.
  if (leading < 2 || first_out.shape[outer] <= 1 || ctx->threads > 1)
    return run_range(ctx, call, plan, arrays, 0, plan.passes, inside, 0, 0);
  const int64_t plane = std::llabs(first_out.stride[outer]) * 8;
  const int64_t planes = std::max<int64_t>(1, zrt_dft_planes_bytes / plane);
  const int64_t extent = inside[outer];
  if (plane > planes_most_bytes || planes >= extent)
    return run_range(ctx, call, plan, arrays, 0, plan.passes, inside, 0, 0);
  int64_t box[max_rank];
  for (int64_t at = 0; at < extent; at += planes) {
    std::copy(inside, inside + rank, box);
    box[outer] = std::min(planes, extent - at);
    if (run_range(ctx, call, plan, arrays, 0, leading, box, outer, at) != 0) return 1;
  }
  // The box as the leading passes left it, the outer axis whole.
  box[outer] = extent;
  return run_range(ctx, call, plan, arrays, leading, plan.passes, box, 0, 0);
}

}  // namespace

int dft_nd_run(zorvik_context *ctx, const dft_nd_call &call) {
  const int32_t rank = call.rank;
  const int32_t k = call.naxes;
  pass_plan plan{k, {}, {}};
  const dft_nd_array *arrays[max_rank + 1];
  if (call.kind != dft_c2r || k == 1) {
    // The last given axis first, from in into out; the others in place.
    for (int32_t p = 0; p < k; ++p) {
      plan.order[p] = k - 1 - p;
      plan.kinds[p] = p == 0 ? call.kind : dft_c2c;
      arrays[p + 1] = &call.out;
    }
    return run_passes(ctx, call, plan, arrays);
  }

  // Complex to real: the complex passes in the given order into the
  // temporary, interleaved in C order, then the real pass out of it.
  dft_nd_array half{};
  std::copy(call.out.shape, call.out.shape + rank, half.shape);
  half.shape[call.axis[k - 1]] = call.length[k - 1] / 2 + 1;
  int64_t doubles = 2;
  for (int32_t d = rank - 1; d >= 0; --d) {
    half.stride[d] = doubles;
    doubles *= half.shape[d];  // fits: dft_nd_check counted its bytes
  }
  memblock block{};
  if (memblock_alloc(ctx, &block, doubles * 8, dft_nd_half_tag) != 0) return 1;
  half.re = reinterpret_cast<double *>(block.data);
  half.im = half.re + 1;
  for (int32_t p = 0; p < k; ++p) {
    plan.order[p] = p;
    plan.kinds[p] = p == k - 1 ? dft_c2r : dft_c2c;
    arrays[p + 1] = p == k - 1 ? &call.out : &half;
  }
  const int status = run_passes(ctx, call, plan, arrays);
  memblock_unref(ctx, &block, dft_nd_half_tag);
  return status;
}
