#pragma once
// VolumetricsHost and VolumetricsOFXHost: the volumetric light's instance classes.
//
// VolumetricsHost<Binding> joins a host binding with VolumetricsParameters and keeps the enabled
// state of the parameters: on every parameter or clip change the host reports it recomputes the
// whole state from the current values (VolumetricsParameters::update_enabled). It does not run
// when the instance is created, so a fresh instance shows every parameter enabled.
//
// VolumetricsOFXHost is the instance on the OpenFX binding; render_images is its render entry.

#include "framework/effect_host.h"
#include "framework/ofx_host.h"
#include "volumetrics_ofx/volumetrics_parameters.h"

template <class Binding>
class VolumetricsHost : public EffectHost<Binding, VolumetricsParameters> {
public:
    using EffectHost<Binding, VolumetricsParameters>::EffectHost;

    void parameter_changed() override { this->update_enabled(); }
};

class VolumetricsOFXHost final : public VolumetricsHost<OFXHost> {
public:
    using VolumetricsHost<OFXHost>::VolumetricsHost;

    int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
                      const ImageDescriptor& output, LayerMap& layers) override;
};
