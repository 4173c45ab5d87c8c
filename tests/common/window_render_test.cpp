// The window renders every plug-in's end-to-end tests rely on, against the test host's fixture
// plug-in, whose output at a pixel depends on that pixel of the source alone (or, with "reach",
// on one beyond it): windows anywhere match the whole frame, a plug-in that reads beyond what it
// asked for is caught, and a difference is named.
#include "tests/common/window_render.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testhost::HostImage;
using testhost::PixelDepth;

HostImage ramp(OfxRectI bounds, PixelDepth depth)
{
    HostImage image(bounds, depth, true);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            image.set_sample(x, y, 0, float((x * 7 + y * 3) % 16) / 16.0f);
            image.set_sample(x, y, 1, float(y % 5) / 5.0f);
            image.set_sample(x, y, 3, 1.0f);
        }
    return image;
}

TEST(WindowRender, WindowsAnywhereMatchTheWholeFrameAtEveryScale)
{
    testhost::TestHost host(testhost::HostProfile::generic(), 2);
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    auto instance = binary->plugin(0).create_instance(kOfxImageEffectContextFilter);
    const OfxRectI full{-6, 4, 34, 28};
    for (PixelDepth depth : {PixelDepth::Byte, PixelDepth::Float}) {
        for (double scale : {1.0, 0.5}) {
            SCOPED_TRACE(::testing::Message() << testhost::bits_of(depth) << " bits, scale "
                                              << scale);
            const window_render::Frame frame{depth, true, scale};
            window_render::connect_at_scale(*instance, "Source", ramp(full, depth), scale);
            const OfxRectI frame_bounds = testhost::scaled_bounds(full, {scale, scale});
            for (const OfxRectI& window : {OfxRectI{-1, 3, 9, 11}, OfxRectI{0, 5, 3, 6},
                                           OfxRectI{-20, -10, 60, 50}})
                EXPECT_TRUE(window_render::window_matches_frame(*instance, frame, frame_bounds,
                                                                window));
        }
    }
}

TEST(WindowRender, AWindowShowsWhatAPluginReadsBeyondTheRegionItAskedFor)
{
    // The fixture reads its source "reach" pixels right of each output pixel. The host hands a
    // window only the region asked for, so without asking for the reach the window's last
    // columns find no source and differ from the whole frame; asking for it puts them right.
    testhost::TestHost host(testhost::HostProfile::generic(), 2);
    auto binary = host.load(QV_FIXTURE_BUNDLE_DIR);
    auto instance = binary->plugin(0).create_instance(kOfxImageEffectContextFilter);
    const OfxRectI full{-6, 4, 34, 28};
    instance->connect("Source", ramp(full, PixelDepth::Float));
    ASSERT_EQ(instance->set_value("reach", testhost::ParamValue::number(5)), kOfxStatOK);
    const window_render::Frame frame{PixelDepth::Float, true, 1.0};
    const OfxRectI window{2, 5, 12, 10};
    const ::testing::AssertionResult unasked =
        window_render::window_matches_frame(*instance, frame, full, window);
    EXPECT_FALSE(unasked);
    EXPECT_NE(std::string(unasked.message()).find("pixels of (2,5)-(12,10) differ; pixel (7,"),
              std::string::npos)
        << unasked.message();
    ASSERT_EQ(instance->set_value("ask reach", testhost::ParamValue::number(1)), kOfxStatOK);
    EXPECT_TRUE(window_render::window_matches_frame(*instance, frame, full, window));
}

TEST(WindowRender, ADifferenceNamesThePixelAndItsValues)
{
    HostImage a({0, 0, 4, 3}, PixelDepth::Float);
    HostImage b({1, 1, 6, 5}, PixelDepth::Float);
    EXPECT_TRUE(window_render::same_pixels(a, b, {0, 0, 10, 10}));
    b.set_sample(2, 2, 1, 0.5f);
    b.set_sample(4, 2, 1, 0.5f);  // outside `a`: not compared
    const ::testing::AssertionResult result = window_render::same_pixels(a, b, {0, 0, 10, 10});
    EXPECT_FALSE(result);
    EXPECT_NE(std::string(result.message()).find("1 pixels of (1,1)-(4,3) differ; pixel (2,2)"),
              std::string::npos)
        << result.message();
    EXPECT_TRUE(window_render::same_pixels(a, b, {3, 0, 10, 10}));
}

}  // namespace
