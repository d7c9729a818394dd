/*
 * Reads the survival probabilities and the age distribution from fixed-width text, one record per
 * age, and checks them before the model uses them. read_demography loads both files and hands
 * their texts to parse_demography, which reads each through read_values, checks the ranges and
 * normalises the shares. Record a holds age a, so an age also serves as the line number in
 * messages.
 */
#include "setup/demography.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include "io/errors.hpp"
#include "io/field_reader.hpp"

namespace olg {

namespace {

// A value read from a file, in the fewest digits that read back to it: a
// fixed six decimals would show 6e-08 as 0.000000.
std::string as_read(double x) {
    // The shortest form of a double takes at most 24 characters, so 32 suffice. to_chars writes no
    // terminating zero; the string ends at r.ptr.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return std::string(buf, r.ptr);
}

[[noreturn]] void bad(const std::string& file, int line, const std::string& what) {
    throw InputError(file + ", line " + std::to_string(line) + ": " + what);
}

// The NAGE values of one file, each from its own record.
Vec1<double, NAGE> read_values(std::string_view text, const std::string& name, int w, int d) {
    auto records = io::split_records(text);
    if (records.size() < static_cast<size_t>(NAGE)) {
        bad(name, static_cast<int>(records.size()) + 1,
            "missing record: the file holds " + std::to_string(records.size()) +
                " lines, the model needs one per age for ages 1.." + std::to_string(NAGE));
    }
    Vec1<double, NAGE> out;
    for (int a = 1; a <= NAGE; ++a) {
        io::FieldValue f = io::read_F(records[static_cast<size_t>(a - 1)], w, d);
        if (!f.value) bad(name, a, f.problem);
        out(a) = *f.value;
    }
    return out;
}

}  // namespace

Demography parse_demography(std::string_view survival_text, std::string_view age_text,
                            const std::string& survival_name, const std::string& age_name) {
    Demography d;
    d.surv = read_values(survival_text, survival_name, 5, 1);
    for (int a = 1; a <= NAGE; ++a) {
        double s = d.surv(a);
        // Written as a negated range so that a NaN, for which both comparisons are false, is
        // refused too.
        if (!(s >= 0.0 && s <= 1.0)) {
            bad(survival_name, a,
                "survival probability " + as_read(s) + " of age " + std::to_string(a) +
                    " is outside [0, 1]");
        }
    }
    if (d.surv(NAGE) != 0.0) {
        bad(survival_name, NAGE,
            "survival probability of the last age " + std::to_string(NAGE) +
                " must be 0 (nobody lives beyond it), found " + as_read(d.surv(NAGE)));
    }

    Vec1<double, NAGE> raw = read_values(age_text, age_name, 11, 1);
    for (int a = 1; a <= NAGE; ++a) {
        if (raw(a) < 0.0) {
            bad(age_name, a,
                "population share " + as_read(raw(a)) + " of age " + std::to_string(a) +
                    " is negative");
        }
    }
    // Normalise with the sum taken once, in age order, before any entry changes.
    double S = 0.0;
    for (int a = 1; a <= NAGE; ++a) S += raw(a);
    // The negated test also stops a NaN sum, which `S <= 0.0` would let through.
    if (!(S > 0.0)) {
        throw InputError(age_name + ": the " + std::to_string(NAGE) +
                         " population shares sum to zero");
    }
    // Dividing by an infinite sum would turn every finite share into 0.
    if (!std::isfinite(S)) {
        throw InputError(age_name + ": the population shares sum to more than a double holds");
    }
    // Shares 1 and 3 among zeros have S = 4 and become 0.25 and 0.75.
    for (int a = 1; a <= NAGE; ++a) d.p_age(a) = raw(a) / S;
    return d;
}

Demography read_demography(const std::filesystem::path& dir) {
    auto sp = dir / kSurvivalFile;
    auto ap = dir / kAgeFile;
    std::string st = io::read_file(sp);
    std::string at = io::read_file(ap);
    return parse_demography(st, at, sp.string(), ap.string());
}

// Adds up the stored shares again; rounding in the divisions can leave the result slightly off 1.
double sum_p_age(const Demography& d) {
    double s = 0.0;
    for (int a = 1; a <= NAGE; ++a) s += d.p_age(a);
    return s;
}

}  // namespace olg
