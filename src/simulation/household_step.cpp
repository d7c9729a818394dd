#include "simulation/household_step.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <cstring>

#include "io/errors.hpp"
#include "io/switches.hpp"
#include "simulation/masked.hpp"

namespace olg {

GridLocator::GridLocator(const double* grid, int n) : grid_(grid) {
    // The start of a bucket is a node 1..n - 1, held in 16 bits.
    if (n < 2 || n - 1 > std::numeric_limits<std::uint16_t>::max())
        throw std::invalid_argument("GridLocator: a grid of " + std::to_string(n) +
                                    " nodes; it takes 2 to 65536");
    // Buckets a quarter of the narrowest gap wide, so that a bucket holds
    // at most one node and the walk is rarely more than one step.
    double gap = grid[1] - grid[0];
    for (int j = 1; j + 1 < n; ++j) gap = std::min(gap, grid[j + 1] - grid[j]);
    const double range = grid[n - 1] - grid[0];
    const double width = gap / 4.0;
    const int buckets = static_cast<int>(range / width) + 2;
    origin_ = grid[0];
    inv_width_ = 1.0 / width;
    buckets_ = static_cast<double>(buckets);
    guard_.assign(grid, grid + n);
    guard_.front() = std::numeric_limits<double>::quiet_NaN();
    guard_.back() = std::numeric_limits<double>::quiet_NaN();
    // Bucket `buckets` holds everything above the grid: its start is n - 1.
    start_.resize(static_cast<size_t>(buckets) + 1);
    int lo = 1;
    for (int k = 0; k < buckets; ++k) {
        const double x = grid[0] + static_cast<double>(k) * width;
        while (lo < n - 1 && grid[lo] <= x) ++lo;
        start_[static_cast<size_t>(k)] = static_cast<std::uint16_t>(lo);
    }
    start_.back() = static_cast<std::uint16_t>(n - 1);
}

void PolicyTable::Free::operator()(std::uint16_t* q) const { std::free(q); }

PolicyTable::PolicyTable(const HouseholdSolution& sol) {
    const GridSizes& n = sol.n;
    const int NK = n.NK;
    for (int s = 1; s <= NS; ++s) {
        const int type = type_of_state(s);
        state_[s - 1] = age_;
        rows_[s - 1] = static_cast<size_t>(n.nb(type));
        age_ += static_cast<size_t>(n.nb(type)) * static_cast<size_t>(n.nh(type));
    }
    slice_ = age_ * NAGE;
    constexpr size_t kPage = size_t{1} << 21;  // a large page
    const size_t pairs = slice_ * static_cast<size_t>(NK - 1);
    const size_t bytes = (2 * pairs * sizeof(std::uint16_t) + kPage - 1) / kPage * kPage;
    entries_.reset(static_cast<std::uint16_t*>(std::aligned_alloc(kPage, bytes)));
    if (!entries_) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    ::madvise(entries_.get(), bytes, MADV_HUGEPAGE);  // a hint: no large pages is no error
#endif
    // Filled row by row of the solution (one age, state, capital node and
    // current house), in parallel: the rows do not overlap. Every choice
    // must be a node of its type's grids.
    int bad = 0;
#pragma omp parallel for schedule(static) collapse(2) reduction(+ : bad)
    for (int age = 1; age <= NAGE; ++age) {
        for (int s = 1; s <= NS; ++s) {
            const int type = type_of_state(s);
            const int nb = n.nb(type), nh = n.nh(type);
            for (int iK = 1; iK <= NK; ++iK) {
                for (int jh = 1; jh <= nh; ++jh) {
                    const size_t from = sol.at(age, jh, 1, s, iK);
                    for (int ib = 0; ib < nb; ++ib) {
                        const size_t f = from + static_cast<size_t>(ib);
                        const int b = sol.pol_b_[f], h = sol.pol_h_[f];
                        const bool ok = b >= 1 && b <= nb && h >= 1 && h <= nh;
                        bad += ok ? 0 : 1;
                        const auto code = static_cast<std::uint16_t>(ok ? b | (h << kDebtBits) : 1 | (1 << kDebtBits));
                        // The upper node of the bracket below, the lower
                        // node of the bracket above.
                        if (iK > 1) entries_[2 * at(iK - 1, age, jh, ib + 1, s) + 1] = code;
                        if (iK < NK) entries_[2 * at(iK, age, jh, ib + 1, s)] = code;
                    }
                }
            }
        }
    }
    if (bad > 0) {
        throw ModelError("the household policies hold " + std::to_string(bad) +
                         " choices outside the debt and house grids");
    }
}

PeriodPrices period_prices(const Params& p, const Chains& ch, const PriceTables& pt, int A,
                           const Bracket& K) {
    PeriodPrices pr;
    pr.A = A;
    pr.K = K;
    const int iK1 = K.idx[0], iK2 = K.idx[1];
    pr.wage = K.w[0] * pt.W(A, iK1) + K.w[1] * pt.W(A, iK2);
    pr.interest = K.w[0] * pt.R(A, iK1) + K.w[1] * pt.R(A, iK2);

    // The user cost at the period's capital: the expected returns of the
    // two capital nodes that bracket it, interpolated.
    const double ER = expected_return(ch, pt, A, iK1) * K.w[0] + expected_return(ch, pt, A, iK2) * K.w[1];
    pr.hprice = user_cost(p, ER);
    pr.jK = nearest_node(K).w[1] > 0.0 ? 1 : 0;

    // Income and its present value: of wages and pensions for a worker, of
    // the pensions for a retiree.
    for (int a = 1; a <= NAGE; ++a) {
        for (int izy = 1; izy <= NY; ++izy) {
            double* e = pr.income.data() + PeriodPrices::income_at(a, izy);
            e[0] = effective_wage(pr.wage, ch.zy(izy), ch.eta(a)) + ch.pension_age(a);
            if (a < ret_age) {
                const int m = pair_index(izy, A);
                e[1] = K.w[0] * pt.exp_inc(a, m, iK1) + K.w[1] * pt.exp_inc(a, m, iK2);
            } else {
                e[1] = K.w[0] * pt.exp_pens(a - NWORK, A, iK1) + K.w[1] * pt.exp_pens(a - NWORK, A, iK2);
            }
        }
    }
    return pr;
}

namespace {

// The bracket of a value that equals node j of an n-node grid: what the
// interpolation rule gives there, without the search.
inline Bracket node_bracket(int j, int n) {
    Bracket b;
    if (j < n) {
        b.idx[0] = j;
        b.idx[1] = j + 1;
        b.w[0] = 1.0;
        b.w[1] = 0.0;
    } else {
        b.idx[0] = n - 1;
        b.idx[1] = n;
        b.w[0] = 0.0;
        b.w[1] = 1.0;
    }
    return b;
}

// One household's step, in phases so that the simulation can run each
// phase over a block of households and overlap their latencies. Filled
// field by field by the phases (no initialisation cost in a block).
struct StepState {
    int a, s;
    const StateLookup* L;  // what its state looks up
    double b_now, h_now;
    int h_node;
    Bracket H, B;
    size_t corner;  // pair of corner (1, 1, 1) in the policy table (PolicyTable::at)
    double Rb;
    bool moves;
    double y, pvinc, b_next, h_next, debt_flag;
    int h_node_next;
};

// Position on the type's house grid and on its debt grid (type 1 uses only
// its first NB(1) debt nodes), in two steps: the nodes, then the debt
// weights. A house that is the node the household chose last period needs
// no search.
inline void locate_nodes(const SimInputs& in, StepState& st) {
    const StateLookup& L = in.of_state(st.s);
    st.L = &L;
    const int nh = L.house_points;
    const double* hgrid = L.house_grid;
    st.H = (st.h_node >= 1 && st.h_node <= nh && hgrid[st.h_node - 1] == st.h_now)
               ? node_bracket(st.h_node, nh)
               : interpolation_bracket(hgrid, nh, st.h_now);
    st.B.idx[0] = L.debt->node(st.b_now);
}
inline void locate_debt(StepState& st) { st.B = bracket_at(st.L->debt_grid, st.B.idx[0], st.b_now); }
inline void locate(const SimInputs& in, StepState& st) {
    locate_nodes(in, st);
    locate_debt(st);
}

// Fetches the policy corners of a located household while others are
// located. A prefetch has no effect the compiler can see: a function that
// only prefetches counts as free of side effects, and a call to it whose
// result is unused is dropped, so it must be inlined before that happens.
// The first corner is kept for the choice.
// The pair of the household's first policy corner, (1, 1, 1): its lower
// house, debt and capital nodes; `slice` is the first pair of the slice of
// the period's lower capital node.
inline size_t first_corner(const StepState& st, size_t slice, size_t age_pairs) {
    const StateLookup& L = *st.L;
    return slice + age_pairs * static_cast<size_t>(st.a) + L.pol_origin +
           L.pol_rows * static_cast<size_t>(st.H.idx[0]) + static_cast<size_t>(st.B.idx[0]);
}
[[gnu::always_inline]] inline void prefetch_corners(const SimInputs& in, StepState& st, size_t slice,
                                                    size_t age_pairs) {
    const size_t corner = first_corner(st, slice, age_pairs);
    st.corner = corner;
    in.pol.prefetch(corner);
    if (st.H.w[1] != 0.0) in.pol.prefetch(corner + st.L->pol_rows);
}

// Income, the present value of income and the choices from the policies
// (before the borrowing cap).
inline void choose(const SimInputs& in, const PeriodPrices& pr, StepState& st) {
    const int a = st.a;
    const StateLookup& L = *st.L;
    const double* hgrid = L.house_grid;
    const double* bgrid = L.debt_grid;
    const Bracket& H = st.H;
    const Bracket& B = st.B;
    const Bracket& K = pr.K;

    const double* income = pr.income.data() + (2 * NY * static_cast<size_t>(a) + L.income_origin);
    st.y = income[0];
    st.pvinc = income[1];

    // Debt and house choices from the policies at the 8 surrounding nodes
    // (house jH outermost, then debt jB, then capital jK). The debt blends
    // them with the interpolation weights, except at age 1, where the
    // newborn takes the nearest node in every dimension; the house is
    // always the nearest node's. With nearest-node weights exactly one
    // corner has weight 1 and the others add zeros, so such a sum is that
    // corner's value; corners of weight 0 add nothing either, which spares
    // the house nodes above an owned grid house. (A bracket with no weight
    // on its upper node has a weight of 0 or more on its lower one, so that
    // its nearest node is the lower one too.)
    const int nH = H.w[1] == 0.0 ? 1 : 2;
    const int jHn = H.w[1] > H.w[0] ? 1 : 0, jBn = B.w[1] > B.w[0] ? 1 : 0, jKn = pr.jK;
    // Corner (jH, jB, jK) is half jK of pair `corner` + jH dH + jB.
    const size_t corner = st.corner;
    const size_t dH = L.pol_rows;
    const size_t nearest = corner + static_cast<size_t>(jHn) * dH + static_cast<size_t>(jBn);
    st.h_node_next = in.pol.pol_h(nearest, jKn);
    const double h_next = hgrid[st.h_node_next - 1];
    double b_next = 0.0;
    if (a == 1) {
        b_next = bgrid[in.pol.pol_b(nearest, jKn) - 1];
    } else {
        for (int jH = 0; jH < nH; ++jH) {
            for (int jB = 0; jB < 2; ++jB) {
                const size_t at = corner + static_cast<size_t>(jH) * dH + static_cast<size_t>(jB);
                const double w = H.w[jH] * B.w[jB];
                b_next = b_next + w * K.w[0] * bgrid[in.pol.pol_b(at, 0) - 1];
                b_next = b_next + w * K.w[1] * bgrid[in.pol.pol_b(at, 1) - 1];
            }
        }
    }

    st.b_next = b_next;
    st.h_next = h_next;
}

// The debt chosen is capped at the borrowing limit; the premium on the
// debt carried in is charged when the capped choice is debt.
inline void cap(const SimInputs& in, const PeriodPrices& pr, StepState& st) {
    const Params& p = in.p;
    const double cap = borrowing_limit(p.minco * st.pvinc, house_limit(p, st.h_next));
    const double b_next = (st.b_next < cap) ? st.b_next : cap;
    st.debt_flag = where_positive(b_next, 1.0);
    st.Rb = debt_service(st.b_now, pr.interest, p.rpremium, st.debt_flag);
    st.b_next = b_next;
    st.moves = moves_house(st.h_next, st.h_now);
}

// Consumption, labour and rented housing. C is the household's budget case
// (or -1: found here).
template <int C>
inline Budget settle(const SimInputs& in, const PeriodPrices& pr, const StepState& st) {
    if constexpr (C < 0) {
        return budget(budget_case(st.a, st.h_next, st.moves), in.p, in.setup, st.a, st.y, st.Rb, st.h_now,
                      st.b_next, st.h_next, pr.hprice);
    } else {
        return budget<C>(in.p, in.setup, st.a, st.y, st.Rb, st.h_now, st.b_next, st.h_next, pr.hprice);
    }
}

// Debt outstanding, whether the household owned a house and changed it,
// and the cost of changing.
struct Holdings {
    double d, adj;
    bool adjuster;
};
inline Holdings holdings(const SimInputs& in, const StepState& st) {
    const bool adjuster = (st.h_now > 0.0) & st.moves;
    return {where_nonnegative(st.b_now, st.b_now), where(adjuster, moving_cost(in.p, st.h_now)), adjuster};
}

// Settles the households of one budget case of a block: the parts of their
// records that the budget gives.
template <int C>
inline void settle_case(const SimInputs& in, const PeriodPrices& pr, const StepState* st, const int* list,
                        int n, const RecordArrays& out) {
    for (int j = 0; j < n; ++j) {
        const int k = list[j];
        const Budget bud = settle<C>(in, pr, st[k]);
        out.c[k] = bud.c;
        out.l[k] = bud.l;
        out.rh[k] = bud.rh;
        out.c_floored[k] = bud.c_floored ? 1 : 0;
    }
}

}  // namespace

HouseholdRecord household_step(const SimInputs& in, const PeriodPrices& pr, int a, int s,
                               double b_now, double h_now, int h_node) {
    StepState st;
    st.a = a;
    st.s = s;
    st.b_now = b_now;
    st.h_now = h_now;
    st.h_node = h_node;
    locate(in, st);
    st.corner = first_corner(st, in.pol.slice_first(pr.K.idx[0]), in.pol.age_pairs());
    choose(in, pr, st);
    cap(in, pr, st);
    const Budget bud = settle<-1>(in, pr, st);
    const Holdings hold = holdings(in, st);
    HouseholdRecord r;
    r.y = st.y;
    r.b_next = st.b_next;
    r.c = bud.c;
    r.h_next = st.h_next;
    r.l = bud.l;
    r.adj = hold.adj;
    r.d = hold.d;
    r.rh = bud.rh;
    r.debt_flag = st.debt_flag;
    r.pvinc = st.pvinc;
    r.adjuster = hold.adjuster;
    r.h_node = st.h_node_next;
    r.c_floored = bud.c_floored;
    return r;
}

namespace {

// Reads and locates the n households of a block and asks for their corners.
inline void locate_block(const SimInputs& in, const PeriodPrices& pr, int n, const std::uint8_t* ages,
                         const std::uint8_t* states, const double* b_now, const double* h_now,
                         const std::uint8_t* h_node, StepState* st) {
    for (int k = 0; k < n; ++k) {
        st[k].a = ages[k];
        st[k].s = states[k];
        st[k].b_now = b_now[k];
        st[k].h_now = h_now[k];
        st[k].h_node = h_node[k];
        locate_nodes(in, st[k]);
    }
    // The weights of the debt brackets, apart from the searches: their
    // divisions do not wait for a search.
    const size_t slice = in.pol.slice_first(pr.K.idx[0]), age_pairs = in.pol.age_pairs();
    for (int k = 0; k < n; ++k) {
        locate_debt(st[k]);
        prefetch_corners(in, st[k], slice, age_pairs);
    }
}

// Choices and budgets of the n located households of a block.
inline void finish_block(const SimInputs& in, const PeriodPrices& pr, int n, StepState* st, const RecordArrays& out) {
    // The choices, then their caps: the reads of the policy corners of
    // many households are in flight before any cap waits for one.
    for (int k = 0; k < n; ++k) choose(in, pr, st[k]);
    // The budgets case by case, so that each case runs without branching
    // between cases. The lengths of the case lists are counted in one
    // register, a byte each: counted in memory, each household's count
    // waited for the store of the one before.
    static_assert(kBudgetCases <= 8 && kStepBlock <= 0xff, "the case counts are bytes of one word");
    int list[kBudgetCases][kStepBlock];
    std::uint64_t counts = 0;  // byte c: households of case c so far
    for (int k = 0; k < n; ++k) {
        cap(in, pr, st[k]);
        // The parts of the record that the budget does not change.
        const Holdings hold = holdings(in, st[k]);
        out.y[k] = st[k].y;
        out.b_next[k] = st[k].b_next;
        out.h_next[k] = st[k].h_next;
        out.adj[k] = hold.adj;
        out.d[k] = hold.d;
        out.adjuster[k] = hold.adjuster ? 1 : 0;
        out.h_node[k] = static_cast<std::uint8_t>(st[k].h_node_next);
        const int c = in.case_of[(st[k].a >= ret_age ? 4 : 0) + (st[k].h_next > 0.0 ? 2 : 0) + (st[k].moves ? 1 : 0)];
        const int shift = 8 * c;
        list[c][(counts >> shift) & 0xff] = k;
        counts += std::uint64_t{1} << shift;
    }
    int count[kBudgetCases];
    for (int c = 0; c < kBudgetCases; ++c) count[c] = static_cast<int>((counts >> (8 * c)) & 0xff);
    settle_case<kWorkerStays>(in, pr, st, list[kWorkerStays], count[kWorkerStays], out);
    settle_case<kWorkerMoves>(in, pr, st, list[kWorkerMoves], count[kWorkerMoves], out);
    settle_case<kWorkerRents>(in, pr, st, list[kWorkerRents], count[kWorkerRents], out);
    settle_case<kRetireeStays>(in, pr, st, list[kRetireeStays], count[kRetireeStays], out);
    settle_case<kRetireeMoves>(in, pr, st, list[kRetireeMoves], count[kRetireeMoves], out);
    settle_case<kRetireeRents>(in, pr, st, list[kRetireeRents], count[kRetireeRents], out);
}

RecordArrays records_from(const RecordArrays& out, int first) {
    const size_t f = static_cast<size_t>(first);
    return RecordArrays{out.y + f,      out.b_next + f, out.c + f,  out.h_next + f,   out.l + f,
                        out.adj + f,    out.d + f,      out.rh + f, out.adjuster + f, out.h_node + f,
                        out.c_floored + f};
}

}  // namespace

void household_block_scalar(const SimInputs& in, const PeriodPrices& pr, int n, const std::uint8_t* ages,
                            const std::uint8_t* states, const double* b_now, const double* h_now,
                            const std::uint8_t* h_node, const RecordArrays& out) {
    StepState st[2][kStepBlock];
    const auto size = [n](int first) { return std::min(kStepBlock, n - first); };
    if (n <= 0) return;
    locate_block(in, pr, size(0), ages, states, b_now, h_now, h_node, st[0]);
    for (int first = 0, cur = 0; first < n; first += kStepBlock, cur ^= 1) {
        const int next = first + kStepBlock;
        // A block's house nodes are read before the block before it writes
        // its own: the blocks do not overlap.
        if (next < n)
            locate_block(in, pr, size(next), ages + next, states + next, b_now + next, h_now + next, h_node + next,
                         st[cur ^ 1]);
        finish_block(in, pr, size(first), st[cur], records_from(out, first));
    }
}

void SimInputs::fill_step_lanes(SimInputs& in) {
    StepLanes& T = in.lanes;
    for (int s = 1; s <= NS; ++s) {
        const StateLookup& L = in.state[s];
        T.type[s] = in.ch.beta_of_s(s) - 1;
        T.pol_origin[s] = static_cast<std::int64_t>(L.pol_origin);
        T.income_origin[s] = static_cast<std::int64_t>(L.income_origin);
    }
    for (int type = 1; type <= NTYPE; ++type) {
        const size_t t = static_cast<size_t>(type - 1);
        const int nh = in.grids.nh(type), nb = in.grids.nb(type);
        const GridLocator& loc = in.debt[t];
        T.house_points[t] = nh;
        T.house_first[t] = static_cast<std::int64_t>(T.house_nodes.size());
        T.house_nodes.insert(T.house_nodes.end(), in.grids.h.col(type), in.grids.h.col(type) + nh);
        T.debt_first[t] = static_cast<std::int64_t>(T.debt_nodes.size());
        T.debt_nodes.insert(T.debt_nodes.end(), in.grids.b.col(type), in.grids.b.col(type) + nb);
        T.pol_rows[t] = static_cast<std::int64_t>(in.pol.house_stride(state_index(1, 1, type)));
        T.origin[t] = loc.origin();
        T.inv_width[t] = loc.inv_width();
        T.buckets[t] = loc.buckets();
        const std::int64_t g0 = static_cast<std::int64_t>(T.guards.size());
        T.guard_first[t] = g0;
        T.guards.insert(T.guards.end(), loc.guard().begin(), loc.guard().end());
        T.start_first[t] = static_cast<std::int64_t>(T.starts.size());
        for (const std::uint16_t j : loc.starts()) T.starts.push_back(g0 + j);
    }
    for (int a = 1; a <= NAGE; ++a) {
        const ModelSetup& m = in.setup;
        if (a < ret_age) {
            const size_t j = static_cast<size_t>(a - 1);
            T.tau[j] = m.tau(a);
            T.owner_spending[j] = working_owner_spending(m, a);
            T.renter_spending[j] = working_renter_spending(m, a);
            T.worker_JEI[j] = m.JEI(a);
            T.idle_spending[j] = idle_renter_spending(m, a);
        } else {
            const size_t j = static_cast<size_t>(a - ret_age);
            T.retiree_JEI[j] = m.JEI(a);
            T.retiree_spending[j] = idle_renter_spending(m, a);
        }
    }
    // A walk may look one node past the last type's guard: a guard there too.
    T.guards.push_back(std::numeric_limits<double>::quiet_NaN());
    T.house_nodes.resize(std::max<size_t>(T.house_nodes.size(), StepLanes::kStates), 0.0);
}

bool household_lanes_active() {
    static const bool active =
        !io::switch_on("OLGSIM_SCALAR_STEP") && std::strcmp(household_lanes_target(), "scalar") != 0;
    return active;
}

void household_block(const SimInputs& in, const PeriodPrices& pr, int n, const std::uint8_t* ages,
                     const std::uint8_t* states, const double* b_now, const double* h_now,
                     const std::uint8_t* h_node, const RecordArrays& out) {
    if (household_lanes_active() && household_block_lanes(in, pr, n, ages, states, b_now, h_now, h_node, out))
        return;
    household_block_scalar(in, pr, n, ages, states, b_now, h_now, h_node, out);
}

}  // namespace olg
