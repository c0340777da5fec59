// Helpers of the GoogleTest suites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

// Bit-for-bit equality, reporting the first position that differs.
testing::AssertionResult same_bits(const std::vector<double> &got, const std::vector<double> &want);

// Everything f writes on standard error.
template <typename F>
std::string stderr_of(F &&f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Drops the notes that a sanitizer runtime writes on standard error (lines
// starting with "=="), e.g. when it refuses a huge allocation.
std::string without_sanitizer_notes(const std::string &text);
