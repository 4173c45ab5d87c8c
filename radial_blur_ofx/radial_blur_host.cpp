#include "radial_blur_ofx/radial_blur_host.h"

#include "radial_blur_ofx/radial_blur_render.h"

namespace {

void read_range(const SelectionRangeParameters& range,
                RadialBlurSelectionRangeValues& values)
{
    values.start = range.start.get_value();
    values.end = range.end.get_value();
    values.climax = range.climax.get_value();
    values.soften = range.soften.get_value();
    values.offset = range.offset.get_value();
}

}  // namespace

RadialBlurValues read_radial_blur_values(const RadialBlurParameters& p)
{
    RadialBlurValues v;
    v.strength = p.strength.get_value();
    v.intensity = p.intensity.get_value();
    v.start = p.start.get_value();
    v.holdout_radius = p.holdout_radius.get_value();
    v.invert_gradient = p.invert_gradient.get_value();
    v.gamma_correction = p.gamma_correction.get_value();
    v.bias_hue = p.color_bias.hue.get_value();
    v.bias_saturation = p.color_bias.saturation.get_value();
    v.bias_lightness = p.color_bias.lightness.get_value();
    v.color_balance = p.light_color.color_balance.get_value();
    v.gamma = p.gamma.get_value();
    v.contrast = p.contrast.get_value();
    v.bias_enable = p.color_bias.enable.get_value();
    v.channel_enable = p.channel_control.enable.get_value();
    v.channel_red = p.channel_control.red.get_value();
    v.channel_green = p.channel_control.green.get_value();
    v.channel_blue = p.channel_control.blue.get_value();
    v.channel_alpha = p.channel_control.alpha.get_value();
    v.mode = p.mode.get_value();
    v.show = p.show.get_value();
    v.blend_mode = p.blend_mode.get_value();
    p.origin.get_value(v.origin_x, v.origin_y);
    p.light_color.low_color.get_value(v.low_color[0], v.low_color[1], v.low_color[2]);
    p.light_color.high_color.get_value(v.high_color[0], v.high_color[1], v.high_color[2]);
    v.selection_enable = p.selection.enable.get_value();
    read_range(p.selection.hue, v.hue);
    read_range(p.selection.saturation, v.saturation);
    read_range(p.selection.lightness, v.lightness);
    return v;
}

int RadialBlurOFXHost::render_images(const OFX::RenderArguments&, const ImageDescriptor& source,
                                     const ImageDescriptor& output, LayerMap& layers)
{
    return render_radial_blur(*this, read_radial_blur_values(*this), source, output, layers);
}
