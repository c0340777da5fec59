// Population count and leading zeros of signed integers, on their bit
// pattern at the argument's own width (a negative value counts its sign bit).
#include <bit>

#include "zrt.h"

extern "C" {

ZORVIK_API int32_t zrt_popc8(int8_t x) noexcept { return std::popcount(static_cast<uint8_t>(x)); }
ZORVIK_API int32_t zrt_popc16(int16_t x) noexcept {
  return std::popcount(static_cast<uint16_t>(x));
}
ZORVIK_API int32_t zrt_popc32(int32_t x) noexcept {
  return std::popcount(static_cast<uint32_t>(x));
}
ZORVIK_API int32_t zrt_popc64(int64_t x) noexcept {
  return std::popcount(static_cast<uint64_t>(x));
}

// 0 gives the full width.
ZORVIK_API int32_t zrt_clzz8(int8_t x) noexcept {
  return std::countl_zero(static_cast<uint8_t>(x));
}
ZORVIK_API int32_t zrt_clzz16(int16_t x) noexcept {
  return std::countl_zero(static_cast<uint16_t>(x));
}
ZORVIK_API int32_t zrt_clzz32(int32_t x) noexcept {
  return std::countl_zero(static_cast<uint32_t>(x));
}
ZORVIK_API int32_t zrt_clzz64(int64_t x) noexcept {
  return std::countl_zero(static_cast<uint64_t>(x));
}

}  // extern "C"
