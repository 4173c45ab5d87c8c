// The libsmear_fx plug-in library: one plug-in, "QV Box Blur".

#include "box_blur_ofx/box_blur_host.h"
#include "box_blur_ofx/box_blur_identity.h"
#include "box_blur_ofx/box_blur_parameters.h"
#include "framework/ofx/ofx_host_factory.h"

namespace {

// No point parameter, so no overlay handle.
using BoxBlurFactory = OFXHostFactory<BoxBlurOFXHost, BoxBlurParameters>;

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    register_effect_plugin<BoxBlurFactory>(ids, box_blur_identity);
}
