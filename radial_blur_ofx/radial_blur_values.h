#pragma once
// RadialBlurValues: the radial blur's parameter values as the host hands them out, read once per
// render by the render entry (radial_blur_host.cpp) and converted into the pipeline's units by
// radial_blur_settings (radial_blur_effect.h). Choices are 1-based; the selection ranges are in
// the parameters' own units (0 .. 255 and degrees); "origin" is in pixels of the shared frame.
//
// The defaults are the parameters' defaults, so a default-constructed record renders the
// plug-in as a fresh instance does (with the origin still to be placed).

struct RadialBlurSelectionRangeValues {
    double start = 0.0;
    double end = 255.0;
    double climax = 1.0;
    double soften = 0.0;
    double offset = 0.0;  // degrees
};

struct RadialBlurValues {
    int show = 1;
    double origin_x = 0.0;
    double origin_y = 0.0;
    double intensity = 1.0;  // "intensiy"
    double strength = 0.5;
    double start = 0.5;
    double holdout_radius = 0.2;  // fraction of half the source diagonal
    double contrast = 0.0;
    double gamma = 1.0;
    bool gamma_correction = true;
    int mode = 1;
    bool invert_gradient = false;
    int blend_mode = 23;
    double low_color[3] = {1.0, 1.0, 1.0};
    double high_color[3] = {1.0, 1.0, 1.0};
    double color_balance = 0.0;
    bool selection_enable = false;
    RadialBlurSelectionRangeValues lightness;
    RadialBlurSelectionRangeValues hue;
    RadialBlurSelectionRangeValues saturation;
    bool channel_enable = false;
    double channel_red = 1.0;
    double channel_green = 1.0;
    double channel_blue = 1.0;
    double channel_alpha = 1.0;
    bool bias_enable = false;
    double bias_hue = 0.0;
    double bias_saturation = 0.0;
    double bias_lightness = 0.0;
};
