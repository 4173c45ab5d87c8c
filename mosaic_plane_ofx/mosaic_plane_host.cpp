/*
 * Reads every mosaic plane parameter into one MosaicPlaneValues record, then hands that record to
 * render_mosaic_plane with the source image, the output image and the layer map.
 */
#include "mosaic_plane_ofx/mosaic_plane_host.h"

#include "mosaic_plane_ofx/mosaic_plane_render.h"

MosaicPlaneValues read_mosaic_plane_values(const MosaicPlaneParameters& p)
{
    MosaicPlaneValues v;
    // The origin is a two-component parameter, so one call fills origin_x and origin_y.
    p.origin.get_value(v.origin_x, v.origin_y);
    v.orientation = p.orientation.get_value();
    v.resolution = p.resolution.get_value();
    v.origin_offset_x = p.origin_offset_x.get_value();
    v.origin_offset_y = p.origin_offset_y.get_value();
    v.rotation_offset_x = p.rotation_offset_x.get_value();
    v.rotation_offset_y = p.rotation_offset_y.get_value();
    v.aspect = p.aspect.get_value();
    v.shear_axis = p.shear_axis.get_value();
    v.shear_strength = p.shear_strength.get_value();
    v.plane = p.plane.get_value();
    v.z_axis = p.z_axis.get_value();
    v.antialias = p.antialias.get_value();
    v.offset_scale = p.offset_scale.get_value();
    v.alter = p.alter.get_value();
    return v;
}

int MosaicPlaneOFXHost::render_images(const OFX::RenderArguments&, const ImageDescriptor& source,
                                      const ImageDescriptor& output, LayerMap& layers)
{
    // *this is passed twice: once as the instance, and once as the MosaicPlaneParameters the
    // values are read from.
    return render_mosaic_plane(*this, read_mosaic_plane_values(*this), source, output, layers);
}
