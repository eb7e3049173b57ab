/*
 * Adds up the squares of sixteen straight lines at once, with AVX2 where the processor has it.
 * Callers ask `wide_vectors()` first and call the kernel only when it answers true; that answer
 * joins a processor test made once with a process-wide switch. Other builds get a plain loop and a
 * constant false.
 */
#include "quelm/common/wide_kernels.hpp"

#include <atomic>

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
// Only functions marked with this are compiled for AVX2, so the rest of the file still runs on any
// x86-64 processor.
#define QUELM_WIDE [[gnu::target("avx2")]]
#else
#define QUELM_WIDE
#endif

namespace quelm {

#if defined(__GNUC__) && defined(__x86_64__)

namespace {
bool machine_has_avx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

std::atomic<bool> wide_off{false};
}  // namespace

bool wide_vectors() { return machine_has_avx2() && !wide_off.load(std::memory_order_relaxed); }

// Returns the previous effective state, so a caller can restore it later. Switching on has no
// effect on a machine without AVX2.
bool use_wide_vectors(bool on) {
    const bool was = wide_vectors();
    wide_off.store(!on, std::memory_order_relaxed);
    return was;
}

// Adds to what `sums` already holds, so the caller sets its start. A row with lo 1 and slope 2
// adds (1 + 3 * 2)^2 = 49 where t is 3.
QUELM_WIDE void line_square_sums16_wide(const double* lo, const double* slope, int n,
                                        const double* t, double* sums) {
    // four independent vector sums per row keep the adder busy while each
    // waits on its previous row
    const __m256d t0 = _mm256_loadu_pd(t), t1 = _mm256_loadu_pd(t + 4);
    const __m256d t2 = _mm256_loadu_pd(t + 8), t3 = _mm256_loadu_pd(t + 12);
    __m256d s0 = _mm256_loadu_pd(sums), s1 = _mm256_loadu_pd(sums + 4);
    __m256d s2 = _mm256_loadu_pd(sums + 8), s3 = _mm256_loadu_pd(sums + 12);
    for (int row = 0; row < n; ++row) {
        const __m256d r0 = _mm256_set1_pd(lo[row]);
        const __m256d d = _mm256_set1_pd(slope[row]);
        const __m256d e0 = _mm256_add_pd(r0, _mm256_mul_pd(t0, d));
        const __m256d e1 = _mm256_add_pd(r0, _mm256_mul_pd(t1, d));
        const __m256d e2 = _mm256_add_pd(r0, _mm256_mul_pd(t2, d));
        const __m256d e3 = _mm256_add_pd(r0, _mm256_mul_pd(t3, d));
        s0 = _mm256_add_pd(s0, _mm256_mul_pd(e0, e0));
        s1 = _mm256_add_pd(s1, _mm256_mul_pd(e1, e1));
        s2 = _mm256_add_pd(s2, _mm256_mul_pd(e2, e2));
        s3 = _mm256_add_pd(s3, _mm256_mul_pd(e3, e3));
    }
    _mm256_storeu_pd(sums, s0);
    _mm256_storeu_pd(sums + 4, s1);
    _mm256_storeu_pd(sums + 8, s2);
    _mm256_storeu_pd(sums + 12, s3);
}

#else

// Without AVX2 the callers keep to their plain loops; these stand-ins are
// never reached but keep the build whole.
bool wide_vectors() { return false; }

bool use_wide_vectors(bool) { return false; }

void line_square_sums16_wide(const double* lo, const double* slope, int n, const double* t,
                             double* sums) {
    for (int row = 0; row < n; ++row) {
        for (int c = 0; c < 16; ++c) {
            const double e = lo[row] + t[c] * slope[row];
            sums[c] += e * e;
        }
    }
}

#endif

}  // namespace quelm
