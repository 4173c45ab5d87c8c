#include "highlight_ofx/highlight_host.h"

namespace {

// The reply to a frame the plug-in cannot draw yet: a failure (OpenFX's "wrong image format"
// value, distinct from every status the framework's hosts define), so a frame the plug-in did not
// render is never reported as rendered.
constexpr int highlight_status_not_rendered = 1000;

}  // namespace

int HighlightOFXHost::render_images(const OFX::RenderArguments&, const ImageDescriptor&,
                                    const ImageDescriptor&, LayerMap&)
{
    return highlight_status_not_rendered;
}
