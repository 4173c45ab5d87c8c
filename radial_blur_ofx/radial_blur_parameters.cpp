#include "radial_blur_ofx/radial_blur_parameters.h"

#include "radial_blur_ofx/radial_blur_values.h"

#include <cfloat>

namespace {

// Largest finite double: the open end of a hard range.
constexpr double MAX = DBL_MAX;

// Id of "gamma correction": added after the list was first numbered, so it carries the next free
// id although it sits at position 9.
constexpr int gamma_correction_id = 55;

}  // namespace

RadialBlurParameters::RadialBlurParameters()
{
    const RadialBlurValues defaults;
    show_options(list, show, 1);
    // "origin" is stored normalised: the default is the picture's centre.
    define_parameter(list, origin, xPoint2dDef("origin", "", 2, 0.5, 0.5));
    // Float arguments: default, display range, hard range, digits.
    define_parameter(list, intensity,
                     xFloatDef("intensiy", "", 3, defaults.intensity, 0.0, 5.0, 0.0, MAX, 2));
    define_parameter(list, strength, xFloatDef("strength", "", 4, defaults.strength, 0.0, 1.0,
                                               0.0, 9999.0, 2));
    define_parameter(list, start, xFloatDef("start", "", 5, defaults.start, -0.5, 0.5, -9999.0,
                                            9999.0, 2));
    define_parameter(list, holdout_radius, xFloatDef("holdout radius", "", 6,
                                                     defaults.holdout_radius, 0.0, 1.0, 0.0,
                                                     MAX, 2));
    define_parameter(list, contrast,
                     xFloatDef("contrast", "", 7, defaults.contrast, 0.0, 2.0, 0.0, MAX, 2));
    define_parameter(list, gamma,
                     xFloatDef("gamma", "", 8, defaults.gamma, 0.0, 3.0, 0.0, MAX, 2));
    define_parameter(list, gamma_correction, xCheckboxDef("gamma correction", "",
                                                          gamma_correction_id,
                                                          defaults.gamma_correction));
    define_choice(list, mode, xChoiceDef("mode", "", 9, defaults.mode), {"normal", "abberative"});
    define_parameter(list, invert_gradient,
                     xCheckboxDef("invert gradient", "", 10, defaults.invert_gradient));
    blend_mode_options(list, blend_mode, 11, defaults.blend_mode);
    light_color_parameters(list, light_color, 12);
    selection_parameters(list, selection, 17);
    channel_control_parameters(list, channel_control, 42);
    color_bias_parameters(list, color_bias, 49);
}

void RadialBlurParameters::update_enabled()
{
    const bool normal = show_is_normal(show);
    const bool abberative = mode.get_value() != radial_blur_mode_normal;

    invert_gradient.set_enabled(normal && abberative);
    origin.set_enabled(normal);
    intensity.set_enabled(normal);
    strength.set_enabled(normal);
    start.set_enabled(normal);
    holdout_radius.set_enabled(normal);
    contrast.set_enabled(normal);
    gamma.set_enabled(normal);
    gamma_correction.set_enabled(normal);
    mode.set_enabled(normal);
    apply_enabled_blend_mode(blend_mode, normal);
    // The blocks read their own "enable" checkboxes: channel weights and bias values follow
    // "show" and their checkbox, the selection entries "selection enable" alone.
    apply_enabled(light_color, normal);
    apply_enabled(channel_control, normal);
    apply_enabled(color_bias, normal);
    apply_enabled(selection);
}
