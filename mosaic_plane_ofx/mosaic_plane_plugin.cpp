// The libtile_fx plug-in library: one plug-in, "QV Mosaic Plane".

#include "framework/ofx/ofx_host_factory.h"
#include "mosaic_plane_ofx/mosaic_plane_host.h"
#include "mosaic_plane_ofx/mosaic_plane_identity.h"
#include "mosaic_plane_ofx/mosaic_plane_interact.h"
#include "mosaic_plane_ofx/mosaic_plane_parameters.h"

namespace {

using MosaicPlaneFactory =
    OFXHostFactory<MosaicPlaneOFXHost, MosaicPlaneParameters, MosaicPlaneOverlayDescriptor>;

}  // namespace

// Registers one effect, built by MosaicPlaneFactory from the host binding, the parameter list and
// the overlay descriptor, under mosaic_plane_identity.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    register_effect_plugin<MosaicPlaneFactory>(ids, mosaic_plane_identity);
}
