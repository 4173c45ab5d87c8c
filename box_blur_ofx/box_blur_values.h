#pragma once
// BoxBlurValues: the box blur's parameter values as the host hands them out, read once per render
// by the render entry (box_blur_host.cpp) and turned into the effect's settings by
// box_blur_settings (box_blur_render.cpp). Choices are 1-based; "radius" is in canonical units and
// "focus" on the 0 .. 255 scale; "outside x assume" and "outside y assume" hold the shared block's
// values (framework/parameter_block_values.h).
//
// The initialisers are the parameters' defaults, and the one place they stand: the parameter
// list (box_blur_parameters.cpp) takes its defaults from a default record, so a default record
// renders the plug-in as a fresh instance does.

#include "framework/parameter_block_values.h"

// Values of "mode".
constexpr int box_blur_mode_normal = 1;
constexpr int box_blur_mode_abberative = 2;

// Values of "offset channel": what of an offset layer's pixel scales the box.
constexpr int box_blur_offset_luminance = 1;
constexpr int box_blur_offset_alpha = 2;
constexpr int box_blur_offset_red = 3;
constexpr int box_blur_offset_green = 4;
constexpr int box_blur_offset_blue = 5;

struct BoxBlurValues {
    double radius = 5.0;
    double aspect = 0.0;
    bool gamma_correction = true;  // "gama correction"
    int outside_x = outside_border_color;  // "outside x assume"
    int outside_y = outside_border_color;  // "outside y assume"
    int mode = box_blur_mode_normal;
    bool invert_gradient_x = false;
    bool invert_gradient_y = false;
    int offset_channel = box_blur_offset_luminance;
    double focus = 0.0;
};
