#include "highlight_ofx/highlight_streak_geometry.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "tests/highlight_ofx/highlight_streak_reference.h"

namespace {

using streak_reference::settings_of;

constexpr double pi = 3.14159265358979323846;


TEST(HighlightStreakGeometry, DirectionConstantsFollowRadiusCountAndSteps)
{
    struct Case {
        const char* name;
        HighlightStreakSettings settings;
        int direction;
        int far_x, far_y;
        double weight_row, keep_row, weight_column, keep_column;
    };
    const Case cases[] = {
        // Defaults at full resolution: keep 0.95 per step, weight 2 / 140 = 1 / 70.
        {"defaults", settings_of(20, 7, 0), 0, 0, 999999, 2.0 / 140.0, 0.95, 2.0 / 140.0, 0.95},
        // "angle" 90 puts D far to the left.
        {"angle 90", settings_of(20, 1, 90), 0, -999999, 0, 0.1, 0.95, 0.1, 0.95},
        // Radius 0: weight 2, nothing kept.
        {"radius 0", settings_of(0, 7, 0), 0, 0, 999999, 2.0, 0.0, 2.0, 0.0},
        // Four directions: the second one (theta = pi / 2) points to the right.
        {"second of four", settings_of(10, 4, 0), 1, 999999, 0, 0.05, 0.9, 0.05, 0.9},
        // Pixel aspect 2 at full scale (step_x 2, step_y 1): D's y takes step_x and its x takes
        // step_y; column steps weigh and lose twice as much.
        {"pixel aspect 2, down", settings_of(20, 1, 0, 2.0, 1.0), 0, 0, 1999998, 0.1, 0.95, 0.2,
         0.9},
        {"pixel aspect 2, left", settings_of(20, 1, 90, 2.0, 1.0), 0, -999999, 0, 0.1, 0.95, 0.2,
         0.9},
        // Render scale 0.5: both steps 2.
        {"render scale 0.5", settings_of(20, 1, 0, 2.0, 2.0), 0, 0, 1999998, 0.2, 0.9, 0.2, 0.9},
        // A radius too large for radius x N: nothing is splatted, everything kept.
        {"largest radius", settings_of(std::numeric_limits<double>::max(), 100, 0), 0, 0, 999999,
         0.0, 1.0, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const StreakDirection d = streak_direction(c.settings, c.direction);
        EXPECT_EQ(d.far_x, c.far_x);
        EXPECT_EQ(d.far_y, c.far_y);
        EXPECT_DOUBLE_EQ(d.weight_row, c.weight_row);
        EXPECT_DOUBLE_EQ(d.keep_row, c.keep_row);
        EXPECT_DOUBLE_EQ(d.weight_column, c.weight_column);
        EXPECT_DOUBLE_EQ(d.keep_column, c.keep_column);
    }
}

TEST(HighlightStreakGeometry, FarPointStaysWithinTheLimitAndKeepsItsDirection)
{
    const double limit = streak_far_point_limit;
    // Render scale 1/3000: D's coordinates would be about 3e9, beyond int.
    const double theta = std::atan2(0.6, 0.8);
    int fx = 0;
    int fy = 0;
    streak_far_point(theta, 3000.0, 3000.0, fx, fy);
    EXPECT_EQ(fy, static_cast<int>(limit));
    EXPECT_NEAR(double(fx) / double(fy), 0.75, 1e-9);
    streak_far_point(theta + pi, 3000.0, 3000.0, fx, fy);
    EXPECT_EQ(fy, -static_cast<int>(limit));
    EXPECT_NEAR(double(fx) / double(fy), 0.75, 1e-9);

    // Steps that are not finite: the infinite coordinate at the limit, NaN and 0 x inf at 0.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    streak_far_point(0.0, inf, inf, fx, fy);  // sin 0 x inf is NaN
    EXPECT_EQ(fx, 0);
    EXPECT_EQ(fy, static_cast<int>(limit));
    streak_far_point(-pi / 2, 1.0, inf, fx, fy);
    EXPECT_EQ(fx, -static_cast<int>(limit));
    EXPECT_EQ(fy, 0);
    streak_far_point(nan, 1.0, 1.0, fx, fy);
    EXPECT_EQ(fx, 0);
    EXPECT_EQ(fy, 0);
    // An ordinary far point is untouched.
    streak_far_point(theta, 1.0, 1.0, fx, fy);
    EXPECT_EQ(fx, static_cast<int>(std::sin(theta) * 999999.0));
    EXPECT_EQ(fy, static_cast<int>(std::cos(theta) * 999999.0));
}

TEST(HighlightStreakGeometry, SidesFacingAwayFromTheFarPointStartNoRay)
{
    struct Case {
        const char* name;
        int far_x, far_y, width, height;
        int rays[4];
    };
    const Case cases[] = {
        // The side after the ones facing away begins with their far corner.
        {"below (angle 0)", 0, 999999, 8, 6, {7, 5, 0, 6}},
        {"left (angle 90)", -999999, 0, 8, 6, {8, 5, 7, 0}},
        {"above and right", 999999, -999999, 8, 6, {0, 0, 8, 5}},
        {"inside", 3, 2, 8, 6, {7, 5, 7, 5}},
        // One pixel wide: the right and the left column are one column, the left one with the
        // bottom pixel; the rows start none. One pixel: the left side starts its one ray.
        {"one pixel wide", 0, 999999, 1, 6, {0, 5, 0, 6}},
        {"one pixel", 0, 999999, 1, 1, {0, 0, 0, 1}},
        {"one pixel, above and right", 999999, -999999, 1, 1, {0, 0, 1, 0}},
        {"empty", 0, 999999, 0, 0, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int side = 0; side < 4; ++side)
            EXPECT_EQ(streak_ray_count(side, c.far_x, c.far_y, c.width, c.height), c.rays[side])
                << "side " << side;
    }
}

TEST(HighlightStreakGeometry, StartPixelsNameEveryBorderPixelOnce)
{
    const int w = 7;
    const int h = 5;
    int seen[h][w] = {};
    for (int side = 0; side < 4; ++side)
        for (int k = 1; k <= streak_ray_count(side, 3, 2, w, h); ++k) {
            int sx = -1;
            int sy = -1;
            streak_start_pixel(side, k, 3, 2, w, h, sx, sy);
            ASSERT_TRUE(sx >= 0 && sx < w && sy >= 0 && sy < h);
            ++seen[sy][sx];
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool border = x == 0 || y == 0 || x == w - 1 || y == h - 1;
            EXPECT_EQ(seen[y][x], border ? 1 : 0) << x << "," << y;
        }
    // The corners go to the sides in turn: top-right to 0, bottom-right to 1, bottom-left to 2,
    // top-left to 3 (each side's last start pixel).
    const int corners[4][2] = {{w - 1, 0}, {w - 1, h - 1}, {0, h - 1}, {0, 0}};
    for (int side = 0; side < 4; ++side) {
        int sx = -1;
        int sy = -1;
        streak_start_pixel(side, streak_ray_count(side, 3, 2, w, h), 3, 2, w, h, sx, sy);
        EXPECT_EQ(sx, corners[side][0]);
        EXPECT_EQ(sy, corners[side][1]);
    }
}

TEST(HighlightStreakGeometry, RaysWalkFromTheClampedFarPointToTheirStartPixel)
{
    // Angle 0 on 8 x 6: from the bottom row up the column of S, converging very slightly on D.
    StreakRay up = streak_ray(3, 0, 0, 999999, 8, 6);
    EXPECT_TRUE(up.row_steps);
    EXPECT_EQ(up.major_start, 5);
    EXPECT_EQ(up.major_step, -1);
    EXPECT_EQ(up.steps, 6);
    EXPECT_EQ(up.minor_at(0), 3.0);
    EXPECT_EQ(up.minor_at(5), 3.0 + 5.0 * (3.0 / -999999.0));
    // Angle 90: from the left column rightwards along the row of S.
    StreakRay right = streak_ray(5, 2, -999999, 0, 8, 6);
    EXPECT_FALSE(right.row_steps);
    EXPECT_EQ(right.major_start, 0);
    EXPECT_EQ(right.major_step, 1);
    EXPECT_EQ(right.steps, 6);
    EXPECT_EQ(right.minor_at(0), 0.0 + 999999.0 * (2.0 / 1000004.0));
    // D inside the image: the ray from a start pixel beside it has one step more than the
    // distance, and S equal to D has none (no 0 / 0).
    StreakRay near = streak_ray(7, 2, 4, 2, 8, 6);
    EXPECT_FALSE(near.row_steps);
    EXPECT_EQ(near.major_start, 4);
    EXPECT_EQ(near.steps, 4);
    EXPECT_EQ(near.minor_at(7), 2.0);
    EXPECT_EQ(streak_ray(4, 2, 4, 2, 8, 6).steps, 0);
    EXPECT_EQ(streak_inside_span(streak_ray(4, 2, 4, 2, 8, 6)).end, 0);
}

// Every ray of many directions and far points, on images of several shapes: the walk keeps its
// major index inside the image and ends on S's, and the inside span is exactly the steps whose
// minor coordinate splats (all of them one run).
TEST(HighlightStreakGeometry, WalksStayInsideAndTheInsideSpanIsExact)
{
    const int shapes[][2] = {{9, 7}, {1, 6}, {6, 1}, {2, 2}, {23, 4}};
    const double steps[][2] = {{1, 1}, {2, 1}, {0.5, 3}, {1e-6, 1e-6}, {5000, 5000}};
    for (const auto& shape : shapes)
        for (const auto& step : steps)
            for (int i = 0; i < 37; ++i) {
                const int w = shape[0];
                const int h = shape[1];
                HighlightStreakSettings s = settings_of(20, 37, 3.5, step[0], step[1]);
                const StreakDirection d = streak_direction(s, i);
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " steps " << step[0] << ","
                                                  << step[1] << " direction " << i);
                for (int side = 0; side < 4; ++side)
                    for (int k = 1; k <= streak_ray_count(side, d.far_x, d.far_y, w, h); ++k) {
                        int sx = 0;
                        int sy = 0;
                        streak_start_pixel(side, k, d.far_x, d.far_y, w, h, sx, sy);
                        const StreakRay ray = streak_ray(sx, sy, d.far_x, d.far_y, w, h);
                        if (sx == d.far_x && sy == d.far_y) {
                            EXPECT_EQ(ray.steps, 0);
                            continue;
                        }
                        const int major_size = ray.row_steps ? h : w;
                        ASSERT_GE(ray.steps, 1);
                        ASSERT_LE(ray.steps, major_size);
                        EXPECT_EQ(ray.major_of(ray.steps - 1), ray.row_steps ? sy : sx);
                        const StreakSpan span = streak_inside_span(ray);
                        for (int step_index = 0; step_index < ray.steps; ++step_index) {
                            const int major = ray.major_of(step_index);
                            ASSERT_TRUE(major >= 0 && major < major_size);
                            const bool inside = streak_minor_inside(ray.minor_at(major),
                                                                    ray.minor_size);
                            EXPECT_EQ(inside, step_index >= span.first && step_index < span.end)
                                << "side " << side << " ray " << k << " step " << step_index;
                        }
                    }
            }
}

}  // namespace
