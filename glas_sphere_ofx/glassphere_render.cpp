// The glass sphere's render below the binding: settings, views and the depth dispatch.

#include "glas_sphere_ofx/glassphere_render.h"

#include "glas_sphere_ofx/glassphere_filter.h"
#include "glas_sphere_ofx/glassphere_settings.h"
#include "imaging/angle_units.h"
#include "imaging/pixel_scales.h"

// This is the key looked up in the layer map below, so it must match the name under which the
// layer reaches the render.
const char* const glassphere_refraction_layer = "refraction layer";

namespace {

// pi, as the angles were tuned with.
constexpr double pi = 3.141592653589793;

// The picture size the parameters' lengths are given for.
constexpr double reference_width = 640.0;
constexpr double reference_height = 480.0;

RgbColor color(const double (&c)[3])
{
    return RgbColor{c[0], c[1], c[2]};
}

}  // namespace

GlassphereSettings glassphere_settings(const GlassphereValues& v, const ImageDescriptor& source,
                                       const ImageDescriptor& output)
{
    // Adds the width and height ratios to 640 x 480 in full-resolution pixels: a 640 x 480 frame
    // gives 1 + 1 = 2, and so does its 320 x 240 half-scale proxy, so the default radius 35
    // becomes 70.
    const double size_factor =
        static_cast<double>(source.frame_width) / (reference_width * source.render_scale_x) +
        static_cast<double>(source.frame_height) / (reference_height * source.render_scale_y);

    GlassphereSettings s;
    s.origin_x = v.origin_x;
    s.origin_y = v.origin_y;
    s.radius_x = v.radius_x * size_factor;
    s.radius_y = v.radius_y * size_factor;
    s.refraction = v.refraction * size_factor;
    // Degrees become radians with the sign flipped: "direction" 90 gives -pi/2.
    s.direction = v.direction * -radians_per_degree;
    s.antialias = v.antialias;
    s.outside_assume = v.outside_assume;
    s.light_diffuse = v.light_diffuse;
    s.light_specular = v.light_specular;
    s.light_glossiness = v.light_glossiness;
    s.light_fresnel = v.light_fresnel;
    s.light_fresnel_curve = v.light_fresnel_curve;
    s.light_back_light = v.light_back_light;
    s.transparency = v.material_transparency;
    s.transparency_fresnel = v.material_transparency_fresnel;
    s.transparency_curve = v.material_fresnel_curve;
    s.color_fresnel = v.material_color_fresnel;
    s.color_curve = v.material_color_curve;
    // Adding pi makes 0 degrees give pi, whose cosine puts the light towards the top row; the
    // default 340 gives -160 degrees, in radians.
    s.light_direction = v.light_direction * -radians_per_degree + pi;
    s.light_inclination = v.light_inclination * radians_per_degree;
    s.light_color = color(v.light_color);
    s.outside_color = color(v.outside_color);
    s.material_color = color(v.material_color);
    // The pixel scales come from the output, not the source, because they turn distances of the
    // rendered image into full-resolution units.
    const PixelScales scales = pixel_scales(output);
    s.pixel_scale_x = scales.x;
    s.pixel_scale_y = scales.y;
    return s;
}

int render_glassphere(QuorvaneHost& host, const GlassphereValues& values,
                      const ImageDescriptor& source, const ImageDescriptor& output,
                      const LayerMap& layers)
{
    const GlassphereSettings settings = glassphere_settings(values, source, output);
    const auto found = layers.find(glassphere_refraction_layer);
    // An absent layer is passed on as a default-constructed descriptor.
    const ImageDescriptor layer = found != layers.end() ? found->second : ImageDescriptor{};

    // A layer that is not connected, has no data or cannot be read at this depth is not read:
    // the sphere then refracts the source.
    return dispatch_host_views(source, output, layer, [&](auto source_view, auto output_view,
                                                          auto refraction_view) -> int {
        using View = decltype(source_view);
        // One filter per depth, typed by the views, renders as the frame's single pass, and its
        // status (ok or an abort) is returned unchanged.
        return GlassphereFilter<View>(host, source_view, output_view, refraction_view, settings)
            .render(frame_pass, frame_passes);
    });
}
