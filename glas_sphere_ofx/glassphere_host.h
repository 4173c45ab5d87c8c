#pragma once
// GlassphereHost and GlassphereOFXHost: the glass sphere's instance classes.
//
// GlassphereHost<Binding> joins a host binding with GlassphereParameters and adds the two hooks
// of the effect: parameter_changed keeps "outside color" editable only while "outside assume" is
// at "outside color" (GlassphereParameters::update_enabled; it first runs at the first change, so
// a fresh instance shows every parameter enabled), and adjust_region asks the host for the whole
// source whatever window is rendered, since a refracted sample may land anywhere in it
// (framework/whole_source_region.h). The output's region of definition stays the source's.
//
// GlassphereOFXHost is the instance on the OpenFX binding. Its render entry reads every parameter
// once (at the render time the binding set) into GlassphereValues and hands them, the images and
// the layer map to render_glassphere (glassphere_render.h), whose status it returns unchanged.

#include <string>

#include "framework/effect_host.h"
#include "framework/ofx/ofx_host.h"
#include "framework/whole_source_region.h"
#include "glas_sphere_ofx/glassphere_parameters.h"
#include "glas_sphere_ofx/glassphere_values.h"

template <class Binding>
class GlassphereHost : public EffectHost<Binding, GlassphereParameters> {
public:
    using EffectHost<Binding, GlassphereParameters>::EffectHost;

    void parameter_changed() override { this->update_enabled(); }

    void adjust_region(const std::string& clip_name, PixelRect& region, PixelRect source_bounds,
                       ClipGeometry*, ClipGeometry*, ClipGeometry) override
    {
        request_whole_source(*this, clip_name, region, source_bounds);
    }
};

class GlassphereOFXHost final : public GlassphereHost<OFXHost> {
public:
    using GlassphereHost<OFXHost>::GlassphereHost;

    int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
                      const ImageDescriptor& output, LayerMap& layers) override;
};

// Every parameter of `parameters` as it reads now.
GlassphereValues read_glassphere_values(const GlassphereParameters& parameters);
