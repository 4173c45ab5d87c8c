#include "mosaic_plane_ofx/mosaic_plane_parameters.h"

#include <cfloat>

namespace {

// Largest finite double: the open end of a hard range.
constexpr double MAX = DBL_MAX;

template <class Value, class Def>
void define(ParameterList& list, Value& value, const Def& def)
{
    value.def = def;
    list.push_back(&value);
}

}  // namespace

MosaicPlaneParameters::MosaicPlaneParameters()
{
    define(list, origin, xPoint2dDef("origin", "", 1, 0.5, 0.5, false));
    // Float and angle arguments: default, display range, hard range, digits.
    define(list, orientation, xAngleDef("orientation", "", 2, 0.0, 0.0, 360.0, -MAX, MAX, 2));
    define(list, resolution, xFloatDef("resolution", "", 3, 15.0, 0.0, 100.0, 0.0, MAX, 2));
    define(list, origin_offset_x, xFloatDef("origin offset x", "", 4, 0.0, -5.0, 5.0, -MAX, MAX, 2));
    define(list, origin_offset_y, xFloatDef("origin offset y", "", 5, 0.0, -5.0, 5.0, -MAX, MAX, 2));
    define(list, rotation_offset_x,
           xFloatDef("rotation offset x", "", 6, 0.0, -5.0, 5.0, -MAX, MAX, 2));
    define(list, rotation_offset_y,
           xFloatDef("rotation offset y", "", 7, 0.0, -5.0, 5.0, -MAX, MAX, 2));
    define(list, aspect, xFloatDef("aspect", "", 8, 0.0, -1.0, 1.0, -1.0, 1.0, 3));
    define(list, shear_axis, xAngleDef("share axis", "", 9, 0.0, 0.0, 360.0, -MAX, MAX, 2));
    define(list, shear_strength,
           xFloatDef("shear strength", "", 10, 0.0, -10.0, 10.0, -MAX, MAX, 3));
    define(list, plane, xAngleDef("plane", "", 11, 0.0, 0.0, 360.0, -MAX, MAX, 2));
    define(list, z_axis, xAngleDef("z axis", "", 12, 0.0, 0.0, 360.0, -MAX, MAX, 2));
    // The slider shows 1 .. 3; the parameter takes up to 999 sub-samples along each axis.
    define(list, antialias, xIntSliderDef("antialis", "", 14, 1, 1, 3, 1, 999));
    define(list, offset_group, xGroupDef("-> Offset Layer...", "offset group", 15));
    define(list, offset_layer, xLayerDef("offset layer", "", 16, false, false));
    alter.def = xChoiceDef("alter", "", 17, mosaic_alter_size);
    alter.def.options = {"size", "rotation", "plane", "axis"};
    list.push_back(&alter);
    define(list, offset_scale, xFloatDef("offset scale", "", 18, 1.0, -2.0, 2.0, -MAX, MAX, 3));
    define(list, offset_group_end, xGroupEndDef("", "offset group end", 19));
}
