/*
 * Declares every parameter of the glass sphere effect into the list, with ids running 1 to 28 in
 * declaration order, and ties the "outside color" parameter's enabled state to the "outside
 * assume" choice. Defaults are not written here but taken from a default-constructed
 * GlassphereValues, the same structure read_glassphere_values later fills. Lighting and material
 * parameters sit between group and group-end pairs.
 */
#include "glas_sphere_ofx/glassphere_parameters.h"

#include "glas_sphere_ofx/glassphere_values.h"

#include <cfloat>

namespace {

// Largest finite double: the open end of a hard range.
constexpr double MAX = DBL_MAX;

// Colours are red, green and blue only: no alpha label, alpha id -1.
xRGBADef rgb(const char* label, const char* name, int id, const double (&color)[3])
{
    return xRGBADef(label, name, id, color[0], color[1], color[2], "", -1, 0.0);
}

}  // namespace

GlassphereParameters::GlassphereParameters()
{
    // A default is changed in GlassphereValues, not here; this constructor only forwards its
    // members.
    const GlassphereValues defaults;
    // Float and angle arguments: label, name (empty: the label), id, default, display range,
    // hard range, digits.
    ParameterList& l = list;
    // "origin" is stored normalised: the default is the picture's centre.
    define_parameter(l, origin, xPoint2dDef("origin", "", 1, 0.5, 0.5, false));
    // Only the slider stops at 0 and 360; the hard range is open both ways, so 370 or -30 is a
    // valid direction.
    define_parameter(l, direction, xAngleDef("direction", "", 2, defaults.direction, 0.0, 360.0,
                                             -MAX, MAX, 2));
    // A radius can't go below 0 but may go past the slider's 100, for example to 250.
    define_parameter(l, radius_x, xFloatDef("radius x", "", 3, defaults.radius_x, 0.0, 100.0, 0.0,
                                            MAX, 3));
    define_parameter(l, radius_y, xFloatDef("radius y", "", 4, defaults.radius_y, 0.0, 100.0, 0.0,
                                            MAX, 3));
    // Negative refraction is allowed; the slider spans -300 to 300 and the hard range is
    // unbounded.
    define_parameter(l, refraction, xFloatDef("refraction", "", 5, defaults.refraction, -300.0,
                                              300.0, -MAX, MAX, 3));
    define_parameter(l, antialias,
                     xIntSliderDef("antialias", "", 6, defaults.antialias, 1, 5, 1, 20));
    // The comparison in update_enabled relies on glassphere_outside_color naming the fourth entry,
    // "outside color", so reordering these options changes which choice enables the colour.
    define_choice(l, outside_assume, xChoiceDef("outside assume", "", 7, defaults.outside_assume),
                  {"border color", "mirror image", "repeat image", "outside color"});
    define_parameter(l, outside_color, rgb("outside color", "", 8, defaults.outside_color));
    // This layer takes no default from GlassphereValues, and read_glassphere_values does not copy
    // it into the snapshot.
    define_parameter(l, refraction_layer, xLayerDef("refraction layer", "", 9, false, false));

    define_parameter(l, lighting_group, xGroupDef("-> Lighting...", "lighting group", 10));
    // Labels such as "direction", "color" and "fresnel curve" repeat across groups, so each
    // grouped parameter passes an explicit name to keep it distinct.
    define_parameter(l, light_direction,
                     xAngleDef("direction", "light direction", 11, defaults.light_direction, 0.0,
                               360.0, -MAX, MAX, 2));
    define_parameter(l, light_inclination,
                     xAngleDef("inclination", "light inclination", 12, defaults.light_inclination,
                               0.0, 360.0, -MAX, MAX, 2));
    define_parameter(l, light_color, rgb("color", "light color", 13, defaults.light_color));
    define_parameter(l, light_diffuse, xFloatDef("diffuse", "light diffuse", 14,
                                                 defaults.light_diffuse, 0.0, 2.0, 0.0, MAX, 3));
    define_parameter(l, light_specular,
                     xFloatDef("specular", "light specular", 15, defaults.light_specular, 0.0, 2.0,
                               0.0, MAX, 3));
    define_parameter(l, light_glossiness,
                     xFloatDef("glossiness", "light glossiness", 16, defaults.light_glossiness,
                               0.0, 20.0, 0.0, MAX, 3));
    // Back light, both fresnel amounts and material transparency are held to 0..1 by their hard
    // range, not only by the slider.
    define_parameter(l, light_back_light,
                     xFloatDef("back light", "light back ligh", 17, defaults.light_back_light, 0.0,
                               1.0, 0.0, 1.0, 3));
    define_parameter(l, light_fresnel, xFloatDef("fresnel", "light fresnel", 18,
                                                 defaults.light_fresnel, 0.0, 1.0, 0.0, 1.0, 3));
    define_parameter(l, light_fresnel_curve,
                     xFloatDef("fresnel curve", "light fresnel curve", 19,
                               defaults.light_fresnel_curve, 0.0, 3.0, 0.0, MAX, 3));
    // Closed before the material group opens: the two groups are siblings.
    define_parameter(l, lighting_group_end, xGroupEndDef("", "lighting group end", 20));

    define_parameter(l, material_group, xGroupDef("-> Material...", "material group", 21));
    define_parameter(l, material_color,
                     rgb("color", "material color", 22, defaults.material_color));
    define_parameter(l, material_color_fresnel,
                     xFloatDef("color fresnel", "material color fresnel", 23,
                               defaults.material_color_fresnel, 0.0, 1.0, 0.0, 1.0, 3));
    define_parameter(l, material_color_curve,
                     xFloatDef("color curve", "material color curve", 24,
                               defaults.material_color_curve, 0.0, 3.0, 0.0, MAX, 3));
    define_parameter(l, material_transparency,
                     xFloatDef("transparency", "material transparency", 25,
                               defaults.material_transparency, 0.0, 1.0, 0.0, 1.0, 3));
    // The only signed material amount, limited to -1..1 on the slider and the hard range alike.
    define_parameter(l, material_transparency_fresnel,
                     xFloatDef("transparency fresnel", "material transparency fresnel", 26,
                               defaults.material_transparency_fresnel, -1.0, 1.0, -1.0, 1.0, 3));
    define_parameter(l, material_fresnel_curve,
                     xFloatDef("fresnel curve", "material fresnel curve", 27,
                               defaults.material_fresnel_curve, 0.0, 3.0, 0.0, MAX, 2));
    // Ends the material group, pairing with material_group in the same way lighting_group_end
    // pairs with lighting_group.
    define_parameter(l, material_group_end, xGroupEndDef("", "material group end", 28));
}

void GlassphereParameters::update_enabled()
{
    // Only the enabled state changes here; the colour's stored value is left untouched whichever
    // choice is active.
    outside_color.set_enabled(outside_assume.get_value() == glassphere_outside_color);
}
