// The box blur's render below the binding: settings, views and the depth dispatch.

#include "box_blur_ofx/box_blur_effect.h"

#include "box_blur_ofx/box_blur_render.h"
#include "imaging/pixel_scales.h"
#include "imaging/pixel_dispatch.h"

const char* const box_blur_offset_layer = "offset layer";

namespace {

// The double nearest 1/255: "focus" is given over 0 .. 255, the filters take fractions.
constexpr double per_255 = 0.00392156862745098;

}  // namespace

BoxBlurSettings box_blur_settings(const BoxBlurValues& v, const ImageDescriptor& output)
{
    BoxBlurSettings s;
    s.radius = v.radius;
    s.aspect = v.aspect;
    s.focus = v.focus * per_255;
    s.outside_x = v.outside_x;
    s.outside_y = v.outside_y;
    s.mode = v.mode;
    s.gamma_correction = v.gamma_correction;
    s.invert_gradient_x = v.invert_gradient_x;
    s.invert_gradient_y = v.invert_gradient_y;
    s.offset_channel = v.offset_channel;
    const PixelScales scales = pixel_scales(output);
    s.pixel_scale_x = scales.x;
    s.pixel_scale_y = scales.y;
    return s;
}

BoxBlurFilterSettings box_blur_filter_settings(const BoxBlurSettings& s)
{
    const double a = s.aspect * 0.5 + 0.5;
    const double t = s.radius * a;
    const double u = (1.0 - a) * s.radius;
    BoxBlurFilterSettings f;
    f.radius_x = t + t;
    f.radius_y = u + u;
    f.pixel_scale_x = s.pixel_scale_x;
    f.pixel_scale_y = s.pixel_scale_y;
    f.focus = s.focus;
    f.outside_x = s.outside_x;
    f.outside_y = s.outside_y;
    f.offset_channel = s.offset_channel;
    f.gamma_correction = s.gamma_correction;
    f.invert_gradient_x = s.invert_gradient_x;
    f.invert_gradient_y = s.invert_gradient_y;
    return f;
}

int render_box_blur(QuorvaneHost& host, const BoxBlurValues& values, const ImageDescriptor& source,
                    const ImageDescriptor& output, LayerMap& layers)
{
    // The lookup adds an invalid entry when the map has none: an unconnected layer.
    const ImageDescriptor& layer = layers[box_blur_offset_layer];
    const BoxBlurSettings settings = box_blur_settings(values, output);

    return dispatch_host_views_and_layer(
        source, output, layer, [&](auto source_view, auto output_view, auto layer_view) -> int {
            // Every pixel of the output is a box over the source: a source the host did not give
            // at the output's depth (or without usable rows) is refused rather than read wrongly.
            if (!source_view.valid)
                return status_unusable_output;
            using View = decltype(source_view);
            return BoxBlurEffect<View>(host, source_view, output_view, layer_view, settings)
                .render(frame_pass, frame_passes);
        });
}
