// Text and binary I/O of a 1x1024x1024 f64 array, per element: the value
// format readers and writers against the plain sscanf/printf element path
// (tests/values/plain_f64.h), and the binary format against memcpy and a
// bare write(2).
//
//   cmake --build BUILD --target io_bench && BUILD/io_bench
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "f64_text.h"
#include "plain_f64.h"
#include "test_support.h"
#include "values/binary.h"
#include "values/primtypes.h"
#include "values/text_array.h"

namespace {

constexpr int64_t shape[3] = {1, 1024, 1024};
constexpr int64_t count = shape[0] * shape[1] * shape[2];

// Values of the size a transform result has: a few digits before the point.
const std::vector<double> &elements() {
  static const std::vector<double> v = random_values(count, 1, 1000.0);
  return v;
}

const std::string &array_text() {
  static const std::string text =
      captured([](FILE *out) { write_str_array(out, &f64_info, elements().data(), shape, 3); });
  return text;
}

const std::string &array_binary() {
  static const std::string bytes =
      captured([](FILE *out) { write_bin_array(out, &f64_info, elements().data(), shape, 3); });
  return bytes;
}

// Seconds per element, shown as ns.
void per_element(benchmark::State &state, int64_t n) {
  state.counters["per_element"] =
      benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The whole array written as text to a temporary file.
void text_write(benchmark::State &state, const primtype_info *type) {
  FILE *out = std::tmpfile();
  for (auto _ : state) {
    std::rewind(out);
    write_str_array(out, type, elements().data(), shape, 3);
    std::fflush(out);
  }
  std::fclose(out);
  per_element(state, count);
}

// The whole array read back from its text in memory.
void text_read(benchmark::State &state, const primtype_info *type) {
  std::string text = array_text();
  for (auto _ : state) {
    FILE *in = fmemopen(text.data(), text.size(), "r");
    void *data = nullptr;
    int64_t got[3];
    std::string error;
    if (read_str_array(in, type, 3, &data, got, &error) != read_ok) {
      state.SkipWithError("text read failed");
    }
    benchmark::DoNotOptimize(data);
    std::free(data);
    std::fclose(in);
  }
  per_element(state, count);
}

void BM_text_write_fast(benchmark::State &state) { text_write(state, &f64_info); }
void BM_text_write_printf(benchmark::State &state) { text_write(state, &plain_f64_info); }
void BM_text_read_fast(benchmark::State &state) { text_read(state, &f64_info); }
void BM_text_read_sscanf(benchmark::State &state) { text_read(state, &plain_f64_info); }

// One element literal alone, without the stream or the tokenizer.
void BM_literal_format_fast(benchmark::State &state) {
  char text[f64_literal_capacity];
  for (auto _ : state) {
    for (const double v : elements()) {
      benchmark::DoNotOptimize(format_f64_literal(text, v));
    }
  }
  per_element(state, count);
}

void BM_literal_format_snprintf(benchmark::State &state) {
  char text[f64_literal_capacity];
  for (auto _ : state) {
    for (const double v : elements()) {
      benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%.6ff64", v));
    }
  }
  per_element(state, count);
}

// The tokens of the text, each parsed by a scalar reader.
void literal_parse(benchmark::State &state, text_reader reader) {
  std::vector<std::string> tokens;
  for (size_t i = 0; i < 1 << 16; ++i) {
    char text[f64_literal_capacity];
    tokens.emplace_back(text, format_f64_literal(text, elements()[i]));
  }
  for (auto _ : state) {
    for (const std::string &t : tokens) {
      char token[128];
      std::memcpy(token, t.c_str(), t.size() + 1);
      double v;
      benchmark::DoNotOptimize(reader(token, &v));
      benchmark::DoNotOptimize(v);
    }
  }
  per_element(state, static_cast<int64_t>(tokens.size()));
}

void BM_literal_parse_fast(benchmark::State &state) { literal_parse(state, read_str_f64); }
void BM_literal_parse_sscanf(benchmark::State &state) { literal_parse(state, plain_read_f64); }

// Binary output through a real file (block writes go straight to the file)
// and into memory.
void BM_binary_write_tmpfile(benchmark::State &state) {
  FILE *out = std::tmpfile();
  for (auto _ : state) {
    std::rewind(out);
    write_bin_array(out, &f64_info, elements().data(), shape, 3);
    std::fflush(out);
  }
  std::fclose(out);
  per_element(state, count);
}

// The same bytes in one write(2), without stdio: what the kernel costs.
void BM_raw_write_tmpfile(benchmark::State &state) {
  FILE *out = std::tmpfile();
  const int fd = fileno(out);
  for (auto _ : state) {
    if (pwrite(fd, array_binary().data(), array_binary().size(), 0) < 0) {
      state.SkipWithError("pwrite failed");
    }
  }
  std::fclose(out);
  per_element(state, count);
}

void BM_binary_write_fmemopen(benchmark::State &state) {
  std::string buf(array_binary().size() + 1, '\0');
  for (auto _ : state) {
    FILE *out = fmemopen(buf.data(), buf.size(), "w");
    write_bin_array(out, &f64_info, elements().data(), shape, 3);
    std::fclose(out);
  }
  per_element(state, count);
}

void binary_read(benchmark::State &state, FILE *in) {
  for (auto _ : state) {
    std::rewind(in);
    std::getc(in);  // the marker, as the runner reads it
    void *data = nullptr;
    int64_t got[3];
    std::string error;
    if (read_bin_array(in, &f64_info, 3, &data, got, &error) != read_ok) {
      state.SkipWithError("binary read failed");
    }
    benchmark::DoNotOptimize(data);
    std::free(data);
  }
  per_element(state, count);
}

void BM_binary_read_tmpfile(benchmark::State &state) {
  FILE *in = std::tmpfile();
  std::fwrite(array_binary().data(), 1, array_binary().size(), in);
  std::fflush(in);
  binary_read(state, in);
  std::fclose(in);
}

void BM_binary_read_fmemopen(benchmark::State &state) {
  std::string bytes = array_binary();
  FILE *in = fmemopen(bytes.data(), bytes.size(), "r");
  binary_read(state, in);
  std::fclose(in);
}

// Memory speed for comparison: a fresh buffer filled by memcpy, as the
// binary reader fills a fresh malloc'd block.
void BM_memcpy_fresh_block(benchmark::State &state) {
  const auto bytes = static_cast<size_t>(count) * sizeof(double);
  for (auto _ : state) {
    void *dst = std::malloc(bytes);
    std::memcpy(dst, elements().data(), bytes);
    benchmark::DoNotOptimize(dst);
    std::free(dst);
  }
  per_element(state, count);
}

}  // namespace

BENCHMARK(BM_text_write_fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_write_printf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_read_fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_text_read_sscanf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_literal_format_fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_literal_format_snprintf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_literal_parse_fast)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_literal_parse_sscanf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_binary_write_tmpfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_raw_write_tmpfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_binary_write_fmemopen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_binary_read_tmpfile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_binary_read_fmemopen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memcpy_fresh_block)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
