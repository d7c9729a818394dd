// The households of a block located and choosing eight at a time, one per
// lane of an AVX-512 vector (see household_block in household_step.hpp),
// compiled once per instruction set by Highway and chosen at run time.
// Every lane takes the steps of household_block_scalar in their order: the
// same comparisons, products, quotients and sums, each rounded as the
// scalar step rounds it (no fused multiply-add). The rare household whose
// house is not the grid node it chose is located by the scalar bisection.
#include <cstdint>
#include <cstring>

#include "simulation/household_step.hpp"

#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "simulation/household_step_lanes.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace olg {
namespace HWY_NAMESPACE {

#undef OLGSIM_STEP_LANES
#if HWY_ARCH_X86 && (HWY_TARGET == HWY_AVX3 || HWY_TARGET == HWY_AVX3_DL)
#define OLGSIM_STEP_LANES 1
#else
#define OLGSIM_STEP_LANES 0
#endif

bool HasStepLanes() { return OLGSIM_STEP_LANES != 0; }
std::int64_t StepTarget() { return HWY_TARGET; }

#if OLGSIM_STEP_LANES

// Eight located households: what the choice needs of them.
struct Located {
    __m512i a, s, t;       // age, combined state, type - 1
    __m512i corner;        // pair of the first policy corner (house, debt and capital nodes below)
    __m512d b_now, h_now;  // debt and house carried in
    __m512d hw0, hw1, bw0, bw1;  // weights of the house and the debt brackets
    __mmask8 valid;              // lanes that hold a household
};

// A table of 64 entries of 64 bits read by permutes rather than a gather
// (a gather of eight is slow next to eight loads; four permutes and three
// blends are not). Entry i & 63 of index i.
HWY_INLINE __m512i Table64(const void* table, __m512i i) {
    const auto* t = static_cast<const std::int64_t*>(table);
    const __m512i a = _mm512_permutex2var_epi64(_mm512_loadu_si512(t), i, _mm512_loadu_si512(t + 8));
    const __m512i b = _mm512_permutex2var_epi64(_mm512_loadu_si512(t + 16), i, _mm512_loadu_si512(t + 24));
    const __m512i c = _mm512_permutex2var_epi64(_mm512_loadu_si512(t + 32), i, _mm512_loadu_si512(t + 40));
    const __m512i d = _mm512_permutex2var_epi64(_mm512_loadu_si512(t + 48), i, _mm512_loadu_si512(t + 56));
    const __mmask8 b4 = _mm512_test_epi64_mask(i, _mm512_set1_epi64(16));
    const __mmask8 b5 = _mm512_test_epi64_mask(i, _mm512_set1_epi64(32));
    return _mm512_mask_blend_epi64(b5, _mm512_mask_blend_epi64(b4, a, b), _mm512_mask_blend_epi64(b4, c, d));
}
// A node of the house grids at index i of house_nodes (every lane's index
// valid, or masked off by `m`).
HWY_INLINE __m512d HouseNode(const StepLanes& T, bool in_registers, __mmask8 m, __m512i i) {
    if (in_registers) return _mm512_castsi512_pd(Table64(T.house_nodes.data(), i));
    return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), m, i, T.house_nodes.data(), 8);
}
HWY_INLINE bool HousesInRegisters(const StepLanes& T) {
    return T.house_first[NTYPE - 1] + T.house_points[NTYPE - 1] <= StepLanes::kStates;
}

HWY_INLINE __m512i per_type(__mmask8 t2, const std::int64_t* v) {
    return _mm512_mask_blend_epi64(t2, _mm512_set1_epi64(v[0]), _mm512_set1_epi64(v[1]));
}
HWY_INLINE __m512d per_type(__mmask8 t2, const double* v) {
    return _mm512_mask_blend_pd(t2, _mm512_set1_pd(v[0]), _mm512_set1_pd(v[1]));
}

// Locates households k .. k + n - 1 (n <= 8) and asks for their policy
// corners; `slice` is the first pair of the slice of the period's lower
// capital node.
HWY_INLINE void Locate(const SimInputs& in, const std::uint8_t* ages, const std::uint8_t* states,
                       const double* b_now, const double* h_now, const std::uint8_t* h_node, int n,
                       std::int64_t slice, Located& L) {
    const StepLanes& T = in.lanes;
    const __mmask8 valid = n >= 8 ? static_cast<__mmask8>(0xff) : static_cast<__mmask8>((1u << n) - 1);
    const __m512i one = _mm512_set1_epi64(1);
    const __m512d zero = _mm512_setzero_pd(), onepd = _mm512_set1_pd(1.0);
    // A lane without a household is one of age 1 and state 1 on house
    // node 1 carrying nothing: it reads only places that exist.
    const __m512i a = _mm512_mask_blend_epi64(valid, one, _mm512_cvtepu8_epi64(_mm_maskz_loadu_epi8(valid, ages)));
    const __m512i s = _mm512_mask_blend_epi64(valid, one, _mm512_cvtepu8_epi64(_mm_maskz_loadu_epi8(valid, states)));
    const __m512i hint = _mm512_mask_blend_epi64(valid, one, _mm512_cvtepu8_epi64(_mm_maskz_loadu_epi8(valid, h_node)));
    const __m512d bn = _mm512_maskz_loadu_pd(valid, b_now);
    const __m512d hn = _mm512_maskz_loadu_pd(valid, h_now);
    const __m512i t = Table64(T.type, s);
    const __mmask8 t2 = _mm512_test_epi64_mask(t, t);

    // The house: the node chosen last period, if the house is that node,
    // else the bisection (one lane at a time).
    const __m512i nh = per_type(t2, T.house_points);
    const __m512i hfirst = per_type(t2, T.house_first);
    const __mmask8 hint_on_grid = _mm512_cmpge_epi64_mask(hint, one) & _mm512_cmple_epi64_mask(hint, nh);
    const __m512d hg =
        HouseNode(T, HousesInRegisters(T), hint_on_grid, _mm512_add_epi64(hfirst, _mm512_sub_epi64(hint, one)));
    const __mmask8 on_node = _mm512_mask_cmp_pd_mask(hint_on_grid, hg, hn, _CMP_EQ_OQ);
    const __mmask8 below_top = _mm512_cmplt_epi64_mask(hint, nh);
    __m512i hidx = _mm512_mask_blend_epi64(below_top, _mm512_sub_epi64(nh, one), hint);
    __m512d hw0 = _mm512_mask_blend_pd(below_top, zero, onepd);
    __m512d hw1 = _mm512_mask_blend_pd(below_top, onepd, zero);
    if (const unsigned search = static_cast<unsigned>(valid & ~on_node); search != 0) {
        alignas(64) std::int64_t idx[8];
        alignas(64) double w0[8], w1[8];
        _mm512_store_si512(idx, hidx);
        _mm512_store_pd(w0, hw0);
        _mm512_store_pd(w1, hw1);
        for (unsigned m = search; m != 0; m &= m - 1) {
            const int l = __builtin_ctz(m);
            const StateLookup& S = in.of_state(states[l]);
            const Bracket H = interpolation_bracket(S.house_grid, S.house_points, h_now[l]);
            idx[l] = H.idx[0];
            w0[l] = H.w[0];
            w1[l] = H.w[1];
        }
        hidx = _mm512_load_si512(idx);
        hw0 = _mm512_load_pd(w0);
        hw1 = _mm512_load_pd(w1);
    }

    // The debt: the bucket's start, then the walk up and down the guarded
    // nodes (a non-number stops it), as GridLocator::node.
    {
        const __m512d origin = per_type(t2, T.origin), inv_width = per_type(t2, T.inv_width),
                      buckets = per_type(t2, T.buckets);
        __m512d u = _mm512_mul_pd(_mm512_sub_pd(bn, origin), inv_width);
        u = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(u, zero, _CMP_GT_OQ), u);
        u = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(u, buckets, _CMP_LT_OQ), buckets, u);
        const __m512i bucket = _mm512_cvttpd_epi64(u);
        const double* guards = T.guards.data();
        __m512i q = _mm512_i64gather_epi64(_mm512_add_epi64(per_type(t2, T.start_first), bucket), T.starts.data(), 8);
        // The start and its neighbours read at once: one step up or none,
        // and no step down, is the common walk, and then the guarded nodes
        // on both sides of the lower node are at hand.
        const __m512d g0 = _mm512_i64gather_pd(q, guards, 8);
        const __m512d g1 = _mm512_i64gather_pd(_mm512_add_epi64(q, one), guards, 8);
        const __m512d gm = _mm512_i64gather_pd(_mm512_sub_epi64(q, one), guards, 8);
        const __mmask8 up = _mm512_cmp_pd_mask(g0, bn, _CMP_LE_OQ);
        q = _mm512_mask_add_epi64(q, up, q, one);
        __m512d g_hi = _mm512_mask_blend_pd(up, g0, g1);  // guarded node at q
        __m512d g_lo = _mm512_mask_blend_pd(up, gm, g0);  // at q - 1
        if ((_mm512_cmp_pd_mask(g_hi, bn, _CMP_LE_OQ) | _mm512_cmp_pd_mask(g_lo, bn, _CMP_GT_OQ)) != 0) {
            for (;;) {
                const __mmask8 more = _mm512_cmp_pd_mask(_mm512_i64gather_pd(q, guards, 8), bn, _CMP_LE_OQ);
                if (more == 0) break;
                q = _mm512_mask_add_epi64(q, more, q, one);
            }
            for (;;) {
                const __mmask8 down = _mm512_cmp_pd_mask(_mm512_i64gather_pd(_mm512_sub_epi64(q, one), guards, 8),
                                                         bn, _CMP_GT_OQ);
                if (down == 0) break;
                q = _mm512_mask_sub_epi64(q, down, q, one);
            }
            g_hi = _mm512_i64gather_pd(q, guards, 8);
            g_lo = _mm512_i64gather_pd(_mm512_sub_epi64(q, one), guards, 8);
        }
        const __m512i lo = _mm512_sub_epi64(q, per_type(t2, T.guard_first));  // the lower node

        // Its weights, as bracket_at: the grid's nodes lo and lo + 1 are the
        // guarded nodes at hand, except at the grid's ends (not a number).
        const __m512i at = _mm512_add_epi64(per_type(t2, T.debt_first), lo);  // node lo + 1
        const __mmask8 lo_end = _mm512_cmp_pd_mask(g_lo, g_lo, _CMP_UNORD_Q);
        const __mmask8 hi_end = _mm512_cmp_pd_mask(g_hi, g_hi, _CMP_UNORD_Q);
        if (lo_end != 0) g_lo = _mm512_mask_i64gather_pd(g_lo, lo_end, _mm512_sub_epi64(at, one), T.debt_nodes.data(), 8);
        if (hi_end != 0) g_hi = _mm512_mask_i64gather_pd(g_hi, hi_end, at, T.debt_nodes.data(), 8);
        const __m512d d = _mm512_sub_pd(g_hi, g_lo);
        __m512d w1 = _mm512_div_pd(_mm512_sub_pd(bn, g_lo), d);
        __m512d w0 = _mm512_div_pd(_mm512_sub_pd(g_hi, bn), d);
        const __mmask8 neg1 = _mm512_cmp_pd_mask(w1, zero, _CMP_LT_OQ);
        w1 = _mm512_mask_blend_pd(neg1, w1, zero);
        w0 = _mm512_mask_blend_pd(neg1, w0, onepd);
        const __mmask8 neg0 = _mm512_cmp_pd_mask(w0, zero, _CMP_LT_OQ);
        w1 = _mm512_mask_blend_pd(neg0, w1, onepd);
        w0 = _mm512_mask_blend_pd(neg0, w0, zero);
        L.bw0 = w0;
        L.bw1 = w1;

        // The first corner, as first_corner (modulo 2^64).
        const __m512i rows = per_type(t2, T.pol_rows);
        __m512i c = _mm512_add_epi64(_mm512_set1_epi64(slice),
                                     _mm512_mullo_epi64(_mm512_set1_epi64(static_cast<std::int64_t>(in.pol.age_pairs())), a));
        c = _mm512_add_epi64(c, Table64(T.pol_origin, s));
        c = _mm512_add_epi64(c, _mm512_mullo_epi64(rows, hidx));
        c = _mm512_add_epi64(c, lo);
        L.corner = c;

        // Asks for the corners, as prefetch_corners.
        alignas(64) std::int64_t cs[8], rs[8];
        _mm512_store_si512(cs, c);
        _mm512_store_si512(rs, rows);
        const unsigned upper = _mm512_mask_cmp_pd_mask(valid, hw1, zero, _CMP_NEQ_UQ);
        for (int l = 0; l < n && l < 8; ++l) {
            in.pol.prefetch(static_cast<size_t>(cs[l]));
            if ((upper >> l) & 1) in.pol.prefetch(static_cast<size_t>(cs[l] + rs[l]));
        }
    }
    L.a = a;
    L.s = s;
    L.t = t;
    L.b_now = bn;
    L.h_now = hn;
    L.hw0 = hw0;
    L.hw1 = hw1;
    L.valid = valid;
}

// The debt node (low 10 bits) of the code at bits `shift` of a row of codes,
// as an index into debt_nodes given the type's first node.
HWY_INLINE __m512i DebtAt(__m512i row, int shift, __m512i first_minus_one) {
    return _mm512_add_epi64(_mm512_and_si512(_mm512_srli_epi64(row, static_cast<unsigned>(shift)),
                                             _mm512_set1_epi64((1 << PolicyTable::kDebtBits) - 1)),
                            first_minus_one);
}

HWY_INLINE __m512d Floor(__m512d x, __m512d f) {  // floor_at
    return _mm512_mask_blend_pd(_mm512_cmp_pd_mask(x, f, _CMP_GE_OQ), f, x);
}
HWY_INLINE __mmask8 Raised(__m512d x, __m512d f) {  // whether floor_at raises x
    return static_cast<__mmask8>(~_mm512_cmp_pd_mask(x, f, _CMP_GE_OQ));
}
HWY_INLINE __m512d AgeEntry(const double* table, __m512i i) { return _mm512_castsi512_pd(Table64(table, i)); }

// The budgets of eight households (budget, case by case): every case's
// rules for the lanes of that case, where there are any, in the order of
// their terms. Writes c, l, rh and c_floored of households k0 ..
HWY_INLINE void Settle(const SimInputs& in, const PeriodPrices& pr, __mmask8 valid, __m512i a, __m512d y, __m512d Rb,
                       __m512d h_now, __m512d b_next, __m512d h_next, __mmask8 moves, int k0, const RecordArrays& out) {
    const StepLanes& T = in.lanes;
    const Params& p = in.p;
    const __m512d zero = _mm512_setzero_pd();
    const __m512d keep = _mm512_set1_pd(house_kept_share(p)), sell = _mm512_set1_pd(house_sold_share(p));
    const __m512d F = _mm512_set1_pd(p.floor_c), floor_l = _mm512_set1_pd(p.floor_l);
    const __m512d tax = _mm512_set1_pd(in.setup.tax), lbar = _mm512_set1_pd(p.lbar);
    const __m512d costh = _mm512_set1_pd(p.COSTH), hprice = _mm512_set1_pd(pr.hprice);
    const __mmask8 retired = _mm512_cmpge_epi64_mask(a, _mm512_set1_epi64(ret_age));
    const __mmask8 owner = _mm512_cmp_pd_mask(h_next, zero, _CMP_GT_OQ);
    const __mmask8 wo = valid & ~retired & owner, wr = valid & ~retired & ~owner;
    const __mmask8 ro = valid & retired & owner, rr = valid & retired & ~owner;
    __m512d c = zero, l = zero, rh = zero;
    __mmask8 raised = 0;
    if ((wo | wr) != 0) {
        const __m512i w = _mm512_sub_epi64(a, _mm512_set1_epi64(1));
        const __m512d tau = AgeEntry(T.tau, w);
        const auto labour = [&](__m512d cc) {  // labour_from_foc, floored
            return Floor(_mm512_sub_pd(lbar, _mm512_div_pd(_mm512_mul_pd(cc, tau), y)), floor_l);
        };
        const __m512d wage_income = _mm512_mul_pd(lbar, y);
        if (wo != 0) {
            const __m512d spend = AgeEntry(T.owner_spending, w);
            const __m512d x = _mm512_sub_pd(
                _mm512_sub_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_add_pd(wage_income, _mm512_mul_pd(keep, h_now)), Rb), b_next),
                              h_next),
                tax);
            __mmask8 up = Raised(x, F);
            __m512d cc = _mm512_div_pd(Floor(x, F), spend);
            __m512d ll = labour(cc);
            if (const __mmask8 idle = wo & _mm512_cmp_pd_mask(ll, floor_l, _CMP_EQ_OQ); idle != 0) {
                const __m512d x2 = _mm512_sub_pd(
                    _mm512_sub_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(keep, h_now), Rb), b_next), h_next), tax);
                up = (up & ~idle) | (Raised(x2, F) & idle);
                cc = _mm512_mask_blend_pd(idle, cc, Floor(x2, F));
            }
            if (const __mmask8 mv = wo & moves; mv != 0) {
                const __m512d x3 = _mm512_sub_pd(cc, _mm512_div_pd(_mm512_mul_pd(costh, h_now), spend));
                up = up | (Raised(x3, F) & mv);
                cc = _mm512_mask_blend_pd(mv, cc, Floor(x3, F));
                ll = _mm512_mask_blend_pd(mv, ll, labour(cc));
            }
            c = _mm512_mask_blend_pd(wo, c, cc);
            l = _mm512_mask_blend_pd(wo, l, ll);
            raised |= up & wo;
        }
        if (wr != 0) {
            const __m512d x = _mm512_sub_pd(
                _mm512_add_pd(_mm512_sub_pd(_mm512_add_pd(wage_income, _mm512_mul_pd(sell, h_now)), Rb), b_next), tax);
            const __m512d q = _mm512_div_pd(x, AgeEntry(T.renter_spending, w));
            __mmask8 up = Raised(q, F);
            __m512d cc = Floor(q, F);
            const __m512d ll = labour(cc);
            if (const __mmask8 idle = wr & _mm512_cmp_pd_mask(ll, floor_l, _CMP_EQ_OQ); idle != 0) {
                const __m512d x2 = _mm512_sub_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(sell, h_now), Rb), b_next), tax);
                const __m512d q2 = _mm512_div_pd(x2, AgeEntry(T.idle_spending, w));
                up = (up & ~idle) | (Raised(q2, F) & idle);
                cc = _mm512_mask_blend_pd(idle, cc, Floor(q2, F));
            }
            c = _mm512_mask_blend_pd(wr, c, cc);
            l = _mm512_mask_blend_pd(wr, l, ll);
            rh = _mm512_mask_blend_pd(wr, rh, _mm512_div_pd(_mm512_mul_pd(cc, AgeEntry(T.worker_JEI, w)), hprice));
            raised |= up & wr;
        }
    }
    if ((ro | rr) != 0) {
        const __m512i r = _mm512_sub_epi64(a, _mm512_set1_epi64(ret_age));
        if (ro != 0) {
            const __m512d x =
                _mm512_sub_pd(_mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(keep, h_now), Rb), y), b_next), h_next);
            __mmask8 up = Raised(x, F);
            __m512d cc = Floor(x, F);
            if (const __mmask8 mv = ro & moves; mv != 0) {
                const __m512d x3 = _mm512_sub_pd(cc, _mm512_mul_pd(costh, h_now));
                up = up | (Raised(x3, F) & mv);
                cc = _mm512_mask_blend_pd(mv, cc, Floor(x3, F));
            }
            c = _mm512_mask_blend_pd(ro, c, cc);
            raised |= up & ro;
        }
        if (rr != 0) {
            const __m512d x = _mm512_add_pd(_mm512_add_pd(_mm512_sub_pd(_mm512_mul_pd(sell, h_now), Rb), y), b_next);
            const __m512d q = _mm512_div_pd(x, AgeEntry(T.retiree_spending, r));
            const __m512d cc = Floor(q, F);
            c = _mm512_mask_blend_pd(rr, c, cc);
            rh = _mm512_mask_blend_pd(rr, rh, _mm512_div_pd(_mm512_mul_pd(cc, AgeEntry(T.retiree_JEI, r)), hprice));
            raised |= Raised(q, F) & rr;
        }
    }
    _mm512_mask_storeu_pd(out.c + k0, valid, c);
    _mm512_mask_storeu_pd(out.l + k0, valid, l);
    _mm512_mask_storeu_pd(out.rh + k0, valid, rh);
    _mm_mask_storeu_epi8(out.c_floored + k0, valid, _mm_maskz_set1_epi8(raised, 1));
}

// Choices, caps and the records of the located households of L
// (households k0 .. k0 + 7 of the block, k0 = 0 or 8).
HWY_INLINE void Choose(const SimInputs& in, const PeriodPrices& pr, const Located& L, int k0, const RecordArrays& out) {
    static_assert(PolicyTable::kDebtBits == 10, "a code holds the debt node in its low 10 bits");
    const StepLanes& T = in.lanes;
    const Params& p = in.p;
    const __m512i one = _mm512_set1_epi64(1);
    const __m512d zero = _mm512_setzero_pd();
    const __mmask8 t2 = _mm512_test_epi64_mask(L.t, L.t);

    // Income and its present value.
    const __m512i inc = _mm512_add_epi64(_mm512_mullo_epi64(_mm512_set1_epi64(2 * NY), L.a),
                                         Table64(T.income_origin, L.s));
    const __m512d y = _mm512_i64gather_pd(inc, pr.income.data(), 8);
    const __m512d pvinc = _mm512_i64gather_pd(_mm512_add_epi64(inc, one), pr.income.data(), 8);

    // The codes of the corners: a pair is two 16-bit codes (capital nodes
    // kb and kb + 1), and the pairs of debt nodes ib and ib + 1 are
    // neighbours, so that one 64-bit read takes the four codes of a house
    // row, code (jB, jK) at bits 16 (2 jB + jK).
    const auto* codes = reinterpret_cast<const long long*>(in.pol.codes());
    const __m512i row0 = _mm512_i64gather_epi64(L.corner, codes, 4);
    const __mmask8 two_rows = _mm512_cmp_pd_mask(L.hw1, zero, _CMP_NEQ_UQ);  // nH = 2
    __m512i row1 = _mm512_setzero_si512();
    if (two_rows != 0)
        row1 = _mm512_mask_i64gather_epi64(row1, two_rows, _mm512_add_epi64(L.corner, per_type(t2, T.pol_rows)), codes, 4);

    // The debt blended over the corners (house jH outermost, then debt jB,
    // then capital jK), as choose.
    const double* debt = T.debt_nodes.data();
    const __m512i dfirst = _mm512_sub_epi64(per_type(t2, T.debt_first), one);
    const __m512d kw0 = _mm512_set1_pd(pr.K.w[0]), kw1 = _mm512_set1_pd(pr.K.w[1]);
    __m512d bsum = zero;
    {
        const __m512d w = _mm512_mul_pd(L.hw0, L.bw0);
        bsum = _mm512_add_pd(bsum, _mm512_mul_pd(_mm512_mul_pd(w, kw0), _mm512_i64gather_pd(DebtAt(row0, 0, dfirst), debt, 8)));
        bsum = _mm512_add_pd(bsum, _mm512_mul_pd(_mm512_mul_pd(w, kw1), _mm512_i64gather_pd(DebtAt(row0, 16, dfirst), debt, 8)));
        const __m512d v = _mm512_mul_pd(L.hw0, L.bw1);
        bsum = _mm512_add_pd(bsum, _mm512_mul_pd(_mm512_mul_pd(v, kw0), _mm512_i64gather_pd(DebtAt(row0, 32, dfirst), debt, 8)));
        bsum = _mm512_add_pd(bsum, _mm512_mul_pd(_mm512_mul_pd(v, kw1), _mm512_i64gather_pd(DebtAt(row0, 48, dfirst), debt, 8)));
    }
    if (two_rows != 0) {
        const __mmask8 m = two_rows;
        const __m512d w = _mm512_mul_pd(L.hw1, L.bw0);
        bsum = _mm512_mask_add_pd(bsum, m, bsum,
                                  _mm512_mul_pd(_mm512_mul_pd(w, kw0), _mm512_mask_i64gather_pd(zero, m, DebtAt(row1, 0, dfirst), debt, 8)));
        bsum = _mm512_mask_add_pd(bsum, m, bsum,
                                  _mm512_mul_pd(_mm512_mul_pd(w, kw1), _mm512_mask_i64gather_pd(zero, m, DebtAt(row1, 16, dfirst), debt, 8)));
        const __m512d v = _mm512_mul_pd(L.hw1, L.bw1);
        bsum = _mm512_mask_add_pd(bsum, m, bsum,
                                  _mm512_mul_pd(_mm512_mul_pd(v, kw0), _mm512_mask_i64gather_pd(zero, m, DebtAt(row1, 32, dfirst), debt, 8)));
        bsum = _mm512_mask_add_pd(bsum, m, bsum,
                                  _mm512_mul_pd(_mm512_mul_pd(v, kw1), _mm512_mask_i64gather_pd(zero, m, DebtAt(row1, 48, dfirst), debt, 8)));
    }

    // The nearest corner: its house for everybody, its debt for a newborn.
    const __mmask8 jHn = _mm512_cmp_pd_mask(L.hw1, L.hw0, _CMP_GT_OQ);
    const __mmask8 jBn = _mm512_cmp_pd_mask(L.bw1, L.bw0, _CMP_GT_OQ);
    const __m512i shift = _mm512_mask_add_epi64(_mm512_set1_epi64(16 * pr.jK), jBn, _mm512_set1_epi64(16 * pr.jK),
                                                _mm512_set1_epi64(32));
    const __m512i code = _mm512_and_si512(_mm512_srlv_epi64(_mm512_mask_blend_epi64(jHn, row0, row1), shift),
                                          _mm512_set1_epi64(0xffff));
    const __m512i hnode = _mm512_srli_epi64(code, PolicyTable::kDebtBits);
    const __m512d h_next =
        HouseNode(T, HousesInRegisters(T), 0xff, _mm512_add_epi64(per_type(t2, T.house_first), _mm512_sub_epi64(hnode, one)));
    const __mmask8 newborn = _mm512_cmpeq_epi64_mask(L.a, one);
    if (newborn != 0) bsum = _mm512_mask_i64gather_pd(bsum, newborn, DebtAt(code, 0, dfirst), debt, 8);

    // The cap, the premium's flag, the debt service, whether the household
    // changes house, as cap and holdings.
    const __m512d inc_limit = _mm512_mul_pd(_mm512_set1_pd(p.minco), pvinc);
    const __m512d house_lim = _mm512_mul_pd(_mm512_set1_pd(p.M), h_next);
    const __m512d capv = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(house_lim, inc_limit, _CMP_LT_OQ), inc_limit, house_lim);
    const __m512d b_next = _mm512_mask_blend_pd(_mm512_cmp_pd_mask(bsum, capv, _CMP_LT_OQ), capv, bsum);
    const __m512d flag = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(b_next, zero, _CMP_GT_OQ), _mm512_set1_pd(1.0));
    const __m512d Rb = _mm512_mul_pd(L.b_now, _mm512_add_pd(_mm512_set1_pd(pr.interest), _mm512_mul_pd(_mm512_set1_pd(p.rpremium), flag)));
    const __mmask8 moves = _mm512_cmp_pd_mask(h_next, L.h_now, _CMP_LT_OQ) | _mm512_cmp_pd_mask(h_next, L.h_now, _CMP_GT_OQ);
    const __mmask8 adjuster = _mm512_cmp_pd_mask(L.h_now, zero, _CMP_GT_OQ) & moves;
    const __m512d adj = _mm512_maskz_mov_pd(adjuster, _mm512_mul_pd(_mm512_set1_pd(p.COSTH), L.h_now));
    const __m512d d = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(L.b_now, zero, _CMP_GE_OQ), L.b_now);

    // The records' parts that the budget does not change.
    const __mmask8 v = L.valid;
    _mm512_mask_storeu_pd(out.y + k0, v, y);
    _mm512_mask_storeu_pd(out.b_next + k0, v, b_next);
    _mm512_mask_storeu_pd(out.h_next + k0, v, h_next);
    _mm512_mask_storeu_pd(out.adj + k0, v, adj);
    _mm512_mask_storeu_pd(out.d + k0, v, d);
    _mm_mask_storeu_epi8(out.adjuster + k0, v, _mm_maskz_set1_epi8(adjuster, 1));
    _mm512_mask_cvtepi64_storeu_epi8(out.h_node + k0, v, hnode);

    Settle(in, pr, v, L.a, y, Rb, L.h_now, b_next, h_next, moves, k0, out);
}

bool StepBlockLanes(const SimInputs& in, const PeriodPrices& pr, int n, const std::uint8_t* ages,
                    const std::uint8_t* states, const double* b_now, const double* h_now, const std::uint8_t* h_node,
                    const RecordArrays& out) {
    static_assert(kStepBlock == 16, "a block is two vectors of eight households");
    if (n <= 0) return true;
    const std::int64_t slice = static_cast<std::int64_t>(in.pol.slice_first(pr.K.idx[0]));
    Located st[2][2];
    const auto locate = [&](int first, Located* L) {
        const int m = n - first < kStepBlock ? n - first : kStepBlock;
        Locate(in, ages + first, states + first, b_now + first, h_now + first, h_node + first, m, slice, L[0]);
        if (m > 8) Locate(in, ages + first + 8, states + first + 8, b_now + first + 8, h_now + first + 8,
                          h_node + first + 8, m - 8, slice, L[1]);
        return m;
    };
    int m = locate(0, st[0]);
    for (int first = 0, cur = 0; first < n; first += kStepBlock, cur ^= 1) {
        const int next = first + kStepBlock;
        int m_next = 0;
        if (next < n) m_next = locate(next, st[cur ^ 1]);
        const size_t f = static_cast<size_t>(first);
        const RecordArrays o{out.y + f,   out.b_next + f, out.c + f,        out.h_next + f, out.l + f,        out.adj + f,
                             out.d + f,   out.rh + f,     out.adjuster + f, out.h_node + f, out.c_floored + f};
        Choose(in, pr, st[cur][0], 0, o);
        if (m > 8) Choose(in, pr, st[cur][1], 8, o);
        m = m_next;
    }
    return true;
}

#else

bool StepBlockLanes(const SimInputs&, const PeriodPrices&, int, const std::uint8_t*, const std::uint8_t*,
                    const double*, const double*, const std::uint8_t*, const RecordArrays&) {
    return false;
}

#endif

}  // namespace HWY_NAMESPACE
}  // namespace olg
HWY_AFTER_NAMESPACE();

#if HWY_ONCE
namespace olg {

HWY_EXPORT(StepBlockLanes);
HWY_EXPORT(HasStepLanes);
HWY_EXPORT(StepTarget);

bool household_block_lanes(const SimInputs& in, const PeriodPrices& pr, int n, const std::uint8_t* ages,
                           const std::uint8_t* states, const double* b_now, const double* h_now,
                           const std::uint8_t* h_node, const RecordArrays& out) {
    return HWY_DYNAMIC_DISPATCH(StepBlockLanes)(in, pr, n, ages, states, b_now, h_now, h_node, out);
}

const char* household_lanes_target() {
    if (!HWY_DYNAMIC_DISPATCH(HasStepLanes)()) return "scalar";
    return hwy::TargetName(HWY_DYNAMIC_DISPATCH(StepTarget)());
}

}  // namespace olg
#endif
