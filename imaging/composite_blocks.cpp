#include "imaging/composite_blocks.h"

#include <cmath>

namespace {

// The exponent of the saturation damping: high enough that k^n vanishes for every k even
// slightly below 1, so only k = 1 keeps its full strength regardless of the colour.
constexpr unsigned long saturation_damping_exponent = 100000000;

// Base of the damping by colour distance: 1 - 1e-8^d is 0 for grey and near 1 from d = 0.5 on.
constexpr double saturation_damping_base = 1e-8;

double largest_difference(const RgbColor& c)
{
    const double rg = std::fabs(c.r - c.g);
    const double rb = std::fabs(c.r - c.b);
    const double gb = std::fabs(c.g - c.b);
    const double d = rg > rb ? rg : rb;
    return d > gb ? d : gb;
}

double damped_saturation_bias(double k, const RgbColor& color, SaturationDampingOrder order)
{
    const double p = power_by_squaring(k, saturation_damping_exponent);
    const double q = std::pow(saturation_damping_base, largest_difference(color));
    if (order == SaturationDampingOrder::expanded)
        return k * p + k * (1.0 - q) * (1.0 - p);
    return k * (p + (1.0 - q) * (1.0 - p));
}

}  // namespace

double power_by_squaring(double base, unsigned long exponent)
{
    double result = 1.0;
    while (exponent != 0) {
        if (exponent & 1UL)
            result *= base;
        exponent >>= 1;
        if (exponent != 0)
            base *= base;
    }
    return result;
}

RgbColor color_bias(const RgbColor& color, double bias_hue, double bias_saturation,
                    double bias_lightness, SaturationDampingOrder order)
{
    const HslColor hsl = rgb_to_hsl(color.r, color.g, color.b);
    double h = hsl.hue;
    double s = hsl.saturation;

    double k = bias_saturation;
    if (k > 0)
        k = damped_saturation_bias(k, color, order);
    if (h != 0.0)
        s = k > 0 ? s + (1.0 - s) * k : s * (1.0 + k);

    h = h + 3.0 * bias_hue;
    if (h > 6.0)
        h = h - 6.0;
    else if (h < 0.0)
        h = h + 6.0;

    RgbColor rgb = hsl_to_rgb(h, s, hsl.lightness);
    const double m = bias_lightness;
    if (m >= 0) {
        rgb.r = rgb.r + (1.0 - rgb.r) * m;
        rgb.g = rgb.g + (1.0 - rgb.g) * m;
        rgb.b = rgb.b + (1.0 - rgb.b) * m;
    } else {
        rgb.r = rgb.r * (1.0 + m);
        rgb.g = rgb.g * (1.0 + m);
        rgb.b = rgb.b * (1.0 + m);
    }
    return rgb;
}
