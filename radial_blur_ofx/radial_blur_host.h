#pragma once
// RadialBlurHost and RadialBlurOFXHost: the radial blur's instance classes.
//
// RadialBlurHost<Binding> joins a host binding with RadialBlurParameters and keeps the enabled
// state of the parameters: on every parameter or clip change the host reports it recomputes
// the whole state from the current values (RadialBlurParameters::update_enabled). It does not run
// when the instance is created, so a fresh instance shows every parameter enabled. It asks for
// the whole source as the source's region of interest, whatever the window.
//
// RadialBlurOFXHost is the instance on the OpenFX binding. Its render entry reads every
// parameter once (at the render time the binding set) into RadialBlurValues and hands them, the
// images and the layer map to render_radial_blur (radial_blur_render.h), whose status it returns
// unchanged.

#include <string>

#include "framework/effect_host.h"
#include "framework/ofx/ofx_host.h"
#include "framework/whole_source_region.h"
#include "radial_blur_ofx/radial_blur_parameters.h"
#include "radial_blur_ofx/radial_blur_values.h"

template <class Binding>
class RadialBlurHost : public EffectHost<Binding, RadialBlurParameters> {
public:
    using EffectHost<Binding, RadialBlurParameters>::EffectHost;

    void parameter_changed() override { this->update_enabled(); }

    // Every ray crosses the whole source, so whatever window the host asks for, the render
    // needs all of the source (a host that cut it to the window would change the picture).
    void adjust_region(const std::string& clip_name, PixelRect& region, PixelRect source_bounds,
                       ClipGeometry*, ClipGeometry*, ClipGeometry) override
    {
        request_whole_source(*this, clip_name, region, source_bounds);
    }
};

class RadialBlurOFXHost final : public RadialBlurHost<OFXHost> {
public:
    using RadialBlurHost<OFXHost>::RadialBlurHost;

    int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
                      const ImageDescriptor& output, LayerMap& layers) override;
};

// Every parameter of `parameters` as it reads now.
RadialBlurValues read_radial_blur_values(const RadialBlurParameters& parameters);
