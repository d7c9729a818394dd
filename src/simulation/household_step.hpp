// One household in one simulated period: where it stands on its grids,
// what the solved policies make it choose, the borrowing cap, and the
// budget (household/budget.hpp) that gives consumption, labour and rented
// housing. Also the period's prices, which every household of the period
// shares.
#pragma once

#include "household/budget.hpp"
#include "household/model_inputs.hpp"
#include "household/prices_faced.hpp"
#include "household/solution.hpp"
#include "processes/chains.hpp"
#include "setup/grids.hpp"
#include "setup/model_setup.hpp"
#include "setup/params.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace olg {

// Prices of one period, read off the tables at the period's aggregate state
// and at the capital it starts with (between grid nodes). Every household
// stepped with them is in that aggregate state.
struct PeriodPrices {
    int A = 1;        // aggregate state of the period
    Bracket K{};      // weights wK and nodes iK of the period's capital on K_grid
    double wage = 0;
    double interest = 0;  // gross return
    double hprice = 0;    // rental price of a unit of housing
    int jK = 0;           // the nearest capital node: 0 for K.idx[0], 1 for K.idx[1]
    // Income (effective wage and pension) and the present value of income
    // at the period's capital of a household of age a and income state izy
    // in the period's aggregate state, at 2 ((a - 1) NY + izy - 1) and the
    // entry after it.
    std::array<double, 2 * NAGE * NY> income{};
    static size_t income_at(int a, int izy) {
        return 2 * (static_cast<size_t>(a - 1) * NY + static_cast<size_t>(izy - 1));
    }
    const double* income_of(int a, int izy) const { return income.data() + income_at(a, izy); }
};

PeriodPrices period_prices(const Params& p, const Chains& ch, const PriceTables& prices, int A,
                           const Bracket& K);

// The node of a bracket a newborn (debt, house and capital) or any household
// (house) takes as its own: weight 1 on the node with the larger weight, the
// lower node when both weights are equal, weight 0 on the other.
inline Bracket nearest_node(const Bracket& b) {
    Bracket n = b;
    const bool upper = b.w[1] > b.w[0];
    n.w[0] = upper ? 0.0 : 1.0;
    n.w[1] = upper ? 1.0 : 0.0;
    return n;
}

// What one household did in one period.
struct HouseholdRecord {
    double y = 0;          // income
    double b_next = 0;     // debt chosen (after the cap)
    double c = 0;          // consumption
    double h_next = 0;     // house chosen (0 = rents)
    double l = 0;          // labour
    double adj = 0;        // cost of changing house
    double d = 0;          // debt outstanding (the debt carried in, if positive)
    double rh = 0;         // rented housing
    double debt_flag = 0;  // 1 when the capped choice is debt
    double pvinc = 0;      // present value of income at the period's capital
    bool adjuster = false; // owned a house and changed it
    int h_node = 1;        // node of the house chosen on the type's house grid
    bool c_floored = false;  // a floor on consumption raised c
};

// A faster search on one increasing grid with the same result as
// interpolation_bracket: a table over equal buckets of the grid's range
// gives a starting node, which a short walk corrects to the node the
// bisection finds; the weights are then formed exactly as
// interpolation_bracket forms them.
class GridLocator {
public:
    GridLocator() = default;
    GridLocator(const double* grid, int n);
    inline Bracket locate(double x) const { return bracket_at(grid_, node(x), x); }
    // The lower node of the bracket of x (what locate's bracket has as
    // idx[0]).
    inline int node(double x) const;
    // What node reads, for a search of its own over many values at once.
    double origin() const { return origin_; }
    double inv_width() const { return inv_width_; }
    double buckets() const { return buckets_; }
    const std::vector<double>& guard() const { return guard_; }
    const std::vector<std::uint16_t>& starts() const { return start_; }

private:
    const double* grid_ = nullptr;
    double origin_ = 0;     // the first node
    double inv_width_ = 0;
    double buckets_ = 0;    // number of buckets
    // The nodes for the walk, guarded: guard_[j] is node j + 1 of the grid
    // for j = 1..n - 2, and not a number at 0 and n - 1, where a walk down
    // or up must stop (no comparison with a non-number holds).
    std::vector<double> guard_;
    std::vector<std::uint16_t> start_;  // start_[k]: a node near the start of bucket k (k = 0..buckets)
};

int GridLocator::node(double x) const {
    const double* g = guard_.data();
    // The last node j <= n - 1 at or below x, or 1 if there is none (below
    // the grid, or not a number): the bisection's node. A value below the
    // grid or not a number falls in bucket 0 (whose start is node 1), one
    // above the grid in the last bucket (whose start is node n - 1).
    double u = (x - origin_) * inv_width_;
    u = u > 0.0 ? u : 0.0;
    u = u < buckets_ ? u : buckets_;
    const double* q = g + start_[static_cast<size_t>(static_cast<int>(u))];  // q[0] is the next node
    // A bucket holds at most one node: one step without a branch, then the
    // corrections a rounded bucket may need.
    q += *q <= x ? 1 : 0;
    while (*q <= x) ++q;
    while (q[-1] > x) --q;
    return static_cast<int>(q - g);
}

// The debt and house policies of the solved problem repacked for the
// simulation. A period reads the policies at the two capital nodes that
// bracket its capital, so the table holds one slice per lower node kb of a
// bracket (1..NK - 1), and in it the entries of both nodes side by side:
// each choice is a 16-bit code (the debt node in its low kDebtBits bits,
// the house node in the bits above), the code at node kb first, then the
// one at kb + 1. Within a slice the debt node runs fastest, then the house
// node, the combined state and the age; a state holds only its type's
// NB(type) x NH(type) nodes. A period's households thus read one slice,
// and the corners a household blends lie close together.
class PolicyTable {
public:
    static constexpr int kDebtBits = 10;
    static_assert(kMaxNB < (1 << kDebtBits) && kMaxNH < (1 << (16 - kDebtBits)),
                  "a policy entry packs a debt node and a house node in 16 bits");

    explicit PolicyTable(const HouseholdSolution& sol);
    // The pair of codes of (age, jh, ib, s) in the slice of lower capital
    // node kb.
    size_t at(int kb, int age, int jh, int ib, int s) const {
        const size_t q = static_cast<size_t>(s - 1);
        return slice_ * static_cast<size_t>(kb - 1) + age_ * static_cast<size_t>(age - 1) + state_[q] +
               rows_[q] * static_cast<size_t>(jh - 1) + static_cast<size_t>(ib - 1);
    }
    // Distance between the pairs of neighbouring house nodes of state s
    // (neighbouring debt nodes are adjacent).
    size_t house_stride(int s) const { return rows_[static_cast<size_t>(s - 1)]; }
    // The parts of at: the first pair of the slice of kb, the pairs of one
    // age in a slice, and the first pair of state s in its age.
    size_t slice_first(int kb) const { return slice_ * static_cast<size_t>(kb - 1); }
    size_t age_pairs() const { return age_; }
    size_t state_first(int s) const { return state_[static_cast<size_t>(s - 1)]; }
    // Next debt node and next house node of pair k at capital node kb + jK.
    int pol_b(size_t k, int jK) const { return code(k, jK) & ((1 << kDebtBits) - 1); }
    int pol_h(size_t k, int jK) const { return code(k, jK) >> kDebtBits; }
    // The codes themselves: those of pair k at 2 k and 2 k + 1.
    const std::uint16_t* codes() const { return entries_.get(); }
    // Asks for pairs k and k + 1 ahead of use.
    [[gnu::always_inline]] void prefetch(size_t k) const {
        __builtin_prefetch(entries_.get() + 2 * k);
        __builtin_prefetch(entries_.get() + 2 * k + 3);
    }

private:
    int code(size_t k, int jK) const { return entries_[2 * k + static_cast<size_t>(jK)]; }
    struct Free {
        void operator()(std::uint16_t* q) const;
    };
    // Households read the table at random places: it sits in large pages
    // where the system offers them, so that its reads seldom miss the
    // address-translation cache.
    std::unique_ptr<std::uint16_t[], Free> entries_;
    size_t slice_ = 0, age_ = 0;         // pairs of one slice and of one age in it
    size_t state_[NS] = {}, rows_[NS] = {};  // a state's first pair in its age, and its NB(type)
};

// What the step looks up by a household's combined state s: its type's
// grids and where its entries lie in the policy table and among the
// period's incomes, found once per simulation rather than per household.
struct alignas(64) StateLookup {
    const double* house_grid = nullptr;  // its type's house grid (house_points nodes)
    const double* debt_grid = nullptr;   // its type's debt grid
    const GridLocator* debt = nullptr;   // the search on it
    // The pair of corner (age, jh, ib) of slice kb in the policy table,
    // PolicyTable::at(kb, age, jh, ib, s), is slice_first(kb) +
    // age_pairs() age + pol_origin + pol_rows jh + ib (modulo 2^64).
    size_t pol_origin = 0;
    size_t pol_rows = 0;  // distance between the pairs of neighbouring house nodes
    // The income of age a is at 2 NY a + income_origin among the period's
    // incomes (PeriodPrices::income_at, modulo 2^64).
    size_t income_origin = 0;
    int house_points = 0;
};

// The same lookups laid out for the step of several households at once
// (one per lane of a vector): by combined state, the type (0 or 1 for
// patience type 1 or 2) and the offsets of StateLookup; by type, the
// grids' sizes and places in one array of all types' nodes, the policy
// rows, and the debt grid's search (its guarded nodes and bucket starts,
// the starts counted from the first guarded node of all types).
struct StepLanes {
    static constexpr int kStates = 64;
    static_assert(NS < kStates, "a table by combined state holds every state");
    alignas(64) std::int64_t type[kStates] = {};
    alignas(64) std::int64_t pol_origin[kStates] = {};
    alignas(64) std::int64_t income_origin[kStates] = {};
    std::int64_t house_points[NTYPE] = {};
    std::int64_t house_first[NTYPE] = {}, debt_first[NTYPE] = {};  // node 1 in house_nodes, debt_nodes
    std::int64_t pol_rows[NTYPE] = {};
    std::int64_t start_first[NTYPE] = {}, guard_first[NTYPE] = {};  // bucket 0 in starts, node 0 in guards
    double origin[NTYPE] = {}, inv_width[NTYPE] = {}, buckets[NTYPE] = {};
    std::vector<double> house_nodes, debt_nodes, guards;  // house_nodes: at least kStates entries
    std::vector<std::int64_t> starts;
    // The budget's spending by age: a worker's at a - 1 (its labour's
    // weight tau, an owner's spending, a renter's, the rent's weight JEI
    // and an idle renter's), a retiree's at a - ret_age (JEI and its
    // spending as a renter).
    static_assert(NWORK <= kStates && NRET <= kStates, "a table by age holds every working or retirement age");
    alignas(64) double tau[kStates] = {}, owner_spending[kStates] = {}, renter_spending[kStates] = {};
    alignas(64) double worker_JEI[kStates] = {}, idle_spending[kStates] = {};
    alignas(64) double retiree_JEI[kStates] = {}, retiree_spending[kStates] = {};
};

// Everything the household step reads besides the household's own state:
// the iteration's model inputs, the policies repacked, and each type's
// grids looked up once. It holds pointers into itself: not copied.
struct SimInputs : ModelInputs {
    SimInputs(const ModelInputs& m, const PolicyTable& pol_) : ModelInputs(m), pol(pol_) {
        for (int type = 1; type <= NTYPE; ++type) debt[type - 1] = GridLocator(grids.b.col(type), grids.nb(type));
        for (int s = 1; s <= NS; ++s) {
            const int type = ch.beta_of_s(s);
            StateLookup& L = state[s];
            L.house_grid = grids.h.col(type);
            L.debt_grid = grids.b.col(type);
            L.debt = &debt[type - 1];
            L.house_points = grids.nh(type);
            L.pol_rows = pol.house_stride(s);
            L.pol_origin = pol.state_first(s) - pol.age_pairs() - L.pol_rows - 1;
            L.income_origin = PeriodPrices::income_at(1, ch.zy_of_s(s)) - 2 * NY;
        }
        fill_step_lanes(*this);
        // The budget case by (retired, owner, moves), from budget_case.
        for (int k = 0; k < 8; ++k)
            case_of[k] = static_cast<std::uint8_t>(budget_case((k & 4) != 0 ? ret_age : 1, (k & 2) != 0 ? 1.0 : 0.0,
                                                               (k & 1) != 0));
    }
    SimInputs(const SimInputs&) = delete;
    SimInputs& operator=(const SimInputs&) = delete;
    const PolicyTable& pol;
    GridLocator debt[NTYPE];  // the debt grid of each type (NB(type) nodes)
    StateLookup state[NS + 1];  // by combined state 1..NS
    std::uint8_t case_of[8];    // budget case of 4 retired + 2 owner + moves
    StepLanes lanes;
    const StateLookup& of_state(int s) const { return state[static_cast<size_t>(s)]; }

private:
    static void fill_step_lanes(SimInputs& in);
};

// The step of a household of age a and combined state s carrying debt
// b_now and house h_now into a period with prices pr. h_node may name the
// house node h_now was chosen as (0 when unknown); it only spares the
// search on the house grid.
HouseholdRecord household_step(const SimInputs& in, const PeriodPrices& pr, int a, int s,
                               double b_now, double h_now, int h_node = 0);

// Where household_block writes the records of its households (entry k is
// its k-th household): the fields of HouseholdRecord that the
// simulation keeps, and the node of the house chosen in h_node.
static_assert(kMaxNH <= 0xff, "the node of the house chosen is recorded in one byte");
struct RecordArrays {
    double *y, *b_next, *c, *h_next, *l, *adj, *d, *rh;
    std::uint8_t *adjuster, *h_node;
    std::uint8_t* c_floored;  // 1 where a floor on consumption raised c
};

// The steps of n consecutive households (their ages, states, debts, houses
// and house nodes), the same as n calls of household_step. They run in
// blocks of kStepBlock, each part of the step over a whole block in turn,
// and a block is located (and its policy corners asked for) while the
// block before it chooses and settles. out.h_node may be h_node itself.
//
// With AVX-512 the households of a block are located, choose and settle
// eight at a time, one per lane of a vector (household_block_lanes);
// elsewhere, or with OLGSIM_SCALAR_STEP
// set to anything but 0 in the environment, one at a time throughout
// (household_block_scalar). Both give the same bits: every lane does a
// household's arithmetic in its order.
inline constexpr int kStepBlock = 16;
void household_block(const SimInputs& in, const PeriodPrices& pr, int n, const std::uint8_t* ages,
                     const std::uint8_t* states, const double* b_now, const double* h_now,
                     const std::uint8_t* h_node, const RecordArrays& out);
void household_block_scalar(const SimInputs& in, const PeriodPrices& pr, int n, const std::uint8_t* ages,
                            const std::uint8_t* states, const double* b_now, const double* h_now,
                            const std::uint8_t* h_node, const RecordArrays& out);
// The lanes' path; false (and nothing stepped) where the processor has no
// AVX-512.
bool household_block_lanes(const SimInputs& in, const PeriodPrices& pr, int n, const std::uint8_t* ages,
                           const std::uint8_t* states, const double* b_now, const double* h_now,
                           const std::uint8_t* h_node, const RecordArrays& out);
// Whether household_block takes the lanes' path, and the instruction set
// it would use ("scalar" without one).
bool household_lanes_active();
const char* household_lanes_target();


}  // namespace olg
