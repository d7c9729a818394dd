// Rejections of out-of-range demographic values quote the value as read, in
// full: a small value must not print as 0.000000 in a message that says it
// should have been 0 or non-negative.
#include <gtest/gtest.h>

#include <string>

#include "io/errors.hpp"
#include "setup/demography.hpp"

namespace olg {
namespace {

std::string lines(int n, const std::string& value) {
    std::string s;
    for (int a = 1; a <= n; ++a) s += value + "\n";
    return s;
}

TEST(Demography, RejectionQuotesTheValueAsRead) {
    const std::string surv = lines(NAGE - 1, "0.99") + "0.000\n";
    const std::string ages = lines(NAGE, "0.01");
    struct Case {
        const char* label;
        bool survival_file;  // else the age file
        int line;
        const char* field;
        const char* quoted;  // expected in the message
    } const cases[] = {
        {"tiny negative survival", true, 5, "-1E-9",
         "survival probability -1e-10 of age 5 is outside [0, 1]"},
        {"tiny survival at the last age", true, NAGE, "6.-08", "found 6e-08"},
        {"tiny negative share", false, 31, "-1.E-9",
         "population share -1e-09 of age 31 is negative"},
        {"survival just above 1", true, 10, "1.001", "survival probability 1.001 of age 10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string s = surv, a = ages;
        std::string& text = c.survival_file ? s : a;
        size_t at = 0;
        for (int k = 1; k < c.line; ++k) at = text.find('\n', at) + 1;
        text.replace(at, text.find('\n', at) - at, c.field);
        try {
            parse_demography(s, a, "surv.text", "ages.text");
            ADD_FAILURE() << "accepted";
        } catch (const InputError& e) {
            const std::string msg = e.what();
            EXPECT_NE(msg.find(std::string(c.survival_file ? "surv.text" : "ages.text") +
                               ", line " + std::to_string(c.line) + ":"),
                      std::string::npos)
                << msg;
            EXPECT_NE(msg.find(c.quoted), std::string::npos) << msg;
        }
    }
}

}  // namespace
}  // namespace olg
