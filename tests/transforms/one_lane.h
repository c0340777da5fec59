// radix2_fft: the batch kernel's stages (radix2_lanes, fusions included)
// on a single vector, one lane of plain doubles, with any stage count.
// The library runs those stages only in batches of four and with
// floor(log2 n) stages; this runs them as the plain pass is described, so
// that they can be held against the oracle and the plain radix2_fft one
// vector at a time.
#pragma once

#include <cstdint>

#include "radix2.h"
#include "zrt.h"

// Runs `stages` (at most twiddle_max_stages) Stockham stages over a
// vector of length n.  Both pairs hold the input on entry; stage 0 reads
// *a and writes *b.  After every stage the two pairs exchange roles by
// sharing references, so on return *a holds the pair written last (the
// input itself when stages is 0); what *b holds then is unspecified.
// Returns 0, or non-zero when a block operation or the twiddle table's
// memory fails (with a message on the context).
int radix2_fft(zorvik_context *ctx, int32_t n, int32_t stages, fft_pair *a, fft_pair *b);
