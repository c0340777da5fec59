// The runtime file and the version lines.
#include "cli/output.h"

#include <zorvik.h>

#include <cerrno>
#include <cstring>

#include "cli/format.h"

std::string cli_cannot_write_message(const char *name) {
  // Reads errno at the time of the call, so callers must come here straight after the failure,
  // before another library call can change it.
  return cli_format("Cannot write to %s: %s\n", name, std::strerror(errno));
}

bool cli_open_runtime_file(cli_runtime_file *file, const char *path, std::string *error) {
  // Buffered lines of the earlier file may fail only at its close; the new file is then not
  // opened.
  if (!cli_close_runtime_file(file, error)) return false;
  file->stream = std::fopen(path, "w");
  // Kept for later messages by pointer, so the path must outlive the file.
  file->path = path;
  if (file->stream == nullptr) {
    *error = cli_format("Cannot open %s: %s\n", path, std::strerror(errno));
    return false;
  }
  return true;
}

bool cli_write_runtime_line(const cli_runtime_file &file, int64_t microseconds,
                            std::string *error) {
  if (file.stream == nullptr) return true;
  // fprintf may only fill the buffer; a full disk often shows up at the flush.
  if (std::fprintf(file.stream, "%lld\n", static_cast<long long>(microseconds)) < 0 ||
      std::fflush(file.stream) != 0) {
    *error = cli_cannot_write_message(file.path);
    return false;
  }
  return true;
}

bool cli_close_runtime_file(cli_runtime_file *file, std::string *error) {
  if (file->stream == nullptr) return true;
  const int closed = std::fclose(file->stream);
  // The stream is gone even when fclose fails, so it is cleared before the result is checked and
  // cannot be closed twice.
  file->stream = nullptr;
  if (closed != 0) {
    *error = cli_cannot_write_message(file->path);
    return false;
  }
  return true;
}

int cli_print_version(FILE *out) {
  const char *kernel = zorvik_kernel();
  if (kernel == nullptr) return cli_no_kernel;
  // One line per fact: a new line goes here, for both programs.
  return std::fprintf(out, "zorvik %s\nkernel %s\n", zorvik_version(), kernel) < 0 ? EOF : 0;
}
