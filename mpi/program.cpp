// zorvik-mpi: fouriertest over MPI on a binary value in a file.  Every rank
// reads its own rows of the input and writes its own rows of the result
// (MPI-IO); the computation is zorvik_mpi_fouriertest.  A client of
// zorvik.h and zorvik_mpi.h like any host.
//
//   zorvik-mpi -e fouriertest -i IN -o OUT [-r N] [-t FILE] [--threads N]
//              [--twiddles exact|libm]
//
// OUT holds exactly what `zorvik -e fouriertest -b < IN` prints, less the
// newline that follows it.  Every failure is collective: one rank prints
// one message behind the program name and every rank exits with the same
// status.
#include <getopt.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <zorvik.h>
#include <zorvik_mpi.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "value_file.h"
#include "values/binary.h"

namespace {

const MPI_Comm world = MPI_COMM_WORLD;
const char *progname = "zorvik-mpi";
int my_rank = 0;

const char *const entry_points[] = {"fouriertest", "fft2D"};

struct settings {
  const char *entry_point = "main";  // no entry point has this name
  const char *input = nullptr;
  const char *output = nullptr;
  int32_t num_runs = 1;
  bool perform_warmup = false;   // set by -r
  FILE *runtime_file = nullptr;  // -t, on rank 0 only
  const char *runtime_name = nullptr;
  bool help = false;  // --help: rank 0 prints the help, every rank exits 0
  int threads = 1;    // --threads: per rank, the calling thread included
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
    "                               is refused\n"
    "  -o, --output FILE            where the result goes, in the binary format:\n"
    "                               byte for byte what `zorvik -e fouriertest -b`\n"
    "                               prints for the same input, less the newline\n"
    "                               after it; an existing file is replaced\n"
    "  -r, --runs N                 one untimed warm-up run, then N timed runs, N\n"
    "                               from 1 to 2147483647 (default: one timed run,\n"
    "                               no warm-up)\n"
    "  -t, --write-runtime-to FILE  rank 0 writes each timed run's duration in\n"
    "                               microseconds to FILE, one line per run: the\n"
    "                               time of the slowest rank\n"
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
    "                               between the ranks (the same bits)\n"
    "      --help                   print this help and exit\n"
    "\n"
    "Binary format: 'b', the version byte 2, the rank byte 3, \" f64\", three\n"
    "little-endian int64 dimensions, then the elements as little-endian IEEE 754\n"
    "doubles.\n"
    "\n"
    "Exit status, the same on every rank: 0 on success; 1 for a bad option, a\n"
    "file that cannot be opened, read or written, an unknown entry point or any\n"
    "other failure, with one message on standard error; 255 for an option\n"
    "missing its argument.\n";

// The options, as every rank reads them; only rank 0 (`opens`) opens the
// runtime file.  Stops at the first complaint, as the command line does.
complaint parse_options(int argc, char **argv, bool opens, settings *s) {
  int ch;
  while ((ch = getopt_long(argc, argv, ":e:i:o:r:t:", long_options, nullptr)) != -1) {
    switch (ch) {
      case 'h':
        // Words after --help are not looked at.
        s->help = true;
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
      case 'r': {
        // A count that does not fit in 32 bits is refused, not wrapped.
        errno = 0;
        const long runs = std::strtol(optarg, nullptr, 10);
        if (runs <= 0) return {1, format("Need a positive number of runs, not %s\n", optarg)};
        if (errno == ERANGE || runs > INT32_MAX)
          return {1, format("Need at most %d runs, not %s\n", INT32_MAX, optarg)};
        s->num_runs = static_cast<int32_t>(runs);
        s->perform_warmup = true;
        break;
      }
      case 't':
        if (!opens) break;
        if (s->runtime_file != nullptr) std::fclose(s->runtime_file);
        s->runtime_file = std::fopen(optarg, "w");
        s->runtime_name = optarg;
        if (s->runtime_file == nullptr)
          return {1, format("Cannot open %s: %s\n", optarg, std::strerror(errno))};
        break;
      case 'T': {
        // Decimal digits only, as the command line takes them.
        char *end = nullptr;
        errno = 0;
        const long n = std::strtol(optarg, &end, 10);
        if (!std::isdigit(static_cast<unsigned char>(optarg[0])) || *end != '\0' ||
            errno == ERANGE || n > INT_MAX)
          return {1, format("Need a number of threads from 0 (every available core) up, not %s\n",
                            optarg)};
        s->threads = static_cast<int>(n);
        break;
      }
      case 'W':
        if (std::strcmp(optarg, "exact") == 0)
          s->twiddles = ZORVIK_TWIDDLES_EXACT;
        else if (std::strcmp(optarg, "libm") == 0)
          s->twiddles = ZORVIK_TWIDDLES_LIBM;
        else
          return {1, format("Need exact or libm for --twiddles, not %s\n", optarg)};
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
                   "[--twiddles exact|libm] [--share-memory] [--help]\n"
                   "%s: Unknown option: %s\n",
                   argv[0], argv[0], argv[optind - 1]),
            true};
    }
  }
  if (optind < argc) return {1, format("Excess non-option: %s\n", argv[optind])};
  const bool known = std::strcmp(s->entry_point, entry_points[0]) == 0 ||
                     std::strcmp(s->entry_point, entry_points[1]) == 0;
  if (!known) {
    std::string text = format(
        "No entry point '%s'.  Select another with --entry-point.  Options are:\n", s->entry_point);
    for (const char *name : entry_points) text += std::string(name) + "\n";
    return {1, text, true};
  }
  // No value format exists for a complex matrix, here as on the command line.
  if (std::strcmp(s->entry_point, "fft2D") == 0)
    return {1, format("Cannot read input #%d of type %s\n", 0, "arr_c_2d")};
  if (s->input == nullptr) return {1, "Need an input file: -i FILE\n"};
  if (s->output == nullptr) return {1, "Need an output file: -o FILE\n"};
  return {};
}

// Ends this rank in order (MPI finalized), with the status every rank uses.
[[noreturn]] void leave(int status) {
  MPI_Finalize();
  std::exit(status);
}

void say(const std::string &text) { std::fprintf(stderr, "%s: %s", progname, text.c_str()); }

// Collectively: when some rank failed, the lowest failing one prints its
// message, and every rank ends with status 1.
void stop_if_any_failed(bool failed, const std::string &message) {
  int mine = failed ? my_rank : INT_MAX;
  int lowest = INT_MAX;
  MPI_Allreduce(&mine, &lowest, 1, MPI_INT, MPI_MIN, world);
  if (lowest == INT_MAX) return;
  if (lowest == my_rank) say(message);
  leave(1);
}

// Wall-clock time in microseconds, the clock of the command line's runs.
int64_t get_wall_time() {
  timeval time;
  gettimeofday(&time, nullptr);
  return static_cast<int64_t>(time.tv_sec) * 1000000 + time.tv_usec;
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

// One collective call; on failure every rank leaves, the failing ones
// saying why.
void run(zorvik_context *ctx, const int64_t *shape, const double *in, double *out) {
  const int status = zorvik_mpi_fouriertest(world, shape[0], shape[1], shape[2], in, out, ctx);
  if (status == ZORVIK_MPI_OK) return;
  char *text = zorvik_context_get_error(ctx);
  if (status == ZORVIK_MPI_FAILED)
    say(text != nullptr ? text : "The entry point fouriertest failed.\n");
  std::free(text);
  leave(1);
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
  if (s.help) {
    int lost = 0;  // the help did not reach standard output
    if (my_rank == 0)
      lost = std::printf("Usage: %s%s", progname, help_text) < 0 || std::fflush(stdout) != 0;
    MPI_Bcast(&lost, 1, MPI_INT, 0, world);
    if (lost != 0 && my_rank == 0) say("Cannot write standard output\n");
    if (s.runtime_file != nullptr) std::fclose(s.runtime_file);
    leave(lost != 0 ? 1 : 0);
  }

  MPI_File in;
  std::string error;
  int code = open_value_file(world, s.input, MPI_MODE_RDONLY, &in, &error);
  stop_if_any_failed(code != MPI_SUCCESS, error);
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
  const bool read = in_rows != nullptr && out_rows != nullptr &&
                    read_value_rows(in, s.input, header, first, count, in_rows, &error);
  MPI_File_close(&in);
  if (in_rows == nullptr) error = bin_no_memory_message(8 * local);
  if (in_rows != nullptr && out_rows == nullptr)
    error = format("Cannot allocate %lld bytes for the result's rows.\n",
                   static_cast<long long>(8 * local));
  stop_if_any_failed(!read, error);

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
                                         ? format("%s\n", kernel_error)
                                         : "Cannot create a context: out of memory.\n");
  if (s.share_memory && zorvik_mpi_share_memory(world, 1) != ZORVIK_MPI_OK) {
    if (my_rank == 0) say("Cannot set up shared memory between the ranks.\n");
    leave(1);
  }

  if (s.perform_warmup) run(ctx, shape, in_rows, out_rows);
  for (int32_t r = 0; r < s.num_runs; ++r) {
    // The ranks start together; a run lasts as long as its slowest rank.
    MPI_Barrier(world);
    const int64_t t0 = get_wall_time();
    run(ctx, shape, in_rows, out_rows);
    const int64_t t1 = get_wall_time();
    const long long mine = t1 - t0;
    long long slowest = 0;
    MPI_Reduce(&mine, &slowest, 1, MPI_LONG_LONG, MPI_MAX, 0, world);
    if (s.runtime_file != nullptr) std::fprintf(s.runtime_file, "%lld\n", slowest);
  }
  std::free(in_rows);
  if (s.share_memory) zorvik_mpi_share_memory(world, 0);

  MPI_File out;
  code = open_value_file(world, s.output, MPI_MODE_CREATE | MPI_MODE_WRONLY, &out, &error);
  if (code != MPI_SUCCESS) std::free(out_rows);
  stop_if_any_failed(code != MPI_SUCCESS, error);
  const bool written = write_value(world, out, s.output, shape, first, count, out_rows, &error);
  code = MPI_File_close(&out);
  std::free(out_rows);
  if (written && code != MPI_SUCCESS) {
    char text[MPI_MAX_ERROR_STRING];
    int length = 0;
    MPI_Error_string(code, text, &length);
    error = format("Cannot write %s: %s\n", s.output, text);
  }
  stop_if_any_failed(!written || code != MPI_SUCCESS, error);

  // Rank 0's runtime file: lines lost on the way are a failure too.
  bool timed = true;
  if (s.runtime_file != nullptr) timed = std::fclose(s.runtime_file) == 0;
  stop_if_any_failed(!timed, format("Cannot write %s: %s\n", s.runtime_name, std::strerror(errno)));
  zorvik_context_free(ctx);
  MPI_Finalize();
  return 0;
}
