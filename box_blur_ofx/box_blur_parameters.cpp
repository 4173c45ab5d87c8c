/*
 * Builds the box blur's parameter list and switches its dependent entries on and off. The
 * constructor defines every entry in the order the host shows them, taking each default from a
 * default-initialised BoxBlurValues, so the list and a default record agree. update_enabled reads
 * "mode" and whether the "offset layer" input is connected, then sets the enabled state of the
 * four entries that depend on them.
 */
#include "box_blur_ofx/box_blur_parameters.h"

#include "box_blur_ofx/box_blur_values.h"

#include <cfloat>

namespace {

// Largest finite double: "radius" has no upper hard limit.
constexpr double MAX = DBL_MAX;

// The shared outside block gives both axes one default.
static_assert(BoxBlurValues{}.outside_x == BoxBlurValues{}.outside_y,
              "\"outside x assume\" and \"outside y assume\" start at the same option");

}  // namespace

BoxBlurParameters::BoxBlurParameters()
{
    const BoxBlurValues defaults;
    // Float arguments: default, display range, hard range, digits.
    define_parameter(list, radius,
                     xFloatDef("radius", "", 1, defaults.radius, 0.0, 100.0, 0.0, MAX, 3));
    define_parameter(list, aspect,
                     xFloatDef("aspect", "", 2, defaults.aspect, -1.0, 1.0, -1.0, 1.0, 3));
    define_parameter(list, gamma_correction,
                     xCheckboxDef("gama correction", "", 3, defaults.gamma_correction));
    // One call defines ids 4 and 5 from the x default; the static_assert above keeps the y default
    // equal to it.
    outside_assume_options(list, outside_x_assume, outside_y_assume, 4, defaults.outside_x);
    define_choice(list, mode, xChoiceDef("mode", "", 6, defaults.mode), {"normal", "abberative"});
    define_parameter(list, invert_gradient_x,
                     xCheckboxDef("invert gradient x", "", 7, defaults.invert_gradient_x));
    define_parameter(list, invert_gradient_y,
                     xCheckboxDef("invert gradient y", "", 8, defaults.invert_gradient_y));
    define_parameter(list, offset_layer, xLayerDef("offset layer", "", 9, false, false));
    define_choice(list, offset_channel,
                  xChoiceDef("offset channel", "", 10, defaults.offset_channel),
                  {"luminance", "alpha channel", "red channel", "green channel", "blue channel"});
    // Shown over 0 .. 255, the scale that box_blur_settings divides by 255, while the hard range
    // lets values lie well outside it.
    define_parameter(list, focus, xFloatDef("focus", "", 11, defaults.focus, 0.0, 255.0, -9999.0,
                                            9999.0, 3));
}

void BoxBlurParameters::update_enabled()
{
    // Any value other than normal counts as aberrative, not only box_blur_mode_abberative.
    const bool abberative = mode.get_value() != box_blur_mode_normal;
    invert_gradient_x.set_enabled(abberative);
    invert_gradient_y.set_enabled(abberative);
    const bool layer = offset_layer.is_connected();
    offset_channel.set_enabled(layer);
    focus.set_enabled(layer);
}
