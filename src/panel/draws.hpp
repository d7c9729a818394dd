// Reproducible uniform draws of the panel generation and the exact-count
// selection that corrects raw draws to target head counts.
#pragma once

#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

namespace olg::panel {

// L'Ecuyer's (1988) combined multiplicative congruential generator.
inline constexpr std::int32_t kM1 = 2147483563, kA1 = 40014, kQ1 = 53668, kR1 = 12211;  // kM1 = kA1 kQ1 + kR1
inline constexpr std::int32_t kM2 = 2147483399, kA2 = 40692, kQ2 = 52774, kR2 = 3791;   // kM2 = kA2 kQ2 + kR2
inline constexpr std::int32_t kSeed2 = 2147483398;  // second word after every reseeding
// The double nearest to 4.65661305739176e-10, slightly below 1 / kM1.
inline constexpr double kScale = 4.65661305739176e-10;

// Nearest integer, halves away from zero. Within the range of int the
// fraction x - trunc(x) is exact, so the rounding is decided on it without
// a call of the library.
inline int nint(double x) {
    if (!(x > -2147483647.0 && x < 2147483647.0)) return static_cast<int>(std::lround(x));
    const int t = static_cast<int>(x);  // toward zero
    const double f = x - static_cast<double>(t);
    return t + (f >= 0.5 ? 1 : 0) - (f <= -0.5 ? 1 : 0);
}

// The state a draw x selects on a cumulative distribution cum[0..n-1]: the
// first j (1-based) with x <= cum(j), so a draw equal to a cumulative value
// selects the lower state; the last state if rounding leaves x above all.
// The running sums of probabilities never decrease, so that state is one
// plus the number of cum(1..n-1) lying below x (no branch to mispredict).
inline int state_of_draw(double x, const double* cum, int n) {
    int j = 1;
    for (int q = 0; q < n - 1; ++q) j += x > cum[q] ? 1 : 0;
    return j;
}

// The word a generator starts from for seed word S (in 1..kM1 - 1) of
// stream `seed` (0..kMaxSeed): S itself for stream 0, else S moved by seed
// strides around 1..kM1 - 1. The stride, near kM1 times the golden section,
// is prime to kM1 - 1, so the streams' words of one S are all distinct.
inline constexpr std::int64_t kStreamStride = 1327217887;
inline std::int32_t stream_word(std::int32_t S, int seed) {
    const std::int64_t span = kM1 - 1;
    return static_cast<std::int32_t>(1 + (S - 1 + kStreamStride * seed % span) % span);
}

// The generator with the seed word of the panel generation. Every block of
// draws sets (or adds to) the seed word and reseeds from it; the word
// persists from block to block. The stream (the population seed) moves the
// word the generator starts from, never the seed word itself.
class Draws {
public:
    Draws() = default;
    explicit Draws(int stream) : stream_(stream) {}

    // Sets the seed word to S and restarts the generator from it.
    void reseed(std::int32_t S) { reseed(S, stream_); }
    // The same with the generator started from the word of another stream.
    void reseed(std::int32_t S, int stream) {
        S_ = S;
        s1_ = stream_word(S, stream);
        s2_ = kSeed2;
    }
    std::int32_t seed_word() const { return S_; }

    // The next n draws into out[0..n), exactly as n calls of uniform().
    void fill(double* out, size_t n);

    // Moves the generator k draws ahead, as k calls of uniform() would,
    // without drawing: each part's k-th state is its multiplier to the
    // power k times the present state, modulo the part's modulus.
    void skip(std::uint64_t k);

    // One draw in (0, 1). Schrage's decomposition keeps every product
    // inside 32 bits.
    double uniform() {
        std::int32_t k = s1_ / kQ1;
        s1_ = kA1 * (s1_ - k * kQ1) - k * kR1;
        if (s1_ < 0) s1_ += kM1;
        k = s2_ / kQ2;
        s2_ = kA2 * (s2_ - k * kQ2) - k * kR2;
        if (s2_ < 0) s2_ += kM2;
        std::int32_t z = s1_ - s2_;
        if (z < 1) z += kM1 - 1;
        return static_cast<double>(z) * kScale;
    }

private:
    int stream_ = 0;
    std::int32_t S_ = 0;
    std::int32_t s1_ = 1, s2_ = kSeed2;
};

// Chooses which members of a pool are moved by a correction. Keeps its
// working arrays between calls.
class Selector {
public:
    // n >= 1 positions in 1..M (M >= 0, a count held as a real), drawn after
    // reseeding with S. The picks are increasing and distinct whenever the
    // pool has room for them; with too small a pool some stay duplicated.
    std::span<const int> select(Draws& d, int n, double M, std::int32_t S);

private:
    std::vector<double> v_, p_;
    std::vector<int> r_;  // nint(p_), kept with p_
};

// Walks the households of `range` in increasing order; the k-th household
// for which `in_pool` holds (at that moment) with running pool count equal to
// pick r(k) receives `move`. Stops after the last pick; returns whether all
// picks were moved.
template <class Range, class InPool, class Move>
bool walk(std::span<const int> r, const Range& range, InPool in_pool, Move move) {
    const size_t n = r.size();
    if (n == 0) return true;
    int c = 0;
    size_t k = 0;
    for (int i : range) {
        if (in_pool(i)) {
            ++c;
            if (c == r[k]) {
                move(i);
                ++k;
            }
        }
        if (k == n) return true;
    }
    return false;
}

// How many picks a walk over a pool of `pool` members moves. The running
// count passes every member once, from 1 up, and a pick is moved only when
// the count meets it after the pick before it: the walk moves the longest
// run of leading picks that rise strictly from 1 and stay within the pool,
// wherever its members lie.
inline size_t reach(std::span<const int> r, int pool) {
    size_t k = 0;
    int last = 0;
    while (k < r.size() && r[k] > last && r[k] <= pool) last = r[k++];
    return k;
}

// The walk over households lo..hi-1 whose byte x[i] equals v, with the
// moves of `walk`. Pool membership of a household depends only on its own
// byte, which only its own move changes, so blocks of households in which
// the running count cannot reach the next pick are counted at once. A walk
// over a part of the pool starts its count from the `counted` members
// before lo.
template <class Move>
bool walk_equal(std::span<const int> r, const std::uint8_t* x, int lo, int hi, std::uint8_t v, Move move,
                int counted = 0) {
    constexpr int kBlock = 64;
    const size_t n = r.size();
    if (n == 0) return true;
    int c = counted;
    size_t k = 0;
    int i = lo;
    while (i < hi) {
        const int end = hi - i < kBlock ? hi : i + kBlock;
        int m = 0;
        for (int j = i; j < end; ++j) m += x[j] == v;
        if (c + m < r[k]) {
            c += m;
            i = end;
            continue;
        }
        for (; i < end; ++i) {
            if (x[i] == v) {
                ++c;
                if (c == r[k]) {
                    move(i);
                    if (++k == n) return true;
                }
            }
        }
    }
    return false;
}

}  // namespace olg::panel
