// The libsmear_fx plug-in library: one plug-in, "QV Box Blur".

#include "box_blur_ofx/box_blur_host.h"
#include "box_blur_ofx/box_blur_parameters.h"
#include "framework/log_file.h"
#include "framework/ofx_host_factory.h"
#include "framework/plugin_identity.h"

namespace {

// No point parameter, so no overlay handle.
using BoxBlurFactory = OFXHostFactory<BoxBlurOFXHost, BoxBlurParameters>;

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    const PluginIdentity& identity = plugin_identity(PluginKey::box_blur);
    log_file().set_name(identity.log_file_name);
    register_plugin_factory<BoxBlurFactory>(ids, identity);
}
