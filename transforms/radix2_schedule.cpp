// The scheduler: how many threads take part in a job (radix2_team, the
// one place that decides it), and the run of a pass on them
// (radix2_run_in), or one vector at a time when their batches cannot be
// had.  (Pass, batch: the glossary in CONTRIBUTING.md.)
#include <algorithm>

#include "radix2.h"

// Vector-elements of a pass below which the calling thread runs it alone:
// waking the workers and handing out the groups costs a few microseconds,
// which a pass this small does not win back.  On AMD family 25 (AVX2, a
// shared machine at load 9 to 13, six runs) a fouriertest of 128x128 split
// took 0.65x to 0.88x the one-thread time on 4 threads and 0.50x to 0.73x
// on 8, but 0.91x to 1.12x on 2 (1.14x and 1.32x in the threads table),
// so a pass below twice this splits over four threads or more only; 64x128
// lost on 2 threads and was mixed on 4, 64x64 lost on all
// (docs/performance.md).  A test hook too: 0 sends every pass of two groups
// or more to the workers.
int64_t zrt_radix2_parallel_min = int64_t{1} << 14;

// A destination part of 8 MiB or more: on Zen 5 with the AVX-512 kernel,
// fouriertest and fft2D of 1024x1024 to 4096x4096 took 0.77x to 0.86x the
// time with it; at 512x512 (2 MiB a part, in the last-level cache) it
// made no difference, at 64x64 it was slower.
int64_t zrt_radix2_stream_min = int64_t{8} << 20;

int radix2_team(zorvik_context *ctx, const radix2_team_rule &rule) {
  // ctx->threads is the setting as the context limited it when made.
  const int most = static_cast<int>(std::min<int64_t>(ctx->threads, rule.parts));
  const auto need = [&](int p) { return rule.each + (p >= 2 ? rule.more_from_two : 0); };
  // What the context holds outside its blocks, with every participant so
  // far given its scratch: each one's growth counts, not what it has.
  int64_t held = zrt_scratch_held(ctx);
  int fit = 0;
  for (; fit < most; ++fit) {
    held += std::max<int64_t>(0, need(fit) - zrt_scratch_bytes(ctx, fit));
    if (held > rule.budget) break;
  }
  if (fit == 0 && rule.first_past_budget) fit = 1;
  if (fit < rule.fewest || (rule.whole && fit < most)) return 0;
  // A thread whose scratch the heap refuses takes no part, nor any after it.
  int ready = 0;
  while (ready < fit && zrt_scratch(ctx, ready, need(ready)) != nullptr) ++ready;
  return ready >= rule.fewest ? ready : 0;
}

namespace {

struct run_job {
  zorvik_context *ctx;
  const radix2_kernel *kernel;
  radix2_direction which;
  const radix2_pass *pass;
  int64_t chunk;  // vectors per part, a multiple of the group
};

void run_part(void *arg, int64_t part, int participant) {
  const run_job &job = *static_cast<const run_job *>(arg);
  const int64_t begin = part * job.chunk;
  const int64_t end = std::min(begin + job.chunk, job.pass->count);
  auto *scratch = static_cast<double *>(job.ctx->scratch[participant].data);
  (job.which == radix2_rows ? job.kernel->rows : job.kernel->columns)(*job.pass, scratch, begin,
                                                                      end);
}

// radix2_run_in's work once the pass is built.
int run_pass(zorvik_context *ctx, const radix2_pass &p) {
  if (p.count <= 0 || p.len <= 0) return 0;
  const auto which = p.columns != 0 ? radix2_columns : radix2_rows;
  const radix2_kernel &kernel = radix2_kernel_of(ctx);
  const int64_t group = radix2_group(kernel, which);
  // Whole cache lines, as zrt_scratch hands them out.
  const int64_t need = (radix2_batch_bytes(kernel, which, p.len) + 63) & ~int64_t{63};
  const bool has_work = p.work[0] != nullptr;
  const int64_t groups = (p.count + group - 1) / group;
  // Below twice the threshold only four threads or more win it back.
  const int64_t size = p.count * p.len;
  const bool split =
      size >= zrt_radix2_parallel_min &&
      (size >= 2 * zrt_radix2_parallel_min || std::min<int64_t>(ctx->threads, groups) >= 4);
  // Without work pairs the calling thread's batches are the only way.
  const int ready = radix2_team(ctx, {.parts = split ? groups : 1,
                                      .budget = p.scratch_budget,
                                      .each = need,
                                      .more_from_two = 0,
                                      .fewest = 1,
                                      .whole = false,
                                      .first_past_budget = !has_work});
  // Without the calling thread's batches the vectors go one at a time.
  if (ready == 0) {
    if (!has_work) {
      zrt_set_error(ctx, "Cannot allocate %lld bytes for the transform scratch: out of memory.\n",
                    static_cast<long long>(need));
      return 1;
    }
    radix2_one_at_a_time(which, p);
    return 0;
  }

  if (ready == 1) {
    (which == radix2_rows ? kernel.rows : kernel.columns)(
        p, static_cast<double *>(ctx->scratch[0].data), 0, p.count);
    return 0;
  }
  // One group per part: the pool hands each thread a run of consecutive
  // groups, the same run in every pass of the same size, so the finest
  // parts balance best and cost nothing in locality.
  run_job job{ctx, &kernel, which, &p, group};
  zrt_parallel(ctx, ready, groups, run_part, &job);
  return 0;
}

}  // namespace

int radix2_run_in(const radix2_workspace &ws, const zrt_pass_args &args, int32_t first,
                  int32_t second, const fft_pair *a, const fft_pair *b) {
  radix2_pass pass{args, {first, second}, &ws.twiddles, {}, ws.scratch_budget, 0};
  if (args.columns != 0) pass.src_tiled = pass.dst_tiled = 1;
  // In place the lines were just read into the cache: storing them past it
  // saves nothing.
  int64_t part_bytes = 0;
  if (args.dst_re != args.src_re && !__builtin_mul_overflow(args.count, 8 * args.len, &part_bytes))
    pass.stream = part_bytes >= zrt_radix2_stream_min ? 1 : 0;
  if (a != nullptr) {
    pass.work[0] = doubles(a->re);
    pass.work[1] = doubles(a->im);
    pass.work[2] = doubles(b->re);
    pass.work[3] = doubles(b->im);
  }
  return run_pass(ws.ctx, pass);
}
