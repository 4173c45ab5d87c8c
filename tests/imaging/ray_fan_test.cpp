// RayFan: every border pixel ends exactly one ray of the sides that run (the corner rule
// included), every walked position lies inside the image, a ray's minor coordinate moves away
// from the origin monotonically; RaySource's sample and its rule for values that are not finite.

#include "imaging/ray_fan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"

namespace {

struct Fan {
    int width, height;
    std::int64_t ox, oy;
};
const Fan fans[] = {
    {24, 17, 12, 8},  {24, 17, 0, 0},       {24, 17, 23, 16},      {24, 17, 9, 0},
    {24, 17, -6, 4},  {24, 17, 30, 8},      {24, 17, 12, -5},      {24, 17, 12, 25},
    {24, 17, -7, -3}, {24, 17, 40, 30},     {24, 17, 31, -9},      {24, 17, -5, 20},
    {17, 24, 8, 3},   {1, 12, 0, 5},        {12, 1, 5, 0},         {2, 2, 1, 1},
    {24, 17, -3000000000LL, 7000000000LL},  {24, 17, 1LL << 40, 3},
};

// The border pixels of a width x height image that face an origin at (ox, oy): on a side the
// fan runs, or on none when the origin lies inside.
std::set<std::pair<int, int>> facing_border(const Fan& f)
{
    std::set<std::pair<int, int>> border;
    for (int x = 0; x < f.width; ++x) {
        if (f.oy >= 0)
            border.insert({x, 0});
        if (f.oy < f.height)
            border.insert({x, f.height - 1});
    }
    for (int y = 0; y < f.height; ++y) {
        if (f.ox >= 0)
            border.insert({0, y});
        if (f.ox < f.width)
            border.insert({f.width - 1, y});
    }
    return border;
}

// The border pixels the rays of every running side end at, each as often as a ray ends there;
// every one must lie inside the image and walk at least one and at most the longest ray's
// positions.
std::multiset<std::pair<int, int>> ray_ends(const RayFan& fan, const Fan& f)
{
    std::multiset<std::pair<int, int>> ends;
    for (int side = 0; side < 4; ++side)
        for (int j = 1; j <= fan.ray_count(side); ++j) {
            int bx = -1, by = -1;
            fan.border_pixel(side, j, bx, by);
            const bool inside = bx >= 0 && bx < f.width && by >= 0 && by < f.height;
            EXPECT_TRUE(inside) << "side " << side << " ray " << j << " ends at " << bx << ","
                                << by;
            if (!inside)
                continue;
            ends.insert({bx, by});
            const FanRay ray = fan.ray(bx, by);
            EXPECT_TRUE(ray.count >= 1 && ray.count <= fan.longest_ray())
                << "side " << side << " ray " << j;
        }
    return ends;
}

TEST(RayFan, EveryBorderPixelOfARunningSideEndsExactlyOneRay)
{
    for (const Fan& f : fans) {
        SCOPED_TRACE(::testing::Message() << f.width << "x" << f.height << " origin " << f.ox
                                          << "," << f.oy);
        const RayFan fan(f.width, f.height, f.ox, f.oy);
        const std::multiset<std::pair<int, int>> ends = ray_ends(fan, f);
        const std::set<std::pair<int, int>> border = facing_border(f);
        // With W, H >= 2 every facing border pixel once; narrower frames share their pixels
        // between two sides.
        if (f.width >= 2 && f.height >= 2) {
            EXPECT_EQ(ends.size(), border.size());
            for (const auto& pixel : border)
                EXPECT_EQ(ends.count(pixel), 1u) << pixel.first << "," << pixel.second;
        }
        for (const auto& pixel : ends)
            EXPECT_TRUE(border.count(pixel)) << pixel.first << "," << pixel.second;
    }
}

// A frame one pixel wide or high shares its pixels between two sides, and a frame of one pixel
// has no side long enough for a ray j >= 1: still every facing border pixel ends a ray, and the
// single pixel exactly one, whether the origin lies on it or outside (beside an edge or beyond
// a corner).
TEST(RayFan, EveryFacingBorderPixelOfANarrowFrameEndsARay)
{
    const Fan narrow[] = {
        {1, 1, 0, 0},  {1, 1, 5, 0},  {1, 1, -5, 0}, {1, 1, 0, 5},   {1, 1, 0, -5},
        {1, 1, 5, 5},  {1, 1, -5, -5}, {1, 1, 5, -5}, {1, 1, -5, 5},  {1, 1, 1LL << 40, -3},
        {1, 7, 0, 3},  {1, 7, 0, 0},  {1, 7, 4, 3},  {1, 7, -2, -9}, {7, 1, 3, 0},
        {7, 1, 6, 0},  {7, 1, 3, 4},  {7, 1, 9, -1},
    };
    for (const Fan& f : narrow) {
        SCOPED_TRACE(::testing::Message() << f.width << "x" << f.height << " origin " << f.ox
                                          << "," << f.oy);
        const RayFan fan(f.width, f.height, f.ox, f.oy);
        const std::multiset<std::pair<int, int>> ends = ray_ends(fan, f);
        for (const auto& pixel : facing_border(f))
            EXPECT_GE(ends.count(pixel), 1u) << pixel.first << "," << pixel.second;
        if (f.width == 1 && f.height == 1) {
            EXPECT_EQ(ends.size(), 1u);
        }
    }
}

TEST(RayFan, WalksStayInsideAndMoveAwayFromTheOrigin)
{
    for (const Fan& f : fans) {
        SCOPED_TRACE(::testing::Message() << f.width << "x" << f.height << " origin " << f.ox
                                          << "," << f.oy);
        const RayFan fan(f.width, f.height, f.ox, f.oy);
        EXPECT_LE(std::abs(fan.origin_x()), RayFan::ray_origin_limit);
        for (int side = 0; side < 4; ++side)
            for (int j = 1; j <= fan.ray_count(side); ++j) {
                int bx = 0, by = 0;
                fan.border_pixel(side, j, bx, by);
                const FanRay ray = fan.ray(bx, by);
                ASSERT_GE(ray.count, 1);
                ASSERT_LE(ray.count, fan.longest_ray());
                const int major_size = ray.x_major ? f.width : f.height;
                const double origin_minor = ray.x_major ? fan.origin_y() : fan.origin_x();
                double u = ray.minor_start;
                double distance = std::fabs(u - origin_minor);
                int major = ray.major_start;
                for (int i = 0; i < ray.count; ++i) {
                    ASSERT_TRUE(major >= 0 && major < major_size) << "position " << i;
                    const double d = std::fabs(u - origin_minor);
                    ASSERT_GE(d, distance) << "position " << i;
                    distance = d;
                    u += ray.minor_step;
                    major += ray.major_step;
                }
                // The walk ends on the border pixel's line.
                EXPECT_EQ(major - ray.major_step, ray.x_major ? bx : by);
            }
    }
}

TEST(RaySource, SamplesStraddlingPixelsAndTakesValuesThatAreNotFiniteAsZero)
{
    using Work = WorkPixel<1>;
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<Work> pixels(3 * 2);
    pixels[0].r = 1.0f;   // (0, 0)
    pixels[1].r = 3.0f;   // (1, 0)
    pixels[2].r = nan;    // (2, 0)
    pixels[3].r = 5.0f;   // (0, 1)
    pixels[4].r = -inf;   // (1, 1)
    pixels[5].r = 0.5f;   // (2, 1)
    const PixelArray<Work> image = work_view<Work>(pixels.data(), 3, 2);

    // A walk along row 0 (y-major: the minor axis runs along the row).
    RaySource<PixelArray<Work>> row(image, false, 0, 1);
    ArithPixel<1> s;
    row.sample(MinorSplit{0, 0.25, true}, s);
    EXPECT_EQ(s.r, 1.0 * 0.75 + 3.0 * 0.25);
    row.sample(MinorSplit{1, 0.5, true}, s);
    EXPECT_EQ(s.r, 1.5);  // the NaN at (2, 0) counts as 0
    row.sample(MinorSplit{2, 0.5, true}, s);
    EXPECT_EQ(s.r, 0.0);  // the last pixel pairs with itself
    row.advance();
    row.sample(MinorSplit{0, 0.5, true}, s);
    EXPECT_EQ(s.r, 2.5);  // row 1: the infinity counts as 0
    EXPECT_EQ(&row.next(2), &row.at(2));

    // A walk down column 1 from the bottom (x-major: the minor axis runs down the column).
    RaySource<PixelArray<Work>> column(image, true, 1, -1);
    EXPECT_EQ(column.at(0).r, 3.0f);
    EXPECT_EQ(&column.next(1), &column.at(1));
    column.advance();
    EXPECT_EQ(column.at(1).r, 5.0f);

    for (float v : {nan, inf, -inf})
        EXPECT_EQ(finite_or_zero(v), 0.0);
    EXPECT_EQ(finite_or_zero(-2.5f), -2.5);
    EXPECT_EQ(finite_or_zero(std::numeric_limits<float>::max()),
              double(std::numeric_limits<float>::max()));
}

}  // namespace
