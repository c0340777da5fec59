// The relative RMS error of the plain transforms (both twiddle sources)
// and of numpy.fft against a long-double reference, on the inputs and
// numpy outputs that dft_accuracy.py writes:
//   dft_accuracy CASES DIR
// reads the lines "n kind seed rows" of CASES (kind fft, ifft, rfft or
// irfft; rows vectors each) with DIR/<n>_<kind>_<seed>.x, the input as
// doubles (complex ones interleaved; n/2 + 1 of them for irfft), and .np,
// numpy's output, and prints "n kind seed numpy libm exact" per case.
#include <zorvik.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dft.h"
#include "plain_dft.h"

namespace {

using ld = long double;
struct lcomplex {
  ld re, im;
};
using lvector = std::vector<lcomplex>;

// exp(-2*pi*i*k/n) for k < n, from the first octant as the roots of
// unity reduce (the angle (pi/4)(a/n) in long double).
const lvector &roots_of(int64_t n) {
  static std::map<int64_t, lvector> known;
  lvector &t = known[n];
  if (!t.empty()) return t;
  t.resize(n);
  const ld quarter_pi = 0.785398163397448309615660845819875721L;
  for (int64_t k = 0; k < n; ++k) {
    const uint64_t un = n, o = 8 * static_cast<uint64_t>(k) / un, r = 8 * static_cast<uint64_t>(k) - o * un;
    const uint64_t a = o % 2 == 0 ? r : un - r;
    const ld phi = quarter_pi * (static_cast<ld>(a) / static_cast<ld>(n));
    const ld c = cosl(phi), s = sinl(phi);
    const bool swapped = o == 1 || o == 2 || o == 5 || o == 6;
    const ld x = swapped ? s : c, y = swapped ? c : s;
    t[k] = {o >= 2 && o <= 5 ? -x : x, o >= 4 ? y : -y};  // the sine negated: forward
  }
  return t;
}

lcomplex mul(lcomplex a, lcomplex b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }

int64_t smallest_factor(int64_t n) {
  for (int64_t d = 2; d * d <= n; ++d)
    if (n % d == 0) return d;
  return n;
}

lvector reference(const lvector &x);

// Long primes by the chirp method over a power of two, in long double: its
// error stays far below double's.
lvector chirped(const lvector &x) {
  const int64_t n = static_cast<int64_t>(x.size());
  int64_t m = 1;
  while (m < 2 * n - 1) m *= 2;
  const lvector &w = roots_of(2 * n);
  lvector chirp(n), a(m, {0, 0}), g(m, {0, 0});
  for (int64_t j = 0; j < n; ++j) {
    chirp[j] = w[static_cast<int64_t>((static_cast<unsigned __int128>(j) * j) % (2 * n))];
    a[j] = mul(x[j], chirp[j]);
    g[j] = {chirp[j].re, -chirp[j].im};
    if (j > 0) g[m - j] = g[j];
  }
  lvector fa = reference(a), fg = reference(g);
  for (int64_t k = 0; k < m; ++k) {
    const lcomplex p = mul(fa[k], fg[k]);
    fa[k] = {p.re, -p.im};
  }
  fa = reference(fa);
  lvector out(n);
  for (int64_t k = 0; k < n; ++k)
    out[k] = mul({fa[k].re / static_cast<ld>(m), -fa[k].im / static_cast<ld>(m)}, chirp[k]);
  return out;
}

// The forward transform in long double: n = p*m split on its smallest
// factor p, primes up to a few thousand summed directly.
lvector reference(const lvector &x) {
  const int64_t n = static_cast<int64_t>(x.size());
  if (n == 1) return x;
  const int64_t p = smallest_factor(n);
  const lvector &w = roots_of(n);
  lvector out(n);
  if (p == n) {
    if (n > 6000) return chirped(x);
    for (int64_t k = 0; k < n; ++k) {
      lcomplex sum = {0, 0};
      for (int64_t j = 0, r = 0; j < n; ++j, r = (r + k) % n) {
        const lcomplex v = mul(x[j], w[r]);
        sum = {sum.re + v.re, sum.im + v.im};
      }
      out[k] = sum;
    }
    return out;
  }
  const int64_t m = n / p;
  std::vector<lvector> parts(p);
  for (int64_t r = 0; r < p; ++r) {
    lvector s(m);
    for (int64_t j = 0; j < m; ++j) s[j] = x[j * p + r];
    parts[r] = reference(s);
  }
  lvector t(p);
  for (int64_t k = 0; k < m; ++k) {
    for (int64_t r = 0; r < p; ++r) t[r] = mul(parts[r][k], w[r * k]);
    for (int64_t s = 0; s < p; ++s) {
      lcomplex sum = {0, 0};
      for (int64_t r = 0; r < p; ++r) {
        const lcomplex v = mul(t[r], w[(r * s) % p * m]);
        sum = {sum.re + v.re, sum.im + v.im};
      }
      out[k + m * s] = sum;
    }
  }
  return out;
}

enum kind_index { fft, ifft, rfft, irfft };
const char *const kind_names[] = {"fft", "ifft", "rfft", "irfft"};

// The exact output of one vector as doubles are laid out (complex
// interleaved), in long double.
std::vector<ld> exact(int64_t n, int kind, const double *in) {
  std::vector<ld> out;
  lvector x(n, {0, 0});
  if (kind == irfft) {
    // The Hermitian vector whose first half numpy's irfft reads, its
    // imaginary parts of 0 and n/2 ignored; the backward transform is the
    // forward one of the conjugate.
    for (int64_t k = 0; k <= n / 2; ++k) {
      const bool real = k == 0 || 2 * k == n;
      x[k] = {in[2 * k], real ? 0 : -static_cast<ld>(in[2 * k + 1])};
      if (k > 0) x[n - k] = {in[2 * k], real ? 0 : static_cast<ld>(in[2 * k + 1])};
    }
  } else {
    for (int64_t t = 0; t < n; ++t)
      x[t] = kind == rfft ? lcomplex{in[t], 0}
                          : lcomplex{in[2 * t], kind == ifft ? -static_cast<ld>(in[2 * t + 1])
                                                             : in[2 * t + 1]};
  }
  const lvector y = reference(x);
  const ld scale = kind == ifft || kind == irfft ? static_cast<ld>(n) : 1;
  const int64_t count = kind == rfft ? n / 2 + 1 : n;
  for (int64_t k = 0; k < count; ++k) {
    out.push_back(y[k].re / scale);
    if (kind != irfft) out.push_back((kind == ifft ? -y[k].im : y[k].im) / scale);
  }
  return out;
}

// The plain transform of one vector, laid out as exact's.
std::vector<double> plain(int32_t source, int64_t n, int kind, const double *in) {
  plain_dft::values v;
  const int64_t count = kind == rfft ? n : kind == irfft ? n / 2 + 1 : n;
  for (int64_t t = 0; t < count; ++t) {
    v.re.push_back(kind == rfft ? in[t] : in[2 * t]);
    if (kind != rfft) v.im.push_back(in[2 * t + 1]);
  }
  const int32_t dkind = kind == rfft ? dft_r2c : kind == irfft ? dft_c2r : dft_c2c;
  const int32_t sign = kind == ifft || kind == irfft ? 1 : -1;
  const plain_dft::values y =
      plain_dft::transform(source, n, dkind, sign, v, sign > 0 ? static_cast<double>(n) : 1.0);
  std::vector<double> out;
  for (size_t k = 0; k < y.re.size(); ++k) {
    out.push_back(y.re[k]);
    if (!y.im.empty()) out.push_back(y.im[k]);
  }
  return out;
}

std::vector<double> doubles(const std::string &path, size_t count) {
  std::vector<double> v(count);
  FILE *f = std::fopen(path.c_str(), "rb");
  if (f == nullptr || std::fread(v.data(), sizeof(double), count, f) != count) {
    std::fprintf(stderr, "dft_accuracy: cannot read %zu doubles from %s\n", count, path.c_str());
    std::exit(1);
  }
  std::fclose(f);
  return v;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dft_accuracy CASES DIR\n");
    return 2;
  }
  FILE *cases = std::fopen(argv[1], "r");
  if (cases == nullptr) {
    std::fprintf(stderr, "dft_accuracy: cannot read %s\n", argv[1]);
    return 1;
  }
  long long n = 0, seed = 0, rows = 0;
  char name[16];
  while (std::fscanf(cases, "%lld %15s %lld %lld", &n, name, &seed, &rows) == 4) {
    int kind = 0;
    while (kind < 4 && std::strcmp(kind_names[kind], name) != 0) ++kind;
    if (kind == 4) {
      std::fprintf(stderr, "dft_accuracy: no kind %s\n", name);
      return 1;
    }
    const int64_t in_size = kind == rfft ? n : kind == irfft ? 2 * (n / 2 + 1) : 2 * n;
    const int64_t out_size = kind == rfft ? 2 * (n / 2 + 1) : kind == irfft ? n : 2 * n;
    const std::string base = std::string(argv[2]) + "/" + std::to_string(n) + "_" + name + "_" +
                             std::to_string(seed);
    const std::vector<double> x = doubles(base + ".x", rows * in_size);
    const std::vector<double> theirs = doubles(base + ".np", rows * out_size);
    ld norm = 0, numpy = 0, ours[2] = {0, 0};
    for (int64_t r = 0; r < rows; ++r) {
      const std::vector<ld> want = exact(n, kind, x.data() + r * in_size);
      const std::vector<double> got[2] = {plain(ZORVIK_TWIDDLES_LIBM, n, kind, x.data() + r * in_size),
                                          plain(ZORVIK_TWIDDLES_EXACT, n, kind, x.data() + r * in_size)};
      for (int64_t i = 0; i < out_size; ++i) {
        norm += want[i] * want[i];
        const ld d = theirs[r * out_size + i] - want[i];
        numpy += d * d;
        for (int s = 0; s < 2; ++s) {
          const ld e = got[s][i] - want[i];
          ours[s] += e * e;
        }
      }
    }
    std::printf("%lld %s %lld %.6Le %.6Le %.6Le\n", n, name, seed, sqrtl(numpy / norm),
                sqrtl(ours[0] / norm), sqrtl(ours[1] / norm));
    std::fflush(stdout);
  }
  std::fclose(cases);
  return 0;
}
