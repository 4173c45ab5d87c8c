// The radial blur's render below the binding: settings, views and the depth dispatch.

#include "radial_blur_ofx/radial_blur_effect.h"

#include <cmath>

#include "imaging/frame_origin.h"
#include "imaging/pixel_dispatch.h"
#include "radial_blur_ofx/radial_blur_render.h"

const char* const radial_blur_selection_layer = "selection layer";

RadialBlurSettings radial_blur_settings(const RadialBlurValues& v, const ImageDescriptor& source)
{
    RadialBlurSettings s;
    s.strength = v.strength;
    s.start = v.start;
    const double w = source.frame_width;
    const double h = source.frame_height;
    s.holdout_radius = std::sqrt(w * w + h * h) * 0.5 * v.holdout_radius;
    s.invert_gradient = v.invert_gradient;
    s.gamma_correction = v.gamma_correction;
    s.mode = v.mode;
    s.show = v.show;
    s.origin_x = bounded_frame_origin(v.origin_x);
    s.origin_y = bounded_frame_origin(v.origin_y);
    s.selection_settings = selection_settings(v.selection, v.show == show_option_selection_only);

    CompositeSettings& c = s.composite;
    c.intensity = v.intensity;
    c.light_color = light_color_settings(v.light_color, ValuePrecision::as_read);
    c.contrast = v.contrast;
    c.inverse_gamma = 1.0 / v.gamma;
    c.rec709_encode = v.gamma_correction;
    c.channel_control = channel_control_settings(v.channel_control, ValuePrecision::single);
    c.color_bias = color_bias_settings(v.color_bias, ValuePrecision::as_read,
                                       SaturationDampingOrder::factored);
    c.blend_mode = v.blend_mode;
    return s;
}

int render_radial_blur(QuorvaneHost& host, const RadialBlurValues& values,
                       const ImageDescriptor& source, const ImageDescriptor& output,
                       LayerMap& layers)
{
    // The lookup adds an invalid entry when the map has none: an unconnected layer.
    const ImageDescriptor& layer = layers[radial_blur_selection_layer];
    const RadialBlurSettings settings = radial_blur_settings(values, source);

    // A layer that is missing, empty or of another depth is not read: the selection is then
    // measured on the source.
    return dispatch_host_views(source, output, layer, [&](auto source_view, auto output_view,
                                                          auto selection_view) -> int {
        using View = decltype(source_view);
        const int status =
            RadialBlurEffect<View, View>(host, source_view, output_view, selection_view, settings)
                .render(frame_pass, frame_passes);
        return status == host.status_ok() ? host.status_ok() : status;
    });
}
