// Rendering the C fixture through the test host at every depth, premultiplication, extra clip,
// thread count and origin; the host's checks on a misbehaving render; the overlay drawn in the
// off-screen OpenGL context.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "host/testhost/test_host.h"
#include "ofxImageEffect.h"

using namespace testhost;

namespace {

HostImage pattern_image(OfxRectI bounds, PixelDepth depth, bool premultiplied, int seed)
{
    HostImage image(bounds, depth, premultiplied);
    for (int y = bounds.y1; y < bounds.y2; ++y) {
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            const float a = static_cast<float>(((x * 5 + y * 3 + seed) % 6)) / 5.0f;  // 0..1
            for (int c = 0; c < 3; ++c) {
                float v = static_cast<float>(((x + 40) * 7 + (y + 40) * 13 + c * 29 + seed) % 97) /
                          96.0f;
                if (premultiplied)
                    v *= a;
                image.set_sample(x, y, c, v);
            }
            image.set_sample(x, y, 3, a);
        }
    }
    return image;
}

// What the fixture computes for one pixel, in the same float steps.
HostImage expected_output(const HostImage& source, const HostImage* extra, OfxRectI window,
                          OfxRectI bounds, double gain, bool out_premultiplied)
{
    HostImage out(bounds, source.depth(), out_premultiplied);
    for (int y = window.y1; y < window.y2; ++y) {
        for (int x = window.x1; x < window.x2; ++x) {
            float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            if (source.contains(x, y)) {
                for (int c = 0; c < 4; ++c)
                    v[c] = source.sample(x, y, c);
                if (!source.premultiplied() && out_premultiplied) {
                    for (int c = 0; c < 3; ++c)
                        v[c] *= v[3];
                } else if (source.premultiplied() && !out_premultiplied && v[3] > 0) {
                    for (int c = 0; c < 3; ++c)
                        v[c] /= v[3];
                }
                for (int c = 0; c < 3; ++c)
                    v[c] = static_cast<float>(v[c] * gain);
            }
            if (extra != nullptr && extra->contains(x, y))
                for (int c = 0; c < 4; ++c)
                    v[c] += extra->sample(x, y, c);
            for (int c = 0; c < 4; ++c)
                out.set_sample(x, y, c, v[c]);
        }
    }
    return out;
}

const char* depth_text(PixelDepth d)
{
    return d == PixelDepth::Byte ? "8" : d == PixelDepth::Short ? "16" : "32";
}

class FixtureTest : public ::testing::Test {
protected:
    explicit FixtureTest(unsigned threads = 8) : host_(HostProfile::generic(), threads)
    {
        binary_ = host_.load(QV_FIXTURE_BUNDLE_DIR);
        instance_ = binary_->plugin(0).create_instance(kOfxImageEffectContextGeneral);
    }
    ~FixtureTest() override
    {
        instance_.reset();
        binary_.reset();
    }

    TestHost host_;
    std::unique_ptr<PluginBinary> binary_;
    std::unique_ptr<Instance> instance_;
};

// The same bytes, in images of the same size (both with rows going up).
::testing::AssertionResult same_bytes(const HostImage& expected, const HostImage& actual)
{
    if (actual.byte_count() != expected.byte_count())
        return ::testing::AssertionFailure()
               << actual.byte_count() << " bytes instead of " << expected.byte_count();
    if (std::memcmp(actual.data(), expected.data(),
                    static_cast<std::size_t>(expected.byte_count())) != 0)
        return ::testing::AssertionFailure() << "other bytes";
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST_F(FixtureTest, RendersEveryDepthPremultiplicationExtraClipThreadCountAndOrigin)
{
    const struct {
        OfxRectI window, source, extra, output;
    } geometries[] = {
        {{0, 0, 24, 17}, {0, 0, 24, 17}, {0, 0, 24, 17}, {0, 0, 24, 17}},
        // Origins away from 0,0; the extra clip covers part of the window; the output image
        // is bigger than the window.
        {{-7, 13, 25, 40}, {-10, 10, 30, 45}, {-5, 15, 20, 38}, {-9, 11, 27, 41}},
    };
    const struct {
        bool source_premultiplied, output_premultiplied;
    } states[] = {{true, true}, {false, false}, {false, true}, {true, false}};
    ASSERT_EQ(instance_->set_value("gain", ParamValue::number(1.75)), kOfxStatOK);

    for (PixelDepth depth : {PixelDepth::Byte, PixelDepth::Short, PixelDepth::Float})
        for (const auto& state : states)
            for (bool with_extra : {false, true})
                for (unsigned threads : {1u, 8u})
                    for (const auto& g : geometries) {
                        SCOPED_TRACE(std::string("depth ") + depth_text(depth) + ", source " +
                                     (state.source_premultiplied ? "premult" : "straight") +
                                     ", output " +
                                     (state.output_premultiplied ? "premult" : "straight") +
                                     (with_extra ? ", extra" : "") + ", threads " +
                                     std::to_string(threads) + ", origin " +
                                     std::to_string(g.window.x1));
                        host_.set_thread_count(threads);
                        const HostImage source =
                            pattern_image(g.source, depth, state.source_premultiplied, 0);
                        const HostImage extra = pattern_image(g.extra, depth, true, 3);
                        instance_->connect("Source", source);
                        if (with_extra)
                            instance_->connect("Extra", extra);
                        else if (instance_->connected("Extra"))
                            instance_->disconnect("Extra");

                        RenderRequest request;
                        request.window = g.window;
                        request.output_bounds = g.output;
                        request.depth = depth;
                        request.premultiplied = state.output_premultiplied;
                        HostImage out;
                        const RenderResult result = instance_->render(request, &out);
                        ASSERT_EQ(result.status, kOfxStatOK);
                        const HostImage expected =
                            expected_output(source, with_extra ? &extra : nullptr, g.window,
                                            g.output, 1.75, state.output_premultiplied);
                        EXPECT_TRUE(same_bytes(expected, out));
                        EXPECT_TRUE(instance_->diagnostics().empty());
                    }
}

TEST(TestHostRows, TopDownImagesKeepTheirPixelsBehindNegativeRowBytes)
{
    const HostImage up = pattern_image({-2, 5, 3, 9}, PixelDepth::Short, true, 1);
    const HostImage down = up.reordered(RowOrder::TopDown);
    EXPECT_EQ(down.row_bytes(), -up.row_bytes());
    EXPECT_EQ(down.byte_count(), up.byte_count());
    // Bottom row last in memory, each row above it one row earlier.
    EXPECT_EQ(down.data(), down.pixel_address(-2, 5));
    EXPECT_EQ(down.pixel_address(-2, 8) - down.pixel_address(-2, 5), 3 * down.row_bytes());
    HostImage top_down = down;
    EXPECT_EQ(top_down.storage(), top_down.pixel_address(-2, 8));
    const HostImage back = down.converted(PixelDepth::Float).reordered(RowOrder::BottomUp);
    for (int y = 5; y < 9; ++y)
        for (int x = -2; x < 3; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(back.sample(x, y, c), up.sample(x, y, c)) << x << "," << y;
}

// A host that stores frames top row first hands every image over with negative row bytes; a
// plug-in that assumed rows go up would read and write the wrong rows, or outside the buffer.
TEST(TestHostImages, ScaledImagesAreBoxFilteredOverTheScaledBounds)
{
    // Bounds widen outwards to whole pixels; a pixel is the mean of the area it covers, area
    // beyond the image counting as transparent; straight colour is averaged by its alpha.
    // A scale that is a quotient of sizes gives the scaled size back, though the product lands
    // a unit in the last place above it (181 x (61 / 181) is 61.00000000000001).
    const struct {
        OfxRectI full;
        OfxPointD scale;
        OfxRectI scaled;
    } bounds[] = {
        {{-5, 3, 12, 40}, {0.5, 0.5}, {-3, 1, 6, 20}},
        {{0, 0, 320, 181}, {107.0 / 320.0, 61.0 / 181.0}, {0, 0, 107, 61}},
        {{-25, -29, 25, 29}, {7.0 / 25.0, 15.0 / 29.0}, {-7, -15, 7, 15}},
    };
    for (const auto& b : bounds) {
        const OfxRectI r = scaled_bounds(b.full, b.scale);
        EXPECT_TRUE(r.x1 == b.scaled.x1 && r.y1 == b.scaled.y1 && r.x2 == b.scaled.x2 &&
                    r.y2 == b.scaled.y2)
            << r.x1 << "," << r.y1 << "," << r.x2 << "," << r.y2;
    }
    for (bool premultiplied : {true, false}) {
        SCOPED_TRACE(premultiplied);
        HostImage full({1, 0, 4, 3}, PixelDepth::Float, premultiplied);
        for (int y = 0; y < 3; ++y)
            for (int x = 1; x < 4; ++x) {
                full.set_sample(x, y, 0, 0.1f * float(x + 3 * y));
                full.set_sample(x, y, 3, x == 3 ? 0.0f : 1.0f);
            }
        const HostImage half = full.scaled({0.5, 0.5});
        ASSERT_EQ(half.bounds().x1, 0);
        ASSERT_EQ(half.bounds().x2, 2);
        ASSERT_EQ(half.bounds().y2, 2);
        // (0, 0) covers full pixels x 0..1, y 0..1, of which x 1 exists: half its area.
        EXPECT_FLOAT_EQ(half.sample(0, 0, 3), 0.5f);
        EXPECT_FLOAT_EQ(half.sample(0, 0, 0), premultiplied ? 0.25f * (0.1f + 0.4f)
                                                            : 0.5f * (0.1f + 0.4f));
        // (1, 0) covers x 2..3: x 3 is transparent, so straight colour comes from x 2 alone.
        EXPECT_FLOAT_EQ(half.sample(1, 0, 3), 0.5f);
        EXPECT_FLOAT_EQ(half.sample(1, 0, 0), premultiplied ? 0.25f * (0.2f + 0.3f + 0.5f + 0.6f)
                                                            : 0.5f * (0.2f + 0.5f));
    }
}

TEST(TestHostRows, TopDownHostRendersWhatABottomUpHostRenders)
{
    TestHost host(HostProfile::generic(), 4);
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    InstanceSettings bottom_up, top_down;
    top_down.row_order = RowOrder::TopDown;
    auto up = binary->plugin(0).create_instance(kOfxImageEffectContextGeneral, bottom_up);
    auto down = binary->plugin(0).create_instance(kOfxImageEffectContextGeneral, top_down);
    for (PixelDepth depth : {PixelDepth::Byte, PixelDepth::Float}) {
        SCOPED_TRACE(depth_text(depth));
        const HostImage source = pattern_image({-10, 10, 30, 45}, depth, true, 0);
        const HostImage extra = pattern_image({-5, 15, 20, 38}, depth, true, 3);
        RenderRequest request;
        request.window = {-7, 13, 25, 40};
        request.output_bounds = {-9, 11, 27, 41};
        request.depth = depth;
        HostImage outputs[2];
        Instance* instances[2] = {up.get(), down.get()};
        for (int i = 0; i < 2; ++i) {
            instances[i]->connect("Source", source);
            instances[i]->connect("Extra", extra);
            ASSERT_EQ(instances[i]->set_value("gain", ParamValue::number(0.5)), kOfxStatOK);
            ASSERT_EQ(instances[i]->render(request, &outputs[i]).status, kOfxStatOK);
            EXPECT_TRUE(instances[i]->diagnostics().empty());
        }
        const HostImage expected =
            expected_output(source, &extra, request.window, request.output_bounds, 0.5, true);
        EXPECT_TRUE(same_bytes(expected, outputs[0]));
        EXPECT_TRUE(same_bytes(expected, outputs[1]));
    }

    // Writes outside the window are still caught through negative row bytes.
    ASSERT_EQ(down->set_value("misbehave", ParamValue::number(2)), kOfxStatOK);
    RenderRequest request;
    request.window = {2, 2, 14, 14};
    HostImage out;
    down->render(request, &out);
    EXPECT_TRUE(has_kind(down->diagnostics(), Diagnostic::Kind::WriteOutsideWindow));
    down->clear_diagnostics();
}

// A host that states less: no connected property on clips other than "Source", "Output" and
// "Mask", no project geometry on the instance. What it leaves out is not there for the plug-in
// (the suite answers as a host does for a property it never heard of); what it hands over is
// straight, in top-down buffers, and it refuses anything else.
TEST(TestHostProfiles, MltProfileLeavesOutWhatThatHostLeavesOutAndHandsStraightTopDownImages)
{
    TestHost host(HostProfile::mlt(), 4);
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    auto instance = binary->plugin(0).create_instance(kOfxImageEffectContextGeneral);
    const auto* suite =
        static_cast<const OfxPropertySuiteV1*>(host.fetch_suite(kOfxPropertySuite, 1));
    ASSERT_NE(suite, nullptr);
    double number = 0.0;
    int flag = 0;
    const struct {
        PropertySet* set;
        const char* property;
        OfxStatus status;
    } reads[] = {
        {&instance->properties(), kOfxImageEffectPropProjectSize, kOfxStatErrUnknown},
        {&instance->properties(), kOfxImageEffectPropProjectOffset, kOfxStatErrUnknown},
        {&instance->properties(), kOfxImageEffectPropProjectExtent, kOfxStatErrUnknown},
        {&instance->properties(), kOfxImageEffectPropProjectPixelAspectRatio, kOfxStatOK},
        {instance->clip_properties("Source"), kOfxImageClipPropConnected, kOfxStatOK},
        {instance->clip_properties("Output"), kOfxImageClipPropConnected, kOfxStatOK},
        {instance->clip_properties("Extra"), kOfxImageClipPropConnected, kOfxStatErrUnknown},
    };
    for (const auto& r : reads) {
        SCOPED_TRACE(r.set->what() + " " + r.property);
        const OfxStatus status =
            std::string(r.property) == kOfxImageClipPropConnected
                ? suite->propGetInt(r.set->handle(), r.property, 0, &flag)
                : suite->propGetDouble(r.set->handle(), r.property, 0, &number);
        EXPECT_EQ(status, r.status);
    }
    EXPECT_EQ(instance->settings().row_order, RowOrder::TopDown);
    EXPECT_EQ(instance->clip_properties("Output")->get_string(kOfxImageEffectPropPreMultiplication),
              kOfxImageUnPreMultiplied);

    const HostImage source = pattern_image({-10, 10, 30, 45}, PixelDepth::Short, false, 0);
    const HostImage extra = pattern_image({-5, 15, 20, 38}, PixelDepth::Short, false, 3);
    const HostImage premultiplied = pattern_image({0, 0, 4, 4}, PixelDepth::Short, true, 0);
    EXPECT_THROW(instance->connect("Source", premultiplied), HostError);
    instance->connect("Source", source);
    instance->connect("Extra", extra);
    EXPECT_EQ(instance->clip_properties("Extra")->find(kOfxImageClipPropConnected), nullptr);
    ASSERT_EQ(instance->set_value("gain", ParamValue::number(0.5)), kOfxStatOK);
    RenderRequest request;
    request.window = {-7, 13, 25, 40};
    request.depth = PixelDepth::Short;
    HostImage out;
    EXPECT_THROW(instance->render(request, &out), HostError);
    request.premultiplied = false;
    ASSERT_EQ(instance->render(request, &out).status, kOfxStatOK);
    EXPECT_TRUE(instance->diagnostics().empty());
    const HostImage expected =
        expected_output(source, &extra, request.window, request.window, 0.5, false);
    EXPECT_TRUE(same_bytes(expected, out));
}

// Below full size MLT scales the frame to whole pixels, renders at the scaled size over the
// full size, per axis, and states regions (and the project it computes) in the scaled frame's
// pixels, x times the pixel aspect; it hands over no float images. The standard way renders at
// the scale asked, with canonical regions and the full project.
TEST(TestHostProfiles, MltProfileBelowFullSizeRendersTheFrameAtWholePixelsAndStatesRegionsInThem)
{
    const struct {
        const char* what;
        HostProfile profile;
        OfxRectI full;
        double size, pixel_aspect;
        OfxPointD scale;
        OfxRectI bounds;
        OfxPointD project;
    } frames[] = {
        {"standard, half", HostProfile::generic(), {0, 0, 97, 61}, 0.5, 1.0, {0.5, 0.5},
         {0, 0, 49, 31}, {97, 61}},
        {"mlt, half", HostProfile::mlt(), {0, 0, 97, 61}, 0.5, 1.0, {49.0 / 97, 31.0 / 61},
         {0, 0, 49, 31}, {49, 31}},
        {"mlt, a third", HostProfile::mlt(), {0, 0, 320, 181}, 1.0 / 3, 2.0,
         {107.0 / 320, 61.0 / 181}, {0, 0, 107, 61}, {214, 61}},
        {"mlt, full size", HostProfile::mlt(), {0, 0, 97, 61}, 1.0, 1.0, {1.0, 1.0},
         {0, 0, 97, 61}, {97, 61}},
    };
    for (const auto& f : frames) {
        SCOPED_TRACE(f.what);
        const HostProfile::ScaledFrame frame =
            f.profile.frame_at(f.full, {f.size, f.size}, f.pixel_aspect);
        EXPECT_EQ(frame.render_scale.x, f.scale.x);
        EXPECT_EQ(frame.render_scale.y, f.scale.y);
        EXPECT_TRUE(frame.bounds.x1 == f.bounds.x1 && frame.bounds.y1 == f.bounds.y1 &&
                    frame.bounds.x2 == f.bounds.x2 && frame.bounds.y2 == f.bounds.y2);
        EXPECT_EQ(frame.project_size.x, f.project.x);
        EXPECT_EQ(frame.project_size.y, f.project.y);
    }

    TestHost host(HostProfile::mlt(), 4);
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    InstanceSettings settings;
    settings.pixel_aspect_ratio = 2.0;
    auto instance = binary->plugin(0).create_instance(kOfxImageEffectContextGeneral, settings);
    const HostProfile::ScaledFrame frame =
        host.profile().frame_at({0, 0, 97, 61}, {0.5, 0.5}, settings.pixel_aspect_ratio);
    const HostImage source = pattern_image(frame.bounds, PixelDepth::Short, false, 0);
    instance->connect("Source", source);
    ASSERT_EQ(instance->set_value("gain", ParamValue::number(0.5)), kOfxStatOK);
    OfxRectD rod{};
    ASSERT_EQ(instance->region_of_definition(0.0, frame.render_scale, &rod), kOfxStatOK);
    EXPECT_EQ(rod.x2, 98.0);
    EXPECT_EQ(rod.y2, 31.0);

    RenderRequest request;
    request.window = frame.bounds;
    request.render_scale = frame.render_scale;
    request.depth = PixelDepth::Short;
    request.premultiplied = false;
    HostImage out;
    const RenderResult result = instance->render(request, &out);
    ASSERT_EQ(result.status, kOfxStatOK);
    EXPECT_TRUE(instance->diagnostics().empty());
    const OfxRectI& handed = result.input_regions.at("Source");
    EXPECT_EQ(handed.x2, 49);  // the whole frame, read back from the scaled frame's pixels
    EXPECT_EQ(handed.y2, 31);
    EXPECT_TRUE(same_bytes(
        expected_output(source, nullptr, request.window, request.window, 0.5, false), out));

    request.depth = PixelDepth::Float;
    EXPECT_THROW(instance->render(request, &out), HostError);
}

TEST_F(FixtureTest, RegionsDefaultToTheSourceAndTheRequestedRegion)
{
    instance_->connect("Source", HostImage({-4, 6, 60, 30}, PixelDepth::Float));
    OfxRectD rod{};
    ASSERT_EQ(instance_->region_of_definition(0.0, {1.0, 1.0}, &rod), kOfxStatOK);
    EXPECT_EQ(rod.x1, -4.0);
    EXPECT_EQ(rod.y2, 30.0);
    // Images are given at the render scale, so a half-scale image covers twice the canonical
    // area.
    ASSERT_EQ(instance_->region_of_definition(0.0, {0.5, 0.5}, &rod), kOfxStatOK);
    EXPECT_EQ(rod.x2, 120.0);

    std::map<std::string, OfxRectD> rois;
    ASSERT_EQ(instance_->regions_of_interest(0.0, {1.0, 1.0}, {1.0, 2.0, 3.0, 4.0}, &rois),
              kOfxStatOK);
    ASSERT_EQ(rois.size(), 2u);
    EXPECT_EQ(rois["Source"].x2, 3.0);
    EXPECT_EQ(rois["Extra"].y1, 2.0);
}

// A host hands each input only its region of interest: the fixture reads its source "reach"
// pixels right of every output pixel, so beyond the window it finds pixels only when it asked
// for them, and the image it gets reports the crop in its bounds.
TEST(TestHostRegions, InputsHoldOnlyTheirRegionOfInterest)
{
    const OfxRectI source_bounds{0, 0, 40, 20};
    const OfxRectI extra_bounds{-10, -10, 70, 30};
    const struct {
        OfxRectI window;
        int reach;
        bool ask;
        double scale, pixel_aspect;
        OfxRectI source_region;  // empty: the source has no image in the render
    } rows[] = {
        {{10, 5, 20, 15}, 6, false, 1.0, 1.0, {10, 5, 20, 15}},
        // Asked for 5.75 pixels more, handed 6: regions widen outwards to whole pixels.
        {{10, 5, 20, 15}, 6, true, 1.0, 1.0, {10, 5, 26, 15}},
        {{10, 5, 20, 15}, 6, true, 0.5, 2.0, {10, 5, 26, 15}},
        {{10, 5, 20, 15}, 6, false, 0.5, 0.75, {10, 5, 20, 15}},
        // Clipped to the image, or nothing at all.
        {{30, -5, 50, 10}, 0, false, 1.0, 1.0, {30, 0, 40, 10}},
        {{30, -5, 50, 10}, 25, true, 1.0, 1.0, {30, 0, 40, 10}},
        {{50, 0, 60, 10}, 0, false, 1.0, 1.0, {0, 0, 0, 0}},
    };
    TestHost host(HostProfile::generic(), 4);
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    for (const auto& r : rows) {
        SCOPED_TRACE(::testing::Message() << "window " << r.window.x1 << "," << r.window.y1
                                          << " reach " << r.reach << " ask " << r.ask
                                          << " scale " << r.scale << " aspect "
                                          << r.pixel_aspect);
        InstanceSettings settings;
        settings.pixel_aspect_ratio = r.pixel_aspect;
        auto instance =
            binary->plugin(0).create_instance(kOfxImageEffectContextGeneral, settings);
        const HostImage source = pattern_image(source_bounds, PixelDepth::Float, true, 0);
        const HostImage extra = pattern_image(extra_bounds, PixelDepth::Float, true, 3);
        instance->connect("Source", source);
        instance->connect("Extra", extra);
        ASSERT_EQ(instance->set_value("reach", ParamValue::number(r.reach)), kOfxStatOK);
        ASSERT_EQ(instance->set_value("ask reach", ParamValue::number(r.ask)), kOfxStatOK);

        RenderRequest request;
        request.window = r.window;
        request.render_scale = {r.scale, r.scale};
        HostImage out;
        const RenderResult result = instance->render(request, &out);
        ASSERT_EQ(result.status, kOfxStatOK);
        EXPECT_TRUE(instance->diagnostics().empty());
        const OfxRectI& got = result.input_regions.at("Source");
        EXPECT_EQ(got.x1, r.source_region.x1);
        EXPECT_EQ(got.y1, r.source_region.y1);
        EXPECT_EQ(got.x2, r.source_region.x2);
        EXPECT_EQ(got.y2, r.source_region.y2);
        // "Extra" gave no region: it is read over the window.
        const OfxRectI& extra_got = result.input_regions.at("Extra");
        EXPECT_EQ(extra_got.x1, r.window.x1);
        EXPECT_EQ(extra_got.x2, r.window.x2);

        // Pixels the source holds beyond its region are not there to be read.
        const HostImage handed = source.cropped(r.source_region);
        HostImage moved(r.window, PixelDepth::Float, true);
        for (int y = r.window.y1; y < r.window.y2; ++y)
            for (int x = r.window.x1; x < r.window.x2; ++x)
                for (int c = 0; c < 4; ++c)
                    moved.set_sample(x, y, c, handed.sample(x + r.reach, y, c));
        const HostImage expected =
            expected_output(moved, &extra, r.window, r.window, 1.0, true);
        EXPECT_TRUE(same_bytes(expected, out));
    }
}

TEST_F(FixtureTest, HostChecksCatchEachMisbehaviour)
{
    const struct {
        int option;  // index of the fixture's "misbehave" choice
        Diagnostic::Kind kind;
        bool after_destroy;  // leaks only show when the instance is gone
        OfxStatus status;
    } rows[] = {
        {1, Diagnostic::Kind::ActionFailed, false, kOfxStatFailed},
        {2, Diagnostic::Kind::WriteOutsideWindow, false, kOfxStatOK},
        {3, Diagnostic::Kind::ImageMemoryLeak, true, kOfxStatOK},
        {4, Diagnostic::Kind::ImageNotReleased, false, kOfxStatOK},
        {5, Diagnostic::Kind::MemoryLeak, true, kOfxStatOK},
        // Render has no host default: answering ReplyDefault is not a blank success.
        {6, Diagnostic::Kind::ActionFailed, false, kOfxStatReplyDefault},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.option);
        host_.clear_diagnostics();
        auto instance = binary_->plugin(0).create_instance(kOfxImageEffectContextFilter);
        instance->connect("Source", HostImage({0, 0, 16, 16}, PixelDepth::Byte));
        ASSERT_EQ(instance->set_value("misbehave", ParamValue::number(r.option)), kOfxStatOK);
        RenderRequest request;
        request.window = {2, 2, 14, 14};
        request.depth = PixelDepth::Byte;
        HostImage out;
        EXPECT_EQ(instance->render(request, &out).status, r.status);
        const std::vector<Diagnostic> during = instance->diagnostics();
        instance.reset();
        const std::vector<Diagnostic> after = host_.diagnostics();
        EXPECT_EQ(has_kind(during, r.kind), !r.after_destroy);
        EXPECT_TRUE(has_kind(after, r.kind));
        for (const Diagnostic& d : after) {
            if (d.kind == r.kind) {
                EXPECT_NE(d.message.find("org.quorvane.tests.FixtureC"), std::string::npos)
                    << d.message;
            }
        }
    }

    // The same render without misbehaving leaves nothing to report.
    host_.clear_diagnostics();
    auto instance = binary_->plugin(0).create_instance(kOfxImageEffectContextFilter);
    instance->connect("Source", HostImage({0, 0, 16, 16}, PixelDepth::Byte));
    RenderRequest request;
    request.window = {2, 2, 14, 14};
    request.depth = PixelDepth::Byte;
    HostImage out;
    EXPECT_EQ(instance->render(request, &out).status, kOfxStatOK);
    instance.reset();
    EXPECT_TRUE(host_.diagnostics().empty());
}

TEST_F(FixtureTest, OverlayDrawsInOpenGLAndDragsThePoint)
{
    Overlay* overlay = instance_->overlay(128, 96);
    ASSERT_NE(overlay, nullptr);
    overlay->set_view({0.0, 0.0, 128.0, 96.0});  // one canonical unit per screen pixel
    EXPECT_EQ(overlay->pixel_scale().x, 1.0);

    ASSERT_EQ(overlay->draw(), kOfxStatOK);
    const std::uint8_t* at_point = overlay->pixel(50, 40);  // the "offset" default
    ASSERT_NE(at_point, nullptr);
    EXPECT_EQ(at_point[0], 0);
    EXPECT_EQ(at_point[1], 255);
    EXPECT_EQ(overlay->pixel(100, 80)[1], 0);
    EXPECT_NEAR(overlay->drawn_pixel_count(), 100, 25);  // a 10 x 10 square

    EXPECT_EQ(overlay->pen_down({120.0, 10.0}), kOfxStatReplyDefault);  // away from the point
    const int redraws = overlay->redraw_requests();
    EXPECT_EQ(overlay->pen_down({51.0, 41.0}, 0.5), kOfxStatOK);
    EXPECT_EQ(overlay->pen_motion({90.0, 20.0}, 0.5), kOfxStatOK);
    EXPECT_EQ(overlay->pen_up({90.0, 20.0}), kOfxStatOK);
    EXPECT_GT(overlay->redraw_requests(), redraws);
    EXPECT_EQ(instance_->value("offset").numbers, (std::vector<double>{90.0, 20.0}));

    ASSERT_EQ(overlay->draw(), kOfxStatOK);
    EXPECT_EQ(overlay->pixel(90, 20)[1], 255);
    EXPECT_EQ(overlay->pixel(50, 40)[1], 0);
    EXPECT_TRUE(instance_->diagnostics().empty());
}

TEST(TestHostOverlay, HostWithoutOverlaysGivesNone)
{
    HostProfile profile;
    profile.supports_overlays = false;
    TestHost host(profile);
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    auto instance = binary->plugin(0).create_instance(kOfxImageEffectContextFilter);
    EXPECT_EQ(instance->overlay(), nullptr);
}
