// The highlight bloom's render below the binding: settings, views and the depth dispatch.

#include "highlight_ofx/highlight_render.h"

#include "highlight_ofx/highlight_effect.h"
#include "imaging/angle_units.h"
#include "imaging/pixel_dispatch.h"
#include "imaging/pixel_scales.h"

const char* const highlight_selection_layer = "selection layer";

HighlightSettings highlight_settings(const HighlightValues& v, const ImageDescriptor& output)
{
    HighlightSettings s;
    s.show = v.show;
    s.streaks.radius = v.radius;
    s.streaks.streak_count = v.streak_count;
    s.streaks.angle = v.angle * -radians_per_degree;
    const PixelScales scales = pixel_scales(output);
    s.streaks.step_x = scales.x;
    s.streaks.step_y = scales.y;
    s.selection_settings = selection_settings(v.selection, v.show == show_option_selection_only);

    CompositeSettings& c = s.composite;
    c.intensity = v.amount;
    c.inverse_gamma = 1.0 / v.gamma;
    c.channel_control = channel_control_settings(v.channel_control, ValuePrecision::as_read);
    c.color_bias = color_bias_settings(v.color_bias, ValuePrecision::single,
                                       SaturationDampingOrder::expanded);
    c.blend_mode = v.blend_mode;
    return s;
}

int render_highlight(QuorvaneHost& host, const HighlightValues& values,
                     const ImageDescriptor& source, const ImageDescriptor& output,
                     const LayerMap& layers)
{
    const HighlightSettings settings = highlight_settings(values, output);
    // An unconnected layer is an invalid descriptor: the highlights are then selected from the
    // source, as they are from a layer that cannot be read at the source's depth.
    const auto found = layers.find(highlight_selection_layer);
    const ImageDescriptor layer = found != layers.end() ? found->second : ImageDescriptor{};

    return dispatch_host_views(source, output, layer, [&](auto source_view, auto output_view,
                                                          auto selection_view) -> int {
        using View = decltype(source_view);
        return HighlightEffect<View, View>(host, source_view, output_view, selection_view,
                                           settings)
            .render(frame_pass, frame_passes);
    });
}
