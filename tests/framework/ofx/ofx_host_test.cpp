// The OpenFX binding through the test host: the render action's replies and images, work memory
// on every path, the host's threads, abort, layers, image descriptors and regions.

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ofxMessage.h"
#include "tests/framework/ofx/binding_fixture.h"

using namespace binding_test;
using testhost::PixelDepth;

namespace {

// Every RenderSetup creates its instance in this context.
const char* const filter = "OfxImageEffectContextFilter";

// Bundles a loaded plug-in with one instance created from it. loaded is declared before instance,
// so the plug-in exists when the initializer list creates the instance. Members are destroyed in
// reverse order, so the instance is destroyed first.
struct RenderSetup {
    // threads is the number of host workers handed to LoadedPlugin along with the profile. Without
    // arguments the setup gets four workers and the generic profile.
    explicit RenderSetup(unsigned threads = 4, testhost::HostProfile profile = testhost::HostProfile::generic())
        : loaded(std::move(profile), threads), instance(loaded.plugin().create_instance(filter))
    {
    }
    // Fills one RenderRequest from the arguments and lets the instance write into output. By
    // default the scale is full size and the images are premultiplied.
    testhost::RenderResult render(OfxRectI window, PixelDepth depth, testhost::HostImage* output,
                                  OfxPointD scale = {1.0, 1.0}, bool premultiplied = true)
    {
        testhost::RenderRequest request;
        request.window = window;
        request.depth = depth;
        request.render_scale = scale;
        request.premultiplied = premultiplied;
        return instance->render(request, output);
    }
    // Passes when every diagnostic is ActionFailed, which the failing renders in these tests are
    // expected to leave. The first diagnostic of any other kind is reported with its name and
    // message, and the check stops there.
    bool diagnostics_clean_but_failures() const
    {
        const auto list = instance->diagnostics();
        for (const testhost::Diagnostic& d : list)
            if (d.kind != testhost::Diagnostic::Kind::ActionFailed) {
                ADD_FAILURE() << testhost::kind_name(d.kind) << ": " << d.message;
                return false;
            }
        return true;
    }
    LoadedPlugin loaded;
    std::unique_ptr<testhost::Instance> instance;
};

// Output pixels equal the source where it covers them and transparent black elsewhere.
void expect_copy(const testhost::HostImage& source, const testhost::HostImage& output)
{
    // The source is converted to the output's depth first, so the check works whatever depth was
    // rendered. Any output pixel outside the source must be zero in all four channels.
    const testhost::HostImage expected = source.converted(output.depth());
    const OfxRectI& b = output.bounds();
    int mismatches = 0;
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x)
            for (int c = 0; c < 4; ++c) {
                const float want = expected.contains(x, y) ? expected.sample(x, y, c) : 0.0f;
                // Only mismatches 1 to 4 get their own message, to keep the log short. The count
                // check below still fails on any number of mismatches.
                if (output.sample(x, y, c) != want && ++mismatches < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c;
            }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace

// The status from the render entry maps to the reply. 0 and 15 become kOfxStatOK, 8 becomes
// kOfxStatErrMemory, and other values such as 1 and 7 become kOfxStatFailed. Exceptions follow the
// same split by their kind. In cases marked copied, the output must equal the source even when the
// reply is a failure.
TEST(Render, StatusOfTheRenderEntryBecomesTheHostReply)
{
    struct Case {
        const char* what;
        int failure;  // the plug-in's "failure" choice, 1-based
        int status;
        OfxStatus reply;
        bool copied;
    };
    const Case cases[] = {
        {"success", 1, 0, kOfxStatOK, true},
        {"status 0", 2, 0, kOfxStatOK, true},
        {"stopped at the host's request (15)", 2, 15, kOfxStatOK, true},
        {"another failure", 2, 7, kOfxStatFailed, true},
        {"status 1", 2, 1, kOfxStatFailed, true},
        {"out of memory", 2, 8, kOfxStatErrMemory, true},
        {"exception", 3, 0, kOfxStatFailed, false},
        {"out-of-memory exception", 4, 0, kOfxStatErrMemory, false},
        {"chunk fails", 5, 7, kOfxStatFailed, false},
        {"chunk stops (15)", 5, 15, kOfxStatOK, false},
        {"chunk out of memory", 5, 8, kOfxStatErrMemory, false},
        {"chunk throws", 6, 0, kOfxStatFailed, false},
        {"chunk throws out of memory", 7, 0, kOfxStatErrMemory, false},
        {"blocks held at an exception", 8, 0, kOfxStatFailed, false},
    };
    // Every case runs on one host worker and again on eight.
    for (unsigned threads : {1u, 8u}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << ", " << threads << " threads");
            // Each case gets a fresh setup, so its failure mode and parameters cannot carry into
            // the next case.
            RenderSetup s(threads);
            const testhost::HostImage source = ramp_image({0, 0, 48, 40}, PixelDepth::Byte);
            s.instance->connect("Source", source);
            set_choice(*s.instance, "failure", c.failure);
            set_number(*s.instance, "status", c.status);
            testhost::HostImage output;
            EXPECT_EQ(s.render({0, 0, 48, 40}, PixelDepth::Byte, &output).status, c.reply);
            if (c.copied)
                expect_copy(source, output);
            // Every block goes back and every image is released, on every path.
            EXPECT_EQ(SuiteTap::instance().live_blocks(), 0u);
            // ActionFailed diagnostics are allowed here because the failing cases leave them.
            EXPECT_TRUE(s.diagnostics_clean_but_failures());
        }
    }
}

// The second render uses the same instance and output image with failure set back to 1. It must
// succeed and copy, so a failed chunk leaves no state that spoils later renders.
TEST(Render, FailureOfOneRenderDoesNotEndTheNext)
{
    for (unsigned threads : {1u, 8u}) {
        SCOPED_TRACE(threads);
        RenderSetup s(threads);
        const testhost::HostImage source = ramp_image({0, 0, 32, 64}, PixelDepth::Float);
        s.instance->connect("Source", source);
        set_choice(*s.instance, "failure", 5);  // chunk 3 fails with 7
        set_number(*s.instance, "status", 7);
        testhost::HostImage output;
        EXPECT_EQ(s.render({0, 0, 32, 64}, PixelDepth::Float, &output).status, kOfxStatFailed);
        set_choice(*s.instance, "failure", 1);
        EXPECT_EQ(s.render({0, 0, 32, 64}, PixelDepth::Float, &output).status, kOfxStatOK);
        expect_copy(source, output);
    }
}

TEST(Render, FailingTheKthAllocationReportsOutOfMemoryAndReturnsEveryBlock)
{
    // 2 work blocks, then one scratch block in each of 4 chunks: 6 allocations in all.
    for (unsigned threads : {1u, 8u}) {
        // k runs one past the six allocations. Each k from 1 to 6 fails one allocation and must
        // give kOfxStatErrMemory. At k = 7 none fails, so the render must succeed and copy.
        for (int k = 1; k <= 7; ++k) {
            SCOPED_TRACE(::testing::Message() << "allocation " << k << ", " << threads
                                              << " threads");
            RenderSetup s(threads);
            const testhost::HostImage source = ramp_image({0, 0, 16, 16}, PixelDepth::Short);
            s.instance->connect("Source", source);
            set_number(*s.instance, "chunks", 4);
            // The tap is reset after the instance is created and set up, so its counting, and the
            // k-th allocation it fails, start with the render.
            SuiteTap::instance().reset();
            SuiteTap::instance().fail_allocation(k);
            testhost::HostImage output;
            const OfxStatus reply = s.render({0, 0, 16, 16}, PixelDepth::Short, &output).status;
            EXPECT_EQ(reply, k <= 6 ? kOfxStatErrMemory : kOfxStatOK);
            // Only a lower bound holds: the failing allocation was reached, and other workers may
            // have allocated after it.
            EXPECT_GE(SuiteTap::instance().allocations(), std::min(k, 6));
            // Every block allocated before the failure was returned.
            EXPECT_EQ(SuiteTap::instance().live_blocks(), 0u);
            if (k > 6)
                expect_copy(source, output);
            EXPECT_TRUE(s.diagnostics_clean_but_failures());
        }
    }
}

// On one worker with two chunks, each k makes the k-th lock fail. The render must report out of
// memory and leave no live block.
TEST(Render, BlockThatFailsToLockIsFreedAtOnce)
{
    for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        RenderSetup s(1);
        s.instance->connect("Source", ramp_image({0, 0, 16, 16}, PixelDepth::Byte));
        set_number(*s.instance, "chunks", 2);
        SuiteTap::instance().reset();
        SuiteTap::instance().fail_lock(k);
        testhost::HostImage output;
        EXPECT_EQ(s.render({0, 0, 16, 16}, PixelDepth::Byte, &output).status, kOfxStatErrMemory);
        EXPECT_EQ(SuiteTap::instance().live_blocks(), 0u);
        // The instance is destroyed before the host's diagnostics are read, so the leak check
        // covers everything the instance held.
        s.instance.reset();
        EXPECT_FALSE(testhost::has_kind(s.loaded.host.diagnostics(),
                                        testhost::Diagnostic::Kind::ImageMemoryLeak));
    }
}

// 61 x 37 frames split into 1, 3, 8, 37 and 64 chunks: counts that do not divide 37 rows evenly,
// one equal to the row count and one larger than it. Each must still give an exact copy.
TEST(Render, CopiesOnOneAndEightHostThreads)
{
    for (unsigned threads : {1u, 8u}) {
        for (int chunks : {1, 3, 8, 37, 64}) {
            SCOPED_TRACE(::testing::Message() << threads << " threads, " << chunks << " chunks");
            RenderSetup s(threads);
            const testhost::HostImage source = ramp_image({0, 0, 61, 37}, PixelDepth::Byte);
            s.instance->connect("Source", source);
            set_number(*s.instance, "chunks", chunks);
            testhost::HostImage output;
            EXPECT_EQ(s.render({0, 0, 61, 37}, PixelDepth::Byte, &output).status, kOfxStatOK);
            expect_copy(source, output);
        }
    }
}

TEST(Render, AbortAtTheKthProgressCallSucceedsAndStopsEarly)
{
    // 24 rows in four chunks, so every bound in the count check below falls within the rows.
    const int rows = 24;
    for (unsigned threads : {1u, 8u}) {
        for (int k : {1, 2, 5, 23}) {
            SCOPED_TRACE(::testing::Message() << "abort at " << k << ", " << threads << " threads");
            RenderSetup s(threads);
            const testhost::HostImage source = ramp_image({0, 0, 8, rows}, PixelDepth::Float);
            s.instance->connect("Source", source);
            set_number(*s.instance, "chunks", 4);
            SuiteTap::instance().reset();
            // From the k-th query on, the tap answers that the host asks to stop. The reply must
            // still be kOfxStatOK, since stopping on request is no failure.
            SuiteTap::instance().abort_from(k);
            testhost::HostImage output;
            EXPECT_EQ(s.render({0, 0, 8, rows}, PixelDepth::Float, &output).status, kOfxStatOK);
            // Each row asks once, and the action once more at its end. After the k-th answer,
            // each other worker asks at most once more (at the end of the row it is in) before
            // it stops, and no row asks twice: whatever the scheduling, the count lies between
            // k + 1 and min(k + threads, rows) + 1. On one worker it is exactly k + 1; on eight
            // the render stops early (below rows + 1) wherever k + threads < rows, while at
            // k = 23 every row may already have asked.
            const int asked = SuiteTap::instance().aborts();
            if (threads == 1) {
                EXPECT_EQ(asked, k + 1);
            }
            EXPECT_GE(asked, k + 1);
            // For example, k = 5 on eight workers allows 6 to min(13, 24) + 1 = 14 queries, which
            // is below 25, so the render must stop early.
            EXPECT_LE(asked, std::min(k + static_cast<int>(threads), rows) + 1);
        }
    }
}

// With nothing connected to Source, the window 10,20 to 40,36 must come back zero in every channel
// at each depth.
TEST(Render, WithoutSourceImageTheOutputWindowBecomesTransparentBlack)
{
    for (PixelDepth depth : {PixelDepth::Byte, PixelDepth::Short, PixelDepth::Float}) {
        SCOPED_TRACE(testhost::bits_of(depth));
        RenderSetup s;
        testhost::HostImage output;
        EXPECT_EQ(s.render({10, 20, 40, 36}, depth, &output).status, kOfxStatOK);
        const OfxRectI& b = output.bounds();
        for (int y = b.y1; y < b.y2; ++y)
            for (int x = b.x1; x < b.x2; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(output.sample(x, y, c), 0.0f) << x << "," << y;
        EXPECT_TRUE(s.diagnostics_clean_but_failures());
    }
}

// Each combination first renders plainly and must copy. Then, with "report" set, the plug-in
// writes a BindingReport into the output, which read_report decodes, describing the image
// descriptors it saw.
TEST(Render, DescriptorsForEveryDepthPremultiplicationBoundsAndScale)
{
    struct Frame {
        OfxRectI source;
        OfxRectI window;
        double scale;
    };
    // The frames cover a frame at the origin, a smaller window at half scale, a negative origin,
    // and an offset source with an inner window at half scale.
    const Frame frames[] = {
        {{0, 0, 120, 60}, {0, 0, 120, 60}, 1.0},
        {{0, 0, 192, 108}, {20, 10, 140, 90}, 0.5},
        {{-10, -20, 110, 80}, {-10, -20, 110, 80}, 1.0},
        {{100, 200, 300, 260}, {120, 210, 280, 250}, 0.5},
    };
    for (PixelDepth depth : {PixelDepth::Byte, PixelDepth::Short, PixelDepth::Float}) {
        for (bool premultiplied : {true, false}) {
            for (const Frame& f : frames) {
                SCOPED_TRACE(::testing::Message()
                             << testhost::bits_of(depth) << " bits, premultiplied "
                             << premultiplied << ", source " << f.source.x1 << "," << f.source.y1
                             << " scale " << f.scale);
                RenderSetup s;
                const testhost::HostImage source = ramp_image(f.source, depth, premultiplied);
                s.instance->connect("Source", source);
                testhost::HostImage output;
                ASSERT_EQ(s.render(f.window, depth, &output, {f.scale, f.scale}, premultiplied)
                              .status,
                          kOfxStatOK);
                expect_copy(source, output);

                set_number(*s.instance, "report", 1);
                const testhost::RenderResult result =
                    s.render(f.window, depth, &output, {f.scale, f.scale}, premultiplied);
                ASSERT_EQ(result.status, kOfxStatOK);
                const BindingReport r = read_report(output);
                ASSERT_EQ(r.magic, BindingReport::expected_magic);
                // The effect asks for no more than the window, so the source it gets is the
                // window's part of the source, and the render frame is measured on that.
                const OfxRectI handed = result.input_regions.at("Source");
                // The source handed over begins at the larger x1 and ends at the smaller y2 of
                // source and window. In the second frame that is x1 = max(0, 20) = 20 and y2 =
                // min(108, 90) = 90.
                EXPECT_EQ(handed.x1, std::max(f.source.x1, f.window.x1));
                EXPECT_EQ(handed.y2, std::min(f.source.y2, f.window.y2));
                const int height = handed.y2 - handed.y1;
                const int bytes = 4 * testhost::bytes_per_sample(depth);
                EXPECT_EQ(r.source.x, handed.x1);
                // In the descriptors y is measured top-down. The source's y is its negated y1, and
                // the output's y is the handed height minus the window's y2.
                EXPECT_EQ(r.source.y, -handed.y1);
                EXPECT_EQ(r.source.width, handed.x2 - handed.x1);
                EXPECT_EQ(r.source.height, height);
                EXPECT_EQ(r.source.frame_width, r.source.width);
                EXPECT_EQ(r.source.frame_height, height);
                // Rows are packed: four channels times the bytes per sample times the width. A
                // 120-pixel byte row gives 480 bytes.
                EXPECT_EQ(r.source.row_bytes, r.source.width * bytes);
                EXPECT_EQ(r.output.x, f.window.x1);
                EXPECT_EQ(r.output.y, height - f.window.y2);
                EXPECT_EQ(r.output.width, f.window.x2 - f.window.x1);
                EXPECT_EQ(r.output.height, f.window.y2 - f.window.y1);
                // Depth, premultiplication, pixel aspect and render scale must read the same on
                // the source and the output descriptors.
                for (const ReportedImage* image : {&r.source, &r.output}) {
                    EXPECT_EQ(image->bits, testhost::bits_of(depth));
                    EXPECT_EQ(image->premultiplied, premultiplied);
                    EXPECT_EQ(image->valid, 1);
                    EXPECT_EQ(image->has_data, 1);
                    EXPECT_EQ(image->pixel_aspect, 1.0);
                    EXPECT_EQ(image->render_scale_x, f.scale);
                    EXPECT_EQ(image->render_scale_y, f.scale);
                }
            }
        }
    }
}

// With this profile the binding inverts each axis of the host's render scale. The host's 2 and 4
// reach the plug-in as 0.5 and 0.25.
TEST(Render, FusionGetsTheReciprocalRenderScale)
{
    RenderSetup s(4, testhost::HostProfile::fusion());
    s.instance->connect("Source", ramp_image({0, 0, 128, 32}, PixelDepth::Float));
    set_number(*s.instance, "report", 1);
    testhost::HostImage output;
    ASSERT_EQ(s.render({0, 0, 128, 32}, PixelDepth::Float, &output, {2.0, 4.0}).status,
              kOfxStatOK);
    const BindingReport r = read_report(output);
    EXPECT_EQ(r.source.render_scale_x, 0.5);
    EXPECT_EQ(r.source.render_scale_y, 0.25);
    EXPECT_EQ(r.output.render_scale_x, 0.5);
}

// Both layers are in the layer map in every case. Their valid and has_data flags follow the
// connection. An unconnected layer gets the default descriptor: zero width and bits, aspect and
// scales of 1, and not premultiplied.
TEST(Render, LayerMapHoldsEveryLayerConnectedOrNot)
{
    struct Case {
        bool selection, extra;
    };
    for (const Case c : {Case{false, false}, Case{true, false}, Case{false, true},
                         Case{true, true}}) {
        SCOPED_TRACE(::testing::Message() << "selection " << c.selection << ", extra " << c.extra);
        RenderSetup s;
        s.instance->connect("Source", ramp_image({0, 0, 128, 100}, PixelDepth::Byte));
        if (c.selection)
            s.instance->connect("selection layer",
                                ramp_image({0, 0, 128, 100}, PixelDepth::Byte, false));
        if (c.extra)
            s.instance->connect("extra layer", ramp_image({8, 20, 72, 60}, PixelDepth::Byte));
        set_number(*s.instance, "report", 1);
        testhost::HostImage output;
        ASSERT_EQ(s.render({0, 0, 128, 100}, PixelDepth::Byte, &output).status, kOfxStatOK);
        const BindingReport r = read_report(output);
        EXPECT_EQ(r.layer_count, 2);
        EXPECT_EQ(r.selection_layer_in_map, 1);
        EXPECT_EQ(r.extra_layer_in_map, 1);
        EXPECT_EQ(r.selection_layer.valid, c.selection);
        EXPECT_EQ(r.selection_layer.has_data, c.selection);
        EXPECT_EQ(r.extra_layer.valid, c.extra);
        EXPECT_EQ(r.extra_connected, c.extra);
        if (c.selection) {
            EXPECT_EQ(r.selection_layer.premultiplied, 0);
        }
        if (c.extra) {
            // The extra layer at 8,20 to 72,60 reports x 8 and width 72 - 8 = 64. Its y is 100 -
            // 60 = 40.
            EXPECT_EQ(r.extra_layer.x, 8);
            EXPECT_EQ(r.extra_layer.y, 100 - 60);  // against the source's height
            EXPECT_EQ(r.extra_layer.width, 64);
            EXPECT_EQ(r.extra_layer.bits, 8);
        } else {
            // The default descriptor.
            EXPECT_EQ(r.extra_layer.width, 0);
            EXPECT_EQ(r.extra_layer.bits, 0);
            EXPECT_EQ(r.extra_layer.pixel_aspect, 1.0);
            EXPECT_EQ(r.extra_layer.render_scale_x, 1.0);
            EXPECT_EQ(r.extra_layer.render_scale_y, 1.0);
            EXPECT_EQ(r.extra_layer.premultiplied, 0);
        }
        EXPECT_TRUE(s.diagnostics_clean_but_failures());
    }
}

TEST(Render, ALayerTheHostDoesNotSayIsConnectedIsNone)
{
    // The host hands both layers over but states connection only for "Source", "Output" and
    // "Mask": each counts as not connected, in the render, the layer map, is_connected and the
    // regions of interest, and nothing fails for it.
    RenderSetup s(4, testhost::HostProfile::mlt());
    s.instance->connect("Source", ramp_image({0, 0, 128, 100}, PixelDepth::Byte, false));
    s.instance->connect("selection layer", ramp_image({0, 0, 128, 100}, PixelDepth::Byte, false));
    s.instance->connect("extra layer", ramp_image({8, 20, 72, 60}, PixelDepth::Byte, false));
    // The hook widens the source's region of interest by 5 on each side, so x1 = 10 - 5 = 5.
    set_number(*s.instance, "adjust region", 1);
    const OfxRectD asked{10.9, 20.9, 30.2, 40.7};
    std::map<std::string, OfxRectD> rois;
    ASSERT_EQ(s.instance->regions_of_interest(0.0, {1.0, 1.0}, asked, &rois), kOfxStatOK);
    EXPECT_EQ(rois.at("Source").x1, 5.0);  // the hook still widens the source's
    for (const char* layer : {"selection layer", "extra layer"}) {
        SCOPED_TRACE(layer);
        EXPECT_EQ(rois.at(layer).x1, asked.x1);  // the host's pre-filled request, untouched
        EXPECT_EQ(rois.at(layer).y2, asked.y2);
    }

    set_number(*s.instance, "report", 1);
    testhost::HostImage output;
    ASSERT_EQ(s.render({0, 0, 128, 100}, PixelDepth::Byte, &output, {1.0, 1.0}, false).status,
              kOfxStatOK);
    const BindingReport r = read_report(output);
    EXPECT_EQ(r.layer_count, 2);
    EXPECT_EQ(r.selection_layer.valid, 0);
    EXPECT_EQ(r.extra_layer.valid, 0);
    EXPECT_EQ(r.extra_layer.has_data, 0);
    EXPECT_EQ(r.extra_connected, 0);
    // Not even an ActionFailed diagnostic or a host message may appear: a layer the host does not
    // state as connected is no error.
    EXPECT_TRUE(s.instance->diagnostics().empty());
    EXPECT_TRUE(s.loaded.host.messages().empty());
}

TEST(Regions, ASourceTheHostDoesNotSayIsConnectedFailsEachActionWithAMessageNamingIt)
{
    // The source is no layer: without its connection stated, every action that reads it fails
    // as before (kOfxStatErrMissingHostFeature), and each tells the user why, once.
    RenderSetup s;
    s.instance->connect("Source", ramp_image({0, 0, 64, 48}, PixelDepth::Byte));
    // Removing the property from the Source clip leaves the host not stating its connection.
    s.instance->clip_properties("Source")->remove(kOfxImageClipPropConnected);
    const struct {
        const char* action;
        std::function<OfxStatus()> run;
    } steps[] = {
        {kOfxImageEffectActionGetRegionOfDefinition,
         [&] {
             OfxRectD rod{};
             return s.instance->region_of_definition(0.0, {1.0, 1.0}, &rod);
         }},
        {kOfxImageEffectActionGetRegionsOfInterest,
         [&] {
             std::map<std::string, OfxRectD> rois;
             return s.instance->regions_of_interest(0.0, {1.0, 1.0}, {0, 0, 64, 48}, &rois);
         }},
        // A render asks for the region of definition first, and stops there.
        {kOfxImageEffectActionGetRegionOfDefinition,
         [&] {
             testhost::HostImage output;
             return s.render({0, 0, 64, 48}, PixelDepth::Byte, &output).status;
         }},
    };
    // The message list grows by exactly one per step, so an action that posts twice, or not at
    // all, fails the size check.
    std::size_t posted = 0;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.action);
        EXPECT_EQ(step.run(), kOfxStatErrMissingHostFeature);
        const std::vector<testhost::HostMessage> messages = s.loaded.host.messages();
        ASSERT_EQ(messages.size(), ++posted);
        EXPECT_EQ(messages.back().type, kOfxMessageError);
        // The message names the plug-in, the missing property and the action that needed it.
        EXPECT_EQ(messages.back().text, std::string("org.quorvane.openFX.BindingTest: the host does "
                                                    "not provide \"OfxImageClipPropConnected\", "
                                                    "which \"") +
                                            step.action + "\" needs");
    }
    EXPECT_TRUE(s.diagnostics_clean_but_failures());
}

TEST(Regions, DefinitionIsTheSourceRegionOfferedToTheHook)
{
    struct Case {
        bool adjust;
        OfxRectI source;
        OfxRectD expected;
    };
    // Without the hook the definition equals the source's bounds, including a negative origin.
    // With the hook, y from 10 to 50 top-down in a source 100 high gives 100 - 50 = 50 to 100 - 10
    // = 90.
    const Case cases[] = {
        {false, {0, 0, 100, 100}, {0, 0, 100, 100}},
        {false, {-10, -20, 110, 80}, {-10, -20, 110, 80}},
        // The hook puts the output region's y from 10 to 50, read top-down within 0..100.
        {true, {0, 0, 100, 100}, {0, 50, 100, 90}},
        {true, {0, 20, 100, 120}, {0, 90, 100, 130}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "adjust " << c.adjust << " y " << c.source.y1);
        RenderSetup s;
        s.instance->connect("Source", ramp_image(c.source, PixelDepth::Byte));
        set_number(*s.instance, "adjust region", c.adjust);
        OfxRectD rod{};
        ASSERT_EQ(s.instance->region_of_definition(0.0, {1.0, 1.0}, &rod), kOfxStatOK);
        EXPECT_EQ(rod.x1, c.expected.x1);
        EXPECT_EQ(rod.y1, c.expected.y1);
        EXPECT_EQ(rod.x2, c.expected.x2);
        EXPECT_EQ(rod.y2, c.expected.y2);
    }
}

TEST(Regions, InterestOfTheSourceIsTheRequestTruncatedAndOfferedToTheHook)
{
    for (bool adjust : {false, true}) {
        SCOPED_TRACE(adjust);
        RenderSetup s;
        s.instance->connect("Source", ramp_image({0, 0, 100, 100}, PixelDepth::Byte));
        set_number(*s.instance, "adjust region", adjust);
        std::map<std::string, OfxRectD> rois;
        // The request 10.9,20.9 to 30.2,40.7 is truncated on every edge to 10,20 to 30,40. With
        // the hook it becomes 5,15 to 35,45.
        ASSERT_EQ(s.instance->regions_of_interest(0.0, {1.0, 1.0}, {10.9, 20.9, 30.2, 40.7}, &rois),
                  kOfxStatOK);
        ASSERT_EQ(rois.count("Source"), 1u);
        const OfxRectD roi = rois["Source"];
        const double grow = adjust ? 5.0 : 0.0;
        EXPECT_EQ(roi.x1, 10 - grow);
        EXPECT_EQ(roi.y1, 20 - grow);
        EXPECT_EQ(roi.x2, 30 + grow);
        EXPECT_EQ(roi.y2, 40 + grow);
    }
}

TEST(Regions, ConnectedLayersGetTheSourcesRegionOfInterest)
{
    // The host pre-fills every clip's region with the request; a clip the effect sets nothing for
    // keeps it.
    const OfxRectD asked{10.9, 20.9, 30.2, 40.7};
    struct Case {
        bool adjust, selection, extra;
    };
    for (const Case c : {Case{false, true, false}, Case{true, true, true},
                         Case{true, false, true}}) {
        SCOPED_TRACE(::testing::Message() << "adjust " << c.adjust << ", selection "
                                          << c.selection << ", extra " << c.extra);
        RenderSetup s;
        s.instance->connect("Source", ramp_image({0, 0, 100, 100}, PixelDepth::Byte));
        if (c.selection)
            s.instance->connect("selection layer", ramp_image({0, 0, 100, 100}, PixelDepth::Byte));
        if (c.extra)
            s.instance->connect("extra layer", ramp_image({8, 20, 72, 60}, PixelDepth::Byte));
        set_number(*s.instance, "adjust region", c.adjust);
        std::map<std::string, OfxRectD> rois;
        ASSERT_EQ(s.instance->regions_of_interest(0.0, {1.0, 1.0}, asked, &rois), kOfxStatOK);
        const OfxRectD source = rois.at("Source");
        for (const auto& layer :
             {std::make_pair("selection layer", c.selection),
              std::make_pair("extra layer", c.extra)}) {
            SCOPED_TRACE(layer.first);
            const OfxRectD roi = rois.at(layer.first);
            // A connected layer gets exactly the source's region, including the hook's widening.
            // An unconnected one keeps the host's pre-filled request.
            const OfxRectD expected = layer.second ? source : asked;
            EXPECT_EQ(roi.x1, expected.x1);
            EXPECT_EQ(roi.y1, expected.y1);
            EXPECT_EQ(roi.x2, expected.x2);
            EXPECT_EQ(roi.y2, expected.y2);
        }

        // In a render the layer's image is cut to that region, as the source's is.
        set_number(*s.instance, "report", 1);
        testhost::HostImage output;
        const testhost::RenderResult result =
            s.render({10, 20, 140, 40}, PixelDepth::Byte, &output);
        ASSERT_EQ(result.status, kOfxStatOK);
        const OfxRectI handed = result.input_regions.at("Source");
        const int grow = c.adjust ? 5 : 0;
        EXPECT_EQ(handed.x1, 10 - grow);
        EXPECT_EQ(handed.y1, 20 - grow);
        EXPECT_EQ(handed.x2, 100);
        EXPECT_EQ(handed.y2, 40 + grow);
        const BindingReport r = read_report(output);
        if (c.extra) {
            const OfxRectI layer = result.input_regions.at("extra layer");
            // The extra layer's bounds are cut to the source's handed region. With the hook, x1 =
            // max(8, 5) = 8 and y1 = max(20, 15) = 20, while x2 stays 72 inside the region's 100.
            EXPECT_EQ(layer.x1, std::max(8, handed.x1));
            EXPECT_EQ(layer.y1, std::max(20, handed.y1));
            EXPECT_EQ(layer.x2, 72);
            EXPECT_EQ(layer.y2, handed.y2);
            EXPECT_EQ(r.extra_layer.x, layer.x1);
            EXPECT_EQ(r.extra_layer.width, layer.x2 - layer.x1);
            EXPECT_EQ(r.extra_layer.height, layer.y2 - layer.y1);
        }
        if (c.selection) {
            const OfxRectI layer = result.input_regions.at("selection layer");
            // The selection layer has the source's bounds, so it is handed exactly the source's
            // region.
            EXPECT_EQ(layer.x1, handed.x1);
            EXPECT_EQ(layer.x2, handed.x2);
            EXPECT_EQ(layer.y1, handed.y1);
            EXPECT_EQ(layer.y2, handed.y2);
            EXPECT_EQ(r.selection_layer.width, handed.x2 - handed.x1);
        }
        EXPECT_TRUE(s.diagnostics_clean_but_failures());
    }
}
