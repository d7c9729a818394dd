// Fuzz target for reading one fixed-width real field, against an oracle
// built independently: a regular expression for what a field may hold and
// strtod of the same digits with the implied decimal point written out.
//
// Framing: byte 0 chooses the width w (1..40), byte 1 the implied decimals d
// (0..9), the remaining bytes are the record.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <string_view>

#include "io/field_reader.hpp"

namespace {

// Sign, mantissa with at most one point and at least one digit, optional
// exponent: a letter E, D or Q (either case) with an optional sign, or a bare
// sign, followed by digits.
const std::regex kField(R"(([+-]?)([0-9]*)(\.?)([0-9]*)(([EeDdQq]([+-]?)|([+-]))([0-9]+))?)");

[[noreturn]] void fail(const char* what, std::string_view record, int w, int d) {
    std::fprintf(stderr, "read_F(\"%.*s\", %d, %d): %s\n", static_cast<int>(record.size()),
                 record.data(), w, d, what);
    std::abort();
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int w = 1 + data[0] % 40;
    const int d = data[1] % 10;
    std::string_view record(reinterpret_cast<const char*>(data + 2), size - 2);

    olg::io::FieldValue got = olg::io::read_F(record, w, d);
    if (got.value.has_value() == !got.problem.empty()) fail("value and problem disagree", record, w, d);

    std::string field;
    for (char c : record.substr(0, static_cast<size_t>(w)))
        if (c != ' ') field.push_back(c);
    if (field.empty()) {
        if (!got.value || !same_double(*got.value, 0.0)) fail("blank field is not +0", record, w, d);
        return 0;
    }

    std::smatch m;
    const bool number = std::regex_match(field, m, kField) && (m[2].length() + m[4].length()) > 0;
    if (!number) {
        if (got.value) fail("accepted a field that is not a number", record, w, d);
        return 0;
    }

    // The same value written for strtod: the implied point placed before the
    // last d digits when the field has none.
    std::string digits_int = m[2].str(), digits_frac = m[4].str();
    if (m[3].length() == 0) {
        std::string all = digits_int;
        if (all.size() < static_cast<size_t>(d)) all.insert(0, static_cast<size_t>(d) - all.size(), '0');
        digits_int = all.substr(0, all.size() - static_cast<size_t>(d));
        digits_frac = all.substr(all.size() - static_cast<size_t>(d));
    }
    std::string text = m[1].str() + (digits_int.empty() ? "0" : digits_int) + "." +
                       (digits_frac.empty() ? "0" : digits_frac);
    if (m[5].matched) text += "e" + (m[7].length() ? m[7].str() : m[8].str()) + m[9].str();
    const double want = std::strtod(text.c_str(), nullptr);

    if (!std::isfinite(want)) {
        if (got.value) fail("accepted a value too large for a double", record, w, d);
        return 0;
    }
    if (!got.value) fail("rejected a number", record, w, d);
    if (!same_double(*got.value, want)) {
        std::fprintf(stderr, "got %.17g, want %.17g from \"%s\"\n", *got.value, want, text.c_str());
        fail("wrong value", record, w, d);
    }
    return 0;
}
