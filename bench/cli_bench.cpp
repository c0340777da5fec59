// The command line end to end, as a child process on generated files.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "harness.h"
#include "test_support.h"

namespace bench {

namespace {

// Times the whole command as a child process, from start to exit, against the time the command
// reports for its own entry call. bench_cli writes one random array twice into a fresh temporary
// directory, as binary and as text, and run_cli then starts the program on one of them for each
// form and round. The runs share one time file, so run_cli reads it before the next run starts.
// Medians over the rounds are printed and the files removed. A failed setup step or child run ends
// the benchmark process.
std::string temp_dir() {
  const char *t = std::getenv("TMPDIR");
  std::string dir = std::string(t != nullptr && *t != '\0' ? t : "/tmp") + "/zorvik_bench.XXXXXX";
  // mkdtemp replaces the trailing X characters in place, so dir holds the real name afterwards.
  if (mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return dir;
}

void write_file(const std::string &path, const std::string &bytes) {
  FILE *f = std::fopen(path.c_str(), "wb");
  // fclose is checked too, because buffered bytes may reach the disk, and fail, only then.
  if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
      std::fclose(f) != 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

// The header is 7 bytes of marker and type plus three 8-byte dimensions, 31 bytes in all. The
// elements follow as they lie in memory, in the host's byte order.
std::string binary_value(const std::vector<double> &x, const int64_t (&dims)[3]) {
  std::string b = "b";
  b += '\x02';
  b += '\x03';
  b += " f64";
  b.append(reinterpret_cast<const char *>(dims), sizeof dims);
  b.append(reinterpret_cast<const char *>(x.data()), x.size() * sizeof(double));
  return b;
}

// Nested brackets in row-major order: dims {1, 2, 2} give [[[a, b], [c, d]]] and a newline. k runs
// on through all three loops, so x must hold the product of dims. Six decimals round the values,
// so the text input is close to the binary one but not bit for bit the same.
std::string text_value(const std::vector<double> &x, const int64_t (&dims)[3]) {
  std::string t;
  t.reserve(x.size() * 12);
  char num[32];
  size_t k = 0;
  t += '[';
  for (int64_t i = 0; i < dims[0]; ++i) {
    t += i ? ", [" : "[";
    for (int64_t r = 0; r < dims[1]; ++r) {
      t += r ? ", [" : "[";
      for (int64_t c = 0; c < dims[2]; ++c, ++k) {
        std::snprintf(num, sizeof num, c ? ", %.6f" : "%.6f", x[k]);
        t += num;
      }
      t += ']';
    }
    t += ']';
  }
  t += "]\n";
  return t;
}

// The measurements of one child process. entry_us is in microseconds and stays empty when the
// runtime file cannot be opened.
struct cli_run {
  double wall = 0;                  // seconds, start to exit
  std::vector<long long> entry_us;  // the runtime file's lines
  long minor_faults = 0;
};

cli_run run_cli(const std::string &exe, const std::vector<std::string> &args, const std::string &in,
                const std::string &out, const std::string &times) {
  std::vector<char *> argv;
  // posix_spawn wants char * entries ended by a null pointer. They point into exe and args, which
  // must stay alive until the spawn.
  argv.push_back(const_cast<char *>(exe.c_str()));
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  cli_run r;
  int status = 0;
  rusage usage{};
  // posix_spawn, not fork: copying this process's page tables would be
  // timed as part of the command.
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // These opens happen in the child, so its stdin and stdout are the files while stderr stays
  // shared with the benchmark.
  posix_spawn_file_actions_addopen(&files, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  r.wall = seconds_of([&] {
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &files, nullptr, argv.data(), environ) != 0) {
      std::perror(exe.c_str());
      std::exit(1);
    }
    // wait4 returns the usage of this child alone, where RUSAGE_CHILDREN would add up all children
    // waited for so far.
    wait4(pid, &status, 0, &usage);
  });
  posix_spawn_file_actions_destroy(&files);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status, not the exit code: on Linux exit code 1 prints as 256.
    std::fprintf(stderr, "%s exited with status %d\n", exe.c_str(), status);
    std::exit(1);
  }
  r.minor_faults = usage.ru_minflt;
  FILE *f = std::fopen(times.c_str(), "r");
  long long us = 0;
  while (f != nullptr && std::fscanf(f, "%lld", &us) == 1) r.entry_us.push_back(us);
  if (f != nullptr) std::fclose(f);
  return r;
}

}  // namespace

void bench_cli(const std::string &exe, int rounds, double entry_in_process) {
  const int64_t dims[3] = {1, 1024, 1024};
  const std::vector<double> x = random_values(dims[0] * dims[1] * dims[2], 4);
  const std::string dir = temp_dir();
  const std::string bin = dir + "/in.bin", txt = dir + "/in.txt", out = dir + "/out",
                    times = dir + "/times";
  write_file(bin, binary_value(x, dims));
  write_file(txt, text_value(x, dims));

  struct form {
    const char *name;
    std::vector<std::string> args;
    // Points at the path strings of bench_cli, which outlive the table.
    const std::string *input;
    const std::string *output;
    std::vector<double> wall, entry, first_entry, faults;
  };
  const std::string null_device = "/dev/null";
  // The summary lines below pick forms 0, 1 and 3 by index, so a new form belongs at the end.
  std::vector<form> forms = {
      {"binary, one run", {"-e", "fouriertest", "-b", "-t", times}, &bin, &out, {}, {}, {}, {}},
      {"binary, -r 1",
       {"-e", "fouriertest", "-b", "-r", "1", "-t", times},
       &bin,
       &out,
       {},
       {},
       {},
       {}},
      {"binary, one run, output to /dev/null",
       {"-e", "fouriertest", "-b", "-t", times},
       &bin,
       &null_device,
       {},
       {},
       {},
       {}},
      {"binary, -r 10",
       {"-e", "fouriertest", "-b", "-r", "10", "-t", times},
       &bin,
       &out,
       {},
       {},
       {},
       {}},
      {"text, one run", {"-e", "fouriertest", "-t", times}, &txt, &out, {}, {}, {}, {}},
      {"text, -r 1", {"-e", "fouriertest", "-r", "1", "-t", times}, &txt, &out, {}, {}, {}, {}},
  };
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < forms.size(); ++i) {
      // The starting form moves on by one each round, so that no form always runs first: round 1
      // starts with forms[1] and ends with forms[0].
      form &f = forms[(r + i) % forms.size()];
      const cli_run run = run_cli(exe, f.args, *f.input, *f.output, times);
      f.wall.push_back(run.wall);
      f.faults.push_back(static_cast<double>(run.minor_faults));
      // First the median within one process, in seconds; the table then takes the median of these
      // over the rounds. With ten lines the inner median is the mean of the fifth and sixth
      // smallest.
      std::vector<double> us(run.entry_us.begin(), run.entry_us.end());
      f.entry.push_back(median(us) * 1e-6);
      // front() on an empty vector is undefined, so a run without times records NAN.
      f.first_entry.push_back(us.empty() ? NAN : us.front() * 1e-6);
    }

  std::printf(
      "\nCommand line, 1x1024x1024 fouriertest (zorvik -e fouriertest [-b] [-r N] -t FILE "
      "< input > output), medians of %d runs:\n\n",
      rounds);
  std::printf("| %-37s | %8s | %14s | %11s | %12s |\n", "form", "total ms", "entry ms (-t)",
              "total/entry", "minor faults");
  std::printf(
      "|---------------------------------------|----------|----------------|-------------|---------"
      "-----|\n");
  for (const form &f : forms)
    std::printf("| %-37s | %8.2f | %14.2f | %10.2fx | %12.0f |\n", f.name, median(f.wall) * 1e3,
                median(f.entry) * 1e3, median(f.wall) / median(f.entry), median(f.faults));
  const form &r10 = forms[3];  // the order of the table above
  std::printf(
      "\n-r 10: first timed run %.2f ms, median of the ten %.2f ms; the same call in "
      "process, hot: %.2f ms.\n",
      median(r10.first_entry) * 1e3, median(r10.entry) * 1e3, entry_in_process * 1e3);
  // Both forms start a process and read the same input, so the subtraction leaves mainly what the
  // nine extra calls add.
  std::printf("Minor page faults grow by %.0f from -r 1 to -r 10 (9 more calls).\n",
              median(r10.faults) - median(forms[1].faults));
  std::printf("Binary, one run: total within %.2fx of its entry call, %.2fx of the hot call.\n",
              median(forms[0].wall) / median(forms[0].entry),
              median(forms[0].wall) / entry_in_process);

  // rmdir removes only an empty directory, so the files go first.
  for (const std::string &p : {bin, txt, out, times}) std::remove(p.c_str());
  rmdir(dir.c_str());
}

}  // namespace bench
