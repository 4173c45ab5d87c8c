// The libtile_fx plug-in library: one plug-in, "QV Mosaic Plane".

#include "framework/log_file.h"
#include "framework/ofx_host_factory.h"
#include "framework/plugin_identity.h"
#include "mosaic_plane_ofx/mosaic_plane_host.h"
#include "mosaic_plane_ofx/mosaic_plane_interact.h"
#include "mosaic_plane_ofx/mosaic_plane_parameters.h"

namespace {

using MosaicPlaneFactory =
    OFXHostFactory<MosaicPlaneOFXHost, MosaicPlaneParameters, MosaicPlaneOverlayDescriptor>;

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    const PluginIdentity& identity = plugin_identity(PluginKey::mosaic_plane);
    log_file().set_name(identity.log_file_name);
    register_plugin_factory<MosaicPlaneFactory>(ids, identity);
}
