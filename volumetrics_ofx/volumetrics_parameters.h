#pragma once
// VolumetricsParameters: the 52 parameters of the volumetric light, in the order the host shows
// them.
//
// Hosts store values in projects under the parameter names, so every name, option text, option
// order, type, default and range here is fixed for good. The shared blocks (show, blend mode,
// light colour, selection, channel control, colour bias) come from
// framework/ofx/parameter_blocks.h with the ids and defaults the volumetric light gives them.
//
// One constructor serves the temporary object that describe walks and the parameter part of
// every instance; both get the same list. The list points at the members and owns nothing, so
// the object is neither copied nor moved.
//
// update_enabled() is the enabled-state rule: it recomputes, from the current values of "show",
// "selection enable", "channel enable" and "bias enable", which parameters the host lets the user
// edit. With "show" other than "normal" everything but the selection block is greyed out; the
// channel weights and the bias values also follow their checkboxes, the selection entries
// "selection enable" alone. "show", "selection group", "selection enable" and the selection
// group's end are never switched. On unbound value objects it does nothing, and it does not run
// when an instance is created, so a fresh instance shows every parameter enabled.

#include "framework/ofx/parameter_blocks.h"
#include "framework/ofx/parameter_value.h"
#include "volumetrics_ofx/volumetrics_values.h"

// Number of entries of the list.
constexpr int volumetrics_parameter_count = 52;

struct VolumetricsParameters {
    ParameterList list;

    xChoice show;                              // 1, id 1
    xPoint2d origin;                           // 2
    xFloat intensity;                          // 3
    xFloat ray_length;                         // 4
    xFloat radius;                             // 5
    xFloat contrast;                           // 6
    xFloat gamma;                              // 7
    xChoice mode;                              // 8
    xChoice blend_mode;                        // 9
    LightColorParameters light_color;          // 10-14
    SelectionParameters selection;             // 15-39
    ChannelControlParameters channel_control;  // 40-46
    ColorBiasParameters color_bias;            // 47-52

    VolumetricsParameters();
    VolumetricsParameters(const VolumetricsParameters&) = delete;
    VolumetricsParameters& operator=(const VolumetricsParameters&) = delete;

    void update_enabled();
};
