// A small effect with the "origin" handle, for testing the point overlay through a host. Its
// render copies nothing: it clears the output and marks the pixel under "origin" in full-scale
// white, so a test can compare where the effect works with where the handle was drawn.
//
// Built three times:
//  - as it is, declaring its overlay pair the way every effect with the handle does;
//  - with QV_OVERLAY_TEST_UNBOUND, whose interact is a PointInteract never bound to a parameter;
//  - with QV_OVERLAY_TEST_NO_ORIGIN, whose point is not called "origin", so binding the handle
//    fails while the host creates the overlay.

#include <cstring>

#include "framework/effect_host.h"
#include "framework/ofx/ofx_host.h"
#include "framework/ofx/ofx_host_factory.h"
#include "framework/ofx/parameter_value.h"
#include "framework/ofx/point_interact.h"
#include "tests/common/frame_pixels.h"

namespace {

#ifdef QV_OVERLAY_TEST_NO_ORIGIN
const char* const point_name = "centre";
#else
const char* const point_name = "origin";
#endif

struct OverlayTestParameters {
    ParameterList list;
    xPoint2d origin;

    OverlayTestParameters()
    {
        origin.def = xPoint2dDef(point_name, "", 1, 0.5, 0.5);
        list.push_back(&origin);
    }
};

}  // namespace

template <class Binding>
class OverlayTestHost : public EffectHost<Binding, OverlayTestParameters> {
public:
    using EffectHost<Binding, OverlayTestParameters>::EffectHost;
};

class OverlayTestOFXHost final : public OverlayTestHost<OFXHost> {
public:
    using OverlayTestHost<OFXHost>::OverlayTestHost;

    int render_images(const OFX::RenderArguments&, const ImageDescriptor&,
                      const ImageDescriptor& output, LayerMap&) override
    {
        if (!is_readable_rgba(output))
            return status_ok();
        const int pixel_bytes = rgba_pixel_bytes(output.bits);
        for (int r = 0; r < output.height; ++r)
            std::memset(frame_row(output, r), 0,
                        static_cast<std::size_t>(output.width) * pixel_bytes);
        double x = 0.0, y = 0.0;
        origin.get_value(x, y);
        mark_frame_point(output, x, y);
        return status_ok();
    }
};

#ifdef QV_OVERLAY_TEST_UNBOUND
class UnboundInteract : public PointInteract {
public:
    using PointInteract::PointInteract;
};
class OverlayTestOverlayDescriptor
    : public OFX::DefaultEffectOverlayDescriptor<OverlayTestOverlayDescriptor, UnboundInteract> {
};
#else
// The declaration every effect with the handle makes.
using OverlayTestInteract = OriginInteract<OverlayTestOFXHost>;
using OverlayTestOverlayDescriptor = OriginOverlayDescriptor<OverlayTestOFXHost>;
#endif

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    static const PluginIdentity identity = [] {
        PluginIdentity id;
        id.key = "OverlayTest";
        id.identifier = plugin_identifier(id.key);
        id.label = "QV Overlay Test";
        id.description = "Marks its origin; shows the origin handle.";
        id.overlay = true;
        return id;
    }();
    register_plugin_factory<OFXHostFactory<OverlayTestOFXHost, OverlayTestParameters,
                                           OverlayTestOverlayDescriptor>>(ids, identity);
}
