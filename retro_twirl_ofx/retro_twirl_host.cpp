/*
 * Reads every parameter once into a RetroTwirlValues and passes that record, with the source,
 * output and layer map, to render_retro_twirl. render_images returns render_retro_twirl's status
 * unchanged. The filter therefore draws a whole frame from one set of values.
 */
#include "retro_twirl_ofx/retro_twirl_host.h"

#include "retro_twirl_ofx/retro_twirl_render.h"

RetroTwirlValues read_retro_twirl_values(const RetroTwirlParameters& p)
{
    RetroTwirlValues v;
    p.origin.get_value(v.origin_x, v.origin_y);
    v.repeat_x = p.repeat_x.get_value();
    v.repeat_y = p.repeat_y.get_value();
    v.orientation = p.orientation.get_value();
    v.plane = p.plane.get_value();
    v.z_axis = p.z_axis.get_value();
    v.shear_axis = p.shear_axis.get_value();
    v.size = p.size.get_value();
    v.aspect = p.aspect.get_value();
    v.rotation_offset_x = p.rotation_offset_x.get_value();
    v.rotation_offset_y = p.rotation_offset_y.get_value();
    v.origin_offset_x = p.origin_offset_x.get_value();
    v.origin_offset_y = p.origin_offset_y.get_value();
    v.distance_falloff = p.distance_falloff.get_value();
    v.falloff_curve = p.falloff_curve.get_value();
    v.shear_strength = p.shear_strength.get_value();
    v.outside_x = p.outside_x.get_value();
    v.outside_y = p.outside_y.get_value();
    // The colour's red, green and blue come through get_value, and its alpha comes through a
    // separate get_alpha. render_retro_twirl later clamps all four to +-1e19.
    p.outside_color.get_value(v.outside_color[0], v.outside_color[1], v.outside_color[2]);
    v.outside_color[3] = p.outside_color.get_alpha();
    v.antialias = p.antialias.get_value();
    return v;
}

int RetroTwirlOFXHost::render_images(const OFX::RenderArguments&, const ImageDescriptor& source,
                                     const ImageDescriptor& output, LayerMap& layers)
{
    // The render arguments go unused. *this serves both as the host handed to the filter and as
    // the parameter set that is read.
    return render_retro_twirl(*this, read_retro_twirl_values(*this), source, output, layers);
}
