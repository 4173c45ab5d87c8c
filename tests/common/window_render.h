#pragma once
// Renders through the test host as applications ask for frames, for the end-to-end tests of
// every plug-in: the whole frame, a window of it (offset from the frame's corner, smaller or
// larger than the source), at a render scale, and the pixel-by-pixel comparison that shows a
// window holds exactly what the whole frame holds there.
//
//   window_render::Frame frame{PixelDepth::Short, true, 0.5};
//   window_render::connect_at_scale(*instance, "Source", full_resolution_source, frame.scale);
//   EXPECT_TRUE(window_render::window_matches_frame(*instance, frame, source_bounds_at_scale,
//                                                   {3, 2, 17, 11}));
//
// Windows and frames are pixel rectangles at the render scale (OpenFX pixel coordinates, y up).
// Pixel aspect ratios are the instance's (testhost::InstanceSettings::pixel_aspect_ratio).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/testhost/test_host.h"

namespace window_render {

struct Frame {
    testhost::PixelDepth depth = testhost::PixelDepth::Float;
    bool premultiplied = true;  // of the output image
    double scale = 1.0;         // render scale in x, and in y unless scale_y says otherwise
    double scale_y = 0.0;       // a render scale of its own in y (0: `scale`), as hosts that
                                // scale frames to whole pixels pass

    OfxPointD render_scale() const { return {scale, scale_y > 0.0 ? scale_y : scale}; }
};

// Connects `full` (the full-resolution image) to `clip` as a host hands it over at `scale`:
// box-filtered to its bounds times the scale (testhost::HostImage::scaled).
void connect_at_scale(testhost::Instance& instance, const std::string& clip,
                      const testhost::HostImage& full, double scale);

// Renders `window` into an output image of exactly those bounds. A failing status or anything
// the host noticed (writes outside the window, leaks, images kept) fails the current test.
testhost::HostImage render(testhost::Instance& instance, const Frame& frame,
                           const OfxRectI& window);

// Success when every pixel of `region` that both images hold has the same bytes in both (so
// NaN compares equal to itself and -0 differs from 0); else the first differing pixel, its
// values in both, and how many differ.
::testing::AssertionResult same_pixels(const testhost::HostImage& expected,
                                       const testhost::HostImage& actual,
                                       const OfxRectI& region);

// Success when every sample of `image` is finite (no NaN, no infinity); else the first pixel
// that is not, and how many are not.
::testing::AssertionResult all_finite(const testhost::HostImage& image);

// Renders `frame_bounds` (the whole frame) and then `window`, and compares them where both have
// pixels: a window must hold exactly the full render's pixels, wherever it lies.
::testing::AssertionResult window_matches_frame(testhost::Instance& instance, const Frame& frame,
                                                const OfxRectI& frame_bounds,
                                                const OfxRectI& window);

// The same for several windows against one render of the whole frame; the first window that
// differs is named.
::testing::AssertionResult windows_match_frame(testhost::Instance& instance, const Frame& frame,
                                               const OfxRectI& frame_bounds,
                                               const std::vector<OfxRectI>& windows);

// Renders `bounds` with one host thread, then twice with eight, and fails the current test
// unless all three hold the same bytes: output never depends on the thread count or the run.
// Returns the last render; the host keeps eight threads.
testhost::HostImage render_on_one_and_eight_threads(testhost::Instance& instance,
                                                    const Frame& frame, const OfxRectI& bounds);

}  // namespace window_render
