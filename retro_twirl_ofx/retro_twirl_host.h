#pragma once
// RetroTwirlHost and RetroTwirlOFXHost: the zoom rotator's instance classes.
//
// RetroTwirlHost<Binding> joins a host binding with RetroTwirlParameters. It keeps the
// framework's empty parameter_changed (no parameter is ever switched off) and asks the host for
// the whole source whatever part of the output is rendered (whole_source_region.h): any output
// pixel may show any source pixel.
//
// RetroTwirlOFXHost is the instance on the OpenFX binding. Its render entry reads every parameter
// once (at the render time the binding set) into RetroTwirlValues and hands them, the images and
// the layer map to render_retro_twirl (retro_twirl_render.h), whose status it returns unchanged.

#include <string>

#include "framework/effect_host.h"
#include "framework/ofx/ofx_host.h"
#include "framework/whole_source_region.h"
#include "retro_twirl_ofx/retro_twirl_parameters.h"
#include "retro_twirl_ofx/retro_twirl_values.h"

template <class Binding>
class RetroTwirlHost : public EffectHost<Binding, RetroTwirlParameters> {
public:
    using EffectHost<Binding, RetroTwirlParameters>::EffectHost;

    void adjust_region(const std::string& clip_name, PixelRect& region, PixelRect source_bounds,
                       ClipGeometry*, ClipGeometry*, ClipGeometry) override
    {
        request_whole_source(*this, clip_name, region, source_bounds);
    }
};

class RetroTwirlOFXHost final : public RetroTwirlHost<OFXHost> {
public:
    using RetroTwirlHost<OFXHost>::RetroTwirlHost;

    int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
                      const ImageDescriptor& output, LayerMap& layers) override;
};

// Every parameter of `parameters` as it reads now.
RetroTwirlValues read_retro_twirl_values(const RetroTwirlParameters& parameters);
