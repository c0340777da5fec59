// make_context: the one piece that needs the runtime, in its own object
// file, so that targets without contexts (the fuzz targets) link without it.
#include <cstdlib>

#include "test_support.h"

zorvik_context *make_context(int debug_switch, int twiddles, int threads) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  if (cfg == nullptr) return nullptr;
  zorvik_context_config_set_debugging(cfg, debug_switch);
  zorvik_context_config_set_twiddles(cfg, twiddles);
  zorvik_context_config_set_num_threads(cfg, threads);
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  return ctx;
}

std::string take_error(zorvik_context *ctx) {
  char *text = zorvik_context_get_error(ctx);
  std::string s = text != nullptr ? text : "(none)";
  std::free(text);
  return s;
}
