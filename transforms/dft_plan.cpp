// Plans of the discrete Fourier transforms: the factorisation of a length
// into stages, their tables from dft_root, the chirp and the packing
// tables, and the context's cache of plans.
#include "dft_plan.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dft_roots.h"

namespace {

int64_t smallest_prime_factor(int64_t n) {
  if (n % 2 == 0) return 2;
  for (int64_t d = 3; d <= n / d; d += 2)
    if (n % d == 0) return d;
  return n;
}

// Pairs of the tables of one plan, in the order they follow the record,
// and the 4-byte pairs of the odd stages' sum orders after them.
struct table_sizes {
  int64_t twiddles, roots, chirp, spectrum, packing, orders;
  int64_t total() const { return twiddles + roots + chirp + spectrum + packing; }
};

int64_t order_pairs(int32_t p) {
  const int64_t h = (p - 1) / 2;
  return 2 * h * h;
}

table_sizes sizes_of(const dft_plan &p) {
  table_sizes s{0, 0, 0, 0, 0, 0};
  for (int32_t i = 0; i < p.core.count; ++i) {
    const dft_stage &st = p.core.stages[i];
    s.twiddles += (st.p - 1) * st.l;
    if (st.p % 2 == 1) {
      s.roots += st.p;
      s.orders += order_pairs(st.p);
    }
  }
  if (p.chirp_m > 0) {
    s.chirp = p.nc;
    s.spectrum = p.chirp_m;
  }
  if (p.packed) s.packing = p.nc + 1;
  return s;
}

constexpr size_t header_bytes = (sizeof(dft_plan) + 63) & ~size_t{63};

// The forward root exp(-2*pi*i*k/n): dft_root's sine negated.
void forward_root(int32_t source, int64_t k, int64_t n, double *pair) {
  dft_root(source, k, n, &pair[0], &pair[1]);
  pair[1] = -pair[1];
}

// The tables of a plan whose pointers already point at their memory.  The
// chirp's spectrum runs the portable kernel's core: every kernel gives the
// same bits, so any would do.  Non-zero when the heap refuses that run's
// buffers.
int fill_tables(int32_t source, dft_plan &p) {
  for (int32_t i = 0; i < p.core.count; ++i) {
    const dft_stage &st = p.core.stages[i];
    auto *tw = const_cast<double *>(st.twiddles);
    // The stage's products take roots r*k of l*p: a whole table of them
    // costs a fraction of one root at a time (dft_roots copies the
    // octants' partners), when its memory can be had.
    const int64_t lp = st.l * st.p;
    auto *all =
        st.l > 1 ? static_cast<double *>(zrt_malloc(static_cast<size_t>(16 * lp))) : nullptr;
    if (all != nullptr) dft_roots(source, lp, 0, lp, all);
    for (int64_t k = 0; k < st.l; ++k)
      for (int32_t r = 1; r < st.p; ++r) {
        double *pair = tw + 2 * (k * (st.p - 1) + r - 1);
        if (all != nullptr) {
          pair[0] = all[2 * r * k];
          pair[1] = -all[2 * r * k + 1];
        } else {
          forward_root(source, r * k, lp, pair);
        }
      }
    std::free(all);
    if (st.roots != nullptr) dft_roots(source, st.p, 0, st.p, const_cast<double *>(st.roots));
    if (st.orders != nullptr) {
      dft_orders(st.p, const_cast<int16_t *>(st.orders));
      // The kernels' constants for the radices they unroll.
      const int16_t *unrolled = st.p == 3    ? dft_orders_3
                                : st.p == 5  ? dft_orders_5
                                : st.p == 7  ? dft_orders_7
                                : st.p == 11 ? dft_orders_11
                                             : dft_orders_13;
      ZRT_ASSERT(!dft_unrolled(st.p) ||
                 std::equal(st.orders, st.orders + 2 * order_pairs(st.p), unrolled));
    }
  }
  if (p.packed) {
    auto *pk = const_cast<double *>(p.packing);
    for (int64_t k = 0; k <= p.nc; ++k) {
      double c = 0, s = 0;
      dft_root(source, k, p.n, &c, &s);  // k <= n/2 < n
      // h_k = -i/2 * (c - i s) = (-s/2, -c/2); g_k = i * (c + i s) = (-s, c).
      if (p.kind == dft_r2c) {
        pk[2 * k] = -(s * 0.5);
        pk[2 * k + 1] = -(c * 0.5);
      } else {
        pk[2 * k] = -s;
        pk[2 * k + 1] = c;
      }
    }
  }
  if (p.chirp_m == 0) return 0;
  auto *chirp = const_cast<double *>(p.chirp);
  const int64_t two_n = 2 * p.nc;
  int64_t sq = 0;  // j^2 mod 2nc, stepped exactly: (j+1)^2 = j^2 + 2j + 1
  for (int64_t j = 0; j < p.nc; ++j) {
    forward_root(source, sq, two_n, chirp + 2 * j);
    sq += 2 * j + 1;
    while (sq >= two_n) sq -= two_n;
  }
  const int64_t m = p.chirp_m;
  // The generic butterfly's values, then the two buffers.
  const int64_t odd = dft_odd_doubles(1, p.core);
  auto *work = static_cast<double *>(zrt_memalign(64, static_cast<size_t>(32 * m + 8 * odd)));
  if (work == nullptr) return 1;
  double *const buf[3] = {work + odd, work + odd + 2 * m, work};
  std::memset(buf[0], 0, static_cast<size_t>(16 * m));
  // The filter: conj(chirp_j) at j and m - j.
  for (int64_t j = 0; j < p.nc; ++j) {
    buf[0][2 * j] = chirp[2 * j];
    buf[0][2 * j + 1] = -chirp[2 * j + 1];
    if (j > 0) {
      buf[0][2 * (m - j)] = chirp[2 * j];
      buf[0][2 * (m - j) + 1] = -chirp[2 * j + 1];
    }
  }
  const double *spectrum = dft_portable.core(p.core, buf);
  const double inverse = 1.0 / static_cast<double>(m);
  auto *out = const_cast<double *>(p.spectrum);
  for (int64_t k = 0; k < 2 * m; ++k) out[k] = spectrum[k] * inverse;
  std::free(work);
  return 0;
}

void free_plan(dft_plan *p) {
  if (p == nullptr) return;
  free_plan(p->parts[0]);
  free_plan(p->parts[1]);
  std::free(p);
}

// The four steps' split of a complex length n, or false: n1 the product of
// the leading radices up to the first whose square reaches n, when n and
// both factors are in dft_four_step_min's range.
bool four_step_split(const dft_core &c, int64_t *n1, int64_t *n2) {
  if (c.n < dft_four_step_min) return false;
  int64_t a = 1;
  for (int32_t i = 0; i < c.count && a * a < c.n; ++i) a *= c.stages[i].p;
  *n1 = a;
  *n2 = c.n / a;
  return a < dft_four_step_min && *n2 < dft_four_step_min;
}

dft_plan *make_plan(int32_t source, int64_t n, int32_t kind);

// A c2c plan of the four steps over its two parts, or null.
dft_plan *make_four_step(int32_t source, int64_t n, int64_t n1, int64_t n2) {
  const int64_t bytes = static_cast<int64_t>(header_bytes) + 16 * n;
  auto *p = static_cast<dft_plan *>(zrt_memalign(64, static_cast<size_t>(bytes)));
  if (p == nullptr) return nullptr;
  std::memset(p, 0, sizeof *p);
  p->n = p->nc = n;
  p->kind = dft_c2c;
  p->split[0] = n1;
  p->split[1] = n2;
  auto *steps = reinterpret_cast<double *>(reinterpret_cast<unsigned char *>(p) + header_bytes);
  p->steps = steps;
  p->parts[0] = make_plan(source, n1, dft_c2c);
  p->parts[1] = make_plan(source, n2, dft_c2c);
  auto *all = static_cast<double *>(zrt_malloc(static_cast<size_t>(16 * n)));
  if (p->parts[0] == nullptr || p->parts[1] == nullptr || all == nullptr) {
    std::free(all);
    free_plan(p);
    return nullptr;
  }
  // Pair k1*n2 + j2: f(j2*k1, n), j2*k1 < n.
  dft_roots(source, n, 0, n, all);
  for (int64_t k1 = 0; k1 < n1; ++k1)
    for (int64_t j2 = 0; j2 < n2; ++j2) {
      steps[2 * (k1 * n2 + j2)] = all[2 * j2 * k1];
      steps[2 * (k1 * n2 + j2) + 1] = -all[2 * j2 * k1 + 1];
    }
  std::free(all);
  p->bytes = bytes + p->parts[0]->bytes + p->parts[1]->bytes;
  return p;
}

// A new plan of (n, kind) from the heap, or null.
dft_plan *make_plan(int32_t source, int64_t n, int32_t kind) {
  dft_plan head{};
  head.n = n;
  head.kind = kind;
  head.packed = kind != dft_c2c && n % 2 == 0 ? 1 : 0;
  head.nc = head.packed ? n / 2 : n;
  int64_t n1 = 0, n2 = 0;
  if (kind == dft_c2c && dft_factor(n, dft_complex_stage_prime, &head.core) &&
      four_step_split(head.core, &n1, &n2))
    return make_four_step(source, n, n1, n2);
  const int64_t bound = kind == dft_c2c ? dft_complex_stage_prime : dft_real_stage_prime;
  if (!dft_factor(head.nc, bound, &head.core)) {
    head.chirp_m = dft_chirp_length(head.nc);
    const bool factored = dft_factor(head.chirp_m, dft_complex_stage_prime, &head.core);
    ZRT_ASSERT(factored);
  }
  const int64_t length = head.chirp_m > 0 ? head.chirp_m : head.nc;
  head.elements = head.packed && head.nc + 1 > length ? head.nc + 1 : length;
  const table_sizes sizes = sizes_of(head);
  head.bytes = static_cast<int64_t>(header_bytes) + 16 * sizes.total() + 4 * sizes.orders;
  auto *p = static_cast<dft_plan *>(zrt_memalign(64, static_cast<size_t>(head.bytes)));
  if (p == nullptr) return nullptr;
  *p = head;
  double *next = reinterpret_cast<double *>(reinterpret_cast<unsigned char *>(p) + header_bytes);
  for (int32_t i = 0; i < p->core.count; ++i) {
    dft_stage &st = p->core.stages[i];
    st.twiddles = next;
    next += 2 * (st.p - 1) * st.l;
    if (st.p % 2 == 1) {
      st.roots = next;
      next += 2 * st.p;
    }
  }
  if (p->chirp_m > 0) {
    p->chirp = next;
    next += 2 * sizes.chirp;
    p->spectrum = next;
    next += 2 * sizes.spectrum;
  }
  if (p->packed) {
    p->packing = next;
    next += 2 * sizes.packing;
  }
  auto *orders = reinterpret_cast<int16_t *>(next);
  for (int32_t i = 0; i < p->core.count; ++i) {
    dft_stage &st = p->core.stages[i];
    if (st.p % 2 == 1) {
      st.orders = orders;
      orders += 2 * order_pairs(st.p);
    }
  }
  if (fill_tables(source, *p) != 0) {
    free_plan(p);
    return nullptr;
  }
  return p;
}

// The context's plans: the most recent use of each, for the choice of
// the one to drop.
struct plan_cache {
  dft_plan *plans[dft_plans_kept];
  int64_t used[dft_plans_kept];
  int64_t clock;
};

void free_cache(void *memory) {
  auto *cache = static_cast<plan_cache *>(memory);
  for (dft_plan *p : cache->plans) free_plan(p);
  std::free(cache);
}

}  // namespace

void dft_orders(int32_t p, int16_t *pairs) {
  ZRT_ASSERT(p % 2 == 1 && p <= dft_largest_stage_prime);
  struct node {
    double weight;
    int16_t number;
  };
  // One sum's order from its terms' weights.
  const auto order = [&pairs](const node *weights, int16_t count) {
    node open[dft_largest_stage_prime];
    std::copy(weights, weights + count, open);
    int16_t left = count, next = count;
    while (left > 1) {
      std::sort(open, open + left, [](const node &a, const node &b) {
        return a.weight < b.weight || (a.weight == b.weight && a.number < b.number);
      });
      *pairs++ = std::min(open[0].number, open[1].number);
      *pairs++ = std::max(open[0].number, open[1].number);
      open[0] = {open[0].weight + open[1].weight, next++};
      open[1] = open[--left];
    }
  };
  const int16_t h = static_cast<int16_t>((p - 1) / 2);
  node w[dft_largest_stage_prime];
  w[0] = {1.0, 0};
  for (int16_t r = 1; r <= h; ++r) w[r] = {2.0, r};
  order(w, static_cast<int16_t>(h + 1));
  for (int64_t q = 1; q <= h; ++q) {
    node sines[dft_largest_stage_prime];
    for (int16_t r = 1; r <= h; ++r) {
      double c = 0, s = 0;
      dft_root(ZORVIK_TWIDDLES_EXACT, r * q % p, p, &c, &s);
      w[r] = {2.0 * c * c, r};
      sines[r - 1] = {2.0 * s * s, static_cast<int16_t>(r - 1)};
    }
    order(w, static_cast<int16_t>(h + 1));
    order(sines, h);
  }
}

bool dft_factor(int64_t n, int64_t bound, dft_core *core) {
  ZRT_ASSERT(n >= 1);
  core->n = n;
  core->count = 0;
  int32_t radices[dft_max_stages];
  int32_t count = 0;
  int64_t rest = n;
  while (rest % 4 == 0) radices[count++] = 4, rest /= 4;
  if (rest % 2 == 0) radices[count++] = 2, rest /= 2;
  while (rest > 1) {
    const int64_t p = smallest_prime_factor(rest);
    if (p > bound) return false;
    radices[count++] = static_cast<int32_t>(p);
    rest /= p;
  }
  int64_t l = 1;
  for (int32_t i = 0; i < count; ++i) {
    core->stages[i] = {radices[i], l, n / (l * radices[i]), nullptr, nullptr, nullptr};
    l *= radices[i];
  }
  core->count = count;
  return true;
}

int64_t dft_chirp_length(int64_t n) {
  // Radices 4 and 2 and at most two 3s, never a 5: of the smooth lengths
  // these give the chirp its least error (a 5 or more 3s cost more than
  // the shorter length saves).
  const int64_t least = 2 * n - 1;
  int64_t best = INT64_MAX;
  for (const int64_t odd : {1, 3, 9}) {
    int64_t m = odd;
    while (m < least) m *= 2;
    best = std::min(best, m);
  }
  return best;
}

int dft_plan_for(zorvik_context *ctx, int64_t n, int32_t kind, const dft_plan **plan) {
  auto *cache = static_cast<plan_cache *>(ctx->dft_plans);
  if (cache == nullptr) {
    cache = static_cast<plan_cache *>(zrt_malloc(sizeof(plan_cache)));
    if (cache == nullptr) {
      zrt_set_error(ctx, "Cannot allocate %lld bytes for the transform plans: out of memory.\n",
                    static_cast<long long>(sizeof(plan_cache)));
      return 1;
    }
    std::memset(cache, 0, sizeof *cache);
    ctx->dft_plans = cache;
    ctx->dft_plans_free = free_cache;
    ctx->dft_plans_bytes = sizeof(plan_cache);
  }
  ++cache->clock;
  int oldest = 0;
  for (int i = 0; i < dft_plans_kept; ++i) {
    dft_plan *p = cache->plans[i];
    if (p != nullptr && p->n == n && p->kind == kind) {
      cache->used[i] = cache->clock;
      *plan = p;
      return 0;
    }
    if (cache->used[i] < cache->used[oldest]) oldest = i;
  }
  dft_plan *fresh = make_plan(ctx->twiddles, n, kind);
  if (fresh == nullptr) {
    zrt_set_error(ctx, "Cannot allocate the plan of a transform of length %lld: out of memory.\n",
                  static_cast<long long>(n));
    return 1;
  }
  if (cache->plans[oldest] != nullptr) {
    ctx->dft_plans_bytes -= cache->plans[oldest]->bytes;
    free_plan(cache->plans[oldest]);
  }
  cache->plans[oldest] = fresh;
  cache->used[oldest] = cache->clock;
  ctx->dft_plans_bytes += fresh->bytes;
  *plan = fresh;
  return 0;
}
