// Fuzz target over the whole reading of the two demographic inputs: record
// splitting, field reading and validation.
//
// Framing: the bytes before the first NUL are the survival file, the bytes
// after it the age-distribution file (no NUL: the whole input is the
// survival file and the age file is empty).
//
// Whatever the bytes, parse_demography either throws InputError naming one
// of the two files, or returns what the rest of the model relies on: 70
// finite survival probabilities in [0, 1] with none beyond the last age, and
// 70 finite non-negative shares that sum to 1. Anything else aborts.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "io/errors.hpp"
#include "setup/demography.hpp"

namespace {

const std::string kSurv = olg::kSurvivalFile;
const std::string kAge = olg::kAgeFile;

[[noreturn]] void fail(const char* what, int a, double v) {
    std::fprintf(stderr, "accepted input breaks an invariant: %s (age %d, value %.17g)\n", what,
                 a, v);
    std::abort();
}

bool starts_with(const char* s, const std::string& prefix) {
    return std::strncmp(s, prefix.c_str(), prefix.size()) == 0;
}

// A message that rejects a value names that value: read back, it must break
// the rule the message states.
void check_named_value(const char* msg) {
    struct Rule {
        const char* before;  // the value follows this text
        const char* rule;    // the message states this rule
        bool (*broken)(double);
    } const rules[] = {
        {"survival probability ", "is outside [0, 1]",
         [](double v) { return !(v >= 0.0 && v <= 1.0); }},
        {"population share ", "is negative", [](double v) { return v < 0.0; }},
        {"found ", "must be 0", [](double v) { return v != 0.0; }},
    };
    for (const auto& r : rules) {
        const char* at = std::strstr(msg, r.before);
        if (!at || !std::strstr(msg, r.rule)) continue;
        char* end = nullptr;
        double v = std::strtod(at + std::strlen(r.before), &end);
        if (end == at + std::strlen(r.before) || !r.broken(v)) {
            std::fprintf(stderr, "rejection misquotes the value: %s\n", msg);
            std::abort();
        }
        return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view all(reinterpret_cast<const char*>(data), size);
    size_t nul = all.find('\0');
    std::string_view surv_text = all.substr(0, nul);
    std::string_view age_text = nul == std::string_view::npos ? std::string_view{} : all.substr(nul + 1);

    olg::Demography d;
    try {
        d = olg::parse_demography(surv_text, age_text, kSurv, kAge);
    } catch (const olg::InputError& e) {
        if (!starts_with(e.what(), kSurv) && !starts_with(e.what(), kAge)) {
            std::fprintf(stderr, "rejection names no input file: %s\n", e.what());
            std::abort();
        }
        check_named_value(e.what());
        return 0;
    }

    for (int a = 1; a <= olg::NAGE; ++a) {
        double s = d.surv(a);
        if (!std::isfinite(s)) fail("survival probability not finite", a, s);
        if (!(s >= 0.0 && s <= 1.0)) fail("survival probability outside [0, 1]", a, s);
    }
    if (d.surv(olg::NAGE) != 0.0) fail("survival beyond the last age", olg::NAGE, d.surv(olg::NAGE));

    double sum = 0.0;
    for (int a = 1; a <= olg::NAGE; ++a) {
        double p = d.p_age(a);
        if (!std::isfinite(p)) fail("population share not finite", a, p);
        if (!(p >= 0.0)) fail("population share negative", a, p);
        sum += p;
    }
    // The sum of the raw shares, the 70 divisions and this sum each round:
    // a few hundred units in the last place at most.
    if (!(std::fabs(sum - 1.0) <= 256 * 2.220446049250313e-16))
        fail("population shares do not sum to 1", 0, sum);
    return 0;
}
