// Configurations, contexts and the context lock.  The pending error
// texts are in errors.cpp; zorvik_context_new chooses the context's kernel
// in transforms/kernels.cpp and makes it here (zrt_context_new).
#include <cstdio>
#include <cstdlib>

#include "zrt.h"

extern "C" {

ZORVIK_API zorvik_context_config *zorvik_context_config_new(void) noexcept {
  auto *cfg = static_cast<zorvik_context_config *>(zrt_malloc(sizeof(zorvik_context_config)));
  if (cfg != nullptr) {
    cfg->debug_switch = 0;
    cfg->twiddles = ZORVIK_TWIDDLES_LIBM;
    cfg->num_threads = 1;
    cfg->kernel = -1;
  }
  return cfg;
}

ZORVIK_API void zorvik_context_config_free(zorvik_context_config *cfg) noexcept { std::free(cfg); }

ZORVIK_API void zorvik_context_config_set_debugging(zorvik_context_config *cfg, int flag) noexcept {
  if (cfg != nullptr) cfg->debug_switch = flag;
}

ZORVIK_API void zorvik_context_config_set_logging(zorvik_context_config *, int) noexcept {}

ZORVIK_API int zorvik_context_config_set_twiddles(zorvik_context_config *cfg, int source) noexcept {
  if (cfg == nullptr) return 1;
  if (source != ZORVIK_TWIDDLES_LIBM && source != ZORVIK_TWIDDLES_EXACT) return 1;
  cfg->twiddles = source;
  return 0;
}

ZORVIK_API int zorvik_context_config_set_num_threads(zorvik_context_config *cfg, int n) noexcept {
  if (cfg == nullptr || n < 0) return 1;
  cfg->num_threads = n;
  return 0;
}

}  // extern "C"

zorvik_context *zrt_context_new(const zorvik_context_config *cfg, int32_t kernel) {
  auto *ctx = static_cast<zorvik_context *>(zrt_malloc(sizeof(zorvik_context)));
  if (ctx == nullptr) return nullptr;
  if (!zrt_errors_init(&ctx->errors)) {
    std::free(ctx);
    return nullptr;
  }
  ctx->log_allocations = cfg->debug_switch;
  ctx->debug_switch = cfg->debug_switch;
  ctx->profiling_on = 0;
  ctx->twiddles = cfg->twiddles;
  // 0 is resolved now: the CPUs the process may run on when the context
  // is made.
  const int threads = cfg->num_threads == 0 ? zrt_available_cpus() : cfg->num_threads;
  ctx->threads = threads < zrt_most_threads ? threads : zrt_most_threads;
  ctx->workers = nullptr;
  ctx->kernel = kernel;
  create_lock(ctx);
  ctx->peak_bytes = 0;
  ctx->current_bytes = 0;
  zrt_memory_init(ctx);
  if (!zrt_live_add(ctx)) {
    pthread_mutex_destroy(&ctx->mutex);
    zrt_errors_release(&ctx->errors);
    std::free(ctx);
    return nullptr;
  }
  return ctx;
}

extern "C" {

ZORVIK_API void zorvik_context_free(zorvik_context *ctx) noexcept {
  if (ctx == nullptr) return;
  // Off the list first: a fork from now on leaves this context alone.
  zrt_live_remove(ctx);
  // The workers wait for jobs outside the lock; no job runs now, since
  // every handle and call on ctx has ended.
  zrt_workers_stop(ctx);
  pthread_mutex_destroy(&ctx->mutex);
  zrt_memory_release(ctx);
  zrt_errors_release(&ctx->errors);
  std::free(ctx);
}

ZORVIK_API int zorvik_context_sync(zorvik_context *) noexcept { return 0; }

ZORVIK_API void zorvik_context_pause_profiling(zorvik_context *) noexcept {}
ZORVIK_API void zorvik_context_unpause_profiling(zorvik_context *) noexcept {}

ZORVIK_API void zorvik_debugging_report(zorvik_context *ctx) noexcept {
  if (ctx == nullptr) return;
  if (ctx->log_allocations || ctx->profiling_on)
    std::fprintf(stderr, "Peak memory usage for default space: %lld bytes.\n",
                 static_cast<long long>(ctx->peak_bytes));
}

}  // extern "C"

void create_lock(zorvik_context *ctx) {
  int r = pthread_mutex_init(&ctx->mutex, nullptr);
  ZRT_ASSERT(r == 0);
}

void lock_lock(zorvik_context *ctx) {
  int r = pthread_mutex_lock(&ctx->mutex);
  ZRT_ASSERT(r == 0);
}

void lock_unlock(zorvik_context *ctx) {
  int r = pthread_mutex_unlock(&ctx->mutex);
  ZRT_ASSERT(r == 0);
}
