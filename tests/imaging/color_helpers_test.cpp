#include "imaging/color_helpers.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

}  // namespace

TEST(ColorHelpers, LuminanceWeightsAddUpToOne)
{
    EXPECT_DOUBLE_EQ(weighted_rgb_sum(1, 1, 1), 1.0);
    EXPECT_EQ(weighted_rgb_sum(1, 0, 0), 0.292687786);
}

TEST(ColorHelpers, RgbToHsl)
{
    struct Case {
        double r, g, b;
        double hue, saturation, lightness;
    };
    const Case cases[] = {
        {0.4, 0.4, 0.4, 0, 0, 0.4},      // grey: hue and saturation 0
        {0, 0, 1, 4, 1, 0.5},            // blue
        {1, 0, 0, 0, 1, 0.5},            // red
        {0, 1, 0, 2, 1, 0.5},            // green
        {1, 0, 0.5, 5.5, 1, 0.5},        // negative hue wraps by 6
        {1, 0.5, 0.5, 0, 1, 0.75},       // lightness above 0.5: d / (2 - mx - mn)
        {0.5, 0.25, 0.25, 0, 1.0 / 3.0, 0.375},
        {0, 0, 0, 0, 0, 0},
        {1, 1, 1, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b);
        const HslColor hsl = rgb_to_hsl(c.r, c.g, c.b);
        EXPECT_DOUBLE_EQ(hsl.hue, c.hue);
        EXPECT_DOUBLE_EQ(hsl.saturation, c.saturation);
        EXPECT_DOUBLE_EQ(hsl.lightness, c.lightness);
    }
}

// The span gives rgb_to_hsl's bits for every colour: each branch (grey, red, green or blue
// largest, ties between them, lightness on either side of 0.5, a hue that wraps), values outside
// [0, 1], signed zeros, infinities and NaN; in spans of every length, so that colours land in
// every lane and in the tail the lanes leave.
TEST(ColorHelpers, RgbToHslSpanGivesTheBitsOfRgbToHsl)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double channel_values[] = {0.0,  -0.0, 1.0,  0.5,     0.25, 0.75, 0.1,     0.9,
                                     -0.3, 1.7,  1e-300, 4e-320, inf, -inf, nan_value};
    std::vector<double> r, g, b;
    for (double x : channel_values)
        for (double y : channel_values)
            for (double z : channel_values) {
                r.push_back(x);
                g.push_back(y);
                b.push_back(z);
            }
    std::uint32_t state = 12345u;
    for (int k = 0; k < 2000; ++k) {
        auto next = [&] {
            state = state * 1664525u + 1013904223u;
            return double(state >> 8) / double(1u << 24) * 1.2 - 0.1;
        };
        r.push_back(next());
        g.push_back(next());
        b.push_back(next());
    }
    const auto same = [](double p, double q) { return std::memcmp(&p, &q, sizeof p) == 0; };
    for (int offset : {0, 1, 2, 3}) {
        const int count = int(r.size()) - offset;
        std::vector<double> hue(count), saturation(count), lightness(count);
        rgb_to_hsl_span(r.data() + offset, g.data() + offset, b.data() + offset, hue.data(),
                        saturation.data(), lightness.data(), count);
        for (int i = 0; i < count; ++i) {
            const int k = i + offset;
            const HslColor expected = rgb_to_hsl(r[k], g[k], b[k]);
            SCOPED_TRACE(::testing::Message() << "rgb " << r[k] << " " << g[k] << " " << b[k]);
            EXPECT_TRUE(same(hue[i], expected.hue)) << hue[i] << " vs " << expected.hue;
            EXPECT_TRUE(same(saturation[i], expected.saturation))
                << saturation[i] << " vs " << expected.saturation;
            EXPECT_TRUE(same(lightness[i], expected.lightness))
                << lightness[i] << " vs " << expected.lightness;
        }
    }
}

TEST(ColorHelpers, HslToRgbWrapsHueOnceAndRoundsToSingle)
{
    struct Case {
        double hue, saturation, lightness;
        double r, g, b;
    };
    const Case cases[] = {
        {4, 1, 0.5, 0, 0, 1},
        {0, 1, 0.5, 1, 0, 0},
        {-1, 1, 0.5, 1, 0, 1},  // -1 is treated as 5 (magenta)
        {5, 1, 0.5, 1, 0, 1},
        {7, 1, 0.5, 1, 1, 0},   // 7 is treated as 1 (yellow)
        {1, 1, 0.5, 1, 1, 0},
        {6, 1, 0.5, 1, 0, 0},   // exactly 6 stays 6 and still reads red
        {2, 0.5, 0.75, 0.625, 0.875, 0.625},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "hsl " << c.hue << "," << c.saturation << ","
                                          << c.lightness);
        const RgbColor rgb = hsl_to_rgb(c.hue, c.saturation, c.lightness);
        EXPECT_EQ(rgb.r, c.r);
        EXPECT_EQ(rgb.g, c.g);
        EXPECT_EQ(rgb.b, c.b);
    }
    // Saturation 0: a grey of the lightness, rounded to single precision.
    const RgbColor grey = hsl_to_rgb(3.3, 0.0, 0.1);
    EXPECT_EQ(grey.r, static_cast<double>(0.1f));
    EXPECT_EQ(grey.g, static_cast<double>(0.1f));
    EXPECT_EQ(grey.b, static_cast<double>(0.1f));
    // Every channel is single precision even where the double result has more digits.
    const RgbColor mixed = hsl_to_rgb(0.3, 0.7, 0.3);
    EXPECT_EQ(mixed.g, static_cast<double>(static_cast<float>(mixed.g)));
}

TEST(ColorHelpers, HslRoundTripsToSinglePrecision)
{
    const double colours[][3] = {{0.2, 0.4, 0.6},   {0.9, 0.1, 0.3},   {0.05, 0.05, 0.8},
                                 {1.0, 0.75, 0.0},  {0.33, 0.66, 0.99}, {0.5, 0.5, 0.5},
                                 {0.7, 0.9, 0.85},  {0.0, 0.0, 0.0}};
    for (const auto& c : colours) {
        SCOPED_TRACE(::testing::Message() << c[0] << "," << c[1] << "," << c[2]);
        const HslColor hsl = rgb_to_hsl(c[0], c[1], c[2]);
        EXPECT_GE(hsl.hue, 0.0);
        EXPECT_LT(hsl.hue, 6.0);
        const RgbColor rgb = hsl_to_rgb(hsl.hue, hsl.saturation, hsl.lightness);
        EXPECT_FLOAT_EQ(static_cast<float>(rgb.r), static_cast<float>(c[0]));
        EXPECT_FLOAT_EQ(static_cast<float>(rgb.g), static_cast<float>(c[1]));
        EXPECT_FLOAT_EQ(static_cast<float>(rgb.b), static_cast<float>(c[2]));
    }
}
