#pragma once
// BoxBlurHost and BoxBlurOFXHost: the box blur's instance classes.
//
// BoxBlurHost<Binding> joins a host binding with BoxBlurParameters and keeps the enabled state
// of the parameters: on every parameter or clip change the host reports (connecting or
// disconnecting "offset layer" among them) it recomputes the whole state from the current values
// (BoxBlurParameters::update_enabled). It does not run when the instance is created, so a fresh
// instance shows every parameter enabled. It asks for the whole source whatever part of the
// output is rendered (whole_source_region.h): a box reaches any distance from its pixel, and the
// "mirrored image" and "repeated image" edges read the far side of the picture.
//
// BoxBlurOFXHost is the instance on the OpenFX binding. Its render entry reads every parameter
// once into BoxBlurValues and hands them, the images and the layer map to render_box_blur
// (box_blur_render.h), whose status it returns unchanged.

#include <string>

#include "box_blur_ofx/box_blur_parameters.h"
#include "box_blur_ofx/box_blur_values.h"
#include "framework/effect_host.h"
#include "framework/ofx/ofx_host.h"
#include "framework/whole_source_region.h"

template <class Binding>
class BoxBlurHost : public EffectHost<Binding, BoxBlurParameters> {
public:
    using EffectHost<Binding, BoxBlurParameters>::EffectHost;

    void parameter_changed() override { this->update_enabled(); }

    void adjust_region(const std::string& clip_name, PixelRect& region, PixelRect source_bounds,
                       ClipGeometry*, ClipGeometry*, ClipGeometry) override
    {
        request_whole_source(*this, clip_name, region, source_bounds);
    }
};

class BoxBlurOFXHost final : public BoxBlurHost<OFXHost> {
public:
    using BoxBlurHost<OFXHost>::BoxBlurHost;

    int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
                      const ImageDescriptor& output, LayerMap& layers) override;
};

// Every parameter of `parameters` as it reads now.
BoxBlurValues read_box_blur_values(const BoxBlurParameters& parameters);
