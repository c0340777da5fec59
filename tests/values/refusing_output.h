// An unbuffered output stream that takes a given number of bytes and then
// refuses every write with ENOSPC, as a disk that fills up does: for the
// writers' error reports.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

class refusing_output {
 public:
  explicit refusing_output(size_t room) : room_(room) {
    static const cookie_io_functions_t calls = {nullptr, &refusing_output::write_some, nullptr,
                                                nullptr};
    file_ = fopencookie(this, "w", calls);
    if (file_ == nullptr) std::abort();
    // Every writer call reaches the "disk": what it reports is the truth.
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  ~refusing_output() { std::fclose(file_); }
  refusing_output(const refusing_output &) = delete;
  refusing_output &operator=(const refusing_output &) = delete;

  FILE *get() const { return file_; }
  const std::string &taken() const { return taken_; }
  // Writes offered after the first refusal.
  int offered_after_refusal() const { return after_refusal_; }

 private:
  static ssize_t write_some(void *cookie, const char *data, size_t n) {
    auto *self = static_cast<refusing_output *>(cookie);
    if (self->refused_) ++self->after_refusal_;
    // What fits is taken; a short count is the refusal, as write(2) gives
    // it on a disk that fills up in the middle of a request.
    const size_t k = n < self->room_ ? n : self->room_;
    self->taken_.append(data, k);
    self->room_ -= k;
    if (k < n) {
      self->refused_ = true;
      errno = ENOSPC;
    }
    return k == 0 && n > 0 ? -1 : static_cast<ssize_t>(k);
  }

  size_t room_;
  std::string taken_;
  bool refused_ = false;
  int after_refusal_ = 0;
  FILE *file_ = nullptr;
};

// Runs `write` (one writer call on the stream it is given, returning the
// writer's status) on streams with room for no byte, for a few bytes, for
// all but the last byte of `full` (its complete output) and for all of it.
// Where the output does not fit, the writer must say so (-1, errno ENOSPC),
// have written the start of its output and offer nothing after the refusal
// (without the stop, the tables' larger values are offered many blocks more).
inline void expect_refusals_reported(const std::string &full,
                                     const std::function<int(FILE *)> &write) {
  const size_t n = full.size();
  for (const size_t room : {size_t{0}, size_t{1}, size_t{7}, size_t{31}, n / 2, n - 1, n}) {
    if (room > n) continue;
    SCOPED_TRACE(::testing::Message() << "room for " << room << " of " << n << " bytes");
    refusing_output out(room);
    errno = 0;
    const int status = write(out.get());
    if (room == n) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(out.taken(), full);
      continue;
    }
    EXPECT_EQ(status, -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(out.taken(), full.substr(0, room));
    // The C library may try the rest of the refused call once more; the
    // writer itself offers nothing after it.
    EXPECT_LE(out.offered_after_refusal(), 1);
  }
}
