#pragma once
// What the volumetric light's two ray passes (VolumetricsStraightFilter, VolumetricsSmoothFilter)
// share: their settings and the decay of light along a ray.
//
// Both passes let the light of a pixel fade by a constant factor k per pixel step away from it,
// so that after A steps only 2^-10 of it is left. A, the reach of a ray, is the image diagonal in
// pixels scaled by the squared "ray length" and by 1.25:
//     A = L x L x sqrt(W^2 + H^2) x 1.25          (double precision, in this order)
// The straight pass takes k = 2^(-10 / A); the smooth pass, which propagates whole pixel steps,
// first truncates A to a whole number of steps n and takes k = 2^(-10 / n). Either way k never
// drops below min_ray_decay: a ray length of 0 (or a reach below one step) leaves each pixel
// practically its own light.

#include <cmath>
#include <cstdint>

// Settings of a volumetric ray pass, filled by the effect pass; each filter keeps a copy.
struct VolumetricsRaySettings {
    double ray_length = 0.0;  // 0 .. 1
    // Light origin, whole pixels in the render's shared top-down frame of the views' x and y;
    // it may lie anywhere, also far outside the image.
    int origin_x = 0;
    int origin_y = 0;
};

// The share of the light left after a full reach: 2^-10.
constexpr double ray_reach_falloff = 0.0009765625;
// The smallest decay factor per step.
constexpr double min_ray_decay = 0.0001;

// A, the reach of a ray in pixel steps, for ray length `ray_length` on a width x height image.
inline double ray_reach(double ray_length, int width, int height)
{
    const double w = width;
    const double h = height;
    return ray_length * ray_length * std::sqrt(w * w + h * h) * 1.25;
}

// k of the straight pass: 2^-10 after A steps; min_ray_decay when A is not positive (or NaN).
inline double straight_ray_decay(double reach)
{
    if (!(reach > 0.0))
        return min_ray_decay;
    return std::fmax(std::pow(ray_reach_falloff, 1.0 / reach), min_ray_decay);
}

// k of the smooth pass: 2^-10 after n = trunc(A) steps; min_ray_decay when n is 0 (or A NaN).
// n stays a double: it is the truncated reach exactly, and a reach beyond any int needs no
// conversion.
inline double smooth_ray_decay(double reach)
{
    if (!(reach >= 1.0))
        return min_ray_decay;
    const double steps = std::trunc(reach);
    return std::fmax(std::pow(ray_reach_falloff, 1.0 / steps), min_ray_decay);
}
