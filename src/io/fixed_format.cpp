/*
 * Writes numbers into fixed-width character fields, with no terminating null. put_F() and put_I()
 * format into a local buffer, then right_align() pads on the left or fills the field with
 * asterisks. Callers must provide w writable characters at out; format_F() and format_I() do so
 * with a string of w blanks.
 */
#include "io/fixed_format.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace olg::io {

namespace {

char* right_align(char* out, const char* s, int len, int w) {
    if (len > w) {
        std::memset(out, '*', static_cast<size_t>(w));
        return out + w;
    }
    std::memset(out, ' ', static_cast<size_t>(w - len));
    std::memcpy(out + (w - len), s, static_cast<size_t>(len));
    return out + w;
}

}  // namespace

char* put_F(char* out, double x, int w, int d) {
    if (std::isnan(x)) return right_align(out, "NaN", 3, w);
    if (std::isinf(x)) {
        if (x > 0) return right_align(out, "Infinity", 8, w);
        return right_align(out, "-Infinity", 9, w);
    }
    // Large enough for any finite double in fixed notation with d decimals.
    char buf[400];
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, d);
    if (res.ec != std::errc()) {
        std::memset(out, '*', static_cast<size_t>(w));
        return out + w;
    }
    int len = static_cast<int>(res.ptr - buf);
    // to_chars with no decimals writes no point, so 3.0 arrives as "3" and leaves as "3.".
    if (d == 0) buf[len++] = '.';  // Fw.0 still writes the decimal point
    if (len <= w) return right_align(out, buf, len, w);
    // Drop the optional zero before the decimal point when that makes it fit.
    if (len - 1 <= w && d > 0) {
        // 0.25 with w = 3 and d = 2 becomes ".25". Requiring d > 0 keeps "0." from losing its only
        // digit.
        if (buf[0] == '0' && buf[1] == '.') return right_align(out, buf + 1, len - 1, w);
        if (buf[0] == '-' && buf[1] == '0' && buf[2] == '.') {
            // The sign overwrites the zero, so "-0.25" becomes "-.25" when read from buf + 1.
            buf[1] = '-';
            return right_align(out, buf + 1, len - 1, w);
        }
    }
    std::memset(out, '*', static_cast<size_t>(w));
    return out + w;
}

char* put_I(char* out, long long n, int w) {
    // A 64-bit integer needs at most 20 characters, so the conversion can't run out of room.
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, n);
    return right_align(out, buf, static_cast<int>(res.ptr - buf), w);
}

std::string format_F(double x, int w, int d) {
    std::string s(static_cast<size_t>(w), ' ');
    put_F(s.data(), x, w, d);
    return s;
}

std::string format_I(long long n, int w) {
    std::string s(static_cast<size_t>(w), ' ');
    put_I(s.data(), n, w);
    return s;
}

}  // namespace olg::io
