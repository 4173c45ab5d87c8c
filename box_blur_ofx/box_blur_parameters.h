#pragma once
// BoxBlurParameters: the eleven definitions of the box blur (ten parameters and the optional
// "offset layer" input), in the order the host shows them, ids 1 to 11.
//
// Hosts store values in projects under the parameter names, so every name, option text, option
// order, type, default and range here is fixed for good, the published spellings included
// ("gama correction", "abberative"). Every name equals its label. "outside x assume" and
// "outside y assume" are the framework's shared block (default "border color").
//
// One constructor serves the temporary object that describe walks and the parameter part of
// every instance; both get the same list. The list points at the members and owns nothing, so
// the object is neither copied nor moved.
//
// update_enabled() is the enabled-state rule, recomputed whole on every change the host reports:
// "invert gradient x" and "invert gradient y" only while "mode" is not "normal"; "offset
// channel" and "focus" only while the "offset layer" input is connected. The other entries are
// never switched. On unbound value objects it does nothing.

#include "framework/ofx/parameter_blocks.h"
#include "framework/ofx/parameter_value.h"

// Number of entries of the list.
constexpr int box_blur_parameter_count = 11;

struct BoxBlurParameters {
    ParameterList list;

    xFloat radius;               // id 1
    xFloat aspect;               // 2
    xCheckbox gamma_correction;  // 3, "gama correction"
    xChoice outside_x_assume;    // 4
    xChoice outside_y_assume;    // 5
    xChoice mode;                // 6
    xCheckbox invert_gradient_x; // 7
    xCheckbox invert_gradient_y; // 8
    xLayer offset_layer;         // 9, the optional input clip
    xChoice offset_channel;      // 10
    xFloat focus;                // 11

    BoxBlurParameters();
    BoxBlurParameters(const BoxBlurParameters&) = delete;
    BoxBlurParameters& operator=(const BoxBlurParameters&) = delete;

    void update_enabled();
};
