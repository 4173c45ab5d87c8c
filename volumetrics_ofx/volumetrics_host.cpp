#include "volumetrics_ofx/volumetrics_host.h"

namespace {

// The render action's answer until the light is drawn: a failure (OpenFX's "wrong image format"
// value, distinct from every status the framework's hosts define), never an untouched output
// passed off as a finished frame.
constexpr int status_render_unavailable = 1000;

}  // namespace

int VolumetricsOFXHost::render_images(const OFX::RenderArguments&, const ImageDescriptor&,
                                      const ImageDescriptor&, LayerMap&)
{
    return status_render_unavailable;
}
