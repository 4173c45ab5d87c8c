#pragma once
// HighlightParameters: the 45 parameters of the highlight bloom, in the order the host shows them.
//
// Hosts store values in projects under the parameter names, so every name, option text, option
// order, type, default and range here is fixed for good. The shared blocks (show, blend mode,
// selection, channel control, colour bias) come from framework/ofx/parameter_blocks.h with the ids
// and defaults the highlight bloom gives them: its selection is on by default, starts its lightness
// range at 200 and shows its offsets over 0..255; its blend mode starts at "screen". It has no
// light colour block and no point, so no overlay handle.
//
// One constructor serves the temporary object that describe walks and the parameter part of
// every instance; both get the same list. The list points at the members and owns nothing, so
// the object is neither copied nor moved.
//
// update_enabled() is the enabled-state rule: it recomputes, from the current values, which
// parameters the host lets the user edit. "radius", "amount", "gamma", "streak count", "blend
// mode" and the channel and bias blocks follow "show" (and the blocks their own "enable"
// checkboxes); the selection values follow "selection enable" alone; "show", "angle", "selection
// group", "selection enable" and the selection group's end are never switched. On unbound value
// objects it does nothing.

#include "framework/ofx/parameter_blocks.h"
#include "framework/ofx/parameter_value.h"

// Number of entries of the list.
constexpr int highlight_parameter_count = 45;

struct HighlightParameters {
    ParameterList list;

    xChoice show;             // 1
    xFloat radius;            // 2
    xFloat amount;            // 3
    xFloat gamma;             // 4
    xIntSlider streak_count;  // 5
    xAngle angle;             // 6
    xChoice blend_mode;       // 7
    SelectionParameters selection;             // 8-32
    ChannelControlParameters channel_control;  // 33-39
    ColorBiasParameters color_bias;            // 40-45

    HighlightParameters();
    HighlightParameters(const HighlightParameters&) = delete;
    HighlightParameters& operator=(const HighlightParameters&) = delete;

    void update_enabled();
};
