#include "panel/draws.hpp"

#include <algorithm>

namespace olg::panel {

namespace {

constexpr int kLanes = 4;  // interleaved streams of a block fill

// x^e mod m, exactly in 64-bit arithmetic.
constexpr std::int64_t power_mod(std::int64_t x, int e, std::int64_t m) {
    std::int64_t r = 1;
    for (int k = 0; k < e; ++k) r = r * x % m;
    return r;
}

constexpr std::int64_t kStep1 = power_mod(kA1, kLanes, kM1);
constexpr std::int64_t kStep2 = power_mod(kA2, kLanes, kM2);

// x^e mod m by repeated squaring; every product stays below 2^62.
std::int64_t power_mod_fast(std::int64_t x, std::uint64_t e, std::int64_t m) {
    std::int64_t r = 1;
    x %= m;
    while (e > 0) {
        if (e & 1) r = r * x % m;
        x = x * x % m;
        e >>= 1;
    }
    return r;
}

}  // namespace

void Draws::skip(std::uint64_t k) {
    s1_ = static_cast<std::int32_t>(power_mod_fast(kA1, k, kM1) * s1_ % kM1);
    s2_ = static_cast<std::int32_t>(power_mod_fast(kA2, k, kM2) * s2_ % kM2);
}

void Draws::fill(double* out, size_t n) {
    if (n < 2 * kLanes) {
        for (size_t k = 0; k < n; ++k) out[k] = uniform();
        return;
    }
    // Draw k + kLanes follows draw k by the multipliers a^kLanes mod m: the
    // lanes are independent chains that give the draws of the sequential
    // recurrence, exactly, in less time.
    std::int64_t w1[kLanes], w2[kLanes];
    for (int j = 0; j < kLanes; ++j) {
        out[j] = uniform();
        w1[j] = s1_;
        w2[j] = s2_;
    }
    size_t k = kLanes;
    int last = kLanes - 1;  // lane of the latest draw
    for (; k < n; k += kLanes) {
        const int lanes = n - k < static_cast<size_t>(kLanes) ? static_cast<int>(n - k) : kLanes;
        for (int j = 0; j < lanes; ++j) {
            w1[j] = w1[j] * kStep1 % kM1;
            w2[j] = w2[j] * kStep2 % kM2;
            std::int64_t z = w1[j] - w2[j];
            if (z < 1) z += kM1 - 1;
            out[k + static_cast<size_t>(j)] = static_cast<double>(z) * kScale;
        }
        last = lanes - 1;
    }
    s1_ = static_cast<std::int32_t>(w1[last]);
    s2_ = static_cast<std::int32_t>(w2[last]);
}

std::span<const int> Selector::select(Draws& d, int n, double M, std::int32_t S) {
    const size_t nn = static_cast<size_t>(n);
    v_.resize(nn);
    p_.resize(nn);
    r_.resize(nn);

    d.reseed(S);
    for (size_t k = 0; k < nn; ++k) v_[k] = d.uniform();
    if (n > 1) std::sort(v_.begin(), v_.end());

    for (size_t k = 0; k < nn; ++k) {
        p_[k] = (M - 1.0) * v_[k] + 1.0;
        r_[k] = nint(p_[k]);
        for (size_t l = 0; l < k; ++l) {
            if (r_[l] != r_[k]) continue;
            if (r_[k] < M) {
                // Clash below the top: one above the clashing position.
                p_[k] = p_[k] + 1.0;
                r_[k] = nint(p_[k]);
            } else {
                // Clash at the top of the pool: the lowest position that no
                // pick 1..k holds, then the first k positions re-sorted.
                for (int j = 1; j <= M; ++j) {
                    bool taken = false;
                    for (size_t m = 0; m <= k && !taken; ++m) taken = r_[m] == j;
                    if (!taken) {
                        p_[k] = j;
                        std::sort(p_.begin(), p_.begin() + static_cast<std::ptrdiff_t>(k + 1));
                        for (size_t m = 0; m <= k; ++m) r_[m] = nint(p_[m]);
                        break;
                    }
                }
            }
        }
    }
    return r_;
}

}  // namespace olg::panel
