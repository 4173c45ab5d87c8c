// single_precision and pixel_scales: values side by side are each rounded to float.

#include "imaging/pixel_scales.h"

#include <gtest/gtest.h>

namespace {

// Two doubles side by side, so round_both rounds a pair the way the code under test rounds
// neighbouring values.
struct Pair {
    double x, y;
};

// Two round trips next to each other, the shape the vectoriser pairs.
Pair round_both(const Pair& p) { return Pair{single_precision(p.x), single_precision(p.y)}; }

// Each value is checked against the float conversion of the same value; 2.0 is exact in float, so
// it comes back unchanged.
TEST(PixelScales, SingleValuesAndPairsAreRoundedToFloat)
{
    EXPECT_EQ(single_precision(0.1), double(0.1f));
    EXPECT_EQ(single_precision(1.0 / 3.0), double(1.0f / 3.0f));
    EXPECT_EQ(single_precision(2.0), 2.0);
    const Pair rounded = round_both(Pair{0.1, 1.0 / 0.3});
    EXPECT_EQ(rounded.x, double(0.1f));
    EXPECT_EQ(rounded.y, double(float(1.0 / 0.3)));
}

TEST(PixelScales, FromTheOutputsPixelAspectAndRenderScale)
{
    struct Case {
        double aspect, scale_x, scale_y, x, y;
    };
    // Each row is aspect, scale_x, scale_y, then the expected x and y. A scale of 0.5 doubles
    // both; an aspect of 2.0 doubles only x; scales 0.3 and 0.7 expect 1/0.3 and 1/0.7 rounded to
    // float.
    const Case cases[] = {{1.0, 1.0, 1.0, 1.0, 1.0},
                          {1.0, 0.5, 0.5, 2.0, 2.0},
                          {2.0, 1.0, 1.0, 2.0, 1.0},
                          {1.0, 0.3, 0.7, double(float(1.0 / 0.3)), double(float(1.0 / 0.7))}};
    for (const Case& c : cases) {
        ImageDescriptor output;
        output.pixel_aspect = c.aspect;
        output.render_scale_x = c.scale_x;
        output.render_scale_y = c.scale_y;
        const PixelScales s = pixel_scales(output);
        // On failure the scale is streamed out, so it names the failing case.
        EXPECT_EQ(s.x, c.x) << c.scale_x;
        EXPECT_EQ(s.y, c.y) << c.scale_y;
    }
}

}  // namespace
