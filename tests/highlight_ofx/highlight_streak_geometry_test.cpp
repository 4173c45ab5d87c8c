#include "highlight_ofx/highlight_streak_geometry.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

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
    // distance, and S equal to D one step, on S (no 0 / 0).
    StreakRay near = streak_ray(7, 2, 4, 2, 8, 6);
    EXPECT_FALSE(near.row_steps);
    EXPECT_EQ(near.major_start, 4);
    EXPECT_EQ(near.steps, 4);
    EXPECT_EQ(near.minor_at(7), 2.0);
    const StreakRay on = streak_ray(7, 2, 7, 2, 8, 6);
    EXPECT_EQ(on.steps, 1);
    EXPECT_EQ(on.major_of(0), 2);
    EXPECT_EQ(on.step_minor(0), 7.0);
    EXPECT_EQ(streak_inside_span(on).first, 0);
    EXPECT_EQ(streak_inside_span(on).end, 1);
    // A column step's coordinate is formed from D, so on S it can round a hair above the first
    // row: the last step is S's own there, and the steps before it keep the formula's value.
    // The top-left corner of 33 x 21 in direction 11 of 64 at "angle" 0:
    const StreakRay corner = streak_ray(0, 0, 881920, 471396, 33, 21);
    ASSERT_FALSE(corner.row_steps);
    ASSERT_EQ(corner.steps, 33);
    EXPECT_LT(corner.minor_at(0), 0.0) << "the rounding this ray is known by";
    EXPECT_EQ(corner.step_minor(32), 0.0);
    EXPECT_EQ(streak_inside_span(corner).end, 33);
    for (int step = 0; step < 32; ++step)
        EXPECT_EQ(corner.step_minor(step), corner.minor_at(corner.major_of(step))) << step;
    // A frame of one pixel, direction 4 of five at "angle" 45: its one ray is its one step.
    const StreakRay pixel = streak_ray(0, 0, -891005, -453990, 1, 1);
    ASSERT_FALSE(pixel.row_steps);
    EXPECT_LT(pixel.minor_at(0), 0.0);
    EXPECT_EQ(pixel.step_minor(0), 0.0);
    EXPECT_EQ(streak_inside_span(pixel).end, 1);
}

// The bound is the same before the first pixel as past the last: a step outside by less than a
// pixel reads and splats the edge pixel alone (before the first pixel f is 0; past the last the
// next pixel is the last one itself), by a pixel or more it takes nothing. So the rays of a
// hair's angle along the left column, a millionth of a pixel outside it, walk all their steps,
// as the mirrored rays along the right column, a millionth inside, do.
TEST(HighlightStreakGeometry, AStepWithinAPixelOutsideTakesTheEdgePixelOnEitherSide)
{
    const int size = 9;
    for (double outside : {1e-9, 0.25, 0.5, 0.999, 1.0, 1.5}) {
        SCOPED_TRACE(::testing::Message() << outside << " outside");
        const bool within = outside < 1.0;
        const double before = -outside;
        const double past = size - 1 + outside;
        EXPECT_EQ(streak_minor_inside(before, size), within);
        EXPECT_EQ(streak_minor_inside(past, size), within);
        if (within) {
            const MinorSplit first = streak_minor_split(before, size);
            EXPECT_EQ(first.m, 0);
            EXPECT_EQ(first.f, 0.0);
            EXPECT_EQ(streak_minor_split(past, size).m, size - 1);
        }
    }
    const MinorSplit inside = streak_minor_split(3.25, size);
    EXPECT_EQ(inside.m, 3);
    EXPECT_EQ(inside.f, 0.25);

    // "angle" +-0.0001 with one streak: D = (-1, 999999) or (1, 999999) on 8 x 6.
    const StreakRay left = streak_ray(0, 0, -1, 999999, 8, 6);
    const StreakRay right = streak_ray(7, 0, 8, 999999, 8, 6);
    ASSERT_LT(left.minor_at(5), 0.0);
    ASSERT_GT(right.minor_at(5), 7.0);
    for (const StreakRay& ray : {left, right}) {
        EXPECT_EQ(streak_inside_span(ray).first, 0);
        EXPECT_EQ(streak_inside_span(ray).end, 6);
    }
}

// visit(side, k, sx, sy, ray) for every ray of direction d on a w x h frame, in side order.
template <class Visit>
void for_each_ray(const StreakDirection& d, int w, int h, Visit&& visit)
{
    for (int side = 0; side < 4; ++side)
        for (int k = 1; k <= streak_ray_count(side, d.far_x, d.far_y, w, h); ++k) {
            int sx = 0;
            int sy = 0;
            streak_start_pixel(side, k, d.far_x, d.far_y, w, h, sx, sy);
            visit(side, k, sx, sy, streak_ray(sx, sy, d.far_x, d.far_y, w, h));
        }
}

// Every ray of many directions and far points, on images of several shapes: the walk keeps its
// major index inside the image and ends on S's, its last step splats at least half of itself on
// S (a column step's coordinate, formed from D, rounded a hair above the first row there and
// splatted nothing), and the inside span is exactly the steps whose minor coordinate splats (all
// of them one run).
TEST(HighlightStreakGeometry, WalksStayInsideEndOnTheirStartPixelAndTheInsideSpanIsExact)
{
    const auto check = [](const StreakRay& ray, int sx, int sy, int w, int h) {
        const int major_size = ray.row_steps ? h : w;
        ASSERT_GE(ray.steps, 1);
        ASSERT_LE(ray.steps, major_size);
        const int last = ray.steps - 1;
        EXPECT_EQ(ray.major_of(last), ray.row_steps ? sy : sx);
        // The last step splats, S being the cell at floor(t) (share 1 - f) or the one after it
        // (share f).
        const StreakSpan span = streak_inside_span(ray);
        EXPECT_EQ(span.end, ray.steps) << "the last step splats";
        const double t = ray.step_minor(last);
        const double t0 = std::floor(t);
        const double start = ray.row_steps ? sx : sy;
        const double on_start = start == t0 ? 1.0 - (t - t0) : (start == t0 + 1 ? t - t0 : 0.0);
        EXPECT_GE(on_start, 0.5);
        for (int step = 0; step < ray.steps; ++step) {
            const int major = ray.major_of(step);
            ASSERT_TRUE(major >= 0 && major < major_size);
            const bool inside = streak_minor_inside(ray.step_minor(step), ray.minor_size);
            EXPECT_EQ(inside, step >= span.first && step < span.end) << "step " << step;
        }
    };
    const int shapes[][2] = {{9, 7}, {1, 6}, {6, 1}, {2, 2}, {23, 4}};
    const double steps[][2] = {{1, 1}, {2, 1}, {0.5, 3}, {1e-6, 1e-6}, {5000, 5000}};
    // Directions all round, and two fans with start pixel steps that rounded off the frame.
    const struct {
        int count;
        double angle;
    } fans[] = {{37, 3.5}, {64, 0}, {5, 45}};
    for (const auto& shape : shapes)
        for (const auto& step : steps)
            for (const auto& fan : fans)
                for (int i = 0; i < fan.count; ++i) {
                    const int w = shape[0];
                    const int h = shape[1];
                    const StreakDirection d = streak_direction(
                        settings_of(20, fan.count, fan.angle, step[0], step[1]), i);
                    SCOPED_TRACE(::testing::Message()
                                 << w << "x" << h << " steps " << step[0] << "," << step[1]
                                 << " direction " << i << " of " << fan.count << " at "
                                 << fan.angle);
                    for_each_ray(d, w, h, [&](int side, int k, int sx, int sy,
                                              const StreakRay& ray) {
                        SCOPED_TRACE(::testing::Message() << "side " << side << " ray " << k);
                        check(ray, sx, sy, w, h);
                    });
                }
}

// The share of every pixel of a w x h frame in the rays of direction d, as the pass splats
// them: a step's cell at t0 (streak_minor_split) takes 1 - f and the next cell (itself on the
// last row or column) f.
std::vector<double> shares_of_direction(const StreakDirection& d, int w, int h)
{
    std::vector<double> shares(std::size_t(w) * h, 0.0);
    for_each_ray(d, w, h, [&](int, int, int, int, const StreakRay& ray) {
        const StreakSpan span = streak_inside_span(ray);
        for (int step = span.first; step < span.end; ++step) {
            const int major = ray.major_of(step);
            const MinorSplit split = streak_minor_split(ray.step_minor(step), ray.minor_size);
            const int t0 = split.m;
            const int t1 = t0 + 1 < ray.minor_size ? t0 + 1 : t0;
            const double f = split.f;
            const auto share = [&](int minor, double part) {
                const int x = ray.row_steps ? minor : major;
                const int y = ray.row_steps ? major : minor;
                shares[std::size_t(y) * w + x] += part;
            };
            share(t0, 1.0 - f);
            share(t1, f);
        }
    });
    return shares;
}

// Every pixel of every frame takes a share of every direction, so none loses a streak: at
// counts from 1 to 100 and angles on and off the axes and diagonals, on frames of one pixel,
// lines, 2 x 2 and odd sizes, with square and non-square pixels, at half scale and with the far
// point on the frame (steps so short that a start pixel is D). The faults this table holds: a
// column step's coordinate rounded a hair above the first row on its own start pixel, which
// then took no share where no other ray passed within a pixel (the top-left corner of 33 x 21
// at 64 streaks, a frame of one pixel at 5 streaks and "angle" 45, the row of a frame one pixel
// high at most counts); a start pixel on the far point walked no ray.
TEST(HighlightStreakGeometry, EveryPixelTakesAShareOfEveryDirection)
{
    const int sizes[][2] = {{1, 1}, {2, 2}, {1, 6}, {7, 1}, {3, 2}, {2, 50}, {33, 21}, {40, 3}};
    const int counts[] = {1, 2, 3, 4, 5, 6, 7, 10, 12, 15, 24, 31, 32, 33, 48, 63, 64, 65, 99, 100};
    const double angles[] = {0, 45, 90, 182.2, 30, 135, -45, 359.99};
    struct Steps {
        const char* name;
        double x, y;
    };
    const Steps steps[] = {{"square", 1, 1},
                           {"pixel aspect 2", 2, 1},
                           {"half scale", 2, 2},
                           {"far point on the frame", 1e-6, 1e-6}};
    int faulty = 0;
    int cases = 0;
    for (const Steps& step : steps)
        for (const auto& size : sizes)
            for (int count : counts)
                for (double angle : angles) {
                    const int w = size[0];
                    const int h = size[1];
                    const HighlightStreakSettings s =
                        settings_of(0, count, angle, step.x, step.y);
                    ++cases;
                    bool fault = false;
                    for (int i = 0; i < count; ++i) {
                        const StreakDirection d = streak_direction(s, i);
                        const std::vector<double> shares = shares_of_direction(d, w, h);
                        for (std::size_t p = 0; p < shares.size(); ++p)
                            if (!(shares[p] > 0.0) && !fault) {
                                fault = true;
                                if (faulty < 8)
                                    ADD_FAILURE()
                                        << step.name << ", " << w << " x " << h << ", count "
                                        << count << ", angle " << angle << ": direction " << i
                                        << " (D " << d.far_x << "," << d.far_y << ") leaves pixel "
                                        << p % w << "," << p / w;
                            }
                    }
                    faulty += fault ? 1 : 0;
                }
    EXPECT_EQ(faulty, 0) << "of " << cases << " count x angle x size cases";
}

}  // namespace
