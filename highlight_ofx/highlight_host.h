#pragma once
// HighlightHost and HighlightOFXHost: the highlight bloom's instance classes.
//
// HighlightHost<Binding> joins a host binding with HighlightParameters and keeps the enabled
// state of the parameters: on every parameter or clip change the host reports it recomputes the
// whole state from the current values (HighlightParameters::update_enabled). It does not run when
// the instance is created, so a fresh instance shows every parameter enabled.
//
// HighlightOFXHost is the instance on the OpenFX binding, with the render entry.

#include "framework/effect_host.h"
#include "framework/ofx_host.h"
#include "highlight_ofx/highlight_parameters.h"

template <class Binding>
class HighlightHost : public EffectHost<Binding, HighlightParameters> {
public:
    using EffectHost<Binding, HighlightParameters>::EffectHost;

    void parameter_changed() override { this->update_enabled(); }
};

class HighlightOFXHost final : public HighlightHost<OFXHost> {
public:
    using HighlightHost<OFXHost>::HighlightHost;

    int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
                      const ImageDescriptor& output, LayerMap& layers) override;
};
