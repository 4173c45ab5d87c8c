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
#include "retro_twirl_ofx/retro_twirl_values.h"

// "repeat x/y" counts further copies on each side; the tile test wants half the span in widths.
constexpr double retro_twirl_repeat_half_copy = 0.5;

// The eye's height over the picture as a share of the scaled W + H, and how far in front of the
// image (scaled pixels) a hit still counts: fixed, not parameters (rotator_frame.h).
constexpr double retro_twirl_focal_factor = 0.5;
constexpr double retro_twirl_max_depth = 700.0;

// An "outside x/y assume" choice as the fold's mode; any value beyond the options repeats.
constexpr OutsideMode retro_twirl_outside_mode(int choice)
{
    return choice == outside_border_color     ? OutsideMode::border
           : choice == outside_mirrored_image ? OutsideMode::mirror
                                              : OutsideMode::repeat;
}

// The parameters' defaults, from which a default settings record takes its fields, so that it is
// the settings of a fresh instance (origin and frame at 0, the pixel scales 1) and no default
// stands twice.
inline constexpr RetroTwirlValues retro_twirl_defaults{};

struct RetroTwirlSettings {
    double origin_x = 0.0;  // "origin" minus the source's corner
    double origin_y = 0.0;
    int frame_x = 0;  // the source's corner in the shared frame, subtracted from positions
    int frame_y = 0;
    // "repeat x" + 0.5: half the number of image widths the tiles span
    double repeat_x = retro_twirl_defaults.repeat_x + retro_twirl_repeat_half_copy;
    double repeat_y = retro_twirl_defaults.repeat_y + retro_twirl_repeat_half_copy;
    double orientation = 0.0;    // "orientation"; + pi/2 once completed
    double plane = 0.0;          // "plane"
    double z_axis = 0.0;         // minus "z axis"
    double shear_axis = 0.0;     // "shear axis"
    double inverse_size = 1.0 / retro_twirl_defaults.size;  // 1 / "size"; infinite for 0
    double aspect = 0.0;
    double focal_factor = retro_twirl_focal_factor;  // the eye's height over the picture
    double rotation_offset_x = 0.0;  // fractions of the mapped image's width and height
    double rotation_offset_y = 0.0;
    double origin_offset_x = 0.0;
    double origin_offset_y = 0.0;
    double max_depth = retro_twirl_max_depth;  // scaled pixels: hits this far in front miss
    double falloff = retro_twirl_defaults.distance_falloff;  // x 0.005 once completed
    double falloff_curve = retro_twirl_defaults.falloff_curve;
    double shear_strength = 0.0;
    OutsideMode outside_x = retro_twirl_outside_mode(retro_twirl_defaults.outside_x);
    OutsideMode outside_y = retro_twirl_outside_mode(retro_twirl_defaults.outside_y);
    double pixel_scale_x = 1.0;  // output pixel aspect / render scale x, in single precision
    double pixel_scale_y = 1.0;  // 1 / render scale y, in single precision
    RgbColor outside_color;      // 0 .. 1 for the usual colours
    double outside_alpha = retro_twirl_defaults.outside_color[3];
    int antialias = retro_twirl_defaults.antialias;  // sub-samples along each axis, 1 .. 999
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
