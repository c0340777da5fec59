// Which batch kernel a context gets: the widest this CPU runs, the one
// ZORVIK_KERNEL names, or the configuration's; and the failure, with its
// message, when the variable names one that cannot run here.
#include "kernels.h"

#include <cstdlib>
#include <string>

#include "context_fixture.h"

namespace {

// ZORVIK_KERNEL set (or unset, for null), and the kernels the test hooks
// make ones this CPU lacks (`hidden`) or this build lacks (`withheld`);
// all put back afterwards.
struct kernel_setting {
  kernel_setting(const char *value, int32_t hidden = 0, int32_t withheld = 0) {
    const char *old = std::getenv("ZORVIK_KERNEL");
    had = old != nullptr;
    if (had) saved = old;
    if (value != nullptr)
      setenv("ZORVIK_KERNEL", value, 1);
    else
      unsetenv("ZORVIK_KERNEL");
    zrt_kernels_hidden = hidden;
    zrt_kernels_withheld = withheld;
  }
  ~kernel_setting() {
    if (had)
      setenv("ZORVIK_KERNEL", saved.c_str(), 1);
    else
      unsetenv("ZORVIK_KERNEL");
    zrt_kernels_hidden = 0;
    zrt_kernels_withheld = 0;
  }
  bool had = false;
  std::string saved;
};

// The kernel of a new context made from a configuration that names
// `name` (null: none), or -1 when no context comes.
int32_t kernel_of_new_context(const char *name = nullptr) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  if (name != nullptr) {
    EXPECT_EQ(zorvik_context_config_set_kernel(cfg, name), 0) << name;
  }
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  if (ctx == nullptr) return -1;
  const int32_t kernel = ctx->kernel;
  zorvik_context_free(ctx);
  return kernel;
}

std::string text_or_null(const char *text) { return text != nullptr ? text : "(null)"; }

TEST(kernel_choice, names_go_both_ways) {
  for (int32_t k = 0; k < zrt_kernel_count; ++k) EXPECT_EQ(zrt_kernel_named(zrt_kernel_name(k)), k);
  EXPECT_STREQ(zrt_kernel_name(zrt_kernel_avx512), "avx512");
  for (const char *bad : {"", "AVX2", "avx", "avx512 ", "sse2"})
    EXPECT_EQ(zrt_kernel_named(bad), -1);
  EXPECT_TRUE(zrt_kernel_runs_here(zrt_kernel_portable));
  // The public list is the registry's, in its order.
  for (int32_t k = 0; k < zrt_kernel_count; ++k)
    EXPECT_STREQ(zorvik_kernel_name(k), zrt_kernel_name(k));
  EXPECT_EQ(zorvik_kernel_name(zrt_kernel_count), nullptr);
  EXPECT_EQ(zorvik_kernel_name(-1), nullptr);
}

// A kernel the CPU has but the library was built without is refused with
// that reason, never run.
TEST(kernel_choice, a_kernel_the_library_lacks_is_refused) {
  for (int32_t k = 1; k < zrt_kernel_count; ++k) {
    kernel_setting cpu_check(nullptr);
    if (!zrt_kernel_runs_here(k)) continue;  // the CPU's reason comes first
    kernel_setting setting(zrt_kernel_name(k), 0, 1 << k);
    EXPECT_FALSE(zrt_kernel_runs_here(k));
    EXPECT_EQ(zorvik_kernel(), nullptr);
    EXPECT_EQ(text_or_null(zorvik_kernel_error()),
              std::string("ZORVIK_KERNEL=") + zrt_kernel_name(k) +
                  (k == zrt_kernel_avx2 ? ": this build of the library has no AVX2 kernel"
                                        : ": this build of the library has no AVX-512 kernel"));
    EXPECT_EQ(kernel_of_new_context(), -1);
  }
  // Without the variable the widest the library holds.
  kernel_setting setting(nullptr, 0, (1 << zrt_kernel_count) - 1 - (1 << zrt_kernel_portable));
  EXPECT_EQ(text_or_null(zorvik_kernel()), "portable");
}

TEST(kernel_choice, without_the_variable_contexts_take_the_widest_kernel_here) {
  // Each set of hidden kernels leaves the widest of the others.
  for (int32_t hidden :
       {0, 1 << zrt_kernel_avx512, (1 << zrt_kernel_avx512) | (1 << zrt_kernel_avx2)}) {
    for (const char *value : {static_cast<const char *>(nullptr), ""}) {
      kernel_setting setting(value, hidden);
      int32_t widest = zrt_kernel_portable;
      for (int32_t k = zrt_kernel_count - 1; k > 0 && widest == zrt_kernel_portable; --k)
        if (zrt_kernel_runs_here(k)) widest = k;
      SCOPED_TRACE(testing::Message() << "hidden " << hidden << ", ZORVIK_KERNEL "
                                      << (value == nullptr ? "unset" : "empty"));
      EXPECT_EQ(text_or_null(zorvik_kernel()), zrt_kernel_name(widest));
      EXPECT_EQ(zorvik_kernel_error(), nullptr);
      EXPECT_EQ(kernel_of_new_context(), widest);
    }
  }
}

TEST(kernel_choice, the_variable_names_the_kernel_of_every_context) {
  for (int32_t k = 0; k < zrt_kernel_count; ++k) {
    kernel_setting setting(zrt_kernel_name(k));
    if (!zrt_kernel_runs_here(k)) continue;
    EXPECT_EQ(text_or_null(zorvik_kernel()), zrt_kernel_name(k));
    EXPECT_EQ(zorvik_kernel_error(), nullptr);
    EXPECT_EQ(kernel_of_new_context(), k);
    EXPECT_EQ(kernel_of_new_context(), k);
  }
}

TEST(kernel_choice, a_kernel_that_cannot_run_here_fails_context_creation_with_its_reason) {
  const std::string long_name(300, 'x');
  const struct {
    const char *value;
    int32_t hidden;
    std::string message;
  } cases[] = {
      {"fast", 0, "ZORVIK_KERNEL=fast: no such kernel (portable, avx2 or avx512)"},
      {"AVX512", 0, "ZORVIK_KERNEL=AVX512: no such kernel (portable, avx2 or avx512)"},
      {" avx2", 0, "ZORVIK_KERNEL= avx2: no such kernel (portable, avx2 or avx512)"},
      {"avx512", 1 << zrt_kernel_avx512, "ZORVIK_KERNEL=avx512: this CPU has no AVX-512F"},
      {"avx2", 1 << zrt_kernel_avx2, "ZORVIK_KERNEL=avx2: this CPU has no AVX2"},
      // A long value is cut, never the reason; the text stays one line.
      {long_name.c_str(), 0,
       "ZORVIK_KERNEL=" + long_name.substr(0, 64) +
           "... (300 bytes): no such kernel (portable, avx2 or avx512)"},
      {"avx2\n", 0, "ZORVIK_KERNEL=avx2?: no such kernel (portable, avx2 or avx512)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    kernel_setting setting(c.value, c.hidden);
    EXPECT_EQ(zorvik_kernel(), nullptr);
    EXPECT_EQ(text_or_null(zorvik_kernel_error()), c.message);
    EXPECT_EQ(kernel_of_new_context(), -1);
    // A configuration that names its kernel does not ask the variable.
    EXPECT_EQ(kernel_of_new_context("portable"), zrt_kernel_portable);
  }
}

TEST(kernel_choice, the_configuration_names_a_kernel_before_the_variable) {
  kernel_setting setting("portable");
  for (int32_t k = 0; k < zrt_kernel_count; ++k) {
    if (zrt_kernel_runs_here(k)) {
      EXPECT_EQ(kernel_of_new_context(zrt_kernel_name(k)), k);
    }
  }

  zorvik_context_config *cfg = zorvik_context_config_new();
  ASSERT_EQ(zorvik_context_config_set_kernel(cfg, "portable"), 0);
  // Refused names leave the configuration as it was.
  zrt_kernels_hidden = 1 << zrt_kernel_avx512;
  for (const char *bad : {"fast", "", "Portable", "avx512"})
    EXPECT_NE(zorvik_context_config_set_kernel(cfg, bad), 0) << bad;
  EXPECT_EQ(cfg->kernel, zrt_kernel_portable);
  // Null: back to the default, which the variable decides.
  EXPECT_EQ(zorvik_context_config_set_kernel(cfg, nullptr), 0);
  EXPECT_EQ(cfg->kernel, -1);
  zorvik_context_config_free(cfg);
  EXPECT_NE(zorvik_context_config_set_kernel(nullptr, "portable"), 0);
}

}  // namespace
