#pragma once
// GlassphereParameters: the 28 entries of the glass sphere, in the order the host shows them.
//
// Hosts store values in projects under the parameter names, so every name, label, option text,
// option order, type, default and range here is fixed for good, the published spelling included
// ("light back ligh" is the name of the parameter labelled "back light"). Several labels repeat
// ("direction", "color", "fresnel curve"); the names never do. The lighting and material groups
// are siblings: the lighting group is closed before the material group opens.
//
// "outside assume" has four options of its own ("border color", "mirror image", "repeat image",
// "outside color"), not the three-option block of the effects with an x and a y choice.
//
// One constructor serves the temporary object that describe walks and the parameter part of
// every instance; both get the same list. The list points at the members and owns nothing, so
// the object is neither copied nor moved.
//
// update_enabled() is the enabled-state rule: "outside color" is editable only while "outside
// assume" is at "outside color"; every other parameter stays enabled. On unbound value objects it
// does nothing.

#include "framework/ofx/parameter_value.h"

// Number of entries of the list.
constexpr int glassphere_parameter_count = 28;

struct GlassphereParameters {
    ParameterList list;

    xPoint2d origin;                      // 1
    xAngle direction;                     // 2
    xFloat radius_x;                      // 3
    xFloat radius_y;                      // 4
    xFloat refraction;                    // 5
    xIntSlider antialias;                 // 6
    xChoice outside_assume;               // 7
    xRGBA outside_color;                  // 8
    xLayer refraction_layer;              // 9
    xGroup lighting_group;                // 10, "-> Lighting..."
    xAngle light_direction;               // 11
    xAngle light_inclination;             // 12
    xRGBA light_color;                    // 13
    xFloat light_diffuse;                 // 14
    xFloat light_specular;                // 15
    xFloat light_glossiness;              // 16
    xFloat light_back_light;              // 17, "light back ligh"
    xFloat light_fresnel;                 // 18
    xFloat light_fresnel_curve;           // 19
    xGroupEnd lighting_group_end;         // 20
    xGroup material_group;                // 21, "-> Material..."
    xRGBA material_color;                 // 22
    xFloat material_color_fresnel;        // 23
    xFloat material_color_curve;          // 24
    xFloat material_transparency;         // 25
    xFloat material_transparency_fresnel; // 26
    xFloat material_fresnel_curve;        // 27
    xGroupEnd material_group_end;         // 28

    GlassphereParameters();
    GlassphereParameters(const GlassphereParameters&) = delete;
    GlassphereParameters& operator=(const GlassphereParameters&) = delete;

    void update_enabled();
};
