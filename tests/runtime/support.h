// Shared helpers of the runtime tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/zrt.h"

// Everything f writes on standard error.
template <typename F>
std::string stderr_of(F &&f) {
  testing::internal::CaptureStderr();
  f();
  return testing::internal::GetCapturedStderr();
}

// Drops the notes that a sanitizer runtime writes on standard error (lines
// starting with "=="), e.g. when it refuses a huge allocation.
inline std::string without_sanitizer_notes(const std::string &text) {
  std::string kept;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    if (text.compare(start, 2, "==") != 0) kept.append(text, start, end - start);
    start = end;
  }
  return kept;
}

inline zorvik_context *make_context(int debug_switch, int twiddles = ZORVIK_TWIDDLES_LIBM) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context_config_set_debugging(cfg, debug_switch);
  zorvik_context_config_set_twiddles(cfg, twiddles);
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  return ctx;
}

// A context with the memory log on (logged_context) or off (quiet_context).
// Every test releases what it allocated, so the accounting must come back
// to 0.
template <int debug_switch>
class context_fixture : public testing::Test {
 protected:
  void SetUp() override { ctx = make_context(debug_switch); }
  void TearDown() override {
    EXPECT_EQ(ctx->current_bytes, 0);
    zorvik_context_free(ctx);
  }
  zorvik_context *ctx = nullptr;
};
using logged_context = context_fixture<1>;
using quiet_context = context_fixture<0>;
