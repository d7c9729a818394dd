// The exact vector logarithm (see vector_log.hpp), compiled once per
// instruction set by Highway and chosen at run time.
#include "household/vector_log.hpp"

#include <bit>
#include <cmath>
#include <cstdint>

#include "io/switches.hpp"

#ifndef OLGSIM_VECTOR_LOG_TABLE
#define OLGSIM_VECTOR_LOG_TABLE
#include <quadmath.h>

namespace olg::detail {

// The reduction. A positive normal argument is x = 2^k z with z in [1, 2).
// An approximate reciprocal of z rounded to a multiple of 1/64 gives invc in
// [1/2, 1], within 2^-7 + (the approximation's error) of 1/z, so
// r = z invc - 1 has |r| < 2^-6 + 2^-11, and it is exact in one fused
// multiply-add: z invc is a multiple of 2^-58 below 2^1, and r, a multiple
// of 2^-58 below 2^-5, needs at most 53 bits. Then, with invc = 2^e m,
// m in [1/2, 1) (e = 1 only for invc = 1),
//   ln x = (k - e) ln 2 - ln m + ln(1 + r).
// -ln m = -ln((32 + i) / 64) comes from a table of 32 entries, indexed by the
// top five bits of m's fraction. ln 2 and -ln m are split into a head that is
// a multiple of 2^-42 (so that (k - e) ln2_hi - ln m's head is exact for
// every exponent of a double) and a tail. -ln(1/2) is exactly ln 2's two
// parts, so that next to x = 1, on both sides, the heads and the tails cancel
// exactly and ln(1 + r) is all that is left.
struct LogTable {
    alignas(64) double logm_hi[32];
    alignas(64) double logm_lo[32];
    double ln2_hi, ln2_lo;
};

inline const LogTable& log_table() {
    static const LogTable table = [] {
        LogTable t{};
        const __float128 two42 = 4398046511104.0;  // 2^42
        auto split = [&](__float128 v, double& hi, double& lo) {
            hi = static_cast<double>(roundq(v * two42) / two42);
            lo = static_cast<double>(v - hi);
        };
        split(logq(static_cast<__float128>(2)), t.ln2_hi, t.ln2_lo);
        t.logm_hi[0] = t.ln2_hi;
        t.logm_lo[0] = t.ln2_lo;
        for (int i = 1; i < 32; ++i) split(-logq(static_cast<__float128>(32 + i) / 64), t.logm_hi[i], t.logm_lo[i]);
        return t;
    }();
    return table;
}

}  // namespace olg::detail
#endif

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "household/vector_log.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace olg {
namespace HWY_NAMESPACE {

// Whether this instruction set has a fused multiply-add of its own (a
// multiply-add emulated by a product and a sum would not be exact).
#undef OLGSIM_LOG_FMA
#if HWY_ARCH_X86 && (HWY_TARGET == HWY_AVX2 || HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL)
#define OLGSIM_LOG_FMA 1
#else
#define OLGSIM_LOG_FMA 0
#endif

bool HasVectorLog() { return OLGSIM_LOG_FMA != 0; }
// Whether log_lanes takes the vector path here: with AVX-512 only. On AVX2
// the table's gathers made it slower than the library's log where it was
// measured, so there it serves the tests only.
bool PrefersVectorLog() { return OLGSIM_LOG_FMA != 0 && HWY_TARGET != HWY_AVX2; }
std::int64_t LogTarget() { return HWY_TARGET; }

#if OLGSIM_LOG_FMA
namespace hn = hwy::HWY_NAMESPACE;
using D = hn::ScalableTag<double>;
using V = hn::Vec<D>;
using VI = hn::Vec<hn::RebindToSigned<D>>;

// The window (see vector_log.hpp): a lane whose |tail| reaches kWindow ulp
// goes to the library.
constexpr double kWindow = 0.479;
constexpr std::uint64_t kWindowBits = std::bit_cast<std::uint64_t>(kWindow);
static_assert(kWindow >= 0.25 && kWindow < 0.5);  // exponent -2, as the threshold below takes it

#if HWY_TARGET == HWY_AVX2
// The multiple of 1/64 nearest to the single-precision approximate
// reciprocal of z (relative error below 2^-11).
HWY_INLINE V Reciprocal64(V z) {
    const __m256d a = _mm256_cvtps_pd(_mm_rcp_ps(_mm256_cvtpd_ps(z.raw)));
    const __m256d s = _mm256_round_pd(_mm256_mul_pd(a, _mm256_set1_pd(64.0)), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    return V{_mm256_mul_pd(s, _mm256_set1_pd(1.0 / 64))};
}
using M = hn::Mask<D>;
// Zero, negative, subnormal, infinite or not a number.
HWY_INLINE M Special(V vx) {
    const hn::RebindToSigned<D> di;
    const auto sx = hn::BitCast(di, vx);
    return hn::RebindMask(D(), hn::Or(hn::Lt(sx, hn::Set(di, 0x0010000000000000LL)),
                                      hn::Gt(sx, hn::Set(di, 0x7fefffffffffffffLL))));
}
// z in [1, 2) with x = 2^k z.
HWY_INLINE V Mantissa(V vx) {
    const hn::RebindToSigned<D> di;
    return hn::BitCast(D(), hn::Or(hn::And(hn::BitCast(di, vx), hn::Set(di, 0x000fffffffffffffLL)),
                                   hn::Set(di, 0x3ff0000000000000LL)));
}
// k - e as a double, where invc = 2^e m: the exponents' difference added to
// the bits of 1.5 2^52, which is then taken off.
HWY_INLINE V ExponentDifference(V vx, V invc) {
    const hn::RebindToSigned<D> di;
    const auto ke = hn::Sub(hn::ShiftRight<52>(hn::BitCast(di, vx)), hn::ShiftRight<52>(hn::BitCast(di, invc)));
    return hn::Sub(hn::BitCast(D(), hn::Add(ke, hn::Set(di, 0x4338000000000000LL - 1))), hn::Set(D(), 0x1.8p52));
}
// Whether hi (its bits) has no fraction bits: zero or a power of two.
HWY_INLINE M PowerOfTwo(hn::Vec<hn::RebindToUnsigned<D>> hbits) {
    const hn::RebindToUnsigned<D> du;
    return hn::RebindMask(D(), hn::Eq(hn::And(hbits, hn::Set(du, 0x000fffffffffffffULL)), hn::Zero(du)));
}
// Appends the indices j + l of the lanes l set in `bits` to at[pending...];
// returns the new count.
HWY_INLINE size_t Note(std::int64_t* at, size_t pending, size_t j, unsigned bits) {
    for (size_t l = 0; l < 4; ++l) {
        at[pending] = static_cast<std::int64_t>(j + l);
        pending += (bits >> l) & 1;
    }
    return pending;
}
struct Table32 {
    const double* t;
    explicit Table32(const double* p) : t(p) {}
    HWY_INLINE V operator()(D d, VI i) const { return hn::GatherIndex(d, t, hn::And(i, hn::Set(hn::RebindToSigned<D>(), 31))); }
};
#else
// The multiple of 1/64 nearest to the 14-bit approximate reciprocal of z.
HWY_INLINE V Reciprocal64(V z) {
    return V{_mm512_roundscale_pd(_mm512_rcp14_pd(z.raw), (6 << 4) | _MM_FROUND_NO_EXC | _MM_FROUND_TO_NEAREST_INT)};
}
using M = hn::Mask<D>;
// Zero, negative, subnormal, infinite or not a number.
HWY_INLINE M Special(V vx) { return M{_mm512_fpclass_pd_mask(vx.raw, 0xff)}; }
// z in [1, 2) with x = 2^k z.
HWY_INLINE V Mantissa(V vx) { return V{_mm512_getmant_pd(vx.raw, _MM_MANT_NORM_1_2, _MM_MANT_SIGN_zero)}; }
// k - e as a double, where invc = 2^e m (e = 1 only for invc = 1).
HWY_INLINE V ExponentDifference(V vx, V invc) {
    const __m512d k = _mm512_getexp_pd(vx.raw);
    const __mmask8 one = _mm512_cmp_pd_mask(invc.raw, _mm512_set1_pd(1.0), _CMP_GE_OQ);
    return V{_mm512_mask_sub_pd(k, one, k, _mm512_set1_pd(1.0))};
}
// Whether hi (its bits) has no fraction bits: zero or a power of two.
HWY_INLINE M PowerOfTwo(hn::Vec<hn::RebindToUnsigned<D>> hbits) {
    return M{_mm512_testn_epi64_mask(hbits.raw, _mm512_set1_epi64(0x000fffffffffffffLL))};
}
// Appends the indices j + l of the lanes l set in `bits` to at[pending...]
// (writing eight entries); returns the new count.
HWY_INLINE size_t Note(std::int64_t* at, size_t pending, size_t j, unsigned bits) {
    const __m512i lanes = _mm512_add_epi64(_mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0), _mm512_set1_epi64(static_cast<long long>(j)));
    _mm512_storeu_si512(at + pending, _mm512_maskz_compress_epi64(static_cast<__mmask8>(bits), lanes));
    return pending + static_cast<size_t>(__builtin_popcount(bits));
}
// Thirty-two entries in four registers, picked by the index's low five bits.
struct Table32 {
    __m512d t0, t1, t2, t3;
    explicit Table32(const double* p)
        : t0(_mm512_load_pd(p)), t1(_mm512_load_pd(p + 8)), t2(_mm512_load_pd(p + 16)), t3(_mm512_load_pd(p + 24)) {}
    HWY_INLINE V operator()(D, VI i) const {
        const __mmask8 upper = _mm512_test_epi64_mask(i.raw, _mm512_set1_epi64(16));
        return V{_mm512_mask_blend_pd(upper, _mm512_permutex2var_pd(t0, i.raw, t1), _mm512_permutex2var_pd(t2, i.raw, t3))};
    }
};
#endif

// What every vector needs: the table and ln 2's parts.
struct Constants {
    Table32 logm_hi, logm_lo;
    V ln2_hi, ln2_lo;
    explicit Constants(D d, const detail::LogTable& T)
        : logm_hi(T.logm_hi), logm_lo(T.logm_lo), ln2_hi(hn::Set(d, T.ln2_hi)), ln2_lo(hn::Set(d, T.ln2_lo)) {}
};

// The logarithms of the lanes of vx as hi + tail; returns the mask bits of
// the lanes that must be the library's.
HWY_INLINE unsigned Lanes(D d, const Constants& c, V vx, V& hi_out, V& tail_out) {
    const hn::RebindToSigned<D> di;
    const hn::RebindToUnsigned<D> du;
    const Table32& logm_hi = c.logm_hi;
    const Table32& logm_lo = c.logm_lo;
    const V ln2_hi = c.ln2_hi, ln2_lo = c.ln2_lo;
    // Zero, negative, subnormal, infinite or not a number: the library's
    // (whatever is computed for them meanwhile).
    const auto special = Special(vx);
    const auto z = Mantissa(vx);
    const auto invc = Reciprocal64(z);
    const auto kd = ExponentDifference(vx, invc);
    const auto idx = hn::ShiftRight<47>(hn::BitCast(di, invc));
    const auto lm_hi = logm_hi(d, idx);
    const auto lm_lo = logm_lo(d, idx);

    const auto r = hn::MulAdd(z, invc, hn::Set(d, -1.0));  // exact
    const auto A = hn::MulAdd(kd, ln2_hi, lm_hi);           // exact
    const auto B = hn::MulAdd(kd, ln2_lo, lm_lo);
    // -r^2 / 2 = h_hi + h_lo exactly.
    const auto r2 = hn::Mul(r, r);
    const auto h_hi = hn::Mul(hn::Set(d, -0.5), r2);
    const auto sq_lo = hn::MulSub(r, r, r2);  // h_lo = -sq_lo / 2
    // The series' terms from r^3 to r^11: r^3 (1/3 - r/4 + ... + r^8/11),
    // the polynomial in Estrin's scheme (in pairs, then by r^2, r^4, r^8).
    const auto r4 = hn::Mul(r2, r2);
    const auto r8 = hn::Mul(r4, r4);
    const auto a0 = hn::MulAdd(hn::Set(d, -1.0 / 4), r, hn::Set(d, 1.0 / 3));
    const auto a1 = hn::MulAdd(hn::Set(d, -1.0 / 6), r, hn::Set(d, 1.0 / 5));
    const auto a2 = hn::MulAdd(hn::Set(d, -1.0 / 8), r, hn::Set(d, 1.0 / 7));
    const auto a3 = hn::MulAdd(hn::Set(d, -1.0 / 10), r, hn::Set(d, 1.0 / 9));
    const auto b0 = hn::MulAdd(a1, r2, a0);
    const auto b1 = hn::MulAdd(a3, r2, a2);
    const auto q = hn::MulAdd(hn::Set(d, 1.0 / 11), r8, hn::MulAdd(b1, r4, b0));
    const auto r3 = hn::Mul(r2, r);
    // A + r + h_hi = s2 + e1 + e2 exactly, each step head first (A is zero
    // or larger than r, and s1 larger than h_hi).
    const auto s1 = hn::Add(A, r);
    const auto e1 = hn::Sub(r, hn::Sub(s1, A));
    const auto s2 = hn::Add(s1, h_hi);
    const auto e2 = hn::Sub(h_hi, hn::Sub(s2, s1));
    const auto lo = hn::MulAdd(r3, q, hn::MulAdd(hn::Set(d, -0.5), sq_lo, hn::Add(hn::Add(B, e1), e2)));
    const auto hi = hn::Add(s2, lo);
    const auto tail = hn::Add(hn::Sub(s2, hi), lo);
    hi_out = hi;
    tail_out = tail;

    // hi's unit in the last place, from its exponent. A power of two (whose
    // ulp below is half as large) and zero (x = 1) go to the library too.
    const auto hbits = hn::BitCast(du, hi);
    const auto expo = hn::And(hbits, hn::Set(du, 0x7ff0000000000000ULL));
    // kWindow ulp: kWindow's bits with hi's exponent less 54 (kWindow lies in
    // [1/4, 1/2), its exponent -2).
    const auto threshold = hn::BitCast(d, hn::Add(expo, hn::Set(du, kWindowBits - (1075ULL << 52))));
    const auto power_of_two = PowerOfTwo(hbits);
    const auto near_midpoint = hn::Ge(hn::Abs(tail), threshold);
    const auto to_library =
        hn::Or(hn::Or(special, power_of_two), near_midpoint);
    uint8_t bits[8];
    hn::StoreMaskBits(d, to_library, bits);
    return bits[0];
}
#endif

size_t LogLanes(const double* HWY_RESTRICT x, double* HWY_RESTRICT y, size_t n) {
    size_t j = 0, library = 0;
#if OLGSIM_LOG_FMA
    const D d;
    const size_t N = hn::Lanes(d);
    // Fewer than five logarithms take longer as a vector than one by one.
    if (n < 5) {
        for (; j < n; ++j, ++library) y[j] = std::log(x[j]);
        return library;
    }
    const Constants c(d, detail::log_table());
    V hi, tail;
    // The lanes for the library are noted per block of vectors, without a
    // branch, and taken after it.
    constexpr size_t kBlock = 64;
    alignas(64) std::int64_t at[kBlock * 8 + 8];
    while (j < n) {
        size_t pending = 0;
        const size_t end = j + kBlock * N < n ? j + kBlock * N : n;
        for (; j + N <= end; j += N) {
            const unsigned b = Lanes(d, c, hn::LoadU(d, x + j), hi, tail);
            hn::StoreU(hi, d, y + j);
            pending = Note(at, pending, j, b);
        }
        if (j < end) {
            // The last few arguments in one vector, the lanes beyond them 1.5.
            const size_t rest = end - j;
            const auto m = hn::FirstN(d, rest);
            const auto vx = hn::IfThenElse(m, hn::MaskedLoad(m, d, x + j), hn::Set(d, 1.5));
            const unsigned b = Lanes(d, c, vx, hi, tail) & ((1u << rest) - 1);
            hn::BlendedStore(hi, m, d, y + j);
            pending = Note(at, pending, j, b);
            j = end;
        }
        for (size_t p = 0; p < pending; ++p) y[at[p]] = std::log(x[at[p]]);
        library += pending;
    }
    return library;
#endif
    for (; j < n; ++j, ++library) y[j] = std::log(x[j]);
    return library;
}

// The double-double estimates hi + tail of the vector path, lane by lane,
// with the mask of the lanes it would hand to the library in skip[j] (for
// the tests of its error bound); false where there is no vector path.
bool LogEstimate(const double* HWY_RESTRICT x, double* HWY_RESTRICT hi, double* HWY_RESTRICT tail,
                 bool* HWY_RESTRICT skip, size_t n) {
#if OLGSIM_LOG_FMA
    const D d;
    const size_t N = hn::Lanes(d);
    const Constants c(d, detail::log_table());
    for (size_t j = 0; j < n; j += N) {
        alignas(64) double xs[8], hs[8], ts[8];
        for (size_t l = 0; l < N; ++l) xs[l] = j + l < n ? x[j + l] : 1.5;
        V hv, tv;
        const unsigned b = Lanes(d, c, hn::Load(d, xs), hv, tv);
        hn::Store(hv, d, hs);
        hn::Store(tv, d, ts);
        for (size_t l = 0; l < N && j + l < n; ++l) {
            hi[j + l] = hs[l];
            tail[j + l] = ts[l];
            skip[j + l] = (b >> l) & 1;
        }
    }
    return true;
#else
    (void)x, (void)hi, (void)tail, (void)skip, (void)n;
    return false;
#endif
}

}  // namespace HWY_NAMESPACE
}  // namespace olg
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace olg {

HWY_EXPORT(LogLanes);
HWY_EXPORT(HasVectorLog);
HWY_EXPORT(PrefersVectorLog);
HWY_EXPORT(LogTarget);
HWY_EXPORT(LogEstimate);

bool vector_log_active() {
    static const bool active = !io::switch_on("OLGSIM_SCALAR_LOG") && HWY_DYNAMIC_DISPATCH(PrefersVectorLog)();
    return active;
}

std::size_t log_lanes_vector(const double* x, double* y, std::size_t n) { return HWY_DYNAMIC_DISPATCH(LogLanes)(x, y, n); }

namespace {
using LogFunction = std::size_t (*)(const double*, double*, std::size_t);

std::size_t library_logs(const double* x, double* y, std::size_t n) {
    for (std::size_t j = 0; j < n; ++j) y[j] = std::log(x[j]);
    return n;
}

// The function log_lanes calls, chosen once: the vector path for the
// processor's instruction set (its entry in the dispatch table, once a
// first call has made the choice), or the library's log. A short batch
// then pays no dispatch.
LogFunction chosen_log() {
    static const LogFunction f = [] {
        if (!vector_log_active()) return &library_logs;
        double x = 1.5, y;
        HWY_DYNAMIC_DISPATCH(LogLanes)(&x, &y, 1);
        return static_cast<LogFunction>(HWY_DISPATCH_TABLE(LogLanes)[hwy::GetChosenTarget().GetIndex()]);
    }();
    return f;
}
}  // namespace

void log_lanes(const double* x, double* y, std::size_t n) { chosen_log()(x, y, n); }

bool log_lanes_estimate(const double* x, double* hi, double* tail, bool* skip, std::size_t n) {
    return HWY_DYNAMIC_DISPATCH(LogEstimate)(x, hi, tail, skip, n);
}

const char* vector_log_target() {
    if (!HWY_DYNAMIC_DISPATCH(HasVectorLog)()) return "scalar";
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(LogTarget)());
}

}  // namespace olg
#endif
