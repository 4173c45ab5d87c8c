// The factory through the test host: the plug-in-wide properties, the overlay per host, and
// creating instances (also when binding fails).

#include <cstdlib>

#include "tests/framework/ofx/binding_fixture.h"

using namespace binding_test;

// The fixture loads the test plug-in binary into the test host. The binary must list exactly one
// plug-in before the identifier and the 1.2 version are read from it.
TEST(Factory, ListsOnePluginWithItsIdentity)
{
    LoadedPlugin loaded;
    ASSERT_EQ(loaded.binary->plugin_count(), 1);
    testhost::Plugin& plugin = loaded.plugin();
    EXPECT_EQ(plugin.identifier(), "org.quorvane.openFX.BindingTest");
    EXPECT_EQ(plugin.version_major(), 1u);
    EXPECT_EQ(plugin.version_minor(), 2u);
}

// The three labels must carry the same text. The effect declares the filter and general contexts
// and three depths. It is render-unsafe and single-instance, and every optional capability checked
// here must read false.
TEST(Factory, DescribeSetsThePluginProperties)
{
    LoadedPlugin loaded;
    const testhost::EffectDescription& d = loaded.plugin().description();
    EXPECT_EQ(d.label, "QV Binding Test");
    EXPECT_EQ(d.short_label, "QV Binding Test");
    EXPECT_EQ(d.long_label, "QV Binding Test");
    EXPECT_EQ(d.grouping, "Quorvane");
    EXPECT_EQ(d.contexts, (std::vector<std::string>{"OfxImageEffectContextFilter",
                                                    "OfxImageEffectContextGeneral"}));
    EXPECT_EQ(d.depths, (std::vector<std::string>{"OfxBitDepthByte", "OfxBitDepthShort",
                                                  "OfxBitDepthFloat"}));
    EXPECT_EQ(d.render_thread_safety, "OfxImageEffectRenderUnsafe");
    EXPECT_TRUE(d.single_instance);
    EXPECT_FALSE(d.host_frame_threading);
    EXPECT_FALSE(d.supports_multi_resolution);
    EXPECT_FALSE(d.supports_tiles);
    EXPECT_FALSE(d.temporal_clip_access);
    EXPECT_FALSE(d.field_render_twice_always);
    EXPECT_FALSE(d.multiple_clip_pars);
    EXPECT_FALSE(d.multiple_clip_depths);
    // The description stays with the factory.
    EXPECT_EQ(d.description, "");
}

// The description's has_overlay flag and the presence of an overlay entry must agree for each
// host. Only one profile in the table expects no overlay. A host the profiles do not know by name
// still gets the overlay.
TEST(Factory, InstallsTheOverlayOnEveryHostButNuke)
{
    struct Case {
        const char* what;
        testhost::HostProfile profile;
        bool overlay;
    };
    const Case cases[] = {
        {"generic", testhost::HostProfile::generic(), true},
        {"Nuke", testhost::HostProfile::nuke(), false},
        {"Fusion", testhost::HostProfile::fusion(), true},
        {"Autodesk Toxik", testhost::HostProfile::toxik(), true},
        {"Assimilator", testhost::HostProfile::assimilator(), true},
        {"another host", testhost::HostProfile::by_name("com.example.other"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedPlugin loaded(c.profile);
        EXPECT_EQ(loaded.plugin().description().has_overlay, c.overlay);
        EXPECT_EQ(loaded.plugin().overlay_entry() != nullptr, c.overlay);
    }
}

// Each context renders a 32 x 16 byte ramp into a window equal to its bounds. The sample at (5,
// 7), channel 0, must match the source's, and the instance must leave no diagnostics.
TEST(Factory, InstancesOfBothContextsBehaveAlike)
{
    LoadedPlugin loaded;
    for (const char* context : {"OfxImageEffectContextFilter", "OfxImageEffectContextGeneral"}) {
        SCOPED_TRACE(context);
        auto instance = loaded.plugin().create_instance(context);
        instance->connect("Source", ramp_image({0, 0, 32, 16}, testhost::PixelDepth::Byte));
        testhost::RenderRequest request;
        request.window = {0, 0, 32, 16};
        request.depth = testhost::PixelDepth::Byte;
        testhost::HostImage output;
        EXPECT_EQ(instance->render(request, &output).status, kOfxStatOK);
        EXPECT_EQ(output.sample(5, 7, 0), ramp_image({0, 0, 32, 16}, testhost::PixelDepth::Byte)
                                              .sample(5, 7, 0));
        EXPECT_TRUE(instance->diagnostics().empty());
    }
}

TEST(Factory, FailedBindingEndsTheCreationCleanly)
{
    // The instance lists a parameter the describe step never defined: binding it fails. The
    // instance must be freed once (sanitizers watch), the action must fail, and the plug-in
    // must go on working.
    LoadedPlugin loaded;
    // The filter context is described before an instance is created in it, as the OpenFX protocol
    // orders the two actions.
    loaded.plugin().describe_in_context("OfxImageEffectContextFilter");
    ::setenv("QV_BINDING_TEST_PHANTOM", "1", 1);
    // The variable is set only around this one creation, so the second creation below sees no
    // phantom parameter. The test host reports the failed action by throwing HostError.
    EXPECT_THROW(loaded.plugin().create_instance("OfxImageEffectContextFilter"),
                 testhost::HostError);
    ::unsetenv("QV_BINDING_TEST_PHANTOM");
    // A count of zero shows that the half-built instance was destroyed after the failed creation
    // and not kept alive.
    EXPECT_EQ(loaded.plugin().live_instances(), 0);

    // The same plug-in must still create a working instance with no diagnostics, so the failure
    // left nothing behind in it.
    auto instance = loaded.plugin().create_instance("OfxImageEffectContextFilter");
    ASSERT_NE(instance, nullptr);
    EXPECT_TRUE(instance->diagnostics().empty());
}
