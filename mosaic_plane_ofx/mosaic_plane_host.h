#pragma once
// MosaicPlaneHost and MosaicPlaneOFXHost: the mosaic plane's instance classes.
//
// MosaicPlaneHost<Binding> joins a host binding with MosaicPlaneParameters. It keeps every
// parameter enabled (no rule) and asks the host for the whole source whatever part of the output
// is rendered: a tile's mean takes every source pixel of the tile, and the tiles reach beyond any
// window, so a render of part of the frame could not give the pixels of the whole otherwise.
//
// MosaicPlaneOFXHost is the instance on the OpenFX binding. Its render entry reads every
// parameter once (at the render time the binding set) into MosaicPlaneValues and hands them, the
// images and the layer map to render_mosaic_plane (mosaic_plane_render.h), whose status it returns
// unchanged.

#include <string>

#include "framework/effect_host.h"
#include "framework/ofx/ofx_host.h"
#include "framework/whole_source_region.h"
#include "mosaic_plane_ofx/mosaic_plane_parameters.h"
#include "mosaic_plane_ofx/mosaic_plane_values.h"

template <class Binding>
class MosaicPlaneHost : public EffectHost<Binding, MosaicPlaneParameters> {
public:
    using EffectHost<Binding, MosaicPlaneParameters>::EffectHost;

    void adjust_region(const std::string& clip_name, PixelRect& region, PixelRect source_bounds,
                       ClipGeometry*, ClipGeometry*, ClipGeometry) override
    {
        request_whole_source(*this, clip_name, region, source_bounds);
    }
};

class MosaicPlaneOFXHost final : public MosaicPlaneHost<OFXHost> {
public:
    using MosaicPlaneHost<OFXHost>::MosaicPlaneHost;

    int render_images(const OFX::RenderArguments& args, const ImageDescriptor& source,
                      const ImageDescriptor& output, LayerMap& layers) override;
};

// Every parameter of `parameters` as it reads now.
MosaicPlaneValues read_mosaic_plane_values(const MosaicPlaneParameters& parameters);
