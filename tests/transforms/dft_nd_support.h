// The tests' side of the n-dimensional transforms: a call described as
// data, its arrays placed in memory in any layout the interface takes,
// and two references: the composition of one-vector dft_execute calls in
// the order docs/transforms.md gives (which fixes the bits), and a naive
// DFT in long double (which bounds the error).
#pragma once

#include <zorvik.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "dft.h"

// One call: its kind, sign and norm, the input's shape, and the axes and
// lengths (empty: null, the defaults).
struct nd_case {
  int32_t kind;  // a dft_kind
  int sign;
  int norm;
  std::vector<int64_t> shape;
  std::vector<int32_t> axes;
  std::vector<int64_t> lengths;
};
std::string describe(const nd_case &c);

// The axes counted from 0 and the lengths, defaults filled in.
std::vector<int32_t> axes_of(const nd_case &c);
std::vector<int64_t> lengths_of(const nd_case &c);
std::vector<int64_t> result_shape(const nd_case &c);
int64_t element_count(const std::vector<int64_t> &shape);
bool input_is_complex(const nd_case &c);
bool output_is_complex(const nd_case &c);

// Values of the input in C order, (re, im) pairs for a complex input,
// every mantissa bit in use.
std::vector<double> case_input(const nd_case &c, uint64_t seed);

// Where an array's elements go.
enum class layout {
  c_order,
  fortran,   // first index fastest
  strided,   // a view: gaps between elements and between rows
  reversed,  // negative strides on the even axes
  offset,    // C order from one double past the start of the memory
  split,     // two arrays of doubles, complex sides only
  in_place,  // the output is the input's array (c2c only)
};
const char *layout_name(layout l);

// The call through the public function for the layouts; out's values in
// C order, (re, im) pairs for a complex output.  Every double of out's
// memory the result does not own must keep its sentinel.
struct nd_result {
  int status;
  std::vector<double> values;
  bool sentinels_kept;
};
nd_result run_case(zorvik_context *ctx, const nd_case &c, const std::vector<double> &input,
                   layout in_layout = layout::c_order, layout out_layout = layout::c_order);

// The cases' results on ctx, each from case_input(c, seed + index); and
// the same on another context checked bit for bit against them.
std::vector<nd_result> results_of(zorvik_context *ctx, std::span<const nd_case> cases,
                                  uint64_t seed);
void expect_results(zorvik_context *ctx, std::span<const nd_case> cases, uint64_t seed,
                    const std::vector<nd_result> &want);

// The result as the one-axis passes give it: each pass along one axis,
// the input cut or padded along that axis alone, every vector through its
// own dft_execute call from a contiguous copy.  Takes ctx's lock.
std::vector<double> compose_case(zorvik_context *ctx, const nd_case &c,
                                 const std::vector<double> &input);

// The transform in long double, straight from the definition.
std::vector<long double> naive_case(const nd_case &c, const std::vector<double> &input);

// sqrt(sum |got - want|^2 / sum |want|^2).
double relative_rms(const std::vector<double> &got, const std::vector<long double> &want);

// A context with the kernel named (null: the default), the threads and
// the twiddle source; null when it cannot be made.
zorvik_context *dft_context(const char *kernel, int threads = 1,
                            int twiddles = ZORVIK_TWIDDLES_LIBM, int debugging = 0);
