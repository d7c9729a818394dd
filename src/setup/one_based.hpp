// Arrays addressed with the model's 1-based indices: small ones of sizes
// fixed at build time, and the same shapes sized once at run time (for the
// extents that follow the grid sizes). The first index varies fastest, so
// a whole array written in storage order is the order of the model's files.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

namespace olg {

// Storage position of 1-based (i, j) with n1 first indices, and of (i, j, k)
// with n1 first and n2 second indices.
constexpr size_t one_based_at(int i, int j, size_t n1) {
    return static_cast<size_t>(i - 1) + n1 * static_cast<size_t>(j - 1);
}
constexpr size_t one_based_at(int i, int j, int k, size_t n1, size_t n2) {
    return static_cast<size_t>(i - 1) + n1 * (static_cast<size_t>(j - 1) + n2 * static_cast<size_t>(k - 1));
}

template <class T, int N>
struct Vec1 {
    std::array<T, N> v{};
    T& operator()(int i) { return v[static_cast<size_t>(i - 1)]; }
    const T& operator()(int i) const { return v[static_cast<size_t>(i - 1)]; }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
    static constexpr int size() { return N; }
};

template <class T, int N1, int N2>
struct Mat1 {
    std::array<T, static_cast<size_t>(N1) * N2> v{};
    static constexpr size_t at(int i, int j) { return one_based_at(i, j, N1); }
    T& operator()(int i, int j) { return v[at(i, j)]; }
    const T& operator()(int i, int j) const { return v[at(i, j)]; }
    // Column j (all first indices) as a contiguous run.
    T* col(int j) { return v.data() + at(1, j); }
    const T* col(int j) const { return v.data() + at(1, j); }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
};

template <class T, int N1, int N2, int N3>
struct Arr3 {
    std::array<T, static_cast<size_t>(N1) * N2 * N3> v{};
    static constexpr size_t at(int i, int j, int k) { return one_based_at(i, j, k, N1, N2); }
    T& operator()(int i, int j, int k) { return v[at(i, j, k)]; }
    const T& operator()(int i, int j, int k) const { return v[at(i, j, k)]; }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
};

// Run-time sized counterparts, allocated once when constructed.
template <class T>
struct DynVec1 {
    std::vector<T> v;
    DynVec1() = default;
    explicit DynVec1(int n) : v(static_cast<size_t>(n), T{}) {}
    T& operator()(int i) { return v[static_cast<size_t>(i - 1)]; }
    const T& operator()(int i) const { return v[static_cast<size_t>(i - 1)]; }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
    int size() const { return static_cast<int>(v.size()); }
};

template <class T>
struct DynMat1 {
    std::vector<T> v;
    int n1 = 0, n2 = 0;
    DynMat1() = default;
    DynMat1(int rows, int cols) : v(static_cast<size_t>(rows) * static_cast<size_t>(cols), T{}), n1(rows), n2(cols) {}
    size_t at(int i, int j) const { return one_based_at(i, j, static_cast<size_t>(n1)); }
    T& operator()(int i, int j) { return v[at(i, j)]; }
    const T& operator()(int i, int j) const { return v[at(i, j)]; }
    T* col(int j) { return v.data() + at(1, j); }
    const T* col(int j) const { return v.data() + at(1, j); }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
};

template <class T>
struct DynArr3 {
    std::vector<T> v;
    int n1 = 0, n2 = 0, n3 = 0;
    DynArr3() = default;
    DynArr3(int e1, int e2, int e3)
        : v(static_cast<size_t>(e1) * static_cast<size_t>(e2) * static_cast<size_t>(e3), T{}), n1(e1), n2(e2), n3(e3) {}
    size_t at(int i, int j, int k) const {
        return one_based_at(i, j, k, static_cast<size_t>(n1), static_cast<size_t>(n2));
    }
    T& operator()(int i, int j, int k) { return v[at(i, j, k)]; }
    const T& operator()(int i, int j, int k) const { return v[at(i, j, k)]; }
    T* data() { return v.data(); }
    const T* data() const { return v.data(); }
};

}  // namespace olg
