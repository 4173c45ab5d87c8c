// The libtwirl_fx plug-in library: one plug-in, "QV Retro Twirl".

#include "framework/log_file.h"
#include "framework/ofx_host_factory.h"
#include "framework/plugin_identity.h"
#include "retro_twirl_ofx/retro_twirl_host.h"
#include "retro_twirl_ofx/retro_twirl_interact.h"
#include "retro_twirl_ofx/retro_twirl_parameters.h"

namespace {

using RetroTwirlFactory =
    OFXHostFactory<RetroTwirlOFXHost, RetroTwirlParameters, RetroTwirlOverlayDescriptor>;

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    const PluginIdentity& identity = plugin_identity(PluginKey::retro_twirl);
    log_file().set_name(identity.log_file_name);
    register_plugin_factory<RetroTwirlFactory>(ids, identity);
}
