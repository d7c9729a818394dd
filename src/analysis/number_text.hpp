// A number as the analyses' tables write it: the fewest digits that read
// back as the same binary64 value, and "nan" for every non-number (whatever
// its sign), so that pandas and the reports read it as missing.
#pragma once

#include <charconv>
#include <cmath>
#include <string>

namespace olg {

inline std::string number_text(double x) {
    if (std::isnan(x)) return "nan";
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

}  // namespace olg
