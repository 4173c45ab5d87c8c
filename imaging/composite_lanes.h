#pragma once
// The composite's per-pixel steps on a group of pixels at once: PixelLanes<D> (pixel_rgb.h) holds
// the R, G, B and A of neighbouring pixels, one D per channel. The steps themselves are written
// once, for one pixel and for lanes alike, beside the one-pixel steps they are (composite_blocks.h,
// blend_mode.h, pixel_rgb.h, gamma_table.h); this header holds what only a group has: the lane
// type in use, a span's pixels channel by channel, and the store of a group into host pixels.
// D is DoubleLanes (four pixels, lane k pixel k) where the compiler has the vector extension,
// else double (one pixel): CompositeLanes and composite_group_size name the one in use.
//
// Per-frame choices (the colour balance's sign, whether the output is premultiplied) are the
// caller's: the functions take the values a frame fixes and test nothing else per pixel.

#include <cstring>
#include <type_traits>

#include "imaging/blend_mode.h"
#include "imaging/color_helpers.h"
#include "imaging/composite_blocks.h"
#include "imaging/double_lanes.h"
#include "imaging/gamma_table.h"
#include "imaging/pixel_rgb.h"

#if QV_DOUBLE_LANES
using CompositeLanes = DoubleLanes;
constexpr int composite_group_size = double_lane_count;
#else
using CompositeLanes = double;
constexpr int composite_group_size = 1;
#endif

// Lane l of v (a mask's too); a double is its own lane 0.
template <class D>
QV_LANES_INLINE auto lane_value(const D& v, int l)
{
    if constexpr (std::is_arithmetic<D>::value) {
        (void)l;
        return v;
    } else {
        return v[l];
    }
}

// A span's pixels channel by channel: r[k], g[k], b[k], a[k] of pixel k. Groups of four pixels
// are loaded from and stored to it as PixelLanes.
template <int Span>
struct SpanChannels {
    alignas(32) double r[Span];
    alignas(32) double g[Span];
    alignas(32) double b[Span];
    alignas(32) double a[Span];

    template <class D>
    QV_LANES_INLINE PixelLanes<D> lanes(int k) const
    {
        PixelLanes<D> p;
        std::memcpy(&p.r, r + k, sizeof p.r);
        std::memcpy(&p.g, g + k, sizeof p.g);
        std::memcpy(&p.b, b + k, sizeof p.b);
        std::memcpy(&p.a, a + k, sizeof p.a);
        return p;
    }
    template <class D>
    QV_LANES_INLINE void set_lanes(int k, const PixelLanes<D>& p)
    {
        std::memcpy(r + k, &p.r, sizeof p.r);
        std::memcpy(g + k, &p.g, sizeof p.g);
        std::memcpy(b + k, &p.b, sizeof p.b);
        std::memcpy(a + k, &p.a, sizeof p.a);
    }
    template <int Max>
    QV_LANES_INLINE ArithPixel<Max> pixel(int k) const
    {
        ArithPixel<Max> p;
        p.r = r[k];
        p.g = g[k];
        p.b = b[k];
        p.a = a[k];
        return p;
    }
    template <int Max>
    QV_LANES_INLINE void set_pixel(int k, const ArithPixel<Max>& p)
    {
        r[k] = p.r;
        g[k] = p.g;
        b[k] = p.b;
        a[k] = p.a;
    }
};

// All four channels times s (the intensity, an effect's weight).
template <class D>
QV_LANES_INLINE void scale_lanes(PixelLanes<D>& p, D s)
{
    p.r *= s;
    p.g *= s;
    p.b *= s;
    p.a *= s;
}

// ---- the store (store_composite_pixel) ----

// Whole groups are stored as the bytes of four host pixels at once: with the shuffles of GCC 12
// on, on a little-endian machine, where a pixel's R, G, B, A lie at rising addresses as the
// words' rising bits.
#if QV_DOUBLE_LANES && __GNUC__ >= 12 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#define QV_PACKED_STORES 1
#endif

#if QV_DOUBLE_LANES
// store_component<T> of every lane for an integer T.
template <class T>
QV_LANES_INLINE IntLanes store_integer_lanes(DoubleLanes v)
{
    return truncate_to_int(integer_store_value<T>(v));
}
#endif

// Pixels 0 .. count - 1 of p (count at most the group's size) stored into out[0 .. count - 1],
// each component by store_component's rule.
template <class HostPixel, class D>
QV_LANES_INLINE void store_lanes(HostPixel* out, const PixelLanes<D>& p, int count)
{
    using T = typename HostPixel::component;
    if constexpr (std::is_same<D, double>::value) {
        (void)count;
        ArithPixelOf<HostPixel> v;
        v.r = p.r;
        v.g = p.g;
        v.b = p.b;
        v.a = p.a;
        store_pixel(out[0], v);
#if QV_DOUBLE_LANES
    } else if constexpr (std::is_floating_point<T>::value) {
        const FloatLanes r = store_float_lanes(p.r);
        const FloatLanes g = store_float_lanes(p.g);
        const FloatLanes b = store_float_lanes(p.b);
        const FloatLanes a = store_float_lanes(p.a);
#if QV_PACKED_STORES
        if (count == double_lane_count) {
            // The 4 x 4 components turned from channels to pixels: two pixels per shuffle.
            typedef float EightFloats __attribute__((vector_size(8 * sizeof(float))));
            const FloatLanes rg_low = __builtin_shufflevector(r, g, 0, 4, 1, 5);
            const FloatLanes rg_high = __builtin_shufflevector(r, g, 2, 6, 3, 7);
            const FloatLanes ba_low = __builtin_shufflevector(b, a, 0, 4, 1, 5);
            const FloatLanes ba_high = __builtin_shufflevector(b, a, 2, 6, 3, 7);
            const EightFloats first =
                __builtin_shufflevector(rg_low, ba_low, 0, 1, 4, 5, 2, 3, 6, 7);
            const EightFloats second =
                __builtin_shufflevector(rg_high, ba_high, 0, 1, 4, 5, 2, 3, 6, 7);
            std::memcpy(static_cast<void*>(&out[0]), &first, sizeof first);
            std::memcpy(static_cast<void*>(&out[2]), &second, sizeof second);
            return;
        }
#endif
        for (int k = 0; k < count; ++k) {
            out[k].r = r[k];
            out[k].g = g[k];
            out[k].b = b[k];
            out[k].a = a[k];
        }
    } else {
        const IntLanes r = store_integer_lanes<T>(p.r);
        const IntLanes g = store_integer_lanes<T>(p.g);
        const IntLanes b = store_integer_lanes<T>(p.b);
        const IntLanes a = store_integer_lanes<T>(p.a);
#if QV_PACKED_STORES
        if (count == double_lane_count) {
            // Components within 0 .. largest, shifted into their places of the pixels' words.
            typedef unsigned WordLanes __attribute__((vector_size(4 * sizeof(unsigned))));
            const WordLanes ur = WordLanes(r), ug = WordLanes(g), ub = WordLanes(b),
                            ua = WordLanes(a);
            if constexpr (sizeof(T) == 1) {
                const WordLanes words = ur | (ug << 8) | (ub << 16) | (ua << 24);
                std::memcpy(static_cast<void*>(&out[0]), &words, sizeof words);
            } else {
                typedef unsigned EightWords __attribute__((vector_size(8 * sizeof(unsigned))));
                const EightWords words =
                    __builtin_shufflevector(ur | (ug << 16), ub | (ua << 16), 0, 4, 1, 5, 2, 6, 3, 7);
                std::memcpy(static_cast<void*>(&out[0]), &words, sizeof words);
            }
            return;
        }
#endif
        for (int k = 0; k < count; ++k) {
            out[k].r = T(r[k]);
            out[k].g = T(g[k]);
            out[k].b = T(b[k]);
            out[k].a = T(a[k]);
        }
#endif
    }
}
