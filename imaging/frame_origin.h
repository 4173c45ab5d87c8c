#pragma once
// The point an effect's rays or falloff start from ("origin"), in pixels of the render's shared
// frame, brought into a range every pass can work with.
//
// A host may hand any double for a point parameter: far beyond the picture, infinite or not a
// number. bounded_frame_origin brings a coordinate into +-frame_origin_limit (NaN: 0) before any
// pass truncates it to a whole pixel, so the conversion to int is always defined. Every origin
// so moved lies far outside any image an effect renders (the limit is far beyond the largest
// frame a host allocates), and within the limit the pixel and fraction arithmetic of a double
// stays exact to far below a pixel.

#include <cmath>

// Largest origin coordinate the effects work with, in pixels.
constexpr double frame_origin_limit = 1e9;

inline double bounded_frame_origin(double v)
{
    if (std::isnan(v))
        return 0.0;
    if (v > frame_origin_limit)
        return frame_origin_limit;
    if (v < -frame_origin_limit)
        return -frame_origin_limit;
    return v;
}
