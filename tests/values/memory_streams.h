// In-memory FILE streams for driving the readers and writers in-process.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// A read stream over a copy of `bytes` (which may hold NULs).
class memory_input {
 public:
  explicit memory_input(std::string bytes) : bytes_(std::move(bytes)) {
    file_ = fmemopen(bytes_.data(), bytes_.size(), "r");
    if (file_ == nullptr) {
      ADD_FAILURE() << "fmemopen failed";
    }
  }
  ~memory_input() {
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  memory_input(const memory_input &) = delete;
  memory_input &operator=(const memory_input &) = delete;

  FILE *get() const { return file_; }

  // Everything the reader left in the stream.
  std::string rest() const {
    std::string out;
    int c;
    while ((c = std::getc(file_)) != EOF) {
      out.push_back(static_cast<char>(c));
    }
    return out;
  }

 private:
  std::string bytes_;
  FILE *file_ = nullptr;
};

// What `write` prints on a stream, byte for byte.
inline std::string captured(const std::function<void(FILE *)> &write) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *out = open_memstream(&buf, &len);
  if (out == nullptr) {
    ADD_FAILURE() << "open_memstream failed";
    return {};
  }
  write(out);
  std::fclose(out);
  std::string text(buf, len);
  std::free(buf);
  return text;
}
