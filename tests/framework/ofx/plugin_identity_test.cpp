// The identities of the seven plug-ins, each from its effect's folder, and registering a factory
// more than once.

#include <gtest/gtest.h>

#include "box_blur_ofx/box_blur_identity.h"
#include "framework/effect_host.h"
#include "framework/ofx/ofx_host_factory.h"
#include "framework/plugin_identity.h"
#include "glas_sphere_ofx/glassphere_identity.h"
#include "highlight_ofx/highlight_identity.h"
#include "mosaic_plane_ofx/mosaic_plane_identity.h"
#include "radial_blur_ofx/radial_blur_identity.h"
#include "retro_twirl_ofx/retro_twirl_identity.h"
#include "volumetrics_ofx/volumetrics_identity.h"

// Each of the seven identities is checked field by field against a row of expected strings; the
// unique id must be the identifier with "12" appended, so "org.quorvane.openFX.BoxBlur" gives
// "org.quorvane.openFX.BoxBlur12".
TEST(PluginIdentity, TableOfTheSevenPlugins)
{
    struct Row {
        // Held by reference, so every row compares the identity object the plug-in's header
        // defines, not a copy made for the table.
        const PluginIdentity& identity;
        const char* identifier;
        const char* label;
        const char* description;
        const char* log_file;
        bool overlay;
        const char* layer;
    };
    // One row per identity header included above; label, description, log file, overlay flag and
    // layer clip name all come from that identity.
    const Row rows[] = {
        {radial_blur_identity, "org.quorvane.openFX.RadialBlur", "QV Radial Blur",
         "Orvyn 'RadialBlur' - Gererates a Radial Blur using selected footage.",
         "quorvane/radial_blur_ofx.log", true, "selection layer"},
        {volumetrics_identity, "org.quorvane.openFX.Volumetrics", "QV Volumetrics",
         "Orvyn 'Volumetrics' - Gererates a fake Volumetrics Light.",
         "quorvane/volumetrics_ofx.log", true, "selection layer"},
        {box_blur_identity, "org.quorvane.openFX.BoxBlur", "QV Box Blur",
         "Orvyn 'Box Blur' - Creates a simple or abberated box blur.", "quorvane/box_blur_ofx.log",
         false, "offset layer"},
        {highlight_identity, "org.quorvane.openFX.Highlight", "QV Highlight",
         "Orvyn 'Highlight' - Simulates a highlight bloom on selected picture parts.",
         "quorvane/highlight_ofx.log", false, "selection layer"},
        {glassphere_identity, "org.quorvane.openFX.Glassphere", "QV Glas Sphere",
         "Orvyn 'Glas Sphere' - Generates a glas sphere with lighting.",
         "quorvane/glassphere_ofx.log", true, "refraction layer"},
        {mosaic_plane_identity, "org.quorvane.openFX.MosaicPlane", "QV Mosaic Plane",
         "Orvyn 'Mosaic Plane' - Generates a Mosaic Effect on a virtual plane.",
         "quorvane/mosaic_plane_ofx.log", true, "offset layer"},
        {retro_twirl_identity, "org.quorvane.openFX.RetroTwirl", "QV Retro Twirl",
         "Orvyn 'Retro Twirl' aka Zoom Rotator", "quorvane/retro_twirl_ofx.log", true,
         "alternative layer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.identifier);
        const PluginIdentity& id = row.identity;
        EXPECT_EQ(id.identifier, row.identifier);
        EXPECT_EQ(id.unique_id(), std::string(row.identifier) + "12");
        EXPECT_EQ(id.label, row.label);
        EXPECT_EQ(id.description, row.description);
        EXPECT_EQ(id.log_file_name, row.log_file);
        // Only four of the seven rows expect an overlay, so a wrong flag shows up here before any
        // host is loaded.
        EXPECT_EQ(id.overlay, row.overlay);
        EXPECT_EQ(id.layer_clip, row.layer);
    }
    // The grouping is a single value shared by all seven plug-ins, so it is checked once, outside
    // the loop.
    EXPECT_STREQ(plugin_grouping, "Quorvane");
}

namespace {

struct TinyParameters {
    ParameterList list;
};

// A host whose render returns success without reading or writing any image, enough to build a
// factory for the registration test.
class TinyOFXHost final : public EffectHost<OFXHost, TinyParameters> {
public:
    using EffectHost<OFXHost, TinyParameters>::EffectHost;
    int render_images(const OFX::RenderArguments&, const ImageDescriptor&,
                      const ImageDescriptor&, LayerMap&) override
    {
        return status_ok();
    }
};

using TinyFactory = OFXHostFactory<TinyOFXHost, TinyParameters>;

}  // namespace

// This test binary supplies the OFX plug-in list itself, registering one factory under the box
// blur identity so the ids checked below come from it.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    register_plugin_factory<TinyFactory>(ids, box_blur_identity);
}

// The standard OFX entry point that reports how many plug-ins are registered.
extern "C" int OfxGetNumberOfPlugins();

// Two calls on the same array must still leave one factory, and the entry point must agree on a
// count of 1; the "12" suffix matches major version 1 and minor version 2.
TEST(PluginRegistration, RepeatedCallsRegisterTheFactoryOnce)
{
    OFX::PluginFactoryArray ids;
    OFX::Plugin::getPluginIDs(ids);
    OFX::Plugin::getPluginIDs(ids);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(ids[0]->getID(), "org.quorvane.openFX.BoxBlur");
    EXPECT_EQ(ids[0]->getUID(), "org.quorvane.openFX.BoxBlur12");
    EXPECT_EQ(ids[0]->getMajorVersion(), 1u);
    EXPECT_EQ(ids[0]->getMinorVersion(), 2u);
    EXPECT_EQ(OfxGetNumberOfPlugins(), 1);
}
