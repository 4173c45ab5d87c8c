// The radial blur's render below the binding: settings, views and the depth dispatch.

#include "radial_blur_ofx/radial_blur_effect.h"

#include <cmath>

#include "imaging/pixel_dispatch.h"
#include "imaging/pixel_scales.h"
#include "radial_blur_ofx/radial_blur_render.h"

const char* const radial_blur_selection_layer = "selection layer";

namespace {

// The doubles nearest 1/255 and 1/360: selection ends are given over 0 .. 255 and offsets in
// degrees; the filter takes fractions and turns. Products, not divisions, as the ranges were
// tuned with.
constexpr double per_255 = 0.00392156862745098;
constexpr double per_360 = 0.002777777777777778;

double bounded_origin(double v)
{
    if (std::isnan(v))
        return 0.0;
    if (v > radial_blur_origin_limit)
        return radial_blur_origin_limit;
    if (v < -radial_blur_origin_limit)
        return -radial_blur_origin_limit;
    return v;
}

}  // namespace

RadialBlurSettings radial_blur_settings(const RadialBlurValues& v, const ImageDescriptor& source)
{
    RadialBlurSettings s;
    s.strength = v.strength;
    s.intensity = v.intensity;
    s.start = v.start;
    const double w = source.frame_width;
    const double h = source.frame_height;
    s.holdout_radius = std::sqrt(w * w + h * h) * 0.5 * v.holdout_radius;
    s.invert_gradient = v.invert_gradient;
    s.gamma_correction = v.gamma_correction;
    s.bias_hue = v.bias_hue;
    s.bias_saturation = v.bias_saturation;
    s.bias_lightness = v.bias_lightness;
    s.color_balance = v.color_balance;
    s.inverse_gamma = 1.0 / v.gamma;
    s.contrast = v.contrast;
    s.bias_enable = v.bias_enable;
    s.channel_enable = v.channel_enable;
    s.channel_red = single_precision(v.channel_red);
    s.channel_green = single_precision(v.channel_green);
    s.channel_blue = single_precision(v.channel_blue);
    s.channel_alpha = single_precision(v.channel_alpha);
    s.mode = v.mode;
    s.show = v.show;
    s.blend_mode = v.blend_mode;
    s.origin_x = bounded_origin(v.origin_x);
    s.origin_y = bounded_origin(v.origin_y);
    s.low_color = RgbColor{v.low_color[0], v.low_color[1], v.low_color[2]};
    s.high_color = RgbColor{v.high_color[0], v.high_color[1], v.high_color[2]};

    SelectionSettings& sel = s.selection_settings;
    sel.enabled = v.selection_enable;
    sel.selection_only = v.show == 3;
    sel.hue_start = v.hue.start * per_255;
    sel.hue_end = v.hue.end * per_255;
    sel.saturation_start = v.saturation.start * per_255;
    sel.saturation_end = v.saturation.end * per_255;
    sel.lightness_start = v.lightness.start * per_255;
    sel.lightness_end = v.lightness.end * per_255;
    sel.hue_climax = v.hue.climax;
    sel.hue_soften = v.hue.soften;
    sel.saturation_climax = v.saturation.climax;
    sel.saturation_soften = v.saturation.soften;
    sel.lightness_climax = v.lightness.climax;
    sel.lightness_soften = v.lightness.soften;
    sel.hue_offset = v.hue.offset * per_360;
    sel.saturation_offset = v.saturation.offset * per_360;
    sel.lightness_offset = v.lightness.offset * per_360;
    return s;
}

int render_radial_blur(QuorvaneHost& host, const RadialBlurValues& values,
                       const ImageDescriptor& source, const ImageDescriptor& output,
                       LayerMap& layers)
{
    // The lookup adds an invalid entry when the map has none: an unconnected layer.
    const ImageDescriptor& layer = layers[radial_blur_selection_layer];
    const RadialBlurSettings settings = radial_blur_settings(values, source);

    return dispatch_depth(source.bits, [&](auto tag) -> int {
        using Pixel = typename decltype(tag)::type;
        using View = PixelArray<Pixel>;
        const View output_view = view_from_descriptor<Pixel>(output);
        // The host promised one depth for every clip; an output it did not give at the
        // source's depth (or without usable rows) is refused rather than written wrongly.
        if (!output_view.valid)
            return radial_blur_status_unusable_output;
        const View source_view = view_from_descriptor<Pixel>(source);
        // A layer that is missing, empty or of another depth is not valid and not read: the
        // selection is then measured on the source.
        const View selection_view = view_from_descriptor<Pixel>(layer.valid ? layer : source);
        const int status =
            RadialBlurEffect<View, View>(host, source_view, output_view, selection_view, settings)
                .render(0, 1);
        return status == host.status_ok() ? host.status_ok() : status;
    });
}
