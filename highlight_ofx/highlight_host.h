#pragma once
// HighlightHost and HighlightOFXHost: the highlight bloom's instance classes.
//
// HighlightHost<Binding> joins a host binding with HighlightParameters and adds the two hooks of
// the effect: parameter_changed keeps the enabled state of the parameters (on every parameter or
// clip change the host reports it recomputes the whole state from the current values,
// HighlightParameters::update_enabled; it does not run when the instance is created, so a fresh
// instance shows every parameter enabled), and adjust_region asks the host for the whole source
// whatever window is rendered, since a streak carries light across the whole picture
// (framework/whole_source_region.h). The output's region of definition stays the source's.
//
// HighlightOFXHost is the instance on the OpenFX binding. Its render entry reads every parameter
// once (at the render time the binding set) into HighlightValues and hands them, the images and
// the layer map to render_highlight (highlight_render.h), whose status it returns unchanged.

#include <string>

#include "framework/effect_host.h"
#include "framework/ofx/ofx_host.h"
#include "framework/whole_source_region.h"
#include "highlight_ofx/highlight_parameters.h"
#include "highlight_ofx/highlight_values.h"

template <class Binding>
class HighlightHost : public EffectHost<Binding, HighlightParameters> {
public:
    using EffectHost<Binding, HighlightParameters>::EffectHost;

    void parameter_changed() override { this->update_enabled(); }

    void adjust_region(const std::string& clip_name, PixelRect& region, PixelRect source_bounds,
                       ClipGeometry*, ClipGeometry*, ClipGeometry) override
    {
        request_whole_source(*this, clip_name, region, source_bounds);
    }
};

class HighlightOFXHost final : public HighlightHost<OFXHost> {
public:
    using HighlightHost<OFXHost>::HighlightHost;

    int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
                      const ImageDescriptor& output, LayerMap& layers) override;
};

// Every parameter of `parameters` as it reads now.
HighlightValues read_highlight_values(const HighlightParameters& parameters);
