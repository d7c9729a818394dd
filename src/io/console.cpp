/*
 * Formats reals and integers as padded fields and sends console lines to a stream. A Line gathers
 * its items, and its destructor passes them to print(), which writes and flushes at once or, while
 * held, appends to kept_ until release() writes everything out. raw() and pause() print through
 * the same path, so the order of lines is kept.
 */
#include "io/console.hpp"

#include <cmath>
#include <cstdio>
#include <istream>
#include <ostream>

namespace olg::io {

std::string list_real(double x) {
    char buf[64];
    double ax = std::fabs(x);
    if (std::isfinite(x) && (ax == 0.0 || (ax >= 0.1 && ax < 1e17))) {
        // 17 significant digits in fixed notation.
        int digits_before = (ax < 1.0) ? 0 : static_cast<int>(std::floor(std::log10(ax))) + 1;
        // 12.5 has two digits before the point and gets 15 decimals; 0.25 counts as having none
        // and gets 17.
        int decimals = 17 - (digits_before == 0 ? 0 : digits_before);
        // Just below 1e17, log10 can round up to 17, which makes 18 digits and -1 decimals.
        if (decimals < 0) decimals = 0;
        int n = std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
        std::string s(buf, static_cast<size_t>(n));
        // 21 columns and five trailing blanks make 26, the width of the exponent form: 12.5 takes
        // 18 characters, so three blanks go in front.
        int pad = 21 - n;
        return std::string(static_cast<size_t>(pad > 1 ? pad : 1), ' ') + s + "     ";
    }
    if (!std::isfinite(x)) {
        std::string s = std::isnan(x) ? "NaN" : (x > 0 ? "Infinity" : "-Infinity");
        return std::string(static_cast<size_t>(26 - s.size()), ' ') + s;
    }
    // d.dddddddddddddddddE+eee
    int n = std::snprintf(buf, sizeof buf, "%.16E", x);
    std::string s(buf, static_cast<size_t>(n));
    auto epos = s.find('E');
    std::string mant = s.substr(0, epos);
    // printf may write only two exponent digits, so the exponent is parsed and written again with
    // three: E-07 becomes E-007.
    int e = std::atoi(s.c_str() + epos + 1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "E%c%03d", e < 0 ? '-' : '+', e < 0 ? -e : e);
    s = mant + ebuf;
    int pad = 26 - static_cast<int>(s.size());
    return std::string(static_cast<size_t>(pad > 1 ? pad : 1), ' ') + s;
}

std::string list_int(long long n) {
    char buf[32];
    int len = std::snprintf(buf, sizeof buf, "%12lld", n);
    return std::string(buf, static_cast<size_t>(len));
}

Console::Line::~Line() {
    buf_ << '\n';
    c_.print(buf_.str());
}

void Console::print(const std::string& text) {
    if (held_) {
        kept_ += text;
        return;
    }
    out_ << text;
    out_.flush();
}

void Console::raw(std::string_view text) { print(std::string(text) + '\n'); }

void Console::release(std::string_view before) {
    held_ = false;
    out_ << before << kept_;
    out_.flush();
    kept_.clear();
}

void Console::pause(std::string_view message) {
    // While held, the operator has not seen the lines before the message:
    // it is kept with them and the run goes on.
    print(' ' + std::string(message) + '\n');
    if (in_ == nullptr || held_) return;
    std::string ignored;
    std::getline(*in_, ignored);
}

}  // namespace olg::io
