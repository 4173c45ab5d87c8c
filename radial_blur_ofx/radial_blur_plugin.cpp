// The libstreak_fx plug-in library: one plug-in, "QV Radial Blur".

#include "framework/ofx/ofx_host_factory.h"
#include "radial_blur_ofx/radial_blur_host.h"
#include "radial_blur_ofx/radial_blur_identity.h"
#include "radial_blur_ofx/radial_blur_interact.h"
#include "radial_blur_ofx/radial_blur_parameters.h"

namespace {

using RadialBlurFactory =
    OFXHostFactory<RadialBlurOFXHost, RadialBlurParameters, RadialBlurOverlayDescriptor>;

}  // namespace

// The OFX support library calls this entry point to collect the library's effect factories; this
// library adds exactly one.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    // The factory type combines the radial blur host, its parameter list and its origin overlay
    // descriptor, and the fixed identity supplies the key and texts.
    register_effect_plugin<RadialBlurFactory>(ids, radial_blur_identity);
}
