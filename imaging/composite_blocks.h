#pragma once
// Composite colour blocks: the steps that shape an effect pixel before it is blended over the
// source (blend_mode.h).
//
// The radial blur, the volumetric light and the highlight bloom each build an effect pixel E
// per output pixel and run some of these blocks on it, always in this order:
//     apply_light_color, apply_contrast, clamp_effect_pixel, apply_gamma,
//     apply_channel_control (then clamp_effect_pixel again, except in the highlight bloom),
//     apply_color_bias
// Which blocks run, and with which variant, is the effect's choice; each block is written once.
//
// Contract:
//  - E is an arithmetic pixel in channel units of the depth (0 .. Max; Max = 255, 65535, 1).
//    Until apply_gamma E is premultiplied; apply_gamma unpremultiplies it.
//  - Each block works in place, reads only its arguments, keeps no state, allocates nothing and
//    cannot fail. Values are not tested for being finite: NaN and infinities follow the
//    formulas (and the integer depths' clamp turns them into 0 or Max), except that the gamma
//    step takes colour below 0 and NaN as 0.
//  - A block that works on fractions multiplies by the double nearest 1/Max and back by Max;
//    the float depth does not scale.
//  - In the float depth no block clamps colour above full scale; alpha alone is clamped, to
//    0 .. 1, and colour below 0 at the gamma step.
//
// Each block's maths is written once, as a template on the lane type (the *_lanes steps below,
// pixel_rgb.h's colour steps): the named block is that template at one pixel, and the composite
// runs the same template on groups of pixels side by side (composite_lanes.h), so a pixel gets
// the same bits either way.

#include <limits>

#include "framework/parameter_block_values.h"
#include "imaging/color_helpers.h"
#include "imaging/double_lanes.h"
#include "imaging/gamma_table.h"
#include "imaging/pixel_rgb.h"
#include "imaging/pixel_scales.h"

// ---- settings of the blocks, from the shared parameter blocks' values ----

// How an effect keeps a block's values: as the host hands them out, or each rounded to single
// precision (and held as a double). Every effect fixed its own choice per block when its
// renders were first published; the conversions below take it as an argument.
enum class ValuePrecision { as_read, single };

// The light colour block's settings. The initialisers leave E unchanged.
struct LightColorSettings {
    RgbColor low{1.0, 1.0, 1.0};
    RgbColor high{1.0, 1.0, 1.0};
    double color_balance = 0.0;
};

// The channel control block's settings; apply_channel_control runs only when enabled.
struct ChannelControlSettings {
    bool enabled = false;
    double red = 1.0;
    double green = 1.0;
    double blue = 1.0;
    double alpha = 1.0;
};

// How the damped saturation bias k (P + (1 - q) (1 - P)) is summed, q = pow(1e-8, d). The two
// orders give the same value up to the last bit; each effect keeps the one it was tuned with.
enum class SaturationDampingOrder {
    factored,  // k x (P + (1 - q) x (1 - P)): radial blur, volumetric light
    expanded,  // k x P + k x (1 - q) x (1 - P): highlight bloom
};

// The colour bias block's settings; apply_color_bias runs only when enabled.
struct ColorBiasSettings {
    bool enabled = false;
    double hue = 0.0;
    double saturation = 0.0;
    double lightness = 0.0;
    SaturationDampingOrder order = SaturationDampingOrder::factored;
};

namespace composite_detail {

inline double kept(double value, ValuePrecision precision)
{
    return precision == ValuePrecision::single ? single_precision(value) : value;
}

}  // namespace composite_detail

// The colours as read (they are doubles in every effect); the balance at `precision`.
inline LightColorSettings light_color_settings(const LightColorValues& values,
                                               ValuePrecision precision)
{
    LightColorSettings s;
    s.low = RgbColor{values.low_color[0], values.low_color[1], values.low_color[2]};
    s.high = RgbColor{values.high_color[0], values.high_color[1], values.high_color[2]};
    s.color_balance = composite_detail::kept(values.color_balance, precision);
    return s;
}

// The four weights at `precision`.
inline ChannelControlSettings channel_control_settings(const ChannelControlValues& values,
                                                       ValuePrecision precision)
{
    using composite_detail::kept;
    ChannelControlSettings s;
    s.enabled = values.enable;
    s.red = kept(values.red, precision);
    s.green = kept(values.green, precision);
    s.blue = kept(values.blue, precision);
    s.alpha = kept(values.alpha, precision);
    return s;
}

// The three biases at `precision`, summed in `order`.
inline ColorBiasSettings color_bias_settings(const ColorBiasValues& values,
                                             ValuePrecision precision,
                                             SaturationDampingOrder order)
{
    using composite_detail::kept;
    ColorBiasSettings s;
    s.enabled = values.enable;
    s.hue = kept(values.hue, precision);
    s.saturation = kept(values.saturation, precision);
    s.lightness = kept(values.lightness, precision);
    s.order = order;
    return s;
}

// ---- the blocks ----

// apply_light_color's values as a frame fixes them: t' = scale x t + shift (b >= 0: (1 - b) t +
// b; b < 0: (1 + b) t, no shift added), and the mix's (high - low).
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

// Tints E by its own brightness. t = luminance(E) / Max, shifted by the balance b
// (b >= 0: (1 - b) t + b; b < 0: (1 + b) t); the factor is `low` for t < 0.5, `high` for
// t > 1 and otherwise the mix (high - low) f + low with f = (t - 0.5) x 2. A NaN t
// is neither below 0.5 nor above 1 and so takes the mix (and makes the colour NaN). Colour is
// multiplied by the factor; alpha is kept.
template <int Max, class P>
QV_LANES_INLINE void light_color_lanes(P& p, const LightColorLanes& c)
{
    using D = ChannelLanes<P>;
    D t = luminance_lanes<Max>(p) * ArithPixel<Max>::inverse_full_scale;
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

template <int Max>
QV_LANES_INLINE void apply_light_color(ArithPixel<Max>& effect, const LightColorSettings& settings)
{
    light_color_lanes<Max>(effect, LightColorLanes(settings));
}

template <int Max>
QV_LANES_INLINE void apply_light_color(ArithPixel<Max>& effect, const RgbColor& low,
                                       const RgbColor& high, double color_balance)
{
    apply_light_color<Max>(effect, LightColorSettings{low, high, color_balance});
}

// Each colour channel c becomes c + (c + Max/2) x contrast. The fixed point is -Max/2, not mid
// grey: contrast also brightens. Alpha is kept.
template <int Max, class P>
QV_LANES_INLINE void contrast_lanes(P& p, double contrast)
{
    constexpr double half = ArithPixel<Max>::full_scale * 0.5;  // 127.5, 32767.5 or 0.5
    p.r = p.r + (p.r + half) * contrast;
    p.g = p.g + (p.g + half) * contrast;
    p.b = p.b + (p.b + half) * contrast;
}

template <int Max>
QV_LANES_INLINE void apply_contrast(ArithPixel<Max>& effect, double contrast)
{
    contrast_lanes<Max>(effect, contrast);
}

// Integer depths: all four channels into [0, Max] (NaN becomes Max), which also keeps the gamma
// table index in range. Float: alpha into [0, 1]; colour is not clamped, so light above full
// scale carries through.
template <int Max, class P>
QV_LANES_INLINE void clamp_effect_lanes(P& p)
{
    using D = ChannelLanes<P>;
    if constexpr (Max == 1) {
        p.a = p.a < 0.0 ? splat<D>(0.0) : (p.a > 1.0 ? splat<D>(1.0) : p.a);
    } else {
        p.a = clamp_channel_lanes<Max>(p.a);
        clamp_rgb_lanes<Max>(p);
    }
}

template <int Max>
QV_LANES_INLINE void clamp_effect_pixel(ArithPixel<Max>& effect)
{
    clamp_effect_lanes<Max>(effect);
}

// Alpha raised to the largest colour channel (at most Max), then E unpremultiplied: every
// gamma's end.
template <int Max, class P>
QV_LANES_INLINE void raise_alpha_unpremultiply_lanes(P& p)
{
    raise_alpha_lanes<Max>(p);
    unpremultiply_lanes<Max>(p);
}

// Integer depths: each colour channel replaced by its gamma_table entry (gamma_table.h; the
// lookup clamps the index, so a caller that skipped the clamp still reads inside the table).
// Then alpha is raised to the largest colour channel (at most Max) and E unpremultiplied.
template <int Max, class P>
QV_LANES_INLINE void gamma_table_lanes(P& p, const float* gamma_table)
{
    static_assert(Max != 1, "the float depth raises to the power per pixel");
    p.r = gamma_lookup_lanes<Max>(gamma_table, p.r);
    p.g = gamma_lookup_lanes<Max>(gamma_table, p.g);
    p.b = gamma_lookup_lanes<Max>(gamma_table, p.b);
    raise_alpha_unpremultiply_lanes<Max>(p);
}

template <int Max>
QV_LANES_INLINE void apply_gamma(ArithPixel<Max>& effect, const float* gamma_table)
{
    gamma_table_lanes<Max>(effect, gamma_table);
}

// The float depth's gamma input: colour below 0, and NaN, becomes 0. A negative effect value
// (a blur's rounding leaves a few just below 0) raised to a power that is not whole would be
// NaN; the integer depths' clamp already keeps their table lookups at 0 or above. Every variant
// of the float gamma starts here, so a gamma of exactly 1 (which skips the powers) agrees with
// one a hair away from it.
template <class P>
QV_LANES_INLINE void clamp_gamma_input_lanes(P& p)
{
    using D = ChannelLanes<P>;
    p.r = p.r > 0.0 ? p.r : splat<D>(0.0);
    p.g = p.g > 0.0 ? p.g : splat<D>(0.0);
    p.b = p.b > 0.0 ? p.b : splat<D>(0.0);
}

QV_LANES_INLINE void clamp_gamma_input(ArithPixel<1>& effect)
{
    clamp_gamma_input_lanes(effect);
}

// Whether inverse_gamma is a "gamma" of 0's: +infinity.
inline bool gamma_is_zero(double inverse_gamma)
{
    return inverse_gamma > std::numeric_limits<double>::max();
}

// The float depth's "gamma" 0 on a gamma input c (0 or above, never NaN): 0 below full scale, 1
// from full scale up. The power to +infinity gives the same below and at full scale, but makes
// light above it infinite, which several blends turn into no colour at all (infinity less
// infinity); the integer depths' table maps everything from full scale up to full scale.
QV_LANES_INLINE double gamma_zero_step(double c)
{
    return c < 1.0 ? 0.0 : 1.0;
}

// Float depth: colour clamped below 0 (clamp_gamma_input), each colour channel raised to
// inverse_gamma (1 / "gamma") with the maths library's pow, then Rec. 709 encoded when
// gamma_correction is set (the radial blur's "gamma correction"; the other effects pass false).
// A "gamma" of 0 makes inverse_gamma +infinity: values below 1 become 0 and the others 1
// (gamma_zero_step). Then alpha is raised and E unpremultiplied.
inline void apply_gamma(ArithPixel<1>& effect, double inverse_gamma, bool gamma_correction)
{
    clamp_gamma_input(effect);
    if (gamma_is_zero(inverse_gamma)) {
        effect.r = gamma_zero_step(effect.r);
        effect.g = gamma_zero_step(effect.g);
        effect.b = gamma_zero_step(effect.b);
    } else {
        effect.pow_rgb(inverse_gamma);
    }
    if (gamma_correction)
        effect.rec709_encode();
    raise_alpha_unpremultiply_lanes<1>(effect);
}

// Alpha, red, green and blue multiplied by their factors (the effect's "channel ..." values).
template <class P>
QV_LANES_INLINE void channel_control_lanes(P& p, const ChannelControlSettings& c)
{
    p.a *= c.alpha;
    p.r *= c.red;
    p.g *= c.green;
    p.b *= c.blue;
}

template <int Max>
QV_LANES_INLINE void apply_channel_control(ArithPixel<Max>& effect,
                                           const ChannelControlSettings& settings)
{
    channel_control_lanes(effect, settings);
}

template <int Max>
QV_LANES_INLINE void apply_channel_control(ArithPixel<Max>& effect, double red, double green,
                                           double blue, double alpha)
{
    apply_channel_control<Max>(effect, ChannelControlSettings{true, red, green, blue, alpha});
}

// Colour bias on colour fractions r, g, b (alpha is not involved):
//  1. (h, s, l) = rgb_to_hsl(r, g, b).
//  2. A positive saturation bias k is damped near grey: d = the largest of |r - g|, |r - b|,
//     |g - b|; P = k^100000000 by repeated squaring (exactly 1 for k = 1, 0 for every k a
//     little below 1); k = k (P + (1 - 10^(-8d)) (1 - P)). Full strength at k = 1; otherwise
//     nothing for grey, about 84 % at d = 0.1.
//  3. Unless h is exactly 0 (every grey, and every colour whose red is largest with green equal
//     to blue): s = s + (1 - s) k for k > 0, else s (1 + k).
//  4. h = h + 3 x hue bias, wrapped once (above 6: - 6, else below 0: + 6).
//  5. (r, g, b) = hsl_to_rgb(h, s, l); each c = c + (1 - c) m for m = lightness bias >= 0, else
//     c (1 + m).
RgbColor color_bias(const RgbColor& color, double bias_hue, double bias_saturation,
                    double bias_lightness,
                    SaturationDampingOrder order = SaturationDampingOrder::factored);

// base^exponent by repeated squaring: the exact sequence of roundings the saturation damping
// was tuned with, and no pow call.
double power_by_squaring(double base, unsigned long exponent);

// E's colour shifted in hue, saturation and lightness by color_bias, through fractions of Max.
// The highlight bloom holds its three biases in single precision; it passes them widened.
template <int Max>
void apply_color_bias(ArithPixel<Max>& effect, double bias_hue, double bias_saturation,
                      double bias_lightness,
                      SaturationDampingOrder order = SaturationDampingOrder::factored)
{
    using Pixel = ArithPixel<Max>;
    constexpr double inv = Pixel::inverse_full_scale;
    const RgbColor biased =
        color_bias(RgbColor{effect.r * inv, effect.g * inv, effect.b * inv}, bias_hue,
                   bias_saturation, bias_lightness, order);
    effect.r = biased.r * Pixel::full_scale;
    effect.g = biased.g * Pixel::full_scale;
    effect.b = biased.b * Pixel::full_scale;
}

template <int Max>
void apply_color_bias(ArithPixel<Max>& effect, const ColorBiasSettings& settings)
{
    apply_color_bias<Max>(effect, settings.hue, settings.saturation, settings.lightness,
                          settings.order);
}
