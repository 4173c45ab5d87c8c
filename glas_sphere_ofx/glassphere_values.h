#pragma once
// GlassphereValues: the glass sphere's parameter values as the host hands them out, read once
// per render by the render entry (glassphere_host.cpp) and converted into the renderer's units by
// glassphere_settings (glassphere_settings.h). Angles are in degrees, "outside assume" is 1-based,
// colours are red, green, blue (nominally 0 .. 1) and "origin" is in pixels of the render frame.
//
// The initialisers are the parameters' defaults, and the one place they stand: the parameter
// list (glassphere_parameters.cpp) takes its defaults from a default record, so a default record
// renders the plug-in as a fresh instance does (with the origin still to be placed).

// Values of "outside assume": how a refracted position beyond the refraction image reads it.
constexpr int glassphere_outside_border_color = 1;  // the edge pixel
constexpr int glassphere_outside_mirror_image = 2;
constexpr int glassphere_outside_repeat_image = 3;
constexpr int glassphere_outside_color = 4;  // the "outside color" parameter

struct GlassphereValues {
    double origin_x = 0.0;
    double origin_y = 0.0;
    double direction = 0.0;  // degrees
    double radius_x = 35.0;  // pixels of a 640 x 480 picture
    double radius_y = 50.0;
    double refraction = 4.0;
    int antialias = 1;
    int outside_assume = glassphere_outside_border_color;
    double outside_color[3] = {1.0, 1.0, 1.0};
    double light_direction = 340.0;   // degrees
    double light_inclination = 25.0;  // degrees
    double light_color[3] = {1.0, 1.0, 1.0};
    double light_diffuse = 0.1;
    double light_specular = 1.0;
    double light_glossiness = 4.0;
    double light_back_light = 1.0;  // "light back ligh"
    double light_fresnel = 0.7;
    double light_fresnel_curve = 1.0;
    double material_color[3] = {1.0, 1.0, 1.0};
    double material_color_fresnel = 0.0;
    double material_color_curve = 1.0;
    double material_transparency = 1.0;
    double material_transparency_fresnel = 0.0;
    double material_fresnel_curve = 1.0;
};
