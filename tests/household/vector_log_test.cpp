#include "household/vector_log.hpp"

#include <gtest/gtest.h>
#include <hwy/targets.h>
#include <quadmath.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "setup/params.hpp"

namespace olg {
namespace {

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

// A small counter-based generator, so that every kind of argument is the
// same on every run.
struct Draws {
    std::uint64_t s;
    std::uint64_t next() {
        std::uint64_t z = (s += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    double unit() { return static_cast<double>(next() >> 11) * 0x1p-53; }
};

// The special arguments: every one goes to the library.
std::vector<double> specials() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return {0.0, -0.0, -1.0, -DBL_MIN, -DBL_MAX, -inf, inf, nan, -nan, from_bits(0x7ff0000000000001ULL),
            from_bits(0x7ff8dead00000000ULL), DBL_MAX, DBL_MIN, std::nextafter(DBL_MIN, 0.0), DBL_TRUE_MIN, 1.0, Params{}.floor_c,
            std::nextafter(1.0, 0.0), std::nextafter(1.0, 2.0), 2.0, 0.5, -DBL_TRUE_MIN};
}

// The kinds of argument of the comparison, each a few hundred thousand to
// two million arguments.
struct Kind {
    const char* name;
    std::size_t count;
    std::function<double(Draws&, std::size_t)> draw;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> k = {
        {"random doubles over the whole positive range", 2'000'000,
         [](Draws& g, std::size_t) { return from_bits(g.next() % 0x7ff0000000000000ULL); }},
        // Every double from 1e-3 to 1e3 equally likely (not exp of a uniform
        // double, whose logarithms lie unusually close to doubles).
        {"consumption levels from 1e-3 to 1e3", 2'000'000,
         [](Draws& g, std::size_t) {
             return from_bits(bits_of(1e-3) + g.next() % (bits_of(1e3) - bits_of(1e-3)));
         }},
        {"dense around 1", 1'000'000,
         [](Draws& g, std::size_t i) {
             if (i % 2 == 0) return 1.0 + (static_cast<double>(i / 2) - 250'000.0) * 0x1p-52;
             return 1.0 + (2 * g.unit() - 1) * std::ldexp(1.0, -static_cast<int>(g.next() % 40));
         }},
        {"near powers of two", 2046 * 32,
         [](Draws&, std::size_t i) {
             const double p = std::ldexp(1.0, static_cast<int>(i / 32) - 1022);
             const int j = static_cast<int>(i % 32) - 16;
             return j < 0 ? from_bits(bits_of(p) - static_cast<std::uint64_t>(-j)) : from_bits(bits_of(p) + j);
         }},
        {"subnormals", 20'000, [](Draws& g, std::size_t) { return from_bits(g.next() % 0x0010000000000000ULL); }},
        {"special values", specials().size(), [](Draws&, std::size_t i) { return specials()[i]; }},
    };
    return k;
}

std::vector<double> arguments(const Kind& k) {
    Draws g{0x5eed0000ULL + k.count};
    std::vector<double> x(k.count);
    for (std::size_t i = 0; i < k.count; ++i) x[i] = k.draw(g, i);
    return x;
}

// How many logarithms differ from the library's in their bits, with the
// first few named in `first`; the library's share in `library`.
std::size_t differing(const std::vector<double>& x, std::size_t batch, std::string& first, std::size_t& library) {
    std::vector<double> y(x.size());
    library = 0;
    for (std::size_t j = 0; j < x.size(); j += batch)
        library += log_lanes_vector(x.data() + j, y.data() + j, std::min(batch, x.size() - j));
    std::size_t bad = 0;
    for (std::size_t j = 0; j < x.size(); ++j) {
        const double want = std::log(x[j]);
        if (bits_of(want) != bits_of(y[j])) {
            if (++bad <= 3) {
                char line[160];
                std::snprintf(line, sizeof line, " log(%a) = %a, the library's %a;", x[j], y[j], want);
                first += line;
            }
        }
    }
    return bad;
}

// The instruction sets to test: the best this processor has, and AVX2 too
// where AVX-512 is the best.
std::vector<std::int64_t> targets() {
    std::vector<std::int64_t> t = {0};  // 0: as chosen
    if ((hwy::SupportedTargets() & HWY_AVX3) != 0 && (hwy::SupportedTargets() & HWY_AVX2) != 0)
        t.push_back(HWY_AVX2);
    return t;
}

struct TargetScope {
    explicit TargetScope(std::int64_t t) {
        if (t != 0) hwy::SetSupportedTargetsForTest(t);
    }
    ~TargetScope() { hwy::SetSupportedTargetsForTest(0); }
};

TEST(VectorLog, EqualsTheLibraryBitForBitOnEveryKindOfArgument) {
    for (const std::int64_t t : targets()) {
        TargetScope scope(t);
        for (const Kind& k : kinds()) {
            const std::vector<double> x = arguments(k);
            std::string first;
            std::size_t library = 0;
            EXPECT_EQ(differing(x, 1024, first, library), 0u)
                << k.name << " on " << vector_log_target() << ":" << first;
            if (std::string(k.name).rfind("consumption", 0) == 0 && std::string(vector_log_target()) != "scalar") {
                // About 4.2 % of the lanes lie near a rounding midpoint.
                const double share = static_cast<double>(library) / static_cast<double>(x.size());
                EXPECT_GT(share, 0.03) << vector_log_target();
                EXPECT_LT(share, 0.055) << vector_log_target();
            }
        }
    }
}

TEST(VectorLog, BatchesOfEveryLengthAndAlignment) {
    Draws g{17};
    std::vector<double> pool;
    for (const Kind& k : kinds()) {
        const std::vector<double> x = arguments(k);
        for (std::size_t i = 0; i < 200 && i < x.size(); ++i) pool.push_back(x[(g.next() % x.size())]);
    }
    for (const std::int64_t t : targets()) {
        TargetScope scope(t);
        for (std::size_t n = 0; n <= 17; ++n)
            for (std::size_t off = 0; off < 4; ++off)
                for (std::size_t start = 0; start + n + off <= pool.size(); start += 37) {
                    // The arguments end where the buffer does (the last
                    // vector's lanes beyond them must not be read).
                    std::vector<double> xs(off + n), ys(n + 8, -7.0);
                    for (std::size_t j = 0; j < n; ++j) xs[off + j] = pool[start + j];
                    log_lanes_vector(xs.data() + off, ys.data() + (3 - off), n);
                    for (std::size_t j = 0; j < n + 8; ++j) {
                        const bool inside = j >= 3 - off && j < 3 - off + n;
                        const double want = inside ? std::log(xs[off + j - (3 - off)]) : -7.0;
                        ASSERT_EQ(bits_of(ys[j]), bits_of(want))
                            << vector_log_target() << " n " << n << " offset " << off << " at " << j;
                    }
                }
    }
}

// The bound that makes the window safe: the vector path's estimate lies
// within 2^-10 ulp of the exact logarithm (taken in quadruple precision).
TEST(VectorLog, EstimateLiesWithinItsErrorBound) {
    for (const std::int64_t t : targets()) {
        TargetScope scope(t);
        for (const Kind& k : kinds()) {
            std::vector<double> x = arguments(k);
            x.resize(std::min<std::size_t>(x.size(), 150'000));
            std::vector<double> hi(x.size()), tail(x.size());
            std::unique_ptr<bool[]> skip(new bool[x.size()]);
            if (!log_lanes_estimate(x.data(), hi.data(), tail.data(), skip.get(), x.size()))
                GTEST_SKIP() << "no vector path on this processor";
            double worst = 0;
            std::size_t worst_at = 0;
            for (std::size_t j = 0; j < x.size(); ++j) {
                if (!(x[j] >= DBL_MIN && x[j] <= DBL_MAX) || x[j] == 1.0) {
                    EXPECT_TRUE(skip[j]) << x[j];
                    continue;
                }
                const __float128 exact = logq(static_cast<__float128>(x[j]));
                const int e = std::ilogb(hi[j]);
                const double err = static_cast<double>(fabsq(static_cast<__float128>(hi[j]) + tail[j] - exact)) /
                                   std::ldexp(1.0, e - 52);
                if (err > worst) worst = err, worst_at = j;
            }
            EXPECT_LE(worst, 0x1p-10) << k.name << " on " << vector_log_target() << ": at " << std::hexfloat
                                      << x[worst_at];
        }
    }
}

TEST(VectorLog, SwitchForcesTheLibrary) {
    if (std::getenv("OLGSIM_SCALAR_LOG") != nullptr) {
        EXPECT_FALSE(vector_log_active());
        return;
    }
    // The vector path is taken with AVX-512 only.
    EXPECT_EQ(vector_log_active(), (hwy::SupportedTargets() & (HWY_AVX3 | HWY_AVX3_DL)) != 0);
    const std::vector<double> x = arguments(kinds()[1]);
    std::vector<double> y(x.size());
    log_lanes(x.data(), y.data(), x.size());
    for (std::size_t j = 0; j < x.size(); ++j) ASSERT_EQ(bits_of(y[j]), bits_of(std::log(x[j]))) << x[j];
    // The same test in a process with the switch set.
    char self[4096];
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    self[len] = '\0';
    const std::string cmd =
        "OLGSIM_SCALAR_LOG=1 '" + std::string(self) + "' --gtest_filter=VectorLog.SwitchForcesTheLibrary >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace olg
