/*
 * Reduces the records of one period to economy-wide series, means by age, patience type and
 * aggregate state, and text files. start_series fills every series with the value its sums start
 * from, and the capital, flow and type sums read that value at period t before the matching close
 * function replaces it with a mean. Sums of a period must therefore be formed before they are
 * closed, and closed once. Statistics take a separate path: cell sums become cell means,
 * accumulate over the window and are averaged at the end. The writers borrow the finished arrays
 * and need them unchanged until they return.
 */
#include "simulation/aggregates.hpp"

#include <string>
#include <utility>
#include <vector>

#include "sched/thread_team.hpp"
#include "simulation/masked.hpp"

namespace olg {

// Both tables leave entry 0 at zero, so the 1-based state and age codes of the panel index them
// directly without a shift.
LabourEfficiency::LabourEfficiency(const Chains& ch) {
    for (int s = 1; s <= NS; ++s) of_state[s] = ch.zy(ch.zy_of_s(s));
    for (int a = 1; a <= NAGE; ++a) of_age[a] = ch.eta(a);
}

// Needs periods >= 1, because period 1 is written unconditionally. The fill at every later period
// is more than a placeholder: it is the number from which that period's sum starts.
void start_series(const Params& p, const ModelSetup& setup, int periods, PeriodSeries& s) {
    PeriodSeries::S* const zero_start[] = {&s.totK,   &s.totS,     &s.totH,  &s.totRH,   &s.totL,  &s.totC,
                                           &s.totV,   &s.totAC,    &s.totD,  &s.totZ,    &s.totETA,
                                           &s.interest, &s.wage,   &s.hprice, &s.totNFA, &s.totKoverL};
    // These sums start at 1, so their means carry a small offset: with 9000 households totZeta is
    // 1/9000 above the plain mean. For the type series, the start also keeps a type without
    // households from having a sum of exactly zero.
    PeriodSeries::S* const one_start[] = {&s.totZeta,         &s.totL_lowbeta,    &s.totL_highbeta,
                                          &s.totC_lowbeta,    &s.totC_highbeta,   &s.totD_lowbeta,
                                          &s.totD_highbeta,   &s.totH_lowbeta,    &s.totH_highbeta,
                                          &s.totZeta_lowbeta, &s.totZeta_highbeta};
    // assign discards earlier contents, so a series object used for a previous simulation starts
    // afresh. The period 1 values below must come after these fills, or they would be overwritten.
    for (auto* x : zero_start) x->v.assign(static_cast<size_t>(periods), 0.0);
    for (auto* x : one_start) x->v.assign(static_cast<size_t>(periods), 1.0);
    s.totK(1) = p.iniK;
    s.totS(1) = p.iniK;
    s.totH(1) = p.iniH;
    s.totL(1) = setup.ini.iniL;
    s.totC(1) = setup.ini.iniC;
}

// Valid only before close_capital has run for t; afterwards the series hold means, and a sum
// started from them would be wrong.
CapitalSums capital_sums_start(const PeriodSeries& ser, int t, double pooled) {
    return {ser.totRH(t), ser.totH(t), ser.totS(t), pooled};
}

// The range is half open, so the next piece starts at this piece's end. Floating-point addition
// depends on order, so pieces must follow each other through the same sums object; adding
// separately formed partial sums could change the last digits.
void add_capital_sums(const Params& p, const PeriodRecords& r, size_t first, size_t end, CapitalSums& sums) {
    double RH = sums.rented, SH = sums.houses, SS = sums.savings, pool = sums.bequests;
    for (size_t k = first; k < end; ++k) {
        RH = RH + r.rh[k];
        SH = SH + r.h_next[k];
        // b_next is debt, so savings enter with the opposite sign: a debt of -2 adds 2 to savings.
        SS = SS + -r.b_next[k];
        // The dead stay in the house and savings sums above; only their net debt is pooled in
        // addition. With bequest_pool 0.5, debt 1.5 and a house of 1.0 the pool rises by 0.25; a
        // household with more house than debt lowers it.
        if (r.died[k]) pool = pool + p.bequest_pool * (r.b_next[k] - r.h_next[k]);
    }
    sums = {RH, SH, SS, pool};
}

CapitalSums capital_sums(const Params& p, const PeriodRecords& r, int n, const PeriodSeries& ser, int t,
                         double pooled) {
    CapitalSums sums = capital_sums_start(ser, t, pooled);
    add_capital_sums(p, r, 0, static_cast<size_t>(n), sums);
    return sums;
}

// Needs hprice(t) to be set already. The pooled bequests are not used here and remain with the
// caller.
void close_capital(const CapitalSums& sums, double num_pop, PeriodSeries& ser, int t) {
    // Formed first because both totH and totK read this mean.
    ser.totRH(t) = sums.rented / num_pop;
    ser.totH(t) = sums.houses / num_pop + ser.totRH(t);
    ser.totS(t) = sums.savings / num_pop;
    // With a price of 0.1, mean rented housing 0.5 and savings 3, capital is -0.9 * 0.5 + 3 =
    // 2.55: below a price of 1, rented housing ties up savings.
    ser.totK(t) = (ser.hprice(t) - 1.0) * ser.totRH(t) + ser.totS(t);
    ser.totNFA(t) = 0.0;
}

// Each part writes only its own four fields of ls, and only after its loop, so the two parts can
// fill the same ls side by side. The fields of the other part are left as they were, so
// close_flows needs both to have finished.
void flow_sums(const PeriodRecords& r, const Panel& panel, int t, const LabourEfficiency& eff,
               const PeriodSeries& ser, FlowPart part, LaterSums& ls) {
    const std::uint8_t* ages = panel.ages(t);
    const std::uint8_t* states = panel.states(t);
    const size_t n = static_cast<size_t>(panel.num_pop);
    if (part == FlowPart::spending) {
        double C = ser.totC(t), AC = ser.totAC(t), D = ser.totD(t), V = ser.totV(t);
        for (size_t k = 0; k < n; ++k) {
            C = C + r.c[k];
            AC = AC + r.adj[k];
            D = D + r.d[k];
            V = V + (r.adjuster[k] ? 1.0 : 0.0);  // adding 0 leaves the count as it is
        }
        ls.totC = C;
        ls.totAC = AC;
        ls.totD = D;
        ls.totV = V;
        return;
    }
    double L = ser.totL(t), Z = ser.totZ(t), E = ser.totETA(t), ZE = ser.totZeta(t);
    for (size_t k = 0; k < n; ++k) {
        // Codes must lie in 1..NS and 1..NAGE; a code of 0 would read the zero entry and silently
        // add nothing.
        const double zy = eff.of_state[states[k]], eta = eff.of_age[ages[k]];
        L = L + zy * eta * r.l[k];
        Z = Z + zy;
        E = E + eta;
        ZE = ZE + zy * eta;
    }
    ls.totL = L;
    ls.totZ = Z;
    ls.totETA = E;
    ls.totZeta = ZE;
}

void flow_sums(const PeriodRecords& r, const Panel& panel, int t, const LabourEfficiency& eff,
               const PeriodSeries& ser, LaterSums& ls) {
    flow_sums(r, panel, t, eff, ser, FlowPart::spending, ls);
    flow_sums(r, panel, t, eff, ser, FlowPart::labour, ls);
}

// The slots run debt, houses, consumption, labour, efficiency. close_flows lists its series in the
// same order, so a change here must be made there too. Types write separate arrays and can run
// side by side.
void type_sums(const PeriodRecords& r, const Panel& panel, int t, const LabourEfficiency& eff,
               const PeriodSeries& ser, int type, LaterSums& ls) {
    static_assert(NTYPE == 2, "the type series are those of the impatient and the patient type");
    const std::uint8_t* ages = panel.ages(t);
    const std::uint8_t* states = panel.states(t);
    // Sums of flag x value: a household whose flag is 0 adds a zero (every
    // value summed here is finite), so only the flagged households add to a
    // type's sums.
    const std::uint8_t* flags = (type == 1 ? panel.lowbeta_sim_ : panel.highbeta_sim_).data() + panel.at(1, t);
    double acc[5];
    if (type == 1) {
        acc[0] = ser.totD_lowbeta(t);
        acc[1] = ser.totH_lowbeta(t);
        acc[2] = ser.totC_lowbeta(t);
        acc[3] = ser.totL_lowbeta(t);
        acc[4] = ser.totZeta_lowbeta(t);
    } else {
        acc[0] = ser.totD_highbeta(t);
        acc[1] = ser.totH_highbeta(t);
        acc[2] = ser.totC_highbeta(t);
        acc[3] = ser.totL_highbeta(t);
        acc[4] = ser.totZeta_highbeta(t);
    }
    for (size_t k = 0; k < static_cast<size_t>(panel.num_pop); ++k) {
        if (flags[k] == 0) continue;
        const double flag = flags[k];
        const double zy = eff.of_state[states[k]], eta = eff.of_age[ages[k]];
        acc[0] = acc[0] + flag * r.d[k];
        // Only the chosen house counts here, whereas totH also includes rented housing, so the
        // type means do not average to totH.
        acc[1] = acc[1] + flag * r.h_next[k];
        acc[2] = acc[2] + flag * r.c[k];
        acc[3] = acc[3] + flag * zy * eta * r.l[k];
        acc[4] = acc[4] + flag * zy * eta;
    }
    double* out = type == 1 ? ls.low : ls.high;
    for (int q = 0; q < 5; ++q) out[q] = acc[q];
}

void type_sums(const PeriodRecords& r, const Panel& panel, int t, const LabourEfficiency& eff,
               const PeriodSeries& ser, LaterSums& ls) {
    type_sums(r, panel, t, eff, ser, 1, ls);
    type_sums(r, panel, t, eff, ser, 2, ls);
}

// The type divisors come from the population share, not from a head count: 9000 households with
// share1 0.66 give 5940 and 3060. share1 must lie strictly between 0 and 1, or one type is divided
// by zero.
void close_flows(const LaterSums& ls, double num_pop, double share1, PeriodSeries& ser, int t) {
    ser.totL(t) = ls.totL / num_pop;
    ser.totC(t) = ls.totC / num_pop;
    ser.totV(t) = ls.totV / num_pop;
    ser.totAC(t) = ls.totAC / num_pop;
    ser.totD(t) = ls.totD / num_pop;
    ser.totZeta(t) = ls.totZeta / num_pop;
    ser.totZ(t) = ls.totZ / num_pop;
    ser.totETA(t) = ls.totETA / num_pop;
    PeriodSeries::S* const low[5] = {&ser.totD_lowbeta, &ser.totH_lowbeta, &ser.totC_lowbeta,
                                     &ser.totL_lowbeta, &ser.totZeta_lowbeta};
    PeriodSeries::S* const high[5] = {&ser.totD_highbeta, &ser.totH_highbeta, &ser.totC_highbeta,
                                      &ser.totL_highbeta, &ser.totZeta_highbeta};
    // The two types divide in different forms, once by a product and twice in turn. Rewriting one
    // like the other can change the last digits of the results.
    for (int k = 0; k < 5; ++k) {
        (*low[k])(t) = ls.low[k] / (num_pop * share1);
        (*high[k])(t) = ls.high[k] / (1.0 - share1) / num_pop;
    }
}

// The tolerance moves each threshold inward: on a grid spanning 10 units, a debt within 1e-8 of an
// end node counts as being at that end.
DebtGridEnds::DebtGridEnds(const Grids& g) {
    for (int t = 1; t <= NTYPE; ++t) {
        const double lo = g.b(1, t), hi = g.b(g.nb(t), t), near = 1e-9 * (hi - lo);
        lowest[t - 1] = lo + near;
        highest[t - 1] = hi - near;
    }
}

namespace {

// The cell sums of the variables v0 .. v0 + kPer - 1 of every cell, from
// 0, in a pass of their own: each household's add(sums, k) adds household
// k to the kPer sums of its cell. The sums are held apart from the other
// parts' (which may run beside this one) until the pass is over.
constexpr size_t kCells = static_cast<size_t>(NAGE) * NTYPE;
// Nine variables in three parts give three sums per cell.
constexpr size_t kPer = NSTATVAR / kCellParts;
static_assert(NSTATVAR % kCellParts == 0, "every part sums as many variables");
template <class Add>
void cell_part(const PeriodRecords& r, int n, size_t v0, CellSums& cs, Add add) {
    // The sums are copied over cs.v rather than added, so cs needs no clearing between periods.
    // Cell c's values land at c * 9 + v0 onwards, which keeps the parts' targets disjoint.
    std::array<double, kCells * kPer> sums{};
    for (size_t k = 0; k < static_cast<size_t>(n); ++k) add(&sums[r.cell[k] * kPer], k);
    for (size_t c = 0; c < kCells; ++c)
        for (size_t j = 0; j < kPer; ++j) cs.v[c * NSTATVAR + v0 + j] = sums[c * kPer + j];
}

}  // namespace

void cell_sums(const PeriodRecords& r, int n, const DebtGridEnds& ends, int part, CellSums& cs) {
    // The first variables 0, 3 and 6 and the order within each lambda are written by hand, so
    // reordering StatVar must stop the build here.
    static_assert(v_y == 0 && v_b == 1 && v_c == 2 && v_h == 3 && v_l == 4 && v_adj == 5 && v_d == 6 &&
                      v_rh == 7 && v_o == 8 && kCellParts == 3,
                  "the parts sum y, b, c; h, l, adj; d, rh, o");
    switch (part) {
        case 0: {
            int lowest = 0, highest = 0;
            // Counted up directly in cs, unlike the sums, so it must be cleared for each period.
            cs.floored.fill(0);
            cell_part(r, n, 0, cs, [&](double* c, size_t k) {
                // The remainder is the age minus 1, for both types together; the quotient below is
                // the type minus 1. A type 2 household of age 1 has cell NAGE, giving 0 and 1.
                cs.floored[r.cell[k] % NAGE] += r.c_floored[k];
                const size_t type = r.cell[k] / NAGE;  // patience type - 1
                lowest += r.b_next[k] <= ends.lowest[type] ? 1 : 0;
                highest += r.b_next[k] >= ends.highest[type] ? 1 : 0;
                c[0] = c[0] + r.y[k];
                c[1] = c[1] + r.b_next[k];
                c[2] = c[2] + r.c[k];
            });
            cs.at_lowest_debt = lowest;
            cs.at_highest_debt = highest;
            return;
        }
        case 1:
            cell_part(r, n, 3, cs, [&](double* c, size_t k) {
                c[0] = c[0] + r.h_next[k];
                c[1] = c[1] + r.l[k];
                c[2] = c[2] + r.adj[k];
            });
            return;
        // Takes any part other than 0 and 1, so callers must stay within 0..kCellParts - 1.
        default:
            cell_part(r, n, 6, cs, [&](double* c, size_t k) {
                c[0] = c[0] + r.d[k];
                c[1] = c[1] + r.rh[k];
                c[2] = c[2] + where_zero(r.rh[k], 1.0);  // adding 0 leaves the count as it is
            });
            return;
    }
}

void cell_sums(const PeriodRecords& r, int n, const DebtGridEnds& ends, CellSums& cs) {
    for (int part = 0; part < kCellParts; ++part) cell_sums(r, n, ends, part, cs);
}

// cells must belong to the same period t as the head counts. Only the floor counts are read, so it
// does not matter whether add_period_statistics has already turned the sums into means.
void add_floor_counts(const CellSums& cells, const Panel& panel, int t, FloorCounts& counts) {
    for (int a = 1; a <= NAGE; ++a) {
        const size_t i = static_cast<size_t>(a - 1);
        counts.households[i] += panel.count_a(a, t);
        counts.floored[i] += cells.floored[i];
    }
}

namespace {

// The head counts of the drawn panel.
struct PanelCounts {
    const Panel& panel;
    int t;
    double population() const { return static_cast<double>(panel.num_pop); }
    int age_type(int a, int type) const { return panel.count_ab(a, type, t); }
    int age(int a) const { return panel.count_a(a, t); }
    // This count and the next do not depend on t, which lets finish_statistics pass period 0.
    int type(int b) const { return panel.count_b(b); }
    int periods_in(int A) const { return panel.count_s(A); }
};

}  // namespace

// Divides c in place, so afterwards it holds means and must not be passed in again for the same
// period. A cell without households contributes 0.
void add_period_statistics(CellSums& c, const Panel& panel, int t, int A, Statistics& mean) {
    add_period_statistics_of(c, PanelCounts{panel, t}, A, mean);
}

// Both ends of the window count: periods 1500 and discard 500 give 1001 periods. Run it once,
// after the last period, since it divides the accumulated sums in place.
void finish_statistics(const Panel& panel, Statistics& mean) {
    finish_statistics_of(PanelCounts{panel, 0}, panel.length.periods - panel.length.discard + 1, mean);
}

// Needs totK and totL closed for every period; a period whose totL is still its starting 0 would
// give a non-finite ratio.
void finish_series(PeriodSeries& ser) {
    for (int t = 1; t <= ser.totK.size(); ++t) ser.totKoverL(t) = ser.totK(t) / ser.totL(t);
}

namespace {

// One file of reals, one value per line in F16.4.
struct ValueFile {
    std::string name;
    // Borrowed, not owned: the array must outlive the write.
    const double* x;
    int n;
};

// Writes the files side by side (each file by one thread, in its own line
// order); the failure of the first file in the list that failed is thrown.
void write_value_files(const std::vector<ValueFile>& files, const io::RunIo& rio) {
    const int n = static_cast<int>(files.size());
    // An exception may not leave an OpenMP loop, so each file's failure is held here and thrown
    // after the loop has ended.
    sched::ItemErrors errors(n);
#pragma omp parallel for schedule(dynamic, 1)
    for (int k = 0; k < n; ++k) {
        errors.run(k, [&] {
            const ValueFile& vf = files[static_cast<size_t>(k)];
            auto f = rio.open(vf.name, io::Mode::Replace);
            for (int i = 0; i < vf.n; ++i) f.F(vf.x[i], 16, 4);
            f.close();
        });
    }
    errors.rethrow();
}

}  // namespace

// Member pointers let the one table serve any PeriodSeries object. The list is built on the first
// call and shared afterwards; a series absent from it gets no file.
const std::vector<SeriesFile>& series_files() {
    static const std::vector<SeriesFile> files = {
        {"totKoverL.txt", &PeriodSeries::totKoverL},
        {"totK.txt", &PeriodSeries::totK},
        {"totS.txt", &PeriodSeries::totS},
        {"totH.txt", &PeriodSeries::totH},
        {"totRH.txt", &PeriodSeries::totRH},
        {"totL.txt", &PeriodSeries::totL},
        {"totC.txt", &PeriodSeries::totC},
        {"totV.txt", &PeriodSeries::totV},
        {"totAC.txt", &PeriodSeries::totAC},
        {"totD.txt", &PeriodSeries::totD},
        {"totZeta.txt", &PeriodSeries::totZeta},
        {"totZ.txt", &PeriodSeries::totZ},
        {"totETA.txt", &PeriodSeries::totETA},
        {"totD_lowbeta.txt", &PeriodSeries::totD_lowbeta},
        {"totD_highbeta.txt", &PeriodSeries::totD_highbeta},
        {"totH_lowbeta.txt", &PeriodSeries::totH_lowbeta},
        {"totH_highbeta.txt", &PeriodSeries::totH_highbeta},
        {"totC_lowbeta.txt", &PeriodSeries::totC_lowbeta},
        {"totC_highbeta.txt", &PeriodSeries::totC_highbeta},
        {"totL_lowbeta.txt", &PeriodSeries::totL_lowbeta},
        {"totL_highbeta.txt", &PeriodSeries::totL_highbeta},
        {"totZeta_lowbeta.txt", &PeriodSeries::totZeta_lowbeta},
        {"totZeta_highbeta.txt", &PeriodSeries::totZeta_highbeta},
        {"interest.txt", &PeriodSeries::interest},
        {"wage.txt", &PeriodSeries::wage},
        {"hprice.txt", &PeriodSeries::hprice},
        {"totNFA.txt", &PeriodSeries::totNFA},
    };
    return files;
}

void write_series_files(const PeriodSeries& s, const io::RunIo& rio) {
    std::vector<ValueFile> files;
    for (const SeriesFile& f : series_files()) files.push_back({f.file, (s.*f.series).data(), (s.*f.series).size()});
    write_value_files(files, rio);
}

void write_statistics_files(const Statistics& mean, const io::RunIo& rio) {
    // Groupings in file order; each array is written whole in storage order
    // (first index fastest).
    std::vector<ValueFile> files;
    // pick selects one grouping's array, and n must equal that array's full size. Seven groupings
    // of nine variables give 63 files, the first being mean_abs_y.txt.
    const auto add = [&](const char* g, const auto& pick, int n) {
        for (int v = 0; v < NSTATVAR; ++v) {
            const std::string name =
                std::string("mean_") + g + "_" + std::string(stat_var_name[static_cast<size_t>(v)]) + ".txt";
            files.push_back({name, pick(mean[static_cast<size_t>(v)]), n});
        }
    };
    add("abs", [](const GroupMeans& m) { return m.abs.data(); }, NAGE * NTYPE * NAGG);
    add("as", [](const GroupMeans& m) { return m.as.data(); }, NAGE * NAGG);
    add("ab", [](const GroupMeans& m) { return m.ab.data(); }, NAGE * NTYPE);
    add("bs", [](const GroupMeans& m) { return m.bs.data(); }, NTYPE * NAGG);
    add("a", [](const GroupMeans& m) { return m.a.data(); }, NAGE);
    add("s", [](const GroupMeans& m) { return m.s.data(); }, NAGG);
    add("b", [](const GroupMeans& m) { return m.b.data(); }, NTYPE);
    write_value_files(files, rio);
}

}  // namespace olg
