#pragma once
// MosaicPlaneParameters: the 18 entries of the mosaic plane, in the order the host shows them.
//
// Hosts store values in projects under the parameter names, so every name, option text, option
// order, type, default and range here is fixed for good, the published spellings included
// ("antialis", "share axis"). The "offset layer" entry becomes an optional input clip; the other
// entries of the group "-> Offset Layer..." ("alter", "offset scale") are parameters of that
// group. No entry is ever switched off: the mosaic has no enabled-state rule.
//
// One constructor serves the temporary object that describe walks and the parameter part of
// every instance; both get the same list. The list points at the members and owns nothing, so
// the object is neither copied nor moved.

#include "framework/ofx/parameter_value.h"

// Number of entries of the list.
constexpr int mosaic_plane_parameter_count = 18;

struct MosaicPlaneParameters {
    ParameterList list;

    xPoint2d origin;              // 1, id 1
    xAngle orientation;           // 2
    xFloat resolution;            // 3
    xFloat origin_offset_x;       // 4
    xFloat origin_offset_y;       // 5
    xFloat rotation_offset_x;     // 6
    xFloat rotation_offset_y;     // 7
    xFloat aspect;                // 8
    xAngle shear_axis;            // 9, "share axis"
    xFloat shear_strength;        // 10
    xAngle plane;                 // 11
    xAngle z_axis;                // 12
    xIntSlider antialias;         // 13, "antialis", id 14
    xGroup offset_group;          // 14, "-> Offset Layer..."
    xLayer offset_layer;          // 15
    xChoice alter;                // 16
    xFloat offset_scale;          // 17
    xGroupEnd offset_group_end;   // 18

    MosaicPlaneParameters();
    MosaicPlaneParameters(const MosaicPlaneParameters&) = delete;
    MosaicPlaneParameters& operator=(const MosaicPlaneParameters&) = delete;
};
