// The monotone search over next-period debt.
//
// As current debt falls (more wealth), the best next debt index does not
// rise, and along the debt grid the value of one option rises to a single
// peak. So the search for one option (a next house, or renting) keeps a
// start index across the descending current-debt loop: each scan begins
// where the previous one ended and walks downward, stopping at the first
// strict fall in value. An infeasible candidate never stops a scan: the one
// after it is always accepted. A scan that ended at index 1 has no room
// left, so the next one restarts from the top.
//
// The scan of one option, as a rule: if start is 1 it becomes top. The
// candidate at start is taken unconditionally. Then for k = start - 1 down
// to 1, candidate k is accepted if the consumption of the previous
// (accepted) candidate is at or below the infeasibility threshold, or if
// its value is not below the best so far (a comparison with a non-number
// counts as not below, so the candidate is accepted); an accepted candidate
// becomes the best and the start, so an equal value moves the choice to the
// lower index. The first rejected candidate ends the scan.
#pragma once

namespace olg {

// What a scan may know of an option's candidates without evaluating them.
// With `known` set: every candidate above ktop is infeasible with
// consumption c_above, and from ktop downward consumption does not rise
// (so below an infeasible candidate every candidate is infeasible). Both
// hold when the debt grid rises, the limit is a bound on debt, and the
// consumption is the floored resources left plus the debt, over a positive
// spending factor.
struct ScanShape {
    bool known = false;
    int ktop = 0;
    double c_above = 0.0;
};

inline constexpr int kMaxScans = 16;

namespace detail {
// Moves a scan whose best candidate kbest is infeasible past the run of
// infeasible candidates below it, all of which are accepted without a
// comparison; leaves kbest at the first candidate that is not (or at 1) and
// cbest at its consumption. With a known shape the run is crossed in one
// step: down to ktop from above the limit, or down to 1 from an infeasible
// candidate within it.
template <class Cons>
inline void cross_infeasible(int& kbest, double& cbest, double infeasible_c, const ScanShape& shape, Cons&& cons) {
    while (cbest <= infeasible_c && kbest > 1) {
        if (shape.known) {
            if (kbest > shape.ktop && shape.ktop >= 1) {
                kbest = shape.ktop;
                cbest = cons(kbest);
            } else {
                kbest = 1;
                cbest = kbest > shape.ktop ? shape.c_above : cons(kbest);
            }
        } else {
            --kbest;
            cbest = cons(kbest);
        }
    }
}
}  // namespace detail

// The scans of n independent options (0-based o < n <= kMaxScans), each by
// the rule above: option o starts at start[o] and is left at its chosen
// index, with its best value in best[o]; all share top and the threshold
// infeasible_c. cons(o, k) gives the (floored) consumption of candidate k
// and value(o, k, c) its value given that consumption.
//
// A value is computed only where it decides something: for a candidate
// compared with the best so far, and for the one a scan ends at, so a run
// of infeasible candidates costs no values. The options advance side by
// side, one candidate each per round, so that the processor overlaps their
// evaluations instead of waiting on each accept/stop decision in turn. The
// choices are exactly those of scanning each option on its own and
// evaluating every candidate visited.
template <class Cons, class Value>
inline void monotone_scans(int n, int* start, int top, double infeasible_c, const ScanShape* shape, double* best,
                           Cons&& cons, Value&& value) {
    int kbest[kMaxScans];
    double cbest[kMaxScans];
    int active[kMaxScans];
    for (int o = 0; o < n; ++o) {
        int k = start[o] == 1 ? top : start[o];
        double c = shape[o].known && k > shape[o].ktop ? shape[o].c_above : cons(o, k);
        detail::cross_infeasible(k, c, infeasible_c, shape[o], [&](int kk) { return cons(o, kk); });
        kbest[o] = k;
        cbest[o] = c;
    }
    for (int o = 0; o < n; ++o) best[o] = value(o, kbest[o], cbest[o]);
    int nactive = 0;
    for (int o = 0; o < n; ++o) {
        active[nactive] = o;
        nactive += (cbest[o] > infeasible_c && kbest[o] > 1) ? 1 : 0;
    }
    while (nactive > 0) {
        int still = 0;
        bool crossing = false;
        for (int i = 0; i < nactive; ++i) {
            const int o = active[i];
            const int k = kbest[o] - 1;
            const double c = cons(o, k);
            const double v = value(o, k, c);
            const bool accept = !(v < best[o]);
            kbest[o] = accept ? k : kbest[o];
            cbest[o] = accept ? c : cbest[o];
            best[o] = accept ? v : best[o];
            active[still] = o;
            still += (accept && k > 1) ? 1 : 0;
            crossing = crossing || (accept && !(c > infeasible_c));
        }
        nactive = still;
        if (crossing) {
            // An accepted infeasible candidate (rare): the run below it is
            // taken without comparisons, then the option compares again
            // from the first feasible candidate.
            int kept = 0;
            for (int i = 0; i < nactive; ++i) {
                const int o = active[i];
                if (!(cbest[o] > infeasible_c)) {
                    detail::cross_infeasible(kbest[o], cbest[o], infeasible_c, shape[o],
                                             [&](int kk) { return cons(o, kk); });
                    best[o] = value(o, kbest[o], cbest[o]);
                }
                active[kept] = o;
                kept += (cbest[o] > infeasible_c && kbest[o] > 1) ? 1 : 0;
            }
            nactive = kept;
        }
    }
    for (int o = 0; o < n; ++o) start[o] = kbest[o];
}

// The scan of a single option: cons(k), value(k, c); returns the best value.
template <class Cons, class Value>
inline double monotone_scan(int& start, int top, double infeasible_c, const ScanShape& shape, Cons&& cons,
                            Value&& value) {
    double best = 0.0;
    monotone_scans(
        1, &start, top, infeasible_c, &shape, &best, [&](int, int k) { return cons(k); },
        [&](int, int k, double c) { return value(k, c); });
    return best;
}

// Best of the owner options: the largest value, the smallest index among
// equal values. Non-numbers are passed over; if every value is a non-number
// the result is that of index 1. `v` holds n values, index 1 first.
struct BestOption {
    double value;
    int index;  // 1-based
};
inline BestOption best_option(const double* v, int n) {
    BestOption b{v[0], 1};
    for (int j = 2; j <= n; ++j) {
        const double x = v[j - 1];
        if (x > b.value || (b.value != b.value && x == x)) {
            b.value = x;
            b.index = j;
        }
    }
    return b;
}

}  // namespace olg
