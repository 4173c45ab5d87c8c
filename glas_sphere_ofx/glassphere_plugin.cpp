// The liborb_fx plug-in library: one plug-in, "QV Glas Sphere".

#include "framework/log_file.h"
#include "framework/ofx_host_factory.h"
#include "framework/plugin_identity.h"
#include "glas_sphere_ofx/glas_sphere_interact.h"
#include "glas_sphere_ofx/glassphere_host.h"
#include "glas_sphere_ofx/glassphere_parameters.h"

namespace {

using GlassphereFactory =
    OFXHostFactory<GlassphereOFXHost, GlassphereParameters, GlasSphereOverlayDescriptor>;

}  // namespace

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    const PluginIdentity& identity = plugin_identity(PluginKey::glassphere);
    log_file().set_name(identity.log_file_name);
    register_plugin_factory<GlassphereFactory>(ids, identity);
}
