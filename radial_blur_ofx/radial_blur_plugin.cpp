// The libstreak_fx plug-in library: one plug-in, "QV Radial Blur".

#include "framework/log_file.h"
#include "framework/ofx_host_factory.h"
#include "framework/plugin_identity.h"
#include "radial_blur_ofx/radial_blur_host.h"
#include "radial_blur_ofx/radial_blur_interact.h"
#include "radial_blur_ofx/radial_blur_parameters.h"

namespace {

using RadialBlurFactory =
    OFXHostFactory<RadialBlurOFXHost, RadialBlurParameters, RadialBlurOverlayDescriptor>;

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    const PluginIdentity& identity = plugin_identity(PluginKey::radial_blur);
    log_file().set_name(identity.log_file_name);
    register_plugin_factory<RadialBlurFactory>(ids, identity);
}
