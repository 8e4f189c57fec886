#pragma once
// Lane shuffles of the compiler's vector types with a mask vector, as GCC's
// __builtin_shuffle gives them (each index taken modulo the lanes it picks
// from). clang, which builds the fuzz targets, has no shuffle by a mask
// vector: there the lanes are picked one by one, with the same result.

namespace platform {

template <typename Vector, typename Mask>
[[gnu::always_inline]] inline Vector shuffleLanes(Vector a, Mask mask) {
#if defined(__clang__)
    constexpr int lanes = sizeof(Vector) / sizeof(a[0]);
    Vector out{};
    for (int i = 0; i < lanes; ++i) out[i] = a[int(mask[i]) & (lanes - 1)];
    return out;
#else
    return __builtin_shuffle(a, mask);
#endif
}

template <typename Vector, typename Mask>
[[gnu::always_inline]] inline Vector shuffleLanes(Vector a, Vector b, Mask mask) {
#if defined(__clang__)
    constexpr int lanes = sizeof(Vector) / sizeof(a[0]);
    Vector out{};
    for (int i = 0; i < lanes; ++i) {
        const int k = int(mask[i]) & (2 * lanes - 1);
        out[i] = k < lanes ? a[k] : b[k - lanes];
    }
    return out;
#else
    return __builtin_shuffle(a, b, mask);
#endif
}

// The lanes of a and b (a's first) at constant indices, as a vector of as
// many lanes as indices: joins, halves and repeats of lanes. GCC (12 on) and
// clang share this builtin.
template <int... Index, typename Vector>
[[gnu::always_inline]] inline auto pickLanes(Vector a, Vector b) {
    return __builtin_shufflevector(a, b, Index...);
}

}  // namespace platform
