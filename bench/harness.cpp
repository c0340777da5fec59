// The shared harness of the benchmarks.
#include "harness.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>

namespace bench {

using clock_type = std::chrono::steady_clock;

// Reads a steady clock on both sides of the call, so a change of the system time cannot distort a
// figure.
double seconds_of(const std::function<void()> &f) {
  const auto t0 = clock_type::now();
  f();
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

// Takes its argument by value because it sorts it, leaving the caller's times in the order of the
// rounds. An even number of values gives the mean of the middle two: 1, 2, 4, 9 gives 3.
double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double largest_difference(const double *a, const double *b, size_t n) {
  double worst = 0;
  for (size_t t = 0; t < n; ++t) worst = std::max(worst, std::abs(a[t] - b[t]));
  return worst;
}

// One round of c: its warm-up calls untimed, then the mean of its repeats.
static void time_round(contender &c) {
  for (int k = 0; k < c.warm; ++k) c.run();
  c.times.push_back(seconds_of([&c] {
                      for (int k = 0; k < c.repeat; ++k) c.run();
                    }) /
                    c.repeat);
}

void time_interleaved(std::vector<contender> &all, int rounds) {
  for (int r = 0; r < rounds; ++r)
    for (size_t i = 0; i < all.size(); ++i) {
      // With three contenders, round 0 runs 0, 1, 2 and round 1 runs 1, 2, 0, so each takes its
      // turn at going first.
      contender &c = all[(r + i) % all.size()];
      // A contender with fewer rounds sits out the later ones, so a slow one can have a median of
      // fewer samples.
      if (r < c.rounds) time_round(c);
    }
}

void time_shuffled(std::vector<contender> &all, int rounds) {
  std::vector<size_t> order(all.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Made once outside the loop: each round draws on from the last, yet a rerun with the same build
  // repeats the same orders.
  std::mt19937 draw(12345);
  for (int r = 0; r < rounds; ++r) {
    std::shuffle(order.begin(), order.end(), draw);
    for (size_t i : order) {
      contender &c = all[i];
      if (r < c.rounds) time_round(c);
    }
  }
}

int repeat_for(int64_t count) {
  // count must be above zero. 4096 elements give 262144 / 4096 = 64 calls, while 200000 round down
  // to 1.
  return count >= (int64_t{1} << 18) ? 1 : static_cast<int>((int64_t{1} << 18) / count);
}

void add_fftw_forms(std::vector<contender> &all, const std::vector<fftw_form> &forms, int rounds) {
  for (const fftw_form &f : forms)
    all.push_back({std::string("fftw ") + f.mark, f.run, rounds, {}});
}

// all[first + i] must belong to forms[i], the order add_fftw_forms appends them in.
fftw_best fastest_fftw(const std::vector<contender> &all, size_t first,
                       const std::vector<fftw_form> &forms) {
  fftw_best best{INFINITY, ""};
  for (size_t i = 0; i < forms.size(); ++i) {
    const double t = median(all[first + i].times);
    // A NaN median, from a form with no times, fails this test and cannot win. With no winner the
    // result stays infinite with an empty mark.
    if (t < best.seconds) best = {t, forms[i].mark};
  }
  return best;
}

table_row time_table_row(const char *entry, shape s, int64_t count, int rounds,
                         std::vector<contender> &all, const std::vector<fftw_form> &forms) {
  // A warm-up call of each first.
  for (contender &c : all) {
    c.run();
    c.repeat = repeat_for(count);
  }
  time_interleaved(all, rounds);
  // The floors start as NaN, which the printing and the csv treat as absent until the caller fills
  // them in.
  table_row row{entry, s, 0, 0, 0, "", false, 0, {NAN, NAN}};
  row.zorvik = median(all[0].times);
  row.plain = median(all[1].times);
  const fftw_best fftw = fastest_fftw(all, 2, forms);
  row.fftw = fftw.seconds;
  row.fftw_mark = fftw.mark;
  return row;
}

void csv_row(FILE *csv, const char *table, const std::string &entry, shape s, int threads,
             double zorvik, double fftw, floors f) {
  if (csv == nullptr) return;
  std::fprintf(csv, "%s,%s,%d,%d,%d,%d,%.6f,%.6f,", table, entry.c_str(), s.d0, s.d1, s.d2, threads,
               zorvik * 1e3, fftw * 1e3);
  // Empty where there is no floor.
  if (!std::isnan(f.arithmetic)) std::fprintf(csv, "%.6f", f.arithmetic * 1e3);
  // Written whether or not the arithmetic floor was, so that the memory floor keeps its column.
  std::fputc(',', csv);
  if (!std::isnan(f.memory)) std::fprintf(csv, "%.6f", f.memory * 1e3);
  std::fputc('\n', csv);
  std::fflush(csv);
}

void print_row(const table_row &r) {
  char shape_text[64];
  std::snprintf(shape_text, sizeof shape_text, "%dx%dx%d", r.s.d0, r.s.d1, r.s.d2);
  // Seven characters wide, as "%6.2fx" gives for ordinary ratios, which keeps the column aligned.
  char memory[16] = "      -";
  if (!std::isnan(r.floor.memory))
    std::snprintf(memory, sizeof memory, "%6.2fx", r.zorvik / r.floor.memory);
  std::printf(
      "| %-11s | %-11s | %10.2f | %9.3f | %9.3f %-5s | %6.2fx | %6.2fx | %s | %7.0fx | %-5s | "
      "%8.1e |\n",
      r.entry.c_str(), shape_text, r.plain * 1e3, r.zorvik * 1e3, r.fftw * 1e3, r.fftw_mark,
      r.zorvik / r.fftw, r.zorvik / r.floor.arithmetic, memory, r.plain / r.zorvik,
      r.exact ? "yes" : "NO", r.fftw_difference);
  std::fflush(stdout);
}

double relative_difference(const std::vector<double> &a, const double *b) {
  double scale = 0;
  for (double x : a) scale = std::max(scale, std::abs(x));
  // b must hold at least a.size() values. When a is all zeros or empty the divisor is 1, so the
  // result is the absolute difference and not a division by zero.
  return largest_difference(a.data(), b, a.size()) / (scale > 0 ? scale : 1);
}

}  // namespace bench
