/*
 * Reads every highlight parameter once into HighlightValues and hands them, with the source and
 * output images and the layer map, to render_highlight, whose status the render entry returns
 * unchanged.
 */
#include "highlight_ofx/highlight_host.h"

#include "highlight_ofx/highlight_render.h"

HighlightValues read_highlight_values(const HighlightParameters& p)
{
    HighlightValues v;
    v.show = p.show.get_value();
    v.radius = p.radius.get_value();
    v.amount = p.amount.get_value();
    v.gamma = p.gamma.get_value();
    v.streak_count = p.streak_count.get_value();
    v.angle = p.angle.get_value();
    v.blend_mode = p.blend_mode.get_value();
    // The three shared blocks are read through read_values, each into its own nested value set.
    v.selection = read_values(p.selection);
    v.channel_control = read_values(p.channel_control);
    v.color_bias = read_values(p.color_bias);
    return v;
}

int HighlightOFXHost::render_images(const OFX::RenderArguments&, const ImageDescriptor& source,
                                    const ImageDescriptor& output, LayerMap& layers)
{
    return render_highlight(*this, read_highlight_values(*this), source, output, layers);
}
