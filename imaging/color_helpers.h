#pragma once
// Scalar colour maths shared by the pixel types and the composite blocks.
//
// Everything here works on plain doubles. Values are fractions of full scale (0 .. 1) unless a
// function says otherwise; nothing clamps, so values outside [0, 1] pass through the formulas
// as they are. The results are pinned to the rounding: every sum is formed in the grouping
// written below (the project builds without floating-point contraction), so a value computes
// the same on every machine. The Rec. 709 transfer, which the pixel types apply too, has its own
// header (rec709_transfer.h), brought in here for them.

#include "imaging/double_lanes.h"
#include "imaging/rec709_transfer.h"

// Luminance weights of red, green and blue; they add up to 1. Every luminance in the system
// (the arithmetic pixel's, the weight filter's, the selection's) uses these three.
constexpr double luminance_weight_red = 0.292687786;
constexpr double luminance_weight_green = 0.552149646;
constexpr double luminance_weight_blue = 0.155162568;

// (0.292687786 r + 0.552149646 g) + 0.155162568 b, summed in that grouping; D a double or lanes
// of doubles (double_lanes.h), each lane summed alike.
template <class D>
QV_LANES_INLINE D weighted_rgb_sum_lanes(D r, D g, D b)
{
    return (luminance_weight_red * r + luminance_weight_green * g) + luminance_weight_blue * b;
}

inline double weighted_rgb_sum(double r, double g, double b)
{
    return weighted_rgb_sum_lanes(r, g, b);
}

// Hue in [0, 6) (0 red, 2 green, 4 blue), saturation and lightness.
struct HslColor {
    double hue = 0.0;
    double saturation = 0.0;
    double lightness = 0.0;
};

struct RgbColor {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
};

// r, g, b normally in [0, 1]. A grey gives hue 0 and saturation 0.
HslColor rgb_to_hsl(double r, double g, double b);

// rgb_to_hsl over a span of colours held channel by channel: hue[i], saturation[i] and
// lightness[i] of (r[i], g[i], b[i]), with rgb_to_hsl's bits, NaN and infinities included.
// Several colours at a time, without a branch per colour (a picture's colours pick rgb_to_hsl's
// branches unpredictably), and, where the compiler can, also built for AVX2, picked when the
// program loads. A count of 0 or less does nothing.
void rgb_to_hsl_span(const double* r, const double* g, const double* b, double* hue,
                     double* saturation, double* lightness, int count);

// Inverse of rgb_to_hsl. The hue is wrapped once into [0, 6] (below 0: + 6; above 6: - 6).
// Each result is rounded to single precision and returned as a double.
RgbColor hsl_to_rgb(double hue, double saturation, double lightness);
