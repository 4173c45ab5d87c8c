// The libshaft_fx plug-in library: one plug-in, "QV Volumetrics".

#include "framework/ofx/ofx_host_factory.h"
#include "volumetrics_ofx/volumetrics_host.h"
#include "volumetrics_ofx/volumetrics_identity.h"
#include "volumetrics_ofx/volumetrics_interact.h"
#include "volumetrics_ofx/volumetrics_parameters.h"

namespace {

using VolumetricsFactory =
    OFXHostFactory<VolumetricsOFXHost, VolumetricsParameters, VolumetricsOverlayDescriptor>;

}  // namespace

// This is the OpenFX entry that collects the library's plug-ins. It registers one factory, built
// from the instance class, the parameters and the overlay descriptor, under volumetrics_identity.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    register_effect_plugin<VolumetricsFactory>(ids, volumetrics_identity);
}
