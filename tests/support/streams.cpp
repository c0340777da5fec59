// In-memory streams over fmemopen and open_memstream.
#include <cstdlib>
#include <utility>

#include "test_support.h"

namespace {

[[noreturn]] void no_stream(const char *what) {
  std::perror(what);
  std::abort();
}

}  // namespace

memory_input::memory_input(std::string bytes) : bytes_(std::move(bytes)) {
  // data() is never null, so even no bytes give a valid buffer.
  file_ = fmemopen(bytes_.data(), bytes_.size(), "r");
  if (file_ == nullptr) no_stream("fmemopen");
}

memory_input::~memory_input() { std::fclose(file_); }

std::string memory_input::rest() const {
  std::string out;
  int c;
  while ((c = std::getc(file_)) != EOF) out.push_back(static_cast<char>(c));
  return out;
}

std::string captured(const std::function<void(FILE *)> &write) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  if (out == nullptr) no_stream("open_memstream");
  write(out);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return text;
}
