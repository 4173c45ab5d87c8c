/*
 * Renders windows of a frame through the test host and checks them, mostly as gtest assertion
 * results. render() is the single path to the instance: it sends each request and turns the host's
 * diagnostics into test failures. same_pixels() is the byte comparison that the window and thread
 * checks build on. Those checks render the whole frame first and then each window or thread count,
 * so one instance carries settings and diagnostics from call to call.
 */
#include "tests/common/window_render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

namespace window_render {

namespace {

// Formats a rectangle as "(x1,y1)-(x2,y2)", e.g. "(1,1)-(4,3)", the text that failure messages
// carry and tests search for.
std::string rect_text(const OfxRectI& r)
{
    std::ostringstream text;
    text << "(" << r.x1 << "," << r.y1 << ")-(" << r.x2 << "," << r.y2 << ")";
    return text.str();
}

// Reads the four samples of pixel (x, y) through sample(), so the message shows values rather than
// raw bytes at any depth.
std::string pixel_text(const testhost::HostImage& image, int x, int y)
{
    std::ostringstream text;
    text << "(";
    for (int c = 0; c < 4; ++c)
        text << (c ? ", " : "") << image.sample(x, y, c);
    text << ")";
    return text.str();
}

}  // namespace

void connect_at_scale(testhost::Instance& instance, const std::string& clip,
                      const testhost::HostImage& full, double scale)
{
    // Both axes get the same factor, so a Frame with its own scale_y still receives a source
    // scaled evenly here.
    instance.connect(clip, full.scaled(OfxPointD{scale, scale}));
}

testhost::HostImage render(testhost::Instance& instance, const Frame& frame,
                           const OfxRectI& window)
{
    testhost::RenderRequest request;
    request.window = window;
    // The output image spans exactly the window, so the image holds no pixels beyond what was
    // asked for.
    request.output_bounds = window;
    request.depth = frame.depth;
    request.premultiplied = frame.premultiplied;
    request.render_scale = frame.render_scale();
    testhost::HostImage output;
    const testhost::RenderResult result = instance.render(request, &output);
    // A bad status is recorded, but the output is still returned, so the caller's comparisons run
    // as well.
    EXPECT_EQ(result.status, kOfxStatOK) << "render of " << rect_text(window);
    for (const testhost::Diagnostic& d : instance.diagnostics())
        ADD_FAILURE() << "render of " << rect_text(window) << ": "
                      << testhost::kind_name(d.kind) << ": " << d.message;
    // Clearing after reporting keeps the next render on this instance from failing on the same
    // diagnostics again.
    instance.clear_diagnostics();
    return output;
}

::testing::AssertionResult same_pixels(const testhost::HostImage& expected,
                                       const testhost::HostImage& actual,
                                       const OfxRectI& region)
{
    // The bytes per pixel come from expected's depth alone, so differing depths must be refused
    // before any memcmp.
    if (expected.depth() != actual.depth())
        return ::testing::AssertionFailure() << "the images have different depths";
    const OfxRectI& a = expected.bounds();
    const OfxRectI& b = actual.bounds();
    // Only the intersection of the region and both images is compared. For images (0,0)-(4,3) and
    // (1,1)-(6,5) under region (0,0)-(10,10), that is (1,1)-(4,3). An empty intersection compares
    // nothing and succeeds.
    const OfxRectI common{std::max({region.x1, a.x1, b.x1}), std::max({region.y1, a.y1, b.y1}),
                          std::min({region.x2, a.x2, b.x2}), std::min({region.y2, a.y2, b.y2})};
    const std::size_t pixel_bytes = 4 * std::size_t(testhost::bytes_per_sample(expected.depth()));
    long differing = 0;
    std::ostringstream first;
    // Rows run upward from y1, so the first difference reported is in the lowest differing row, at
    // its leftmost pixel.
    for (int y = common.y1; y < common.y2; ++y)
        for (int x = common.x1; x < common.x2; ++x)
            if (std::memcmp(expected.pixel_address(x, y), actual.pixel_address(x, y),
                            pixel_bytes) != 0) {
                // Every differing pixel is counted, but only the first one found is described.
                if (differing++ == 0)
                    first << "pixel (" << x << "," << y << ") is " << pixel_text(actual, x, y)
                          << " instead of " << pixel_text(expected, x, y);
            }
    if (differing == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differing << " pixels of " << rect_text(common)
                                         << " differ; " << first.str();
}

::testing::AssertionResult all_finite(const testhost::HostImage& image)
{
    const OfxRectI& b = image.bounds();
    long bad = 0;
    std::ostringstream first;
    for (int y = b.y1; y < b.y2; ++y)
        for (int x = b.x1; x < b.x2; ++x)
            for (int c = 0; c < 4; ++c)
                if (!std::isfinite(image.sample(x, y, c))) {
                    if (bad++ == 0)
                        first << "pixel (" << x << "," << y << ") is " << pixel_text(image, x, y);
                    // Leaving at a pixel's first non-finite sample counts each pixel once, however
                    // many of its channels are bad.
                    break;
                }
    if (bad == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << bad << " pixels are not finite; " << first.str();
}

::testing::AssertionResult window_matches_frame(testhost::Instance& instance, const Frame& frame,
                                                const OfxRectI& frame_bounds,
                                                const OfxRectI& window)
{
    // The whole frame is rendered before the window on the same instance, and the window's pixels
    // are compared only where the frame also has them.
    const testhost::HostImage whole = render(instance, frame, frame_bounds);
    const testhost::HostImage part = render(instance, frame, window);
    ::testing::AssertionResult same = same_pixels(whole, part, window);
    if (!same)
        same << " (window " << rect_text(window) << " of the frame " << rect_text(frame_bounds)
             << ")";
    return same;
}

::testing::AssertionResult windows_match_frame(testhost::Instance& instance, const Frame& frame,
                                               const OfxRectI& frame_bounds,
                                               const std::vector<OfxRectI>& windows)
{
    // One whole-frame render serves every window.
    const testhost::HostImage whole = render(instance, frame, frame_bounds);
    for (const OfxRectI& window : windows) {
        const testhost::HostImage part = render(instance, frame, window);
        ::testing::AssertionResult same = same_pixels(whole, part, window);
        // Returns at the first mismatch, so later windows are not rendered.
        if (!same)
            return same << " (window " << rect_text(window) << " of the frame "
                        << rect_text(frame_bounds) << ")";
    }
    return ::testing::AssertionSuccess();
}

testhost::HostImage render_on_one_and_eight_threads(testhost::Instance& instance,
                                                    const Frame& frame, const OfxRectI& bounds)
{
    // The thread count is a host setting, so it outlasts this call.
    instance.host().set_thread_count(1);
    const testhost::HostImage one = render(instance, frame, bounds);
    instance.host().set_thread_count(8);
    const testhost::HostImage eight = render(instance, frame, bounds);
    // A second run at the same thread count catches output that varies from run to run rather than
    // with the thread count.
    const testhost::HostImage again = render(instance, frame, bounds);
    EXPECT_TRUE(same_pixels(one, eight, bounds)) << "one thread against eight";
    EXPECT_TRUE(same_pixels(eight, again, bounds)) << "a second run on eight threads";
    return again;
}

}  // namespace window_render
