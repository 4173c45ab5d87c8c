#include "radial_blur_ofx/radial_blur_filter.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"
#include "tests/radial_blur_ofx/radial_ray_pass_fixture.h"

namespace {

using Filter = RadialBlurFilter<FloatView, HostFloatView>;

PassResult render(const WorkBuffer& input, const RadialRaySettings& settings, int workers,
                  FakeHost* shared_host = nullptr)
{
    return render_pass<Filter>(input, settings, workers, shared_host);
}

auto run_with(const RadialRaySettings& settings)
{
    return run_pass_with<Filter>(settings);
}

// The pass in the serial order of the sides, through the filter's own ray maths: every threaded
// run gives one frame, within the rounding of that order.
SerialFrame serial_reference(const WorkBuffer& input, const RadialRaySettings& settings)
{
    FakeHost host(1);
    WorkBuffer image = input;
    Filter filter(host, image.view(), image.view(), HostFloatView{}, settings);
    const RayFan& fan = filter.fan();
    const int entries = fan.longest_ray() + 6;
    std::vector<ArithPixel<1>> prefix(entries);
    const Filter::RayArrays arrays{prefix.data()};
    return serial_frame(input.width, input.height, fan.origin_x(), fan.origin_y(),
                        [&](int side, const PlainSink& sink) {
                            trace_side_rays(fan, side, [&](const FanRay& ray) {
                                filter.trace_ray(ray, arrays, sink);
                            });
                        });
}

bool all_finite(const WorkBuffer& image)
{
    for (const FloatWork& p : image.pixels)
        if (!std::isfinite(p.r) || !std::isfinite(p.g) || !std::isfinite(p.b) || !std::isfinite(p.a))
            return false;
    return true;
}

struct OriginCase {
    const char* name;
    int ox, oy;
    double start;
};

// Inside, on the border, outside on each side and beyond corners, and far outside.
const OriginCase origin_cases[] = {
    {"centre", 14, 8, 0.5},
    {"inside off centre, window ahead", 5, 13, -0.5},
    {"inside, window centred", 22, 3, 0.0},
    {"top-left corner pixel", 0, 0, 0.5},
    {"bottom-right corner pixel", 28, 16, 0.5},
    {"on the right border", 28, 9, 0.5},
    {"left of the image", -7, 6, 0.5},
    {"above the image", 11, -5, 0.5},
    {"below the image", 20, 30, -0.5},
    {"beyond the top-right corner", 40, -9, 0.5},
    {"beyond the bottom-left corner", -3, 19, 0.0},
    {"far outside", 1000000, -3000000, 0.5},
    {"at the integer limits", std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 0.5},
};

TEST(RadialBlurFilter, RendersOneFrameOnAnyWorkerCountNearTheSerialOrder)
{
    expect_near_the_serial_order<Filter>(serial_reference);
}

TEST(RadialBlurFilter, TakesMemoryInProportionToTheFrame)
{
    expect_memory_in_proportion_to_the_frame<WorkBuffer>([](WorkBuffer& image, FakeHost& host) {
        return run_with(settings_at(image.width / 2, image.height / 2))(image, host);
    });
}

TEST(RadialBlurFilter, RepeatedRendersGiveTheSameBits)
{
    WorkBuffer input(64, 48);
    input.pattern();
    const RadialRaySettings settings = settings_at(30, 20, 0.25, 0.8);
    const PassResult first = render(input, settings, 8);
    for (int k = 0; k < 5; ++k)
        EXPECT_TRUE(render(input, settings, 8).image.same_bits(first.image));
}

TEST(RadialBlurFilter, UniformImageStaysUniform)
{
    // The window [i - K, i] with strength <= 1 and the origin inside never leaves the ray, so
    // every window mean and every weighted mean of them is the uniform value.
    WorkBuffer input(31, 19);
    input.fill(0.25f, 0.5f, 0.75f, 1.0f);
    for (const OriginCase& c : {OriginCase{"centre", 15, 9, 0.5}, OriginCase{"corner", 0, 18, 0.5},
                                OriginCase{"edge", 30, 4, 0.5}}) {
        SCOPED_TRACE(c.name);
        for (double strength : {0.0, 0.4, 1.0}) {
            const PassResult run = render(input, settings_at(c.ox, c.oy, c.start, strength), 4);
            ASSERT_EQ(run.status, 0);
            for (const FloatWork& p : run.image.pixels) {
                ASSERT_NEAR(p.r, 0.25, 1e-5);
                ASSERT_NEAR(p.g, 0.5, 1e-5);
                ASSERT_NEAR(p.b, 0.75, 1e-5);
                ASSERT_NEAR(p.a, 1.0, 1e-5);
            }
        }
    }
}

TEST(RadialBlurFilter, UniformImageStaysUniformForAnyOriginAndShape)
{
    // Strength 0 (every position keeps its own sample) for every origin; for origins inside,
    // also windows behind the position that never leave the ray (start 0.5, strength <= 1).
    // Every pixel, the corners included, must come back with the uniform value.
    for (const UniformCase& c : uniform_cases) {
        WorkBuffer input(c.width, c.height);
        input.fill(0.25f, 0.5f, 0.75f, 1.0f);
        const bool inside = c.ox >= 0 && c.ox < c.width && c.oy >= 0 && c.oy < c.height;
        for (double strength : {0.0, 0.5, 1.0}) {
            if (strength > 0 && !inside)
                continue;
            RadialRaySettings settings = settings_at(c.ox, c.oy, 0.5, strength);
            settings.holdout_radius = 2.9;
            for (int workers : {1, 4}) {
                SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " origin " << c.ox
                                                  << "," << c.oy << " strength " << strength << ", "
                                                  << workers << " workers");
                const PassResult run = render(input, settings, workers);
                ASSERT_EQ(run.status, 0);
                for (int y = 0; y < c.height; ++y)
                    for (int x = 0; x < c.width; ++x) {
                        const FloatWork& p = run.image.at(x, y);
                        ASSERT_NEAR(p.r, 0.25, 1e-5) << x << "," << y;
                        ASSERT_NEAR(p.g, 0.5, 1e-5) << x << "," << y;
                        ASSERT_NEAR(p.b, 0.75, 1e-5) << x << "," << y;
                        ASSERT_NEAR(p.a, 1.0, 1e-5) << x << "," << y;
                    }
            }
        }
    }
}

TEST(RadialBlurFilter, BrightDotStreaksAlongTheRayAsStartSays)
{
    // Origin and dot on one row: the rays through the dot run along that row.
    WorkBuffer input(41, 21);
    input.fill(0, 0, 0, 0);
    input.at(25, 10) = FloatWork{1.0f, 1.0f, 1.0f, 1.0f};
    struct Case {
        double start;
        bool outward;
    };
    for (const Case& c : {Case{0.5, true}, Case{-0.5, false}}) {
        SCOPED_TRACE(::testing::Message() << "start " << c.start);
        const PassResult run = render(input, settings_at(10, 10, c.start, 1.0), 4);
        ASSERT_EQ(run.status, 0);
        const float beyond = run.image.at(32, 10).r;  // farther from the origin than the dot
        const float before = run.image.at(19, 10).r;  // between the origin and the dot
        if (c.outward) {
            EXPECT_GT(beyond, 0.01f);
            EXPECT_EQ(before, 0.0f);
        } else {
            EXPECT_GT(before, 0.01f);
            EXPECT_EQ(beyond, 0.0f);
        }
        // Off the line through the origin and the dot nothing lights up.
        EXPECT_EQ(run.image.at(32, 2).r, 0.0f);
        EXPECT_EQ(run.image.at(19, 18).r, 0.0f);
    }
}

TEST(RadialBlurFilter, EmptyFramesSucceedWithoutAllocating)
{
    expect_empty_frames_succeed_without_allocating<Filter>(settings_at(1, 1),
                                                           {{0, 5}, {7, 0}, {0, 0}});
}

// The pixel is the frame's one border pixel and the origin: one ray of one position, whose
// window is the pixel itself (it became transparent black while no side ran a ray there).
TEST(RadialBlurFilter, SinglePixelImageBlursToItself)
{
    WorkBuffer input(1, 1);
    input.fill(0.75f, 0.5f, 0.25f, 1.0f);
    const PassResult run = render(input, settings_at(0, 0), 4);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(run.image.at(0, 0).r, 0.75f);
    EXPECT_EQ(run.image.at(0, 0).g, 0.5f);
    EXPECT_EQ(run.image.at(0, 0).b, 0.25f);
    EXPECT_EQ(run.image.at(0, 0).a, 1.0f);
}

TEST(RadialBlurFilter, NonFinitePixelsCountAsZero)
{
    expect_non_finite_pixels_count_as_zero<Filter>(settings_at(11, 7, 0.0, 0.6));
}

TEST(RadialBlurFilter, FailuresLeaveTheImageUntouchedAndReleaseEverything)
{
    expect_failures_leave_image_untouched<Filter>({
        {"abort at the first ray", 0, 1, QuorvaneHost::status_abort},
        {"abort during the rays", 0, 20, QuorvaneHost::status_abort},
    });
}

TEST(RadialBlurFilter, AbsurdParametersStayFiniteAndInsideTheImage)
{
    WorkBuffer input(19, 13);
    input.pattern();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double start, strength, holdout;
    };
    for (const Case& c : {Case{0.5, 1e300, 0}, Case{-0.5, inf, 0}, Case{1e300, 2, -1e300},
                          Case{0.5, nan, 0}, Case{nan, 1, nan}, Case{0, -5, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.start << " " << c.strength << " " << c.holdout);
        for (const OriginCase& o : {origin_cases[0], origin_cases[11], origin_cases[12]}) {
            RadialRaySettings s = settings_at(o.ox, o.oy, c.start, c.strength);
            s.holdout_radius = c.holdout;
            const PassResult run = render(input, s, 4);
            ASSERT_EQ(run.status, 0);
            EXPECT_TRUE(all_finite(run.image));
            expect_within_order_bound(run.image, serial_reference(input, s).image);
        }
    }
}

TEST(RadialBlurFilter, ReportsEveryRayAndRowOnce)
{
    const int w = 13, h = 9;
    WorkBuffer input(w, h);
    input.pattern();
    FakeHost host(4);
    host.record_progress(true);
    ASSERT_EQ(render(input, settings_at(6, 4), 4, &host).status, 0);
    // The rays and the normalisation count 2W + 2H - 4 + H steps of the pass's window 2W + 3H,
    // each step once; nothing else reports.
    const int total = 2 * w + 3 * h;
    std::vector<int> seen(total, 0);
    for (const FakeHost::ProgressCall& call : host.progress_record()) {
        ASSERT_EQ(call.total, total * 6);
        ASSERT_GE(call.done, total * 4);
        ASSERT_LT(call.done, total * 5);
        ++seen[call.done - total * 4];
    }
    for (int k = 0; k < total; ++k)
        EXPECT_EQ(seen[k], k < 2 * w + 3 * h - 4 ? 1 : 0) << k;
}

}  // namespace
