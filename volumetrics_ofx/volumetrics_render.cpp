// The volumetric light's render below the binding: settings, views and the depth dispatch.

#include "volumetrics_ofx/volumetrics_effect.h"

#include <cmath>

#include "imaging/frame_origin.h"
#include "imaging/pixel_dispatch.h"
#include "imaging/pixel_scales.h"
#include "volumetrics_ofx/volumetrics_render.h"

const char* const volumetrics_selection_layer = "selection layer";

namespace {

// 1 / "gamma" rounded to single precision; a gamma at or below the smallest (0 included, NaN
// too) stands for the largest inverse, so nothing divides by 0.
double inverse_gamma(double gamma)
{
    if (!(gamma > volumetrics_smallest_gamma))
        return volumetrics_largest_inverse_gamma;
    return single_precision(1.0 / gamma);
}

// "radius" times the diagonal of the source in full-size pixels: r (single) x sqrt(S), S formed
// in single precision.
double falloff_radius(double radius, const ImageDescriptor& source, const PixelScales& scales)
{
    const float w = static_cast<float>(source.frame_width);
    const float h = static_cast<float>(source.frame_height);
    const float sx = static_cast<float>(scales.x);
    const float sy = static_cast<float>(scales.y);
    const float s = h * h * (sy * sy) + w * w * (sx * sx);
    return single_precision(radius) * std::sqrt(static_cast<double>(s));
}

}  // namespace

VolumetricsSettings volumetrics_settings(const VolumetricsValues& v, const ImageDescriptor& source,
                                         const ImageDescriptor& output)
{
    VolumetricsSettings s;
    s.show = v.show;
    s.mode = v.mode;
    s.ray_length = single_precision(v.ray_length);
    s.origin_x = bounded_frame_origin(single_precision(v.origin_x));
    s.origin_y = bounded_frame_origin(single_precision(v.origin_y));
    s.selection_settings = selection_settings(v.selection, v.show == show_option_selection_only);

    CompositeSettings& c = s.composite;
    c.intensity = single_precision(v.intensity);
    c.light_color = light_color_settings(v.light_color, ValuePrecision::single);
    c.contrast = single_precision(v.contrast);
    c.inverse_gamma = inverse_gamma(v.gamma);
    c.rec709_encode = false;
    c.channel_control = channel_control_settings(v.channel_control, ValuePrecision::single);
    c.color_bias = color_bias_settings(v.color_bias, ValuePrecision::single,
                                       SaturationDampingOrder::factored);
    c.blend_mode = v.blend_mode;

    const PixelScales scales = pixel_scales(output);
    s.falloff = VolumetricsCompositeSteps(falloff_radius(v.radius, source, scales), scales.x,
                                          scales.y, s.origin_x, s.origin_y);
    return s;
}

int render_volumetrics(QuorvaneHost& host, const VolumetricsValues& values,
                       const ImageDescriptor& source, const ImageDescriptor& output,
                       LayerMap& layers)
{
    // The lookup adds an invalid entry when the map has none: an unconnected layer.
    const ImageDescriptor& layer = layers[volumetrics_selection_layer];
    const VolumetricsSettings settings = volumetrics_settings(values, source, output);

    return dispatch_host_views(source, output, layer, [&](auto source_view, auto output_view,
                                                          auto selection_view) -> int {
        using View = decltype(source_view);
        const int status =
            VolumetricsEffect<View, View>(host, source_view, output_view, selection_view, settings)
                .render(frame_pass, frame_passes);
        return status == host.status_ok() ? host.status_ok() : status;
    });
}
