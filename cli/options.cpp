// The option table of both command lines, its readers and the scan.
#include "cli/options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cli/clock.h"
#include "cli/format.h"

namespace {

// The order here is the order in which --help, the usage line and the refusal of --twiddles list
// the names.
const cli_twiddle_source twiddle_table[] = {
    {"exact", ZORVIK_TWIDDLES_EXACT},
    {"libm", ZORVIK_TWIDDLES_LIBM},
};

// The argument of --twiddles, which --help and the usage line show as the
// names of the table ("exact|libm").
constexpr char twiddle_argument[] = "SOURCE";

// The readers of the table.  Each applies its option; those of the
// configuration skip the setter when there is no configuration yet.

// Options that name something: the entry point, a file.
template <const char *cli_settings::*field>
bool read_name(const char *argument, cli_settings *s, zorvik_context_config *, std::string *) {
  // Only the pointer is stored, so the argument's text must outlive the settings.
  s->*field = argument;
  return true;
}

// Options that switch something on.
template <bool cli_settings::*field>
bool read_switch(const char *, cli_settings *s, zorvik_context_config *, std::string *) {
  s->*field = true;
  return true;
}

bool read_runs(const char *argument, cli_settings *s, zorvik_context_config *,
               std::string *refusal) {
  // cli_read_runs writes the count only when it accepts it, so a refused -r leaves both num_runs
  // and perform_warmup as they were.
  if (!cli_read_runs(argument, &s->num_runs, refusal)) return false;
  s->perform_warmup = true;
  return true;
}

bool read_runtime(const char *argument, cli_settings *s, zorvik_context_config *,
                  std::string *refusal) {
  s->runtime_path = argument;
  // Without opens_runtime_file the path is only recorded and the option cannot fail here. With it,
  // opening also closes the file of an earlier -t, and a failure of either becomes the refusal.
  return !s->opens_runtime_file || cli_open_runtime_file(&s->runtime, argument, refusal);
}

bool read_debugging(const char *, cli_settings *, zorvik_context_config *cfg, std::string *) {
  zorvik_context_config_set_debugging(cfg, 1);
  return true;
}

// Accepted for compatibility: there is no log to switch.
bool read_log(const char *, cli_settings *, zorvik_context_config *, std::string *) { return true; }

// Options of the configuration: `check` reads the argument as the value
// `set` takes, which then cannot refuse it.
template <bool (*check)(const char *, int *, std::string *),
          int (*set)(zorvik_context_config *, int)>
bool read_setting(const char *argument, cli_settings *, zorvik_context_config *cfg,
                  std::string *refusal) {
  int value = 0;
  // The check comes before the look at cfg, so a scan without a configuration still refuses a bad
  // argument.
  if (!check(argument, &value, refusal)) return false;
  // The setter runs inside the assertion. That works because CLI_ASSERT evaluates its expression
  // exactly once in every build; the standard assert would drop the call under NDEBUG.
  if (cfg != nullptr) CLI_ASSERT(set(cfg, value) == 0);
  return true;
}

template <cli_info info>
bool read_info(const char *, cli_settings *s, zorvik_context_config *, std::string *) {
  // Any value but none also ends the scan, since the loop in cli_scan_options tests info before it
  // asks for the next option.
  s->info = info;
  return true;
}

constexpr unsigned both = cli_zorvik | cli_zorvik_mpi;

// Rows of one program alone where the programs say different things of
// the same option; each program's --help takes its rows in this order.
const cli_option table[] = {
    {"entry-point", 'e', "NAME", both,
     "the entry point: fouriertest, or fft2D (no value\n"
     "format holds its argument, so it always fails)\n",
     read_name<&cli_settings::entry_point>, nullptr},
    {"input", 'i', "FILE", cli_zorvik_mpi,
     "the argument, in the binary value format; text\n"
     "is refused, and so is a pipe or a device: each\n"
     "rank reads its rows at their offsets\n",
     read_name<&cli_settings::input>, nullptr},
    {"output", 'o', "FILE", cli_zorvik_mpi,
     "where the result goes, in the binary format:\n"
     "byte for byte what `zorvik -e fouriertest -b`\n"
     "prints for the same input, less the newline\n"
     "after it, written under a temporary name\n"
     "beside OUTPUT and renamed over it once\n"
     "complete: a run that fails leaves OUTPUT as\n"
     "it was (OUTPUT is written in place where its\n"
     "folder takes no new file)\n",
     read_name<&cli_settings::output>, nullptr},
    {"runs", 'r', "N", both,
     "one untimed warm-up run, then N timed runs, N\n"
     "from 1 to 2147483647 (default: one timed run,\n"
     "no warm-up)\n",
     read_runs, "INT"},
    {"write-runtime-to", 't', "FILE", cli_zorvik,
     "write each timed run's duration in microseconds\n"
     "to FILE, one line per run, flushed at once\n",
     read_runtime, nullptr},
    {"write-runtime-to", 't', "FILE", cli_zorvik_mpi,
     "rank 0 writes each timed run's duration in\n"
     "microseconds to FILE, one line per run, flushed\n"
     "at once: the time of the slowest rank; FILE\n"
     "must be neither INPUT nor OUTPUT\n",
     read_runtime, nullptr},
    {"binary-output", 'b', nullptr, cli_zorvik, "print the result in the binary format\n",
     read_switch<&cli_settings::binary_output>, nullptr},
    {"debugging", 'D', nullptr, cli_zorvik,
     "log every allocation and release on standard\n"
     "error, and the peak memory use at the end\n",
     read_debugging, nullptr},
    {"log", 'L', nullptr, cli_zorvik, "accepted; no effect\n", read_log, nullptr},
    {"twiddles", 0, twiddle_argument, cli_zorvik,
     "where the sines and cosines of the twiddle angles\n"
     "come from: libm (the default), the C library's\n"
     "sincos, whose last bits may differ from machine\n"
     "to machine; exact, correctly rounded: the same\n"
     "bits everywhere\n",
     read_setting<cli_read_twiddles, zorvik_context_config_set_twiddles>, nullptr},
    {"threads", 0, "N", cli_zorvik,
     "use up to N threads per run (0: every core\n"
     "this process may run on; default 1); the\n"
     "results are the same bits for every N\n",
     read_setting<cli_read_threads, zorvik_context_config_set_num_threads>, nullptr},
    {"selftest", 0, nullptr, cli_zorvik,
     "run fixed inputs with exact twiddles on every\n"
     "kernel this CPU runs, compare the results'\n"
     "SHA-256 digests with stored ones and check\n"
     "this machine's sincos; exit with 0 when every\n"
     "digest matches, else 1\n",
     read_info<cli_info::selftest>, nullptr},
    {"threads", 0, "N", cli_zorvik_mpi,
     "let each rank use up to N threads (0: every\n"
     "core the rank may run on; default 1); the\n"
     "result is the same bits for every N\n",
     read_setting<cli_read_threads, zorvik_context_config_set_num_threads>, nullptr},
    {"twiddles", 0, twiddle_argument, cli_zorvik_mpi,
     "where the twiddles' sines and cosines come\n"
     "from: libm (the default), the C library's\n"
     "sincos; exact, correctly rounded: the same\n"
     "bits on every machine\n",
     read_setting<cli_read_twiddles, zorvik_context_config_set_twiddles>, nullptr},
    {"share-memory", 0, nullptr, cli_zorvik_mpi,
     "when all ranks are on one machine, keep their\n"
     "rows in MPI shared memory, where every rank's\n"
     "column passes reach them: nothing is sent\n"
     "between the ranks (the same bits); ranks on\n"
     "several machines exchange their rows as\n"
     "without it\n",
     read_switch<&cli_settings::share_memory>, nullptr},
    {"help", 0, nullptr, both, "print this help and exit\n", read_info<cli_info::help>, nullptr},
    {"version", 0, nullptr, cli_zorvik, "print the version and the kernel, and exit\n",
     read_info<cli_info::version>, nullptr},
    {"version", 0, nullptr, cli_zorvik_mpi, "print the version and exit\n",
     read_info<cli_info::version>, nullptr},
};

// A row for both programs has the bits 1 | 2 = 3, so it passes for either one; a row with 2 alone
// fails for cli_zorvik, as 2 & 1 is 0.
bool takes(const cli_option &o, cli_program program) { return (o.programs & program) != 0; }

// "exact|libm": the names of the twiddle table.
std::string twiddle_names(const char *between) {
  std::string names;
  for (const cli_twiddle_source &t : cli_twiddle_sources) {
    if (!names.empty()) names += between;
    names += t.name;
  }
  return names;
}

// An argument as the programs show it.
std::string shown(const char *argument) {
  // This compares addresses, not text: only rows that use the twiddle_argument array itself are
  // expanded. A row that spelled out "SOURCE" as a literal of its own would be shown as that word.
  return argument == twiddle_argument ? twiddle_names("|") : argument;
}

}  // namespace

// Const objects at namespace scope are local to their file by default; the extern declarations in
// the header are what make these two visible to the programs.
const std::span<const cli_option> cli_options = table;
const std::span<const cli_twiddle_source> cli_twiddle_sources = twiddle_table;

// Builds getopt's two descriptions of the options from the rows this program takes, then lets each
// option found lead back to its row, whose reader does the work. Options apply in the order given,
// so a later one overrides an earlier one, and those applied before a complaint stay applied.
cli_complaint cli_scan_options(cli_program program, int argc, char **argv, cli_settings *s,
                               zorvik_context_config *cfg, int *first_operand) {
  // The long options return the row's index past every character; the
  // short ones their character.  A leading ':' reports a missing argument
  // as ':' and keeps getopt itself silent.
  constexpr int first_row = 256;
  std::vector<option> longs;
  std::string shorts = ":";
  // k counts the rows of the whole table, including those skipped, so that first_row + k leads
  // straight back to the row: "runs" is row 3 and returns 259.
  for (size_t k = 0; k < cli_options.size(); ++k) {
    const cli_option &o = cli_options[k];
    // Skipping the other program's rows also keeps long names unique: "threads" has a row for each
    // program, and getopt must see only the one whose reader and help apply.
    if (!takes(o, program)) continue;
    longs.push_back({o.long_name, o.argument != nullptr ? required_argument : no_argument, nullptr,
                     first_row + static_cast<int>(k)});
    // A colon after a character tells getopt that it takes an argument. For zorvik the string
    // becomes ":e:r:t:bDL", for zorvik-mpi ":e:i:o:r:t:".
    if (o.short_name != 0) shorts += cli_format("%c%s", o.short_name, o.argument ? ":" : "");
  }
  // getopt_long finds the end of the array by this all-zero element.
  longs.push_back({nullptr, 0, nullptr, 0});

  cli_complaint bad;
  std::string refusal;
  int ch;
  // info is tested first so that getopt_long is not called again after --help, --version or
  // --selftest; a further call would move optind and could report a mistake in the words behind
  // them.
  while (s->info == cli_info::none &&
         (ch = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr)) != -1) {
    if (ch == ':') {
      // getopt has already stepped past the word at fault, so it is at optind - 1. It is shown as
      // typed: for a final "-br" the message names "-br", not "-r".
      bad = {255, cli_format("Missing argument for option %s\n", argv[optind - 1])};
      break;
    }
    const cli_option *row = nullptr;
    if (ch >= first_row) {
      row = &cli_options[static_cast<size_t>(ch - first_row)];
    } else {
      // The program has to be checked here too, because 't' stands in two rows. Rows without a
      // short name hold 0, which the test of ch keeps from matching.
      for (const cli_option &o : cli_options)
        if (takes(o, program) && o.short_name == ch && ch != 0) row = &o;
    }
    // getopt returns '?' for an unknown option, for an ambiguous abbreviation of a long one, and
    // for an argument given to an option that takes none, such as --help=x. No row has '?' as its
    // short name, so each of these ends up here.
    if (row == nullptr) {  // '?'
      bad = {1,
             cli_format("Usage: %s: %s\n%s: Unknown option: %s\n", argv[0],
                        cli_usage(program).c_str(), argv[0], argv[optind - 1]),
             true};
      break;
    }
    // optarg is passed on only for rows that take an argument; the other readers get null.
    if (!row->read(row->argument != nullptr ? optarg : nullptr, s, cfg, &refusal)) {
      bad = {1, refusal};
      break;
    }
  }
  *first_operand = optind;
  // Status 0 and an empty text unless the loop was left by a break.
  return bad;
}

// Each option's first help line stands beside its names, and the further lines are indented to the
// same column.
std::string cli_help_options(cli_program program) {
  // The help lines start in this column.
  constexpr size_t column = 31;
  std::string text;
  for (const cli_option &o : cli_options) {
    if (!takes(o, program)) continue;
    std::string names = o.short_name != 0 ? cli_format("  -%c, --%s", o.short_name, o.long_name)
                                          : cli_format("      --%s", o.long_name);
    if (o.argument != nullptr) names += cli_format(" %s", shown(o.argument).c_str());
    // Pads the names to the help column but leaves at least two blanks after them, so longer names
    // push their first help line to the right. "  -t, --write-runtime-to FILE" has 29 characters
    // and just fits: 29 + 2 = 31.
    names.resize(column < names.size() + 2 ? names.size() + 2 : column, ' ');
    const std::string indent(column, ' ');
    bool first = true;
    for (const char *line = o.help; *line != '\0';) {
      // Every help text has to end in a newline: without one strchr would return null on the last
      // line, and the steps below would work from that pointer.
      const char *end = std::strchr(line, '\n');
      text += first ? names : indent;
      // The range ends one past the newline, so the line break is copied along with the text.
      text.append(line, end + 1);
      line = end + 1;
      first = false;
    }
  }
  return text;
}

std::string cli_usage(cli_program program) {
  // zorvik's line stays as it always was: its first six options, in their
  // first order, and none of the newer ones.
  if (program == cli_zorvik)
    return "[-t/--write-runtime-to FILE] [-r/--runs INT] [-D/--debugging] [-L/--log] "
           "[-e/--entry-point NAME] [-b/--binary-output]";
  std::string line;
  for (const cli_option &o : cli_options) {
    if (!takes(o, program)) continue;
    if (!line.empty()) line += ' ';
    line += o.short_name != 0 ? cli_format("[-%c/--%s", o.short_name, o.long_name)
                              : cli_format("[--%s", o.long_name);
    // The two listings may name an argument differently: -r shows "N" in --help but "INT" here,
    // giving "[-r/--runs INT]".
    const char *argument = o.usage_argument != nullptr ? o.usage_argument : o.argument;
    if (argument != nullptr) line += cli_format(" %s", shown(argument).c_str());
    line += ']';
  }
  return line;
}

bool cli_read_runs(const char *text, int32_t *runs, std::string *refusal) {
  // strtol sets errno on overflow but never clears it, so a value left by an earlier call would
  // look like an overflow.
  errno = 0;
  // No end pointer is asked for, so "12abc" counts as 12, while "abc" gives 0 and is refused
  // below.
  const long n = std::strtol(text, nullptr, 10);
  // Comes before the range check so that a number too far below zero, which strtol turns into
  // LONG_MIN with ERANGE, is reported as not positive rather than as too large.
  if (n <= 0) {
    *refusal = cli_format("Need a positive number of runs, not %s\n", text);
    return false;
  }
  // 4294967297 would run once if it were wrapped.
  if (errno == ERANGE || n > INT32_MAX) {
    *refusal = cli_format("Need at most %d runs, not %s\n", INT32_MAX, text);
    return false;
  }
  *runs = static_cast<int32_t>(n);
  return true;
}

bool cli_read_threads(const char *text, int *threads, std::string *refusal) {
  char *end = nullptr;
  errno = 0;
  const long n = std::strtol(text, &end, 10);
  // strtol alone would accept leading blanks, a sign or no digits at all, so the first character
  // must be a digit: " 4", "+4", "-1" and the empty string are refused there. The test of *end
  // then refuses "4x". With no sign possible, n cannot be negative, and 0 passes. The cast is
  // needed because isdigit is undefined for negative char values.
  if (!std::isdigit(static_cast<unsigned char>(text[0])) || *end != '\0' || errno == ERANGE ||
      n > INT_MAX) {
    *refusal =
        cli_format("Need a number of threads from 0 (every available core) up, not %s\n", text);
    return false;
  }
  *threads = static_cast<int>(n);
  return true;
}

int cli_twiddle_source_named(const char *name) {
  for (const cli_twiddle_source &t : cli_twiddle_sources)
    if (std::strcmp(name, t.name) == 0) return t.source;
  // cli_read_twiddles takes any negative result as an unknown name, so the sources in the table
  // must not be negative.
  return -1;
}

bool cli_read_twiddles(const char *text, int *source, std::string *refusal) {
  const int named = cli_twiddle_source_named(text);
  // *source is written only for a known name; after a refusal the caller's value is unchanged.
  if (named < 0) {
    *refusal = cli_format("Need %s for --twiddles, not %s\n", twiddle_names(" or ").c_str(), text);
    return false;
  }
  *source = named;
  return true;
}
