// The libtwirl_fx plug-in library: one plug-in, "QV Retro Twirl".

#include "framework/ofx/ofx_host_factory.h"
#include "retro_twirl_ofx/retro_twirl_host.h"
#include "retro_twirl_ofx/retro_twirl_identity.h"
#include "retro_twirl_ofx/retro_twirl_interact.h"
#include "retro_twirl_ofx/retro_twirl_parameters.h"

namespace {

using RetroTwirlFactory =
    OFXHostFactory<RetroTwirlOFXHost, RetroTwirlParameters, RetroTwirlOverlayDescriptor>;

}  // namespace

// Registers this library's single effect under retro_twirl_identity.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    // The factory combines the OpenFX host class, the parameter set and the origin overlay
    // descriptor.
    register_effect_plugin<RetroTwirlFactory>(ids, retro_twirl_identity);
}
