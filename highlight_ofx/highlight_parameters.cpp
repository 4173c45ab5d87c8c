#include "highlight_ofx/highlight_parameters.h"

#include "highlight_ofx/highlight_values.h"

#include <cfloat>

namespace {

// Largest finite double: the open end of a hard range.
constexpr double MAX = DBL_MAX;

}  // namespace

HighlightParameters::HighlightParameters()
{
    const HighlightValues defaults;
    show_options(list, show, 1);
    // Float and angle arguments: default, display range, hard range, digits.
    define_parameter(list, radius,
                     xFloatDef("radius", "", 2, defaults.radius, 0.0, 150.0, 0.0, MAX, 3));
    define_parameter(list, amount,
                     xFloatDef("amount", "", 3, defaults.amount, 0.0, 10.0, 0.0, MAX, 3));
    define_parameter(list, gamma,
                     xFloatDef("gamma", "", 4, defaults.gamma, 0.0, 3.0, 0.0, MAX, 3));
    // Integer arguments: default, display range, hard range.
    define_parameter(list, streak_count,
                     xIntSliderDef("streak count", "", 5, defaults.streak_count, 1, 20, 1, 100));
    define_parameter(list, angle,
                     xAngleDef("angle", "", 6, defaults.angle, 0.0, 360.0, -MAX, MAX, 2));
    blend_mode_options(list, blend_mode, 7, defaults.blend_mode);
    selection_parameters(list, selection, 8, SelectionVariant::highlight);
    channel_control_parameters(list, channel_control, 33);
    color_bias_parameters(list, color_bias, 40);
}

void HighlightParameters::update_enabled()
{
    const bool normal = show_is_normal(show);
    radius.set_enabled(normal);
    amount.set_enabled(normal);
    gamma.set_enabled(normal);
    streak_count.set_enabled(normal);
    apply_enabled_blend_mode(blend_mode, normal);
    // The blocks read their own "enable" checkboxes: channel weights and bias values follow
    // "show" and their checkbox, the selection entries "selection enable" alone.
    apply_enabled(channel_control, normal);
    apply_enabled(color_bias, normal);
    apply_enabled(selection);
}
