/*
 * Builds the mosaic plane's parameter list: each member is registered into `list` by
 * define_parameter, or by define_choice with its option texts, in the order the host shows the
 * entries. Defaults are read from a default MosaicPlaneValues record, so the list and a freshly
 * constructed values record agree. The offset entries sit between the group definition and its
 * group-end definition, which bracket them.
 */
#include "mosaic_plane_ofx/mosaic_plane_parameters.h"

#include "mosaic_plane_ofx/mosaic_plane_values.h"

#include <cfloat>

namespace {

// Largest finite double: the open end of a hard range.
constexpr double MAX = DBL_MAX;

}  // namespace

MosaicPlaneParameters::MosaicPlaneParameters()
{
    // Changing an initialiser in MosaicPlaneValues changes the default shown here as well, since
    // each default is read from this record.
    const MosaicPlaneValues defaults;
    // "origin" is stored normalised: the default is the picture's centre.
    define_parameter(list, origin, xPoint2dDef("origin", "", 1, 0.5, 0.5, false));
    // Float and angle arguments: default, display range, hard range, digits.
    define_parameter(list, orientation, xAngleDef("orientation", "", 2, defaults.orientation, 0.0,
                                                  360.0, -MAX, MAX, 2));
    // The hard range starts at 0.0, so the host refuses a negative resolution while the default of
    // 15 sits inside the 0 .. 100 slider.
    define_parameter(list, resolution, xFloatDef("resolution", "", 3, defaults.resolution, 0.0,
                                                 100.0, 0.0, MAX, 2));
    define_parameter(list, origin_offset_x, xFloatDef("origin offset x", "", 4,
                                                      defaults.origin_offset_x, -5.0, 5.0, -MAX,
                                                      MAX, 2));
    define_parameter(list, origin_offset_y, xFloatDef("origin offset y", "", 5,
                                                      defaults.origin_offset_y, -5.0, 5.0, -MAX,
                                                      MAX, 2));
    define_parameter(list, rotation_offset_x, xFloatDef("rotation offset x", "", 6,
                                                        defaults.rotation_offset_x, -5.0, 5.0,
                                                        -MAX, MAX, 2));
    define_parameter(list, rotation_offset_y, xFloatDef("rotation offset y", "", 7,
                                                        defaults.rotation_offset_y, -5.0, 5.0,
                                                        -MAX, MAX, 2));
    // Unlike the other floats, the hard range equals the display range, so a typed 1.5 stays
    // within -1 .. 1.
    define_parameter(list, aspect,
                     xFloatDef("aspect", "", 8, defaults.aspect, -1.0, 1.0, -1.0, 1.0, 3));
    // The name keeps the spelling "share axis" while the member is shear_axis; the stored name
    // must not change.
    define_parameter(list, shear_axis, xAngleDef("share axis", "", 9, defaults.shear_axis, 0.0,
                                                 360.0, -MAX, MAX, 2));
    define_parameter(list, shear_strength, xFloatDef("shear strength", "", 10,
                                                     defaults.shear_strength, -10.0, 10.0, -MAX,
                                                     MAX, 3));
    define_parameter(list, plane,
                     xAngleDef("plane", "", 11, defaults.plane, 0.0, 360.0, -MAX, MAX, 2));
    define_parameter(list, z_axis,
                     xAngleDef("z axis", "", 12, defaults.z_axis, 0.0, 360.0, -MAX, MAX, 2));
    // The slider shows 1 .. 3; the parameter takes up to 999 sub-samples along each axis.
    define_parameter(list, antialias,
                     xIntSliderDef("antialis", "", 14, defaults.antialias, 1, 3, 1, 999));
    // For the group and its end, the second argument carries the name and the first the shown
    // label.
    define_parameter(list, offset_group, xGroupDef("-> Offset Layer...", "offset group", 15));
    define_parameter(list, offset_layer, xLayerDef("offset layer", "", 16, false, false));
    // The option order gives "size" 1 through "axis" 4, matching the mosaic_alter constants;
    // reordering would change what a stored value means.
    define_choice(list, alter, xChoiceDef("alter", "", 17, defaults.alter),
                  {"size", "rotation", "plane", "axis"});
    define_parameter(list, offset_scale, xFloatDef("offset scale", "", 18, defaults.offset_scale,
                                                   -2.0, 2.0, -MAX, MAX, 3));
    define_parameter(list, offset_group_end, xGroupEndDef("", "offset group end", 19));
}
