#pragma once
// The composite's per-pixel steps on a group of pixels at once: PixelLanes<D> holds the R, G, B
// and A of neighbouring pixels, one D per channel, and each function below is the lane form of
// one step of composite_blocks.h, blend_mode.h or the store, for the CompositeFilter's span
// loops. D is DoubleLanes (four pixels, lane k pixel k) where the compiler has the vector
// extension, else double (one pixel): CompositeLanes and composite_group_size name the one in
// use; the same code serves both.
//
// Every lane performs the scalar step's IEEE operations in the scalar step's order (the project
// compiles without contraction), and a branch of the scalar step becomes a select between values
// computed in every lane, with the scalar step's comparisons, so NaN takes the same way: each
// pixel gets the very bits the one-pixel code gives it. Values a lane computes and does not
// select (a division by an alpha of 0, say) are discarded; nothing traps.
//
// Per-frame choices (the colour balance's sign, whether the output is premultiplied) are the
// caller's: the functions take the values a frame fixes and test nothing else per pixel.
//
// Every function is forced inline, so that a loop built for AVX2 (target("avx2")) carries its
// lanes in registers and no vector crosses a call between code built for different instruction
// sets.

#include <cstring>
#include <limits>
#include <type_traits>

#include "imaging/blend_mode.h"
#include "imaging/color_helpers.h"
#include "imaging/composite_blocks.h"
#include "imaging/double_lanes.h"
#include "imaging/gamma_table.h"
#include "imaging/pixel_rgb.h"

#if defined(__GNUC__)
#define QV_LANES_INLINE __attribute__((always_inline)) inline
#else
#define QV_LANES_INLINE inline
#endif

#if QV_DOUBLE_LANES
using CompositeLanes = DoubleLanes;
constexpr int composite_group_size = double_lane_count;
#else
using CompositeLanes = double;
constexpr int composite_group_size = 1;
#endif

// v in every lane of D.
template <class D>
QV_LANES_INLINE D splat(double v)
{
    return D{} + v;
}

// A group of pixels' channels.
template <class D>
struct PixelLanes {
    D r, g, b, a;
};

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

// ---- the effect pixel's steps (composite_blocks.h) ----

// All four channels times s (the intensity, an effect's weight).
template <class D>
QV_LANES_INLINE void scale_lanes(PixelLanes<D>& p, D s)
{
    p.r *= s;
    p.g *= s;
    p.b *= s;
    p.a *= s;
}

// apply_light_color's values with the balance's branch taken once per frame: t' = scale x t +
// shift (b >= 0: (1 - b) t + b; b < 0: (1 + b) t, no shift added, as there), and the mix's
// (high - low) formed once, as the step forms it per pixel.
struct LightColorLanes {
    RgbColor low, high, span;  // span = high - low
    double scale = 1.0;
    double shift = 0.0;
    bool shifted = true;

    explicit LightColorLanes(const LightColorSettings& s)
        : low(s.low), high(s.high),
          span{s.high.r - s.low.r, s.high.g - s.low.g, s.high.b - s.low.b}
    {
        if (s.color_balance >= 0) {
            scale = 1.0 - s.color_balance;
            shift = s.color_balance;
        } else {
            scale = 1.0 + s.color_balance;
            shifted = false;
        }
    }
};

// apply_light_color: t = luminance / Max shifted by the balance; factor low below 0.5, high
// above 1, else the mix (a NaN t takes the mix).
template <int Max, class D>
QV_LANES_INLINE void light_color_lanes(PixelLanes<D>& p, const LightColorLanes& c)
{
    constexpr double inv = ArithPixel<Max>::inverse_full_scale;
    const D sum = (luminance_weight_red * p.r + luminance_weight_green * p.g) +
                  luminance_weight_blue * p.b;
    D t = sum * p.a * inv * inv;
    t = c.shifted ? c.scale * t + c.shift : c.scale * t;
    const auto low = t < 0.5;
    const auto high = t > 1.0;
    const D f = (t - 0.5) * 2.0;
    const auto factor = [&](double lo, double hi, double span) {
        const D mix = span * f + lo;
        return low ? splat<D>(lo) : (high ? splat<D>(hi) : mix);
    };
    p.r *= factor(c.low.r, c.high.r, c.span.r);
    p.g *= factor(c.low.g, c.high.g, c.span.g);
    p.b *= factor(c.low.b, c.high.b, c.span.b);
}

template <int Max, class D>
QV_LANES_INLINE void contrast_lanes(PixelLanes<D>& p, double contrast)
{
    constexpr double half = ArithPixel<Max>::full_scale * 0.5;
    p.r = p.r + (p.r + half) * contrast;
    p.g = p.g + (p.g + half) * contrast;
    p.b = p.b + (p.b + half) * contrast;
}

// ArithPixel::clamp_channel: below 0: 0; not at most Max (NaN too): Max.
template <int Max, class D>
QV_LANES_INLINE D clamp_channel_lanes(D c)
{
    constexpr double full = ArithPixel<Max>::full_scale;
    return c < 0.0 ? splat<D>(0.0) : (c <= full ? c : splat<D>(full));
}

// clamp_effect_pixel.
template <int Max, class D>
QV_LANES_INLINE void clamp_effect_lanes(PixelLanes<D>& p)
{
    if constexpr (Max == 1) {
        p.a = p.a < 0.0 ? splat<D>(0.0) : (p.a > 1.0 ? splat<D>(1.0) : p.a);
    } else {
        p.a = clamp_channel_lanes<Max>(p.a);
        p.r = clamp_channel_lanes<Max>(p.r);
        p.g = clamp_channel_lanes<Max>(p.g);
        p.b = clamp_channel_lanes<Max>(p.b);
    }
}

// clamp_gamma_input: colour below 0, and NaN, becomes 0.
template <class D>
QV_LANES_INLINE void clamp_gamma_input_lanes(PixelLanes<D>& p)
{
    p.r = p.r > 0.0 ? p.r : splat<D>(0.0);
    p.g = p.g > 0.0 ? p.g : splat<D>(0.0);
    p.b = p.b > 0.0 ? p.b : splat<D>(0.0);
}

// gamma_lookup of every lane: the index clamped and truncated as gamma_table_index forms it.
template <int Max, class D>
QV_LANES_INLINE D gamma_lookup_lanes(const float* table, D v)
{
    if constexpr (std::is_same<D, double>::value) {
        return gamma_lookup<Max>(table, v);
    } else {
        constexpr double index_factor = 32767.0 / Max;
        const D clamped = clamp_channel_lanes<Max>(v);
        IntLanes index = __builtin_convertvector(clamped * index_factor, IntLanes);
        index = index > gamma_table_last ? IntLanes{} + gamma_table_last : index;
        return D{double(table[index[0]]), double(table[index[1]]), double(table[index[2]]),
                 double(table[index[3]])};
    }
}

// The integer depths' gamma step on colour: each channel's table entry.
template <int Max, class D>
QV_LANES_INLINE void gamma_table_lanes(PixelLanes<D>& p, const float* table)
{
    p.r = gamma_lookup_lanes<Max>(table, p.r);
    p.g = gamma_lookup_lanes<Max>(table, p.g);
    p.b = gamma_lookup_lanes<Max>(table, p.b);
}

// ArithPixel::largest_rgb.
template <class D>
QV_LANES_INLINE D largest_rgb_lanes(const PixelLanes<D>& p)
{
    const D rg = p.r > p.g ? p.r : p.g;
    return rg > p.b ? rg : p.b;
}

// Colour times f where `scaled`, else kept.
template <class D, class Mask>
QV_LANES_INLINE void scale_rgb_where(PixelLanes<D>& p, Mask scaled, D f)
{
    p.r = scaled ? p.r * f : p.r;
    p.g = scaled ? p.g * f : p.g;
    p.b = scaled ? p.b * f : p.b;
}

// ArithPixel::unpremultiply: colour times Max / a where a is positive.
template <int Max, class D>
QV_LANES_INLINE void unpremultiply_lanes(PixelLanes<D>& p)
{
    scale_rgb_where(p, p.a > 0.0, ArithPixel<Max>::full_scale / p.a);
}

// ArithPixel::raise_alpha then ArithPixel::unpremultiply.
template <int Max, class D>
QV_LANES_INLINE void raise_alpha_unpremultiply_lanes(PixelLanes<D>& p)
{
    constexpr double full = ArithPixel<Max>::full_scale;
    const D m = largest_rgb_lanes(p);
    p.a = m > p.a ? (m > full ? splat<D>(full) : m) : p.a;
    unpremultiply_lanes<Max>(p);
}

// apply_channel_control.
template <class D>
QV_LANES_INLINE void channel_control_lanes(PixelLanes<D>& p, const ChannelControlSettings& c)
{
    p.a *= c.alpha;
    p.r *= c.red;
    p.g *= c.green;
    p.b *= c.blue;
}

// ---- blends (blend_pixel_as) of the effects' default modes and the plain ones ----

// Whether blend_lanes has mode Mode; the others blend pixel by pixel.
constexpr bool blend_has_lanes(BlendMode mode)
{
    return mode == blend_mode_none_replace || mode == blend_mode_normal ||
           mode == blend_mode_max_weight || mode == blend_mode_screen ||
           mode == blend_mode_addition;
}

// ArithPixel::unpremultiply_raise_alpha: with a >= m (m the largest colour) colour times Max / a
// where a is positive; else, when m >= Max or m = 0, alpha Max; else alpha m and colour times
// Max / m.
template <int Max, class D>
QV_LANES_INLINE void unpremultiply_raise_alpha_lanes(PixelLanes<D>& p)
{
    constexpr double full = ArithPixel<Max>::full_scale;
    const D m = largest_rgb_lanes(p);
    const auto covered = p.a >= m;
    const auto to_full = (m >= full) | (m == 0.0);
    const D a = p.a;
    const D raised = covered ? a : (to_full ? splat<D>(full) : m);
    const D f_alpha = full / a;
    const D f_m = full / m;
    p.r = covered ? (a > 0.0 ? p.r * f_alpha : p.r) : (to_full ? p.r : p.r * f_m);
    p.g = covered ? (a > 0.0 ? p.g * f_alpha : p.g) : (to_full ? p.g : p.g * f_m);
    p.b = covered ? (a > 0.0 ? p.b * f_alpha : p.b) : (to_full ? p.b : p.b * f_m);
    p.a = raised;
}

// blend_pixel_as<Mode> for a mode with lanes (blend_has_lanes), S and E unpremultiplied.
template <BlendMode Mode, int Max, class D>
QV_LANES_INLINE void blend_lanes(PixelLanes<D>& S, const PixelLanes<D>& E)
{
    static_assert(blend_has_lanes(Mode), "a mode without lanes blends pixel by pixel");
    constexpr double max = ArithPixel<Max>::full_scale;
    constexpr double inv = ArithPixel<Max>::inverse_full_scale;
    constexpr double inv2 = inv * inv;
    if constexpr (Mode == blend_mode_none_replace) {
        S = E;
    } else if constexpr (Mode == blend_mode_normal) {
        const D ea = E.a * inv;
        const D kept = S.a * (max - E.a) * inv2;
        S.r = S.r * kept + E.r * ea;
        S.g = S.g * kept + E.g * ea;
        S.b = S.b * kept + E.b * ea;
        S.a = E.a + kept * max;
        unpremultiply_lanes<Max>(S);
    } else {
        const D sa = S.a * inv;
        const D ea = E.a * inv;
        const D sp[3] = {S.r * sa, S.g * sa, S.b * sa};
        const D ep[3] = {E.r * ea, E.g * ea, E.b * ea};
        D out[3];
        const auto at_most = [](D v, double limit) { return v > limit ? splat<D>(limit) : v; };
        if constexpr (Mode == blend_mode_max_weight) {
            constexpr double largest = std::numeric_limits<double>::max();
            const D m = largest_rgb_lanes(E);
            const D k = 1.0 - E.a * at_most(m, max) * inv2;
            const auto infinite_light = m > largest;
            for (int c = 0; c < 3; ++c) {
                const D mix = (sp[c] - ep[c]) * k + ep[c];
                out[c] = infinite_light ? (ep[c] > largest ? ep[c] : mix) : mix;
            }
        } else if constexpr (Mode == blend_mode_screen) {
            for (int c = 0; c < 3; ++c)
                out[c] = sp[c] + ep[c] - at_most(sp[c], max) * at_most(ep[c], max) * inv;
        } else {  // addition
            for (int c = 0; c < 3; ++c)
                out[c] = sp[c] + ep[c];
        }
        S.r = out[0];
        S.g = out[1];
        S.b = out[2];
        unpremultiply_raise_alpha_lanes<Max>(S);
    }
}

// ---- the store (store_composite_pixel) ----

// Colour premultiplied when the output is, then clamped: integer depths into [0, Max], float
// only below 0.
template <int Max, class D>
QV_LANES_INLINE void prepare_store_lanes(PixelLanes<D>& p, bool output_premultiplied)
{
    if (output_premultiplied) {
        const D f = p.a * ArithPixel<Max>::inverse_full_scale;
        p.r *= f;
        p.g *= f;
        p.b *= f;
    }
    if constexpr (Max == 1) {
        p.r = p.r < 0.0 ? splat<D>(0.0) : p.r;
        p.g = p.g < 0.0 ? splat<D>(0.0) : p.g;
        p.b = p.b < 0.0 ? splat<D>(0.0) : p.b;
    } else {
        p.r = clamp_channel_lanes<Max>(p.r);
        p.g = clamp_channel_lanes<Max>(p.g);
        p.b = clamp_channel_lanes<Max>(p.b);
    }
}

#if QV_DOUBLE_LANES
// store_component<T> of every lane for an integer T: NaN and below 0 store 0, from the largest
// up the largest, else trunc(v x store_noise_stretch).
template <class T>
QV_LANES_INLINE IntLanes store_integer_lanes(DoubleLanes v)
{
    constexpr double largest = std::numeric_limits<T>::max();
    const DoubleLanes stored = v > 0.0 ? (v < largest ? v * store_noise_stretch
                                                      : splat<DoubleLanes>(largest))
                                       : splat<DoubleLanes>(0.0);
    return __builtin_convertvector(stored, IntLanes);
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
        for (int k = 0; k < count; ++k) {
            out[k].r = T(r[k]);
            out[k].g = T(g[k]);
            out[k].b = T(b[k]);
            out[k].a = T(a[k]);
        }
#endif
    }
}
