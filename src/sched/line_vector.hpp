// Arrays whose first element starts a cache line, for data that threads
// write side by side: when every piece a thread takes starts on a line of
// its own, no two threads write the same line.
#pragma once

#include <cstddef>
#include <new>
#include <vector>

namespace olg::sched {

inline constexpr std::size_t kCacheLine = 64;

template <class T>
struct LineAllocator {
    using value_type = T;
    LineAllocator() = default;
    template <class U>
    LineAllocator(const LineAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{kCacheLine}));
    }
    void deallocate(T* p, std::size_t) noexcept { ::operator delete(p, std::align_val_t{kCacheLine}); }
    template <class U>
    bool operator==(const LineAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using LineVector = std::vector<T, LineAllocator<T>>;

}  // namespace olg::sched
