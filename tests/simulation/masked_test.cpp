#include "simulation/masked.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>

namespace olg {
namespace {

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Every masked selection gives, bit for bit, what its plain conditional
// gives: at the signed zeros, at non-numbers and at the infinities, and for
// a selected value that is itself a signed zero or not a number.
TEST(MaskedSelection, EqualsThePlainConditionalBitForBit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double denorm = std::numeric_limits<double>::denorm_min();
    const double xs[] = {-2.5, -denorm, -0.0, 0.0, denorm, 3.75, -inf, inf, nan, -nan};
    const double vs[] = {1.0, -7.25, 0.0, -0.0, inf};
    for (double x : xs) {
        for (double v : vs) {
            SCOPED_TRACE(::testing::Message() << "x = " << x << ", v = " << v);
            EXPECT_EQ(bits(where_positive(x, v)), bits(x > 0.0 ? v : 0.0));
            EXPECT_EQ(bits(where_nonnegative(x, v)), bits(x >= 0.0 ? v : 0.0));
            EXPECT_EQ(bits(where_zero(x, v)), bits(x == 0.0 ? v : 0.0));
            EXPECT_EQ(bits(where(x > 0.0, v)), bits(x > 0.0 ? v : 0.0));
            EXPECT_EQ(bits(where(!(x > 0.0), v)), bits(!(x > 0.0) ? v : 0.0));
        }
    }
    // The debt outstanding: the debt itself where it is not negative.
    for (double x : xs) EXPECT_EQ(bits(where_nonnegative(x, x)), bits(x >= 0.0 ? x : 0.0));
}

}  // namespace
}  // namespace olg
