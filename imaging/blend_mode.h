#pragma once
// Blend modes and the composite store: the last two steps of every composite.
//
// blend_pixel(S, E, mode) combines the shaped effect pixel E with the source pixel S by one of
// the 23 modes of the "blend mode" choice and leaves the result in S; store_composite_pixel
// premultiplies the result when the output is premultiplied, clamps its colour and writes it.
// The radial blur, the volumetric light and the highlight bloom run this same code at every
// depth; only the default of "blend mode" differs between them.
//
// Contract:
//  - S and E are arithmetic pixels in channel units of the depth (0 .. Max), both
//    unpremultiplied: E leaves the colour blocks unpremultiplied, and the caller unpremultiplies
//    S when the source image is premultiplied. E is never changed; modes that need it
//    premultiplied work on values formed from it.
//  - The result is unpremultiplied. "maximum", "minimum" and "(none) replace" hand on S or E
//    whole; the four alpha modes keep S's colour and change only its alpha.
//  - A mode value outside 1 .. 22 (0, negative, 23 and above) is "(none) replace".
//
// Light above full scale (float, or the highlight bloom's channel weights above 1): "max weight"
// counts the largest effect colour as at most full scale in its weight, and "screen" each factor
// of its product, as "overlay" caps its terms; within [0, Max] both are their plain formulas, bit
// for bit. Otherwise the formulas hold above full scale as they are: the modes that can give a
// colour darker than both inputs there (subtraction, divide, difference, exclusion, darken, the
// four hue/saturation/lightness modes, and overlay, which caps at full scale) do so by their
// formulas within [0, Max] as well.
//
// The integer depths evaluate each formula on channel values rather than fractions: a fraction
// x is X x (1/Max) with the double nearest 1/Max, and where three channel values multiply the
// factor is (1/Max) x (1/Max) formed as a double product. Mixes t x a + (1 - t) x b are formed as
// (a - b) x t + b. The float depth is the same with Max = 1, where every such factor is 1.
//
// "(none) replace", "normal", "max weight", "screen" and "addition", and the store's colour step,
// are written once for a pixel and for a group of pixels side by side (blend_lanes,
// prepare_store_lanes): blend_pixel_as and store_composite_pixel are them at one pixel.

#include <limits>
#include <type_traits>

#include "imaging/color_helpers.h"
#include "imaging/double_lanes.h"
#include "imaging/pixel_rgb.h"

// The 1-based value of the "blend mode" choice.
using BlendMode = int;

constexpr BlendMode blend_mode_normal = 1;
constexpr BlendMode blend_mode_max_weight = 2;
constexpr BlendMode blend_mode_screen = 3;
constexpr BlendMode blend_mode_overlay = 4;
constexpr BlendMode blend_mode_addition = 5;
constexpr BlendMode blend_mode_subtraction = 6;
constexpr BlendMode blend_mode_multiply = 7;
constexpr BlendMode blend_mode_divide = 8;
constexpr BlendMode blend_mode_difference = 9;
constexpr BlendMode blend_mode_exclusion = 10;
constexpr BlendMode blend_mode_lighten = 11;
constexpr BlendMode blend_mode_darken = 12;
constexpr BlendMode blend_mode_maximum = 13;
constexpr BlendMode blend_mode_minimum = 14;
constexpr BlendMode blend_mode_hue = 15;
constexpr BlendMode blend_mode_saturation = 16;
constexpr BlendMode blend_mode_color = 17;
constexpr BlendMode blend_mode_luminosity = 18;
constexpr BlendMode blend_mode_alpha_add = 19;
constexpr BlendMode blend_mode_alpha_sub = 20;
constexpr BlendMode blend_mode_alpha_mult = 21;
constexpr BlendMode blend_mode_alpha_replace = 22;
constexpr BlendMode blend_mode_none_replace = 23;

constexpr int blend_mode_count = 23;

// The mode that `mode` behaves as: itself within 1 .. 22, else "(none) replace".
constexpr BlendMode effective_blend_mode(BlendMode mode)
{
    return mode >= blend_mode_normal && mode < blend_mode_none_replace ? mode
                                                                         : blend_mode_none_replace;
}

namespace blend_detail {

// The colour x that the hue, saturation, color and luminosity modes mix in: hue, saturation
// and lightness taken from the premultiplied source colour s' or effect colour e' (fractions)
// by the mode's rule, and put back together by hsl_to_rgb.
RgbColor hsl_mode_color(BlendMode mode, const RgbColor& source_premultiplied,
                        const RgbColor& effect_premultiplied);

// v, or `limit` when v is above it (NaN stays NaN).
template <class D>
QV_LANES_INLINE D at_most(D v, double limit)
{
    return v > limit ? splat<D>(limit) : v;
}

// 2 s' e when s' < 0.5, else 1 - 2 (1 - min(s', 1)) (1 - min(e, 1)); fractions.
inline double overlay_term(double s_premultiplied, double e)
{
    if (s_premultiplied < 0.5)
        return 2.0 * s_premultiplied * e;
    const double s1 = s_premultiplied < 1.0 ? s_premultiplied : 1.0;
    const double e1 = e < 1.0 ? e : 1.0;
    return 1.0 - 2.0 * (1.0 - s1) * (1.0 - e1);
}

}  // namespace blend_detail

// The modes written once for a pixel and for groups of pixels side by side (blend_lanes): the
// effects' default modes and the plain ones. The others blend a pixel at a time.
constexpr bool blend_has_lanes(BlendMode mode)
{
    return mode == blend_mode_none_replace || mode == blend_mode_normal ||
           mode == blend_mode_max_weight || mode == blend_mode_screen ||
           mode == blend_mode_addition;
}

// blend_pixel_as<Mode> for a mode with lanes, on P: an arithmetic pixel or PixelLanes
// (pixel_rgb.h), S and E unpremultiplied. Each branch of a formula is a select between values
// computed in every lane, so a pixel has the same bits alone and among others.
template <BlendMode Mode, int Max, class P>
QV_LANES_INLINE void blend_lanes(P& S, const P& E)
{
    static_assert(blend_has_lanes(Mode), "a mode without lanes blends pixel by pixel");
    using D = ChannelLanes<P>;
    constexpr double max = ArithPixel<Max>::full_scale;
    constexpr double inv = ArithPixel<Max>::inverse_full_scale;
    // Three channel values multiplied: (1/Max)^2 as the double product of 1/Max with itself.
    constexpr double inv2 = inv * inv;
    if constexpr (Mode == blend_mode_none_replace) {
        S = E;
    } else if constexpr (Mode == blend_mode_normal) {
        // s sa (1 - ea) + e ea, alpha ea + sa (1 - ea); sa (1 - ea) is three channel values.
        const D ea = E.a * inv;
        const D kept = S.a * (max - E.a) * inv2;
        S.r = S.r * kept + E.r * ea;
        S.g = S.g * kept + E.g * ea;
        S.b = S.b * kept + E.b * ea;
        S.a = E.a + kept * max;
        unpremultiply_lanes<Max>(S);
    } else {
        const D sa = S.a * inv;  // alpha fractions
        const D ea = E.a * inv;
        // Premultiplied colours in channel units.
        const D sp[3] = {S.r * sa, S.g * sa, S.b * sa};
        const D ep[3] = {E.r * ea, E.g * ea, E.b * ea};
        D out[3];
        if constexpr (Mode == blend_mode_max_weight) {
            // k = 1 - ea x m: E.a and the largest effect channel are two channel values. m
            // counts at most full scale (light above it weighs as full scale), so k stays within
            // [0, 1] and the mix never subtracts the source. An infinite e' (only with infinite
            // light) is its own mix, which the formula would make infinity less infinity.
            constexpr double largest = std::numeric_limits<double>::max();
            const D m = largest_rgb_lanes(E);
            const D k = 1.0 - E.a * blend_detail::at_most(m, max) * inv2;
            const auto infinite_light = m > largest;
            for (int c = 0; c < 3; ++c) {
                const D mix = (sp[c] - ep[c]) * k + ep[c];
                out[c] = infinite_light ? (ep[c] > largest ? ep[c] : mix) : mix;
            }
        } else if constexpr (Mode == blend_mode_screen) {
            // s' + e' - s' e', the product's factors each at most full scale: above it the
            // product would outgrow the sum and turn the lightest light dark.
            for (int c = 0; c < 3; ++c)
                out[c] = sp[c] + ep[c] -
                         blend_detail::at_most(sp[c], max) * blend_detail::at_most(ep[c], max) *
                             inv;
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

// S = S blended with E by the mode Mode, fixed at compile time, so that a composite that picks
// its mode once per frame (with_blend_mode) runs no per-pixel switch on it. Unpremultiplied, in
// channel units; Mode outside 1 .. 22 is "(none) replace".
template <BlendMode Mode, int Max>
void blend_pixel_as(ArithPixel<Max>& source, const ArithPixel<Max>& effect)
{
    using Pixel = ArithPixel<Max>;
    constexpr double max = Pixel::full_scale;
    constexpr double inv = Pixel::inverse_full_scale;

    Pixel& S = source;
    const Pixel& E = effect;
    // A constant: the switches below fold to the one mode's code.
    constexpr BlendMode mode = effective_blend_mode(Mode);
    if constexpr (blend_has_lanes(mode)) {
        blend_lanes<mode, Max>(S, E);
        return;
    }

    // The modes that take a pixel whole or change only alpha need no premultiplied colours.
    switch (mode) {
    case blend_mode_maximum:
        if (E.luminance() > S.luminance())
            S = E;
        return;
    case blend_mode_minimum:
        if (E.luminance() < S.luminance())
            S = E;
        return;
    case blend_mode_alpha_add:
        S.a = Pixel::clamp_channel(S.a + E.luminance());
        return;
    case blend_mode_alpha_sub: {
        // No upper clamp: the difference can only fall below the source alpha.
        const double a = S.a - E.luminance();
        S.a = a < 0 ? 0.0 : a;
        return;
    }
    case blend_mode_alpha_mult:
        S.a = Pixel::clamp_channel(S.a * E.luminance() * inv);
        return;
    case blend_mode_alpha_replace:
        S.a = Pixel::clamp_channel(E.luminance());
        return;
    default:
        break;
    }

    const double sa = S.a * inv;  // alpha fractions
    const double ea = E.a * inv;
    // Premultiplied colours in channel units.
    const double sp[3] = {S.r * sa, S.g * sa, S.b * sa};
    const double ep[3] = {E.r * ea, E.g * ea, E.b * ea};
    const double ec[3] = {E.r, E.g, E.b};
    double out[3];
    double alpha = S.a;

    switch (mode) {
    case blend_mode_overlay: {
        const double uncovered = 1.0 - S.a * inv;  // (1 - sa), added on the colour alone
        for (int c = 0; c < 3; ++c) {
            const double o = blend_detail::overlay_term(sp[c] * inv, ec[c] * inv) * max;
            out[c] = (o - sp[c]) * ea + sp[c] + uncovered * ep[c];
        }
        S.r = out[0];
        S.g = out[1];
        S.b = out[2];
        S.a = Pixel::clamp_channel(S.a);
        S.unpremultiply();
        return;
    }
    case blend_mode_subtraction:
        for (int c = 0; c < 3; ++c) {
            const double d = sp[c] - ep[c];
            out[c] = d < 0 ? 0.0 : d;
        }
        break;
    case blend_mode_multiply: {
        const double uncovered = 1.0 - S.a * inv;  // on all four channels
        for (int c = 0; c < 3; ++c)
            out[c] = (sp[c] * ec[c] * inv - sp[c]) * ea + sp[c] + uncovered * ep[c];
        alpha = S.a + uncovered * E.a;
        break;
    }
    case blend_mode_divide:
        // The 0.0001 keeps a black effect from dividing by zero; e' is taken as a fraction.
        for (int c = 0; c < 3; ++c)
            out[c] = (sp[c] / (ep[c] * inv + 0.0001) - sp[c]) * ea + sp[c];
        break;
    case blend_mode_difference:
        for (int c = 0; c < 3; ++c) {
            const double d = sp[c] - ep[c];
            out[c] = d < 0 ? -d : d;
        }
        break;
    case blend_mode_exclusion:
        for (int c = 0; c < 3; ++c)
            out[c] = (1.0 - ep[c] * inv) * sp[c] + (1.0 - sp[c] * inv) * ep[c];
        break;
    case blend_mode_lighten:
        for (int c = 0; c < 3; ++c)
            out[c] = ep[c] > sp[c] ? ep[c] : sp[c];  // a tie keeps s'
        break;
    case blend_mode_darken:
        for (int c = 0; c < 3; ++c) {
            const double n = ep[c] < sp[c] ? ep[c] : sp[c];  // a tie keeps s'
            out[c] = (n - sp[c]) * ea + sp[c];
        }
        break;
    default: {  // hue, saturation, color, luminosity
        const RgbColor x = blend_detail::hsl_mode_color(
            mode, RgbColor{sp[0] * inv, sp[1] * inv, sp[2] * inv},
            RgbColor{ep[0] * inv, ep[1] * inv, ep[2] * inv});
        const double xc[3] = {x.r * max, x.g * max, x.b * max};
        const double uncovered = 1.0 - S.a * inv;  // on all four channels
        for (int c = 0; c < 3; ++c)
            out[c] = (xc[c] - sp[c]) * ea + sp[c] + uncovered * ep[c];
        alpha = S.a + uncovered * E.a;
        break;
    }
    }

    S.r = out[0];
    S.g = out[1];
    S.b = out[2];
    S.a = alpha;
    S.unpremultiply_raise_alpha();
}

// Calls body(std::integral_constant<BlendMode, m>{}) with m = effective_blend_mode(mode), so
// that body can instantiate its pixel loop once per mode and call blend_pixel_as<m> in it:
//     return with_blend_mode(settings.blend_mode, [&](auto mode) {
//         return composite_rows<decltype(mode)::value>(...);
//     });
template <class Body>
decltype(auto) with_blend_mode(BlendMode mode, Body&& body)
{
    switch (effective_blend_mode(mode)) {
    case 1: return body(std::integral_constant<BlendMode, 1>{});
    case 2: return body(std::integral_constant<BlendMode, 2>{});
    case 3: return body(std::integral_constant<BlendMode, 3>{});
    case 4: return body(std::integral_constant<BlendMode, 4>{});
    case 5: return body(std::integral_constant<BlendMode, 5>{});
    case 6: return body(std::integral_constant<BlendMode, 6>{});
    case 7: return body(std::integral_constant<BlendMode, 7>{});
    case 8: return body(std::integral_constant<BlendMode, 8>{});
    case 9: return body(std::integral_constant<BlendMode, 9>{});
    case 10: return body(std::integral_constant<BlendMode, 10>{});
    case 11: return body(std::integral_constant<BlendMode, 11>{});
    case 12: return body(std::integral_constant<BlendMode, 12>{});
    case 13: return body(std::integral_constant<BlendMode, 13>{});
    case 14: return body(std::integral_constant<BlendMode, 14>{});
    case 15: return body(std::integral_constant<BlendMode, 15>{});
    case 16: return body(std::integral_constant<BlendMode, 16>{});
    case 17: return body(std::integral_constant<BlendMode, 17>{});
    case 18: return body(std::integral_constant<BlendMode, 18>{});
    case 19: return body(std::integral_constant<BlendMode, 19>{});
    case 20: return body(std::integral_constant<BlendMode, 20>{});
    case 21: return body(std::integral_constant<BlendMode, 21>{});
    case 22: return body(std::integral_constant<BlendMode, 22>{});
    default: return body(std::integral_constant<BlendMode, blend_mode_none_replace>{});
    }
}

// S = S blended with E by `mode`, unpremultiplied, in channel units: blend_pixel_as for a mode
// known only at run time (one switch per call).
template <int Max>
void blend_pixel(ArithPixel<Max>& source, const ArithPixel<Max>& effect, BlendMode mode)
{
    with_blend_mode(mode, [&](auto fixed) {
        blend_pixel_as<decltype(fixed)::value, Max>(source, effect);
    });
}

// The store's colour step on P (an arithmetic pixel or PixelLanes): premultiplied when the output
// is, then clamped: integer depths into [0, Max], float only below 0.
template <int Max, class P>
QV_LANES_INLINE void prepare_store_lanes(P& p, bool output_premultiplied)
{
    using D = ChannelLanes<P>;
    if (output_premultiplied)
        premultiply_lanes<Max>(p);
    if constexpr (Max == 1) {
        p.r = p.r < 0.0 ? splat<D>(0.0) : p.r;
        p.g = p.g < 0.0 ? splat<D>(0.0) : p.g;
        p.b = p.b < 0.0 ? splat<D>(0.0) : p.b;
    } else {
        clamp_rgb_lanes<Max>(p);
    }
}

// Writes the blended pixel R into one output pixel. When the output image is premultiplied R is
// premultiplied first. Colour is clamped: the integer depths into [0, Max], float only below 0
// (values above 1 are kept). Alpha is not clamped by this step; the integer store
// (store_component) truncates toward zero but for the rounding noise just below a whole code
// and, so that no value outside the component's range is ever converted, brings an alpha outside
// [0, Max] (which only an effect alpha above full scale produces) to the nearer end, NaN to 0.
// Float channels are rounded to single precision.
//
// Forced inline: the composites store a pixel per step of their span loops, and a call takes the
// pixel by value through memory, written as four doubles and read back as two pairs, which the
// processor cannot forward and waits for.
template <class OutputPixel>
QV_LANES_INLINE void store_composite_pixel(ArithPixelOf<OutputPixel> result, OutputPixel& output,
                                           bool output_premultiplied)
{
    prepare_store_lanes<OutputPixel::max_value>(result, output_premultiplied);
    store_pixel(output, result);
}
