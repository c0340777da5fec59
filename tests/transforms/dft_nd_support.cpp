// The layouts, the public calls and the two references of dft_nd_support.h.
#include "dft_nd_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <sstream>

#include "gtest_support.h"
#include "test_support.h"
#include "zrt.h"

// Gives the case as one line for traces and failure messages. `kinds` is indexed by c.kind, so its
// order has to follow the values of dft_c2c, dft_r2c and dft_c2r. A backward c2r of shape {3, 5}
// with lengths {3, 4} reads "c2r backward norm 0 shape 3 5 axes (default) lengths 3 4".
std::string describe(const nd_case &c) {
  static const char *const kinds[] = {"c2c", "r2c", "c2r"};
  std::ostringstream s;
  s << kinds[c.kind] << (c.sign < 0 ? " forward" : " backward") << " norm " << c.norm << " shape";
  for (int64_t e : c.shape) s << " " << e;
  s << " axes";
  for (int32_t a : c.axes) s << " " << a;
  if (c.axes.empty()) s << " (default)";
  s << " lengths";
  for (int64_t n : c.lengths) s << " " << n;
  if (c.lengths.empty()) s << " (default)";
  return s.str();
}

// The case's axes as indices from 0, in the order given. Without axes they are the last k, where k
// is the number of lengths, or the rank if there are none either: rank 3 with two lengths gives
// axes 1 and 2. Nothing is validated, so the case must be one the library accepts.
std::vector<int32_t> axes_of(const nd_case &c) {
  const int32_t rank = static_cast<int32_t>(c.shape.size());
  std::vector<int32_t> axes = c.axes;
  if (axes.empty()) {
    const size_t k = c.lengths.empty() ? c.shape.size() : c.lengths.size();
    for (size_t j = 0; j < k; ++j) axes.push_back(rank - static_cast<int32_t>(k - j));
  }
  for (int32_t &a : axes)
    if (a < 0) a += rank;
  return axes;
}

// One length for each axis, in the order of axes_of. Given lengths are returned as they are;
// otherwise each is the input's extent, except for the last axis of c2r.
std::vector<int64_t> lengths_of(const nd_case &c) {
  if (!c.lengths.empty()) return c.lengths;
  std::vector<int64_t> lengths;
  const std::vector<int32_t> axes = axes_of(c);
  for (size_t j = 0; j < axes.size(); ++j) {
    const int64_t m = c.shape[axes[j]];
    // "Last" means last in the list of axes, not the highest axis. An extent of 4 complex values
    // there gives 2 * (4 - 1) = 6 reals.
    lengths.push_back(c.kind == dft_c2r && j + 1 == axes.size() ? 2 * (m - 1) : m);
  }
  return lengths;
}

// The extents of the output: the input's, with the transformed axes replaced by their lengths. A
// c2r of {3, 5} with lengths {3, 4} gives {3, 4}.
std::vector<int64_t> result_shape(const nd_case &c) {
  std::vector<int64_t> shape = c.shape;
  const std::vector<int32_t> axes = axes_of(c);
  const std::vector<int64_t> lengths = lengths_of(c);
  for (size_t j = 0; j < axes.size(); ++j) shape[axes[j]] = lengths[j];
  // Has to come after the loop, which has just put the full length here. An r2c of {4, 6} ends as
  // {4, 4}.
  if (c.kind == dft_r2c) shape[axes.back()] = lengths.back() / 2 + 1;
  return shape;
}

// An extent of 0 makes the count 0, and a shape without axes counts as one element.
int64_t element_count(const std::vector<int64_t> &shape) {
  int64_t n = 1;
  for (int64_t e : shape) n *= e;
  return n;
}

bool input_is_complex(const nd_case &c) { return c.kind != dft_r2c; }
bool output_is_complex(const nd_case &c) { return c.kind != dft_c2r; }

// Values in C order, as (re, im) pairs for a complex input. The same case and seed must give the
// same values, since the tests repeat runs by seed.
std::vector<double> case_input(const nd_case &c, uint64_t seed) {
  const size_t per = input_is_complex(c) ? 2 : 1;
  return random_values(per * static_cast<size_t>(element_count(c.shape)), seed);
}

// Indexed by the value of `l`, so the names have to stay in the order of the enumerators.
const char *layout_name(layout l) {
  static const char *const names[] = {"C order", "Fortran order", "strided", "reversed",
                                      "offset",  "split",         "in place"};
  return names[static_cast<int>(l)];
}

namespace {

// Fills memory around the elements, so that a stray write shows.
constexpr double sentinel = -1234.5678;

// An array in memory: pointers, strides in elements, and the memory.
struct placed {
  // `re` and `im` point into these vectors. A move keeps the memory they point to, but a copy
  // would still point into the original.
  std::vector<double> store_re, store_im;
  double *re = nullptr;
  double *im = nullptr;  // split only
  std::vector<int64_t> strides;
  // `split` is set for complex arrays only; a real array placed with the split layout is a plain
  // one.
  bool complex = false, split = false;

  // The doubles of element `offset` (in elements).
  double *re_at(int64_t offset) const { return re + (complex && !split ? 2 * offset : offset); }
  // Meaningful for complex arrays only: in a real one the double after 2 * offset belongs to
  // another element.
  double *im_at(int64_t offset) const { return split ? im + offset : re + 2 * offset + 1; }
};

// The last axis has stride 1: {2, 3} gives {3, 1}. An extent of 0 counts as 1 here, so that no
// stride becomes 0.
std::vector<int64_t> c_strides(const std::vector<int64_t> &shape) {
  std::vector<int64_t> s(shape.size());
  int64_t step = 1;
  for (size_t k = shape.size(); k-- > 0;) {
    s[k] = step;
    step *= std::max<int64_t>(shape[k], 1);
  }
  return s;
}

// Offsets in elements of every element in C order.
std::vector<int64_t> offsets_of(const std::vector<int64_t> &shape,
                                const std::vector<int64_t> &strides) {
  // fill and gather both walk memory through this list, so value t means the same element for
  // either. Shape {2, 3} with strides {1, 2} gives 0, 2, 4, 1, 3, 5. Offsets are relative to
  // element (0, ..., 0) and can be negative.
  std::vector<int64_t> out;
  const int64_t count = element_count(shape);
  std::vector<int64_t> at(shape.size(), 0);
  for (int64_t t = 0; t < count; ++t) {
    int64_t o = 0;
    for (size_t k = 0; k < shape.size(); ++k) o += at[k] * strides[k];
    out.push_back(o);
    // Counts up like an odometer: the last axis moves first, and one that reaches its extent goes
    // back to 0 and carries to the axis before it.
    for (size_t k = shape.size(); k-- > 0;) {
      if (++at[k] < shape[k]) break;
      at[k] = 0;
    }
  }
  return out;
}

// Each layout sets the strides and, where needed, the base and the span; the memory is then
// allocated once for all of them below the switch.
placed place(const std::vector<int64_t> &shape, bool complex, layout l) {
  placed p;
  p.complex = complex;
  p.split = complex && l == layout::split;
  const size_t rank = shape.size();
  int64_t base = 0;  // element (0, ..., 0), in elements from the start
  // At least one element, so that the pointers lead to real memory even for an empty shape.
  int64_t span = std::max<int64_t>(element_count(shape), 1);
  switch (l) {
    case layout::fortran: {
      p.strides.resize(rank);
      int64_t step = 1;
      for (size_t k = 0; k < rank; ++k) {
        p.strides[k] = step;
        step *= std::max<int64_t>(shape[k], 1);
      }
      break;
    }
    case layout::strided: {
      p.strides.resize(rank);
      // Starting at 2 leaves a gap after each element, and the extra 1 per axis leaves one after
      // each row. Shape {2, 3} gets strides {8, 2} and a span of 24, while its last element is at
      // 12, so there are sentinels between and behind the elements.
      int64_t step = 2;
      for (size_t k = rank; k-- > 0;) {
        p.strides[k] = step;
        step *= shape[k] + 1;
      }
      span = step;
      break;
    }
    case layout::reversed:
      p.strides = c_strides(shape);
      // Axes 0, 2, 4 and so on run backwards, the others forwards. The base moves to the far end
      // of the reversed ones so that no offset leaves the memory: {2, 3} gets strides {-3, 1} and
      // base 3, and element (1, 0) is at the start.
      for (size_t k = 0; k < rank; k += 2) {
        // An extent of 0 would move the base to before the start.
        if (shape[k] > 0) base += (shape[k] - 1) * p.strides[k];
        p.strides[k] = -p.strides[k];
      }
      break;
    case layout::offset:
      p.strides = c_strides(shape);
      base = 0;
      break;
    default:
      p.strides = c_strides(shape);
  }
  const size_t doubles = static_cast<size_t>(span) * (complex && !p.split ? 2 : 1);
  // The offset is one double, not one element, so a complex array starts half an element into its
  // memory.
  const size_t extra = l == layout::offset ? 1 : 0;
  p.store_re.assign(doubles + extra, sentinel);
  p.re = p.store_re.data() + extra + (complex && !p.split ? 2 * base : base);
  if (p.split) {
    // Needs no `extra`, since an array is never both split and offset.
    p.store_im.assign(doubles, sentinel);
    p.im = p.store_im.data() + base;
  }
  return p;
}

// Writes only the elements, so the gaps keep their sentinels. `values` is in C order, with two
// doubles for each complex element.
void fill(const placed &p, const std::vector<int64_t> &shape, const std::vector<double> &values) {
  const std::vector<int64_t> offsets = offsets_of(shape, p.strides);
  for (size_t t = 0; t < offsets.size(); ++t) {
    if (p.complex) {
      *p.re_at(offsets[t]) = values[2 * t];
      *p.im_at(offsets[t]) = values[2 * t + 1];
    } else {
      *p.re_at(offsets[t]) = values[t];
    }
  }
}

// The values in C order; marks each double read, so that the rest can be
// checked for the sentinel.
std::vector<double> gather(placed &p, const std::vector<int64_t> &shape, bool *kept) {
  const std::vector<int64_t> offsets = offsets_of(shape, p.strides);
  std::vector<double> out;
  std::vector<double *> owned;
  for (int64_t o : offsets) {
    out.push_back(*p.re_at(o));
    owned.push_back(p.re_at(o));
    if (p.complex) {
      out.push_back(*p.im_at(o));
      owned.push_back(p.im_at(o));
    }
  }
  // Once the elements are sentinels again, the whole memory should be. Anything else left is a
  // write outside the result. This wipes the array, so the values can be gathered only once.
  for (double *d : owned) *d = sentinel;
  *kept = true;
  for (auto *store : {&p.store_re, &p.store_im})
    for (double d : *store)
      if (std::memcmp(&d, &sentinel, sizeof d) != 0) *kept = false;
  return out;
}

}  // namespace

// Places the input, calls the plain or the split function of the case's kind, and reads the result
// back in C order. The shape it passes for the output comes from result_shape, so a wrong
// expectation there is refused by the library.
nd_result run_case(zorvik_context *ctx, const nd_case &c, const std::vector<double> &input,
                   layout in_layout, layout out_layout) {
  const std::vector<int64_t> out_shape = result_shape(c);
  placed in = place(c.shape, input_is_complex(c), in_layout);
  fill(in, c.shape, input);
  placed out_own = out_layout == layout::in_place
                       ? placed{}
                       : place(out_shape, output_is_complex(c), out_layout);
  // In place, the output uses the input's memory and strides, so the result needs the input's
  // shape and kind of element. A cut axis would leave old input behind, which gather would take
  // for stray writes.
  placed &out = out_layout == layout::in_place ? in : out_own;
  const int32_t rank = static_cast<int32_t>(c.shape.size());
  // The same default count as in axes_of; the two have to agree, or the output shape would not fit
  // the call.
  const int32_t naxes = static_cast<int32_t>(
      c.axes.empty() ? (c.lengths.empty() ? c.shape.size() : c.lengths.size()) : c.axes.size());
  const int32_t *axes = c.axes.empty() ? nullptr : c.axes.data();
  const int64_t *lengths = c.lengths.empty() ? nullptr : c.lengths.data();
  // For c2c the split call takes both imaginary parts, so both layouts have to be split: otherwise
  // one of them is null and the call is refused. For r2c only the output can be split, for c2r
  // only the input.
  const bool split = in.split || out.split;
  int status = 1;
  switch (c.kind) {
    case dft_c2c:
      status = split
                   ? zorvik_dft_c2c_split(ctx, rank, in.re, in.im, c.shape.data(),
                                          in.strides.data(), out.re, out.im, out_shape.data(),
                                          out.strides.data(), naxes, axes, lengths, c.sign, c.norm)
                   : zorvik_dft_c2c(ctx, rank, in.re, c.shape.data(), in.strides.data(), out.re,
                                    out_shape.data(), out.strides.data(), naxes, axes, lengths,
                                    c.sign, c.norm);
      break;
    case dft_r2c:
      status = split ? zorvik_dft_r2c_split(ctx, rank, in.re, c.shape.data(), in.strides.data(),
                                            out.re, out.im, out_shape.data(), out.strides.data(),
                                            naxes, axes, lengths, c.sign, c.norm)
                     : zorvik_dft_r2c(ctx, rank, in.re, c.shape.data(), in.strides.data(), out.re,
                                      out_shape.data(), out.strides.data(), naxes, axes, lengths,
                                      c.sign, c.norm);
      break;
    case dft_c2r:
      status = split
                   ? zorvik_dft_c2r_split(ctx, rank, in.re, in.im, c.shape.data(),
                                          in.strides.data(), out.re, out_shape.data(),
                                          out.strides.data(), naxes, axes, lengths, c.sign, c.norm)
                   : zorvik_dft_c2r(ctx, rank, in.re, c.shape.data(), in.strides.data(), out.re,
                                    out_shape.data(), out.strides.data(), naxes, axes, lengths,
                                    c.sign, c.norm);
      break;
  }
  nd_result r{status, {}, true};
  // After a failure the values stay empty and the sentinels count as kept, so callers have to look
  // at the status first.
  if (status == 0) r.values = gather(out, out_shape, &r.sentinels_kept);
  return r;
}

std::vector<nd_result> results_of(zorvik_context *ctx, std::span<const nd_case> cases,
                                  uint64_t seed) {
  std::vector<nd_result> out;
  for (const nd_case &c : cases) {
    // Case i gets seed + i, because out.size() is read before the result is added. A failed case
    // still adds an entry, so results and cases keep the same indices.
    out.push_back(run_case(ctx, c, case_input(c, seed + out.size())));
    EXPECT_EQ(out.back().status, 0) << describe(c);
  }
  return out;
}

void expect_results(zorvik_context *ctx, std::span<const nd_case> cases, uint64_t seed,
                    const std::vector<nd_result> &want) {
  // `want` has to come from the same cases and the same seed, in the same order, since the inputs
  // are made anew here.
  const std::vector<nd_result> got = results_of(ctx, cases, seed);
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_TRUE(same_bits(got[i].values, want[i].values)) << describe(cases[i]);
}

namespace {

// The documented factor of the first pass.
long double factor(const nd_case &c, bool in_long_double) {
  // The product of the real transform lengths, not of the halved extents: a backward c2r with
  // lengths {3, 4} and the backward norm gets 1 / 12.
  int64_t n = 1;
  for (int64_t l : lengths_of(c)) n *= l;
  const bool divide = c.norm == ZORVIK_NORM_ORTHO ||
                      (c.norm == ZORVIK_NORM_BACKWARD && c.sign > 0) ||
                      (c.norm == ZORVIK_NORM_FORWARD && c.sign < 0);
  if (!divide) return 1;
  // The long double form serves naive_case. For compose_case the root and the quotient are each
  // rounded as doubles, and the cast back to double there changes nothing.
  if (in_long_double)
    return c.norm == ZORVIK_NORM_ORTHO ? 1 / std::sqrt(static_cast<long double>(n))
                                       : 1 / static_cast<long double>(n);
  return c.norm == ZORVIK_NORM_ORTHO ? 1.0 / std::sqrt(static_cast<double>(n))
                                     : 1.0 / static_cast<double>(n);
}

// The passes in their documented order: (index into the axes, kind).
std::vector<std::pair<size_t, int32_t>> passes_of(const nd_case &c) {
  // The real pass sits at the real end of the transform: r2c starts with it, on the last axis, and
  // then goes down through the others; c2r goes up through the others and ends with it. An r2c
  // over axes {0, 1} gives (1, r2c), (0, c2c).
  const size_t k = axes_of(c).size();
  std::vector<std::pair<size_t, int32_t>> p;
  if (c.kind == dft_c2r) {
    for (size_t j = 0; j < k; ++j) p.push_back({j, j + 1 == k ? dft_c2r : dft_c2c});
  } else {
    for (size_t j = k; j-- > 0;) p.push_back({j, j + 1 == k ? c.kind : dft_c2c});
  }
  return p;
}

// An array in C order, complex as (re, im) pairs; one pass maps it along
// `axis` to a new one through `vector`, which takes the input vector
// (count values) and writes the output vector (out_count values).
template <class T, class F>
void along(const std::vector<T> &src, const std::vector<int64_t> &shape, bool src_complex,
           int32_t axis, int64_t out_extent, bool dst_complex, std::vector<T> *dst, F vector) {
  std::vector<int64_t> dst_shape = shape;
  dst_shape[axis] = out_extent;
  const int64_t per_in = src_complex ? 2 : 1, per_out = dst_complex ? 2 : 1;
  dst->assign(static_cast<size_t>(element_count(dst_shape) * per_out), T(0));
  // Splits the index around the axis: element j of a vector is at (o * m + j) * inner + i. For
  // shape {2, 3, 4} and axis 1, outer is 2 and inner 4, and element (1, 2, 3) is at (1 * 3 + 2) *
  // 4 + 3 = 23.
  int64_t outer = 1, inner = 1;
  for (int32_t k = 0; k < axis; ++k) outer *= shape[k];
  for (size_t k = axis + 1; k < shape.size(); ++k) inner *= shape[k];
  const int64_t m = shape[axis];
  // Both buffers are reused for all vectors, so `vector` has to write the whole of y. An empty
  // axis still gives x room for one element.
  std::vector<T> x(static_cast<size_t>(std::max<int64_t>(m, 1) * per_in)),
      y(static_cast<size_t>(out_extent * per_out));
  for (int64_t o = 0; o < outer; ++o)
    for (int64_t i = 0; i < inner; ++i) {
      for (int64_t j = 0; j < m; ++j)
        for (int64_t q = 0; q < per_in; ++q)
          x[j * per_in + q] = src[((o * m + j) * inner + i) * per_in + q];
      vector(x, m, y);
      for (int64_t j = 0; j < out_extent; ++j)
        for (int64_t q = 0; q < per_out; ++q)
          (*dst)[((o * out_extent + j) * inner + i) * per_out + q] = y[j * per_out + q];
    }
}

}  // namespace

namespace {

// A pass as the references see it.
struct pass_info {
  int32_t kind;
  // `n` is the length of the transform, which can differ from the m values present along the axis;
  // cutting and padding are left to the callback.
  int64_t n, out_extent;
  bool in_complex, out_complex, first;
};

// The case's passes in order over C-order arrays of T, each vector of a
// pass through vector(pass, x, m, y): x holds the m values along the
// axis, y takes out_extent.
template <class T, class F>
std::vector<T> through_passes(const nd_case &c, std::vector<T> cur, F vector) {
  const std::vector<int32_t> axes = axes_of(c);
  const std::vector<int64_t> lengths = lengths_of(c);
  std::vector<T> next;
  std::vector<int64_t> shape = c.shape;
  pass_info p{0, 0, 0, input_is_complex(c), false, true};
  for (const auto &pass : passes_of(c)) {
    p.kind = pass.second;
    p.n = lengths[pass.first];
    p.out_extent = p.kind == dft_r2c ? p.n / 2 + 1 : p.n;
    p.out_complex = p.kind != dft_c2r;
    along(cur, shape, p.in_complex, axes[pass.first], p.out_extent, p.out_complex, &next,
          [&](std::vector<T> &x, int64_t m, std::vector<T> &y) { vector(p, x, m, y); });
    cur.swap(next);
    // The next pass has to see the new extent and kind of element. For a c2r of {3, 5} with
    // lengths {3, 4}, the first pass keeps {3, 5} complex values and the second turns them into
    // {3, 4} reals.
    shape[axes[pass.first]] = p.out_extent;
    p.in_complex = p.out_complex;
    p.first = false;
  }
  return cur;
}

}  // namespace

// Builds the result from one-dimensional transforms by dft_execute, one vector at a time, each
// copied to contiguous memory first.
std::vector<double> compose_case(zorvik_context *ctx, const nd_case &c,
                                 const std::vector<double> &input) {
  const double first_scale = static_cast<double>(factor(c, false));
  // Held over all passes. A failed EXPECT does not leave the function, so the unlock below is
  // reached.
  lock_lock(ctx);
  std::vector<double> out = through_passes<double>(
      c, input, [&](const pass_info &p, std::vector<double> &x, int64_t m, std::vector<double> &y) {
        // Without any input values the vector is all padding, and its transform is zeros;
        // dft_execute is not called.
        if (m == 0) {
          std::fill(y.begin(), y.end(), 0.0);
          return;
        }
        dft_batch b{};
        // The values are packed in x: pairs are two doubles apart with the imaginary part one
        // further on, reals are one apart. It passes m next to the length n, so dft_execute does
        // the cutting or padding.
        b.in = {x.data(), p.in_complex ? x.data() + 1 : nullptr, p.in_complex ? 2 : 1, {0, 0}, m};
        b.out = {y.data(),
                 p.out_complex ? y.data() + 1 : nullptr,
                 p.out_complex ? 2 : 1,
                 {0, 0},
                 p.out_extent};
        b.vectors[0] = b.vectors[1] = 1;
        // The whole factor goes into the first pass, and the later ones get 1.0. Putting it
        // elsewhere could round differently.
        EXPECT_EQ(dft_execute(ctx, {p.n, p.kind, c.sign}, b, p.first ? first_scale : 1.0), 0);
      });
  lock_unlock(ctx);
  return out;
}

// Sums the definition of the transform directly in long double, without a context or the library's
// kernels, so it is an independent reference for accuracy. The cost grows with the square of each
// length.
std::vector<long double> naive_case(const nd_case &c, const std::vector<double> &input) {
  std::vector<long double> out = through_passes<long double>(
      c, std::vector<long double>(input.begin(), input.end()),
      [&](const pass_info &p, std::vector<long double> &x, int64_t m, std::vector<long double> &y) {
        // The whole complex vector the transform sees: cut or padded, for
        // c2r the Hermitian extension of its first n / 2 + 1.
        const int64_t n = p.n, reads = p.kind == dft_c2r ? n / 2 + 1 : n;
        std::vector<long double> re(n, 0), im(n, 0);
        for (int64_t t = 0; t < std::min(m, reads); ++t) {
          re[t] = p.in_complex ? x[2 * t] : x[t];
          im[t] = p.in_complex ? x[2 * t + 1] : 0;
        }
        if (p.kind == dft_c2r) {
          // In a Hermitian vector the first value, and for an even n the middle one, equal their
          // own conjugates, so their imaginary parts are dropped.
          im[0] = 0;
          if (n % 2 == 0) im[n / 2] = 0;
          // Mirrors the conjugates into the upper half. For n = 4 three values are read and t = 1
          // fills index 3, while t = 2 is its own mirror and is skipped. For n = 5, t = 1 and 2
          // fill 4 and 3.
          for (int64_t t = 1; t < reads; ++t)
            if (n - t >= reads) {
              re[n - t] = re[t];
              im[n - t] = -im[t];
            }
        }
        for (int64_t k = 0; k < p.out_extent; ++k) {
          long double sr = 0, si = 0;
          for (int64_t t = 0; t < n; ++t) {
            // The angle repeats every n steps, so t * k is reduced first, which keeps it small and
            // exact: 5 * 7 with n = 8 gives 3.
            const long double a = c.sign * 2 * std::numbers::pi_v<long double> *
                                  static_cast<long double>((t * k) % n) / n;
            sr += re[t] * std::cos(a) - im[t] * std::sin(a);
            si += re[t] * std::sin(a) + im[t] * std::cos(a);
          }
          if (p.out_complex) {
            y[2 * k] = sr;
            y[2 * k + 1] = si;
          } else {
            // The imaginary sum of a Hermitian vector cancels up to rounding, so only the real one
            // is kept.
            y[k] = sr;
          }
        }
      });
  // Applied once at the end rather than in the first pass; the two differ only by rounding in long
  // double.
  const long double f = factor(c, true);
  for (long double &v : out) v *= f;
  return out;
}

// The root of the summed squared errors over the summed squares of `want`: {3, 5} against {3, 4}
// gives sqrt(1 / 25) = 0.2. `got` needs at least as many values as `want`.
double relative_rms(const std::vector<double> &got, const std::vector<long double> &want) {
  long double err = 0, ref = 0;
  for (size_t t = 0; t < want.size(); ++t) {
    const long double d = static_cast<long double>(got[t]) - want[t];
    err += d * d;
    ref += want[t] * want[t];
  }
  // The floor avoids 0 / 0 when the reference is all zeros, so an exact match then gives 0.
  return static_cast<double>(std::sqrt(err / std::max(ref, 1e-300L)));
}

// Returns null if the configuration or the context cannot be made. The configuration is freed
// whether or not that works; the caller frees the context.
zorvik_context *dft_context(const char *kernel, int threads, int twiddles, int debugging) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  if (cfg == nullptr) return nullptr;
  zorvik_context *ctx = nullptr;
  if (zorvik_context_config_set_kernel(cfg, kernel) == 0 &&
      zorvik_context_config_set_num_threads(cfg, threads) == 0 &&
      zorvik_context_config_set_twiddles(cfg, twiddles) == 0) {
    zorvik_context_config_set_debugging(cfg, debugging);
    ctx = zorvik_context_new(cfg);
  }
  zorvik_context_config_free(cfg);
  return ctx;
}
