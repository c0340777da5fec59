// The program's output streams: standard output, the runtime file, and the
// three standard descriptors they rely on.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "driver.h"

void panic_cannot_write(const char *stream_name) {
  panic(1, "%s", cli_cannot_write_message(stream_name).c_str());
}

void write_runtime_line(const cli_settings &options, int64_t microseconds) {
  std::string error;
  if (!cli_write_runtime_line(options.runtime, microseconds, &error)) panic(1, "%s", error.c_str());
}

void close_runtime_file(cli_settings &options) {
  std::string error;
  if (!cli_close_runtime_file(&options.runtime, &error)) panic(1, "%s", error.c_str());
}

void flush_standard_output() {
  if (std::fflush(stdout) != 0) panic_cannot_write("standard output");
}

void close_standard_output() {
  if (std::fclose(stdout) != 0) panic_cannot_write("standard output");
}

// A descriptor among 0, 1 and 2 that is closed at start goes to the next
// file opened: the runtime file would take descriptor 1 and receive the
// result, or 2 and receive the memory log.  So each closed one is taken
// first, by /dev/null opened in the mode opposite to its stream's (write
// only for standard input, read only for the other two): the slot is
// filled, and every read or write on it still fails with EBADF as on a
// closed descriptor, so a result written to a closed standard output is
// still reported as lost.
void keep_standard_descriptors_taken() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: fd itself, since those below it are open.
    const int taken = open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
    if (taken == -1) panic(1, "Cannot open %s: %s\n", "/dev/null", std::strerror(errno));
    CLI_ASSERT(taken == fd);
  }
}
