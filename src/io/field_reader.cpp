/*
 * Parses fixed-width real fields, splits text into lines and reads whole files. read_F() strips
 * the blanks, separates sign, digits and exponent, and rebuilds a decimal string for strtod(), so
 * that an implied point only shifts the exponent and adds no rounding step of its own. It returns
 * a bad field as a message, whereas read_file() throws. split_records() returns views into its
 * argument, which has to outlive them.
 */
#include "io/field_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "io/errors.hpp"

namespace olg::io {

namespace {
bool is_digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

FieldValue read_F(std::string_view record, int w, int d) {
    std::string f;
    for (size_t i = 0; i < record.size() && i < static_cast<size_t>(w); ++i) {
        char c = record[i];
        if (c != ' ') f.push_back(c);
    }
    if (f.empty()) return {0.0, {}};

    size_t i = 0;
    std::string sign;
    if (f[i] == '+' || f[i] == '-') {
        if (f[i] == '-') sign = "-";
        ++i;
    }
    std::string int_digits, frac_digits;
    bool point = false;
    // Stops at the first character that is neither a digit nor the first point. Whatever is left
    // has to be an exponent, so a second point is refused further down.
    while (i < f.size()) {
        char c = f[i];
        if (is_digit(c)) {
            (point ? frac_digits : int_digits).push_back(c);
            ++i;
        } else if (c == '.' && !point) {
            point = true;
            ++i;
        } else {
            break;
        }
    }
    // Refuses a lone sign or point, and an exponent without a mantissa such as "E5".
    if (int_digits.empty() && frac_digits.empty()) {
        return {std::nullopt, "'" + f + "' is not a number"};
    }
    long long exponent = 0;
    if (i < f.size()) {
        char c = f[i];
        bool letter = (c == 'E' || c == 'e' || c == 'D' || c == 'd' || c == 'Q' || c == 'q');
        if (letter) ++i;
        // A bare sign also opens an exponent: "1.5+3" reads as 1500. It isn't consumed here,
        // because the sign test below needs it.
        if (!letter && c != '+' && c != '-') {
            return {std::nullopt, "'" + f + "' is not a number"};
        }
        int esign = 1;
        if (i < f.size() && (f[i] == '+' || f[i] == '-')) {
            if (f[i] == '-') esign = -1;
            ++i;
        }
        if (i >= f.size()) return {std::nullopt, "'" + f + "' has an empty exponent"};
        // Saturate far beyond any field length: the mantissa's digits can
        // offset an exponent only by as many decades as the field has
        // characters, so past this bound the value is 0 or too large anyway.
        constexpr long long kExponentBound = 1'000'000'000'000'000;
        long long e = 0;
        while (i < f.size() && is_digit(f[i])) {
            // Digits past the bound are still stepped over, so that the check after the loop finds
            // the end of the field.
            if (e < kExponentBound) e = e * 10 + (f[i] - '0');
            ++i;
        }
        if (i != f.size()) return {std::nullopt, "'" + f + "' is not a number"};
        exponent = esign * e;
    }
    // With d = 2, "1234" becomes 1234e-2, which is 12.34. A written point turns this scaling off.
    if (!point) exponent -= d;

    std::string text = sign;
    text.append(int_digits.empty() ? "0" : int_digits);
    if (!frac_digits.empty()) {
        text.push_back('.');
        text.append(frac_digits);
    }
    text.push_back('e');
    text.append(std::to_string(exponent));
    errno = 0;
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Only overflow is refused; a value too small for a double comes back as zero or a subnormal.
    if (!std::isfinite(v)) return {std::nullopt, "'" + f + "' is too large"};
    return {v, {}};
}

std::vector<std::string_view> split_records(std::string_view text) {
    std::vector<std::string_view> out;
    size_t start = 0;
    // "a\n\nb\n" gives "a", an empty record and "b": after the final LF, start equals the size and
    // the loop ends.
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = (nl == std::string_view::npos) ? text.size() : nl;
        std::string_view rec = text.substr(start, end - start);
        if (!rec.empty() && rec.back() == '\r') rec.remove_suffix(1);
        out.push_back(rec);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return out;
}

std::string read_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw InputError("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    std::string data;
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, since close() may change errno before the message is built.
            int err = errno;
            ::close(fd);
            throw InputError("cannot read " + path.string() + ": " + std::strerror(err));
        }
        if (n == 0) break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return data;
}

}  // namespace olg::io
