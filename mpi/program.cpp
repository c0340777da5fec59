// zorvik-mpi: fouriertest over MPI on a binary value in a file.  Every rank
// reads its own rows of the input and writes its own rows of the result
// (MPI-IO); the computation is zorvik_mpi_fouriertest.  A client of
// zorvik.h and zorvik_mpi.h like any host.
//
//   zorvik-mpi -e fouriertest -i IN -o OUT [-r N] [-t FILE] [--threads N]
//              [--twiddles exact|libm] [--share-memory]
//
// OUT holds exactly what `zorvik -e fouriertest -b < IN` prints, less the
// newline that follows it.  Every failure is collective: one rank prints
// one message behind the program name and every rank exits with the same
// status.  Every step that can fail on some ranks only (opening a file,
// reading, writing, taking memory) is local to each rank and followed by an
// agreement of all ranks before the next collective call, so that no rank
// waits for one that has left.
#include <getopt.h>
#include <sys/mman.h>
#include <zorvik.h>
#include <zorvik_mpi.h>

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/clock.h"
#include "cli/options.h"
#include "cli/output.h"
#include "output_file.h"
#include "shm_room.h"
#include "value_file.h"
#include "values/binary.h"

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const char *progname = "zorvik-mpi";
int my_rank = 0;

// Version, rank and type bytes and three dimensions, behind the "b".
constexpr int64_t header_bytes = 1 + 1 + 1 + 4 + 8 * 3;

// What a run does instead of running the entry point.
enum class info_request { none, help, version };

struct settings {
  const char *entry_point = "main";  // no entry point has this name
  const char *input = nullptr;
  const char *output = nullptr;
  int32_t num_runs = 1;
  bool perform_warmup = false;             // set by -r
  const char *runtime_path = nullptr;      // -t, the last one given
  cli_runtime_file runtime;                // its file, open on rank 0 only
  info_request info = info_request::none;  // --help, --version: rank 0 prints
  int threads = 1;                         // --threads: per rank, the calling thread included
  int twiddles = ZORVIK_TWIDDLES_LIBM;
  bool share_memory = false;  // --share-memory
};

// What parse_options found wrong: the exit status and the text to print,
// behind the program name unless `bare`.
struct complaint {
  int status = 0;
  std::string text;
  bool bare = false;
};

[[gnu::format(printf, 1, 2)]] std::string format(const char *fmt, ...) {
  char text[1024];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  return text;
}

const option long_options[] = {
    {"entry-point", required_argument, nullptr, 'e'},
    {"input", required_argument, nullptr, 'i'},
    {"output", required_argument, nullptr, 'o'},
    {"runs", required_argument, nullptr, 'r'},
    {"write-runtime-to", required_argument, nullptr, 't'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"threads", required_argument, nullptr, 'T'},
    {"twiddles", required_argument, nullptr, 'W'},
    {"share-memory", no_argument, nullptr, 'S'},
    {nullptr, 0, nullptr, 0},
};

// Printed by rank 0 behind "Usage: PROGRAM".
const char help_text[] =
    " -e fouriertest -i INPUT -o OUTPUT [OPTION]...\n"
    "Runs fouriertest over the ranks of MPI_COMM_WORLD (start it with mpiexec) on\n"
    "the value in INPUT and writes the result to OUTPUT.  Each rank reads and\n"
    "writes only its own block of rows of every matrix, through MPI-IO, so both\n"
    "files must be on a file system that every rank sees.\n"
    "\n"
    "Options:\n"
    "  -e, --entry-point NAME       the entry point: fouriertest, or fft2D (no value\n"
    "                               format holds its argument, so it always fails)\n"
    "  -i, --input FILE             the argument, in the binary value format; text\n"
    "                               is refused, and so is a pipe or a device: each\n"
    "                               rank reads its rows at their offsets\n"
    "  -o, --output FILE            where the result goes, in the binary format:\n"
    "                               byte for byte what `zorvik -e fouriertest -b`\n"
    "                               prints for the same input, less the newline\n"
    "                               after it, written under a temporary name\n"
    "                               beside OUTPUT and renamed over it once\n"
    "                               complete: a run that fails leaves OUTPUT as\n"
    "                               it was (OUTPUT is written in place where its\n"
    "                               folder takes no new file)\n"
    "  -r, --runs N                 one untimed warm-up run, then N timed runs, N\n"
    "                               from 1 to 2147483647 (default: one timed run,\n"
    "                               no warm-up)\n"
    "  -t, --write-runtime-to FILE  rank 0 writes each timed run's duration in\n"
    "                               microseconds to FILE, one line per run, flushed\n"
    "                               at once: the time of the slowest rank; FILE\n"
    "                               must be neither INPUT nor OUTPUT\n"
    "      --threads N              let each rank use up to N threads (0: every\n"
    "                               core the rank may run on; default 1); the\n"
    "                               result is the same bits for every N\n"
    "      --twiddles exact|libm    where the twiddles' sines and cosines come\n"
    "                               from: libm (the default), the C library's\n"
    "                               sincos; exact, correctly rounded: the same\n"
    "                               bits on every machine\n"
    "      --share-memory           when all ranks are on one machine, keep their\n"
    "                               rows in MPI shared memory, where every rank's\n"
    "                               column passes reach them: nothing is sent\n"
    "                               between the ranks (the same bits); ranks on\n"
    "                               several machines exchange their rows as\n"
    "                               without it\n"
    "      --help                   print this help and exit\n"
    "      --version                print the version and exit\n"
    "\n"
    "Binary format: 'b', the version byte 2, the rank byte 3, \" f64\", three\n"
    "little-endian int64 dimensions, then the elements as little-endian IEEE 754\n"
    "doubles.\n"
    "\n"
    "Exit status, the same on every rank: 0 on success; 1 for a bad option, a\n"
    "file that cannot be opened, read or written, an unknown entry point or any\n"
    "other failure, with one message on standard error (from the lowest rank\n"
    "that failed); 255 for an option missing its argument.\n";

// The options, as every rank reads them; only rank 0 (`opens`) checks and
// opens the runtime file.  Stops at the first complaint, as the command
// line does.
complaint parse_options(int argc, char **argv, bool opens, settings *s) {
  std::string refusal;  // an option's message
  int ch;
  while ((ch = getopt_long(argc, argv, ":e:i:o:r:t:", long_options, nullptr)) != -1) {
    switch (ch) {
      case 'h':
      case 'V':
        // Words after --help or --version are not looked at.
        s->info = ch == 'h' ? info_request::help : info_request::version;
        return {};
      case 'e':
        s->entry_point = optarg;
        break;
      case 'i':
        s->input = optarg;
        break;
      case 'o':
        s->output = optarg;
        break;
      case 'r':
        if (!cli_read_runs(optarg, &s->num_runs, &refusal)) return {1, refusal};
        s->perform_warmup = true;
        break;
      case 't':
        s->runtime_path = optarg;
        break;
      case 'T':
        if (!cli_read_threads(optarg, &s->threads, &refusal)) return {1, refusal};
        break;
      case 'W':
        if (!cli_read_twiddles(optarg, &s->twiddles, &refusal)) return {1, refusal};
        break;
      case 'S':
        s->share_memory = true;
        break;
      case ':':
        return {255, format("Missing argument for option %s\n", argv[optind - 1])};
      default:
        return {
            1,
            format("Usage: %s: [-e/--entry-point NAME] [-i/--input FILE] "
                   "[-o/--output FILE] [-r/--runs INT] [-t/--write-runtime-to FILE] [--threads N] "
                   "[--twiddles exact|libm] [--share-memory] [--help] [--version]\n"
                   "%s: Unknown option: %s\n",
                   argv[0], argv[0], argv[optind - 1]),
            true};
    }
  }
  if (optind < argc) return {1, format("Excess non-option: %s\n", argv[optind])};
  const cli_entry *entry = cli_entry_named(s->entry_point);
  if (entry == nullptr) return {1, cli_no_entry_message(s->entry_point), true};
  if (entry->unreadable_type != nullptr) return {1, cli_unreadable_message(*entry)};
  if (s->input == nullptr) return {1, "Need an input file: -i FILE\n"};
  if (s->output == nullptr) return {1, "Need an output file: -o FILE\n"};
  if (opens && s->runtime_path != nullptr) {
    // Its lines would go over the result's header, or over the input
    // before it is read.
    for (const char *other : {s->output, s->input})
      if (same_file(s->runtime_path, other))
        return {1, format("%s is the %s file too; the runtime lines need a file of their own.\n",
                          s->runtime_path, other == s->output ? "output" : "input")};
    if (!cli_open_runtime_file(&s->runtime, s->runtime_path, &refusal)) return {1, refusal};
  }
  return {};
}

// Ends this rank in order (MPI finalized), with the status every rank uses.
[[noreturn]] void leave(int status) {
  MPI_Finalize();
  std::exit(status);
}

void say(const std::string &text) { std::fprintf(stderr, "%s: %s", progname, text.c_str()); }

// Collectively: whether some rank failed.  If so the lowest failing rank
// prints its message, preferring a rank that knows the cause to one that
// only learned of another's failure (`knows_cause` false).
bool any_failed(bool failed, const std::string &message, bool knows_cause = true) {
  int size = 1;
  MPI_Comm_size(world, &size);
  const int mine = !failed ? INT_MAX : knows_cause ? my_rank : size + my_rank;
  int lowest = INT_MAX;
  MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, world);
  if (lowest == INT_MAX) return false;
  if (lowest == mine) say(message);
  return true;
}

// The same, and then every rank ends with status 1.
void stop_if_any_failed(bool failed, const std::string &message) {
  if (any_failed(failed, message)) leave(1);
}

// Collectively, after every rank's part of reading or writing `name`:
// whether some rank's part fell short or failed.  If so the lowest such
// rank tells what the ranks moved together against the whole ("Cannot
// write NAME: wrote N of M bytes (REASON).\n"), with its own reason.
bool transfer_failed(const transfer &t, bool writing, const char *name) {
  int mine = t.failed() ? my_rank : INT_MAX;
  int lowest = INT_MAX;
  MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, world);
  if (lowest == INT_MAX) return false;
  const int64_t part[2] = {t.done, t.wanted};
  int64_t all[2] = {0, 0};
  MPI_Allreduce(part, all, 2, MPI_INT64_T, MPI_SUM, world);
  if (lowest == my_rank) {
    const std::string reason = t.reason();
    std::string text = format("Cannot %s %s: ", writing ? "write" : "read", name);
    if (all[0] == all[1])  // every byte moved; what failed came after (sync, close)
      text += reason + ".\n";
    else
      text += format("%s %lld of %lld bytes", writing ? "wrote" : "read",
                     static_cast<long long>(all[0]), static_cast<long long>(all[1])) +
              (reason.empty() ? "" : " (" + reason + ")") + ".\n";
    say(text);
  }
  return true;
}

// Closes a file of this rank's, folding a failure into *t.
void close_file(MPI_File *file, transfer *t) {
  if (*file == MPI_FILE_NULL) return;
  errno = 0;
  const int code = MPI_File_close(file);
  if (code != MPI_SUCCESS && !t->failed()) {
    t->code = code;
    t->error = errno;
  }
}

// Memory for a rank's rows; large buffers on transparent huge pages, as
// the command line's reader does.  Released with free().
double *take_rows(int64_t count) {
  const auto bytes = static_cast<size_t>(count > 0 ? count : 1) * sizeof(double);
  constexpr size_t huge_page = size_t{2} << 20;
  if (bytes < 2 * huge_page) return static_cast<double *>(std::malloc(bytes));
  void *data = nullptr;
  if (posix_memalign(&data, huge_page, bytes) != 0) return nullptr;
  madvise(data, bytes & ~(huge_page - 1), MADV_HUGEPAGE);  // only a hint
  return static_cast<double *>(data);
}

// One collective call.
int run(zorvik_context *ctx, const int64_t *shape, const double *in, double *out) {
  return zorvik_mpi_fouriertest(world, shape[0], shape[1], shape[2], in, out, ctx);
}

// After a call: when it failed, every rank leaves, the lowest of the
// ranks that failed saying why (a rank that only learned of another's
// failure speaks only when no such rank can).
void stop_if_run_failed(int status, zorvik_context *ctx) {
  char *text = status != ZORVIK_MPI_OK ? zorvik_context_get_error(ctx) : nullptr;
  const std::string message = text != nullptr ? text : "The entry point fouriertest failed.\n";
  std::free(text);
  if (any_failed(status != ZORVIK_MPI_OK, message, status == ZORVIK_MPI_FAILED)) leave(1);
}

// --help or --version: rank 0 prints, every rank ends with the status.
[[noreturn]] void print_info(info_request info) {
  int lost = 0;  // the text did not reach standard output
  if (my_rank == 0) {
    errno = 0;
    const int version = info == info_request::help ? 0 : cli_print_version(stdout);
    const bool printed = info == info_request::help
                             ? std::printf("Usage: %s%s", progname, help_text) >= 0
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

// The result, written under a temporary name that rank 0 renames over the
// output once every rank has written its part and closed the file.  Frees
// the rows.
void write_result(const settings &s, const int64_t *shape, int64_t first, int64_t count,
                  double *rows) {
  const int64_t bytes = header_bytes + 8 * shape[0] * shape[1] * shape[2];
  output_plan plan;
  std::string error;
  // Rank 0 makes the file; the others learn its name, or that there is none.
  int64_t length = -1;
  if (my_rank == 0 && prepare_output(s.output, bytes, &plan, &error))
    length = static_cast<int64_t>(plan.temporary.size());
  MPI_Bcast(&length, 1, MPI_INT64_T, 0, world);
  if (length < 0) {
    std::free(rows);
    if (my_rank == 0) say(error);
    leave(1);
  }
  plan.temporary.resize(static_cast<size_t>(length));
  MPI_Bcast(plan.temporary.data(), static_cast<int>(length), MPI_CHAR, 0, world);

  MPI_File out = MPI_FILE_NULL;
  // The messages name the output; the temporary name is the program's own.
  const bool opened = open_value_file(plan.temporary.c_str(), s.output, MPI_MODE_WRONLY, &out,
                                      &error) == MPI_SUCCESS;
  if (any_failed(!opened, error)) {
    transfer ignored;
    close_file(&out, &ignored);
    std::free(rows);
    if (my_rank == 0) discard_output(plan);
    leave(1);
  }

  transfer t;
  if (my_rank == 0) {
    const std::string header = value_header_bytes(shape);
    if (header.empty()) {
      t.wanted += header_bytes;
      t.error = ENOMEM;
    } else {
      write_bytes(out, 0, header, &t);
    }
  }
  write_value_rows(out, header_bytes, shape, first, count, rows, &t);
  std::free(rows);
  // Written through to the file system before the rename makes it the
  // output; a file system that reports failures only now (NFS) does it here.
  errno = 0;
  const int synced = t.failed() ? MPI_SUCCESS : MPI_File_sync(out);
  if (synced != MPI_SUCCESS) {
    t.code = synced;
    t.error = errno;
  }
  close_file(&out, &t);
  if (transfer_failed(t, true, s.output)) {
    if (my_rank == 0) discard_output(plan);
    leave(1);
  }
  const bool renamed = my_rank != 0 || finish_output(plan, s.output, bytes, &error);
  stop_if_any_failed(!renamed, error);
}

}  // namespace

int main(int argc, char **argv) {
  int provided = 0;
  // Worker threads of the context never call MPI.
  MPI_Init_thread(&argc, &argv, MPI_THREAD_FUNNELED, &provided);
  MPI_Comm_rank(world, &my_rank);
  if (argc > 0) progname = argv[0];

  settings s;
  const complaint bad = parse_options(argc, argv, my_rank == 0, &s);
  int status = bad.status;
  MPI_Bcast(&status, 1, MPI_INT, 0, world);
  if (status != 0) {
    if (my_rank == 0)
      bad.bare ? static_cast<void>(std::fputs(bad.text.c_str(), stderr)) : say(bad.text);
    leave(status);
  }
  if (s.info != info_request::none) print_info(s.info);

  // The input, on every rank.
  MPI_File in = MPI_FILE_NULL;
  std::string error;
  const bool opened =
      open_value_file(s.input, s.input, MPI_MODE_RDONLY, &in, &error) == MPI_SUCCESS;
  if (any_failed(!opened, error)) {
    transfer ignored;
    close_file(&in, &ignored);
    leave(1);
  }
  value_header header;
  if (!read_value_header(world, in, s.input, &header, &error)) {
    MPI_File_close(&in);
    if (my_rank == 0) say(error);
    leave(1);
  }
  const int64_t *shape = header.shape;
  // The extents fouriertest takes, in the words of the one-process entry
  // for those beyond 32 bits.
  for (int i = 0; i < 3; ++i)
    if (shape[i] < 0 || shape[i] > INT32_MAX) {
      MPI_File_close(&in);
      if (my_rank == 0)
        say(format("Entry point fouriertest: dimension %d of the argument is %lld, %s.\n", i,
                   static_cast<long long>(shape[i]),
                   shape[i] < 0 ? "which is negative" : "which does not fit in 32 bits"));
      leave(1);
    }

  int64_t first = 0;
  int64_t count = 0;
  zorvik_mpi_local_rows(world, shape[1], &first, &count);
  const int64_t local = shape[0] * count * shape[2];  // within the file's size
  double *in_rows = take_rows(local);
  double *out_rows = in_rows != nullptr ? take_rows(local) : nullptr;
  if (in_rows == nullptr) error = bin_no_memory_message(8 * local);
  if (in_rows != nullptr && out_rows == nullptr)
    error = format("Cannot allocate %lld bytes for the result's rows.\n",
                   static_cast<long long>(8 * local));
  if (any_failed(out_rows == nullptr, error)) {
    MPI_File_close(&in);
    leave(1);
  }
  transfer read;
  read_value_rows(in, header.data_at, shape, first, count, in_rows, &read);
  close_file(&in, &read);
  if (transfer_failed(read, false, s.input)) leave(1);

  zorvik_context_config *cfg = zorvik_context_config_new();
  if (cfg != nullptr) {
    zorvik_context_config_set_num_threads(cfg, s.threads);
    zorvik_context_config_set_twiddles(cfg, s.twiddles);
  }
  zorvik_context *ctx = cfg != nullptr ? zorvik_context_new(cfg) : nullptr;
  zorvik_context_config_free(cfg);
  // A kernel ZORVIK_KERNEL names and this CPU lacks is the other reason.
  const char *kernel_error = ctx == nullptr ? zorvik_kernel_error() : nullptr;
  stop_if_any_failed(ctx == nullptr, kernel_error != nullptr
                                         ? std::string(kernel_error) + "\n"
                                         : "Cannot create a context: out of memory.\n");
  // The same verdict on every rank.
  if (s.share_memory && zorvik_mpi_share_memory(world, 1) != ZORVIK_MPI_OK) {
    if (my_rank == 0) say("Cannot set up shared memory between the ranks.\n");
    leave(1);
  }
  // The library checks the room in /dev/shm too; here a shortage names the
  // option.
  if (s.share_memory && shape[0] != 0 && shape[1] != 0 && shape[2] != 0) {
    std::string shortage;
    const bool room = shm_room_for_sharing(world, shape[1], shape[2], &shortage);
    stop_if_any_failed(!room, shortage +
                                  ": make room in /dev/shm, or run without --share-memory "
                                  "(the ranks then exchange their rows).\n");
  }

  if (s.perform_warmup) stop_if_run_failed(run(ctx, shape, in_rows, out_rows), ctx);
  for (int32_t r = 0; r < s.num_runs; ++r) {
    // The ranks start together; a run lasts as long as its slowest rank.
    MPI_Barrier(world);
    const int64_t t0 = get_wall_time();
    const int run_status = run(ctx, shape, in_rows, out_rows);
    const int64_t t1 = get_wall_time();
    stop_if_run_failed(run_status, ctx);
    const int64_t mine = t1 - t0;
    int64_t slowest = 0;
    MPI_Reduce(&mine, &slowest, 1, MPI_INT64_T, MPI_MAX, 0, world);
    // Rank 0's line, flushed; the ranks go on together or stop together.
    const bool timed = cli_write_runtime_line(s.runtime, slowest, &error);
    stop_if_any_failed(!timed, error);
  }
  std::free(in_rows);
  if (s.share_memory) zorvik_mpi_share_memory(world, 0);
  // Rank 0's runtime file: lines lost on the way fail the run before the
  // result is written.
  const bool closed = cli_close_runtime_file(&s.runtime, &error);
  stop_if_any_failed(!closed, error);

  write_result(s, shape, first, count, out_rows);
  zorvik_context_free(ctx);
  MPI_Finalize();
  return 0;
}
