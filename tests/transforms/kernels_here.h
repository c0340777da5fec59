// The batch kernels the tests hold against each other and against the
// plain implementation: the registry's, each where this CPU runs it, and
// the tests' own eight-lane instantiation (eight_lanes.cpp), which runs
// the AVX-512 kernel's lane-count logic on every machine.  A test over a
// kernel this CPU cannot run reports itself as skipped.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kernels.h"
#include "radix2.h"
#include "zrt.h"

extern const radix2_kernel eight_portable_lanes;

// Every name the tests know: the registry's, then the tests' own.
inline std::vector<const char *> test_kernel_names() {
  std::vector<const char *> names;
  for (const zrt_kernel_row &k : zrt_kernels) names.push_back(k.name);
  names.push_back("eight_lanes");
  return names;
}

// The kernel of that name, or null with the reason when it cannot run
// here.
inline const radix2_kernel *test_kernel_named(const std::string &name, std::string *why) {
  if (name == "eight_lanes") return &eight_portable_lanes;
  const int32_t id = zrt_kernel_named(name.c_str());
  if (id < 0 || !zrt_kernel_runs_here(id)) {
    *why = "this build or CPU has no " + name + " kernel";
    return nullptr;
  }
  return zrt_kernels[id].radix2;
}

// A test run on each kernel in turn (the parameter is its name): every
// pass of every context runs on it while the test runs.
class on_every_kernel : public testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    std::string why;
    kernel = test_kernel_named(GetParam(), &why);
    if (kernel == nullptr) GTEST_SKIP() << why;
    zrt_radix2_override = kernel;
  }
  void TearDown() override { zrt_radix2_override = nullptr; }
  const radix2_kernel *kernel = nullptr;
};

#define ZORVIK_ON_EVERY_KERNEL(suite)                         \
  INSTANTIATE_TEST_SUITE_P(                                   \
      kernels, suite, testing::ValuesIn(test_kernel_names()), \
      [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); })
