// The units of a host's regions, read from the source image a render holds: a region equal to
// the image's bounds at a render scale that shrinks the frame is in pixels of the scaled frame,
// and the project taken from it (or stated as large) is read in canonical units. The host-facing
// paths (the origin in a render, the handle) are tested through the test host in
// parameter_value_test.cpp and the overlay tests.

#include "framework/ofx/lenient_reads.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// How a host brings a scaled size to whole pixels.
using WholePixels = double (*)(double);

// A render of a width x height frame previewed at `size` by a host that scales it to whole
// pixels (upwards unless `whole` says otherwise): the scaled frame's bounds and the scale it
// passes (scaled size over full size).
RenderedSource preview(int width, int height, double size, double pixel_aspect = 1.0,
                       WholePixels whole = [](double v) { return std::ceil(v); })
{
    const int scaled_width = static_cast<int>(whole(width * size));
    const int scaled_height = static_cast<int>(whole(height * size));
    return RenderedSource{{0, 0, scaled_width, scaled_height},
                          {double(scaled_width) / width, double(scaled_height) / height},
                          pixel_aspect};
}

// The region such a host states: the scaled frame in pixels, x times the pixel aspect.
OfxRectD region_in_pixels(const RenderedSource& source)
{
    const OfxRectI& b = source.bounds;
    return {b.x1 * source.pixel_aspect, double(b.y1), b.x2 * source.pixel_aspect, double(b.y2)};
}

}  // namespace

// The support layer this program links lists plug-ins through this hook; it registers none.
void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray&) {}

TEST(RegionUnits, ARegionEqualToTheBoundsOfAShrunkFrameIsInScaledPixels)
{
    struct Case {
        const char* what;
        OfxRectD region;
        RenderedSource source;
        bool scaled_pixels;
    };
    const Case cases[] = {
        {"half of 97 x 61, stated in its pixels", {0, 0, 49, 31}, preview(97, 61, 0.5), true},
        {"a third of 320 x 181", {0, 0, 107, 61}, preview(320, 181, 1.0 / 3.0), true},
        {"off the origin", {10, 20, 59, 51}, {{10, 20, 59, 51}, {0.5, 0.5}, 1.0}, true},
        {"x times the pixel aspect", {0, 0, 98, 31}, preview(97, 61, 0.5, 2.0), true},
        {"only x shrinks: a frame one pixel high", {0, 0, 49, 1},
         {{0, 0, 49, 1}, {49.0 / 97.0, 1.0}, 1.0}, true},
        // A host that follows the standard: the region is canonical, 1/s times the bounds.
        {"the standard region at half size", {0, 0, 97, 61}, preview(97, 61, 0.5), false},
        {"the standard region with the pixel aspect", {0, 0, 194, 61},
         preview(97, 61, 0.5, 2.0), false},
        {"the pixel aspect left out of x", {0, 0, 49, 31}, preview(97, 61, 0.5, 2.0), false},
        {"a pixel more than the bounds", {0, 0, 50, 31}, preview(97, 61, 0.5), false},
        // Full size: both readings are the same.
        {"render scale 1", {0, 0, 97, 61}, {{0, 0, 97, 61}, {1.0, 1.0}, 1.0}, false},
        // Scaling a frame of the bounds' size could round back to that size: no evidence.
        {"a frame of one pixel at half size", {0, 0, 1, 1}, {{0, 0, 1, 1}, {0.5, 0.5}, 1.0},
         false},
        {"ten pixels at 0.95", {0, 0, 10, 10}, {{0, 0, 10, 10}, {0.95, 0.95}, 1.0}, false},
        // Scales no host passes for a preview.
        {"render scale 0", {0, 0, 49, 31}, {{0, 0, 49, 31}, {0.0, 0.0}, 1.0}, false},
        {"render scale NaN", {0, 0, 49, 31}, {{0, 0, 49, 31}, {NAN, 0.5}, 1.0}, false},
        {"render scale above 1", {0, 0, 49, 31}, {{0, 0, 49, 31}, {2.0, 0.5}, 1.0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(region_in_scaled_pixels(c.region, c.source), c.scaled_pixels);
    }
}

TEST(RegionUnits, AProjectTakenFromOrStatedAsTheScaledRegionIsReadInCanonicalUnits)
{
    const RenderedSource half = preview(97, 61, 0.5);
    const OfxRectD scaled = region_in_pixels(half);
    const RenderedSource half_off_origin{{10, 20, 59, 51}, {0.5, 0.5}, 1.0};
    struct Case {
        const char* what;
        StatedProject stated;
        OfxRectD region;
        const RenderedSource* source;
        OfxPointD size, offset;
    };
    const Case cases[] = {
        {"left out: the region over the render scale", {{}, {}, 1.0}, scaled, &half, {97, 61},
         {0, 0}},
        {"stated as large as the scaled region", {OfxPointD{49, 31}, OfxPointD{0, 0}, 1.0},
         scaled, &half, {97, 61}, {0, 0}},
        {"stated otherwise: as stated", {OfxPointD{1920, 1080}, OfxPointD{5, 6}, 1.0}, scaled,
         &half, {1920, 1080}, {5, 6}},
        {"stated otherwise, the offset left out: the region's, canonical",
         {OfxPointD{1920, 1080}, {}, 1.0}, {10, 20, 59, 51}, &half_off_origin, {1920, 1080},
         {20, 40}},
        // Where the two readings are the same or cannot be told apart, the standard one.
        {"a standard region", {{}, {}, 1.0}, {0, 0, 97, 61}, &half, {97, 61}, {0, 0}},
        {"no render: the region as it is", {{}, {}, 1.0}, scaled, nullptr, {49, 31}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ProjectGeometry project = read_project(c.stated, c.region, c.source);
        EXPECT_EQ(project.size.x, c.size.x);
        EXPECT_EQ(project.size.y, c.size.y);
        EXPECT_EQ(project.offset.x, c.offset.x);
        EXPECT_EQ(project.offset.y, c.offset.y);
    }
}

TEST(RegionUnits, AtEveryPreviewSizeTheProjectIsTheFullFrameToTheLastBit)
{
    // The render scale is a rounded quotient of two sizes, so the region over it lands a unit in
    // the last place off the full size at many sizes; the project must be the full frame exactly,
    // as a host stating it gives it (width times the pixel aspect), or points move by that unit
    // and a pixel on an edge flips. (From 20 pixels on every preview here shrinks the frame.)
    // Whichever way the host rounds the scaled size to whole pixels.
    const struct {
        const char* what;
        WholePixels whole;
    } roundings[] = {{"up", [](double v) { return std::ceil(v); }},
                     {"to the nearest", [](double v) { return std::round(v); }},
                     {"down", [](double v) { return std::floor(v); }}};
    for (const auto& rounding : roundings)
        for (double aspect : {1.0, 0.9, 16.0 / 15.0})
            for (double size : {0.5, 1.0 / 3.0, 0.25, 2.0 / 3.0, 0.1})
                for (int width = 20; width <= 800; width += 3) {
                    const int height = width / 2 + 1;
                    const RenderedSource source =
                        preview(width, height, size, aspect, rounding.whole);
                    SCOPED_TRACE(::testing::Message()
                                 << width << " x " << height << " at " << size
                                 << ", pixel aspect " << aspect << ", rounded " << rounding.what);
                    const ProjectGeometry project =
                        read_project({{}, {}, aspect}, region_in_pixels(source), &source);
                    ASSERT_EQ(project.size.x, width * aspect);
                    ASSERT_EQ(project.size.y, double(height));
                }
}
