// The radix-2 Stockham pass: every stage reads one buffer pair and writes
// the other, so the result comes out in natural order with no bit
// reversal.  This file holds the stage counts, the exchange of roles, the
// portable batch kernel and the run of a pass over the context's threads;
// radix2_avx2.cpp holds the AVX2 kernel, twiddles.cpp the twiddle table.
// (Work pair, exchange of roles, batch: the glossary in CONTRIBUTING.md.)
#include "radix2.h"

#include <cstring>
#include <utility>

#include "add_in_order.h"
#include "kernels.h"
#include "radix2_kernel.h"

namespace {

// Floor quotient by 2: the truncated quotient, one less for a negative odd x.
int64_t floor_half(int64_t x) { return x / 2 - (x % 2 == -1 ? 1 : 0); }

// Exchanges the references of two variables through a third, so that the
// memory log shows the exchange and no data moves.
int swap_refs(zorvik_context *ctx, memblock *a, memblock *b, const char *a_tag, const char *b_tag,
              const char *tmp_tag) {
  memblock tmp{};
  int status = memblock_share(ctx, &tmp, a, tmp_tag);
  if (status == 0) status = memblock_share(ctx, a, b, a_tag);
  if (status == 0) status = memblock_share(ctx, b, &tmp, b_tag);
  // tmp is dropped even after a failure, so no reference is left behind.
  int drop = memblock_unref(ctx, &tmp, tmp_tag);
  return status != 0 ? status : drop;
}

// Four vectors of a batch in plain doubles, for CPUs without AVX2.  The
// compiler may pair products and differences into SSE2 registers, which
// round exactly as scalars do.
struct four_lanes {
  static constexpr int lanes = 4;
  static constexpr int32_t fixed_log_max = 10;
  struct type {
    double x[4];
  };
  static type load(const double *p) { return {{p[0], p[1], p[2], p[3]}}; }
  static type loadu(const double *p) { return load(p); }
  static void store(double *p, type v) { std::memcpy(p, v.x, sizeof v.x); }
  static void storeu(double *p, type v) { store(p, v); }
  static type bcast(const double *p) { return {{*p, *p, *p, *p}}; }
  static type zero() { return {{0.0, 0.0, 0.0, 0.0}}; }
  static type add(type a, type b) {
    return {{add_in_order(a.x[0], b.x[0]), add_in_order(a.x[1], b.x[1]),
             add_in_order(a.x[2], b.x[2]), add_in_order(a.x[3], b.x[3])}};
  }
  static type sub(type a, type b) {
    return {{a.x[0] - b.x[0], a.x[1] - b.x[1], a.x[2] - b.x[2], a.x[3] - b.x[3]}};
  }
  static type mul(type a, type b) {
    return {{a.x[0] * b.x[0], a.x[1] * b.x[1], a.x[2] * b.x[2], a.x[3] * b.x[3]}};
  }
  // r[i] takes element i of the four pieces p, p + s, ..., one per lane.
  static void load_square(const double *p, int64_t s, type r[4]) {
    for (int i = 0; i < 4; ++i) r[i] = {{p[i], p[s + i], p[2 * s + i], p[3 * s + i]}};
  }
  // The same for pieces of two elements.
  static void load_pairs(const double *p, int64_t s, type r[2]) {
    for (int i = 0; i < 2; ++i) r[i] = {{p[i], p[s + i], p[2 * s + i], p[3 * s + i]}};
  }
  // The inverses: lane l of r[i] to element i of piece l.
  static void store_pairs(const type r[2], double *p, int64_t s) {
    for (int i = 0; i < 2; ++i)
      for (int l = 0; l < 4; ++l) p[l * s + i] = r[i].x[l];
  }
  static void store_square(const type r[4], double *p, int64_t s) {
    for (int i = 0; i < 4; ++i)
      for (int l = 0; l < 4; ++l) p[l * s + i] = r[i].x[l];
  }
};

void portable_rows(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<four_lanes>::rows(pass, scratch, begin, end);
}
void portable_columns(const radix2_pass &pass, double *scratch, int64_t begin, int64_t end) {
  radix2_passes<four_lanes>::columns(pass, scratch, begin, end);
}

}  // namespace

const radix2_kernel *zrt_radix2_override = nullptr;

// Vector-elements of a pass below which the calling thread runs it alone:
// waking the workers and handing out the groups costs a few microseconds,
// which a pass this small does not win back.  A test hook too: 0 sends
// every pass of two groups or more to the workers.
int64_t zrt_radix2_parallel_min = int64_t{1} << 15;

// A destination part of 8 MiB or more: on Zen 5 with the AVX-512 kernel,
// fouriertest and fft2D of 1024x1024 to 4096x4096 took 0.77x to 0.86x the
// time with it; at 512x512 (2 MiB a part, in the last-level cache) it
// made no difference, at 64x64 it was slower.
int64_t zrt_radix2_stream_min = int64_t{8} << 20;

const radix2_kernel radix2_portable = {portable_rows, portable_columns, 4};

const radix2_kernel &radix2_kernel_of(const zorvik_context *ctx) {
  if (zrt_radix2_override != nullptr) return *zrt_radix2_override;
  // A context gets only a kernel this build holds (zrt_kernel_for).
  const radix2_kernel &kernel = *zrt_kernels[ctx->kernel].radix2;
  ZRT_ASSERT(kernel.rows != nullptr);
  return kernel;
}

int32_t stage_count_by_shift(int32_t x) {
  if (x <= 1) return 0;
  int32_t count = 0;
  int32_t t = x;
  do {
    t >>= 1;
    ++count;
  } while (t != 1);
  return count;
}

int32_t stage_count_by_halving(int32_t x) {
  int32_t count = 0;
  for (int64_t t = x; t > 1; t = floor_half(t)) ++count;
  return count;
}

int64_t radix2_scratch_budget(const zorvik_context *ctx, int64_t call_bytes) {
  int64_t peak = 0;
  if (__builtin_add_overflow(ctx->current_bytes, call_bytes, &peak)) peak = INT64_MAX;
  if (peak < ctx->peak_bytes) peak = ctx->peak_bytes;
  return peak / 4 > radix2_scratch_floor ? peak / 4 : radix2_scratch_floor;
}

int radix2_take_workspace(zorvik_context *ctx, int32_t stages, int64_t call_bytes,
                          radix2_workspace *ws) {
  ws->ctx = ctx;
  ws->scratch_budget = radix2_scratch_budget(ctx, call_bytes);
  return radix2_twiddles(ctx, stages, &ws->twiddles);
}

int radix2_exchanges(zorvik_context *ctx, fft_pair *a, fft_pair *b, int64_t calls, int32_t stages) {
  if (calls <= 0 || stages <= 0) return 0;
  if (!ctx->log_allocations) {
    // Each exchange leaves every count at 1 and moves the four fields of
    // each variable to the other: an even number of them changes nothing.
    if ((calls & 1) != 0 && (stages & 1) != 0) std::swap(*a, *b);
    return 0;
  }
  for (int64_t c = 0; c < calls; ++c)
    for (int32_t s = 0; s < stages; ++s) {
      int status = swap_refs(ctx, &a->re, &b->re, "pair_a.re", "pair_b.re", "swap.re");
      if (status == 0) status = swap_refs(ctx, &a->im, &b->im, "pair_a.im", "pair_b.im", "swap.im");
      if (status != 0) return status;
    }
  return 0;
}

namespace {

// One stage s of the plain butterflies over a vector in split arrays:
// reads (sr, si), writes (dr, di), the second write skipped at or past n,
// unwritten positions kept.
void split_stage(int64_t n, int32_t s, const twiddle_table &tw, const double *sr, const double *si,
                 double *dr, double *di) {
  const int64_t h = n / 2;
  const int64_t ns = int64_t{1} << s;
  for (int64_t j = 0; j < h; ++j) {
    const int64_t k = j & (ns - 1);
    const double *w = twiddle_at(tw, s, k);
    const double c = w[0], sn = w[1];
    const double br = sr[j + h], bi = si[j + h];
    // The plain butterfly's operations in its order, each rounded alone.
    const double tr = br * c - bi * sn;
    const double ti = add_in_order(bi * c, br * sn);
    const int64_t i0 = k + 2 * ((j >> s) << s);
    const int64_t i1 = i0 + ns;
    dr[i0] = add_in_order(sr[j], tr);
    di[i0] = add_in_order(si[j], ti);
    if (i1 < n) {
      dr[i1] = sr[j] - tr;
      di[i1] = si[j] - ti;
    }
  }
}

// Element t of vector v of a pass's source or destination: row v of a
// [count][len] matrix or column v of a [len][count] one, plain or tiled.
int64_t element_index(radix2_direction which, bool tiled, int64_t len, int64_t count, int64_t v,
                      int64_t t) {
  const int64_t rows = which == radix2_rows ? count : len;
  const int64_t cols = which == radix2_rows ? len : count;
  const int64_t r = which == radix2_rows ? v : t;
  const int64_t c = which == radix2_rows ? t : v;
  if (!tiled) return r * cols + c;
  const int64_t g = c / 8;
  const int64_t w = min64(8, cols - 8 * g);
  return 8 * g * rows + r * w + c % 8;
}

// The pass one vector at a time in its work pairs, with no memory beyond
// them: for vectors too long for the batches to fit the budget.  Both
// pairs start from the vector, as the plain sweep's do; stage 0 writes
// every position of the other pair below 2h, so of it only the last
// element of an odd length must be set.
void one_at_a_time(radix2_direction which, const radix2_pass &p) {
  const int64_t len = p.len;
  // Column passes in blocks of rows come from zrt_pass alone, which gives
  // no work pairs: they never get here.
  ZRT_ASSERT(which == radix2_rows || p.segments == 0);
  double *const re[2] = {p.work[0], p.work[2]};
  double *const im[2] = {p.work[1], p.work[3]};
  for (int64_t v = 0; v < p.count; ++v) {
    for (int64_t t = 0; t < len; ++t) {
      const int64_t at = element_index(which, p.src_tiled, len, p.count, v, t);
      re[0][t] = p.src_re[at];
      im[0][t] = p.src_im != nullptr ? p.src_im[at] : 0.0;
    }
    int cur = 0;
    for (int32_t x = 0; x < p.transforms; ++x) {
      if (p.stages[x] == 0) continue;
      if (len % 2 == 1) {
        re[1 - cur][len - 1] = re[cur][len - 1];
        im[1 - cur][len - 1] = im[cur][len - 1];
      }
      for (int32_t s = 0; s < p.stages[x]; ++s, cur = 1 - cur)
        split_stage(len, s, *p.twiddles, re[cur], im[cur], re[1 - cur], im[1 - cur]);
    }
    for (int64_t t = 0; t < len; ++t) {
      const int64_t at = element_index(which, p.dst_tiled, len, p.count, v, t);
      p.dst_re[at] = re[cur][t];
      if (p.dst_im != nullptr) p.dst_im[at] = im[cur][t];
    }
  }
}

// What the context would hold outside its blocks with participants 0 ..
// p-1 each given at least `need` bytes of scratch.
int64_t held_with(const zorvik_context *ctx, int p, int64_t need) {
  int64_t total = zrt_scratch_held(ctx);
  for (int i = 0; i < p; ++i) {
    const int64_t have = zrt_scratch_bytes(ctx, i);
    if (need > have) total += need - have;
  }
  return total;
}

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
  const int64_t end = min64(begin + job.chunk, job.pass->count);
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
  const int64_t groups = (p.count + group - 1) / group;
  // Whole cache lines, as zrt_scratch hands them out.
  const int64_t need = (radix2_batch_bytes(kernel, which, p.len) + 63) & ~int64_t{63};
  const bool has_work = p.work[0] != nullptr;

  int most = ctx->threads;
  if (most > groups) most = static_cast<int>(groups);
  if (p.count * p.len < zrt_radix2_parallel_min) most = 1;
  int threads = 0;
  while (threads < most && held_with(ctx, threads + 1, need) <= p.scratch_budget) ++threads;
  // Without work pairs the calling thread's batches are the only way.
  if (threads == 0 && !has_work) threads = 1;
  // A thread whose scratch the heap refuses takes no part; without the
  // calling thread's, the vectors go one at a time.
  int ready = 0;
  while (ready < threads && zrt_scratch(ctx, ready, need) != nullptr) ++ready;
  if (ready == 0) {
    if (!has_work) {
      zrt_set_error(ctx, "Cannot allocate %lld bytes for the transform scratch: out of memory.\n",
                    static_cast<long long>(need));
      return 1;
    }
    one_at_a_time(which, p);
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
  zrt_parallel(ctx, ready, (p.count + job.chunk - 1) / job.chunk, run_part, &job);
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
