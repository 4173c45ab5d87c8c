/*
 * Reads the instance's parameters into one RadialBlurValues and hands them, with the images and
 * the layer map, to render_radial_blur, whose status the render entry returns unchanged.
 */
#include "radial_blur_ofx/radial_blur_host.h"

#include "radial_blur_ofx/radial_blur_render.h"

RadialBlurValues read_radial_blur_values(const RadialBlurParameters& p)
{
    RadialBlurValues v;
    v.strength = p.strength.get_value();
    v.intensity = p.intensity.get_value();
    v.start = p.start.get_value();
    v.holdout_radius = p.holdout_radius.get_value();
    v.invert_gradient = p.invert_gradient.get_value();
    v.gamma_correction = p.gamma_correction.get_value();
    v.gamma = p.gamma.get_value();
    v.contrast = p.contrast.get_value();
    v.mode = p.mode.get_value();
    v.show = p.show.get_value();
    v.blend_mode = p.blend_mode.get_value();
    // The origin is a pair, so both coordinates are filled through the call's two out arguments
    // rather than returned.
    p.origin.get_value(v.origin_x, v.origin_y);
    v.light_color = read_values(p.light_color);
    v.selection = read_values(p.selection);
    v.channel_control = read_values(p.channel_control);
    v.color_bias = read_values(p.color_bias);
    return v;
}

int RadialBlurOFXHost::render_images(const OFX::RenderArguments&, const ImageDescriptor& source,
                                     const ImageDescriptor& output, LayerMap& layers)
{
    // The instance itself serves twice here: as the host the passes report to and as the parameter
    // set that is read.
    return render_radial_blur(*this, read_radial_blur_values(*this), source, output, layers);
}
