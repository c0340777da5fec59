// Program entry: options, context, entry-point selection.
#include <new>

#include "driver.h"

int main(int argc, char **argv) {
  keep_standard_descriptors_taken();
  set_progname(argv[0]);
  // The command line's own C++ allocations (the readers' messages) end
  // the program with a message instead of an uncaught exception.
  std::set_new_handler([] { panic(1, "Out of memory.\n"); });

  zorvik_context_config *cfg = zorvik_context_config_new();
  if (cfg == nullptr) panic(1, "Cannot allocate the configuration: out of memory.\n");

  int index = argc;
  cli_settings options = parse_options(cfg, argc, argv, &index);
  if (options.info != cli_info::none) {
    // Words after --help, --version or --selftest are not looked at.
    const int status = print_info(options.info, argv[0]);
    close_runtime_file(options);
    zorvik_context_config_free(cfg);
    close_standard_output();
    return status;
  }
  if (index != argc) panic(1, "Excess non-option: %s\n", argv[index]);

  zorvik_context *ctx = zorvik_context_new(cfg);
  if (ctx == nullptr) {
    // ZORVIK_KERNEL naming a kernel this CPU cannot run is the one other
    // reason a context is refused.
    const char *why = zorvik_kernel_error();
    if (why != nullptr) panic(1, "%s\n", why);
    panic(1, "Cannot allocate the context: out of memory.\n");
  }

  const cli_entry *chosen = cli_entry_named(options.entry_point);
  int status = 0;
  if (chosen == nullptr) {
    std::fputs(cli_no_entry_message(options.entry_point).c_str(), stderr);
    status = 1;
  } else {
    run_entry(*chosen, ctx, options);
  }

  close_runtime_file(options);
  if (status == 0) zorvik_debugging_report(ctx);
  zorvik_context_free(ctx);
  zorvik_context_config_free(cfg);
  if (status == 0) close_standard_output();
  return status;
}
