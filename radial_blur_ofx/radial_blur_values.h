#pragma once
// RadialBlurValues: the radial blur's parameter values as the host hands them out, read once per
// render by the render entry (radial_blur_host.cpp) and converted into the pipeline's units by
// radial_blur_settings (radial_blur_effect.h). Choices are 1-based; the shared blocks' values are
// their plain records (framework/parameter_block_values.h), in the parameters' own units;
// "origin" is in pixels of the shared frame.
//
// The initialisers are the parameters' defaults, and the one place they stand: the parameter
// list (radial_blur_parameters.cpp) takes its defaults from a default record, so a default record
// renders the plug-in as a fresh instance does (with the origin still to be placed).

#include "framework/parameter_block_values.h"
#include "imaging/blend_mode.h"

// Values of "mode".
constexpr int radial_blur_mode_normal = 1;
constexpr int radial_blur_mode_abberative = 2;

struct RadialBlurValues {
    int show = show_option_normal;
    double origin_x = 0.0;
    double origin_y = 0.0;
    double intensity = 1.0;  // "intensiy"
    double strength = 0.5;
    double start = 0.5;
    double holdout_radius = 0.2;  // fraction of half the source diagonal
    double contrast = 0.0;
    double gamma = 1.0;
    bool gamma_correction = true;
    int mode = radial_blur_mode_normal;
    bool invert_gradient = false;
    int blend_mode = blend_mode_none_replace;  // the blur alone, until the user picks a blend
    LightColorValues light_color;
    SelectionValues selection;
    ChannelControlValues channel_control;
    ColorBiasValues color_bias;
};
