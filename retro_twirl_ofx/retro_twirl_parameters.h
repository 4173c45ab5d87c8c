#pragma once
// RetroTwirlParameters: the 21 parameters of the zoom rotator, in the order the host shows them.
//
// Hosts store values in projects under the parameter names, so every name, type, default, range
// and option here is fixed for good. Every name is its label; there are no groups. The ids run
// 1 to 17, then 19, 20, 21 and 23: 22 is the alpha id of "outside color", the one colour with
// alpha, and 18 is not used. "alternative layer" comes first and becomes an optional input clip,
// so the host's first parameter is "origin".
//
// No parameter is ever switched off: "outside color" stays editable whatever the outside modes
// hold (the zoom rotator keeps the framework's empty parameter_changed).
//
// One constructor serves the temporary object that describe walks and the parameter part of
// every instance; both get the same list. The list points at the members and owns nothing, so
// the object is neither copied nor moved.

#include "framework/ofx/parameter_blocks.h"
#include "framework/ofx/parameter_value.h"

// Number of entries of the list.
constexpr int retro_twirl_parameter_count = 21;

struct RetroTwirlParameters {
    ParameterList list;

    xLayer alternative_layer;   // 1, id 1
    xPoint2d origin;            // 2
    xAngle orientation;         // 3
    xFloat size;                // 4
    xFloat repeat_x;            // 5
    xFloat repeat_y;            // 6
    xFloat origin_offset_x;     // 7
    xFloat origin_offset_y;     // 8
    xFloat rotation_offset_x;   // 9
    xFloat rotation_offset_y;   // 10
    xFloat aspect;              // 11
    xAngle shear_axis;          // 12
    xFloat shear_strength;      // 13
    xAngle plane;               // 14
    xAngle z_axis;              // 15
    xFloat distance_falloff;    // 16
    xFloat falloff_curve;       // 17
    xChoice outside_x;          // 18, id 19
    xChoice outside_y;          // 19, id 20
    xRGBA outside_color;        // 20, id 21, alpha id 22
    xIntSlider antialias;       // 21, id 23

    RetroTwirlParameters();
    RetroTwirlParameters(const RetroTwirlParameters&) = delete;
    RetroTwirlParameters& operator=(const RetroTwirlParameters&) = delete;
};
