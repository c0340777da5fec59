// The plain discrete Fourier transforms: docs/transforms.md step by step,
// with nothing shared with the engine but dft_root.
#include "plain_dft.h"

#include <algorithm>
#include <map>
#include <utility>

#include "add_in_order.h"
#include "dft.h"
#include "dft_roots.h"

namespace {

struct cplx {
  double re, im;
};
using cvector = std::vector<cplx>;

// The largest odd prime a stage may have: in the complex transforms (and
// the chirp's own), and in the real ones.
constexpr int64_t complex_bound = 127;
constexpr int64_t real_bound = 293;

// Each value as written, hidden from the optimiser: LLVM takes a NaN's
// sign and payload for unspecified and folds a negation into the
// operation that uses it (a - (-b) into a + b, b * -c into -(b * c)),
// which passes on another NaN than the written operations do.
double kept(double x) {
#if defined(__x86_64__)
  asm("" : "+x"(x));
#else
  asm("" : "+g"(x));
#endif
  return x;
}
double neg(double x) { return kept(-x); }

cplx add(cplx a, cplx b) { return {add_in_order(a.re, b.re), add_in_order(a.im, b.im)}; }
cplx sub(cplx a, cplx b) { return {a.re - b.re, a.im - b.im}; }
// b times w: b.re*w.re - b.im*w.im, b.im*w.re + b.re*w.im.
cplx times(cplx b, cplx w) {
  return {b.re * w.re - b.im * w.im, add_in_order(b.im * w.re, b.re * w.im)};
}
cplx conj(cplx a) { return {a.re, neg(a.im)}; }

cplx root(int32_t source, int64_t k, int64_t n) {
  cplx w;
  dft_root(source, k, n, &w.re, &w.im);
  return {kept(w.re), kept(w.im)};
}
// exp(-2*pi*i*k/n).
cplx forward_root(int32_t source, int64_t k, int64_t n) { return conj(root(source, k, n)); }

// The radices of a length in the order the stages run: 4s, a 2, then the
// odd primes upward; false when a prime factor is above `bound`.
bool radices(int64_t n, int64_t bound, std::vector<int64_t> *out) {
  out->clear();
  while (n % 4 == 0) out->push_back(4), n /= 4;
  if (n % 2 == 0) out->push_back(2), n /= 2;
  for (int64_t p = 3; n > 1; p += 2) {
    if (p * p > n) p = n;  // what is left is prime
    while (n % p == 0) {
      if (p > bound) return false;
      out->push_back(p);
      n /= p;
    }
  }
  return true;
}

// The order of a sum of terms numbered 0, 1, ...: repeatedly the two of
// least weight (ties: the lower number) are added, the lower-numbered on
// the left, and the sum takes the next number and their weights' sum.
using merges = std::vector<std::pair<int, int>>;
merges lightest_first(const std::vector<double> &weights) {
  struct node {
    double weight;
    int number;
  };
  std::vector<node> open;
  for (size_t i = 0; i < weights.size(); ++i) open.push_back({weights[i], static_cast<int>(i)});
  int next = static_cast<int>(weights.size());
  merges out;
  while (open.size() > 1) {
    std::sort(open.begin(), open.end(), [](const node &a, const node &b) {
      return a.weight < b.weight || (a.weight == b.weight && a.number < b.number);
    });
    const node a = open[0], b = open[1];
    open.erase(open.begin(), open.begin() + 2);
    out.push_back({std::min(a.number, b.number), std::max(a.number, b.number)});
    open.push_back({a.weight + b.weight, next++});
  }
  return out;
}

cplx summed(cvector terms, const merges &order) {
  for (const auto &[a, b] : order) terms.push_back(add(terms[a], terms[b]));
  return terms.back();
}

// The sums of an odd radix p, h = (p - 1)/2: y_0 over b_0 (weight 1) and
// t_1 .. t_h (2 each); for q = 1 .. h, m over b_0 (1) and c*t_r (2c^2)
// and n over s*u_r (2s^2), with (c, s) the exact source's root r*q mod p
// of p whatever the source, so that the order is the length's alone.
struct odd_orders {
  merges y0;
  std::vector<merges> m, n;  // indexed by q
};
const odd_orders &orders_of(int64_t p) {
  thread_local std::map<int64_t, odd_orders> known;
  const auto found = known.find(p);
  if (found != known.end()) return found->second;
  const int64_t h = (p - 1) / 2;
  odd_orders o;
  std::vector<double> w(h + 1, 2.0);
  w[0] = 1.0;
  o.y0 = lightest_first(w);
  o.m.resize(h + 1);
  o.n.resize(h + 1);
  for (int64_t q = 1; q <= h; ++q) {
    std::vector<double> mw = {1.0}, nw;
    for (int64_t r = 1; r <= h; ++r) {
      double c = 0, s = 0;
      dft_root(ZORVIK_TWIDDLES_EXACT, r * q % p, p, &c, &s);
      mw.push_back(2.0 * c * c);
      nw.push_back(2.0 * s * s);
    }
    o.m[q] = lightest_first(mw);
    o.n[q] = lightest_first(nw);
  }
  return known.emplace(p, std::move(o)).first->second;
}

cvector butterfly(int32_t source, const cvector &b) {
  const int64_t p = static_cast<int64_t>(b.size());
  cvector y(p);
  if (p == 2) {
    y[0] = add(b[0], b[1]);
    y[1] = sub(b[0], b[1]);
  } else if (p == 4) {
    const cplx t0 = add(b[0], b[2]), t1 = sub(b[0], b[2]);
    const cplx t2 = add(b[1], b[3]), t3 = sub(b[1], b[3]);
    y[0] = add(t0, t2);
    y[2] = sub(t0, t2);
    y[1] = {add_in_order(t1.re, t3.im), t1.im - t3.re};
    y[3] = {t1.re - t3.im, add_in_order(t1.im, t3.re)};
  } else {
    const int64_t h = (p - 1) / 2;
    const odd_orders &order = orders_of(p);
    cvector t(h + 1), u(h + 1);
    t[0] = b[0];
    for (int64_t r = 1; r <= h; ++r) {
      t[r] = add(b[r], b[p - r]);
      u[r] = sub(b[r], b[p - r]);
    }
    y[0] = summed(t, order.y0);
    cvector mt(h + 1), nt(h);
    for (int64_t q = 1; q <= h; ++q) {
      mt[0] = b[0];
      for (int64_t r = 1; r <= h; ++r) {
        const cplx w = root(source, r * q % p, p);
        mt[r] = {w.re * t[r].re, w.re * t[r].im};
        nt[r - 1] = {w.im * u[r].re, w.im * u[r].im};
      }
      const cplx m = summed(mt, order.m[q]), n = summed(nt, order.n[q]);
      y[q] = {add_in_order(m.re, n.im), m.im - n.re};
      y[p - q] = {m.re - n.im, add_in_order(m.im, n.re)};
    }
  }
  return y;
}

cvector stages(int32_t source, cvector x, const std::vector<int64_t> &radix) {
  const int64_t n = static_cast<int64_t>(x.size());
  int64_t l = 1;
  for (int64_t p : radix) {
    const int64_t m = n / (l * p);
    cvector y(n);
    for (int64_t q = 0; q < m; ++q)
      for (int64_t k = 0; k < l; ++k) {
        const int64_t j = q * l + k;
        cvector b(p);
        for (int64_t r = 0; r < p; ++r) {
          b[r] = x[j + r * (n / p)];
          if (r > 0 && k > 0) b[r] = times(b[r], forward_root(source, r * k, l * p));
        }
        const cvector out = butterfly(source, b);
        for (int64_t t = 0; t < p; ++t) y[q * l * p + k + t * l] = out[t];
      }
    x = y;
    l *= p;
  }
  return x;
}

// The chirp's length: the smallest 2^a, 3*2^a or 9*2^a at least 2n - 1.
int64_t chirp_length(int64_t n) {
  int64_t best = 0;
  for (int64_t odd : {1, 3, 9}) {
    int64_t m = odd;
    while (m < 2 * n - 1) m *= 2;
    if (best == 0 || m < best) best = m;
  }
  return best;
}

cvector forward(int32_t source, const cvector &x, int64_t bound = complex_bound, bool four = false);

// The four steps of n = n1*n2: columns j2 of length n1, each output k1
// times f(j2*k1, n), then rows k1 of length n2 to k1 + n1*k2.
cvector four_steps(int32_t source, const cvector &x, int64_t n1, int64_t n2) {
  const int64_t n = n1 * n2;
  cvector between(n), out(n);
  for (int64_t j2 = 0; j2 < n2; ++j2) {
    cvector column(n1);
    for (int64_t j1 = 0; j1 < n1; ++j1) column[j1] = x[j1 * n2 + j2];
    column = forward(source, column);
    for (int64_t k1 = 0; k1 < n1; ++k1)
      between[k1 * n2 + j2] = times(column[k1], forward_root(source, j2 * k1, n));
  }
  for (int64_t k1 = 0; k1 < n1; ++k1) {
    const cvector row =
        forward(source, cvector(between.begin() + k1 * n2, between.begin() + (k1 + 1) * n2));
    for (int64_t k2 = 0; k2 < n2; ++k2) out[k1 + n1 * k2] = row[k2];
  }
  return out;
}

// The complex transform; `four`: a c2c transform's own, which takes the
// four steps where its length has them (the real transforms' and the
// chirp's never do); odd primes up to `bound` are stages.
cvector forward(int32_t source, const cvector &x, int64_t bound, bool four) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<int64_t> radix;
  if (radices(n, bound, &radix)) {
    if (!four) return stages(source, x, radix);
    int64_t n1 = 1;
    for (size_t i = 0; i < radix.size() && n1 * n1 < n; ++i) n1 *= radix[i];
    const int64_t least = int64_t{1} << 14;
    if (n >= least && n1 < least && n / n1 < least) return four_steps(source, x, n1, n / n1);
    return stages(source, x, radix);
  }
  // The chirp method.
  const int64_t m = chirp_length(n);
  std::vector<int64_t> mradix;
  radices(m, complex_bound, &mradix);
  cvector chirp(n);
  for (int64_t j = 0; j < n; ++j) {
    const auto sq = static_cast<int64_t>((static_cast<unsigned __int128>(j) * j) % (2 * n));
    chirp[j] = forward_root(source, sq, 2 * n);
  }
  cvector filter(m, cplx{0.0, 0.0});
  for (int64_t j = 0; j < n; ++j) {
    filter[j] = conj(chirp[j]);
    if (j > 0) filter[m - j] = conj(chirp[j]);
  }
  cvector spectrum = stages(source, filter, mradix);
  const double inverse = 1.0 / static_cast<double>(m);
  for (cplx &s : spectrum) s = {s.re * inverse, s.im * inverse};
  cvector a(m, cplx{0.0, 0.0});
  for (int64_t j = 0; j < n; ++j) a[j] = times(x[j], chirp[j]);
  a = stages(source, a, mradix);
  for (int64_t k = 0; k < m; ++k) a[k] = conj(times(a[k], spectrum[k]));
  a = stages(source, a, mradix);
  cvector out(n);
  for (int64_t k = 0; k < n; ++k) out[k] = times(conj(a[k]), chirp[k]);
  return out;
}

// Element t of the input, zero past its end (a real input's imaginary
// part is zero).
cplx element(const plain_dft::values &in, int64_t t) {
  if (t >= static_cast<int64_t>(in.re.size())) return {0.0, 0.0};
  return {in.re[t], in.im.empty() ? 0.0 : in.im[t]};
}

double scaled(double x, double scale) { return scale != 1.0 ? x * scale : x; }

}  // namespace

namespace plain_dft {

values transform(int32_t source, int64_t n, int32_t kind, int32_t sign, const values &in,
                 double scale) {
  values out;
  auto emit = [&](cplx x) {
    out.re.push_back(scaled(x.re, scale));
    out.im.push_back(scaled(x.im, scale));
  };
  if (kind == dft_c2c) {
    cvector x(n);
    for (int64_t t = 0; t < n; ++t) x[t] = sign > 0 ? conj(element(in, t)) : element(in, t);
    for (cplx y : forward(source, x, complex_bound, true)) emit(sign > 0 ? conj(y) : y);
    return out;
  }
  if (kind == dft_r2c) {
    cvector y;
    if (n % 2 == 1) {
      cvector x(n);
      for (int64_t t = 0; t < n; ++t) x[t] = {element(in, t).re, 0.0};
      y = forward(source, x, real_bound);
      y.resize(n / 2 + 1);
    } else {
      const int64_t nc = n / 2;
      cvector z(nc);
      for (int64_t j = 0; j < nc; ++j) z[j] = {element(in, 2 * j).re, element(in, 2 * j + 1).re};
      z = forward(source, z, real_bound);
      y.resize(nc + 1);
      y[0] = {add_in_order(z[0].re, z[0].im), 0.0};
      y[nc] = {z[0].re - z[0].im, 0.0};
      for (int64_t k = 1; k < nc; ++k) {
        const cplx a = z[k], b = z[nc - k];
        const double er = add_in_order(a.re, b.re), ei = a.im - b.im;
        const cplx o = {a.re - b.re, add_in_order(a.im, b.im)};
        const cplx w = root(source, k, n);
        const cplx h = {neg(w.im * 0.5), neg(w.re * 0.5)};  // -i/2 * exp(-2*pi*i*k/n)
        const cplx t = times(o, h);
        y[k] = {add_in_order(er * 0.5, t.re), add_in_order(ei * 0.5, t.im)};
      }
    }
    for (cplx x : y) emit(sign > 0 ? conj(x) : x);
    return out;
  }
  // c2r: the imaginary parts of 0 and, for even n, n/2 are zero; the
  // input conjugated for sign -1.
  const int64_t half = n / 2;
  cvector x(half + 1);
  for (int64_t k = 0; k <= half; ++k) x[k] = sign < 0 ? conj(element(in, k)) : element(in, k);
  x[0].im = 0.0;
  cvector y;  // the conjugated spectrum
  if (n % 2 == 0) {
    x[half].im = 0.0;
    y.resize(half);
    y[0] = {add_in_order(x[0].re, x[half].re), neg(x[0].re - x[half].re)};
    for (int64_t k = 1; k < half; ++k) {
      const cplx a = x[k], b = x[half - k];
      const double er = add_in_order(a.re, b.re), ei = a.im - b.im;
      const cplx o = {a.re - b.re, add_in_order(a.im, b.im)};
      const cplx w = root(source, k, n);
      const cplx t = times(o, {neg(w.im), w.re});  // i * exp(2*pi*i*k/n)
      y[k] = {add_in_order(er, t.re), neg(add_in_order(ei, t.im))};
    }
    const cvector q = forward(source, y, real_bound);
    for (int64_t j = 0; j < half; ++j) {
      out.re.push_back(scaled(q[j].re, scale));
      out.re.push_back(scaled(neg(q[j].im), scale));
    }
    return out;
  }
  y.resize(n);
  y[0] = conj(x[0]);
  for (int64_t k = 1; k <= half; ++k) {
    y[k] = conj(x[k]);
    y[n - k] = x[k];
  }
  for (cplx q : forward(source, y, real_bound)) out.re.push_back(scaled(q.re, scale));
  return out;
}

}  // namespace plain_dft
