/* A C11 host of libzorvik.so: builds arrays from its own memory, reads them
 * back, watches the memory log and checks every return code.  Exits 0 only
 * when every check holds. */
#define _POSIX_C_SOURCE 200809L

#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <zorvik.h>

/* Drives the library's C interface from plain C: each test makes its own contexts and arrays,
   compares values, shapes, log text and error messages with what it expects, and releases what it
   made. A failed check prints a line, raises this shared counter and lets the test go on; main
   turns the count into the exit status at the end. Log text is read by pointing descriptor 2 at a
   scratch file, one capture at a time, because the file and the saved descriptor are single static
   variables. */
static int failures = 0;

/* The condition is evaluated exactly once, so calls with effects, such as releases, can stand
   inside it. The do-while makes the macro one statement, usable as an unbraced loop body. */
#define CHECK(cond)                                                   \
  do {                                                                \
    if (!(cond)) {                                                    \
      printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      ++failures;                                                     \
    }                                                                 \
  } while (0)

/* Standard error is sent to a scratch file between capture_begin and
 * capture_end, which returns what was written (the caller frees it). */
static FILE *capture_file;
static int saved_stderr = -1;

/* Must be followed by capture_end before it is called again: a second begin would overwrite both
   statics and lose the way back to the real standard error. */
static void capture_begin(void) {
  /* Text still buffered from before the capture has to reach the real standard error, not the
     scratch file. */
  fflush(stderr);
  capture_file = tmpfile();
  if (capture_file == NULL) {
    perror("tmpfile");
    exit(2);
  }
  /* dup2 closes the old descriptor 2, so a duplicate is kept to restore it from. */
  saved_stderr = dup(2);
  dup2(fileno(capture_file), 2);
}

/* Restores standard error first, then sizes the scratch file by seeking to its end and reads it
   whole into a new string. Closing the temporary file also removes it. */
static char *capture_end(void) {
  fflush(stderr);
  dup2(saved_stderr, 2);
  close(saved_stderr);
  /* The library wrote through descriptor 2, a duplicate of the file's own. */
  off_t n = lseek(fileno(capture_file), 0, SEEK_END);
  /* A failed seek counts as no text, which yields an empty string. */
  if (n < 0) n = 0;
  char *text = malloc((size_t)n + 1);
  rewind(capture_file);
  size_t got = fread(text, 1, (size_t)n, capture_file);
  text[got] = '\0';
  fclose(capture_file);
  return text;
}

/* Prints both texts in full on standard output, so a mismatch stays readable whatever is being
   done with standard error. */
static void check_text(const char *got, const char *want, int line) {
  if (strcmp(got, want) != 0) {
    fprintf(stdout, "%s:%d: standard error differs\n--- got:\n%s--- want:\n%s---\n", __FILE__, line,
            got, want);
    ++failures;
  }
}
/* __LINE__ expands where the macro is used, so the report names the calling test's line and not
   one inside check_text. */
#define CHECK_TEXT(got, want) check_text((got), (want), __LINE__)

static void test_context(void) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  CHECK(cfg != NULL);
  zorvik_context_config_set_debugging(cfg, 2);
  zorvik_context_config_set_logging(cfg, 0);
  zorvik_context *on = zorvik_context_new(cfg);
  /* The same configuration is changed after the first context was made. The single report line
     expected below holds only if each context keeps the level it was created with. */
  zorvik_context_config_set_debugging(cfg, 0);
  zorvik_context *off = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  CHECK(on != NULL && off != NULL);

  /* Asked twice, because the query itself must not leave an error behind. */
  CHECK(zorvik_context_get_error(on) == NULL);
  CHECK(zorvik_context_get_error(on) == NULL);
  CHECK(zorvik_context_sync(on) == 0);
  zorvik_context_pause_profiling(on);
  zorvik_context_unpause_profiling(on);

  capture_begin();
  zorvik_debugging_report(on);
  zorvik_debugging_report(off);
  char *text = capture_end();
  CHECK_TEXT(text, "Peak memory usage for default space: 0 bytes.\n");
  free(text);

  zorvik_context_free(on);
  zorvik_context_free(off);
}

static void test_handles(void) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context_config_set_debugging(cfg, 1);
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);

  double m[12], s[24];
  /* The matrix runs from -1 to 1.75 in quarters and the stack from 1000 to 1023, so no value of
     one can be mistaken for one of the other. */
  for (int i = 0; i < 12; ++i) m[i] = 0.25 * i - 1;
  for (int i = 0; i < 24; ++i) s[i] = 1000.0 + i;

  capture_begin();
  zorvik_f64_2d *a = zorvik_new_f64_2d(ctx, m, 3, 4);
  /* The offset is in bytes: 16 skips two doubles, so the 2 x 3 array takes m[2] = -0.5 through
     m[7] = 0.75. */
  zorvik_f64_2d *r = zorvik_new_raw_f64_2d(ctx, (const unsigned char *)m, 16, 2, 3);
  zorvik_f64_3d *b = zorvik_new_f64_3d(ctx, s, 2, 3, 4);
  /* With an outer extent of 0 there are 0 * 7 * 7 = 0 elements, so no data pointer is needed. */
  zorvik_f64_3d *e = zorvik_new_raw_f64_3d(ctx, NULL, 0, 0, 7, 7);
  char *text = capture_end();
  /* The sizes are 12, 6 and 24 doubles of 8 bytes, adding up to 96, 144 and 336. The empty array
     does not exceed 336, so its line carries no peak mark. */
  CHECK_TEXT(
      text,
      "Allocating 96 bytes for arr->mem in default space (then allocated: 96 bytes) (new peak).\n"
      "Allocating 48 bytes for arr->mem in default space (then allocated: 144 bytes) (new peak).\n"
      "Allocating 192 bytes for arr->mem in default space (then allocated: 336 bytes) (new peak).\n"
      "Allocating 0 bytes for arr->mem in default space (then allocated: 336 bytes).\n");
  free(text);
  CHECK(a != NULL && r != NULL && b != NULL && e != NULL);
  /* Everything below uses these handles, so the program stops here instead of going on with a null
     one. */
  if (a == NULL || r == NULL || b == NULL || e == NULL) exit(1);

  /* Shapes, outermost first, through stable pointers. */
  const int64_t *sa = zorvik_shape_f64_2d(ctx, a);
  CHECK(sa == zorvik_shape_f64_2d(ctx, a));
  CHECK(sa[0] == 3 && sa[1] == 4);
  const int64_t *sr = zorvik_shape_f64_2d(ctx, r);
  CHECK(sr[0] == 2 && sr[1] == 3);
  const int64_t *sb = zorvik_shape_f64_3d(ctx, b);
  CHECK(sb[0] == 2 && sb[1] == 3 && sb[2] == 4);
  const int64_t *se = zorvik_shape_f64_3d(ctx, e);
  CHECK(se[0] == 0 && se[1] == 7 && se[2] == 7);

  /* Values come back as given; the raw form started at the third element. */
  double out[24];
  memset(out, 0, sizeof out);
  CHECK(zorvik_values_f64_2d(ctx, a, out) == 0);
  CHECK(memcmp(out, m, sizeof m) == 0);
  CHECK(zorvik_values_f64_2d(ctx, r, out) == 0);
  CHECK(memcmp(out, m + 2, 6 * sizeof(double)) == 0);
  CHECK(zorvik_values_f64_3d(ctx, b, out) == 0);
  CHECK(memcmp(out, s, sizeof s) == 0);
  /* A marker in the first slot shows whether reading the empty array writes there. */
  out[0] = 42;
  CHECK(zorvik_values_f64_3d(ctx, e, out) == 0);
  CHECK(out[0] == 42);

  /* The raw pointer is the array's memory. */
  unsigned char *raw = zorvik_values_raw_f64_3d(ctx, b);
  CHECK(raw == zorvik_values_raw_f64_3d(ctx, b));
  double cell;
  /* Element 23 is the last of the 24 and was given as 1000 + 23. Copying through memcpy avoids
     reading a double through a byte pointer. */
  memcpy(&cell, raw + 23 * sizeof(double), sizeof cell);
  CHECK(cell == 1023.0);
  /* A change made through the raw pointer has to show up in the next ordinary read, which a
     pointer to a copy would not achieve. */
  cell = -0.5;
  memcpy(raw + 23 * sizeof(double), &cell, sizeof cell);
  CHECK(zorvik_values_f64_3d(ctx, b, out) == 0);
  CHECK(out[23] == -0.5);
  CHECK(zorvik_values_raw_f64_2d(ctx, a) == zorvik_values_raw_f64_2d(ctx, a));

  /* An array too large to count is refused with a message handed out once. */
  capture_begin();
  /* INT64_MAX * 2 does not fit in int64, and m has only 12 values, so the refusal must come before
     any element is read. */
  zorvik_f64_2d *big = zorvik_new_f64_2d(ctx, m, INT64_MAX, 2);
  text = capture_end();
  CHECK(big == NULL);
  CHECK_TEXT(text, "");
  free(text);
  char *err = zorvik_context_get_error(ctx);
  CHECK(err != NULL && strncmp(err, "Cannot allocate", 15) == 0);
  free(err);
  CHECK(zorvik_context_get_error(ctx) == NULL);

  /* Releasing everything brings the accounting back to 0; the peak stays. */
  capture_begin();
  /* Releases follow the order of creation, so the totals fall from 336 to 240, 192, 0 and again 0.
     Another order would change the expected text. */
  CHECK(zorvik_free_f64_2d(ctx, a) == 0);
  CHECK(zorvik_free_f64_2d(ctx, r) == 0);
  CHECK(zorvik_free_f64_3d(ctx, b) == 0);
  CHECK(zorvik_free_f64_3d(ctx, e) == 0);
  zorvik_debugging_report(ctx);
  text = capture_end();
  CHECK_TEXT(text,
             "Unreferencing block arr->mem (allocated as arr->mem) in default space: 0 references "
             "remaining.\n"
             "96 bytes freed (now allocated: 240 bytes)\n"
             "Unreferencing block arr->mem (allocated as arr->mem) in default space: 0 references "
             "remaining.\n"
             "48 bytes freed (now allocated: 192 bytes)\n"
             "Unreferencing block arr->mem (allocated as arr->mem) in default space: 0 references "
             "remaining.\n"
             "192 bytes freed (now allocated: 0 bytes)\n"
             "Unreferencing block arr->mem (allocated as arr->mem) in default space: 0 references "
             "remaining.\n"
             "0 bytes freed (now allocated: 0 bytes)\n"
             "Peak memory usage for default space: 336 bytes.\n");
  free(text);
  zorvik_context_free(ctx);
}

/* The four forward passes of a power-of-two matrix give n*m times the
 * input with both indices reversed. */
static void test_fouriertest(void) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);

  enum { D0 = 3, D1 = 4, D2 = 8 };
  double in[D0 * D1 * D2], out[D0 * D1 * D2];
  /* Gives whole numbers from -5 to 5, for example 37 % 11 - 5 = -1 for i = 1, so the expected
     multiples are exact and only the transform adds rounding. */
  for (int i = 0; i < D0 * D1 * D2; ++i) in[i] = (double)((i * 37) % 11) - 5.0;
  zorvik_f64_3d *arg = zorvik_new_f64_3d(ctx, in, D0, D1, D2);
  CHECK(arg != NULL);
  zorvik_f64_3d *res = NULL;
  CHECK(zorvik_entry_fouriertest(ctx, &res, arg) == 0);
  CHECK(res != NULL);
  if (res != NULL) {
    const int64_t *shape = zorvik_shape_f64_3d(ctx, res);
    CHECK(shape[0] == D0 && shape[1] == D1 && shape[2] == D2);
    CHECK(zorvik_values_f64_3d(ctx, res, out) == 0);
    double worst = 0;
    for (int i = 0; i < D0; ++i)
      for (int j = 0; j < D1; ++j)
        for (int k = 0; k < D2; ++k) {
          /* The outer % sends index 0 to itself rather than one past the end. For i = 0, j = 1, k
             = 2 the output element 10 is compared with 32 * in[3 * 8 + 6], that is in[30]. */
          double want = D1 * D2 * in[(i * D1 + (D1 - j) % D1) * D2 + (D2 - k) % D2];
          double err = fabs(out[(i * D1 + j) * D2 + k] - want);
          if (err > worst) worst = err;
        }
    CHECK(worst < 1e-9);
    CHECK(zorvik_free_f64_3d(ctx, res) == 0);
  }
  CHECK(zorvik_free_f64_3d(ctx, arg) == 0);
  CHECK(zorvik_context_get_error(ctx) == NULL);
  zorvik_context_free(ctx);
}

/* A complex matrix from host data through the public header only: parts,
 * their shapes and values, and the four passes of fft2D. */
static zorvik_opaque_arr_c_2d *fft2d_of(zorvik_context *ctx, const double *re, const double *im,
                                        int64_t rows, int64_t cols, double *out_re,
                                        double *out_im) {
  zorvik_opaque_arr_c_2d *arg = zorvik_new_opaque_arr_c_2d(ctx, re, im, rows, cols);
  CHECK(arg != NULL);
  if (arg == NULL) return NULL;
  zorvik_opaque_arr_c_2d *res = NULL;
  CHECK(zorvik_entry_fft2D(ctx, &res, arg) == 0);
  /* The input is only read: its parts still hold what they were given. */
  double back[64];
  /* The buffer holds 64 doubles, so callers must keep rows * cols within that; the largest shape
     used here is 4 x 8 = 32. */
  CHECK(zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_imag(ctx, arg), back) == 0);
  CHECK(memcmp(back, im, (size_t)(rows * cols) * sizeof(double)) == 0);
  /* The argument is released before the result is read, so the result must not depend on the
     argument's memory. */
  CHECK(zorvik_free_opaque_arr_c_2d(ctx, arg) == 0);
  if (res != NULL) {
    /* The parts belong to res and are not released here; the caller releases the whole when done. */
    zorvik_f64_2d *parts[2] = {zorvik_opaque_arr_c_2d_real(ctx, res),
                               zorvik_opaque_arr_c_2d_imag(ctx, res)};
    for (int k = 0; k < 2; ++k) {
      const int64_t *shape = zorvik_shape_f64_2d(ctx, parts[k]);
      CHECK(shape[0] == rows && shape[1] == cols);
    }
    CHECK(zorvik_values_f64_2d(ctx, parts[0], out_re) == 0);
    CHECK(zorvik_values_f64_2d(ctx, parts[1], out_im) == 0);
  }
  /* The caller owns this handle and must release it on the same context. It is null when the
     transform gave no result, and the output buffers are then left unwritten. */
  return res;
}

/* Works on two contexts: a logged one, whose text and byte totals are examined, and a quiet one
   for the value and failure cases. */
static void test_fft2d(void) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context_config_set_debugging(cfg, 1);
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  double re[64], im[64], out_re[64], out_im[64];

  /* The constructor logs two arr->mem blocks, real part first. */
  const double two_re[4] = {1, 2, 3, 4}, two_im[4] = {-1, 0, 0.5, 2};
  capture_begin();
  zorvik_opaque_arr_c_2d *res = fft2d_of(ctx, two_re, two_im, 2, 2, out_re, out_im);
  char *text = capture_end();
  const char *parts_log =
      "Allocating 32 bytes for arr->mem in default space (then allocated: 32 bytes) "
      "(new peak).\n"
      "Allocating 32 bytes for arr->mem in default space (then allocated: 64 bytes) "
      "(new peak).\n";
  /* Only the start of the log is compared, as the transform and the release of the argument may
     write more lines after it. */
  CHECK(strncmp(text, parts_log, strlen(parts_log)) == 0);
  free(text);
  /* 2 x 2: every index maps to itself, so the result is exactly 4 X. */
  for (int i = 0; i < 4; ++i) CHECK(out_re[i] == 4 * two_re[i] && out_im[i] == 4 * two_im[i]);
  capture_begin();
  if (res != NULL) zorvik_free_opaque_arr_c_2d(ctx, res);
  /* The release lines are captured only to keep them off the terminal; the text is thrown away. */
  free(capture_end());

  zorvik_context_config *quiet_cfg = zorvik_context_config_new();
  zorvik_context *quiet = zorvik_context_new(quiet_cfg);
  zorvik_context_config_free(quiet_cfg);

  /* 1 x 3 gives [2, 4, 3] exactly: element 2 of an odd row passes through. */
  const double row[3] = {1, 2, 3}, zeros[3] = {0, 0, 0};
  res = fft2d_of(quiet, row, zeros, 1, 3, out_re, out_im);
  CHECK(out_re[0] == 2 && out_re[1] == 4 && out_re[2] == 3);
  CHECK(out_im[0] == 0 && out_im[1] == 0 && out_im[2] == 0);
  if (res != NULL) zorvik_free_opaque_arr_c_2d(quiet, res);

  /* 4 x 8 (power-of-two extents): n m X[(n - i) % n][(m - j) % m], up to
   * rounding. */
  enum { N = 4, M = 8 };
  for (int i = 0; i < N * M; ++i) {
    re[i] = (double)((i * 37) % 11) - 5.0;
    im[i] = (double)((i * 13) % 7) - 3.0;
  }
  res = fft2d_of(quiet, re, im, N, M, out_re, out_im);
  double worst = 0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < M; ++j) {
      /* For i = 1 and j = 3 this is 3 * 8 + 5 = 29, while output element 11 is the one compared
         with it. */
      int from = ((N - i) % N) * M + (M - j) % M;
      double err_re = fabs(out_re[i * M + j] - N * M * re[from]);
      double err_im = fabs(out_im[i * M + j] - N * M * im[from]);
      if (err_re > worst) worst = err_re;
      if (err_im > worst) worst = err_im;
    }
  /* The tolerance grows with the factor on the values: 32 * 1e-12 for this shape. */
  CHECK(worst < 1e-12 * N * M);
  if (res != NULL) zorvik_free_opaque_arr_c_2d(quiet, res);

  /* Failures leave a message and no value: a shape too large to count, and
   * an extent the passes cannot take (no element, so the parts are made). */
  CHECK(zorvik_new_opaque_arr_c_2d(quiet, re, im, INT64_MAX, 2) == NULL);
  char *err = zorvik_context_get_error(quiet);
  CHECK(err != NULL && strstr(err, "the byte count overflows int64") != NULL);
  free(err);
  /* Zero rows mean zero elements, so creation succeeds without data even though the column count
     is 2^32. The failure is then the transform's alone. */
  zorvik_opaque_arr_c_2d *wide = zorvik_new_opaque_arr_c_2d(quiet, NULL, NULL, 0, INT64_C(1) << 32);
  CHECK(wide != NULL);
  if (wide != NULL) {
    /* The address serves only as a recognisable non-null value and is never read through. Finding
       it unchanged shows that a failed call leaves the output handle alone. */
    static char sentinel;
    zorvik_opaque_arr_c_2d *untouched = (zorvik_opaque_arr_c_2d *)&sentinel;
    zorvik_opaque_arr_c_2d *out = untouched;
    CHECK(zorvik_entry_fft2D(quiet, &out, wide) != 0);
    CHECK(out == untouched);
    err = zorvik_context_get_error(quiet);
    CHECK(err != NULL && strcmp(err,
                                "Entry point fft2D: dimension 1 of the argument is 4294967296, "
                                "which does not fit in 32 bits.\n") == 0);
    free(err);
    zorvik_free_opaque_arr_c_2d(quiet, wide);
  }
  zorvik_context_free(quiet);

  /* Everything released: the accounting of the logged context is back to 0. */
  capture_begin();
  /* The first block logged on a fresh allocation gives the running total: 32 bytes if nothing was
     left over, and more if an earlier array were still held. */
  zorvik_opaque_arr_c_2d *again = zorvik_new_opaque_arr_c_2d(ctx, two_re, two_im, 2, 2);
  text = capture_end();
  CHECK(strstr(text, "(then allocated: 32 bytes)") != NULL);
  free(text);
  capture_begin();
  if (again != NULL) zorvik_free_opaque_arr_c_2d(ctx, again);
  free(capture_end());
  zorvik_context_free(ctx);
}

/* The library reports the version its header was generated with. */
/* Interleaved pairs, as C99's double complex arrays hold them: the
 * constructor logs what the plane constructor logs, and a result reads
 * back as pairs with the bits of its planes. */
static void test_fft2d_pairs(void) {
  /* The imaginary parts include a negative zero and a very small number, so the transform gets
     more than plain small integers. */
  const double re[6] = {1, 2, 3, 4, 5, 6}, im[6] = {-0.0, 0.5, -2, 8, 0, 1e-300};
  double z[12], pairs[13], out_re[6], out_im[6];
  for (int k = 0; k < 6; ++k) {
    /* Element k takes slots 2k and 2k + 1, so z starts 1, -0.0, 2, 0.5. */
    z[2 * k] = re[k];
    z[2 * k + 1] = im[k];
  }
  char *logs[2];
  zorvik_opaque_arr_c_2d *made[2];
  /* Each constructor gets a fresh context, so both logs start from 0 bytes and can be compared
     line for line. */
  for (int k = 0; k < 2; ++k) {
    zorvik_context_config *cfg = zorvik_context_config_new();
    zorvik_context_config_set_debugging(cfg, 1);
    zorvik_context *logged = zorvik_context_new(cfg);
    zorvik_context_config_free(cfg);
    capture_begin();
    made[k] = k == 0 ? zorvik_new_opaque_arr_c_2d(logged, re, im, 2, 3)
                     : zorvik_new_opaque_arr_c_2d_interleaved(logged, z, 2, 3);
    logs[k] = capture_end();
    CHECK(made[k] != NULL);
    capture_begin();
    if (made[k] != NULL) zorvik_free_opaque_arr_c_2d(logged, made[k]);
    free(capture_end());
    zorvik_context_free(logged);
  }
  CHECK_TEXT(logs[1], logs[0]);
  free(logs[0]);
  free(logs[1]);

  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  zorvik_opaque_arr_c_2d *in = zorvik_new_opaque_arr_c_2d_interleaved(ctx, z, 2, 3), *res = NULL;
  CHECK(in != NULL && zorvik_entry_fft2D(ctx, &res, in) == 0);
  if (res != NULL) {
    /* The six pairs fill slots 0 to 11, so the thirteenth is a guard that shows a write past the
       end. */
    pairs[12] = 42; /* not to be written */
    CHECK(zorvik_values_opaque_arr_c_2d_interleaved(ctx, res, pairs) == 0);
    CHECK(zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_real(ctx, res), out_re) == 0);
    CHECK(zorvik_values_f64_2d(ctx, zorvik_opaque_arr_c_2d_imag(ctx, res), out_im) == 0);
    for (int k = 0; k < 6; ++k) {
      /* Bits are compared because == would accept 0.0 for -0.0. */
      CHECK(memcmp(&pairs[2 * k], &out_re[k], sizeof(double)) == 0);
      CHECK(memcmp(&pairs[2 * k + 1], &out_im[k], sizeof(double)) == 0);
    }
    CHECK(pairs[12] == 42);
    zorvik_free_opaque_arr_c_2d(ctx, res);
  }
  if (in != NULL) zorvik_free_opaque_arr_c_2d(ctx, in);
  /* A null array must give a non-zero status and a message naming the function, and the context is
     released normally afterwards. */
  CHECK(zorvik_values_opaque_arr_c_2d_interleaved(ctx, NULL, pairs) != 0);
  char *err = zorvik_context_get_error(ctx);
  CHECK(err != NULL &&
        strcmp(err, "zorvik_values_opaque_arr_c_2d_interleaved: arr is null.\n") == 0);
  free(err);
  zorvik_context_free(ctx);
}

/* The transforms of numpy.fft from C11: fft2 of a 2 x 2 complex matrix
 * (interleaved, as double _Complex holds it), rfft of four reals and the
 * irfft back, whose twiddles are all exact, so the values are too (a
 * zero's sign is the engine's). */
static int same_values(const double *a, const double *b, int n) {
  for (int k = 0; k < n; ++k)
    if (a[k] != b[k]) return 0;
  return 1;
}

static void test_dft(void) {
  zorvik_context_config *cfg = zorvik_context_config_new();
  zorvik_context *ctx = zorvik_context_new(cfg);
  zorvik_context_config_free(cfg);
  const double z[8] = {1, 0, 2, 1, 3, 0, 4, -1};
  double w[8];
  const int64_t shape[2] = {2, 2};
  CHECK(zorvik_dft_c2c(ctx, 2, z, shape, NULL, w, shape, NULL, 2, NULL, NULL, ZORVIK_DFT_FORWARD,
                       ZORVIK_NORM_BACKWARD) == 0);
  const double fft2[8] = {10, 0, -2, 0, -4, 2, 0, -2};
  CHECK(same_values(w, fft2, 8));

  const double x[4] = {1, 2, 3, 4};
  const int64_t n[1] = {4}, half[1] = {3};
  double spectrum[6], back[4];
  CHECK(zorvik_dft_r2c(ctx, 1, x, n, NULL, spectrum, half, NULL, 1, NULL, NULL, ZORVIK_DFT_FORWARD,
                       ZORVIK_NORM_BACKWARD) == 0);
  const double rfft[6] = {10, 0, -2, 2, -2, 0};
  CHECK(same_values(spectrum, rfft, 6));
  CHECK(zorvik_dft_c2r(ctx, 1, spectrum, half, NULL, back, n, NULL, 1, NULL, n, ZORVIK_DFT_BACKWARD,
                       ZORVIK_NORM_BACKWARD) == 0);
  CHECK(same_values(back, x, 4));

  /* A failure: non-zero and the message. */
  CHECK(zorvik_dft_c2c(ctx, 0, z, shape, NULL, w, shape, NULL, 1, NULL, NULL, ZORVIK_DFT_FORWARD,
                       ZORVIK_NORM_BACKWARD) != 0);
  char *err = zorvik_context_get_error(ctx);
  CHECK(err != NULL && strcmp(err, "zorvik_dft_c2c: rank 0 is out of range 1..32.\n") == 0);
  free(err);
  zorvik_context_free(ctx);
}

/* The macros are fixed when this file is compiled, while the function answers from the library
   loaded at run time, so a header and library of different versions fail here. */
static void test_version(void) {
  char want[64];
  snprintf(want, sizeof want, "%d.%d.%d", ZORVIK_VERSION_MAJOR, ZORVIK_VERSION_MINOR,
           ZORVIK_VERSION_PATCH);
  CHECK(zorvik_version() != NULL && strcmp(zorvik_version(), want) == 0);
}

/* Arguments are signed, so -1 has every bit set and the smallest value only the top one. Leading
   zeros are counted within the type's own width: 1 in 8 bits gives 7, and 0 gives the full 8. */
static void test_bits(void) {
  CHECK(zrt_popc8(-1) == 8 && zrt_popc16(-1) == 16 && zrt_popc32(INT32_MIN) == 1);
  CHECK(zrt_popc64(-1) == 64 && zrt_popc64(0) == 0);
  CHECK(zrt_clzz8(0) == 8 && zrt_clzz8(1) == 7 && zrt_clzz8(64) == 1 && zrt_clzz8(-128) == 0);
  CHECK(zrt_clzz16(1) == 15 && zrt_clzz32(1) == 31 && zrt_clzz64(1) == 63);
  CHECK(zrt_clzz64(0) == 64 && zrt_clzz32(INT32_MAX) == 1);
}

int main(void) {
  test_context();
  test_handles();
  test_fouriertest();
  test_fft2d();
  test_fft2d_pairs();
  test_dft();
  test_version();
  test_bits();
  if (failures != 0) {
    printf("%d checks failed\n", failures);
    return 1;
  }
  printf("all checks passed\n");
  return 0;
}
