// Fixed-width edits of the output files: Fw.d for reals and Iw for integers,
// written as a Fortran processor writes them.
#pragma once

#include <string>

namespace olg::io {

// Largest w the writers accept.
inline constexpr int kMaxWidth = 64;

// Writes x with the edit Fw.d into exactly w characters at out and returns
// out + w. The value is rounded correctly from its binary value (a tie that
// is exact in binary rounds to even), right-aligned, with a leading zero
// before the point only when there is room for it. A negative value that
// rounds to zero keeps its sign. A value that does not fit is w asterisks;
// a non-number is "NaN" and an infinity "Infinity" (with its sign),
// right-aligned.
char* put_F(char* out, double x, int w, int d);

// Writes n with the edit Iw into exactly w characters; w asterisks when the
// integer does not fit.
char* put_I(char* out, long long n, int w);

// Convenience forms returning the field as a string.
std::string format_F(double x, int w, int d);
std::string format_I(long long n, int w);

}  // namespace olg::io
