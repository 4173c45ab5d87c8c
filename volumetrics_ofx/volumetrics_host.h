#pragma once
// VolumetricsHost and VolumetricsOFXHost: the volumetric light's instance classes.
//
// VolumetricsHost<Binding> joins a host binding with VolumetricsParameters and adds the two hooks
// of the effect: parameter_changed keeps the enabled state of the parameters (on every parameter
// or clip change the host reports it recomputes the whole state from the current values,
// VolumetricsParameters::update_enabled; it does not run when the instance is created, so a fresh
// instance shows every parameter enabled), and adjust_region asks the host for the whole source
// whatever window is rendered, since every ray crosses the source
// (framework/whole_source_region.h). The output's region of definition stays the source's.
//
// VolumetricsOFXHost is the instance on the OpenFX binding. Its render entry reads every
// parameter once (at the render time the binding set) into VolumetricsValues and hands them, the
// images and the layer map to render_volumetrics (volumetrics_render.h), whose status it returns
// unchanged.

#include <string>

#include "framework/effect_host.h"
#include "framework/ofx/ofx_host.h"
#include "framework/whole_source_region.h"
#include "volumetrics_ofx/volumetrics_parameters.h"
#include "volumetrics_ofx/volumetrics_values.h"

template <class Binding>
class VolumetricsHost : public EffectHost<Binding, VolumetricsParameters> {
public:
    using EffectHost<Binding, VolumetricsParameters>::EffectHost;

    void parameter_changed() override { this->update_enabled(); }

    void adjust_region(const std::string& clip_name, PixelRect& region, PixelRect source_bounds,
                       ClipGeometry*, ClipGeometry*, ClipGeometry) override
    {
        request_whole_source(*this, clip_name, region, source_bounds);
    }
};

class VolumetricsOFXHost final : public VolumetricsHost<OFXHost> {
public:
    using VolumetricsHost<OFXHost>::VolumetricsHost;

    int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
                      const ImageDescriptor& output, LayerMap& layers) override;
};

// Every parameter of `parameters` as it reads now.
VolumetricsValues read_volumetrics_values(const VolumetricsParameters& parameters);
