#include "volumetrics_ofx/volumetrics_parameters.h"

#include <cfloat>

#include "volumetrics_ofx/volumetrics_values.h"

namespace {

// Largest finite double: the open end of a hard range.
constexpr double MAX = DBL_MAX;

}  // namespace

VolumetricsParameters::VolumetricsParameters()
{
    const VolumetricsValues defaults;
    show_options(list, show, 1);
    define_parameter(list, origin, xPoint2dDef("origin", "", 2, 0.5, 0.5));
    // Float arguments: default, display range, hard range, digits.
    define_parameter(list, intensity,
                     xFloatDef("intensity", "", 3, defaults.intensity, 0.0, 5.0, 0.0, MAX, 2));
    define_parameter(list, ray_length,
                     xFloatDef("ray length", "", 4, defaults.ray_length, 0.0, 1.0, 0.0, 1.0, 2));
    define_parameter(list, radius,
                     xFloatDef("radius", "", 5, defaults.radius, 0.0, 5.0, 0.0, MAX, 2));
    define_parameter(list, contrast,
                     xFloatDef("contrast", "", 6, defaults.contrast, 0.0, 2.0, 0.0, MAX, 2));
    define_parameter(list, gamma,
                     xFloatDef("gamma", "", 7, defaults.gamma, 0.0, 3.0, 0.0, 9999.0, 2));
    define_choice(list, mode, xChoiceDef("mode", "", 8, defaults.mode), {"straight", "smooth"});
    mode.def.is_switch = true;
    blend_mode_options(list, blend_mode, 9, defaults.blend_mode);
    light_color_parameters(list, light_color, 10);
    selection_parameters(list, selection, 15);
    channel_control_parameters(list, channel_control, 40);
    color_bias_parameters(list, color_bias, 47);
}

void VolumetricsParameters::update_enabled()
{
    const bool normal = show_is_normal(show);
    origin.set_enabled(normal);
    intensity.set_enabled(normal);
    ray_length.set_enabled(normal);
    radius.set_enabled(normal);
    contrast.set_enabled(normal);
    gamma.set_enabled(normal);
    mode.set_enabled(normal);
    apply_enabled_blend_mode(blend_mode, normal);
    // The blocks read their own "enable" checkboxes: channel weights and bias values follow
    // "show" and their checkbox, the selection entries "selection enable" alone.
    apply_enabled(light_color, normal);
    apply_enabled(channel_control, normal);
    apply_enabled(color_bias, normal);
    apply_enabled(selection);
}
