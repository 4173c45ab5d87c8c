/*
 * Reads the box blur's parameters into a plain record and hands it to the render below the
 * binding. Each render reads every value once, so all pixels of a frame see one set of values.
 */
#include "box_blur_ofx/box_blur_host.h"

#include "box_blur_ofx/box_blur_render.h"

BoxBlurValues read_box_blur_values(const BoxBlurParameters& p)
{
    BoxBlurValues v;
    v.radius = p.radius.get_value();
    v.aspect = p.aspect.get_value();
    v.focus = p.focus.get_value();
    v.outside_x = p.outside_x_assume.get_value();
    v.outside_y = p.outside_y_assume.get_value();
    v.mode = p.mode.get_value();
    v.gamma_correction = p.gamma_correction.get_value();
    v.invert_gradient_x = p.invert_gradient_x.get_value();
    v.invert_gradient_y = p.invert_gradient_y.get_value();
    v.offset_channel = p.offset_channel.get_value();
    return v;
}

// The render arguments go unused; render_box_blur gets the instance as its host and its status is
// returned unchanged.
int BoxBlurOFXHost::render_images(const OFX::RenderArguments&, const ImageDescriptor& source,
                                  const ImageDescriptor& output, LayerMap& layers)
{
    return render_box_blur(*this, read_box_blur_values(*this), source, output, layers);
}
