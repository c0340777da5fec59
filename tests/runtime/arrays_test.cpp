// Public f64 array handles and the opaque complex matrix.
#include <pthread.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <vector>

#include "context_fixture.h"

// The hidden test hook of the memory blocks: refuse the (n+1)-th allocation.
extern int64_t zrt_fail_alloc_after;

namespace {

using handles = logged_context;

// Counts up in steps of one from first: n = 3 and first = 0.5 give 0.5, 1.5, 2.5. The tests use
// starts and lengths for which each value is exact in a double, so results can be compared with
// ==. For n = 0 the vector is empty.
std::vector<double> iota_values(size_t n, double first) {
  std::vector<double> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Tries the lock instead of waiting for it, so a call that returned with the mutex held shows as a
// failure and not as a test that hangs. A failed ASSERT leaves this helper before the unlock,
// which would otherwise release a lock not taken here; the calling test goes on.
void expect_lock_free(zorvik_context *ctx) {
  ASSERT_EQ(pthread_mutex_trylock(&ctx->mutex), 0) << "lock left held";
  pthread_mutex_unlock(&ctx->mutex);
}

// Follows one handle from creation to release: 3 x 4 doubles of 8 bytes are the 96 bytes that both
// logs and current_bytes must show.
TEST_F(handles, round_trip_2d_with_log) {
  std::vector<double> host = iota_values(12, 0.5);
  zorvik_f64_2d *arr = nullptr;
  EXPECT_EQ(stderr_of([&] { arr = zorvik_new_f64_2d(ctx, host.data(), 3, 4); }),
            "Allocating 96 bytes for arr->mem in default space (then allocated: 96 bytes) "
            "(new peak).\n");
  ASSERT_NE(arr, nullptr);
  expect_lock_free(ctx);
  EXPECT_EQ(ctx->current_bytes, 96);
  const int64_t *shape = zorvik_shape_f64_2d(ctx, arr);
  EXPECT_EQ(shape[0], 3);
  EXPECT_EQ(shape[1], 4);

  // The host's data is copied, not kept.
  host.assign(12, -1.0);
  std::vector<double> out(12, 0.0);
  EXPECT_EQ(zorvik_values_f64_2d(ctx, arr, out.data()), 0);
  // Compared with a newly made sequence, since host holds -1 throughout by now.
  EXPECT_EQ(out, iota_values(12, 0.5));
  expect_lock_free(ctx);

  // Starts at a value other than success, so that the check below depends on what the release
  // returned.
  int status = -1;
  // The handle held the one reference, so the count falls to 0 and the line about freed bytes
  // follows. With a reference left, the log would end after its first sentence.
  EXPECT_EQ(stderr_of([&] { status = zorvik_free_f64_2d(ctx, arr); }),
            "Unreferencing block arr->mem (allocated as arr->mem) in default space: 0 "
            "references remaining.\n"
            "96 bytes freed (now allocated: 0 bytes)\n");
  EXPECT_EQ(status, 0);
  expect_lock_free(ctx);
}

TEST_F(handles, round_trip_3d_row_major) {
  std::vector<double> host(2 * 3 * 4);
  // Each value spells its own index, so a wrong stride or a swapped axis shows at once: element
  // (1, 2, 3) is 123 and lies at (1 * 3 + 2) * 4 + 3 = 23, the last of the 24.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 4; ++k) host[(i * 3 + j) * 4 + k] = 100 * i + 10 * j + k;
  testing::internal::CaptureStderr();
  zorvik_f64_3d *arr = zorvik_new_f64_3d(ctx, host.data(), 2, 3, 4);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Allocating 192 bytes for arr->mem in default space (then allocated: 192 bytes) "
            "(new peak).\n");
  ASSERT_NE(arr, nullptr);

  const int64_t *shape = zorvik_shape_f64_3d(ctx, arr);
  // A second call must return the same pointer, so a host may hold on to the shape while the
  // handle lives.
  EXPECT_EQ(shape, zorvik_shape_f64_3d(ctx, arr));
  EXPECT_EQ((std::array{shape[0], shape[1], shape[2]}), (std::array<int64_t, 3>{2, 3, 4}));

  std::vector<double> out(host.size());
  EXPECT_EQ(zorvik_values_f64_3d(ctx, arr, out.data()), 0);
  EXPECT_EQ(out, host);

  // The raw pointer is the handle's memory: stable, and writes are seen.
  unsigned char *raw = zorvik_values_raw_f64_3d(ctx, arr);
  EXPECT_EQ(raw, zorvik_values_raw_f64_3d(ctx, arr));
  // Writes to element (1, 2, 3) past the library, at position 23. The copy read back below must
  // then differ from host there.
  reinterpret_cast<double *>(raw)[(1 * 3 + 2) * 4 + 3] = -7.25;
  EXPECT_EQ(zorvik_values_f64_3d(ctx, arr, out.data()), 0);
  EXPECT_EQ(out[23], -7.25);

  // The capture keeps the release log out of the test's output. Its text is thrown away here,
  // because the 2-D round trip already checks it.
  testing::internal::CaptureStderr();
  EXPECT_EQ(zorvik_free_f64_3d(ctx, arr), 0);
  testing::internal::GetCapturedStderr();
}

TEST_F(handles, raw_pointer_2d_is_the_memory) {
  double host[6] = {1, 2, 3, 4, 5, 6};
  testing::internal::CaptureStderr();
  zorvik_f64_2d *arr = zorvik_new_f64_2d(ctx, host, 2, 3);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(arr, nullptr);
  unsigned char *raw = zorvik_values_raw_f64_2d(ctx, arr);
  EXPECT_EQ(raw, zorvik_values_raw_f64_2d(ctx, arr));
  // Ties the public accessor to the record's own field: the pointer is the block itself and not a
  // copy made for the host.
  EXPECT_EQ(raw, arr->mem.data);
  // Position 4 is row 1, column 1 of the 2 x 3 array (1 * 3 + 1). Its neighbour at position 5 is
  // checked too, to see that the write changed one element.
  reinterpret_cast<double *>(raw)[4] = 50;
  double out[6] = {};
  zorvik_values_f64_2d(ctx, arr, out);
  EXPECT_EQ(out[4], 50);
  EXPECT_EQ(out[5], 6);
  testing::internal::CaptureStderr();
  zorvik_free_f64_2d(ctx, arr);
  testing::internal::GetCapturedStderr();
}

TEST_F(handles, raw_forms_copy_from_the_offset) {
  // Six elements from index 2 on reach index 7, the last of host. An offset taken in elements
  // instead of bytes would start at index 16, outside the array.
  const double host[8] = {10, 11, 12, 13, 14, 15, 16, 17};
  auto *bytes = reinterpret_cast<const unsigned char *>(host);
  testing::internal::CaptureStderr();
  // Offset 16 starts at the third element.
  zorvik_f64_2d *a = zorvik_new_raw_f64_2d(ctx, bytes, 16, 2, 3);
  // The offset is signed: -16 from the fifth element starts at the third too.
  zorvik_f64_3d *b = zorvik_new_raw_f64_3d(ctx, bytes + 32, -16, 1, 2, 3);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::vector<double> want = {12, 13, 14, 15, 16, 17};
  std::vector<double> out(6);
  zorvik_values_f64_2d(ctx, a, out.data());
  EXPECT_EQ(out, want);
  // Cleared in between, so that the second comparison cannot pass on the values copied from the
  // first handle.
  out.assign(6, 0);
  zorvik_values_f64_3d(ctx, b, out.data());
  EXPECT_EQ(out, want);
  testing::internal::CaptureStderr();
  zorvik_free_f64_2d(ctx, a);
  zorvik_free_f64_3d(ctx, b);
  testing::internal::GetCapturedStderr();
}

// Covers a zero in the first and in the last dimension, and the raw form. The logs carry no "(new
// peak)", because 0 bytes do not exceed the peak of 0 that a new context starts with.
TEST_F(handles, empty_arrays_copy_nothing) {
  zorvik_f64_2d *a = nullptr;
  zorvik_f64_3d *b = nullptr;
  zorvik_f64_2d *c = nullptr;
  // Null data is fine for an empty array, even with huge other dimensions:
  // the byte count is 0.
  EXPECT_EQ(stderr_of([&] {
              a = zorvik_new_f64_2d(ctx, nullptr, 0, 5);
              // INT64_MAX times INT64_MAX overflows when multiplied from the left, before the zero
              // is reached. The constructor has to give 0 bytes here and not an overflow error.
              b = zorvik_new_f64_3d(ctx, nullptr, INT64_MAX, INT64_MAX, 0);
              c = zorvik_new_raw_f64_2d(ctx, nullptr, 0, 3, 0);
            }),
            "Allocating 0 bytes for arr->mem in default space (then allocated: 0 bytes).\n"
            "Allocating 0 bytes for arr->mem in default space (then allocated: 0 bytes).\n"
            "Allocating 0 bytes for arr->mem in default space (then allocated: 0 bytes).\n");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(a->mem.size, 0);
  EXPECT_EQ(zorvik_shape_f64_2d(ctx, a)[0], 0);
  EXPECT_EQ(zorvik_shape_f64_2d(ctx, a)[1], 5);
  // The huge extent is kept in the shape as given, although no element stands behind it.
  EXPECT_EQ(zorvik_shape_f64_3d(ctx, b)[1], INT64_MAX);

  // Serves as the output of an empty copy: a single element written by mistake would replace the
  // 3.5. The 3-D copy after it gets a null output, which is accepted because there is nothing to
  // write.
  double sentinel = 3.5;
  EXPECT_EQ(zorvik_values_f64_2d(ctx, a, &sentinel), 0);
  EXPECT_EQ(zorvik_values_f64_3d(ctx, b, nullptr), 0);
  EXPECT_EQ(sentinel, 3.5);
  testing::internal::CaptureStderr();
  zorvik_free_f64_2d(ctx, a);
  zorvik_free_f64_3d(ctx, b);
  zorvik_free_f64_2d(ctx, c);
  testing::internal::GetCapturedStderr();
}

// Source and destination are the same 32 bytes here. The standard leaves memcpy undefined for
// overlapping ranges, so the copy behind this call must keep to a form that permits overlap.
TEST_F(handles, values_may_overlap_the_memory) {
  double host[4] = {1, 2, 3, 4};
  testing::internal::CaptureStderr();
  zorvik_f64_2d *arr = zorvik_new_f64_2d(ctx, host, 1, 4);
  testing::internal::GetCapturedStderr();
  ASSERT_NE(arr, nullptr);
  double *mem = reinterpret_cast<double *>(zorvik_values_raw_f64_2d(ctx, arr));
  // Copying onto the handle's own memory leaves it as it was.
  EXPECT_EQ(zorvik_values_f64_2d(ctx, arr, mem), 0);
  EXPECT_EQ((std::array{mem[0], mem[1], mem[2], mem[3]}), (std::array{1.0, 2.0, 3.0, 4.0}));
  testing::internal::CaptureStderr();
  zorvik_free_f64_2d(ctx, arr);
  testing::internal::GetCapturedStderr();
}

TEST_F(handles, release_of_shared_memory_keeps_it) {
  double host[2] = {1, 2};
  testing::internal::CaptureStderr();
  zorvik_f64_2d *arr = zorvik_new_f64_2d(ctx, host, 1, 2);
  // Zeroed first, so that memblock_share finds a block that refers to nothing and has no earlier
  // reference to give up.
  memblock extra{};
  memblock_share(ctx, &extra, &arr->mem, "extra");
  testing::internal::GetCapturedStderr();
  ASSERT_NE(arr, nullptr);
  // The block has two references, so releasing the handle takes the count from 2 to 1. The log
  // therefore has no line about freed bytes, and the 16 bytes stay counted below.
  EXPECT_EQ(stderr_of([&] { zorvik_free_f64_2d(ctx, arr); }),
            "Unreferencing block arr->mem (allocated as arr->mem) in default space: 1 "
            "references remaining.\n");
  EXPECT_EQ(ctx->current_bytes, 16);
  // Read through the second reference after the handle is gone: the elements must have outlived
  // it.
  EXPECT_EQ(reinterpret_cast<double *>(extra.data)[1], 2);
  testing::internal::CaptureStderr();
  // Drops the last reference. Without this the 16 bytes would still be allocated when the test
  // ends.
  memblock_unref(ctx, &extra, "extra");
  testing::internal::GetCapturedStderr();
}

// A complex matrix put together by hand, each part under its own tag, so
// that the release order shows in the log.
zorvik_f64_2d *part(zorvik_context *ctx, const char *tag) {
  // The caller puts the result into a complex record and releases it with
  // zorvik_free_opaque_arr_c_2d, which gives back both parts.
  auto *arr = static_cast<zorvik_f64_2d *>(std::malloc(sizeof(zorvik_f64_2d)));
  // malloc leaves the fields indeterminate. The count cell must be null before memblock_alloc is
  // given the block, or a stray pointer could pass for an older reference.
  arr->mem.count_cell = nullptr;
  // 32 bytes are the four doubles of the 2 x 2 shape set below. Size and shape are set apart here,
  // so a change to one needs the same change to the other. The elements are left without values.
  memblock_alloc(ctx, &arr->mem, 32, tag);
  arr->shape[0] = 2;
  arr->shape[1] = 2;
  return arr;
}

TEST_F(handles, opaque_release_goes_real_then_imaginary) {
  testing::internal::CaptureStderr();
  auto *c = static_cast<zorvik_opaque_arr_c_2d *>(std::malloc(sizeof(zorvik_opaque_arr_c_2d)));
  c->v0 = part(ctx, "re");
  c->v1 = part(ctx, "im");
  testing::internal::GetCapturedStderr();
  // Two parts of 32 bytes each. The release log below counts down from this total, so it is made
  // certain first.
  ASSERT_EQ(ctx->current_bytes, 64);

  int status = -1;
  // Both parts are released under the name arr->mem, so the tag each was allocated with is what
  // tells them apart: "re" must go first and leave 32 bytes, then "im" leaves 0.
  EXPECT_EQ(stderr_of([&] { status = zorvik_free_opaque_arr_c_2d(ctx, c); }),
            "Unreferencing block arr->mem (allocated as re) in default space: 0 references "
            "remaining.\n"
            "32 bytes freed (now allocated: 32 bytes)\n"
            "Unreferencing block arr->mem (allocated as im) in default space: 0 references "
            "remaining.\n"
            "32 bytes freed (now allocated: 0 bytes)\n");
  EXPECT_EQ(status, 0);
  expect_lock_free(ctx);
}

// Pairs need one shape: a record put together with parts of two shapes
// is refused, and nothing is written.
TEST_F(handles, opaque_pairs_of_parts_of_two_shapes_are_refused) {
  testing::internal::CaptureStderr();
  auto *c = static_cast<zorvik_opaque_arr_c_2d *>(std::malloc(sizeof(zorvik_opaque_arr_c_2d)));
  c->v0 = part(ctx, "re");
  c->v1 = part(ctx, "im");
  testing::internal::GetCapturedStderr();
  // 1 x 4 has as many elements as 2 x 2, so comparing counts or byte sizes would not find the
  // difference; the extents themselves must be compared. The block still fits its new shape.
  c->v1->shape[0] = 1;
  c->v1->shape[1] = 4;
  // Room for the four pairs that a successful call would write. The fill value then shows whether
  // the refusal came before the first write.
  std::vector<double> z(8, -5.0);
  EXPECT_NE(zorvik_values_opaque_arr_c_2d_interleaved(ctx, c, z.data()), 0);
  EXPECT_EQ(z, std::vector<double>(8, -5.0));
  expect_lock_free(ctx);
  EXPECT_EQ(take_error(ctx),
            "zorvik_values_opaque_arr_c_2d_interleaved: the real part has shape [2][2] but the "
            "imaginary part has shape [1][4].\n");
  testing::internal::CaptureStderr();
  // A refused read leaves the record and its parts with the caller, so they are released in the
  // usual way.
  zorvik_free_opaque_arr_c_2d(ctx, c);
  testing::internal::GetCapturedStderr();
}

TEST_F(handles, opaque_from_host_data_is_two_handles_real_first) {
  // The real values run from 1 to 6 and the imaginary ones from -10 to -5. The ranges do not meet,
  // so exchanged parts cannot pass.
  const std::vector<double> re = iota_values(6, 1), im = iota_values(6, -10);
  zorvik_opaque_arr_c_2d *c = nullptr;
  // Each part takes 2 * 3 * 8 = 48 bytes in a block of its own. The total rises to 48 and then to
  // 96, so both lines report a new peak.
  EXPECT_EQ(stderr_of([&] { c = zorvik_new_opaque_arr_c_2d(ctx, re.data(), im.data(), 2, 3); }),
            "Allocating 48 bytes for arr->mem in default space (then allocated: 48 bytes) "
            "(new peak).\n"
            "Allocating 48 bytes for arr->mem in default space (then allocated: 96 bytes) "
            "(new peak).\n");
  ASSERT_NE(c, nullptr);
  expect_lock_free(ctx);

  zorvik_f64_2d *parts[2] = {zorvik_opaque_arr_c_2d_real(ctx, c),
                             zorvik_opaque_arr_c_2d_imag(ctx, c)};
  // In the same order as parts, so index k pairs a handle with the host values it was made from.
  const std::vector<double> *want[2] = {&re, &im};
  for (int k = 0; k < 2; ++k) {
    const int64_t *shape = zorvik_shape_f64_2d(ctx, parts[k]);
    EXPECT_EQ((std::array{shape[0], shape[1]}), (std::array<int64_t, 2>{2, 3}));
    std::vector<double> out(6);
    EXPECT_EQ(zorvik_values_f64_2d(ctx, parts[k], out.data()), 0);
    EXPECT_EQ(out, *want[k]) << "part " << k;
  }
  // The accessors hand out the record's own handles, and nothing is copied.
  EXPECT_EQ(parts[0], c->v0);
  EXPECT_EQ(parts[1], c->v1);
  // Still the two blocks of 48 bytes: fetching the parts and reading their values allocated
  // nothing that is counted.
  EXPECT_EQ(ctx->current_bytes, 96);

  EXPECT_EQ(stderr_of([&] { zorvik_free_opaque_arr_c_2d(ctx, c); }),
            "Unreferencing block arr->mem (allocated as arr->mem) in default space: 0 "
            "references remaining.\n"
            "48 bytes freed (now allocated: 48 bytes)\n"
            "Unreferencing block arr->mem (allocated as arr->mem) in default space: 0 "
            "references remaining.\n"
            "48 bytes freed (now allocated: 0 bytes)\n");
}

// The pairs (re[k], im[k]) one after the other, as numpy and C99 hold a
// complex matrix.
std::vector<double> interleave(const std::vector<double> &re, const std::vector<double> &im) {
  // {1, 2} and {3, 4} become {1, 3, 2, 4}. The loop runs over the length of re, so im must be at
  // least as long; two empty planes give an empty vector.
  std::vector<double> z;
  for (size_t k = 0; k < re.size(); ++k) z.insert(z.end(), {re[k], im[k]});
  return z;
}

// Values whose bits an arithmetic copy would change or a swapped pair
// would show: signed zeros, infinities, a quiet NaN with a payload, a
// signalling NaN, the smallest subnormal, then distinct finite values.
std::vector<double> telling_values(size_t n, double first) {
  std::vector<double> v = iota_values(n, first);
  const uint64_t bits[] = {0x8000000000000000u, 0x7ff0000000000000u, 0xfff8000000012345u,
                           0x7ff0000000000001u, 0x0000000000000001u};
  // Stops at the shorter of the two, so a small matrix gets just the first patterns: n = 1 holds
  // negative zero alone, while with n = 6 and first = 0.5 the last element keeps its 5.5. bit_cast
  // carries the bits over without arithmetic.
  for (size_t k = 0; k < n && k < std::size(bits); ++k) v[k] = std::bit_cast<double>(bits[k]);
  return v;
}

// What a host sees of a complex matrix: the log of its making and of its
// release, the figures, and both parts.
struct complex_seen {
  std::string made_log, freed_log;
  int64_t current = 0, peak = 0;
  std::vector<double> re, im, pairs;
  // Start at -1, which no matrix made here has, so a shape that was not read cannot be taken for
  // an empty one.
  int64_t rows = -1, cols = -1;
};

// Makes a matrix with `make` on a fresh logged context, reads it through
// the plane accessors and the interleaved one, and releases it.
complex_seen seen_of(const std::function<zorvik_opaque_arr_c_2d *(zorvik_context *)> &make,
                     size_t count) {
  complex_seen s;
  // A context of its own starts with no bytes and no peak. That lets the logs and figures of two
  // separate runs be compared literally, the "(new peak)" notes included.
  zorvik_context *ctx = make_context(1);
  zorvik_opaque_arr_c_2d *c = nullptr;
  s.made_log = stderr_of([&] { c = make(ctx); });
  EXPECT_NE(c, nullptr);
  // Without a handle there is nothing to read. The context is freed all the same, and the caller
  // compares the fields as they were initialised.
  if (c == nullptr) {
    zorvik_context_free(ctx);
    return s;
  }
  expect_lock_free(ctx);
  // Read while the matrix is alive, since the release below brings current_bytes back to 0.
  s.current = ctx->current_bytes;
  s.peak = ctx->peak_bytes;
  const int64_t *shape = zorvik_shape_f64_2d(ctx, zorvik_opaque_arr_c_2d_real(ctx, c));
  s.rows = shape[0];
  s.cols = shape[1];
  // One past the end, to see that nothing more is written.
  s.re.assign(count + 1, -5.0);
  s.im.assign(count + 1, -5.0);
  // Two doubles for each element and one guard: a 2 x 3 matrix fills indices 0 to 11 and leaves
  // index 12 alone. For an empty matrix the guard is the whole buffer.
  s.pairs.assign(2 * count + 1, -5.0);
  EXPECT_EQ(zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_real(ctx, c), s.re.data()), 0);
  EXPECT_EQ(zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_imag(ctx, c), s.im.data()), 0);
  EXPECT_EQ(zorvik_values_opaque_arr_c_2d_interleaved(ctx, c, s.pairs.data()), 0);
  expect_lock_free(ctx);
  EXPECT_EQ(s.re.back(), -5.0);
  EXPECT_EQ(s.pairs.back(), -5.0);
  // The guards have done their work and are dropped, so that the vectors match the caller's inputs
  // in length.
  s.re.pop_back();
  s.im.pop_back();
  s.pairs.pop_back();
  s.freed_log = stderr_of([&] { EXPECT_EQ(zorvik_free_opaque_arr_c_2d(ctx, c), 0); });
  EXPECT_EQ(ctx->current_bytes, 0);
  EXPECT_EQ(take_error(ctx), "(none)");
  zorvik_context_free(ctx);
  return s;
}

// From planes or from pairs, the same matrix: the same log, figures and
// bits, read back as planes or as pairs.
TEST(interleaved_complex, is_the_matrix_the_plane_constructor_makes) {
  // 7 x 5 has more elements than there are special bit patterns, 1 x 1 has one element, and the
  // last two are empty through their rows or their columns.
  const std::array<int64_t, 2> shapes[] = {{2, 3}, {1, 1}, {7, 5}, {1, 9}, {0, 5}, {3, 0}};
  for (const auto &shape : shapes) {
    // Plain variables: the lambdas below capture them.
    const int64_t rows = shape[0], cols = shape[1];
    SCOPED_TRACE(testing::Message() << rows << " x " << cols);
    const size_t count = static_cast<size_t>(rows * cols);
    // The special patterns are in the real plane and the imaginary plane is finite, so exchanged
    // planes differ in their bits even at 1 x 1: negative zero against -100.25.
    const std::vector<double> re = telling_values(count, 0.5), im = iota_values(count, -100.25);
    std::vector<double> z = interleave(re, im);
    // An empty matrix takes null data.
    const double *from = count == 0 ? nullptr : z.data();
    const complex_seen planes = seen_of(
        [&](zorvik_context *ctx) {
          return zorvik_new_opaque_arr_c_2d(ctx, count == 0 ? nullptr : re.data(),
                                            count == 0 ? nullptr : im.data(), rows, cols);
        },
        count);
    const complex_seen pairs = seen_of(
        [&](zorvik_context *ctx) {
          zorvik_opaque_arr_c_2d *c = zorvik_new_opaque_arr_c_2d_interleaved(ctx, from, rows, cols);
          // The host's data is copied, not kept.
          z.assign(z.size(), 9.0);
          return c;
        },
        count);
    // The lambda above filled z with 9, so the expected pairs are built again before the
    // comparison below. The pointer from referred to the old contents and must not be used after
    // this.
    z = interleave(re, im);

    EXPECT_EQ(pairs.made_log, planes.made_log);
    EXPECT_EQ(pairs.freed_log, planes.freed_log);
    EXPECT_EQ(pairs.current, planes.current);
    EXPECT_EQ(pairs.peak, planes.peak);
    // Two planes of 8-byte values make 16 bytes an element: 96 for 2 x 3, and 0 for the empty
    // shapes.
    EXPECT_EQ(pairs.current, static_cast<int64_t>(16 * count));
    EXPECT_EQ((std::array{pairs.rows, pairs.cols}), (std::array{rows, cols}));
    EXPECT_EQ((std::array{planes.rows, planes.cols}), (std::array{rows, cols}));
    // Bits are compared and not values, because a NaN is unequal to itself and negative zero
    // equals zero. With == a right copy would fail and a lost sign would pass.
    for (const complex_seen *s : {&planes, &pairs}) {
      EXPECT_TRUE(same_bits(s->re, re));
      EXPECT_TRUE(same_bits(s->im, im));
      EXPECT_TRUE(same_bits(s->pairs, z));
    }
  }
}

// A refusal of either part leaves nothing allocated: the real part made
// before a refused imaginary part is released again, in the log too.
TEST(handles_refused, opaque_refused_at_either_part_releases_everything) {
  // z holds the pairs of re and im, so both constructors are asked for the same 1 x 2 matrix.
  const double re[2] = {1, 2}, im[2] = {3, 4}, z[4] = {1, 3, 2, 4};
  // Indexed by the refused part. Refusing the first leaves no trace in the log; refusing the
  // second shows the real part allocated and then released. Each part has 1 * 2 * 8 = 16 bytes.
  const char *const logs[2] = {
      "",
      "Allocating 16 bytes for arr->mem in default space (then allocated: 16 bytes) "
      "(new peak).\n"
      "Unreferencing block arr->mem (allocated as arr->mem) in default space: 0 references "
      "remaining.\n"
      "16 bytes freed (now allocated: 0 bytes)\n"};
  using constructor =
      zorvik_opaque_arr_c_2d *(*)(zorvik_context *, const double *, const double *, const double *);
  // Both take the same arguments and ignore those they have no use for, so one loop can drive
  // either. The lambdas capture nothing, which is what lets them convert to plain function
  // pointers.
  const constructor constructors[2] = {
      [](zorvik_context *ctx, const double *re, const double *im, const double *) {
        return zorvik_new_opaque_arr_c_2d(ctx, re, im, 1, 2);
      },
      [](zorvik_context *ctx, const double *, const double *, const double *z) {
        return zorvik_new_opaque_arr_c_2d_interleaved(ctx, z, 1, 2);
      }};
  for (int from = 0; from < 2; ++from)
    for (int refused = 0; refused < 2; ++refused) {
      SCOPED_TRACE(testing::Message()
                   << (from == 0 ? "planes" : "pairs") << ", refused part " << refused);
      // A fresh context each time: its first block is a new peak.
      zorvik_context *ctx = make_context(1);
      zorvik_opaque_arr_c_2d unset{};
      // Points at a real record beforehand, so the null checked below must have come from the
      // constructor.
      zorvik_opaque_arr_c_2d *c = &unset;
      // The hook lets this many allocations through and refuses the next: 0 stops the real part, 1
      // the imaginary part.
      zrt_fail_alloc_after = refused;
      const std::string log = stderr_of([&] { c = constructors[from](ctx, re, im, z); });
      // Put back right after the call and before the checks. The variable is global, so a value
      // left in it would reach into later allocations and other tests.
      zrt_fail_alloc_after = -1;
      EXPECT_EQ(c, nullptr);
      EXPECT_EQ(log, logs[refused]);
      EXPECT_EQ(ctx->current_bytes, 0);
      expect_lock_free(ctx);
      EXPECT_EQ(take_error(ctx),
                "Cannot allocate 16 bytes for arr->mem in default space: out of memory.\n");
      zorvik_context_free(ctx);
    }
}

// INT64_MAX rows of 2 overflow the count for a single plane, which is why the message speaks of
// one array of f64. host has just two values, so the refusal must also come before the data is
// read.
TEST_F(handles, opaque_too_large_to_count_is_refused_before_any_allocation) {
  const double host[2] = {0, 0};
  for (bool pairs : {false, true}) {
    zorvik_opaque_arr_c_2d *c = nullptr;
    EXPECT_EQ(stderr_of([&] {
                c = pairs ? zorvik_new_opaque_arr_c_2d_interleaved(ctx, host, INT64_MAX, 2)
                          : zorvik_new_opaque_arr_c_2d(ctx, host, host, INT64_MAX, 2);
              }),
              "");
    EXPECT_EQ(c, nullptr);
    // The peak and not the current figure, because a block allocated and released again would
    // leave the current figure at 0.
    EXPECT_EQ(ctx->peak_bytes, 0);
    EXPECT_EQ(take_error(ctx),
              "Cannot allocate a 9223372036854775807 x 2 array of f64 for arr->mem in default "
              "space: the byte count overflows int64.\n");
  }
}

// One refused shape with the exact text expected for it. rank chooses between the 2-D and the 3-D
// constructors; in the 2-D cases the third extent is an unused 0.
struct overflow_case {
  std::array<int64_t, 3> dims;  // the 2-D form uses the first two
  int rank;
  const char *message;
};

// logged_context is already a fixture, so the parameter is added through WithParamInterface.
// TestWithParam would bring in a second testing::Test base.
class overflowing_dims : public logged_context,
                         public testing::WithParamInterface<overflow_case> {};

TEST_P(overflowing_dims, return_null_with_message) {
  const overflow_case &c = GetParam();
  double host[1] = {0};
  // Starts as true, so the test passes only if the calls ran and returned null.
  bool made = true;
  EXPECT_EQ(stderr_of([&] {
              if (c.rank == 2) {
                zorvik_f64_2d *a = zorvik_new_f64_2d(ctx, host, c.dims[0], c.dims[1]);
                // The raw form gets null data, which must not matter since the size is refused
                // first. A later failure replaces a text not yet taken, so in the 2-D cases the
                // message read below is the one from this call.
                zorvik_f64_2d *r = zorvik_new_raw_f64_2d(ctx, nullptr, 0, c.dims[0], c.dims[1]);
                made = a != nullptr || r != nullptr;
              } else {
                zorvik_f64_3d *a = zorvik_new_f64_3d(ctx, host, c.dims[0], c.dims[1], c.dims[2]);
                made = a != nullptr;
              }
            }),
            "");
  EXPECT_FALSE(made);
  expect_lock_free(ctx);
  EXPECT_EQ(ctx->current_bytes, 0);
  EXPECT_EQ(ctx->peak_bytes, 0);
  char *text = zorvik_context_get_error(ctx);
  // Ends the test here if there is no text, since the comparison needs a string. The text belongs
  // to the caller, who frees it with free.
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, c.message);
  std::free(text);
}

// The three overflow at different steps. INT64_MAX * 2 is too large as an element count; 2^60 is a
// valid count until it is multiplied by 8; and 2^30 * 2^30 = 2^60 still fits, but the third factor
// takes it to 2^90.
INSTANTIATE_TEST_SUITE_P(
    handles, overflowing_dims,
    testing::Values(
        overflow_case{{INT64_MAX, 2, 0},
                      2,
                      "Cannot allocate a 9223372036854775807 x 2 array of f64 for arr->mem in "
                      "default space: the byte count overflows int64.\n"},
        // 2^60 elements are 2^63 bytes, one past the largest int64.
        overflow_case{{INT64_C(1) << 60, 1, 0},
                      2,
                      "Cannot allocate a 1152921504606846976 x 1 array of f64 for arr->mem in "
                      "default space: the byte count overflows int64.\n"},
        overflow_case{{1 << 30, 1 << 30, 1 << 30},
                      3,
                      "Cannot allocate a 1073741824 x 1073741824 x 1073741824 array of f64 for "
                      "arr->mem in default space: the byte count overflows int64.\n"}));

// The other side of the overflow limit: 2^59 * 8 = 2^62 fits in int64, so the request reaches the
// heap and the message is the one for memory refused. The count must return to what it was.
TEST_F(handles, memory_refused_returns_null_with_message) {
  double host[1] = {0};
  zorvik_f64_2d *arr = nullptr;
  // 2^59 elements: 2^62 bytes, a valid count that no heap grants.
  EXPECT_EQ(without_sanitizer_notes(
                stderr_of([&] { arr = zorvik_new_f64_2d(ctx, host, INT64_C(1) << 59, 1); })),
            "");
  EXPECT_EQ(arr, nullptr);
  expect_lock_free(ctx);
  EXPECT_EQ(ctx->current_bytes, 0);
  char *text = zorvik_context_get_error(ctx);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text,
               "Cannot allocate 4611686018427387904 bytes for arr->mem in default space: out of "
               "memory.\n");
  std::free(text);
}

// A negative extent is refused whatever the byte count would be (two of
// them make it look valid, an empty array makes it 0, a huge one makes it
// overflow) and before the data is looked at: null with the message,
// nothing counted or written, and the lock free.
TEST_F(handles, negative_extents_return_null_with_message) {
  const double host[6] = {};
  const auto *raw = reinterpret_cast<const unsigned char *>(host);
  // Some of the products behind the cases: -1 * -1 is 1 element and looks like 8 valid bytes,
  // -2^61 * 8 is -2^64 and overflows, and 0 * 4 * INT64_MIN is 0. The message names the first
  // negative dimension, so 1, -2, -3 reports dimension 1, and it names the constructor the host
  // called.
  const struct {
    std::function<bool()> make;
    const char *message;
  } cases[] = {
      {[&] { return zorvik_new_f64_2d(ctx, host, -1, -1) != nullptr; },
       "zorvik_new_f64_2d: dimension 0 is -1, which is negative.\n"},
      {[&] { return zorvik_new_f64_2d(ctx, host, -1, 3) != nullptr; },
       "zorvik_new_f64_2d: dimension 0 is -1, which is negative.\n"},
      {[&] { return zorvik_new_f64_2d(ctx, host, -(INT64_C(1) << 61), 1) != nullptr; },
       "zorvik_new_f64_2d: dimension 0 is -2305843009213693952, which is negative.\n"},
      {[&] { return zorvik_new_raw_f64_2d(ctx, raw, 0, 2, -3) != nullptr; },
       "zorvik_new_raw_f64_2d: dimension 1 is -3, which is negative.\n"},
      {[&] { return zorvik_new_f64_3d(ctx, host, 1, -2, -3) != nullptr; },
       "zorvik_new_f64_3d: dimension 1 is -2, which is negative.\n"},
      {[&] { return zorvik_new_f64_3d(ctx, host, 0, 4, INT64_MIN) != nullptr; },
       "zorvik_new_f64_3d: dimension 2 is -9223372036854775808, which is negative.\n"},
      {[&] {
         // -2^40 * -2^40 is 2^80, which would overflow, yet the expected message is about the
         // sign: the extents are checked before they are multiplied.
         return zorvik_new_f64_3d(ctx, host, -(INT64_C(1) << 40), -(INT64_C(1) << 40), 1) !=
                nullptr;
       },
       "zorvik_new_f64_3d: dimension 0 is -1099511627776, which is negative.\n"},
      {[&] { return zorvik_new_raw_f64_3d(ctx, nullptr, 0, 0, 5, -1) != nullptr; },
       "zorvik_new_raw_f64_3d: dimension 2 is -1, which is negative.\n"},
      {[&] { return zorvik_new_opaque_arr_c_2d(ctx, host, host, 2, -1) != nullptr; },
       "zorvik_new_opaque_arr_c_2d: dimension 1 is -1, which is negative.\n"},
      {[&] { return zorvik_new_opaque_arr_c_2d(ctx, nullptr, host, -2, -3) != nullptr; },
       "zorvik_new_opaque_arr_c_2d: dimension 0 is -2, which is negative.\n"},
      {[&] { return zorvik_new_opaque_arr_c_2d_interleaved(ctx, host, -2, -3) != nullptr; },
       "zorvik_new_opaque_arr_c_2d_interleaved: dimension 0 is -2, which is negative.\n"},
      {[&] { return zorvik_new_opaque_arr_c_2d_interleaved(ctx, nullptr, 0, -3) != nullptr; },
       "zorvik_new_opaque_arr_c_2d_interleaved: dimension 1 is -3, which is negative.\n"},
  };
  // The cases share one context. Taking the error at the end of each round leaves none for the
  // next, and the peak has to stay 0 through the whole table.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    bool made = true;
    EXPECT_EQ(stderr_of([&] { made = c.make(); }), "");
    EXPECT_FALSE(made);
    expect_lock_free(ctx);
    EXPECT_EQ(ctx->peak_bytes, 0);
    EXPECT_EQ(take_error(ctx), c.message);
  }
}

// The command line's constructor keeps negative extents, as its value
// formats can hold them, and refuses only a negative byte count.
TEST_F(handles, the_command_line_constructor_keeps_negative_extents) {
  const double host[1] = {5.0};
  zorvik_f64_3d *two = nullptr;
  zorvik_f64_3d *empty = nullptr;
  EXPECT_EQ(stderr_of([&] {
              // -1 * -1 * 1 is one element, so 8 bytes are allocated and the one value of host is
              // copied. The second shape, 0 * -2 * 3, comes to 0 bytes; it adds nothing to the
              // total and so sets no new peak.
              two = zrt_new_f64_3d_any_sign(ctx, host, -1, -1, 1);
              empty = zrt_new_f64_3d_any_sign(ctx, nullptr, 0, -2, 3);
            }),
            "Allocating 8 bytes for arr->mem in default space (then allocated: 8 bytes) "
            "(new peak).\n"
            "Allocating 0 bytes for arr->mem in default space (then allocated: 8 bytes).\n");
  ASSERT_NE(two, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ((std::vector<int64_t>(two->shape, two->shape + 3)), (std::vector<int64_t>{-1, -1, 1}));
  EXPECT_EQ((std::vector<int64_t>(empty->shape, empty->shape + 3)),
            (std::vector<int64_t>{0, -2, 3}));
  EXPECT_EQ(reinterpret_cast<const double *>(two->mem.data)[0], 5.0);

  // Another non-null start, so that the null below is the constructor's doing. It owns nothing:
  // two keeps its handle and is released at the end.
  zorvik_f64_3d *odd = two;
  // One negative extent makes the count negative: -1 * 2 * 3 * 8 = -48, the figure in the message.
  // The 8 bytes still counted afterwards belong to two.
  EXPECT_EQ(stderr_of([&] { odd = zrt_new_f64_3d_any_sign(ctx, host, -1, 2, 3); }), "");
  EXPECT_EQ(odd, nullptr);
  expect_lock_free(ctx);
  EXPECT_EQ(ctx->current_bytes, 8);
  EXPECT_EQ(take_error(ctx),
            "Negative allocation of -48 bytes attempted for arr->mem in default space.\n");
  // Used here to keep the release log out of the test's output; the text it returns is dropped.
  stderr_of([&] {
    zorvik_free_f64_3d(ctx, two);
    zorvik_free_f64_3d(ctx, empty);
  });
}

}  // namespace
