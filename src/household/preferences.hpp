// Period utilities of the four kinds of household: working owner
// (utility), working tenant (utility_ten), retired owner (utility_ret) and
// retired tenant (utility_ret_ten). All four are the Cobb-Douglas preference
//   u = ln c + JEI ln H + tau ln L
// with leisure (L = tau c / wz for a worker, lbar for a retiree) and rented
// housing (H = wrent JEI c / qrent) substituted out. With sigma(type) exactly
// 1 the logarithmic form is used, otherwise the power form P^e / e - 1 / e
// with e = 1 - sigma(type).
//
// Consumption and an owned house are floored at p.floor_c (a non-number also
// takes the floor), so an infeasible or empty choice gets a very low but
// finite utility in the logarithmic form. (In the power form with sigma
// above 1 a floored aggregate can underflow to 0, and the utility is then
// -infinity.) The wage and the rental price enter unfloored.
//
// Each utility is split into a kernel: the terms that do not depend on
// consumption are formed once (per type, age, prices and house) and the
// consumption term is added in the same order in which the whole formula
// is written, so a kernel evaluated at c gives exactly the bits of the
// whole formula. The household search builds the kernels outside its loops.
// In the logarithmic form, from_log(ln c) is the same sum given the
// logarithm, so the search can take the logarithms of many candidates
// together.
#pragma once

#include <cmath>

#include "household/budget.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"

namespace olg {

// Whether the patience type uses the logarithmic form.
inline bool log_form(const Params& p, int type) { return p.sigma[static_cast<size_t>(type - 1)] == 1.0; }

// The order of two candidates' values, proved without their logarithms.
// In the logarithmic form a utility is fixed terms + s ln c with s > 0, and
// a value is wb u(c) + B with wb > 0. For consumption c1 / 2 <= c0 <= c1
// let z = (c0 - c1) / (c0 + c1), in [-1/3, 0]. Then
//   ln c0 - ln c1 = 2 atanh z = 2 (z + z^3 / 3 + z^5 / 5 + ...),
// every term of the same sign as z, so
//   2 z + z^3 <= ln c0 - ln c1 <= 2 z
// (the terms after the first add up to at most 2 |z|^3 / (3 (1 - z^2)),
// which is below |z|^3), and the exact values satisfy
//   wb s (2 z + z^3) + (B0 - B1) <= V(c0) - V(c1) <= wb s 2 z + (B0 - B1).
// The computed values differ from the exact ones by a few rounding errors
// in their terms: the logarithm (within an ulp), s ln c, the fixed terms,
// wb u, B and the sum. A logarithm of a double is at most 745 in size, and
// the two logarithms here differ by less than 1, so every term is within a
// small multiple of wb |fixed terms|, 745 wb s, |B0|, |B1| and |B0 - B1|;
// the margin bounds their errors, and those of z and of the test, more
// than a hundredfold. The proof needs neither value, so it can be decided
// while the logarithm of the other candidate is still being taken. The
// tests are multiplied out by (c0 + c1) and (c0 + c1)^3, which stay far
// from overflow and underflow for consumption within 2^-300 and 2^300;
// c0 - c1 is exact. Outside that range, and for a non-number or an
// infinity anywhere, the order is unknown and the values are computed.
struct LogValueBound {
    bool usable = false;
    double ws = 0;      // wb s
    double margin = 0;  // the part of the margin fixed by the utility
};

// The order of the value at consumption c0 (continuation B0) against the
// value at c1 (continuation B1), both consumptions above the floor, as the
// computed values will compare: -1 when it is certainly below, 1 when it is
// certainly above, 0 when the proof cannot tell.
inline int value_order(const LogValueBound& lb, double c0, double c1, double B0, double B1) {
    if (!(c0 <= c1 && c1 <= 2.0 * c0 && c0 >= 0x1p-300 && c1 <= 0x1p300)) return 0;
    const double d = c0 - c1, s = c0 + c1;
    const double dB = B0 - B1;
    const double margin = lb.margin + 0x1p-40 * (std::fabs(B0) + 4.0 * std::fabs(B1) + std::fabs(dB));
    if (lb.ws * (2.0 * d) + (dB + margin) * s < 0.0) return -1;
    const double s2 = s * s;
    if (lb.ws * (2.0 * d * s2 + d * d * d) + (dB - margin) * (s2 * s) > 0.0) return 1;
    return 0;
}

// The same proof for pairs of candidates whose continuations are all of one
// row: `margin` is row_margin's, which holds for any two continuations of
// that row (|B0| + 4 |B1| + |B0 - B1| is at most 7 times the largest size
// in the row), so that a comparison forms only the difference B0 - B1. A
// larger margin only leaves more pairs to the values.
inline double row_margin(const LogValueBound& lb, double largest_size) {
    return lb.margin + 0x1p-40 * (8.0 * largest_size);
}
inline int value_order_in_row(const LogValueBound& lb, double margin, double c0, double c1, double B0, double B1) {
    if (!(c0 <= c1 && c1 <= 2.0 * c0 && c0 >= 0x1p-300 && c1 <= 0x1p300)) return 0;
    const double d = c0 - c1, s = c0 + c1;
    const double dB = B0 - B1;
    if (lb.ws * (2.0 * d) + (dB + margin) * s < 0.0) return -1;
    const double s2 = s * s;
    if (lb.ws * (2.0 * d * s2 + d * d * d) + (dB - margin) * (s2 * s) > 0.0) return 1;
    return 0;
}

namespace detail {
// The bound of a logarithmic utility of slope s and fixed terms of size
// `fixed`, weighted by wb.
inline LogValueBound log_value_bound(bool log, double wb, double s, double fixed) {
    LogValueBound b;
    b.ws = wb * s;
    b.margin = 0x1p-40 * (5.0 * wb * fixed + 1500.0 * b.ws);
    b.usable = log && wb > 0.0 && s > 0.0 && std::isfinite(b.ws) && std::isfinite(b.margin);
    return b;
}
}  // namespace detail

// Working owner: log form pre + tp1 ln c~ with pre = tau ln(tau / wz) + JEI ln h~;
// power form P = pre_p c~^tp1 with pre_p = (tau / wz)^tau h~^JEI.
struct WorkOwnerUtility {
    bool log = true;
    double floor = 0, pre = 0, tp1 = 0, e = 0, inv_e = 0;
    double operator()(double c) const { return above_floor(floor_at(c, floor)); }
    // The same for c already at or above the floor.
    LogValueBound bound(double wb) const { return detail::log_value_bound(log, wb, tp1, std::fabs(pre)); }
    double above_floor(double c) const {
        if (log) return from_log(std::log(c));
        const double P = pre * std::pow(c, tp1);
        return std::pow(P, e) / e - inv_e;
    }
    // The logarithmic form from the logarithm lc of c.
    double from_log(double lc) const { return pre + tp1 * lc; }
};

// Retired owner: log form pre + ln c~ with pre = tau ln lbar + JEI ln h~;
// power form P = pre_p c~ with pre_p = lbar^tau h~^JEI.
struct RetOwnerUtility {
    bool log = true;
    double floor = 0, pre = 0, e = 0, inv_e = 0;
    double operator()(double c) const { return above_floor(floor_at(c, floor)); }
    LogValueBound bound(double wb) const { return detail::log_value_bound(log, wb, 1.0, std::fabs(pre)); }
    double above_floor(double c) const {
        if (log) return from_log(std::log(c));
        const double P = pre * c;
        return std::pow(P, e) / e - inv_e;
    }
    double from_log(double lc) const { return pre + lc; }
};

// Tenant, working or retired: log form (first + k ln c~) + last, power form
// P = (first c~^k) last, the constants chosen by the maker.
struct TenantUtility {
    bool log = true;
    double floor = 0, first = 0, k = 0, last = 0, e = 0, inv_e = 0;
    double operator()(double c) const { return above_floor(floor_at(c, floor)); }
    LogValueBound bound(double wb) const {
        return detail::log_value_bound(log, wb, k, std::fabs(first) + std::fabs(last));
    }
    double above_floor(double c) const {
        if (log) return from_log(std::log(c));
        const double P = (first * std::pow(c, k)) * last;
        return std::pow(P, e) / e - inv_e;
    }
    double from_log(double lc) const { return (first + k * lc) + last; }
};

namespace detail {
template <class U>
void set_form(U& u, const Params& p, int type) {
    u.log = log_form(p, type);
    u.floor = p.floor_c;
    u.e = 1.0 - p.sigma[static_cast<size_t>(type - 1)];
    u.inv_e = 1.0 / u.e;
}
}  // namespace detail

// Working owner of house h with effective wage wz.
inline WorkOwnerUtility make_utility(const Params& p, const ModelSetup& m, int type, double h, double wz,
                                     int age) {
    WorkOwnerUtility u;
    detail::set_form(u, p, type);
    const double t = m.tau(age), j = m.JEI(age);
    const double hf = floor_at(h, p.floor_c);
    u.tp1 = m.tauplus1(age);
    u.pre = u.log ? t * std::log(t / wz) + j * std::log(hf) : std::pow(t / wz, t) * std::pow(hf, j);
    return u;
}

// Working tenant at rental price qrent with effective wage wz.
inline TenantUtility make_utility_ten(const Params& p, const ModelSetup& m, int type, double qrent, double wz,
                                      int age) {
    TenantUtility u;
    detail::set_form(u, p, type);
    const double t = m.tau(age), j = m.JEI(age);
    const double rent_services = m.wrent(age) * j / qrent;
    u.k = m.tauplus1(age) + j;
    if (u.log) {
        u.first = t * std::log(t / wz);
        u.last = j * std::log(rent_services);
    } else {
        u.first = std::pow(rent_services, j);
        u.last = std::pow(t / wz, t);
    }
    return u;
}

// Retired owner of house h.
inline RetOwnerUtility make_utility_ret(const Params& p, const ModelSetup& m, int type, double h, int age) {
    RetOwnerUtility u;
    detail::set_form(u, p, type);
    const double t = m.tau(age), j = m.JEI(age);
    const double hf = floor_at(h, p.floor_c);
    u.pre = u.log ? t * std::log(p.lbar) + j * std::log(hf) : std::pow(p.lbar, t) * std::pow(hf, j);
    return u;
}

// Retired tenant at rental price qrent.
inline TenantUtility make_utility_ret_ten(const Params& p, const ModelSetup& m, int type, double qrent,
                                          int age) {
    TenantUtility u;
    detail::set_form(u, p, type);
    const double t = m.tau(age), j = m.JEI(age);
    const double rent_services = m.wrent(age) * j / qrent;
    u.k = m.JEIplus1(age);
    if (u.log) {
        u.first = j * std::log(rent_services);
        u.last = t * std::log(p.lbar);
    } else {
        u.first = std::pow(rent_services, j);
        u.last = std::pow(p.lbar, t);
    }
    return u;
}

// The four utilities as plain functions of consumption.
inline double utility(const Params& p, const ModelSetup& m, int type, double c, double h, double wz, int age) {
    return make_utility(p, m, type, h, wz, age)(c);
}
inline double utility_ten(const Params& p, const ModelSetup& m, int type, double c, double qrent, double wz,
                          int age) {
    return make_utility_ten(p, m, type, qrent, wz, age)(c);
}
inline double utility_ret(const Params& p, const ModelSetup& m, int type, double c, double h, int age) {
    return make_utility_ret(p, m, type, h, age)(c);
}
inline double utility_ret_ten(const Params& p, const ModelSetup& m, int type, double c, double qrent, int age) {
    return make_utility_ret_ten(p, m, type, qrent, age)(c);
}

}  // namespace olg
