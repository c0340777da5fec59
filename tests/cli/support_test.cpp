// The room both command lines share (cli/): what its readers accept, the
// entry table, and the runtime file's lines, each in the file as soon as it
// is written.
#include <gtest/gtest.h>
#include <zorvik.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "cli/entries.h"
#include "cli/options.h"
#include "cli/output.h"

namespace {

// Opens the path afresh on each call, so it sees only what has reached the file, not what a writer
// still holds in its buffer. A file that cannot be opened yields an empty string.
std::string contents(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(cli_options, the_readers_take_what_the_command_lines_take) {
  // Both -4294967295 and 4294967297 would become 1 if cut down to 32 bits, so these rows hold only
  // when the range is checked on the wide value before narrowing.
  struct row {
    const char *text;
    bool accepted;
    int32_t runs;
  };
  // strtol's rules: blanks, a sign, trailing characters.
  for (const row &r : {row{"3", true, 3}, row{" +7x", true, 7}, row{"2147483647", true, INT32_MAX},
                       row{"0", false, 0}, row{"abc", false, 0}, row{"-4294967295", false, 0},
                       row{"4294967297", false, 0}}) {
    int32_t runs = -1;
    std::string refusal;
    EXPECT_EQ(cli_read_runs(r.text, &runs, &refusal), r.accepted) << r.text;
    if (r.accepted) {
      EXPECT_EQ(runs, r.runs) << r.text;
    }
    // The refusal is filled exactly when the text is rejected; an accepted value must leave it
    // empty.
    EXPECT_EQ(refusal.empty(), r.accepted) << r.text;
  }
  // Unlike the runs reader, this one takes 0 and refuses a leading blank, a plus sign and trailing
  // characters.
  int threads = -1;
  std::string refusal;
  EXPECT_TRUE(cli_read_threads("0", &threads, &refusal));
  EXPECT_EQ(threads, 0);
  // One refusal string serves the whole loop and is compared in full, so the reader must replace
  // its content, not append to it. 2147483648 is INT_MAX + 1.
  for (const char *bad : {"", " 1", "+1", "-2", "4x", "2147483648"}) {
    EXPECT_FALSE(cli_read_threads(bad, &threads, &refusal)) << bad;
    EXPECT_EQ(refusal, "Need a number of threads from 0 (every available core) up, not " +
                           std::string(bad) + "\n");
  }
}

TEST(cli_options, names_the_twiddle_sources) {
  EXPECT_EQ(cli_twiddle_source_named("exact"), ZORVIK_TWIDDLES_EXACT);
  EXPECT_EQ(cli_twiddle_source_named("libm"), ZORVIK_TWIDDLES_LIBM);
  // Matching is by the whole name: another case, a trailing blank or a number gives -1, and the
  // reader turns that into a message quoting the text.
  for (const char *bad : {"", "Exact", "exact ", "fma", "1"}) {
    EXPECT_EQ(cli_twiddle_source_named(bad), -1) << bad;
    int source = 0;
    std::string refusal;
    EXPECT_FALSE(cli_read_twiddles(bad, &source, &refusal));
    EXPECT_EQ(refusal, "Need exact or libm for --twiddles, not " + std::string(bad) + "\n");
  }
}

TEST(cli_options, the_entry_table_takes_exact_names_only) {
  ASSERT_EQ(cli_entries.size(), 2u);
  // Comparing addresses shows that the lookup returns the table's own element, not a copy.
  for (const cli_entry &entry : cli_entries) EXPECT_EQ(cli_entry_named(entry.name), &entry);
  for (const char *bad : {"", "main", "FFT2D", "fourier", "fft2D "})
    EXPECT_EQ(cli_entry_named(bad), nullptr) << bad;
  EXPECT_EQ(cli_no_entry_message("x"),
            "No entry point 'x'.  Select another with --entry-point.  Options are:\n"
            "fouriertest\nfft2D\n");
  const cli_entry *fft2d = cli_entry_named("fft2D");
  ASSERT_NE(fft2d, nullptr);
  EXPECT_EQ(cli_unreadable_message(*fft2d), "Cannot read input #0 of type arr_c_2d\n");
  EXPECT_EQ(cli_entry_named("fouriertest")->unreadable_type, nullptr);
}

// The manual pages are written by hand: each must describe, in its
// OPTIONS section, every option of the table its program takes, by its
// long name and its short one (as troff spells them, "\-\-entry\-point").
TEST(cli_options, every_option_of_the_table_is_in_its_manual_page) {
  const struct {
    cli_program program;
    const char *page;
  } pages[] = {{cli_zorvik, ZORVIK_MAN_PAGE}, {cli_zorvik_mpi, ZORVIK_MPI_MAN_PAGE}};
  for (const auto &p : pages) {
    const std::string page = contents(p.page);
    const size_t options = page.find("\n.SH OPTIONS\n");
    ASSERT_NE(options, std::string::npos) << p.page;
    // The section ends at the next heading. When OPTIONS is the last one, find gives npos, the
    // count becomes huge and substr stops at the end of the page.
    const std::string section = page.substr(options, page.find("\n.SH ", options + 1) - options);
    int described = 0;
    for (const cli_option &o : cli_options) {
      // The programs field is a bit mask, so one row can serve both command lines.
      if ((o.programs & p.program) == 0) continue;
      std::string name = "\\-\\-";
      for (const char *c = o.long_name; *c != '\0'; ++c)
        name += *c == '-' ? std::string("\\-") : std::string(1, *c);
      EXPECT_NE(section.find(name), std::string::npos) << p.page << ": --" << o.long_name;
      if (o.short_name != 0) {
        // The trailing space matters: without it, the short name e would already be found inside
        // the long name \-\-entry\-point.
        EXPECT_NE(section.find(std::string("\\-") + o.short_name + " "), std::string::npos)
            << p.page << ": -" << o.short_name;
      }
      ++described;
    }
    // A lower bound, so that the loop cannot pass by skipping nearly every row.
    EXPECT_GE(described, 10) << p.page;
  }
}

// --help and the usage line from the table: each option of the program
// once, its names, argument and lines in their columns, the twiddle
// sources as their table names them.
TEST(cli_options, the_help_and_the_usage_line_come_from_the_table) {
  // Counts occurrences, moving on by one character after each hit, so overlapping ones count too.
  const auto count = [](const std::string &text, const std::string &part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (cli_program program : {cli_zorvik, cli_zorvik_mpi}) {
    const std::string help = cli_help_options(program);
    for (const cli_option &o : cli_options) {
      // A long name may stand in more than one row, so the whole table is searched for a row of
      // this name that the program takes, rather than trusting the current row's mask.
      bool taken = false;
      for (const cli_option &other : cli_options)
        taken |= (other.programs & program) != 0 && std::strcmp(other.long_name, o.long_name) == 0;
      // An option with an argument is followed by one space and one without by at least two. The
      // closing space also keeps a name from matching the start of a longer one.
      const std::string name = std::string(" --") + o.long_name + (o.argument ? " " : "  ");
      EXPECT_EQ(count(help, name), taken ? 1 : 0) << program << " --" << o.long_name;
    }
  }
  const std::string zorvik = cli_help_options(cli_zorvik);
  EXPECT_NE(zorvik.find("  -t, --write-runtime-to FILE  write each timed run's duration in "
                        "microseconds\n                               to FILE, one line per run, "
                        "flushed at once\n  -b, --binary-output          print"),
            std::string::npos)
      << zorvik;
  // An option without a short name is indented six spaces, the width of "  -t, ", so the long
  // names line up.
  EXPECT_NE(zorvik.find("\n      --twiddles exact|libm    where the sines"), std::string::npos)
      << zorvik;
  EXPECT_EQ(cli_usage(cli_zorvik_mpi),
            "[-e/--entry-point NAME] [-i/--input FILE] [-o/--output FILE] [-r/--runs INT] "
            "[-t/--write-runtime-to FILE] [--threads N] [--twiddles exact|libm] "
            "[--share-memory] [--help] [--version]");
}

TEST(cli_runtime_file, each_line_is_in_the_file_once_written) {
  const std::string path = testing::TempDir() + "cli_runtime_lines";
  cli_runtime_file file;
  std::string error;
  ASSERT_TRUE(cli_open_runtime_file(&file, path.c_str(), &error)) << error;
  std::string expected;
  // The values include a negative one and one beyond 32 bits, so the line must be printed from the
  // full int64.
  for (int64_t us : {int64_t{17}, int64_t{-3}, int64_t{1234567890123}}) {
    ASSERT_TRUE(cli_write_runtime_line(file, us, &error)) << error;
    expected += std::to_string(us) + "\n";
    EXPECT_EQ(contents(path), expected);  // read while the stream is still open
  }
  EXPECT_TRUE(cli_close_runtime_file(&file, &error)) << error;
  // The cleared stream marks the file as closed.
  EXPECT_EQ(file.stream, nullptr);
  EXPECT_TRUE(cli_close_runtime_file(&file, &error));  // closing twice is nothing
  std::remove(path.c_str());
}

TEST(cli_runtime_file, a_line_that_does_not_arrive_is_refused_with_the_reason) {
  cli_runtime_file file;
  std::string error;
  // On Linux, /dev/full opens normally and fails each write with ENOSPC. The error can show up in
  // the write call only if the line is flushed there.
  ASSERT_TRUE(cli_open_runtime_file(&file, "/dev/full", &error)) << error;
  EXPECT_FALSE(cli_write_runtime_line(file, 5, &error));
  EXPECT_EQ(error, "Cannot write to /dev/full: " + std::string(std::strerror(ENOSPC)) + "\n");
  cli_close_runtime_file(&file, &error);

  // The same struct and error string are used again; the new message must replace the old one.
  EXPECT_FALSE(cli_open_runtime_file(&file, "/nonexistent-dir/t", &error));
  EXPECT_EQ(error, "Cannot open /nonexistent-dir/t: " + std::string(std::strerror(ENOENT)) + "\n");
  // No file, no line: nothing to refuse.
  EXPECT_TRUE(cli_write_runtime_line(cli_runtime_file{}, 1, &error));
}

TEST(cli_version, the_lines_name_the_library_version_and_the_kernel) {
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(cli_print_version(out), 0);
  // The memory stream's text and size are final only after the close, and the buffer is then the
  // caller's to free.
  std::fclose(out);
  EXPECT_EQ(std::string(text, size),
            "zorvik " + std::string(zorvik_version()) + "\nkernel " + zorvik_kernel() + "\n");
  std::free(text);
  FILE *full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  // Without a buffer the failure reaches the print call itself; otherwise the short text could
  // wait until fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(cli_print_version(full), EOF);
  std::fclose(full);
}

TEST(cli_version, a_kernel_that_cannot_run_here_prints_nothing) {
  // The variable must be unset beforehand, because the test ends by removing it and would lose an
  // outer setting.
  ASSERT_EQ(getenv("ZORVIK_KERNEL"), nullptr);
  setenv("ZORVIK_KERNEL", "fast", 1);
  char *text = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  // This status is separate from the write failure above, and the empty stream below shows that
  // the version line is held back too.
  EXPECT_EQ(cli_print_version(out), cli_no_kernel);
  std::fclose(out);
  EXPECT_EQ(size, 0u);
  std::free(text);
  // The environment belongs to the whole process, so later tests would otherwise see this kernel
  // name.
  unsetenv("ZORVIK_KERNEL");
}

}  // namespace
