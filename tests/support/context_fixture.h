// Test fixtures holding one context with the memory log on (logged_context)
// or off (quiet_context).  They read the context's figures, so a test that
// uses them names the runtime's internals (INTERNALS runtime).
#pragma once

#include <gtest/gtest.h>

#include "gtest_support.h"
#include "test_support.h"
#include "zrt.h"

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
