// The long comparison of the vector logarithm with the C library's (run by
// `make longtest`, in CI, not by `make test`): every logarithm log_lanes_vector
// returns must have the bits of std::log's, on
//  - COUNT arguments (default 2^33) drawn evenly from the doubles between
//    1e-3 and 1e3, the consumption levels of the model, in batches of every
//    length from 1 to 1024, on the processor's best instruction set, and
//    COUNT / 2 more on AVX2 where the best is AVX-512;
//  - COUNT / 8 arguments drawn from all positive doubles, normal or not;
//  - the 2^26 doubles on each side of 1, 4096 doubles on each side of every
//    power of two, and the special values, with the consumption floor.
// Usage: olgsim_vector_log_long [COUNT] [THREADS]. Prints what it compared,
// the library's share of the lanes and the instruction set, and exits 1 on
// any difference.
#include <hwy/targets.h>

#include <atomic>
#include <bit>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "household/vector_log.hpp"
#include "setup/params.hpp"

namespace {

std::uint64_t bits_of(double v) { return std::bit_cast<std::uint64_t>(v); }
double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

std::uint64_t mix(std::uint64_t z) {
    z += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

struct Tally {
    std::atomic<std::uint64_t> compared{0}, library{0}, differing{0};
    std::mutex m;
    void report(double x, double got, double want) {
        std::lock_guard<std::mutex> lock(m);
        if (differing <= 10) std::printf("  differs: log(%a) = %a, the library's %a\n", x, got, want);
    }
};

// Arguments first .. first + count of the sequence `arg`, in blocks spread
// over the threads; every block is cut into batches of varying length.
template <class Arg>
void compare(const char* what, std::uint64_t count, unsigned threads, Tally& t, Arg arg) {
    const auto start = std::chrono::steady_clock::now();
    const std::uint64_t before = t.compared, lib_before = t.library;
    constexpr std::uint64_t kBlock = 1 << 16;
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> team;
    for (unsigned w = 0; w < threads; ++w)
        team.emplace_back([&] {
            std::vector<double> x(kBlock), y(kBlock);
            for (;;) {
                const std::uint64_t b0 = next.fetch_add(kBlock);
                if (b0 >= count) break;
                const std::size_t n = static_cast<std::size_t>(std::min(kBlock, count - b0));
                for (std::size_t j = 0; j < n; ++j) x[j] = arg(b0 + j);
                std::uint64_t lib = 0;
                for (std::size_t j = 0, len = 1 + b0 / kBlock % 1024; j < n; j += len, len = len % 1024 + 1)
                    lib += olg::log_lanes_vector(x.data() + j, y.data() + j, std::min(len, n - j));
                std::uint64_t bad = 0;
                for (std::size_t j = 0; j < n; ++j) {
                    const double want = std::log(x[j]);
                    if (bits_of(want) != bits_of(y[j])) {
                        ++bad;
                        t.report(x[j], y[j], want);
                    }
                }
                t.compared += n;
                t.library += lib;
                t.differing += bad;
            }
        });
    for (auto& th : team) th.join();
    const double sec = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const std::uint64_t n = t.compared - before;
    std::printf("%-58s %12llu arguments on %-6s library share %.4f  %6.1f s\n", what,
                static_cast<unsigned long long>(n), olg::vector_log_target(),
                n ? static_cast<double>(t.library - lib_before) / static_cast<double>(n) : 0.0, sec);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t count = argc > 1 && *argv[1] != '\0' ? std::strtoull(argv[1], nullptr, 10) : (1ULL << 33);
    unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : std::thread::hardware_concurrency();
    if (threads == 0) threads = 1;
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("vector logarithm against the C library (%s), %u threads\n",
                tunables != nullptr ? tunables : "the library's own choice of variant", threads);
    Tally t;

    const std::uint64_t lo = bits_of(1e-3), span = bits_of(1e3) - bits_of(1e-3);
    auto model = [&](std::uint64_t i) { return from_bits(lo + mix(i) % span); };
    std::vector<std::int64_t> targets = {0};
    if ((hwy::SupportedTargets() & HWY_AVX3) != 0 && (hwy::SupportedTargets() & HWY_AVX2) != 0)
        targets.push_back(HWY_AVX2);
    for (const std::int64_t target : targets) {
        if (target != 0) hwy::SetSupportedTargetsForTest(target);
        compare("consumption levels from 1e-3 to 1e3", target == 0 ? count : count / 2, threads, t,
                [&](std::uint64_t i) { return model(i + (target == 0 ? 0 : count)); });
        hwy::SetSupportedTargetsForTest(0);
    }
    compare("all positive doubles", count / 8, threads, t,
            [](std::uint64_t i) { return from_bits(mix(i ^ 0xa5a5a5a5ULL) % 0x7ff0000000000000ULL); });
    compare("the 2^26 doubles on each side of 1", 1ULL << 27, threads, t,
            [](std::uint64_t i) { return from_bits(bits_of(1.0) - (1ULL << 26) + i); });
    compare("4096 doubles on each side of every power of two", 2046ULL * 8192, threads, t, [](std::uint64_t i) {
        return from_bits(bits_of(std::ldexp(1.0, static_cast<int>(i / 8192) - 1022)) - 4096 + i % 8192);
    });
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const double floor = olg::Params{}.floor_c;
    const std::vector<double> special = {0.0, -0.0, -1.0, -DBL_MIN, -DBL_MAX, -inf, inf, nan, -nan,
                                         from_bits(0x7ff0000000000001ULL), from_bits(0xfff4000000000000ULL),
                                         DBL_MAX, DBL_MIN, DBL_TRUE_MIN, -DBL_TRUE_MIN, std::nextafter(DBL_MIN, 0.0),
                                         1.0, 2.0, 0.5, floor, std::nextafter(floor, 0.0), std::nextafter(floor, 1.0),
                                         1e-3, 1e3};
    compare("special values and the consumption floor", special.size(), 1, t,
            [&](std::uint64_t i) { return special[i]; });

    std::printf("compared %llu logarithms, %llu differ; the library computed %.4f of them\n",
                static_cast<unsigned long long>(t.compared.load()), static_cast<unsigned long long>(t.differing.load()),
                static_cast<double>(t.library) / static_cast<double>(t.compared));
    return t.differing == 0 ? 0 : 1;
}
