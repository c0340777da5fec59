// a + b with a fixed operand order.  The sum itself is the same either
// way; only when both operands are NaN does the order show: x86 passes on
// the NaN of the first operand.  A compiler may swap the operands of an
// addition, so the order is written in the instruction itself.
#pragma once

namespace {

inline double add_in_order(double a, double b) {
#if defined(__x86_64__) && defined(__AVX__)
  double sum;
  asm("vaddsd %2, %1, %0" : "=x"(sum) : "x"(a), "x"(b));
  return sum;
#elif defined(__x86_64__)
  asm("addsd %1, %0" : "+x"(a) : "x"(b));
  return a;
#else
  return a + b;
#endif
}

}  // namespace
