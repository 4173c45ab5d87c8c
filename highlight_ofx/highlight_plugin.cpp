// The libbloom_fx plug-in library: one plug-in, "QV Highlight".

#include "framework/log_file.h"
#include "framework/ofx_host_factory.h"
#include "framework/plugin_identity.h"
#include "highlight_ofx/highlight_host.h"
#include "highlight_ofx/highlight_parameters.h"

namespace {

// No point parameter, so no overlay handle.
using HighlightFactory = OFXHostFactory<HighlightOFXHost, HighlightParameters>;

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    const PluginIdentity& identity = plugin_identity(PluginKey::highlight);
    log_file().set_name(identity.log_file_name);
    register_plugin_factory<HighlightFactory>(ids, identity);
}
