// The plain discrete Fourier transforms: docs/transforms.md step by step,
// with nothing shared with the engine but dft_root.
#include "plain_dft.h"

#include <algorithm>
#include <cmath>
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
using reals = std::vector<double>;

// The largest odd prime a stage may have: complex transforms (and the
// chirp's own), and the half-spectrum stages of the real ones.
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

// b times f(k, n) in the turned form: with o the octant of 2*pi*k/n and
// C, S its first-octant cosine and sine, f(k, n) = (-i)^j * v for
// j = ((o + 1) / 2) mod 4 and v = (C, 0 - S) (o even) or (C, S) (o odd);
// b * v takes C - 1 when C > 3/4, and the quarter turns are exact.
cplx turned(int32_t source, cplx b, int64_t k, int64_t n) {
  const cplx w = root(source, k, n);
  const int64_t o = 8 * k / n;  // 8k < 2^56
  const bool swapped = o == 1 || o == 2 || o == 5 || o == 6;
  const double c = std::fabs(swapped ? w.im : w.re), s = std::fabs(swapped ? w.re : w.im);
  const double vs = kept(o % 2 == 0 ? 0.0 - s : s);
  cplx p;
  if (c > 0.75) {
    const double cm = kept(c - 1.0);
    p = {add_in_order(b.re, b.re * cm - b.im * vs),
         add_in_order(b.im, add_in_order(b.im * cm, b.re * vs))};
  } else {
    p = {b.re * c - b.im * vs, add_in_order(b.im * c, b.re * vs)};
  }
  switch ((o + 1) / 2 % 4) {
    case 0:
      return p;
    case 1:
      return {p.im, neg(p.re)};  // -i p
    case 2:
      return {neg(p.re), neg(p.im)};
    default:
      return {neg(p.im), p.re};  // i p
  }
}
// z times the positive root w(k, n): conj(conj(z) times f(k, n)).
cplx turned_back(int32_t source, cplx z, int64_t k, int64_t n) {
  return conj(turned(source, conj(z), k, n));
}

// The radices of a length in the order the stages run: 4s, a 2, then the
// odd factors from the largest down, 3s paired into 9s; false when an
// odd prime factor is above `bound`.
bool radices(int64_t n, int64_t bound, std::vector<int64_t> *out) {
  out->clear();
  while (n % 4 == 0) out->push_back(4), n /= 4;
  if (n % 2 == 0) out->push_back(2), n /= 2;
  std::vector<int64_t> odd;
  int threes = 0;
  for (int64_t p = 3; n > 1; p += 2) {
    if (p * p > n) p = n;  // what is left is prime
    while (n % p == 0) {
      if (p > bound) return false;
      if (p == 3)
        ++threes;
      else
        odd.push_back(p);
      n /= p;
    }
  }
  for (int i = 0; i < threes / 2; ++i) odd.push_back(9);
  if (threes % 2 == 1) odd.push_back(3);
  std::sort(odd.rbegin(), odd.rend());
  out->insert(out->end(), odd.begin(), odd.end());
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

template <class T, class Add>
T summed(std::vector<T> terms, const merges &order, Add plus) {
  for (const auto &[a, b] : order) terms.push_back(plus(terms[a], terms[b]));
  return terms.back();
}
cplx summed(const cvector &terms, const merges &order) { return summed(terms, order, add); }
double summed(const reals &terms, const merges &order) {
  return summed(terms, order, [](double a, double b) { return add_in_order(a, b); });
}

// The sums of an odd radix p, h = (p - 1)/2: y_0 over b_0 (weight 1) and
// t_1 .. t_h (2 each); for q = 1 .. h, m over b_0 and c*t_r (2c^2) and n
// over s*u_r (2s^2), with (c, s) the correctly rounded root r*q mod p of
// p whatever the source, so that the order is the length's alone.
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

// The forward p-point butterfly of b.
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
// The butterfly of sign +1: the forward one conjugated on both sides.
cvector backward_butterfly(int32_t source, cvector v) {
  for (cplx &x : v) x = conj(x);
  cvector y = butterfly(source, v);
  for (cplx &x : y) x = conj(x);
  return y;
}

// Outputs 0 .. p/2 of the forward butterfly of p reals, in real arithmetic.
cvector real_butterfly(int32_t source, const reals &b) {
  const int64_t p = static_cast<int64_t>(b.size());
  cvector y(p / 2 + 1);
  if (p == 2) {
    y[0] = {add_in_order(b[0], b[1]), 0.0};
    y[1] = {b[0] - b[1], 0.0};
  } else if (p == 4) {
    const double t0 = add_in_order(b[0], b[2]), t1 = b[0] - b[2];
    const double t2 = add_in_order(b[1], b[3]), t3 = b[1] - b[3];
    y[0] = {add_in_order(t0, t2), 0.0};
    y[1] = {t1, neg(t3)};
    y[2] = {t0 - t2, 0.0};
  } else {
    const int64_t h = (p - 1) / 2;
    const odd_orders &order = orders_of(p);
    reals t(h + 1), u(h + 1);
    t[0] = b[0];
    for (int64_t r = 1; r <= h; ++r) {
      t[r] = add_in_order(b[r], b[p - r]);
      u[r] = b[r] - b[p - r];
    }
    y[0] = {summed(t, order.y0), 0.0};
    reals mt(h + 1), nt(h);
    for (int64_t q = 1; q <= h; ++q) {
      mt[0] = b[0];
      for (int64_t r = 1; r <= h; ++r) {
        const cplx w = root(source, r * q % p, p);
        mt[r] = w.re * t[r];
        nt[r - 1] = w.im * u[r];
      }
      y[q] = {summed(mt, order.m[q]), neg(summed(nt, order.n[q]))};
    }
  }
  return y;
}

// The p real outputs of the butterfly of sign +1 whose inputs are the
// halves v_0 .. v_{p/2} of a conjugate-symmetric set (v_0 real, and
// v_{p/2} for even p; v_{p-t} = conj(v_t)), in real arithmetic.
reals hermitian_butterfly(int32_t source, const cvector &v, int64_t p) {
  reals y(p);
  if (p == 2) {
    y[0] = add_in_order(v[0].re, v[1].re);
    y[1] = v[0].re - v[1].re;
  } else if (p == 4) {
    const double t0 = add_in_order(v[0].re, v[2].re), t1 = v[0].re - v[2].re;
    const double a = add_in_order(v[1].re, v[1].re), b = add_in_order(v[1].im, v[1].im);
    y[0] = add_in_order(t0, a);
    y[1] = t1 - b;
    y[2] = t0 - a;
    y[3] = add_in_order(t1, b);
  } else {
    const int64_t h = (p - 1) / 2;
    const odd_orders &order = orders_of(p);
    reals t(h + 1), u(h + 1);
    t[0] = v[0].re;
    for (int64_t r = 1; r <= h; ++r) {
      t[r] = add_in_order(v[r].re, v[r].re);
      u[r] = add_in_order(v[r].im, v[r].im);
    }
    y[0] = summed(t, order.y0);
    reals mt(h + 1), nt(h);
    for (int64_t q = 1; q <= h; ++q) {
      mt[0] = v[0].re;
      for (int64_t r = 1; r <= h; ++r) {
        const cplx w = root(source, r * q % p, p);
        mt[r] = w.re * t[r];
        nt[r - 1] = w.im * u[r];
      }
      const double m = summed(mt, order.m[q]), n = summed(nt, order.n[q]);
      y[q] = m - n;
      y[p - q] = add_in_order(m, n);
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
          if (r > 0 && k > 0) b[r] = turned(source, b[r], r * k, l * p);
        }
        const cvector out = butterfly(source, b);
        for (int64_t t = 0; t < p; ++t) y[q * l * p + k + t * l] = out[t];
      }
    x = y;
    l *= p;
  }
  return x;
}

// The real-to-complex stages: after the stage with radices of product L,
// half[q][s] holds values s = 0 .. L/2 of the transform of length L of
// x[q + j*(n/L)], j < L (the others are their conjugates); values 0 and
// L/2 are real.
cvector half_stages(int32_t source, const reals &x, const std::vector<int64_t> &radix) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<cvector> half(n, cvector(1));
  for (int64_t q = 0; q < n; ++q) half[q][0] = {x[q], 0.0};
  int64_t l = 1;
  for (int64_t p : radix) {
    const int64_t len = l * p, m = n / len;
    std::vector<cvector> next(m, cvector(len / 2 + 1));
    for (int64_t q = 0; q < m; ++q) {
      reals real_in(p);
      for (int64_t r = 0; r < p; ++r) real_in[r] = half[q + r * m][0].re;
      const cvector first = real_butterfly(source, real_in);
      for (int64_t t = 0; 2 * t <= p; ++t) next[q][t * l] = first[t];
      for (int64_t k = 1; 2 * k < l; ++k) {
        cvector b(p);
        for (int64_t r = 0; r < p; ++r) {
          b[r] = half[q + r * m][k];
          if (r > 0) b[r] = turned(source, b[r], r * k, len);
        }
        const cvector y = butterfly(source, b);
        for (int64_t t = 0; t < p; ++t) {
          const int64_t s = k + t * l;
          if (2 * s <= len)
            next[q][s] = y[t];
          else
            next[q][len - s] = conj(y[t]);
        }
      }
      if (l % 2 == 0) {
        const int64_t k = l / 2;
        cvector b(p);
        b[0] = half[q][k];
        for (int64_t r = 1; r < p; ++r) {
          const double v = half[q + r * m][k].re;
          const cplx f = forward_root(source, r * k, len);
          b[r] = {v * f.re, v * f.im};
        }
        const cvector y = butterfly(source, b);
        for (int64_t t = 0; 2 * (k + t * l) <= len; ++t) next[q][k + t * l] = y[t];
        if (p % 2 == 1) next[q][len / 2].im = 0.0;
      }
    }
    half = std::move(next);
    l = len;
  }
  return half[0];
}

// The complex-to-real stages, the real-to-complex ones run backwards: from
// values 0 .. n/2 of a conjugate-symmetric vector to its transform of sign
// +1, which is real.
reals hermitian_stages(int32_t source, const cvector &spectrum, const std::vector<int64_t> &radix) {
  std::vector<cvector> half(1, spectrum);
  int64_t len = 1;
  for (int64_t p : radix) len *= p;
  for (auto it = radix.rbegin(); it != radix.rend(); ++it) {
    const int64_t p = *it, l = len / p, m = static_cast<int64_t>(half.size());
    std::vector<cvector> next(m * p, cvector(l / 2 + 1));
    for (int64_t q = 0; q < m; ++q) {
      auto value = [&](int64_t s) { return 2 * s <= len ? half[q][s] : conj(half[q][len - s]); };
      cvector first(p / 2 + 1);
      for (int64_t t = 0; 2 * t <= p; ++t) first[t] = half[q][t * l];
      const reals y0 = hermitian_butterfly(source, first, p);
      for (int64_t r = 0; r < p; ++r) next[q + r * m][0] = {y0[r], 0.0};
      for (int64_t k = 1; 2 * k <= l; ++k) {
        cvector v(p);
        for (int64_t t = 0; t < p; ++t) v[t] = value(k + t * l);
        const cvector y = backward_butterfly(source, v);
        for (int64_t r = 0; r < p; ++r) {
          cplx z = y[r];
          if (2 * k == l) {
            // Value l/2 is real: the real part of y_r times w(r*k, len).
            if (r > 0) {
              const cplx w = root(source, r * k, len);
              z = {z.re * w.re - z.im * w.im, 0.0};
            } else {
              z = {z.re, 0.0};
            }
          } else if (r > 0) {
            z = turned_back(source, z, r * k, len);
          }
          next[q + r * m][k] = z;
        }
      }
    }
    half = std::move(next);
    len = l;
  }
  reals out(half.size());
  for (size_t q = 0; q < half.size(); ++q) out[q] = half[q][0].re;
  return out;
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

cvector forward(int32_t source, const cvector &x, bool four = false);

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
      between[k1 * n2 + j2] = turned(source, column[k1], j2 * k1, n);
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
// chirp's never do).
cvector forward(int32_t source, const cvector &x, bool four) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<int64_t> radix;
  if (radices(n, complex_bound, &radix)) {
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
  const double length = static_cast<double>(m);
  for (cplx &s : spectrum) s = {s.re / length, s.im / length};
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

}  // namespace

namespace plain_dft {

values transform(int32_t source, int64_t n, int32_t kind, int32_t sign, const values &in,
                 double divisor) {
  values out;
  auto scaled = [&](double x) { return divisor != 1.0 ? x / divisor : x; };
  auto emit = [&](cplx x) {
    out.re.push_back(scaled(x.re));
    out.im.push_back(scaled(x.im));
  };
  std::vector<int64_t> radix;
  if (kind == dft_c2c) {
    cvector x(n);
    for (int64_t t = 0; t < n; ++t) x[t] = sign > 0 ? conj(element(in, t)) : element(in, t);
    for (cplx y : forward(source, x, true)) emit(sign > 0 ? conj(y) : y);
    return out;
  }
  if (kind == dft_r2c) {
    cvector y;
    if (radices(n, real_bound, &radix)) {
      reals x(n);
      for (int64_t t = 0; t < n; ++t) x[t] = element(in, t).re;
      y = half_stages(source, x, radix);
    } else {
      cvector x(n);
      for (int64_t t = 0; t < n; ++t) x[t] = {element(in, t).re, 0.0};
      y = forward(source, x);
      y.resize(n / 2 + 1);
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
  if (n % 2 == 0) x[half].im = 0.0;
  if (radices(n, real_bound, &radix)) {
    for (double v : hermitian_stages(source, x, radix)) out.re.push_back(scaled(v));
    return out;
  }
  // The chirp lengths: the forward transform of the conjugated vector.
  cvector y(n);
  for (int64_t k = 0; k <= half; ++k) y[k] = conj(x[k]);
  for (int64_t k = 1; 2 * k < n; ++k) y[n - k] = x[k];
  for (cplx q : forward(source, y)) out.re.push_back(scaled(q.re));
  return out;
}

}  // namespace plain_dft
