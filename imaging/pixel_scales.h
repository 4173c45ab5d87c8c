#pragma once
// Rounding a per-frame value to single precision, and the pixel scales of the effects that
// measure distances in full-resolution, square pixels.
//
// single_precision(v) is v rounded to the nearest float, as a double. The rounding goes through a
// volatile float: GCC 12's SLP vectoriser, pairing two double -> float -> double round trips that
// sit side by side (two pixel scales, four channel weights), computes the pair as doubles and
// drops the rounding. Settings are converted once per frame, so the one store and load cost
// nothing; inner loops never call this.
//
// pixel_scales(output): pixel aspect / render scale x and 1 / render scale y of the output image,
// each computed in double and rounded to single precision. Distances of the rendered image times
// these are distances of the full-resolution image with square pixels: at render scale 0.5 both
// are 2, with pixel aspect 2 at full scale x is 2 and y is 1.

#include "framework/image_descriptor.h"

inline double single_precision(double v)
{
    volatile float rounded = static_cast<float>(v);
    return rounded;
}

struct PixelScales {
    double x = 1.0;
    double y = 1.0;
};

inline PixelScales pixel_scales(const ImageDescriptor& output)
{
    return PixelScales{single_precision(output.pixel_aspect / output.render_scale_x),
                       single_precision(1.0 / output.render_scale_y)};
}
