#pragma once
// VolumetricsValues: the volumetric light's parameter values as the host hands them out, read
// once per render by the render entry (volumetrics_host.cpp) and converted into the pipeline's
// units by volumetrics_settings (volumetrics_effect.h). Choices are 1-based; the shared blocks'
// values are their plain records (framework/parameter_block_values.h), in the parameters' own
// units; "origin" is in pixels of the shared frame.
//
// The initialisers are the parameters' defaults, and the one place they stand: the parameter
// list (volumetrics_parameters.cpp) takes its defaults from a default record, so a default record
// renders the plug-in as a fresh instance does (with the origin still to be placed).

#include "framework/parameter_block_values.h"
#include "imaging/blend_mode.h"

// Values of "mode".
constexpr int volumetrics_mode_straight = 1;
constexpr int volumetrics_mode_smooth = 2;

struct VolumetricsValues {
    int show = show_option_normal;
    double origin_x = 0.0;
    double origin_y = 0.0;
    double intensity = 2.0;
    double ray_length = 1.0;
    double radius = 5.0;  // times the source's diagonal
    double contrast = 0.0;
    double gamma = 1.0;
    int mode = volumetrics_mode_straight;
    int blend_mode = blend_mode_max_weight;  // the light over the picture
    LightColorValues light_color;
    SelectionValues selection;
    ChannelControlValues channel_control;
    ColorBiasValues color_bias;
};
