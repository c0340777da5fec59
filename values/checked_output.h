// Output calls that keep the first failure, for the writers of the value
// formats: a full disk, a closed pipe or a file-size limit must reach the
// caller, not vanish in a buffer.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdio>

// After the first failed call nothing more is written (a value of 8 MiB
// would otherwise be offered to a closed pipe a block at a time), and
// status() gives -1 with errno set to that call's error; 0 while all went
// well.
class checked_output {
 public:
  explicit checked_output(FILE *out) : out_(out) {}

  bool ok() const { return error_ == 0; }
  FILE *stream() const { return out_; }

  // The stream's error flag is asked too: fwrite reports a whole count
  // when only the flush of its buffer failed ("the data is in the
  // buffer"), and sets the flag.
  bool write(const void *data, size_t n) {
    if (ok() && n > 0 && (std::fwrite(data, 1, n, out_) != n || std::ferror(out_))) fail();
    return ok();
  }
  bool put(char c) { return write(&c, 1); }
  // The result of a call that printed on stream() itself (fprintf and the
  // scalar writers): negative on an output error.
  bool printed(int result) {
    if (ok() && (result < 0 || std::ferror(out_))) fail();
    return ok();
  }

  int status() const {
    if (ok()) return 0;
    errno = error_;
    return -1;
  }

 private:
  void fail() { error_ = errno != 0 ? errno : EIO; }

  FILE *out_;
  int error_ = 0;
};
