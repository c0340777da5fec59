// The text form of arrays: reader and writer.
#include "values/text_array.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "checked_output.h"
#include "f64_text.h"
#include "values/tokens.h"

namespace {

bool is(const char *token, const char *text) { return std::strcmp(token, text) == 0; }

// A dimension of the empty form: a decimal int64 with an optional sign at
// the start of the token; what follows the digits is ignored ([4x] is 4).
// The writer prints every int64, so all of them are read back; a value
// past int64 is refused and leaves ERANGE for the message.  Whether the
// shape suits a computation is for the computation to say.
bool read_dimension(const char *token, int64_t *dim) {
  static_assert(sizeof(long long) == sizeof(int64_t));
  const int saved_errno = errno;
  errno = 0;
  char *end = nullptr;
  const long long value = std::strtoll(token, &end, 10);
  // strtoll would skip leading blanks; a token holds none.
  if (end == token || errno == ERANGE) {
    if (errno != ERANGE) errno = saved_errno;
    return false;
  }
  errno = saved_errno;
  *dim = value;
  return true;
}

// empty([d1]...[dr-1]type): the first dimension is 0 and not written.
// `token` is the first token of the value, already read.
read_status read_empty_form(token_reader &tokens, const primtype_info *type, int8_t rank,
                            const char *token, int64_t *shape) {
  char tok[token_capacity];
  if (!is(token, "empty")) {
    return read_malformed;
  }
  tokens.next(tok);
  if (!is(tok, "(")) {
    return read_malformed;
  }
  for (int i = 1; i < rank; ++i) {
    tokens.next(tok);
    if (!is(tok, "[")) {
      return read_malformed;
    }
    const bool whole = tokens.next(tok);
    if (!read_dimension(tok, &shape[i]) || !whole) {
      return read_malformed;
    }
    tokens.next(tok);
    if (!is(tok, "]")) {
      return read_malformed;
    }
  }
  tokens.next(tok);
  if (!is(tok, type->type_name)) {
    return read_malformed;
  }
  tokens.next(tok);
  if (!is(tok, ")")) {
    return read_malformed;
  }
  shape[0] = 0;
  return read_ok;
}

read_status no_memory(uint64_t elements, std::string *error) {
  *error = "Cannot allocate memory for " + std::to_string(elements) + " elements of the input.\n";
  return read_no_memory;
}

// Grows *data to hold `elements` elements of `size` bytes.
bool reserve(char **data, int64_t elements, int32_t size) {
  int64_t bytes;
  if (__builtin_mul_overflow(elements, static_cast<int64_t>(size), &bytes)) {
    return false;
  }
  void *grown = std::realloc(*data, static_cast<size_t>(bytes));
  if (grown == nullptr) {
    return false;
  }
  *data = static_cast<char *>(grown);
  return true;
}

// The bracket form, after its r opening brackets.  count[d] is the number
// of items read so far in the open row at depth d; known[d] says whether
// shape[d] has been fixed by the first row closed at that depth.
struct bracket_reader {
  token_reader &tokens;
  const primtype_info *type;
  int8_t rank;
  int64_t *shape;
  int64_t *count;
  bool *known;
  char *data = nullptr;
  int64_t n = 0;
  int64_t cap = 0;

  bool open_row(int *d, bool *first) const {
    if (*d == rank - 1) {
      return false;  // elements, not rows, belong in the innermost rows
    }
    ++*d;
    count[*d] = 0;
    *first = true;
    return true;
  }

  // `whole` is what the tokenizer said of tok.  A cut token is parsed all
  // the same before it is refused, so errno tells the same story for every
  // token too long to fit.
  read_status store(int d, char *tok, bool whole, std::string *error) {
    if (d != rank - 1) {
      return read_malformed;  // an element where a row belongs
    }
    if (n == cap) {
      const uint64_t wanted = static_cast<uint64_t>(cap) * 2;
      if (wanted > INT64_MAX || !reserve(&data, static_cast<int64_t>(wanted), type->size)) {
        return no_memory(wanted, error);
      }
      cap = static_cast<int64_t>(wanted);
    }
    if (type->read_str(tok, data + n * type->size) != 0 || !whole) {
      return read_malformed;
    }
    ++n;
    ++count[rank - 1];
    return read_ok;
  }

  read_status run(std::string *error) {
    if (!reserve(&data, 16, type->size)) {
      return no_memory(16, error);
    }
    cap = 16;
    int d = rank - 1;
    bool first = true;  // no item yet, or only comma-led ones, in the open row
    char tok[token_capacity];
    for (;;) {
      bool whole = tokens.next(tok);
      if (is(tok, "]")) {
        if (!known[d]) {
          shape[d] = count[d];
          known[d] = true;
        } else if (count[d] != shape[d]) {
          return read_malformed;  // a row of another length than the first
        }
        if (d == 0) {
          return read_ok;
        }
        --d;
        ++count[d];
      } else if (is(tok, ",")) {
        whole = tokens.next(tok);
        if (is(tok, "[")) {
          if (!open_row(&d, &first)) {
            return read_malformed;
          }
        } else if (const read_status st = store(d, tok, whole, error); st != read_ok) {
          return st;
        }
      } else if (tok[0] == '\0' || !first) {
        // End of input, or a further item without a comma before it.
        return read_malformed;
      } else if (is(tok, "[")) {
        if (!open_row(&d, &first)) {
          return read_malformed;
        }
      } else {
        if (const read_status st = store(d, tok, whole, error); st != read_ok) {
          return st;
        }
        first = false;
      }
    }
  }
};

// The number of elements in one item of an array of this shape.
int64_t slice_size(const int64_t *shape, int8_t rank) {
  int64_t n = 1;
  for (int i = 1; i < rank; ++i) {
    n *= shape[i];
  }
  return n;
}

// Collects the text of a value and writes it out in large blocks, so the
// stream sees a few big writes rather than one call per element.  After a
// failed write it takes no more text (see checked_output).
class text_sink {
 public:
  explicit text_sink(FILE *out) : out_(out) {}
  text_sink(const text_sink &) = delete;
  text_sink &operator=(const text_sink &) = delete;

  bool ok() const { return out_.ok(); }
  void put(char c) {
    room(1);
    buf_[len_++] = c;
  }
  void put(const char *text, size_t n) {
    room(n);
    std::memcpy(buf_ + len_, text, n);
    len_ += n;
  }
  void put_f64(double v) {
    room(f64_literal_capacity);
    len_ = static_cast<size_t>(format_f64_literal(buf_ + len_, v) - buf_);
  }
  // A writer that prints on the stream directly, given what is collected
  // so far is out first.
  void print(text_writer write_str, const void *value) {
    flush();
    if (out_.ok()) out_.printed(write_str(out_.stream(), value));
  }
  // Writes out what is left; 0, or -1 with errno of the first failure.
  int finish() {
    flush();
    return out_.status();
  }

 private:
  void room(size_t n) {
    if (sizeof buf_ - len_ < n) {
      flush();
    }
  }
  void flush() {
    out_.write(buf_, len_);
    len_ = 0;
  }

  checked_output out_;
  size_t len_ = 0;
  char buf_[1 << 16];
};

void write_rows(text_sink &sink, const primtype_info *type, const char *data, const int64_t *shape,
                int8_t rank) {
  const int64_t slice = slice_size(shape, rank);
  // f64 elements are formatted in place; the text is write_str_f64's.
  const bool f64_text = type->write_str == write_str_f64;
  sink.put('[');
  for (int64_t i = 0; i < shape[0] && sink.ok(); ++i) {
    if (i > 0) {
      sink.put(", ", 2);
    }
    const char *item = data + i * slice * type->size;
    if (rank > 1) {
      write_rows(sink, type, item, shape + 1, static_cast<int8_t>(rank - 1));
    } else if (f64_text) {
      double v;
      std::memcpy(&v, item, sizeof v);
      sink.put_f64(v);
    } else {
      sink.print(type->write_str, item);
    }
  }
  sink.put(']');
}

// The reader proper; read_str_array words the message of a malformed value.
read_status read_value(FILE *in, const primtype_info *type, int8_t rank, void **data,
                       int64_t *shape, std::string *error) {
  *data = nullptr;
  if (rank < 1) {
    return read_malformed;
  }
  // One reader for the whole value: the character after its last token is
  // pushed back when it goes out of scope.
  token_reader tokens(in);
  char tok[token_capacity];
  for (int i = 0; i < rank; ++i) {
    tokens.next(tok);
    if (!is(tok, "[")) {
      return i == 0 ? read_empty_form(tokens, type, rank, tok, shape) : read_malformed;
    }
  }
  // One block for the per-depth counts and flags.
  void *state = std::calloc(static_cast<size_t>(rank), sizeof(int64_t) + sizeof(bool));
  if (state == nullptr) {
    *error = "Cannot allocate memory to read the input.\n";
    return read_no_memory;
  }
  bracket_reader reader{tokens,
                        type,
                        rank,
                        shape,
                        static_cast<int64_t *>(state),
                        reinterpret_cast<bool *>(static_cast<int64_t *>(state) + rank)};
  const read_status st = reader.run(error);
  std::free(state);
  if (st != read_ok) {
    std::free(reader.data);
    return st;
  }
  *data = reader.data;
  return read_ok;
}

// The message of a value that is not acceptable, with the errno that
// reading it left.
std::string malformed_message(const primtype_info *type, int8_t rank, int error_number) {
  std::string dims;
  for (int i = 0; i < rank; ++i) {
    dims += "[]";
  }
  return "Cannot read input #0 of type " + dims + type->type_name +
         " (errno: " + std::strerror(error_number) + ").\n";
}

}  // namespace

read_status read_str_array(FILE *in, const primtype_info *type, int8_t rank, void **data,
                           int64_t *shape, std::string *error) {
  const read_status st = read_value(in, type, rank, data, shape, error);
  // errno is taken as the reader leaves it, before anything else can set it.
  if (st == read_malformed) *error = malformed_message(type, rank, errno);
  return st;
}

int write_str_array(FILE *out, const primtype_info *type, const void *data, const int64_t *shape,
                    int8_t rank) {
  if (rank == 0) {
    checked_output single(out);
    single.printed(type->write_str(out, data));
    return single.status();
  }
  for (int i = 0; i < rank; ++i) {
    if (shape[i] == 0) {
      // No elements at all: the whole value is written in the empty form,
      // which cannot show the first dimension.
      checked_output empty(out);
      empty.printed(std::fputs("empty(", out));
      for (int j = 1; j < rank && empty.ok(); ++j) {
        empty.printed(std::fprintf(out, "[%lld]", static_cast<long long>(shape[j])));
      }
      if (empty.ok()) empty.printed(std::fputs(type->type_name, out));
      if (empty.ok()) empty.put(')');
      return empty.status();
    }
  }
  text_sink sink(out);
  write_rows(sink, type, static_cast<const char *>(data), shape, rank);
  return sink.finish();
}
