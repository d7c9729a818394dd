// Natural logarithms of several arguments at once, each exactly the value
// the C library's log returns for it.
//
// With AVX-512 (checked at run time), eight logarithms are evaluated side
// by side. A positive normal x is 2^k z with z in [1, 2); the processor's
// approximate reciprocal of z rounded to a multiple of 1/64 reduces it
// exactly, in one fused multiply-add, to r = z invc - 1 with
// |r| < 2^-6 + 2^-11; a table of 32 logarithms held in registers gives
// ln invc; and
//   ln x = k ln 2 - ln invc + ln(1 + r),
// with the series of ln(1 + r) to r^11, is summed as a double-double
// hi + tail (hi the double nearest to the sum). The same with four lanes on
// AVX2 and FMA gathers the table from memory and was slower than the
// library's log where it was measured, so there log_lanes is the library's
// (log_lanes_vector still takes it, for the tests).
//
// Which lanes are safe. Let v be the exact logarithm and u the ulp of hi.
//  - The estimate hi + tail lies within eps = 2^-10 u of v. The reduction,
//    the head of k ln 2 - ln invc and -r^2/2 are exact, and so are the two
//    sums of heads. What is rounded: the terms from r^3 on, at most
//    2^-13.4 |v| (the worst case is next to x = 1, where v is about r), each
//    within 8 roundings with their sum into the small parts, so within
//    2^-63.4 |v|; the series' remainder after r^11, below 2^-69 |v|; the
//    tails of ln 2 and ln invc, below 2^-84 |v|. Together less than
//    2^-63.3 |v|, that is less than 2^-10.3 u, since |v| < 2^53 u. (The
//    tests measure the worst case on millions of arguments: about 2^-11.6 u.)
//  - The C library's log errs by at most 0.52 ulp (its documented bound,
//    for its variant with fused multiply-add and for the one without).
//  - If |tail| < 0.479 u, then |v - hi| < 0.479 u + eps < 0.48 u. hi is not
//    a power of two (those lanes are excluded), so every other double lies at
//    least u from hi, more than 0.52 u from v, and the library cannot return
//    it: it returns hi.
// Every other lane, the lanes whose exact value lies within 0.021 ulp of
// the midpoint between two doubles (about 4.2 % of them), and every argument
// that is not a positive normal number, is handed to the library's log
// after each block of vectors. So the results are the library's, bit for
// bit, whichever of its variants the program runs with. Batches of fewer
// than five arguments are the library's too.
//
// Without AVX-512, or with OLGSIM_SCALAR_LOG set to anything but 0 in the
// environment, every logarithm is the library's.
#pragma once

#include <cstddef>

namespace olg {

// y[j] = std::log(x[j]) for j < n, bit for bit (x and y distinct).
void log_lanes(const double* x, double* y, std::size_t n);

// The same on the vector path whatever the environment says, where the
// processor has one (AVX-512, or AVX2 and FMA; the library's log otherwise),
// for tests and the benchmark. Returns how many of the n logarithms the
// library computed.
std::size_t log_lanes_vector(const double* x, double* y, std::size_t n);

// The vector path's estimates hi[j] + tail[j] of ln x[j], and in skip[j]
// whether it hands x[j] to the library (for the tests of its error bound).
// False, and nothing written, where the processor has no vector path.
bool log_lanes_estimate(const double* x, double* hi, double* tail, bool* skip, std::size_t n);

// Whether log_lanes takes the vector path in this run.
bool vector_log_active();

// Name of the instruction set log_lanes_vector uses in this process
// ("AVX2", "AVX3", ...), or "scalar".
const char* vector_log_target();

}  // namespace olg
