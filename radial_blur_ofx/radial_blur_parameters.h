#pragma once
// RadialBlurParameters: the 55 parameters of the radial blur, in the order the host shows them.
//
// Hosts store values in projects under the parameter names, so every name, option text, option
// order, type, default and range here is fixed for good, the published spellings included
// ("intensiy", "abberative"). The shared blocks (show, blend mode, light colour, selection,
// channel control, colour bias) come from framework/ofx/parameter_blocks.h with the ids and
// defaults the radial blur gives them.
//
// One constructor serves the temporary object that describe walks and the parameter part of
// every instance; both get the same list. The list points at the members and owns nothing, so
// the object is neither copied nor moved.
//
// update_enabled() is the enabled-state rule: it recomputes, from the current values, which
// parameters the host lets the user edit. It reads "selection enable", "channel enable", "bias
// enable", "show" and "mode" and switches the 51 value entries that depend on them; "show",
// "selection group", "selection enable" and the selection group's end are never switched. On
// unbound value objects it does nothing.

#include "framework/ofx/parameter_blocks.h"
#include "framework/ofx/parameter_value.h"

// Number of entries of the list.
constexpr int radial_blur_parameter_count = 55;

struct RadialBlurParameters {
    ParameterList list;

    xChoice show;                 // 1, id 1
    xPoint2d origin;              // 2
    xFloat intensity;             // 3, "intensiy"
    xFloat strength;              // 4
    xFloat start;                 // 5
    xFloat holdout_radius;        // 6
    xFloat contrast;              // 7
    xFloat gamma;                 // 8
    xCheckbox gamma_correction;   // 9, id 55
    xChoice mode;                 // 10, id 9
    xCheckbox invert_gradient;    // 11
    xChoice blend_mode;           // 12
    LightColorParameters light_color;          // 13-17
    SelectionParameters selection;             // 18-42
    ChannelControlParameters channel_control;  // 43-49
    ColorBiasParameters color_bias;            // 50-55

    RadialBlurParameters();
    RadialBlurParameters(const RadialBlurParameters&) = delete;
    RadialBlurParameters& operator=(const RadialBlurParameters&) = delete;

    void update_enabled();
};
