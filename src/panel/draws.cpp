#include "panel/draws.hpp"

#include <algorithm>

namespace olg::panel {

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
        for (size_t l = 0; l < k; ++l) {
            if (nint(p_[l]) != nint(p_[k])) continue;
            if (nint(p_[k]) < M) {
                // Clash below the top: one above the clashing position.
                p_[k] = p_[k] + 1.0;
            } else {
                // Clash at the top of the pool: the lowest position that no
                // pick 1..k holds, then the first k positions re-sorted.
                for (int j = 1; j <= M; ++j) {
                    bool taken = false;
                    for (size_t m = 0; m <= k && !taken; ++m) taken = nint(p_[m]) == j;
                    if (!taken) {
                        p_[k] = j;
                        std::sort(p_.begin(), p_.begin() + static_cast<std::ptrdiff_t>(k + 1));
                        break;
                    }
                }
            }
        }
    }
    for (size_t k = 0; k < nn; ++k) r_[k] = nint(p_[k]);
    return r_;
}

}  // namespace olg::panel
