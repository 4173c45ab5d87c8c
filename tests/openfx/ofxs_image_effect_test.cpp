// Describing, parameters, instance-changed dispatch, rendering and region hooks of the support
// layer, through the fixture plug-in.

#include <cmath>
#include <map>

#include "tests/openfx/support_fixture.h"

namespace {

using namespace supporttest;
using testhost::ParamValue;

// Runs the describe action once through start() and checks every property it wrote on the effect
// descriptor. The label checks match the one plugin(0) reports in the listing test.
TEST_F(SupportLayerTest, DescribeWritesTheEffectProperties)
{
    start();
    const testhost::EffectDescription& d = plugin().description();
    EXPECT_EQ(d.identifier, fixture::kIdentifier);
    EXPECT_EQ(d.label, fixture::kLabel);
    // The short and long labels are expected to carry the same text as the full label.
    EXPECT_EQ(d.short_label, fixture::kLabel);
    EXPECT_EQ(d.long_label, fixture::kLabel);
    EXPECT_EQ(d.grouping, fixture::kGrouping);
    // Order matters: the host lists contexts as the describe action added them, filter first, then
    // general.
    EXPECT_EQ(d.contexts, (std::vector<std::string>{kOfxImageEffectContextFilter,
                                                     kOfxImageEffectContextGeneral}));
    EXPECT_EQ(d.depths, (std::vector<std::string>{kOfxBitDepthByte, kOfxBitDepthShort,
                                                   kOfxBitDepthFloat}));
    // The first factory declares full render-thread safety, while the second factory, checked
    // below, declares itself unsafe.
    EXPECT_EQ(d.render_thread_safety, kOfxImageEffectRenderFullySafe);
    EXPECT_FALSE(d.single_instance);
    EXPECT_FALSE(d.host_frame_threading);
    // Multi-resolution and tiles are on, so the render test further down can ask for a window
    // smaller than the output bounds.
    EXPECT_TRUE(d.supports_multi_resolution);
    EXPECT_TRUE(d.supports_tiles);
    EXPECT_FALSE(d.temporal_clip_access);
    EXPECT_FALSE(d.field_render_twice_always);
    EXPECT_FALSE(d.multiple_clip_depths);
    EXPECT_FALSE(d.multiple_clip_pars);
    // An overlay is announced here because the default profile shows overlays. The interact-suite
    // test expects no overlay flag once that support is switched off.
    EXPECT_TRUE(d.has_overlay);
    // The safety given as its string reaches the host unchanged.
    EXPECT_EQ(binary_->plugin(1).description().render_thread_safety,
              kOfxImageEffectRenderUnsafe);
}

TEST_F(SupportLayerTest, DescribeInContextDefinesClipsParametersAndPage)
{
    start();
    // Describe-in-context runs once per usable context, and every check below repeats in each one.
    // Clips, parameters and the page must therefore be defined the same way in the filter and
    // general contexts.
    for (const std::string& context : plugin().usable_contexts()) {
        SCOPED_TRACE(context);
        const testhost::ContextDescription& c = plugin().describe_in_context(context);

        const testhost::ClipDescription* source = c.clip(kOfxImageEffectSimpleSourceClipName);
        ASSERT_NE(source, nullptr);
        // The source clip accepts RGBA and Alpha, in that order, and must be connected for a
        // render to produce output.
        EXPECT_EQ(source->components, (std::vector<std::string>{kOfxImageComponentRGBA,
                                                                 kOfxImageComponentAlpha}));
        EXPECT_FALSE(source->optional);
        ASSERT_NE(c.clip(kOfxImageEffectOutputClipName), nullptr);
        // The matte clip is optional and flagged as a mask, so a host may leave it unconnected in
        // either context.
        const testhost::ClipDescription* matte = c.clip(fixture::kMatte);
        ASSERT_NE(matte, nullptr);
        EXPECT_TRUE(matte->optional);
        EXPECT_TRUE(matte->is_mask);
        EXPECT_EQ(matte->label, "Matte");

        const testhost::ParamDescription* gain = c.param(fixture::kGain);
        ASSERT_NE(gain, nullptr);
        EXPECT_EQ(gain->type, kOfxParamTypeDouble);
        EXPECT_EQ(gain->label, "Gain");
        EXPECT_EQ(gain->hint, "Multiplies every sample");
        // A one-dimensional double parameter carries its default, limits and display range as
        // one-element vectors.
        EXPECT_EQ(gain->default_numbers, std::vector<double>{1.0});
        EXPECT_EQ(gain->min, std::vector<double>{0.0});
        // The hard maximum of 10 is wider than the display maximum of 2, so a host may accept
        // values its slider does not show.
        EXPECT_EQ(gain->max, std::vector<double>{10.0});
        EXPECT_EQ(gain->display_min, std::vector<double>{0.0});
        EXPECT_EQ(gain->display_max, std::vector<double>{2.0});
        EXPECT_DOUBLE_EQ(gain->increment, 0.01);
        EXPECT_EQ(gain->digits, 3);
        EXPECT_TRUE(gain->animates);
        // Echo starts disabled. The instance later writes it itself, as 2 x gain, rather than
        // taking it from the user.
        EXPECT_FALSE(c.param(fixture::kEcho)->enabled);

        // One row per parameter type: type string and default values.
        struct Case {
            const char* name;
            const char* type;
            std::vector<double> defaults;
        };
        // The boolean and choice defaults are 0, meaning false and the first option. String, group
        // and page parameters have no numeric default, so their vectors stay empty.
        const Case cases[] = {
            {fixture::kCenter, kOfxParamTypeDouble2D, {960.0, 540.0}},
            {fixture::kSteps, kOfxParamTypeInteger, {3.0}},
            {fixture::kInvert, kOfxParamTypeBoolean, {0.0}},
            {fixture::kFault, kOfxParamTypeChoice, {0.0}},
            {fixture::kTint, kOfxParamTypeRGB, {1.0, 0.5, 0.25}},
            {fixture::kTintA, kOfxParamTypeRGBA, {0.1, 0.2, 0.3, 0.4}},
            {fixture::kNote, kOfxParamTypeString, {}},
            {fixture::kGroup, kOfxParamTypeGroup, {}},
            {fixture::kPage, kOfxParamTypePage, {}},
        };
        for (const Case& k : cases) {
            SCOPED_TRACE(k.name);
            const testhost::ParamDescription* p = c.param(k.name);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->type, k.type);
            EXPECT_EQ(p->default_numbers, k.defaults);
        }
        // Center is an absolute XY position. Its 960, 540 default is the point the overlay test
        // presses on.
        EXPECT_EQ(c.param(fixture::kCenter)->double_type, kOfxParamDoubleTypeXYAbsolute);
        EXPECT_EQ(c.param(fixture::kSteps)->min, std::vector<double>{1.0});
        EXPECT_EQ(c.param(fixture::kSteps)->display_max, std::vector<double>{8.0});
        EXPECT_FALSE(c.param(fixture::kInvert)->animates);
        // The choice has one option per fixture fault, and the render-fault test selects among
        // them by index.
        EXPECT_EQ(c.param(fixture::kFault)->options.size(),
                  static_cast<std::size_t>(fixture::kFaultCount));
        EXPECT_EQ(c.param(fixture::kFault)->options.front(), "none");
        // The percent signs must arrive exactly as written, so the default text is passed on
        // without being used as a format.
        EXPECT_EQ(c.param(fixture::kNote)->default_text, "100% %s");
        EXPECT_EQ(c.param(fixture::kNote)->properties.get_string(kOfxParamPropStringMode),
                  kOfxParamStringIsMultiLine);
        // The two region-growth parameters belong to the group rather than the page, which is why
        // the page's children below leave them out.
        EXPECT_EQ(c.param(fixture::kRodGrow)->parent, fixture::kGroup);
        EXPECT_EQ(c.param(fixture::kRoiGrow)->parent, fixture::kGroup);

        EXPECT_EQ(c.page_order, std::vector<std::string>{fixture::kPage});
        // Page children keep their declared order. The skip-column marker takes a slot between
        // fault and tint just as a parameter would.
        EXPECT_EQ(c.param(fixture::kPage)->children,
                  (std::vector<std::string>{fixture::kGain, fixture::kEcho, fixture::kCenter,
                                            fixture::kSteps, fixture::kInvert, fixture::kFault,
                                            kOfxParamPageSkipColumn, fixture::kTint,
                                            fixture::kTintA, fixture::kNote}));
    }
}

TEST_F(SupportLayerTest, ParameterChangesReachTheInstanceWithValuesAtTheirTime)
{
    start();
    testhost::Instance& instance = create();
    // The time is passed with every set_value below, and the reported messages show it as "t=5".
    const double time = 5.0;
    // Each value is set at `time`; the fixture reads it back at the action's time through its
    // typed parameter class and reports the text.
    struct Case {
        const char* name;
        ParamValue value;
        const char* reported;
    };
    const Case cases[] = {
        {fixture::kGain, ParamValue::number(0.25), "0.25"},
        {fixture::kCenter, ParamValue::point(12.5, -3.0), "12.5 -3"},
        {fixture::kSteps, ParamValue::number(7), "7"},
        {fixture::kInvert, ParamValue::number(1), "true"},
        {fixture::kFault, ParamValue::number(3), "3"},  // choices count from 0
        {fixture::kTint, ParamValue::rgb(0.1, 0.2, 0.3), "0.1 0.2 0.3"},
        {fixture::kTintA, ParamValue::rgba(0.5, 0.25, 0.125, 1.0), "0.5 0.25 0.125 1"},
        {fixture::kNote, ParamValue::string("50% off %d"), "50% off %d"},  // no format use
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Messages are cleared on each pass so that reported() only sees what this one change
        // produced.
        host_->clear_messages();
        // Setting a value makes the host send instance-changed with the user-edited reason. The
        // fixture then reports both the change and the value it reads back.
        EXPECT_EQ(instance.set_value(c.name, c.value, time), kOfxStatOK);
        EXPECT_TRUE(reported(*host_, std::string("changed ") + c.name + " user t=5"));
        // The reported text is the fixture's formatting. A boolean 1 prints as "true", and
        // trailing zeros are dropped, so 12.5, -3.0 becomes "12.5 -3".
        EXPECT_TRUE(reported(*host_, std::string("value ") + c.name + " " + c.reported));
    }
    // Values the instance set itself: 2 x gain, and "gain" disabled while "invert" is on.
    EXPECT_EQ(instance.value(fixture::kEcho, time).numbers, std::vector<double>{0.5});
    // Invert was left at 1 by the loop, so gain is disabled.
    EXPECT_EQ(instance.param_properties(fixture::kGain)->get_int(kOfxParamPropEnabled), 0);
    // Turning invert off makes the fixture enable gain again.
    EXPECT_EQ(instance.set_value(fixture::kInvert, ParamValue::number(0), time), kOfxStatOK);
    EXPECT_EQ(instance.param_properties(fixture::kGain)->get_int(kOfxParamPropEnabled), 1);
}

TEST_F(SupportLayerTest, ClipChangesReachTheInstance)
{
    start();
    // The general context is used here, and the matte clip is connected and disconnected in it.
    testhost::Instance& instance = create(kOfxImageEffectContextGeneral);
    testhost::HostImage matte({0, 0, 4, 4}, testhost::PixelDepth::Float);
    instance.connect(fixture::kMatte, matte);
    // The connection change reaches the instance as a clip change with the user reason and the new
    // connected state.
    EXPECT_TRUE(reported(*host_, "clip Matte user connected=1"));
    instance.disconnect(fixture::kMatte);
    EXPECT_TRUE(reported(*host_, "clip Matte user connected=0"));
}

// The fixture writes source x gain inside the window; the host checks that nothing outside
// the window changed and that both images went back.
TEST_F(SupportLayerTest, RendersEveryDepthOnOneAndManyThreads)
{
    start();
    testhost::Instance& instance = create();
    // The gain is set once, at the default time, and every depth and thread count below reuses it.
    const double gain = 0.5;
    ASSERT_EQ(instance.set_value(fixture::kGain, ParamValue::number(gain)), kOfxStatOK);
    const OfxRectI bounds{0, 0, 40, 24};
    // The window is inset from the 40 x 24 bounds, leaving a border the host can check was left
    // untouched.
    const OfxRectI window{3, 2, 37, 21};
    struct Case {
        testhost::PixelDepth depth;
        double tolerance;  // half a step of the integer depths
    };
    // For example, a byte sample that should come out as 0.2143 may land on the nearest 1/255
    // step, up to about 0.00196 away. The small extra term absorbs float rounding.
    const Case cases[] = {{testhost::PixelDepth::Byte, 0.5 / 255 + 1e-6},
                          {testhost::PixelDepth::Short, 0.5 / 65535 + 1e-7},
                          {testhost::PixelDepth::Float, 1e-6}};
    // Each depth is rendered with one host thread and then with four, so a split of the window
    // across threads must give the same samples.
    for (unsigned threads : {1u, 4u}) {
        host_->set_thread_count(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << testhost::ofx_depth_name(c.depth) << " on "
                                              << threads << " threads");
            testhost::HostImage source(bounds, c.depth);
            // The pattern fills samples with values from 0 to 1. For example, x=3, y=2, k=0 gives
            // (21+6)%64/63 = 27/63, about 0.4286, so the expected output there is about 0.2143.
            for (int y = bounds.y1; y < bounds.y2; ++y)
                for (int x = bounds.x1; x < bounds.x2; ++x)
                    for (int k = 0; k < 4; ++k)
                        source.set_sample(x, y, k, float((x * 7 + y * 3 + k * 11) % 64) / 63.0f);
            // Each pass connects a new source at the current depth, replacing the previous pass's
            // image.
            instance.connect(kOfxImageEffectSimpleSourceClipName, source);
            testhost::RenderRequest request;
            request.window = window;
            request.output_bounds = bounds;
            request.depth = c.depth;
            testhost::HostImage output;
            // A failed render stops the test, because the sample checks below would read an output
            // that was never written.
            ASSERT_EQ(instance.render(request, &output).status, kOfxStatOK);
            for (int y = window.y1; y < window.y2; ++y)
                for (int x = window.x1; x < window.x2; ++x)
                    for (int k = 0; k < 4; ++k)
                        ASSERT_NEAR(output.sample(x, y, k), source.sample(x, y, k) * gain,
                                    c.tolerance)
                            << "pixel " << x << "," << y << " sample " << k;
            // The diagnostics confirm that the fetched source and output images were released
            // after the render.
            expect_clean_boundary(instance.diagnostics());
        }
    }
    // The fixture reports progress without starting it: nothing reaches the host.
    EXPECT_EQ(instance.progress_updates(), 0);
}

TEST_F(SupportLayerTest, RenderWithoutASourceImageIsNotAFailure)
{
    // The host has no source image (kOfxStatFailed from clipGetImage): fetchImage answers null
    // and the fixture leaves the output alone.
    start();
    // The source clip is never connected in this test.
    testhost::Instance& instance = create();
    testhost::RenderRequest request;
    request.window = {0, 0, 8, 4};
    testhost::HostImage output;
    // The render still succeeds, because a missing source is treated as nothing to do.
    EXPECT_EQ(instance.render(request, &output).status, kOfxStatOK);
    expect_clean_boundary(instance.diagnostics());
}

TEST_F(SupportLayerTest, RegionHooksAnswerOnlyWhenTheEffectSetsARegion)
{
    start();
    testhost::InstanceSettings settings;
    settings.project_size = {100.0, 50.0};
    settings.project_offset = {5.0, 7.0};
    // The instance is built directly so that a project size and offset can be passed. Storing it
    // in instance_ leaves it to the fixture to dispose of.
    instance_ = plugin().create_instance(kOfxImageEffectContextFilter, settings);
    testhost::Instance& instance = *instance_;
    testhost::HostImage source({0, 0, 100, 50}, testhost::PixelDepth::Float);
    instance.connect(kOfxImageEffectSimpleSourceClipName, source);

    // The host helpers substitute their default region, so the plug-in's own reply is read
    // from the raw actions.
    testhost::PropertySet rod_in("rod in"), rod_out("rod out");
    rod_in.define_double(kOfxPropTime, {0.0});
    rod_in.define_double(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    rod_out.define_double(kOfxImageEffectPropRegionOfDefinition, {0.0, 0.0, 0.0, 0.0});
    // With growth still at zero, the plug-in sets no region and answers the default reply.
    EXPECT_EQ(instance.call_action(kOfxImageEffectActionGetRegionOfDefinition, &rod_in, &rod_out),
              kOfxStatReplyDefault);

    OfxRectD rod{0, 0, 0, 0};
    // The project rectangle is (5, 7) to (105, 57). Grown by 10 on every side, that gives the
    // expected -5, -3, 115, 67.
    ASSERT_EQ(instance.set_value(fixture::kRodGrow, ParamValue::number(10)), kOfxStatOK);
    ASSERT_EQ(instance.region_of_definition(0.0, {1.0, 1.0}, &rod), kOfxStatOK);
    // Project offset and size come through ImageEffect's getters.
    EXPECT_EQ(rod.x1, -5.0);
    EXPECT_EQ(rod.y1, -3.0);
    EXPECT_EQ(rod.x2, 115.0);
    EXPECT_EQ(rod.y2, 67.0);

    const OfxRectD region{10.0, 20.0, 30.0, 40.0};
    testhost::PropertySet roi_in("roi in"), roi_out("roi out");
    roi_in.define_double(kOfxPropTime, {0.0});
    roi_in.define_double(kOfxImageEffectPropRenderScale, {1.0, 1.0});
    roi_in.define_double(kOfxImageEffectPropRegionOfInterest,
                         {region.x1, region.y1, region.x2, region.y2});
    // The output is pre-filled with the host's default source RoI under the per-clip property
    // name.
    roi_out.define_double("OfxImageClipPropRoI_Source",
                          {region.x1, region.y1, region.x2, region.y2});
    // As with the RoD, no growth means the plug-in leaves the region unchanged and answers
    // default.
    EXPECT_EQ(instance.call_action(kOfxImageEffectActionGetRegionsOfInterest, &roi_in, &roi_out),
              kOfxStatReplyDefault);
    // A growth of 4 widens the requested 10, 20, 30, 40 to 6, 16, 34, 44.
    ASSERT_EQ(instance.set_value(fixture::kRoiGrow, ParamValue::number(4)), kOfxStatOK);
    std::map<std::string, OfxRectD> rois;
    ASSERT_EQ(instance.regions_of_interest(0.0, {1.0, 1.0}, region, &rois), kOfxStatOK);
    // Only the source clip gets an entry, even though the filter context also describes a matte.
    ASSERT_EQ(rois.count(kOfxImageEffectSimpleSourceClipName), 1u);
    const OfxRectD& roi = rois[kOfxImageEffectSimpleSourceClipName];
    EXPECT_EQ(roi.x1, 6.0);
    EXPECT_EQ(roi.y1, 16.0);
    EXPECT_EQ(roi.x2, 34.0);
    EXPECT_EQ(roi.y2, 44.0);
}

}  // namespace
