// The libshaft_fx plug-in library: one plug-in, "QV Volumetrics".

#include "framework/log_file.h"
#include "framework/ofx_host_factory.h"
#include "framework/plugin_identity.h"
#include "volumetrics_ofx/volumetrics_host.h"
#include "volumetrics_ofx/volumetrics_interact.h"
#include "volumetrics_ofx/volumetrics_parameters.h"

namespace {

using VolumetricsFactory =
    OFXHostFactory<VolumetricsOFXHost, VolumetricsParameters, VolumetricsOverlayDescriptor>;

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    const PluginIdentity& identity = plugin_identity(PluginKey::volumetrics);
    log_file().set_name(identity.log_file_name);
    register_plugin_factory<VolumetricsFactory>(ids, identity);
}
