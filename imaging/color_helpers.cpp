#include "imaging/color_helpers.h"

#include <cmath>

double rec709_encode(double x)
{
    if (x >= rec709_linear_threshold)
        return std::pow(x, rec709_exponent) * rec709_gain - rec709_offset;
    return x * rec709_linear_slope;
}

double rec709_decode(double x)
{
    if (x > rec709_encoded_threshold)
        return std::pow((x + rec709_offset) * rec709_inverse_gain, rec709_inverse_exponent);
    return x * rec709_inverse_slope;
}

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
