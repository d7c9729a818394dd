// The Markov chains of the exogenous processes and the combined state index.
#pragma once

#include "io/run_io.hpp"
#include "setup/demography.hpp"
#include "setup/dims.hpp"
#include "setup/one_based.hpp"
#include "setup/params.hpp"

namespace olg {

// Combined exogenous state s = iy + NY (ia - 1) + NSA (ib - 1): income state
// fastest, then aggregate state, then patience type.
constexpr int state_index(int iy, int ia, int ib) { return iy + NY * (ia - 1) + NSA * (ib - 1); }
// (income, aggregate) pair index m = iy + NY (ia - 1).
constexpr int pair_index(int iy, int ia) { return iy + NY * (ia - 1); }
// Patience type of combined state s (the inverse of state_index in ib).
constexpr int type_of_state(int s) { return (s - 1) / NSA + 1; }

struct Chains {
    // Income (idiosyncratic) process.
    Vec1<double, NAGE> eta;          // age efficiency, mean 1 over the population
    Vec1<double, NAGE> pension_age;  // pension income by age
    double u_sigma = 0;              // innovation std dev of log income
    Vec1<double, NY> y;              // normalised income levels
    Mat1<double, NY, NY> pyy;        // pyy(i, j): from state i to state j
    Vec1<double, NY> py;             // stationary distribution of income

    // Aggregate process.
    double u_sigmaa = 0;
    Mat1<double, NAGG, NAGG> pAA;    // pAA(i, j): from state i to state j
    Vec1<double, NAGG> Ags;          // productivity level of each state
    Mat1<double, NSA, NSA> payay;    // joint (aggregate, income) transitions

    // Second idiosyncratic component (one state) and patience types.
    double z = 0;
    double pz = 0;
    Mat1<double, NTYPE, NTYPE> pbeta;
    Vec1<double, NTYPE> pbetastat;
    Mat1<double, NS, NS> pbyy;

    Vec1<double, NSA> zy;            // labour efficiency of each pair, after normalisation
    Vec1<double, NSA> zy_raw;        // the same before the division by totlabor
    Vec1<double, NS> pstat;
    Vec1<int, NS> beta_of_s, a_of_s, y_of_s, z_of_s, zy_of_s;
    Mat1<double, NS, NS> pbzyy;      // pbzyy(s, s'): from combined state s to s'
    double totlabor = 0;
    int stationary_passes = 0;       // passes of the power iteration for py
};

// A row of a transition matrix passes its check when its sum lies in
// [0.999, 1.001], both ends included.
bool markov_row_ok(double row_sum);

// Builds every chain and prints the summaries and the row checks; writes
// nothing (see write_chain_files).
Chains build_chains(const Params& p, const Demography& demo, io::Console& console);

// The files of the chains: the age efficiency, both AR(1) chains, the
// joint and combined chains, the stationary distributions and the labour
// normalisation.
void write_chain_files(const Chains& ch, const io::RunIo& rio);

}  // namespace olg
