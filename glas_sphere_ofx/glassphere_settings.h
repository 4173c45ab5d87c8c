#pragma once
// GlassphereSettings: one frame of the glass sphere in the renderer's units, filled once per
// render by glassphere_settings from the parameter values and the images, then copied whole into
// the renderer (glassphere_filter.h), which only reads it.
//
// Units. Lengths (the radii, the refraction) are in full-resolution, square pixels, so a project
// looks the same at any render scale and pixel aspect; the two pixel scales turn distances of the
// rendered image into those units. Angles are in radians. Colours are red, green, blue as the
// host gives them (nominally 0 .. 1). The origin is in pixels of the render frame shared by every
// image of the render (image_descriptor.h), where column x of an image has its centre at x + the
// image's left column.

#include "framework/image_descriptor.h"
#include "glas_sphere_ofx/glassphere_values.h"
#include "imaging/color_helpers.h"

struct GlassphereSettings {
    double origin_x = 0.0;  // pixels of the render frame
    double origin_y = 0.0;
    double radius_x = 0.0;  // semi-axes of the ellipse, full-resolution pixels
    double radius_y = 0.0;
    double refraction = 0.0;  // refraction strength, full-resolution pixels (signed)
    double direction = 0.0;   // turn of the ellipse, radians (-"direction")
    int antialias = 1;        // sub-samples per pixel along each axis away from the rim
    int outside_assume = glassphere_outside_border_color;
    double light_diffuse = 0.0;
    double light_specular = 0.0;
    double light_glossiness = 0.0;
    double light_fresnel = 0.0;
    double light_fresnel_curve = 0.0;
    double light_back_light = 0.0;
    double transparency = 0.0;
    double transparency_fresnel = 0.0;  // signed: the sign picks the fresnel base
    double transparency_curve = 0.0;
    double color_fresnel = 0.0;
    double color_curve = 0.0;
    double light_direction = 0.0;    // radians: pi - "light direction"
    double light_inclination = 0.0;  // radians: 0 at the viewer, pi / 2 in the image plane
    RgbColor light_color;
    RgbColor outside_color;
    RgbColor material_color;
    double pixel_scale_x = 1.0;  // rendered pixels to full-resolution square pixels
    double pixel_scale_y = 1.0;
};

// The settings of a frame:
//   K = W / (640 sx) + H / (480 sy), W x H the source's size in pixels and sx, sy its render
//     scale, so the parameters' lengths (given for a 640 x 480 picture) grow with the picture
//     and not with proxy rendering; the radii and the refraction are the values times K;
//   direction = "direction" x -pi/180; light direction = "light direction" x -pi/180 + pi;
//     light inclination = "light inclination" x pi/180;
//   the pixel scales of the output (imaging/pixel_scales.h): pixel aspect / render scale x and
//     1 / render scale y, each rounded to single precision;
//   everything else as read.
GlassphereSettings glassphere_settings(const GlassphereValues& values,
                                       const ImageDescriptor& source,
                                       const ImageDescriptor& output);
