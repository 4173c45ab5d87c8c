/*
 * Turns the volumetric light's parameter values into one plain VolumetricsValues and renders with
 * them. render_images reads every value once through read_volumetrics_values, then returns
 * render_volumetrics' status unchanged.
 */
#include "volumetrics_ofx/volumetrics_host.h"

#include "volumetrics_ofx/volumetrics_render.h"

VolumetricsValues read_volumetrics_values(const VolumetricsParameters& p)
{
    VolumetricsValues v;
    v.show = p.show.get_value();
    p.origin.get_value(v.origin_x, v.origin_y);
    v.intensity = p.intensity.get_value();
    v.ray_length = p.ray_length.get_value();
    v.radius = p.radius.get_value();
    v.contrast = p.contrast.get_value();
    v.gamma = p.gamma.get_value();
    v.mode = p.mode.get_value();
    v.blend_mode = p.blend_mode.get_value();
    v.light_color = read_values(p.light_color);
    v.selection = read_values(p.selection);
    v.channel_control = read_values(p.channel_control);
    v.color_bias = read_values(p.color_bias);
    return v;
}

int VolumetricsOFXHost::render_images(const OFX::RenderArguments&, const ImageDescriptor& source,
                                      const ImageDescriptor& output, LayerMap& layers)
{
    // *this is passed twice: once as the host that render_volumetrics reports statuses and
    // progress to, and once as the parameter set whose values are read.
    return render_volumetrics(*this, read_volumetrics_values(*this), source, output, layers);
}
