#pragma once
// DoubleLanes: four doubles side by side, as the compiler's vector extension, for the loops that
// compute a span of values by the same IEEE steps as their one-value code (each lane rounds as
// the scalar operation does, and nothing is contracted: the project compiles without it), so a
// value computed in a lane and the same value computed alone have the same bits. Comparisons of
// DoubleLanes give a MaskLanes (all ones where true); a MaskLanes selects with mask ? a : b.
//
// Only where the compiler has the extension (GCC): QV_DOUBLE_LANES is then 1 and the users keep a
// plain loop for other compilers. A .cpp file that includes this holds every lane helper inline,
// so no vector crosses a call and GCC's note that AVX vectors pass differently with and without
// AVX does not apply: the include silences it for that file. Users build an AVX2 variant beside
// the baseline with target_clones (power_span.cpp, mosaic_plane_mapping.cpp).
//
// Code written once for one value and for lanes takes the lane type as a parameter D: a double
// (one value) or DoubleLanes. splat and truncate_to_int below serve both.

#include <cstdint>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

// Lane helpers are forced inline, so that a loop built for AVX2 (target("avx2")) carries its
// lanes in registers and no vector crosses a call between code built for different instruction
// sets; at one pixel too, as the composites' per-pixel steps run inside span loops too long for
// the compiler's own inlining budget, where a call stores the pixel to memory and loads it back.
#if defined(__GNUC__)
#define QV_LANES_INLINE __attribute__((always_inline)) inline
#else
#define QV_LANES_INLINE inline
#endif

// v in every lane of D (a double is its one lane; an IntLanes takes an int).
template <class D, class V>
QV_LANES_INLINE D splat(V v)
{
    return D{} + v;
}

// Each lane truncated toward zero to an int: an int for a double, IntLanes for DoubleLanes. The
// values must lie within an int's range.
QV_LANES_INLINE int truncate_to_int(double v)
{
    return static_cast<int>(v);
}

#if defined(__GNUC__) && !defined(__clang__)
#define QV_DOUBLE_LANES 1
constexpr int double_lane_count = 4;
typedef double DoubleLanes __attribute__((vector_size(double_lane_count * sizeof(double))));
typedef std::int64_t MaskLanes __attribute__((vector_size(double_lane_count * sizeof(double))));
typedef std::uint64_t UnsignedLanes
    __attribute__((vector_size(double_lane_count * sizeof(double))));
// Four ints: what a DoubleLanes converts to with __builtin_convertvector.
typedef int IntLanes __attribute__((vector_size(double_lane_count * sizeof(int))));
// Four floats: a DoubleLanes rounded to single precision.
typedef float FloatLanes __attribute__((vector_size(double_lane_count * sizeof(float))));

QV_LANES_INLINE IntLanes truncate_to_int(DoubleLanes v)
{
    return __builtin_convertvector(v, IntLanes);
}
#endif
