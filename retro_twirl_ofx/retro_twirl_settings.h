#pragma once
// RetroTwirlSettings: one frame of the zoom rotator in the units its geometry and filter work in,
// filled by the render entry from the parameter values (retro_twirl_settings in
// retro_twirl_render.h) and copied whole into RetroTwirlFilter.
//
// Positions are pixels of the render, measured from the source image's top-left corner in the
// shared top-down frame (x to the right, y down): the "origin" and every sample position alike,
// so the picture turns about the point under the handle wherever the source's bounds start.
// Angles are radians. Distances of the plane (camera, depth, rotation pivot) are "scaled" pixels:
// pixels of the rendered image times the pixel scales, i.e. full-resolution square pixels.
//
// The filter completes two values once before any row is drawn (completed below): the falloff
// becomes a factor per scaled pixel of depth and the orientation gains a quarter turn, the form
// the plane mapping takes them in.

#include "imaging/color_helpers.h"
#include "imaging/outside_fold.h"

struct RetroTwirlSettings {
    double origin_x = 0.0;  // "origin" minus the source's corner
    double origin_y = 0.0;
    int frame_x = 0;  // the source's corner in the shared frame, subtracted from positions
    int frame_y = 0;
    double repeat_x = 5.5;  // "repeat x" + 0.5: half the number of image widths the tiles span
    double repeat_y = 5.5;
    double orientation = 0.0;    // "orientation"; + pi/2 once completed
    double plane = 0.0;          // "plane"
    double z_axis = 0.0;         // minus "z axis"
    double shear_axis = 0.0;     // "shear axis"
    double inverse_size = 1.0 / 0.75;  // 1 / "size"; infinite for a size of 0
    double aspect = 0.0;
    double focal_factor = 0.5;  // the eye's height over the picture: half the scaled W + H
    double rotation_offset_x = 0.0;  // fractions of the mapped image's width and height
    double rotation_offset_y = 0.0;
    double origin_offset_x = 0.0;
    double origin_offset_y = 0.0;
    double max_depth = 700.0;   // scaled pixels: hits this far in front of the image miss
    double falloff = 0.2;       // "distance falloff"; x 0.005 once completed
    double falloff_curve = 1.5;
    double shear_strength = 0.0;
    OutsideMode outside_x = OutsideMode::repeat;
    OutsideMode outside_y = OutsideMode::repeat;
    double pixel_scale_x = 1.0;  // output pixel aspect / render scale x, in single precision
    double pixel_scale_y = 1.0;  // 1 / render scale y, in single precision
    RgbColor outside_color;      // 0 .. 1 for the usual colours
    double outside_alpha = 1.0;
    int antialias = 1;  // sub-samples per pixel along each axis, 1 .. 999
};

// pi / 2 and the falloff's unit, 1/200 per scaled pixel of mean depth: a "distance falloff" of 1
// fades a picture completely 200 scaled pixels behind the image.
constexpr double retro_twirl_quarter_turn = 1.5707963267948966;
constexpr double retro_twirl_falloff_unit = 0.005;

// The settings as the filter draws with them.
inline RetroTwirlSettings completed(RetroTwirlSettings settings)
{
    settings.falloff = settings.falloff * retro_twirl_falloff_unit;
    settings.orientation = settings.orientation + retro_twirl_quarter_turn;
    return settings;
}
