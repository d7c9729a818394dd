#include "io/field_reader.hpp"

#include <gtest/gtest.h>

namespace olg::io {
namespace {

TEST(FieldReader, ReadsFieldsWithFortranInputRules) {
    struct Case {
        const char* record;
        int w, d;
        double want;
    } const cases[] = {
        {"0.999", 5, 1, 0.999},
        {"1", 5, 1, 0.1},            // implied decimal point before the last digit
        {"1.", 5, 1, 1.0},
        {"1.0", 5, 1, 1.0},
        {"0.99912345", 5, 1, 0.999},  // only the first five columns count
        {"", 5, 1, 0.0},             // all blank
        {"     ", 5, 1, 0.0},
        {"1 2", 5, 1, 1.2},          // blanks inside the field are ignored
        {" 0.5", 5, 1, 0.5},
        {"12e-1", 5, 1, 0.12},       // scaling applies to the mantissa of an exponent form
        {"1.2e1", 5, 1, 12.0},
        {"1.5D0", 5, 1, 1.5},
        {"15+1", 5, 1, 15.0},        // signed exponent without a letter
        {"-5", 5, 1, -0.5},
        {"+.25", 5, 1, 0.25},
        {"0.017013733", 11, 1, 0.017013733},
        {"0.017013733999", 11, 1, 0.017013733},
        {"153", 11, 1, 15.3},
        {"1.E+2", 11, 1, 100.0},
        {"0.999\tx", 5, 1, 0.999},   // beyond the field: ignored
    };
    for (const auto& c : cases) {
        FieldValue f = read_F(c.record, c.w, c.d);
        ASSERT_TRUE(f.value.has_value()) << "'" << c.record << "': " << f.problem;
        EXPECT_EQ(*f.value, c.want) << "'" << c.record << "'";
    }
}

TEST(FieldReader, RejectsWhatIsNotANumber) {
    for (const char* rec : {"abc", "1.2.3", "1e", "+", ".", "0.9x9", "1e+", "--1", "1e5e", "NaN",
                            "9e99999"}) {
        FieldValue f = read_F(rec, 11, 1);
        EXPECT_FALSE(f.value.has_value()) << "'" << rec << "' was accepted";
        EXPECT_FALSE(f.problem.empty());
    }
}

// A long run of zeros in the mantissa offsets a large exponent: the exponent
// must be read in full, however many digits it has.
TEST(FieldReader, LongMantissaOffsetsALargeExponent) {
    const std::string zeros(1000000, '0');
    struct Case {
        std::string record;
        double want;
    } const cases[] = {
        {"0." + zeros + "1e1000005", 1e4},  // 10^-1000001 * 10^1000005
        {"1" + zeros + ".E-1000003", 1e-3},  // 10^1000000 * 10^-1000003
        {"1" + zeros + "-1000004", 1e-5},   // bare-sign exponent and the implied point
    };
    for (const auto& c : cases) {
        const int w = static_cast<int>(c.record.size());
        FieldValue f = read_F(c.record, w, 1);
        ASSERT_TRUE(f.value.has_value()) << f.problem.substr(0, 40);
        EXPECT_EQ(*f.value, c.want) << "..." << c.record.substr(c.record.size() - 12);
    }
}

TEST(FieldReader, SplitsRecords) {
    auto r = split_records("a\nb\r\n\nc");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0], "a");
    EXPECT_EQ(r[1], "b");
    EXPECT_EQ(r[2], "");
    EXPECT_EQ(r[3], "c");
    EXPECT_EQ(split_records("a\nb\n").size(), 2u);
    EXPECT_TRUE(split_records("").empty());
}

}  // namespace
}  // namespace olg::io
