// Selections between a value and 0 formed by masking instead of a branch,
// for conditions that are as good as random from one household to the next
// (where a mispredicted branch costs more than the masking). Each gives
// exactly what the plain conditional gives; without SSE2 it is that
// conditional.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace olg {

#if defined(__SSE2__)
// v where x > 0, else 0 (also for a non-number x).
inline double where_positive(double x, double v) {
    return _mm_cvtsd_f64(_mm_and_pd(_mm_cmpgt_sd(_mm_set_sd(x), _mm_setzero_pd()), _mm_set_sd(v)));
}
// v where x >= 0, else 0 (also for a non-number x).
inline double where_nonnegative(double x, double v) {
    return _mm_cvtsd_f64(_mm_and_pd(_mm_cmpge_sd(_mm_set_sd(x), _mm_setzero_pd()), _mm_set_sd(v)));
}
// v where c holds, else 0.
inline double where(bool c, double v) {
    const __m128d mask = _mm_castsi128_pd(_mm_cvtsi64_si128(-static_cast<long long>(c)));
    return _mm_cvtsd_f64(_mm_and_pd(mask, _mm_set_sd(v)));
}
// v where x == 0, else 0.
inline double where_zero(double x, double v) {
    return _mm_cvtsd_f64(_mm_and_pd(_mm_cmpeq_sd(_mm_set_sd(x), _mm_setzero_pd()), _mm_set_sd(v)));
}
#else
inline double where_positive(double x, double v) { return x > 0.0 ? v : 0.0; }
inline double where_nonnegative(double x, double v) { return x >= 0.0 ? v : 0.0; }
inline double where(bool c, double v) { return c ? v : 0.0; }
inline double where_zero(double x, double v) { return x == 0.0 ? v : 0.0; }
#endif

}  // namespace olg
