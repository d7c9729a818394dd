// The exact vector logarithm (see vector_log.hpp), compiled once per
// instruction set by Highway and chosen at run time.
#include "household/vector_log.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifndef OLGSIM_VECTOR_LOG_TABLE
#define OLGSIM_VECTOR_LOG_TABLE
#include <quadmath.h>

namespace olg::detail {

// The reduction table: argument x = 2^k m with m in [1, 2); the top 7 bits
// of m's fraction give index i; from i = 52 on (m >= 1.40625) the argument
// is taken as 2^(k+1) (m / 2), so z = m or m / 2 lies in [0.703, 1.406).
// invc[i] is the double nearest to the reciprocal of the middle of z's
// interval (1 where that interval touches 1, so that no cancellation
// occurs near x = 1); ln c = -ln invc as a double-double, from quadruple
// precision.
struct LogTable {
    alignas(64) double invc[128];
    alignas(64) double logc_hi[128];
    alignas(64) double logc_lo[128];
};

inline const LogTable& log_table() {
    static const LogTable table = [] {
        LogTable t{};
        for (int i = 0; i < 128; ++i) {
            double c = 1.0 + (i + 0.5) / 128.0;
            if (i >= 52) c *= 0.5;
            if (i == 0 || i == 127) c = 1.0;
            t.invc[i] = 1.0 / c;
            const __float128 lc = -logq(static_cast<__float128>(t.invc[i]));
            t.logc_hi[i] = static_cast<double>(lc);
            t.logc_lo[i] = static_cast<double>(lc - static_cast<__float128>(t.logc_hi[i]));
        }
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
std::int64_t LogTarget() { return HWY_TARGET; }

void LogLanes(const double* HWY_RESTRICT x, double* HWY_RESTRICT y, size_t n) {
    size_t j = 0;
#if OLGSIM_LOG_FMA
    namespace hn = hwy::HWY_NAMESPACE;
    const hn::CappedTag<double, 4> d;
    const hn::RebindToSigned<decltype(d)> di;
    const hn::RebindToUnsigned<decltype(d)> du;
    const size_t N = hn::Lanes(d);
    const detail::LogTable& T = detail::log_table();
    // ln 2 split so that k ln2_hi is exact for every exponent k.
    constexpr double kLn2Hi = 0x1.62e42fefa3800p-1, kLn2Lo = 0x1.ef35793c76730p-45;
    // ln(1 + r) = r - r^2 / 2 + r^3 (1/3 - r / 4 + ... - r^9 / 12).
    constexpr double kC[10] = {1.0 / 3, -1.0 / 4, 1.0 / 5, -1.0 / 6, 1.0 / 7, -1.0 / 8, 1.0 / 9, -1.0 / 10,
                               1.0 / 11, -1.0 / 12};
    const auto one = hn::Set(d, 1.0);
    // a + b = s + e exactly.
    auto two_sum = [&](auto a, auto b, auto& e) {
        const auto s = hn::Add(a, b);
        const auto bb = hn::Sub(s, a);
        e = hn::Add(hn::Sub(a, hn::Sub(s, bb)), hn::Sub(b, bb));
        return s;
    };
    for (; j + N <= n; j += N) {
        const auto vx = hn::LoadU(d, x + j);
        auto sx = hn::BitCast(di, vx);
        // Zero, negative, subnormal, infinite or not a number: the library's.
        auto bad = hn::Or(hn::Lt(sx, hn::Set(di, 0x0010000000000000LL)),
                          hn::Gt(sx, hn::Set(di, 0x7fefffffffffffffLL)));
        sx = hn::IfThenElse(bad, hn::Set(di, 0x3ff8000000000000LL), sx);  // 1.5 in their place
        const auto ux = hn::BitCast(du, sx);
        const auto frac = hn::And(ux, hn::Set(du, 0x000fffffffffffffULL));
        const auto idx = hn::BitCast(di, hn::ShiftRight<45>(frac));
        const auto upper = hn::Gt(idx, hn::Set(di, 51));
        auto k = hn::Sub(hn::BitCast(di, hn::ShiftRight<52>(ux)), hn::Set(di, 1023));
        k = hn::IfThenElse(upper, hn::Add(k, hn::Set(di, 1)), k);
        const auto zbits = hn::Or(hn::BitCast(di, frac), hn::IfThenElse(upper, hn::Set(di, 0x3fe0000000000000LL),
                                                                         hn::Set(di, 0x3ff0000000000000LL)));
        const auto z = hn::BitCast(d, zbits);
        const auto invc = hn::GatherIndex(d, T.invc, idx);
        const auto lc_hi = hn::GatherIndex(d, T.logc_hi, idx);
        const auto lc_lo = hn::GatherIndex(d, T.logc_lo, idx);
        const auto kd = hn::ConvertTo(d, k);

        // r = z invc - 1 = r_hi + r_lo exactly.
        const auto p = hn::Mul(z, invc);
        const auto p_lo = hn::MulSub(z, invc, p);
        const auto r0 = hn::Sub(p, one);  // exact: p lies in [1/2, 2]
        hn::Vec<decltype(d)> r_lo;
        const auto r_hi = two_sum(r0, p_lo, r_lo);
        // -r^2 / 2 = h_hi + h_lo, to far below the result's last bit.
        const auto sq = hn::Mul(r_hi, r_hi);
        const auto sq_lo = hn::MulSub(r_hi, r_hi, sq);
        const auto half = hn::Set(d, -0.5);
        const auto h_hi = hn::Mul(half, sq);
        const auto h_lo = hn::Sub(hn::Mul(half, sq_lo), hn::Mul(r_hi, r_lo));
        // The terms from r^3 on.
        auto q = hn::Set(d, kC[9]);
        for (int c = 8; c >= 0; --c) q = hn::MulAdd(q, r_hi, hn::Set(d, kC[c]));
        const auto p3 = hn::Mul(hn::Mul(sq, r_hi), q);
        // k ln 2 + ln c = L_hi + L_lo.
        hn::Vec<decltype(d)> eL, e1, e2;
        const auto L_hi = two_sum(hn::Mul(kd, hn::Set(d, kLn2Hi)), lc_hi, eL);
        const auto L_lo = hn::Add(hn::Add(hn::Mul(kd, hn::Set(d, kLn2Lo)), lc_lo), eL);
        const auto s1 = two_sum(L_hi, r_hi, e1);
        const auto s2 = two_sum(s1, h_hi, e2);
        const auto lo = hn::Add(hn::Add(hn::Add(hn::Add(hn::Add(L_lo, r_lo), h_lo), e1), e2), p3);
        const auto hi = hn::Add(s2, lo);
        // What is left beyond hi: exact up to its own rounding (s2 and hi
        // are within a factor 2 of each other).
        const auto tail = hn::Add(hn::Sub(s2, hi), lo);

        // hi's unit in the last place, from its exponent; a power of two
        // (whose ulp below is half as large) and zero (x = 1) go to the
        // library as well.
        const auto hbits = hn::BitCast(di, hi);
        const auto expo = hn::And(hbits, hn::Set(di, 0x7ff0000000000000LL));
        const auto ulp = hn::BitCast(d, hn::Sub(expo, hn::Set(di, 52LL << 52)));
        const auto power_of_two = hn::Eq(hn::And(hbits, hn::Set(di, 0x000fffffffffffffLL)), hn::Zero(di));
        const auto tiny = hn::Lt(expo, hn::Set(di, 53LL << 52));
        bad = hn::Or(bad, hn::Or(power_of_two, tiny));
        const auto near_midpoint = hn::Ge(hn::Abs(tail), hn::Mul(hn::Set(d, 0.47), ulp));
        const auto to_library = hn::Or(hn::RebindMask(d, bad), near_midpoint);
        hn::StoreU(hi, d, y + j);
        if (!hn::AllFalse(d, to_library)) {
            alignas(32) std::int64_t m[4];
            hn::Store(hn::VecFromMask(di, hn::RebindMask(di, to_library)), di, m);
            for (size_t l = 0; l < N; ++l)
                if (m[l] != 0) y[j + l] = std::log(x[j + l]);
        }
    }
#endif
    for (; j < n; ++j) y[j] = std::log(x[j]);
}

}  // namespace HWY_NAMESPACE
}  // namespace olg
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace olg {

HWY_EXPORT(LogLanes);
HWY_EXPORT(HasVectorLog);
HWY_EXPORT(LogTarget);

namespace {
bool scalar_asked() {
    const char* v = std::getenv("OLGSIM_SCALAR_LOG");
    return v != nullptr && std::strcmp(v, "") != 0 && std::strcmp(v, "0") != 0;
}
}  // namespace

bool vector_log_active() {
    static const bool active = !scalar_asked() && HWY_DYNAMIC_DISPATCH(HasVectorLog)();
    return active;
}

void log_lanes_vector(const double* x, double* y, std::size_t n) { HWY_DYNAMIC_DISPATCH(LogLanes)(x, y, n); }

void log_lanes(const double* x, double* y, std::size_t n) {
    if (vector_log_active()) {
        HWY_DYNAMIC_DISPATCH(LogLanes)(x, y, n);
    } else {
        for (std::size_t j = 0; j < n; ++j) y[j] = std::log(x[j]);
    }
}

const char* vector_log_target() {
    if (!HWY_DYNAMIC_DISPATCH(HasVectorLog)()) return "scalar";
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(LogTarget)());
}

}  // namespace olg
#endif
