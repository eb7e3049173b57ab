#pragma once

// Elementwise kernels in 256-bit vectors, for machines that have them.
//
// The engine is built for the baseline x86-64 instruction set; these few
// loops, whose elements are independent of each other, also have a version
// for AVX2, chosen at run time. Every element gets the same multiplications
// and additions, in the same order, as the plain loop (their file is built
// without contraction into fused multiply-adds, and AVX2 alone has none), so
// results are the same to the bit on every machine.

namespace quelm {

/// Whether the wide kernels are used: the running machine has AVX2 (never
/// off x86-64), unless turned off by use_wide_vectors.
bool wide_vectors();

/// Turns the wide kernels off (false) or back on where the machine has them
/// (true), for every thread; returns whether they were in use. Results are
/// the same either way: this lets tests compare the two.
bool use_wide_vectors(bool on);

/// Adds to sums[c], in row order, (lo[row] + t[c] * slope[row])^2 over the
/// rows for the 16 cells c < 16, AVX2 version (call only when wide_vectors()
/// is true). Sums carried from one block of rows to the next come out as one
/// call over all the rows would give them.
void line_square_sums16_wide(const double* lo, const double* slope, int n, const double* t,
                             double* sums);

}  // namespace quelm
