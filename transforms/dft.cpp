// dft_execute: the plan from the context's cache, the vectors in batches
// of the kernel's lanes over the context's threads.
#include "dft.h"

#include "dft_plan.h"
#include "kernels.h"

const dft_kernel *zrt_dft_override = nullptr;

// Vector-elements of a call below which the calling thread runs it alone:
// waking the workers costs a few microseconds (as for the radix-2 passes).
int64_t zrt_dft_parallel_min = int64_t{1} << 15;

const dft_kernel &dft_kernel_of(const zorvik_context *ctx) {
  if (zrt_dft_override != nullptr) return *zrt_dft_override;
  // A context gets only a kernel this build holds (zrt_kernel_for).
  const dft_kernel &kernel = *zrt_kernels[ctx->kernel].dft;
  ZRT_ASSERT(kernel.run != nullptr);
  return kernel;
}

namespace {

struct run_job {
  zorvik_context *ctx;
  const dft_kernel *kernel;
  dft_job job;
  int64_t vectors;
  int64_t chunk;  // vectors of a part
};

void run_part(void *arg, int64_t part, int participant) {
  const run_job &r = *static_cast<const run_job *>(arg);
  const int64_t chunk = r.chunk;
  const int64_t begin = part * chunk;
  const int64_t end = begin + chunk < r.vectors ? begin + chunk : r.vectors;
  r.kernel->run(r.job, static_cast<double *>(r.ctx->scratch[participant].data), begin, end);
}

int64_t output_length(const dft_transform &transform) {
  return transform.kind == dft_r2c ? transform.n / 2 + 1 : transform.n;
}

// The job's vectors of one plan (not of the four steps) on the context's
// threads.
int run_vectors(zorvik_context *ctx, const dft_kernel &kernel, const dft_job &job) {
  const dft_batch &batch = *job.batch;
  const dft_plan &plan = *job.plan;
  const int64_t vectors = batch.vectors[0] * batch.vectors[1];
  const int64_t per = (dft_work_bytes(kernel, plan) + 63) & ~int64_t{63};
  // Parts of a whole tile, unless that leaves threads without one: then
  // of two batches (which a tile of two takes), as many as there are.
  const int64_t lanes = kernel.lanes, tile = dft_part_vectors(kernel, plan);
  const int64_t part = vectors >= ctx->threads * tile ? tile : 2 * lanes;
  const int64_t groups = (vectors + part - 1) / part;
  int threads = ctx->threads < groups ? ctx->threads : static_cast<int>(groups);
  int64_t size = 0;
  if (__builtin_mul_overflow(vectors, plan.n, &size) || size < zrt_dft_parallel_min) threads = 1;

  // Every kind's buffers, the chirp's included, are the threads' scratch,
  // like the radix-2 passes' batches: outside the accounting, so that the
  // memory log and the figures are the same for every thread count.
  int ready = 0;
  while (ready < threads && zrt_scratch(ctx, ready, per) != nullptr) ++ready;
  if (ready == 0) {
    zrt_set_error(ctx, "Cannot allocate %lld bytes for the transform scratch: out of memory.\n",
                  static_cast<long long>(per));
    return 1;
  }
  run_job r{ctx, &kernel, job, vectors, part};
  if (ready == 1)
    kernel.run(r.job, static_cast<double *>(ctx->scratch[0].data), 0, vectors);
  else
    zrt_parallel(ctx, ready, groups, run_part, &r);
  return 0;
}

// A plan of the four steps, vector after vector, each step a batch of its
// own over the threads, through a buffer of the call: the n2 columns into
// it, its n1 rows out.  An input shorter than n is first copied there with
// its zeros.
int four_steps(zorvik_context *ctx, const dft_kernel &kernel, const dft_transform &transform,
               const dft_batch &batch, double scale, const dft_plan &plan) {
  const int64_t n = plan.n, n1 = plan.split[0], n2 = plan.split[1];
  const dft_side &in = batch.in, &out = batch.out;
  const bool padded = in.count < n;
  memblock buffer{};
  if (memblock_alloc(ctx, &buffer, 8 * (padded ? 4 : 2) * n, dft_four_step_tag) != 0) return 1;
  double *t_re = reinterpret_cast<double *>(buffer.data), *t_im = t_re + n;
  double *p_re = t_im + n, *p_im = p_re + n;
  const bool plus = transform.sign > 0;
  int status = 0;
  for (int64_t a = 0; a < batch.vectors[0] && status == 0; ++a)
    for (int64_t b = 0; b < batch.vectors[1] && status == 0; ++b) {
      const int64_t off_in = a * in.vstride[0] + b * in.vstride[1];
      const int64_t off_out = a * out.vstride[0] + b * out.vstride[1];
      dft_side first{in.re + off_in, in.im + off_in, in.stride * n2, {0, in.stride}, n1};
      if (padded) {
        for (int64_t t = 0; t < n; ++t) {
          const bool have = t < in.count;
          p_re[t] = have ? first.re[t * in.stride] : 0.0;
          p_im[t] = have ? first.im[t * in.stride] : 0.0;
        }
        first = {p_re, p_im, n2, {0, 1}, n1};
      }
      const dft_side columns{t_re, t_im, n2, {0, 1}, n1};
      const dft_batch one{first, columns, {1, n2}};
      status = run_vectors(ctx, kernel, {plan.parts[0], &one, plus, false, 1.0, plan.steps, n2});
      if (status != 0) break;
      const dft_side rows{t_re, t_im, 1, {0, n2}, n2};
      const dft_side last{out.re + off_out, out.im + off_out, out.stride * n1, {0, out.stride}, n2};
      const dft_batch two{rows, last, {1, n1}};
      status = run_vectors(ctx, kernel, {plan.parts[1], &two, false, plus, scale, nullptr, 0});
    }
  const int released = memblock_unref(ctx, &buffer, dft_four_step_tag);
  return status != 0 ? status : released;
}

}  // namespace

int dft_execute(zorvik_context *ctx, const dft_transform &transform, const dft_batch &batch,
                double scale) {
  ZRT_ASSERT(transform.n >= 1 && transform.kind >= dft_c2c && transform.kind <= dft_c2r);
  ZRT_ASSERT(transform.sign == -1 || transform.sign == 1);
  ZRT_ASSERT(batch.out.count == output_length(transform));
  if (batch.vectors[0] * batch.vectors[1] <= 0) return 0;
  const dft_plan *plan = nullptr;
  if (dft_plan_for(ctx, transform.n, transform.kind, &plan) != 0) return 1;
  const dft_kernel &kernel = dft_kernel_of(ctx);
  if (plan->split[0] > 0) return four_steps(ctx, kernel, transform, batch, scale, *plan);
  // c2c conjugates both sides for sign +1, r2c its output, c2r its input
  // for sign -1.
  const bool plus = transform.sign > 0;
  const bool conj_in = transform.kind == dft_c2c ? plus : transform.kind == dft_c2r && !plus;
  const bool conj_out = transform.kind != dft_c2r && plus;
  return run_vectors(ctx, kernel, {plan, &batch, conj_in, conj_out, scale, nullptr, 0});
}
