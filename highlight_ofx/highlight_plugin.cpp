// The libbloom_fx plug-in library: one plug-in, "QV Highlight".

#include "framework/ofx/ofx_host_factory.h"
#include "highlight_ofx/highlight_host.h"
#include "highlight_ofx/highlight_identity.h"
#include "highlight_ofx/highlight_parameters.h"

namespace {

// No point parameter, so no overlay handle.
using HighlightFactory = OFXHostFactory<HighlightOFXHost, HighlightParameters>;

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    register_effect_plugin<HighlightFactory>(ids, highlight_identity);
}
