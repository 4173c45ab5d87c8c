#include "imaging/color_helpers.h"

#include <cmath>
#include <cstring>

#include "imaging/double_lanes.h"

HslColor rgb_to_hsl(double r, double g, double b)
{
    HslColor hsl;
    const double largest = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const double smallest = r < g ? (r < b ? r : b) : (g < b ? g : b);
    hsl.lightness = (largest + smallest) * 0.5;
    if (largest == smallest)
        return hsl;

    const double d = largest - smallest;
    hsl.saturation = hsl.lightness > 0.5 ? d / ((-largest - smallest) + 2.0)
                                         : d / (largest + smallest);
    double hue;
    if (r == largest)
        hue = (g - b) / d;
    else if (g == largest)
        hue = (b - r) / d + 2.0;
    else
        hue = (r - g) / d + 4.0;
    if (hue < 0)
        hue += 6.0;
    hsl.hue = hue;
    return hsl;
}

namespace color_helpers_detail {

#if QV_DOUBLE_LANES
// rgb_to_hsl on four colours side by side: every branch of the scalar code becomes a choice
// between lanes computed with the same operations, so each lane has the scalar code's bits. The
// hue's three quotients share one division (their numerators chosen first), and the red one adds
// no offset, as -0 + 0 would be +0.
inline __attribute__((always_inline)) void rgb_to_hsl_lanes(DoubleLanes r, DoubleLanes g,
                                                            DoubleLanes b, DoubleLanes& hue,
                                                            DoubleLanes& saturation,
                                                            DoubleLanes& lightness)
{
    const DoubleLanes zero = {0.0, 0.0, 0.0, 0.0};
    const DoubleLanes largest = r > g ? (r > b ? r : b) : (g > b ? g : b);
    const DoubleLanes smallest = r < g ? (r < b ? r : b) : (g < b ? g : b);
    lightness = (largest + smallest) * 0.5;
    const MaskLanes grey = largest == smallest;
    const DoubleLanes d = largest - smallest;
    const DoubleLanes denominator =
        lightness > 0.5 ? (-largest - smallest) + 2.0 : largest + smallest;
    saturation = grey ? zero : d / denominator;
    const MaskLanes red = r == largest;
    const MaskLanes green = g == largest;
    const DoubleLanes numerator = red ? g - b : (green ? b - r : r - g);
    const DoubleLanes offset = green ? DoubleLanes{2.0, 2.0, 2.0, 2.0}
                                     : DoubleLanes{4.0, 4.0, 4.0, 4.0};
    const DoubleLanes quotient = numerator / d;
    DoubleLanes h = red ? quotient : quotient + offset;
    h = h < 0 ? h + 6.0 : h;
    hue = grey ? zero : h;
}
#endif

// The span loop, with external linkage for target_clones' resolver (as pow_span's). A
// ThreadSanitizer build keeps the baseline one: the resolver runs before its runtime is ready.
#if QV_DOUBLE_LANES && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void rgb_to_hsl_span_lanes(const double* r, const double* g, const double* b, double* hue,
                           double* saturation, double* lightness, int count)
{
    int i = 0;
#if QV_DOUBLE_LANES
    for (; i + double_lane_count <= count; i += double_lane_count) {
        DoubleLanes vr, vg, vb, h, s, l;
        std::memcpy(&vr, r + i, sizeof vr);
        std::memcpy(&vg, g + i, sizeof vg);
        std::memcpy(&vb, b + i, sizeof vb);
        rgb_to_hsl_lanes(vr, vg, vb, h, s, l);
        std::memcpy(hue + i, &h, sizeof h);
        std::memcpy(saturation + i, &s, sizeof s);
        std::memcpy(lightness + i, &l, sizeof l);
    }
#endif
    for (; i < count; ++i) {
        const HslColor hsl = rgb_to_hsl(r[i], g[i], b[i]);
        hue[i] = hsl.hue;
        saturation[i] = hsl.saturation;
        lightness[i] = hsl.lightness;
    }
}

}  // namespace color_helpers_detail

void rgb_to_hsl_span(const double* r, const double* g, const double* b, double* hue,
                     double* saturation, double* lightness, int count)
{
    color_helpers_detail::rgb_to_hsl_span_lanes(r, g, b, hue, saturation, lightness, count);
}

namespace {

// One channel of the hue ramp: rising over [0, 1), full over [1, 3), falling over [3, 4), low
// from 4 on.
double hue_channel(double x, double m1, double m2)
{
    if (x < 1.0)
        return (m2 - m1) * x + m1;
    if (x < 3.0)
        return m2;
    if (x < 4.0)
        return (4.0 - x) * (m2 - m1) + m1;
    return m1;
}

// Wrapped once: exactly 6 stays 6 (and so reads m1, as hue 0 would for that channel's ramp).
double wrap_hue_once(double x)
{
    if (x < 0.0)
        return x + 6.0;
    if (x > 6.0)
        return x - 6.0;
    return x;
}

double single(double value)
{
    return static_cast<double>(static_cast<float>(value));
}

}  // namespace

RgbColor hsl_to_rgb(double hue, double saturation, double lightness)
{
    const double l = lightness;
    const double s = saturation;
    const double m2 = l > 0.5 ? (l + s) - l * s : (s + 1.0) * l;
    RgbColor rgb;
    if (s == 0.0) {
        rgb.r = rgb.g = rgb.b = single(l);
        return rgb;
    }
    const double m1 = (l + l) - m2;
    rgb.r = single(hue_channel(wrap_hue_once(hue + 2.0), m1, m2));
    rgb.g = single(hue_channel(wrap_hue_once(hue), m1, m2));
    rgb.b = single(hue_channel(wrap_hue_once(hue - 2.0), m1, m2));
    return rgb;
}
