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

// The end of a scan that leaves its last value to the caller: with `known`
// set, `value` is the best value; otherwise the value of the chosen
// candidate (the start left by the scan) at consumption `c` is still to be
// taken. The scans of one option over the current debts need only each
// other's starts, so their last values can be taken together.
struct ScanEnd {
    bool known;
    double value;
    double c;
};

// Scans k = start, start - 1, ..., 1 for one option and returns the best
// value; `start` is left at the chosen index. If `start` is 1 on entry the
// scan begins at `top` instead. The first candidate is taken
// unconditionally; a later one is accepted if the consumption of the
// previous (accepted) candidate is at or below `infeasible_c`, or if its
// value is not below the best so far (a comparison with a non-number
// counts as not below, so the candidate is accepted); an accepted
// candidate becomes the best and the start, so an equal value moves the
// choice to the lower index. The first rejected candidate ends the scan.
//
// cons(k) gives the (floored) consumption of candidate k and value(k, c)
// its value, given that consumption. A value is computed only where it
// decides something: for a candidate compared with the best so far, and
// for the one the scan ends at. A candidate that follows an infeasible one
// is accepted whatever its value, so a run of infeasible candidates costs
// no values; with a known shape it is crossed in one step (down to ktop
// from above the limit, or down to 1 from an infeasible candidate within
// it). The choices are those of the scan that evaluates every candidate it
// visits.
//
// order(k, c, c_best) may tell, without the values, how candidate k of
// consumption c compares with the best so far (candidate k + 1, of
// consumption c_best): -1 when its value is certainly below the best's, 1
// when certainly not below, 0 when it cannot tell. The scan then takes the
// value of a candidate only where the order is unknown and for the one it
// ends at; the choices and the best value are those of the scan that
// compares values.
//
// monotone_scan_open is the scan that leaves its last value open;
// monotone_scan takes it.
template <class Cons, class Value, class Order>
inline ScanEnd monotone_scan_open(int& start, int top, double infeasible_c, const ScanShape& shape, Cons&& cons,
                                  Value&& value, Order&& order) {
    if (start == 1) start = top;
    int kbest = start;
    double cbest = shape.known && kbest > shape.ktop ? shape.c_above : cons(kbest);
    double best = 0.0;
    bool known = false;  // whether best holds the value of kbest
    for (;;) {
        // Candidates that follow an infeasible one are accepted as they are.
        while (cbest <= infeasible_c && kbest > 1) {
            if (shape.known) {
                if (kbest > shape.ktop && shape.ktop >= 1) {
                    kbest = shape.ktop;  // the run above the limit ends here
                    cbest = cons(kbest);
                } else {
                    kbest = 1;  // every candidate below is infeasible too
                    cbest = kbest > shape.ktop ? shape.c_above : cons(kbest);
                }
            } else {
                --kbest;
                cbest = cons(kbest);
            }
            known = false;
        }
        // From a feasible best, each candidate is compared with it.
        bool crossed = false;
        for (int k = kbest - 1; k >= 1; --k) {
            const double c = cons(k);
            const int o = order(k, c, cbest);
            if (o < 0) break;
            if (o == 0) {
                if (!known) best = value(kbest, cbest);
                const double v = value(k, c);
                if (v < best) {
                    known = true;
                    break;
                }
                best = v;
            }
            known = o == 0;
            kbest = k;
            cbest = c;
            if (c <= infeasible_c) {
                crossed = true;
                break;
            }
        }
        if (!crossed || kbest == 1) break;
    }
    start = kbest;
    return known ? ScanEnd{true, best, cbest} : ScanEnd{false, 0.0, cbest};
}

template <class Cons, class Value, class Order>
inline double monotone_scan(int& start, int top, double infeasible_c, const ScanShape& shape, Cons&& cons,
                            Value&& value, Order&& order) {
    const ScanEnd e = monotone_scan_open(start, top, infeasible_c, shape, cons, value, order);
    return e.known ? e.value : value(start, e.c);
}

// The scan without proofs: every comparison takes the candidates' values.
template <class Cons, class Value>
inline double monotone_scan(int& start, int top, double infeasible_c, const ScanShape& shape, Cons&& cons,
                            Value&& value) {
    return monotone_scan(start, top, infeasible_c, shape, cons, value, [](int, double, double) { return 0; });
}

// Best of the owner options: the largest value, the smallest index among
// equal values. Non-numbers are passed over; if every value is a non-number
// the result is that of index 1. `v` holds n values, index 1 first.
struct BestOption {
    double value;
    int index;  // 1-based
};
// Whether value x, of a later option, takes the place of the best so far.
inline bool better_option(double x, double best) { return x > best || (best != best && x == x); }
inline BestOption best_option(const double* v, int n) {
    BestOption b{v[0], 1};
    for (int j = 2; j <= n; ++j) {
        const double x = v[j - 1];
        if (better_option(x, b.value)) {
            b.value = x;
            b.index = j;
        }
    }
    return b;
}

}  // namespace olg
