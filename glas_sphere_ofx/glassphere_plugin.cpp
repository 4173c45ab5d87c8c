// The liborb_fx plug-in library: one plug-in, "QV Glas Sphere".

#include "framework/ofx/ofx_host_factory.h"
#include "glas_sphere_ofx/glassphere_interact.h"
#include "glas_sphere_ofx/glassphere_host.h"
#include "glas_sphere_ofx/glassphere_identity.h"
#include "glas_sphere_ofx/glassphere_parameters.h"

namespace {

using GlassphereFactory =
    OFXHostFactory<GlassphereOFXHost, GlassphereParameters, GlasSphereOverlayDescriptor>;

}  // namespace

// The OpenFX support library calls this to collect every plug-in factory that the library offers.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    // One factory joins the host binding, the parameter set and the overlay descriptor, and
    // registers them under the glass sphere's identity.
    register_effect_plugin<GlassphereFactory>(ids, glassphere_identity);
}
