#include "retro_twirl_ofx/retro_twirl_parameters.h"

#include <cfloat>

namespace {

// Largest finite double: the open end of a hard range.
constexpr double MAX = DBL_MAX;

// The outside modes start at "repeated image": the picture tiles the whole frame.
constexpr int default_outside_mode = 3;

// "outside color" has alpha; its alpha carries this id in the effect's list.
constexpr int outside_color_alpha_id = 22;

}  // namespace

RetroTwirlParameters::RetroTwirlParameters()
{
    auto& l = list;
    define_parameter(l, alternative_layer, xLayerDef("alternative layer", "", 1, false, false));
    define_parameter(l, origin, xPoint2dDef("origin", "", 2, 0.5, 0.5, false));
    // Float and angle arguments: default, display range, hard range, digits.
    define_parameter(l, orientation, xAngleDef("orientation", "", 3, 0, 0, 360, -MAX, MAX, 2));
    define_parameter(l, size, xFloatDef("size", "", 4, 0.75, 0, 5, -MAX, MAX, 3));
    define_parameter(l, repeat_x, xFloatDef("repeat x", "", 5, 5, -0.5, 5, -0.5, MAX, 3));
    define_parameter(l, repeat_y, xFloatDef("repeat y", "", 6, 5, -0.5, 5, -0.5, MAX, 3));
    define_parameter(l, origin_offset_x,
                     xFloatDef("origin offset x", "", 7, 0, -5, 5, -MAX, MAX, 3));
    define_parameter(l, origin_offset_y,
                     xFloatDef("origin offset y", "", 8, 0, -5, 5, -MAX, MAX, 3));
    define_parameter(l, rotation_offset_x,
                     xFloatDef("rotation offset x", "", 9, 0, -5, 5, -MAX, MAX, 3));
    define_parameter(l, rotation_offset_y,
                     xFloatDef("rotation offset y", "", 10, 0, -5, 5, -MAX, MAX, 3));
    define_parameter(l, aspect, xFloatDef("aspect", "", 11, 0, -1, 1, -1, 1, 3));
    define_parameter(l, shear_axis, xAngleDef("shear axis", "", 12, 0, 0, 360, -MAX, MAX, 2));
    define_parameter(l, shear_strength,
                     xFloatDef("shear strength", "", 13, 0, -10, 10, -MAX, MAX, 3));
    define_parameter(l, plane, xAngleDef("plane", "", 14, 0, 0, 360, -MAX, MAX, 2));
    define_parameter(l, z_axis, xAngleDef("z axis", "", 15, 0, 0, 360, -MAX, MAX, 2));
    define_parameter(l, distance_falloff,
                     xFloatDef("distance falloff", "", 16, 0.2, 0, 2, 0, MAX, 3));
    define_parameter(l, falloff_curve, xFloatDef("falloff curve", "", 17, 1.5, 0, 3, 0, MAX, 3));
    outside_assume_options(l, outside_x, outside_y, 19, default_outside_mode);
    define_parameter(l, outside_color, xRGBADef("outside color", "", 21, 0, 0, 0,
                                                "outside color alpha", outside_color_alpha_id, 1));
    // Integer arguments: default, display range, hard range.
    define_parameter(l, antialias, xIntSliderDef("antialias", "", 23, 1, 1, 5, 1, 999));
}
