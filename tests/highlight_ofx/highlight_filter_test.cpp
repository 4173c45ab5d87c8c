#include "highlight_ofx/highlight_filter.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"
#include "tests/highlight_ofx/highlight_streak_reference.h"

namespace {

using streak_reference::Picture;
using streak_reference::Work;
using streak_reference::WorkView;
using streak_reference::settings_of;
using Filter = HighlightFilter<WorkView>;

// Runs the pass over a copy of `input` with `workers` workers and returns the streak image;
// the status goes to *status. The work image is only read, whatever the status.
Picture streaks(const Picture& input, const HighlightStreakSettings& settings, int workers,
                int* status = nullptr, FakeHost* given = nullptr)
{
    FakeHost own(workers);
    FakeHost& host = given != nullptr ? *given : own;
    Picture image = input;
    Picture sum(input.width, input.height);
    const int result = Filter(host, image.view(), sum.view(), settings).render(1, 3);
    if (status != nullptr)
        *status = result;
    else
        EXPECT_EQ(result, host.status_ok());
    EXPECT_EQ(host.outstanding_allocations(), 0);
    EXPECT_TRUE(image.same_bits(input));
    return sum;
}

double luminance(const Work& p) { return double(p.r) + double(p.g) + double(p.b); }

// Whether `value` lies within the bound of a streak pixel against the sequential loop's: the
// order in which a cell's additions arrive is free, so the float sums may differ in their last
// bits; 1e-5 of the value, or 1e-6 near 0.
bool near_sequential(float value, float sequential)
{
    const double difference = std::fabs(double(value) - double(sequential));
    return difference <= std::max(1e-5 * std::fabs(double(sequential)), 1e-6);
}

// The first pixel of `got` outside the bound of `expected`'s, as "x,y channel c: got vs
// expected", or "" when every one lies within it.
std::string first_beyond_bound(const Picture& got, const Picture& expected)
{
    for (int y = 0; y < expected.height; ++y)
        for (int x = 0; x < expected.width; ++x) {
            const Work& a = got.at(x, y);
            const Work& b = expected.at(x, y);
            const float pairs[4][2] = {{a.r, b.r}, {a.g, b.g}, {a.b, b.b}, {a.a, b.a}};
            for (int c = 0; c < 4; ++c)
                if (!near_sequential(pairs[c][0], pairs[c][1]))
                    return std::to_string(x) + "," + std::to_string(y) + " channel " +
                           std::to_string(c) + ": " + std::to_string(pairs[c][0]) + " vs " +
                           std::to_string(pairs[c][1]);
        }
    return "";
}

// Within the bound of the sequential loop, and the same bits on every number of workers and on
// every run: the grouping of the additions depends on the frame and the settings alone.
TEST(HighlightFilter, RendersWithinTheBoundOfTheSequentialLoopAndAlikeOnAnyNumberOfWorkers)
{
    struct Case {
        const char* name;
        int width, height;
        HighlightStreakSettings settings;
    };
    const Case cases[] = {
        {"defaults", 37, 23, settings_of(20, 7, 0)},
        {"three turned directions", 37, 23, settings_of(6, 3, 45)},
        {"radius 0", 19, 31, settings_of(0, 5, 10)},
        {"render scale 0.5, pixel aspect 2", 30, 20, settings_of(15, 4, 30, 4.0, 2.0)},
        // Steps so short that the far point lies inside the image: rays from every side, and a
        // start pixel on the far point itself starts a ray of one step.
        {"far point inside", 25, 17, settings_of(8, 9, 0, 1e-5, 1e-5)},
        // Rays whose last step, on the start pixel, rounds a hair above the first row: the
        // top-left corner here, every pixel of a frame one pixel high in many directions.
        {"a corner's own ray", 33, 21, settings_of(6, 64, 0)},
        {"one pixel high, many directions", 7, 1, settings_of(3, 100, 0)},
        {"one pixel", 1, 1, settings_of(4, 5, 45)},
        {"one pixel wide", 1, 29, settings_of(5, 6, 20)},
        {"one pixel high", 29, 1, settings_of(5, 6, 20)},
        {"render scale below 1/2147", 9, 7, settings_of(20, 5, 12, 5000, 5000)},
        {"not finite pixels", 31, 19, settings_of(12, 5, 33)},
        {"no direction", 13, 9, settings_of(20, 0, 0)},
        // Far points of every kind: straight up, shallow and steep slopes on either side of the
        // diagonal (rays of one side stepping rows, of another columns).
        {"straight up", 45, 28, settings_of(20, 1, 0)},
        {"thirteen directions", 45, 28, settings_of(20, 13, 7)},
        {"either side of the diagonal", 45, 28, settings_of(20, 4, 44.9, 1.0, 1.02)},
        // Wide enough for several bands and rays that cross their edges on the way; with the
        // far point a hundred times nearer, rays that cross several bands and walk their first
        // steps again in each.
        {"a wider frame, turned", 160, 90, settings_of(30, 7, 13)},
        {"a wider frame, 30 directions", 161, 97, settings_of(20, 30, 3)},
        {"a wider frame, the far point near", 160, 90, settings_of(30, 7, 13, 0.01, 0.01)},
        {"a tall frame, the far point near", 71, 203, settings_of(30, 5, 80, 0.02, 0.02)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Picture input(c.width, c.height);
        input.highlights();
        if (c.name == std::string("not finite pixels")) {
            const float inf = std::numeric_limits<float>::infinity();
            input.at(4, 5) = Work{inf, 1, 1, 1};
            input.at(20, 11) = Work{std::numeric_limits<float>::quiet_NaN(), -inf, 0.5f, inf};
        }
        const Picture sequential = streak_reference::streaks(input, c.settings);
        const Picture one = streaks(input, c.settings, 1);
        EXPECT_EQ(first_beyond_bound(one, sequential), "");
        for (const Work& p : one.pixels)
            ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) &&
                        std::isfinite(p.a));
        for (int workers : {2, 3, 4, 8, 64}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers");
            EXPECT_TRUE(streaks(input, c.settings, workers).same_bits(one));
        }
        EXPECT_TRUE(streaks(input, c.settings, 1).same_bits(one));
    }
}

// At 1080p's width the directions are cut into many bands with rays across their edges: the
// sums stay within the bound (over a few rows: the sequential loop is slow).
TEST(HighlightFilter, ManyBandsStayWithinTheBound)
{
    Picture input(1920, 24);
    input.highlights();
    for (const HighlightStreakSettings& settings : {settings_of(20, 7, 0), settings_of(40, 5, 97)}) {
        SCOPED_TRACE(::testing::Message() << settings.streak_count << " directions");
        FakeHost host(1);
        Picture sum(input.width, input.height);
        Filter filter(host, input.view(), sum.view(), settings);
        filter.set_direction(0);
        EXPECT_GE(filter.band_count(), 8);
        EXPECT_EQ(first_beyond_bound(streaks(input, settings, 8),
                                     streak_reference::streaks(input, settings)),
                  "");
    }
}

// Memory for any shape stays near the frame's own (the band slots take at most 20 bytes a
// pixel, the plans of a direction's rays 16 bytes a border pixel; with the streak image the
// caller gives, 16 more), even for a frame a few pixels across and thousands long, whose border
// has as many pixels as its inside.
TEST(HighlightFilter, MemoryStaysNearTheFramesOwnForExtremeShapes)
{
    struct Case {
        int width, height;
        double angle;
    };
    const Case cases[] = {{16000, 4, 0}, {4, 16000, 90}, {16000, 4, 33}, {4, 16000, 57},
                          {3, 5000, 1}, {1920, 1080, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", angle "
                                          << c.angle);
        Picture input(c.width, c.height);
        input.highlights();
        FakeHost host(8);
        streaks(input, settings_of(20, 3, c.angle), 8, nullptr, &host);
        const double frame_bytes = double(c.width) * c.height * sizeof(Work);
        EXPECT_LE(double(host.peak_bytes()) + frame_bytes, 3.0 * frame_bytes);
    }
}

// A white dot on black: where its streaks run, for the cases the effect is known by.
TEST(HighlightFilter, AWhiteDotStreaksInTheSetDirections)
{
    const int w = 41;
    const int h = 33;
    const int dx = 20;
    const int dy = 16;
    Picture input(w, h);
    input.fill(0, 0, 0, 0);
    input.at(dx, dy) = Work{1, 1, 1, 1};
    // Light at 6 pixels from the dot along each axis, in the order up, down, left, right.
    const auto arms = [&](const Picture& out) {
        return std::vector<double>{luminance(out.at(dx, dy - 6)), luminance(out.at(dx, dy + 6)),
                                   luminance(out.at(dx - 6, dy)), luminance(out.at(dx + 6, dy))};
    };
    struct Case {
        const char* name;
        int count;
        double angle;
        bool up, down, left, right;
    };
    const Case cases[] = {
        {"N 1, angle 0: upwards", 1, 0, true, false, false, false},
        {"N 1, angle 90: to the right", 1, 90, false, false, false, true},
        {"N 1, angle 180: downwards", 1, 180, false, true, false, false},
        {"N 4: a cross", 4, 0, true, true, true, true},
        {"N 2, angle 90: left and right", 2, 90, false, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Picture out = streaks(input, settings_of(20, c.count, c.angle), 4);
        const std::vector<double> light = arms(out);
        const bool expected[4] = {c.up, c.down, c.left, c.right};
        const double centre = luminance(out.at(dx, dy));
        ASSERT_GT(centre, 0.0);
        for (int arm = 0; arm < 4; ++arm) {
            if (expected[arm])
                EXPECT_GT(light[arm], 0.1 * centre) << "arm " << arm;
            else
                EXPECT_LT(light[arm], 1e-4 * centre) << "arm " << arm;
        }
    }
    // Angle 0: the streak above the dot fades by the keep factor 0.95 per row.
    const Picture up = streaks(input, settings_of(20, 1, 0), 2);
    for (int d = 1; d < 10; ++d)
        EXPECT_NEAR(luminance(up.at(dx, dy - d)) / luminance(up.at(dx, dy - d + 1)), 0.95, 1e-3)
            << d;
    // Angle 45 with N 1 turns the streak towards the top right.
    const Picture turned = streaks(input, settings_of(20, 1, 45), 2);
    EXPECT_GT(luminance(turned.at(dx + 5, dy - 5)), 0.1 * luminance(turned.at(dx, dy)));
    EXPECT_LT(luminance(turned.at(dx - 5, dy + 5)), 1e-4 * luminance(turned.at(dx, dy)));
    // A larger radius carries the light farther (the dot's own share weighs less with it).
    const auto reach = [&](double radius) {
        const Picture out = streaks(input, settings_of(radius, 1, 0), 2);
        return luminance(out.at(dx, dy - 12)) / luminance(out.at(dx, dy));
    };
    EXPECT_GT(reach(40), 5 * reach(5));
}

// An evenly lit area comes out about twice as bright; with radius 0 every direction adds about
// twice the pixel itself.
TEST(HighlightFilter, EvenLightComesOutTwiceAndRadiusZeroGivesTwiceEachDirection)
{
    Picture input(120, 90);
    input.fill(0.25f, 0.5f, 0.125f, 1.0f);
    const Picture out = streaks(input, settings_of(10, 7, 0), 8);
    const Work& centre = out.at(60, 45);
    EXPECT_NEAR(centre.r, 0.5, 0.005);
    EXPECT_NEAR(centre.g, 1.0, 0.01);
    EXPECT_NEAR(centre.a, 2.0, 0.02);

    const Picture still = streaks(input, settings_of(0, 3, 17), 8);
    for (int y = 1; y < 89; ++y)
        for (int x = 1; x < 119; ++x)
            ASSERT_NEAR(still.at(x, y).g, 2 * 3 * 0.5, 1e-5) << x << "," << y;
}

// At radius 0 each direction adds twice its pixel's own light, to every pixel: a uniform frame
// comes out 2N times itself everywhere, at any count, angle and size (the corners and frames
// one pixel high lost a direction where a ray's last step rounded off the frame).
TEST(HighlightFilter, AtRadiusZeroAUniformFrameComesOutUniform)
{
    struct Case {
        int width, height, count;
        double angle;
    };
    const Case cases[] = {{1, 1, 5, 45},   {1, 1, 64, 0},     {1, 1, 100, 90},
                          {2, 2, 64, 0},   {2, 2, 99, 182.2}, {7, 1, 100, 0},
                          {1, 6, 65, 90},  {33, 21, 64, 0},   {33, 21, 100, 182.2},
                          {40, 3, 24, 45}, {5, 5, 7, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", count " << c.count
                                          << ", angle " << c.angle);
        Picture input(c.width, c.height);
        input.fill(0.25f, 0.5f, 0.125f, 1.0f);
        const Picture out = streaks(input, settings_of(0, c.count, c.angle), 4);
        const double expected = 2.0 * c.count * 0.5;
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x)
                ASSERT_NEAR(out.at(x, y).g, expected, 1e-5 * expected) << x << "," << y;
    }
}

TEST(HighlightFilter, AbortAndMissingMemoryEndThePassWithTheirStatus)
{
    Picture input(23, 17);
    input.highlights();
    const HighlightStreakSettings settings = settings_of(20, 7, 0);
    // An abort at the first report, half way and at the last (the streaks helper checks that
    // the work image is only read).
    FakeHost clean(4);
    streaks(input, settings, 4, nullptr, &clean);
    const int calls = clean.progress_calls();
    for (int at : {1, calls / 2, calls}) {
        SCOPED_TRACE(::testing::Message() << "abort at progress call " << at);
        FakeHost host(4);
        host.abort_at_progress(at);
        int status = 0;
        streaks(input, settings, 4, &status, &host);
        EXPECT_EQ(status, QuorvaneHost::status_abort);
    }
    // Every allocation the pass makes failing in turn.
    FakeHost counting(4);
    streaks(input, settings, 4, nullptr, &counting);
    const int allocations = counting.allocation_calls();
    ASSERT_GT(allocations, 2);
    for (int failing = 1; failing <= allocations; ++failing) {
        SCOPED_TRACE(::testing::Message() << "allocation " << failing << " fails");
        FakeHost host(4);
        host.set_out_of_memory_status(8);
        host.fail_allocation(failing);
        int status = 0;
        streaks(input, settings, 4, &status, &host);
        EXPECT_EQ(status, 8);
    }
}

TEST(HighlightFilter, EmptyAndUnallocatableFramesAskNothingOrGetOutOfMemory)
{
    const HighlightStreakSettings settings = settings_of(20, 7, 0);
    FakeHost host(2);
    EXPECT_EQ(Filter(host, WorkView{}, WorkView{}, settings).render(1, 3), host.status_ok());
    Picture empty(0, 5);
    EXPECT_EQ(Filter(host, empty.view(), empty.view(), settings).render(1, 3), host.status_ok());
    EXPECT_EQ(host.allocation_calls(), 0);

    // A frame whose byte counts exceed what any host can give: the counts are formed in 64 bits
    // and give no block, never a short one. Nothing is read or written.
    Work pixel{};
    Work sum_pixel{};
    WorkView huge = work_view<Work>(&pixel, INT_MAX, INT_MAX);
    WorkView huge_sum = work_view<Work>(&sum_pixel, INT_MAX, INT_MAX);
    EXPECT_EQ(Filter(host, huge, huge_sum, settings).render(1, 3), host.status_out_of_memory());
    EXPECT_EQ(host.outstanding_allocations(), 0);
}

}  // namespace
