// zorvik-mpi's options: the scan over the table both command lines share,
// the checks that follow it, and --help and --version.
#include <cerrno>
#include <cstdio>

#include "cli/format.h"
#include "output_file.h"
#include "program.h"

namespace {

// Printed by rank 0 behind "Usage: PROGRAM", before and after the options
// of the table.
const char help_before[] =
    " -e fouriertest -i INPUT -o OUTPUT [OPTION]...\n"
    "Runs fouriertest over the ranks of MPI_COMM_WORLD (start it with mpiexec) on\n"
    "the value in INPUT and writes the result to OUTPUT.  Each rank reads and\n"
    "writes only its own block of rows of every matrix, through MPI-IO, so both\n"
    "files must be on a file system that every rank sees.\n"
    "\n"
    "Options:\n";
const char help_after[] =
    "\n"
    "Binary format: 'b', the version byte 2, the rank byte 3, \" f64\", three\n"
    "little-endian int64 dimensions, then the elements as little-endian IEEE 754\n"
    "doubles.\n"
    "\n"
    "Exit status, the same on every rank: 0 on success; 1 for a bad option, a\n"
    "file that cannot be opened, read or written, an unknown entry point or any\n"
    "other failure, with one message on standard error (from the lowest rank\n"
    "that failed); 255 for an option missing its argument.\n";

}  // namespace

cli_complaint parse_options(int argc, char **argv, bool opens, cli_settings *s,
                            zorvik_context_config *cfg) {
  int operand = argc;
  cli_complaint bad = cli_scan_options(cli_zorvik_mpi, argc, argv, s, cfg, &operand);
  // Words after --help or --version are not looked at.
  if (bad.status != 0 || s->info != cli_info::none) return bad;
  if (operand < argc) return {1, cli_format("Excess non-option: %s\n", argv[operand])};
  const cli_entry *entry = cli_entry_named(s->entry_point);
  if (entry == nullptr) return {1, cli_no_entry_message(s->entry_point), true};
  if (run_of(entry->id) == nullptr)
    return {1, entry->unreadable_type != nullptr
                   ? cli_unreadable_message(*entry)
                   : cli_format("Entry point %s does not run over MPI.\n", entry->name)};
  if (s->input == nullptr) return {1, "Need an input file: -i FILE\n"};
  if (s->output == nullptr) return {1, "Need an output file: -o FILE\n"};
  if (opens && s->runtime_path != nullptr) {
    // Its lines would go over the result's header, or over the input
    // before it is read.
    for (const char *other : {s->output, s->input})
      if (same_file(s->runtime_path, other))
        return {1,
                cli_format("%s is the %s file too; the runtime lines need a file of their own.\n",
                           s->runtime_path, other == s->output ? "output" : "input")};
    std::string refusal;
    if (!cli_open_runtime_file(&s->runtime, s->runtime_path, &refusal)) return {1, refusal};
  }
  return {};
}

void print_info(cli_info info) {
  int lost = 0;  // the text did not reach standard output
  if (my_rank == 0) {
    errno = 0;
    const int version = info == cli_info::help ? 0 : cli_print_version(stdout);
    const bool printed =
        info == cli_info::help
            ? std::printf("Usage: %s%s%s%s", progname, help_before,
                          cli_help_options(cli_zorvik_mpi).c_str(), help_after) >= 0
            : version == 0;
    lost = !printed || std::fflush(stdout) != 0;
    if (version == cli_no_kernel)
      say(std::string(zorvik_kernel_error()) + "\n");
    else if (lost != 0)
      say(cli_cannot_write_message("standard output"));
  }
  MPI_Bcast(&lost, 1, MPI_INT, 0, world);
  leave(lost != 0 ? 1 : 0);
}
