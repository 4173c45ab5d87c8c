#pragma once
// HighlightValues: the highlight bloom's parameter values as the host hands them out, read once
// per render by the render entry (highlight_host.cpp) and converted into the passes' units by
// highlight_settings (highlight_effect.h). Choices are 1-based, "angle" is in degrees; the shared
// blocks' values are their plain records (framework/parameter_block_values.h) in the parameters'
// own units.
//
// The initialisers are the parameters' defaults, and the one place they stand: the parameter
// list (highlight_parameters.cpp) takes its defaults from a default record, so a default record
// renders the plug-in as a fresh instance does.

#include "framework/parameter_block_values.h"
#include "imaging/blend_mode.h"

struct HighlightValues {
    int show = show_option_normal;
    double radius = 20.0;
    double amount = 4.0;
    double gamma = 1.0;
    int streak_count = 7;
    double angle = 0.0;  // degrees
    int blend_mode = blend_mode_screen;  // the streaks brighten the picture
    SelectionValues selection = selection_defaults(SelectionVariant::highlight);
    ChannelControlValues channel_control;
    ColorBiasValues color_bias;
};
