// Natural logarithms of several arguments at once, each exactly the value
// the C library's log returns for it.
//
// Where the processor has AVX2 and fused multiply-add (checked at run
// time), four logarithms are evaluated side by side to about 2^-63 of their
// size: the exponent and a table of 128 reciprocals reduce the argument
// to r = z / c - 1 with |r| < 2^-7, formed exactly with a fused
// multiply-add, and ln x = k ln 2 + ln c + ln(1 + r) is summed as a
// double-double. A lane whose exact value lies farther than 0.03 ulp from
// the midpoint between two doubles rounds to the same double whatever
// library computes it, as long as the library errs by less than 0.53 ulp;
// the C library's log errs by at most about 0.52 ulp. Every other lane
// (about one in sixteen), and every argument that is not a positive normal
// number, is handed to the library's log. So the results are the
// library's, bit for bit, whichever of its variants the program runs with.
//
// Without AVX2 and FMA, or with OLGSIM_SCALAR_LOG set to anything but 0 in
// the environment, every logarithm is the library's.
#pragma once

#include <cstddef>

namespace olg {

// y[j] = std::log(x[j]) for j < n, bit for bit.
void log_lanes(const double* x, double* y, std::size_t n);

// The same on the vector path whatever the environment says, where the
// processor has it; the library's log otherwise (for tests).
void log_lanes_vector(const double* x, double* y, std::size_t n);

// Whether log_lanes takes the vector path in this run.
bool vector_log_active();

// Name of the instruction set the vector path uses in this process
// ("AVX2", "AVX3", ...), or "scalar".
const char* vector_log_target();

}  // namespace olg
