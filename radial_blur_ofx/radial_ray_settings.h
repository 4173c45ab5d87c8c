#pragma once
// RadialRaySettings: the settings of the radial blur's two ray passes (RadialBlurFilter,
// VolumetricAbberationFilter), read once by the pipeline; each filter keeps a copy. RayWindow:
// the length of the window both passes average over at each position of a ray.

#include "imaging/double_lanes.h"
#include "imaging/ray_fan.h"

struct RadialRaySettings {
    // Where the window lies relative to the position: 0.5 behind it (towards the origin), -0.5
    // ahead of it (towards the border), 0 centred.
    double start = 0.0;
    // Window length per position of distance beyond the holdout radius.
    double strength = 0.0;
    // Origin pixel in the shared top-down frame of the views.
    int origin_x = 0;
    int origin_y = 0;
    // Distance in pixels from the origin within which the window length is 0.
    double holdout_radius = 0.0;
    // "invert gradient": mirrors the colour bands of the chromatic pass; the plain pass ignores it.
    bool invert_gradient = false;
};

// The window length K at position i of `ray`: (d0 / step - holdout / step + i) x strength, d0 the
// ray's entry distance and step the distance between two positions, and 0 where that is not
// positive (NaN included).
class RayWindow {
public:
    RayWindow(const RadialRaySettings& settings, const FanRay& ray)
        : base_(ray.entry_distance / ray.step_length - settings.holdout_radius / ray.step_length),
          strength_(settings.strength)
    {
    }

    double length(int i) const
    {
        const double scaled = (base_ + i) * strength_;
        return scaled > 0 ? scaled : 0.0;
    }

#if QV_DOUBLE_LANES
    // The same at four positions side by side (each lane as length(i) of its i).
    DoubleLanes length(DoubleLanes i) const
    {
        const DoubleLanes zero = {0.0, 0.0, 0.0, 0.0};
        const DoubleLanes scaled = (base_ + i) * strength_;
        return scaled > zero ? scaled : zero;
    }
#endif

private:
    double base_;
    double strength_;
};
