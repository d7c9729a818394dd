#include "io/fixed_format.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace olg::io {
namespace {

struct FCase {
    double x;
    int w, d;
    const char* want;
};

TEST(FixedFormat, RealEditsLikeFortran) {
    const double inf = std::numeric_limits<double>::infinity();
    const FCase cases[] = {
        {0.5, 16, 4, "          0.5000"},
        {-7.0, 16, 4, "         -7.0000"},
        {3.63, 16, 4, "          3.6300"},
        {0.125, 5, 2, " 0.12"},     // exact binary tie: to even
        {0.375, 5, 2, " 0.38"},     // exact binary tie: to even
        {2.5, 4, 0, "  2."},        // tie at zero decimals
        {0.00005, 16, 4, "          0.0001"},  // 0.00005 lies above the tie in binary
        {-0.00001, 16, 4, "         -0.0000"},  // negative rounding to zero keeps its sign
        {-0.0, 16, 4, "         -0.0000"},
        {1e-300, 16, 4, "          0.0000"},
        {-1e-300, 16, 4, "         -0.0000"},
        {12345678901.2345, 16, 4, "12345678901.2345"},  // exactly fills the field
        {123456789012.3456, 16, 4, "****************"},
        {1e300, 16, 4, "****************"},
        {-1e20, 16, 4, "****************"},
        {0.5, 5, 3, "0.500"},
        {0.5, 4, 3, ".500"},       // the leading zero is dropped when it does not fit
        {-0.5, 5, 3, "-.500"},
        {-0.5, 4, 3, "****"},
        {0.0000034452, 16, 8, "      0.00000345"},
        {0.90137, 16, 8, "      0.90137000"},
        {inf, 16, 4, "        Infinity"},
        {-inf, 16, 4, "       -Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), 16, 4, "             NaN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_F(c.x, c.w, c.d), c.want) << "value " << c.x << " F" << c.w << "." << c.d;
    }
}

TEST(FixedFormat, IntegerEdits) {
    struct ICase {
        long long n;
        int w;
        const char* want;
    } const cases[] = {
        {21, 3, " 21"}, {100, 3, "100"}, {1000, 3, "***"}, {0, 3, "  0"},
        {-12, 5, "  -12"}, {9001, 6, "  9001"}, {300, 5, "  300"},
        {-100, 3, "***"}, {7, 2, " 7"}, {70, 2, "70"},
    };
    for (const auto& c : cases) EXPECT_EQ(format_I(c.n, c.w), c.want) << c.n;
}

TEST(FixedFormat, PutWritesExactlyTheWidth) {
    char buf[40];
    std::fill(std::begin(buf), std::end(buf), '#');
    char* end = put_F(buf, 1.25, 16, 8);
    EXPECT_EQ(end - buf, 16);
    EXPECT_EQ(buf[16], '#');
    end = put_I(buf, 5, 3);
    EXPECT_EQ(end - buf, 3);
}

}  // namespace
}  // namespace olg::io
