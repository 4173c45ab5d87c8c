// The zoom rotator's render below the binding: settings, views and the depth dispatch.

#include "retro_twirl_ofx/retro_twirl_render.h"

#include <cmath>

#include "imaging/angle_units.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_scales.h"
#include "retro_twirl_ofx/retro_twirl_filter.h"

const char* const retro_twirl_alternative_layer = "alternative layer";

namespace {

// An outside colour channel within +-retro_twirl_outside_color_limit; NaN becomes 0.
double bounded_channel(double v)
{
    if (std::isnan(v))
        return 0.0;
    if (v > retro_twirl_outside_color_limit)
        return retro_twirl_outside_color_limit;
    if (v < -retro_twirl_outside_color_limit)
        return -retro_twirl_outside_color_limit;
    return v;
}

}  // namespace

RetroTwirlSettings retro_twirl_settings(const RetroTwirlValues& v, const ImageDescriptor& source,
                                        const ImageDescriptor& output)
{
    RetroTwirlSettings s;
    s.origin_x = v.origin_x - static_cast<double>(source.x);
    s.origin_y = v.origin_y - static_cast<double>(source.y);
    s.frame_x = source.x;
    s.frame_y = source.y;
    s.repeat_x = v.repeat_x + retro_twirl_repeat_half_copy;
    s.repeat_y = v.repeat_y + retro_twirl_repeat_half_copy;
    s.orientation = v.orientation * radians_per_degree;
    s.plane = v.plane * radians_per_degree;
    s.z_axis = v.z_axis * -radians_per_degree;
    s.shear_axis = v.shear_axis * radians_per_degree;
    s.inverse_size = 1.0 / v.size;
    s.aspect = v.aspect;
    s.focal_factor = retro_twirl_focal_factor;
    s.rotation_offset_x = v.rotation_offset_x;
    s.rotation_offset_y = v.rotation_offset_y;
    s.origin_offset_x = v.origin_offset_x;
    s.origin_offset_y = v.origin_offset_y;
    s.max_depth = retro_twirl_max_depth;
    s.falloff = v.distance_falloff;
    // A negative exponent would raise 0 (a pixel faded completely) to infinity.
    s.falloff_curve = v.falloff_curve >= 0.0 ? v.falloff_curve : 0.0;
    s.shear_strength = v.shear_strength;
    s.outside_x = retro_twirl_outside_mode(v.outside_x);
    s.outside_y = retro_twirl_outside_mode(v.outside_y);
    const PixelScales scales = pixel_scales(output);
    s.pixel_scale_x = scales.x;
    s.pixel_scale_y = scales.y;
    s.outside_color = RgbColor{bounded_channel(v.outside_color[0]),
                               bounded_channel(v.outside_color[1]),
                               bounded_channel(v.outside_color[2])};
    s.outside_alpha = bounded_channel(v.outside_color[3]);
    // 0 would divide by zero and a count beyond the range would overflow n^2.
    s.antialias = v.antialias < retro_twirl_min_antialias   ? retro_twirl_min_antialias
                  : v.antialias > retro_twirl_max_antialias ? retro_twirl_max_antialias
                                                            : v.antialias;
    return s;
}

int render_retro_twirl(QuorvaneHost& host, const RetroTwirlValues& values,
                       const ImageDescriptor& source, const ImageDescriptor& output,
                       LayerMap& layers)
{
    // The lookup adds an invalid entry when the map has none: an unconnected layer.
    const ImageDescriptor& layer = layers[retro_twirl_alternative_layer];
    const RetroTwirlSettings settings = retro_twirl_settings(values, source, output);

    // A layer that is missing, empty or of another depth is not read: the plane shows the
    // source. A source that cannot be read either leaves the filter a view without pixels. The
    // filter reads only the mapped image, so the source's own view goes unnamed.
    return dispatch_host_views(source, output, layer, [&](auto, auto output_view, auto mapped) {
        using Pixel = typename decltype(mapped)::pixel_type;
        return RetroTwirlFilter<Pixel>(host, mapped, output_view, settings)
            .render(frame_pass, frame_passes);
    });
}
