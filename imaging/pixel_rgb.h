#pragma once
// Pixel types of the imaging core.
//
// PixelRGB<Layout, T, C, W, Max> is one pixel: components of type T in the memory order Layout
// gives (every image uses R, G, B, A), with a fifth float, the accumulated weight of a ray pass,
// when W is 1. Max is the full-scale value of one channel in this pixel's units: 255 for 8-bit,
// 65535 for 16-bit, 1 for float host images. Work images are float but keep the Max of the
// render depth, so the 8-bit path computes in floats from 0 to 255. Nothing clamps a float
// component: values below 0 or above Max pass through.
//
// The roles, per render depth (Max = 255, 65535 or 1):
//   host pixel          Pixel8, Pixel16, PixelFloat (unsigned char, unsigned short, float)
//   work pixel          WorkPixel<Max>         four floats, 16 bytes
//   accumulation pixel  AccumPixel<Max>        four floats and a weight, 20 bytes
//   arithmetic pixel    ArithPixel<Max>        four doubles r, g, b, a; the colour helpers
// A pass loads a view pixel into an arithmetic pixel (load_pixel: every component widened to
// double), computes, and stores it back (store_pixel, the one store of every plug-in: integers
// clamped and truncated toward zero but for the rounding noise just below a whole code, floats
// rounded to single precision and kept finite; the rule is stated at store_component).
//
// The colour helpers are members of the arithmetic pixel. Where a helper multiplies by 1/Max it
// uses inverse_full_scale, the double nearest 1/255 or 1/65535 (for Max 1 the product by 1 is
// exact, so one formula serves all three); where it divides Max by a value, it divides.

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "imaging/color_helpers.h"
#include "imaging/double_lanes.h"

// Index of the R, G, B and A component inside a pixel.
template <int R, int G, int B, int A>
struct LayoutRGBAPixel {
    static constexpr int r_index = R;
    static constexpr int g_index = G;
    static constexpr int b_index = B;
    static constexpr int a_index = A;
};

using LayoutRGBA = LayoutRGBAPixel<0, 1, 2, 3>;

template <class Layout, class T, int C, int W, int Max>
struct PixelRGB;

// ---- the arithmetic pixel's colour steps, written once for a pixel or a group of pixels ----
//
// Each takes P, four channels r, g, b, a of one lane type D: the arithmetic pixel (D = double,
// one pixel; its members below are these steps) or PixelLanes<D> (D = DoubleLanes, neighbouring
// pixels side by side, as the composite runs them). A branch of the one-pixel rule is a select
// between values computed in every lane, with the rule's own comparisons, so NaN takes the same
// way and a pixel in a lane has the bits it has alone. Values computed and not selected (a
// division by an alpha of 0, say) are discarded; nothing traps. Max is the full scale.

// A group of pixels' channels, one D each.
template <class D>
struct PixelLanes {
    D r, g, b, a;
};

// The lane type of P's channels.
template <class P>
using ChannelLanes = typename std::remove_cv<decltype(P::r)>::type;

// c into [0, Max]: below 0: 0; not at most Max (NaN too): Max.
template <int Max, class D>
QV_LANES_INLINE D clamp_channel_lanes(D c)
{
    constexpr double full = Max;
    return c < 0.0 ? splat<D>(0.0) : (c <= full ? c : splat<D>(full));
}

// The largest of r, g, b (a NaN loses each comparison it is the left side of).
template <class P>
QV_LANES_INLINE ChannelLanes<P> largest_rgb_lanes(const P& p)
{
    const ChannelLanes<P> rg = p.r > p.g ? p.r : p.g;
    return rg > p.b ? rg : p.b;
}

// Alpha-weighted luminance in channel units: weighted_rgb_sum x a x (1/Max).
template <int Max, class P>
QV_LANES_INLINE ChannelLanes<P> luminance_lanes(const P& p)
{
    return weighted_rgb_sum_lanes(p.r, p.g, p.b) * p.a * (1.0 / Max);
}

// Colour times f where `scaled`, else kept.
template <class P, class Mask, class D>
QV_LANES_INLINE void scale_rgb_where(P& p, Mask scaled, D f)
{
    p.r = scaled ? p.r * f : p.r;
    p.g = scaled ? p.g * f : p.g;
    p.b = scaled ? p.b * f : p.b;
}

// Colour times Max / a where a is positive.
template <int Max, class P>
QV_LANES_INLINE void unpremultiply_lanes(P& p)
{
    constexpr double full = Max;
    scale_rgb_where(p, p.a > 0.0, full / p.a);
}

// Colour times the alpha fraction a x (1/Max).
template <int Max, class P>
QV_LANES_INLINE void premultiply_lanes(P& p)
{
    const ChannelLanes<P> f = p.a * (1.0 / Max);
    p.r *= f;
    p.g *= f;
    p.b *= f;
}

// Alpha up to the largest colour channel where that exceeds it, at most to Max.
template <int Max, class P>
QV_LANES_INLINE void raise_alpha_lanes(P& p)
{
    using D = ChannelLanes<P>;
    constexpr double full = Max;
    const D m = largest_rgb_lanes(p);
    p.a = m > p.a ? (m > full ? splat<D>(full) : m) : p.a;
}

// With a >= m (m the largest colour) colour times Max / a where a is positive; else, when
// m >= Max or m = 0, alpha Max; else alpha m and colour times Max / m.
template <int Max, class P>
QV_LANES_INLINE void unpremultiply_raise_alpha_lanes(P& p)
{
    using D = ChannelLanes<P>;
    constexpr double full = Max;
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

// r, g, b into [0, Max] by clamp_channel_lanes; alpha kept.
template <int Max, class P>
QV_LANES_INLINE void clamp_rgb_lanes(P& p)
{
    p.r = clamp_channel_lanes<Max>(p.r);
    p.g = clamp_channel_lanes<Max>(p.g);
    p.b = clamp_channel_lanes<Max>(p.b);
}

namespace pixel_detail {

template <class Layout, int C>
constexpr void check_layout()
{
    static_assert(std::is_same<Layout, LayoutRGBA>::value,
                  "every image of the system is laid out R, G, B, A");
    static_assert(C == 1, "four-channel layout only");
}

}  // namespace pixel_detail

// Host, work and arithmetic pixel (no weight component).
template <class Layout, class T, int C, int W, int Max>
struct PixelRGB {
    static_assert(W == 0, "the weighted pixel is the specialisation below");
    static_assert(Max == 255 || Max == 65535 || Max == 1, "full scale is 255, 65535 or 1");

    using layout = Layout;
    using component = T;
    static constexpr int max_value = Max;
    static constexpr bool has_weight = false;
    static constexpr double full_scale = Max;
    static constexpr double inverse_full_scale = 1.0 / Max;

    T r = 0;
    T g = 0;
    T b = 0;
    T a = 0;

    // ---- colour helpers of the arithmetic pixel (T = double) ----

    // Alpha-weighted luminance in channel units: ((0.292687786 r + 0.552149646 g)
    // + 0.155162568 b) x a x (1/Max). Opaque white gives Max, half-transparent white half of it.
    double luminance() const
    {
        check_arithmetic();
        return luminance_lanes<Max>(*this);
    }

    // Alpha rises to the largest colour channel when that exceeds it, at most to Max.
    void raise_alpha()
    {
        check_arithmetic();
        raise_alpha_lanes<Max>(*this);
    }

    // Colour divided by alpha (times Max / a); nothing happens unless alpha is positive, so
    // this never divides by zero or by a negative alpha.
    void unpremultiply()
    {
        check_arithmetic();
        unpremultiply_lanes<Max>(*this);
    }

    // Colour multiplied by the alpha fraction a x (1/Max).
    void premultiply()
    {
        check_arithmetic();
        premultiply_lanes<Max>(*this);
    }

    // Unpremultiplies; when the colour exceeds alpha (m = largest channel > a), alpha first
    // rises: to Max, colour kept, when m >= Max or m = 0; otherwise to m, and the colour is
    // scaled by Max / m so the largest channel becomes exactly Max.
    void unpremultiply_raise_alpha()
    {
        check_arithmetic();
        unpremultiply_raise_alpha_lanes<Max>(*this);
    }

    // All four channels: c + t x other.c.
    void add_scaled(const PixelRGB& other, double t)
    {
        check_arithmetic();
        a = a + t * other.a;
        r = r + t * other.r;
        g = g + t * other.g;
        b = b + t * other.b;
    }

    // r, g, b into [0, Max]; a NaN becomes Max (it is "not at most Max"). Alpha kept.
    void clamp_rgb()
    {
        check_arithmetic();
        clamp_rgb_lanes<Max>(*this);
    }

    // a, r, g, b into [0, Max], the same rule as clamp_rgb.
    void clamp()
    {
        check_arithmetic();
        a = clamp_channel(a);
        clamp_rgb();
    }

    // r, g, b raised to e with the maths library's pow.
    void pow_rgb(double e)
    {
        check_arithmetic();
        r = std::pow(r, e);
        g = std::pow(g, e);
        b = std::pow(b, e);
    }

    // r, g, b through the Rec. 709 encode, in channel units. Max 1: the scalar encode. Integer
    // full scales: x = c x (1/Max); x >= 0.018 ? Max x encode(x) : (c x (4.5/Max)) x Max, the
    // linear branch formed from c (factor 0.01764705882352941 at 255).
    void rec709_encode()
    {
        check_arithmetic();
        r = encode_channel(r);
        g = encode_channel(g);
        b = encode_channel(b);
    }

    // r, g, b linearised in channel units: Max x decode(c / Max), the linear branch formed from
    // c with the factor 1/(4.5 x Max) (0.0008714596949891067 at 255). Alpha kept.
    void rec709_decode()
    {
        check_arithmetic();
        r = decode_channel(r);
        g = decode_channel(g);
        b = decode_channel(b);
    }

    // r, g, b from a view pixel's r, g, b, each converted exactly to double; alpha kept (callers
    // read the alpha themselves).
    template <class Source>
    void assign_rgb(const Source& source)
    {
        check_arithmetic();
        r = static_cast<double>(source.r);
        g = static_cast<double>(source.g);
        b = static_cast<double>(source.b);
    }

    // Largest of r, g, b.
    double largest_rgb() const
    {
        check_arithmetic();
        return largest_rgb_lanes(*this);
    }

    // The clamp rule of clamp_rgb on one value.
    static double clamp_channel(double c) { return clamp_channel_lanes<Max>(c); }

private:
    static constexpr void check_arithmetic()
    {
        pixel_detail::check_layout<Layout, C>();
        static_assert(std::is_same<T, double>::value,
                      "colour helpers belong to the arithmetic pixel (double components)");
    }

    // 4.5 / Max and 1 / (4.5 x Max), the linear-branch factors of the integer full scales, as
    // the tables of the box blur were built with them (the 16-bit decode factor is the double
    // nearest (1/4.5)/65535, one unit in the last place from 1/(4.5 x 65535)).
    static constexpr double encode_linear_factor =
        Max == 255 ? 0.01764705882352941 : (Max == 65535 ? 6.86655985351339e-05 : 4.5);
    static constexpr double decode_linear_factor =
        Max == 255 ? 0.0008714596949891067
                   : (Max == 65535 ? 3.3908937548214267e-06 : rec709_inverse_slope);

    static double encode_channel(double c)
    {
        if constexpr (Max == 1)
            return ::rec709_encode(c);
        const double x = c * inverse_full_scale;
        if (x >= rec709_linear_threshold)
            return full_scale * (std::pow(x, rec709_exponent) * rec709_gain - rec709_offset);
        return c * encode_linear_factor * full_scale;
    }

    static double decode_channel(double c)
    {
        if constexpr (Max == 1)
            return ::rec709_decode(c);
        const double x = c * inverse_full_scale;
        if (x > rec709_encoded_threshold)
            return full_scale *
                   std::pow((x + rec709_offset) * rec709_inverse_gain, rec709_inverse_exponent);
        return full_scale * (c * decode_linear_factor);
    }
};

// Accumulation pixel of a ray pass: R, G, B, A and the accumulated weight, five floats.
template <class Layout, class T, int C, int Max>
struct PixelRGB<Layout, T, C, 1, Max> {
    static_assert(std::is_same<T, float>::value, "the weighted pixel holds floats");
    static_assert(Max == 255 || Max == 65535 || Max == 1, "full scale is 255, 65535 or 1");

    using layout = Layout;
    using component = T;
    static constexpr int max_value = Max;
    static constexpr bool has_weight = true;
    static constexpr double full_scale = Max;
    static constexpr double inverse_full_scale = 1.0 / Max;

    T r = 0;
    T g = 0;
    T b = 0;
    T a = 0;
    T weight = 0;
};

// ---- the pixel types by role ----

using Pixel8 = PixelRGB<LayoutRGBA, unsigned char, 1, 0, 255>;
using Pixel16 = PixelRGB<LayoutRGBA, unsigned short, 1, 0, 65535>;
using PixelFloat = PixelRGB<LayoutRGBA, float, 1, 0, 1>;

template <int Max>
using WorkPixel = PixelRGB<LayoutRGBA, float, 1, 0, Max>;
template <int Max>
using AccumPixel = PixelRGB<LayoutRGBA, float, 1, 1, Max>;
template <int Max>
using ArithPixel = PixelRGB<LayoutRGBA, double, 1, 0, Max>;

// The work, accumulation and arithmetic pixel of the depth a pixel belongs to.
template <class Pixel>
using WorkPixelOf = WorkPixel<Pixel::max_value>;
template <class Pixel>
using AccumPixelOf = AccumPixel<Pixel::max_value>;
template <class Pixel>
using ArithPixelOf = ArithPixel<Pixel::max_value>;

static_assert(sizeof(Pixel8) == 4 && sizeof(Pixel16) == 8 && sizeof(PixelFloat) == 16,
              "host pixels are packed RGBA");
static_assert(sizeof(WorkPixel<255>) == 16 && sizeof(AccumPixel<255>) == 20,
              "work pixels are 16 bytes, accumulation pixels 20");

// Names one pixel type as a value; the depth dispatch hands one to its body.
template <class Pixel>
struct PixelTag {
    using type = Pixel;
};

// ---- loading and storing ----

// The relative shortfall below a whole code within which the integer store takes a value for
// that code: 2^-19. Where it comes from:
//   Many stored values are means of equal values (the alpha of an opaque picture, a uniform
//   colour averaged by a blur or a mosaic) that exact arithmetic would give as a whole code n.
//   The pipelines form them with rounding, and a mean that lands a hair below n would truncate
//   to n - 1: an opaque picture came out with alpha 254 (65534) on a third of the pixels of a
//   radial blur, a see-through speckle over any background.
//   - Double pipelines (the zoom rotator's and the glass sphere's sub-sample means, the mosaic
//     plane's mean of its tiles' means) round each of a few operations by at most 2^-53 of the
//     value: measured below 2^-48 of the code.
//   - Float work images and accumulations (24-bit significand) hold values in channel units up
//     to 255 or 65535. One rounding to float is off by at most 2^-24; a float sum rounds at every
//     addition, so a mean of a float value sum over a float weight sum (the ray passes' cells,
//     the mosaic plane's cells) drifts by at most k 2^-24 after k additions, and by far less
//     where, as mostly, the roundings cancel. Measured at 8 and 16 bits on opaque pictures of
//     320 x 180 and 1920 x 1080 through all seven plug-ins at their defaults (and the mosaic
//     plane at resolution 40, antialias 3; the zoom rotator at plane 30, antialias 2), and on
//     uniform colours through the averaging effects at their defaults: at most 2^-20.2 of the
//     code (the radial blur's alpha at 1920 x 1080).
//   The bound is over twice that, 32 units of 2^-24, and stays far below a code: 65535 x 2^-19
//   is 0.125 of a code at 16 bits, 255 x 2^-19 is 0.0005 at 8 bits. A value further below a
//   whole code than the bound has a real fraction and is truncated as ever: the store does not
//   round. A sum of far more float additions than these could drift beyond the bound; it keeps
//   the truncation (the mosaic plane sums its tiles in double for that reason).
constexpr double store_noise_bound = 0x1p-19;

// The store takes the bound by one product: trunc(v x (1 + 2^-19 + 2^-38)), the factor the
// double nearest 1 / (1 - 2^-19). v reaches n exactly when v >= n (1 - 2^-19), and the product's
// rounding keeps that edge exact for every code (n (1 - 2^-19) stores n, the double below it
// n - 1; the tests check each code's edge).
constexpr double store_noise_stretch = 1.0 + 0x1p-19 + 0x1p-38;
static_assert(store_noise_stretch == 1.0 / (1.0 - store_noise_bound),
              "the stretch is the double nearest 1 / (1 - bound)");

// The integer store's rule up to the conversion, for T unsigned char or unsigned short and D a
// double or lanes of doubles: NaN and values below 0 give 0, values from the largest T up (infinity
// too) the largest, any other v gives v x store_noise_stretch, which stays below largest + 1; so
// the result always converts in range, truncated toward zero.
template <class T, class D>
QV_LANES_INLINE D integer_store_value(D v)
{
    constexpr double largest = std::numeric_limits<T>::max();
    return v > 0.0 ? (v < largest ? v * store_noise_stretch : splat<D>(largest)) : splat<D>(0.0);
}

// A component value as stored into T, the rule of every plug-in's stores:
//   integers (unsigned char, unsigned short): NaN and values below 0 store 0; values at or above
//     the largest (infinity too) store the largest (255, 65535); any other value v stores
//     n = trunc(v) + 1 when it lies within n x store_noise_bound below n (the pipelines'
//     rounding noise, above), else trunc(v): truncated toward zero (computed as
//     trunc(v x store_noise_stretch));
//   floats: rounded to single precision and always finite: NaN stores 0 and a value beyond the
//     largest float (infinities included) the largest float of its sign, so no image, and no
//     host, ever receives a non-finite pixel; every finite value that rounds to a finite float
//     keeps its bits.
// Every double is converted only once it lies inside the target's range (converting one outside
// it is undefined).
template <class T>
inline T store_component(double value)
{
    if constexpr (std::is_floating_point<T>::value) {
        // One test on the common path (NaN fails it too); the rare values go aside.
        constexpr double largest = std::numeric_limits<T>::max();
        if (!(std::fabs(value) <= largest))
            value = value != value ? 0.0 : std::copysign(largest, value);
        return static_cast<T>(value);
    } else {
        return static_cast<T>(integer_store_value<T>(value));
    }
}

#if QV_DOUBLE_LANES
// store_component<float> in every lane of a DoubleLanes, for the stores that run four values at
// once: the same rule and bits (NaN 0, beyond the largest float its sign's largest float).
inline __attribute__((always_inline)) FloatLanes store_float_lanes(DoubleLanes v)
{
    constexpr double largest = std::numeric_limits<float>::max();
    const DoubleLanes top = {largest, largest, largest, largest};
    v = v != v ? DoubleLanes{} : v;
    v = v > top ? top : v;
    v = v < -top ? -top : v;
    return __builtin_convertvector(v, FloatLanes);
}
#endif

// Every component of a view pixel widened to double (the weight, if any, is left out).
template <class Pixel>
inline ArithPixelOf<Pixel> load_pixel(const Pixel& pixel)
{
    ArithPixelOf<Pixel> result;
    result.r = static_cast<double>(pixel.r);
    result.g = static_cast<double>(pixel.g);
    result.b = static_cast<double>(pixel.b);
    result.a = static_cast<double>(pixel.a);
    return result;
}

// r, g, b, a stored into a view pixel by store_component; a weight component is not touched.
template <class Pixel, class Arith>
inline void store_pixel(Pixel& target, const Arith& value)
{
    using T = typename Pixel::component;
    target.r = store_component<T>(value.r);
    target.g = store_component<T>(value.g);
    target.b = store_component<T>(value.b);
    target.a = store_component<T>(value.a);
}
