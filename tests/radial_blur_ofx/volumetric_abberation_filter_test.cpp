#include "radial_blur_ofx/volumetric_abberation_filter.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "radial_blur_ofx/radial_blur_filter.h"
#include "tests/common/fake_host.h"
#include "tests/radial_blur_ofx/radial_ray_pass_fixture.h"

namespace {

using Chromatic = VolumetricAbberationFilter<FloatView, HostFloatView>;
using Plain = RadialBlurFilter<FloatView, HostFloatView>;
using Arith = ArithPixel<1>;

template <class Filter = Chromatic>
PassResult render(const WorkBuffer& input, const RadialRaySettings& settings, int workers,
                  FakeHost* shared_host = nullptr)
{
    return render_pass<Filter>(input, settings, workers, shared_host);
}

// Five zeroed arrays for one chunk's rays.
struct Arrays {
    explicit Arrays(int entries)
        : samples(entries), prefix(entries), prefix2(entries), suffix(entries), suffix2(entries)
    {
    }
    Chromatic::RayArrays view()
    {
        return {samples.data(), prefix.data(), prefix2.data(), suffix.data(), suffix2.data()};
    }
    std::vector<Arith> samples, prefix, prefix2, suffix, suffix2;
};

// The pass in the serial order of the sides, through the filter's own ray maths: every threaded
// run gives one frame, within the rounding of that order.
SerialFrame serial_reference(const WorkBuffer& input, const RadialRaySettings& settings)
{
    FakeHost host(1);
    WorkBuffer image = input;
    Chromatic filter(host, image.view(), image.view(), HostFloatView{}, settings);
    const RayFan& fan = filter.fan();
    Arrays arrays(fan.longest_ray() + 6);
    return serial_frame(input.width, input.height, fan.origin_x(), fan.origin_y(),
                        [&](int side, const PlainSink& sink) {
                            trace_side_rays(fan, side, [&](const FanRay& ray) {
                                filter.trace_ray(ray, arrays.view(), sink);
                            });
                        });
}

struct OriginCase {
    const char* name;
    int ox, oy;
};

const OriginCase origin_cases[] = {
    {"centre", 14, 8},
    {"inside off centre", 5, 13},
    {"top-left corner pixel", 0, 0},
    {"on the bottom border", 9, 16},
    {"left of the image", -7, 6},
    {"below the image", 20, 30},
    {"beyond the top-right corner", 40, -9},
    {"far outside", -2000000, 5000000},
    {"at the integer limits", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()},
};

TEST(VolumetricAbberationFilter, RendersOneFrameOnAnyWorkerCountNearTheSerialOrder)
{
    expect_near_the_serial_order<Chromatic>(serial_reference);
}

TEST(VolumetricAbberationFilter, TakesMemoryInProportionToTheFrame)
{
    expect_memory_in_proportion_to_the_frame<WorkBuffer>([](WorkBuffer& image, FakeHost& host) {
        return run_pass_with<Chromatic>(settings_at(image.width / 2, image.height / 2))(image,
                                                                                      host);
    });
}

TEST(VolumetricAbberationFilter, ZeroSpreadEqualsThePlainPass)
{
    // With K = 0 every segment mean is the position's own sample in every channel. Alpha is the
    // same prefix difference as the plain pass's, bit for bit; R, G and B reach it through the
    // second prefix and suffix tables, so they agree to their rounding. Rows and columns 0 and 1
    // are left out: there the chromatic pass also splats positions a hair outside (truncation),
    // which the plain pass skips.
    WorkBuffer input(31, 21);
    input.pattern();
    for (const OriginCase& c : {origin_cases[0], origin_cases[1], origin_cases[4]}) {
        for (bool zero_by_holdout : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (zero_by_holdout ? ", holdout" : ""));
            RadialRaySettings s = settings_at(c.ox, c.oy, 0.5, zero_by_holdout ? 3.0 : 0.0);
            if (zero_by_holdout)
                s.holdout_radius = 1e6;  // beyond every distance
            const PassResult chromatic = render(input, s, 4);
            const PassResult plain = render<Plain>(input, s, 4);
            ASSERT_EQ(chromatic.status, 0);
            ASSERT_EQ(plain.status, 0);
            for (int y = 2; y < input.height; ++y)
                for (int x = 2; x < input.width; ++x) {
                    const FloatWork& a = chromatic.image.at(x, y);
                    const FloatWork& b = plain.image.at(x, y);
                    ASSERT_NEAR(a.r, b.r, 1e-6) << x << "," << y;
                    ASSERT_NEAR(a.g, b.g, 1e-6) << x << "," << y;
                    ASSERT_NEAR(a.b, b.b, 1e-6) << x << "," << y;
                    ASSERT_EQ(a.a, b.a) << x << "," << y;
                }
        }
    }
}

TEST(VolumetricAbberationFilter, UniformImageStaysUniformWithoutFringes)
{
    // Every segment mean of equal samples is that sample, and windows cut by the ray's ends are
    // averaged over what lies on the ray: no channel drifts, whatever the window. Rows and columns
    // 0 and 1 are left out: a position up to a pixel outside splats weights above 1 on pixel 0
    // and below 0 on pixel 1 (truncation), and where those nearly cancel the normalisation
    // divides two rounded sums of almost nothing.
    WorkBuffer input(27, 19);
    input.fill(0.25f, 0.5f, 0.75f, 1.0f);
    for (const OriginCase& c : origin_cases) {
        for (double start : {0.5, 0.0, -0.5}) {
            for (bool invert : {false, true}) {
                SCOPED_TRACE(::testing::Message() << c.name << " start " << start << " " << invert);
                const PassResult run = render(input, settings_at(c.ox, c.oy, start, 1.5, invert), 4);
                ASSERT_EQ(run.status, 0);
                for (int y = 2; y < input.height; ++y)
                    for (int x = 2; x < input.width; ++x) {
                        const FloatWork& p = run.image.at(x, y);
                        if (p.a == 0.0f)
                            continue;  // a pixel no ray reached (origins outside)
                        ASSERT_NEAR(p.r, 0.25, 1e-5) << x << "," << y;
                        ASSERT_NEAR(p.g, 0.5, 1e-5) << x << "," << y;
                        ASSERT_NEAR(p.b, 0.75, 1e-5) << x << "," << y;
                        ASSERT_NEAR(p.a, 1.0, 1e-5) << x << "," << y;
                    }
            }
        }
    }
}

TEST(VolumetricAbberationFilter, UniformImageStaysUniformEverywhereForAnyOriginAndShape)
{
    // Strength 0: every position keeps its own sample in every segment. Every pixel, the corners
    // and the edges included, must be reached and come back with the uniform value; on rows and
    // columns 0 and 1 within 5 %, as the weights above 1 and below 0 of positions up to a pixel
    // outside (truncation) nearly cancel there, and the normalisation divides two rounded sums of
    // little, whose rounding any order of the additions shows (an unreached pixel comes back 0,
    // far outside that).
    for (const UniformCase& c : uniform_cases) {
        WorkBuffer input(c.width, c.height);
        input.fill(0.25f, 0.5f, 0.75f, 1.0f);
        for (int workers : {1, 4}) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " origin " << c.ox
                                              << "," << c.oy << ", " << workers << " workers");
            const PassResult run = render(input, settings_at(c.ox, c.oy, 0.5, 0.0), workers);
            ASSERT_EQ(run.status, 0);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x) {
                    const FloatWork& p = run.image.at(x, y);
                    const double scale = x < 2 || y < 2 ? 5e-2 : 1e-5;
                    ASSERT_NEAR(p.r, 0.25, 0.25 * scale) << x << "," << y;
                    ASSERT_NEAR(p.g, 0.5, 0.5 * scale) << x << "," << y;
                    ASSERT_NEAR(p.b, 0.75, 0.75 * scale) << x << "," << y;
                    ASSERT_NEAR(p.a, 1.0, scale) << x << "," << y;
                }
        }
    }
}

TEST(VolumetricAbberationFilter, BrightDotSplitsIntoColoursAsInvertGradientSays)
{
    // Window [2, i] behind position i; the dot sits about 30 % along the window of the pixel
    // examined, in the second of the five segments: blue (segments 1 to 3) sees it, red (the
    // far segments) does not. "invert gradient" mirrors the bands.
    WorkBuffer input(61, 21);
    input.fill(0, 0, 0, 0);
    input.at(20, 10) = FloatWork{1.0f, 1.0f, 1.0f, 1.0f};
    for (bool invert : {false, true}) {
        SCOPED_TRACE(invert ? "inverted" : "normal");
        const PassResult run = render(input, settings_at(5, 10, 0.5, 1.0, invert), 4);
        ASSERT_EQ(run.status, 0);
        const FloatWork& p = run.image.at(50, 10);
        EXPECT_GT(p.a, 0.0f);
        if (!invert) {
            EXPECT_GT(p.b, 0.0f);
            EXPECT_EQ(p.r, 0.0f);
        } else {
            EXPECT_GT(p.r, 0.0f);
            EXPECT_EQ(p.b, 0.0f);
        }
        EXPECT_EQ(run.image.at(50, 3).a, 0.0f);  // off the line through origin and dot
    }
}

// Records every add, in order, bit for bit.
struct RecordingSink {
    struct Add {
        int x, y;
        double r, g, b, a;
        float w;
        bool operator==(const Add& o) const
        {
            return x == o.x && y == o.y && r == o.r && g == o.g && b == o.b && a == o.a && w == o.w;
        }
    };
    std::vector<Add>* adds;
    void add(int x, int y, double r, double g, double b, double a, float w) const
    {
        adds->push_back({x, y, r, g, b, a, w});
    }
    void splat(int x, int y, int x2, int y2, double r, double g, double b, double a, double f) const
    {
        add_split(*this, x, y, x2, y2, r, g, b, a, f);
    }
};

TEST(VolumetricAbberationFilter, ShortRayAfterLongRayIgnoresTheLongRaysTables)
{
    // The suffix tables past a ray's end are read when a short segment starts between e - 1 and
    // e; a longer ray traced before by the same chunk leaves its sums there.
    WorkBuffer input(40, 12);
    input.pattern();
    FakeHost host(1);
    for (double start : {-0.5, 0.0, 0.5}) {
        // A fine sweep, so that window break points land between e - 1 and e of the short ray.
        for (double strength = 0.01; strength < 2.0; strength += 0.01) {
            SCOPED_TRACE(::testing::Message() << "start " << start << " strength " << strength);
            Chromatic filter(host, input.view(), input.view(), HostFloatView{},
                             settings_at(30, 6, start, strength));
            const RayFan& fan = filter.fan();
            const FanRay long_ray = fan.ray(0, 0);   // 31 positions
            const FanRay short_ray = fan.ray(39, 7);  // 10 positions
            ASSERT_GT(long_ray.count, 2 * short_ray.count);

            std::vector<RecordingSink::Add> fresh, reused, ignored;
            Arrays clean(fan.longest_ray() + 6);
            filter.trace_ray(short_ray, clean.view(), RecordingSink{&fresh});
            Arrays shared(fan.longest_ray() + 6);
            filter.trace_ray(long_ray, shared.view(), RecordingSink{&ignored});
            filter.trace_ray(short_ray, shared.view(), RecordingSink{&reused});
            ASSERT_EQ(fresh.size(), reused.size());
            for (std::size_t k = 0; k < fresh.size(); ++k)
                ASSERT_TRUE(fresh[k] == reused[k]) << k << ": " << fresh[k].a << " " << reused[k].a << " " << fresh[k].w << " " << reused[k].w;
        }
    }
}

TEST(VolumetricAbberationFilter, NonFinitePixelsCountAsZero)
{
    expect_non_finite_pixels_count_as_zero<Chromatic>(settings_at(11, 7, 0.0, 0.6));
}

TEST(VolumetricAbberationFilter, FailuresLeaveTheImageUntouchedAndReleaseEverything)
{
    expect_failures_leave_image_untouched<Chromatic>({
        {"abort during the rays", 0, 15 + 20, QuorvaneHost::status_abort},
    });
}

// A frame of one pixel with the origin on it is one ray of one position: the pixel keeps what a
// uniform frame of its colour gives (it became transparent black while no side ran a ray there).
TEST(VolumetricAbberationFilter, EmptyAndSinglePixelFrames)
{
    expect_empty_frames_succeed_without_allocating<Chromatic>(settings_at(0, 0), {{0, 4}, {6, 0}});
    WorkBuffer one(1, 1);
    one.fill(0.75f, 0.5f, 0.25f, 1.0f);
    WorkBuffer three(3, 3);
    three.fill(0.75f, 0.5f, 0.25f, 1.0f);
    const PassResult run = render(one, settings_at(0, 0), 4);
    const PassResult uniform = render(three, settings_at(1, 1), 4);
    ASSERT_EQ(run.status, 0);
    ASSERT_EQ(uniform.status, 0);
    const auto& got = run.image.at(0, 0);
    const auto& want = uniform.image.at(1, 1);
    EXPECT_NEAR(got.r, want.r, 1e-6f);
    EXPECT_NEAR(got.g, want.g, 1e-6f);
    EXPECT_NEAR(got.b, want.b, 1e-6f);
    EXPECT_NEAR(got.a, want.a, 1e-6f);
    EXPECT_GT(got.a, 0.99f);
}

TEST(VolumetricAbberationFilter, AbsurdParametersStayFinite)
{
    WorkBuffer input(19, 13);
    input.pattern();
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double start, strength, holdout;
    };
    for (const Case& c : {Case{0.5, 1e300, 0}, Case{-0.5, inf, 0}, Case{1e300, 2, -1e300},
                          Case{nan, 1, nan}, Case{0, -5, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.start << " " << c.strength << " " << c.holdout);
        for (const OriginCase& o : {origin_cases[0], origin_cases[7], origin_cases[8]}) {
            RadialRaySettings s = settings_at(o.ox, o.oy, c.start, c.strength);
            s.holdout_radius = c.holdout;
            const PassResult run = render(input, s, 4);
            ASSERT_EQ(run.status, 0);
            for (const FloatWork& p : run.image.pixels)
                ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) &&
                            std::isfinite(p.a));
        }
    }
}

}  // namespace
