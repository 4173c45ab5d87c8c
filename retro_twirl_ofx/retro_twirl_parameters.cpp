/*
 * Builds the zoom rotator's parameter list in the order the host shows it. Each entry is bound to
 * its member with a fixed name, id, default and ranges. Every default is taken from a
 * default-constructed RetroTwirlValues, so the defaults stand in one place. The ids skip 18, and
 * id 22 goes to the alpha of "outside color". The static_assert below checks that one default from
 * the shared outside block fits both axes.
 */
#include "retro_twirl_ofx/retro_twirl_parameters.h"

#include "retro_twirl_ofx/retro_twirl_values.h"

#include <cfloat>

namespace {

// Largest finite double: the open end of a hard range.
constexpr double MAX = DBL_MAX;

// The shared outside block gives both axes one default.
static_assert(RetroTwirlValues{}.outside_x == RetroTwirlValues{}.outside_y,
              "\"outside x assume\" and \"outside y assume\" start at the same option");

// "outside color" has alpha; its alpha carries this id in the effect's list.
constexpr int outside_color_alpha_id = 22;

}  // namespace

RetroTwirlParameters::RetroTwirlParameters()
{
    const RetroTwirlValues defaults;
    // The four channels of this array are read as red, green, blue and alpha by "outside color".
    const double* outside = defaults.outside_color;
    auto& l = list;
    define_parameter(l, alternative_layer, xLayerDef("alternative layer", "", 1, false, false));
    // "origin" is stored normalised: the default is the picture's centre.
    define_parameter(l, origin, xPoint2dDef("origin", "", 2, 0.5, 0.5, false));
    // Float and angle arguments: default, display range, hard range, digits.
    define_parameter(l, orientation,
                     xAngleDef("orientation", "", 3, defaults.orientation, 0, 360, -MAX, MAX, 2));
    // The hard range is open on both sides. A "size" of 0 gives an infinite inverse size, which
    // the plane mapping handles.
    define_parameter(l, size, xFloatDef("size", "", 4, defaults.size, 0, 5, -MAX, MAX, 3));
    // The hard floor is -0.5 because the render adds 0.5. At -0.5 the tiled area is empty. At the
    // default of 5 it becomes 5.5, so the test admits -5.5 W <= -0.5 W + U < 5.5 W: eleven widths
    // in total.
    define_parameter(l, repeat_x,
                     xFloatDef("repeat x", "", 5, defaults.repeat_x, -0.5, 5, -0.5, MAX, 3));
    define_parameter(l, repeat_y,
                     xFloatDef("repeat y", "", 6, defaults.repeat_y, -0.5, 5, -0.5, MAX, 3));
    define_parameter(l, origin_offset_x, xFloatDef("origin offset x", "", 7,
                                                   defaults.origin_offset_x, -5, 5, -MAX, MAX, 3));
    define_parameter(l, origin_offset_y, xFloatDef("origin offset y", "", 8,
                                                   defaults.origin_offset_y, -5, 5, -MAX, MAX, 3));
    define_parameter(l, rotation_offset_x,
                     xFloatDef("rotation offset x", "", 9, defaults.rotation_offset_x, -5, 5, -MAX,
                               MAX, 3));
    define_parameter(l, rotation_offset_y,
                     xFloatDef("rotation offset y", "", 10, defaults.rotation_offset_y, -5, 5,
                               -MAX, MAX, 3));
    // The hard range stops at +-1. At those ends RotatorFrame keeps the squeeze at 0.001 instead
    // of dividing by zero.
    define_parameter(l, aspect, xFloatDef("aspect", "", 11, defaults.aspect, -1, 1, -1, 1, 3));
    define_parameter(l, shear_axis,
                     xAngleDef("shear axis", "", 12, defaults.shear_axis, 0, 360, -MAX, MAX, 2));
    define_parameter(l, shear_strength, xFloatDef("shear strength", "", 13,
                                                  defaults.shear_strength, -10, 10, -MAX, MAX, 3));
    define_parameter(l, plane, xAngleDef("plane", "", 14, defaults.plane, 0, 360, -MAX, MAX, 2));
    define_parameter(l, z_axis,
                     xAngleDef("z axis", "", 15, defaults.z_axis, 0, 360, -MAX, MAX, 2));
    // The value is later multiplied by 0.005 per scaled pixel of depth. The default of 0.2
    // therefore becomes 0.001.
    define_parameter(l, distance_falloff, xFloatDef("distance falloff", "", 16,
                                                    defaults.distance_falloff, 0, 2, 0, MAX, 3));
    // The hard floor is 0, and the render also clamps any lower value (or NaN) to 0.
    define_parameter(l, falloff_curve,
                     xFloatDef("falloff curve", "", 17, defaults.falloff_curve, 0, 3, 0, MAX, 3));
    // Defines "outside x assume" as id 19 and "outside y assume" as id 20, with a single default
    // for both.
    outside_assume_options(l, outside_x, outside_y, 19, defaults.outside_x);
    // The colour has id 21, and its alpha is a separate entry with id 22.
    define_parameter(l, outside_color,
                     xRGBADef("outside color", "", 21, outside[0], outside[1], outside[2],
                              "outside color alpha", outside_color_alpha_id, outside[3]));
    // Integer arguments: default, display range, hard range.
    define_parameter(l, antialias,
                     xIntSliderDef("antialias", "", 23, defaults.antialias, 1, 5, 1, 999));
}
