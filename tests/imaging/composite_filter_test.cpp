// CompositeFilter against the plain per-pixel sequence of blocks, for the step lists of the three
// effects that composite (every step with bilinear sampling; an aligned sample with no tint, no
// contrast and no clamp after the channel weights; a per-pixel weight), every blend mode, every
// gamma variant and per-frame switch, images placed anywhere in the frame; the float powers over
// a whole frame; the rows, chunks and progress; an abort.

#include "imaging/composite_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/gamma_table.h"
#include "tests/common/fake_host.h"
#include "tests/imaging/test_images.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// The highlight bloom's list: the work pixel itself, no light colour, no contrast, no clamp after
// the channel weights.
struct BareSteps : CompositeSteps {
    static constexpr EffectSampling sampling = EffectSampling::aligned;
    static constexpr bool light_color = false;
    static constexpr bool contrast = false;
    static constexpr bool clamp_after_channel_control = false;
};

// Every step and a weight that falls with the distance from a frame point, as a falloff does.
struct WeightedSteps : CompositeSteps {
    static constexpr bool weighted = true;
    double origin_x = 2.0;
    double origin_y = 1.0;
    double weight(std::int64_t x, std::int64_t y) const
    {
        const double d = std::sqrt((x - origin_x) * (x - origin_x) + (y - origin_y) * (y - origin_y));
        return d < 6.0 ? 1.0 - d / 6.0 : 0.0001;
    }
};

// The steps a policy names, as plain values for the reference loop.
struct StepList {
    EffectSampling sampling;
    bool weighted;
    bool light_color;
    bool contrast;
    bool clamp_after_channel_control;
};

template <class Steps>
StepList step_list()
{
    return StepList{Steps::sampling, Steps::weighted, Steps::light_color, Steps::contrast,
                    Steps::clamp_after_channel_control};
}

// Where the plain loop's float powers come from: the maths library's pow per value, or
// pow_span and rec709_encode_span over one value at a time (the filter's powers, which give a
// value the same bits alone as among others).
enum class FloatPowers { library, span };

// The float gamma through the span powers, one pixel at a time.
void span_gamma(ArithPixel<1>& E, double inverse_gamma, bool encode)
{
    clamp_gamma_input(E);
    double colour[3] = {E.r, E.g, E.b};
    if (gamma_is_zero(inverse_gamma)) {
        for (double& c : colour)
            c = gamma_zero_step(c);
    } else if (inverse_gamma != 1.0) {
        pow_span(colour, colour, 3, inverse_gamma);
    }
    if (encode)
        rec709_encode_span(colour, colour, 3);
    E.r = colour[0];
    E.g = colour[1];
    E.b = colour[2];
    E.raise_alpha();
    E.unpremultiply();
}

// The composite as a plain loop: one pixel at a time, every block called per pixel, every
// per-frame choice tested per pixel, the float powers from `powers`.
template <class Pixel, class Steps>
void reference_composite(const CompositeSettings& s, const Steps& steps,
                         const PixelArray<WorkPixelOf<Pixel>>& work,
                         const PixelArray<Pixel>& source, const PixelArray<Pixel>& output,
                         FloatPowers powers = FloatPowers::library)
{
    constexpr int Max = Pixel::max_value;
    using Arith = ArithPixelOf<Pixel>;
    const StepList list = step_list<Steps>();
    for (int y = 0; y < output.height; ++y) {
        for (int x = 0; x < output.width; ++x) {
            const std::int64_t fx = std::int64_t(x) + output.x;
            const std::int64_t fy = std::int64_t(y) + output.y;
            Arith E;
            if (list.sampling == EffectSampling::bilinear) {
                E = work.sample_bilinear(double(fx - work.x) + s.sample_offset_x,
                                         double(fy - work.y) + s.sample_offset_y);
            } else if (work.contains(fx - work.x, fy - work.y)) {
                E = load_pixel(work.pixel(fx - work.x, fy - work.y));
            }
            E.r *= s.intensity;
            E.g *= s.intensity;
            E.b *= s.intensity;
            E.a *= s.intensity;
            if constexpr (Steps::weighted) {
                const double w = steps.weight(fx, fy);
                E.r *= w;
                E.g *= w;
                E.b *= w;
                E.a *= w;
            }
            if (list.light_color)
                apply_light_color<Max>(E, s.light_color.low, s.light_color.high,
                                       s.light_color.color_balance);
            if (list.contrast)
                apply_contrast<Max>(E, s.contrast);
            clamp_effect_pixel<Max>(E);
            if constexpr (Max == 1) {
                if (powers == FloatPowers::span) {
                    span_gamma(E, s.inverse_gamma, s.rec709_encode);
                } else if (s.inverse_gamma == 1.0) {
                    clamp_gamma_input(E);
                    if (s.rec709_encode)
                        E.rec709_encode();
                    E.raise_alpha();
                    E.unpremultiply();
                } else {
                    apply_gamma(E, s.inverse_gamma, s.rec709_encode);
                }
            } else {
                apply_gamma<Max>(E, s.gamma_table);
            }
            if (s.channel_control.enabled) {
                apply_channel_control<Max>(E, s.channel_control.red, s.channel_control.green,
                                           s.channel_control.blue, s.channel_control.alpha);
                if (list.clamp_after_channel_control)
                    clamp_effect_pixel<Max>(E);
            }
            if (s.color_bias.enabled)
                apply_color_bias<Max>(E, s.color_bias.hue, s.color_bias.saturation,
                                      s.color_bias.lightness, s.color_bias.order);
            Arith S;
            if (source.contains(fx - source.x, fy - source.y))
                S = load_pixel(source.pixel(fx - source.x, fy - source.y));
            if (source.premultiplied)
                S.unpremultiply();
            blend_pixel<Max>(S, E, s.blend_mode);
            store_composite_pixel<Pixel>(S, output.row(y)[x], output.premultiplied);
        }
    }
}

// Equal bits component by component, except that any NaN matches any NaN: which NaN a sum or
// product of two NaN operands hands on follows the operand order the compiler picks for a
// commutative operation, which the source does not fix.
template <class Pixel>
::testing::AssertionResult same_bits_or_both_nan(const TestImage<Pixel>& a,
                                                 const TestImage<Pixel>& b)
{
    auto same = [](auto x, auto y) {
        return std::memcmp(&x, &y, sizeof x) == 0 ||
               (std::isnan(double(x)) && std::isnan(double(y)));
    };
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const Pixel& p = a.at(x, y);
            const Pixel& q = b.at(x, y);
            if (!same(p.r, q.r) || !same(p.g, q.g) || !same(p.b, q.b) || !same(p.a, q.a))
                return ::testing::AssertionFailure() << "pixel " << x << ", " << y;
        }
    return ::testing::AssertionSuccess();
}

// A work image holding values beyond full scale, zero alpha, NaN, infinities and -0.
template <int Max>
TestImage<WorkPixel<Max>> varied_work(int w, int h)
{
    TestImage<WorkPixel<Max>> work(w, h);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -0.0f, 0.0f, float(Max),
                              -0.3f * Max, 1.7f * Max};
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xffff) / 65535.0;
    };
    for (int i = 0; i < w * h; ++i) {
        WorkPixel<Max>& p = work.at(i % w, i / w);
        p.a = float(next() * Max);
        p.r = float(next() * p.a * 1.2);
        p.g = float(next() * p.a);
        p.b = float(next() * Max * 1.1 - 0.05 * Max);
        if (i % 5 == 0)
            p.a = 0.0f;
        if (i % 7 == 3)
            p.r = specials[(i / 7) % 7];
        if (i % 11 == 4)
            p.a = specials[(i / 11) % 7];
    }
    return work;
}

// Smooth colours with sharp edges and alpha in quarter steps, as a host image.
template <class Pixel>
TestImage<Pixel> varied_source(int w, int h)
{
    const double m = Pixel::max_value;
    TestImage<Pixel> source(w, h, Pixel{}, RowOrder::bottom_up);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source.at(x, y) = make_pixel<Pixel>(m * x / w, m * y / h,
                                                m * (((x / 3 + y / 2) % 2) * 0.8 + 0.1),
                                                m * ((x * 3 + y) % 5) * 0.25);
    return source;
}

// Where the three images lie in the frame: the output's corner, then the work image's and the
// source's corners relative to it.
struct Placement {
    int output_x, output_y;
    int work_dx, work_dy;
    int source_dx, source_dy;
};

// Every blend mode (and two values outside the choice), the gamma variants and the per-frame
// switches of `Steps` over `placements`: the filter gives the plain loop's bits.
// Rows of `w` pixels (the filter runs them in spans and groups of pixels: a width that is no
// multiple of either checks the ends); the float powers of the plain loop from `powers`.
template <class Pixel, class Steps>
void check_against_plain_loop(const Placement* placements, int placement_count, int flag_count,
                              int w = 11, FloatPowers powers = FloatPowers::library)
{
    constexpr int Max = Pixel::max_value;
    using Work = WorkPixelOf<Pixel>;
    constexpr int h = 6;
    TestImage<Work> work = varied_work<Max>(w, h);
    TestImage<Pixel> source = varied_source<Pixel>(w - 2, h - 1);
    struct GammaCase {
        double inverse_gamma;
        bool encode;
    };
    const GammaCase gammas[] = {{1.0, true}, {1.0, false}, {1.0 / 2.2, true}, {inf, false},
                                {2.0, true}};
    constexpr int gamma_count = sizeof(gammas) / sizeof(gammas[0]);
    std::vector<float> tables[gamma_count];
    if constexpr (Max != 1)
        for (int k = 0; k < gamma_count; ++k) {
            tables[k].resize(gamma_table_size);
            fill_gamma_table(tables[k].data(), gammas[k].inverse_gamma, gammas[k].encode, Max);
        }
    const double offsets[][2] = {{-0.5, 0.5}, {0.5, -0.5}, {0.25, -0.125}, {0.0, 0.0}};
    FakeHost host(1);
    int combination = 0;
    for (int mode = 0; mode <= blend_mode_count + 1; ++mode)
        for (int g = 0; g < gamma_count; ++g)
            for (int flags = 0; flags < flag_count; ++flags, ++combination) {
                const GammaCase& gamma = gammas[g];
                CompositeSettings s;
                s.blend_mode = mode;
                s.inverse_gamma = gamma.inverse_gamma;
                s.rec709_encode = gamma.encode;
                s.channel_control = ChannelControlSettings{(flags & 1) != 0, 0.5, 1.25, 1.0, 0.75};
                s.color_bias.enabled = flags & 2;
                s.color_bias.hue = 0.2;
                s.color_bias.saturation = combination % 2 ? 0.4 : -0.3;
                s.color_bias.lightness = -0.1;
                s.color_bias.order = combination % 3 == 1 ? SaturationDampingOrder::expanded
                                                          : SaturationDampingOrder::factored;
                s.intensity = combination % 3 == 0 ? 1.0 : 1.6;
                s.contrast = combination % 4 == 1 ? 0.3 : 0.0;
                s.light_color.color_balance = combination % 5 == 2 ? -0.4 : 0.2;
                s.light_color.low = RgbColor{0.5, 1.0, 1.5};
                s.light_color.high = RgbColor{1.2, 0.8, 1.0};
                s.sample_offset_x = offsets[combination % 4][0];
                s.sample_offset_y = offsets[combination % 4][1];
                s.gamma_table = tables[g].data();  // null at float
                const Placement& at = placements[combination % placement_count];
                PixelArray<Work> work_view = work.view(true);
                work_view.x = at.output_x + at.work_dx;
                work_view.y = at.output_y + at.work_dy;
                PixelArray<Pixel> source_view = source.view((flags & 4) != 0);
                source_view.x = at.output_x + at.source_dx;
                source_view.y = at.output_y + at.source_dy;

                TestImage<Pixel> expected(w, h, Pixel{}, RowOrder::bottom_up);
                TestImage<Pixel> actual(w, h, Pixel{}, RowOrder::bottom_up);
                PixelArray<Pixel> expected_view = expected.view((flags & 8) != 0);
                PixelArray<Pixel> actual_view = actual.view((flags & 8) != 0);
                expected_view.x = actual_view.x = at.output_x;
                expected_view.y = actual_view.y = at.output_y;
                const Steps steps{};
                reference_composite<Pixel>(s, steps, work_view, source_view, expected_view,
                                           powers);
                CompositeFilter<Pixel, Steps>(host, source_view, work_view, actual_view, s, steps)
                    .composite_rows(0, h);
                ASSERT_TRUE(same_bits_or_both_nan(actual, expected))
                    << "mode " << mode << " inverse gamma " << gamma.inverse_gamma << " encode "
                    << gamma.encode << " flags " << flags << " combination " << combination;
            }
}

template <class Pixel>
class CompositeFilterDepths : public ::testing::Test {};
using Depths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
TYPED_TEST_SUITE(CompositeFilterDepths, Depths);

// Aligned placements and placements where the source and the work image lie off the output's
// corner, partly outside it.
const Placement placements[] = {
    {0, 0, 0, 0, 0, 0}, {3, -2, 0, 0, 0, 0}, {-4, 5, 1, -1, 2, 1}, {7, 1, -2, 1, -1, -1}};

TYPED_TEST(CompositeFilterDepths, EveryStepGivesThePlainLoopsBitsForEverySetting)
{
    check_against_plain_loop<TypeParam, CompositeSteps>(placements, 4, 16);
}

TYPED_TEST(CompositeFilterDepths, TheAlignedBareListGivesThePlainLoopsBits)
{
    check_against_plain_loop<TypeParam, BareSteps>(placements, 4, 16);
}

TYPED_TEST(CompositeFilterDepths, AWeightedListGivesThePlainLoopsBits)
{
    check_against_plain_loop<TypeParam, WeightedSteps>(placements, 4, 4);
}

TYPED_TEST(CompositeFilterDepths, RowsOfSeveralSpansGiveThePlainLoopsBitsWithTheSpanPowers)
{
    // 141 pixels: two whole spans and an end that is no whole group of pixels. At float the
    // plain loop takes the filter's span powers value by value, so every depth is compared bit
    // for bit over every mode and switch.
    check_against_plain_loop<TypeParam, CompositeSteps>(placements, 4, 16, 141,
                                                        FloatPowers::span);
    check_against_plain_loop<TypeParam, BareSteps>(placements, 4, 16, 141, FloatPowers::span);
    check_against_plain_loop<TypeParam, WeightedSteps>(placements, 4, 4, 141, FloatPowers::span);
}

// Distance in units in the last place between two floats of one sign.
std::int64_t float_ulps(float a, float b)
{
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    return ia > ib ? std::int64_t(ia) - ib : std::int64_t(ib) - ia;
}

TEST(CompositeFilter, FloatPowersOverAWholeFrameStoreTheLibraryPowsFloatsOrOneUnitOff)
{
    // A 1920 x 1080 float frame of smooth colour, some beyond full scale, some alpha 0, in eight
    // bands of rows, each composited with other settings (gamma and its encode, intensity,
    // contrast, channels, bias, blend). The filter raises the colour over spans of pixels; the
    // plain loop takes the library's pow per value. Every stored value must be the plain loop's
    // or one unit in the last place from it, and fewer than one pixel in a million may differ.
    using Work = WorkPixel<1>;
    constexpr int w = 1920;
    constexpr int h = 1080;
    TestImage<Work> work(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Work& p = work.at(x, y);
            const double u = double(x) / w;
            const double v = double(y) / h;
            p.a = (x + 3 * y) % 97 == 0 ? 0.0f
                                        : float(0.35 + 0.65 * std::fabs(std::sin(7 * u + v)));
            p.r = float(p.a * (0.02 + 1.1 * u * v));
            p.g = float(p.a * std::fabs(std::cos(11 * u - 5 * v)));
            p.b = float(p.a * (1.3 - v) * (0.5 + 0.5 * std::sin(23 * u)));
        }
    TestImage<PixelFloat> source = varied_source<PixelFloat>(w, h);

    struct Band {
        double inverse_gamma;
        bool encode;
        double intensity, contrast;
        bool channels, bias;
        int blend_mode;
    };
    const Band bands[] = {
        {1.0, true, 1.0, 0.0, false, false, blend_mode_none_replace},
        {1.0 / 2.2, true, 1.0, 0.0, false, false, 1},
        {2.0, false, 1.3, 0.2, false, false, 5},
        {1.0, true, 1.7, -0.3, true, false, 12},
        {0.8, true, 0.6, 0.0, false, true, 23},
        {1.0 / 1.8, false, 1.0, 0.4, true, true, 3},
        {1.0, true, 2.5, 0.0, false, false, 8},
        {3.0, true, 1.1, 0.1, true, false, 17},
    };
    constexpr int band_count = sizeof(bands) / sizeof(bands[0]);
    TestImage<PixelFloat> expected(w, h, PixelFloat{}, RowOrder::bottom_up);
    TestImage<PixelFloat> actual(w, h, PixelFloat{}, RowOrder::bottom_up);
    FakeHost host(1);
    for (int b = 0; b < band_count; ++b) {
        const Band& band = bands[b];
        CompositeSettings s;
        s.inverse_gamma = band.inverse_gamma;
        s.rec709_encode = band.encode;
        s.intensity = band.intensity;
        s.contrast = band.contrast;
        s.channel_control = ChannelControlSettings{band.channels, 0.7, 1.0, 1.2, 1.0};
        s.color_bias.enabled = band.bias;
        s.color_bias.hue = 0.1;
        s.color_bias.saturation = 0.3;
        s.blend_mode = band.blend_mode;
        s.sample_offset_x = 0.25;
        const int first = h * b / band_count;
        const int end = h * (b + 1) / band_count;
        // The plain loop over the band's rows alone: views of those rows, placed where they lie.
        auto rows = [first, end](auto view) {
            view.data = view.row(first);
            view.height = end - first;
            view.y += first;
            return view;
        };
        reference_composite<PixelFloat>(s, CompositeSteps{}, work.view(true),
                                        rows(source.view()), rows(expected.view()));
        CompositeFilter<PixelFloat>(host, source.view(), work.view(true), actual.view(), s)
            .composite_rows(first, end);
    }
    std::int64_t differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PixelFloat& e = expected.at(x, y);
            const PixelFloat& a = actual.at(x, y);
            const std::int64_t worst =
                std::max(std::max(float_ulps(a.r, e.r), float_ulps(a.g, e.g)),
                         std::max(float_ulps(a.b, e.b), float_ulps(a.a, e.a)));
            ASSERT_LE(worst, 1) << "pixel " << x << ", " << y;
            differing += worst != 0;
        }
    EXPECT_LT(differing * 1000000, std::int64_t(w) * h);
}

TEST(CompositeFilter, DealsTheRestOfTheRowsToTheLastChunkAndReportsEveryRowInItsPass)
{
    // 7 rows on 3 workers: chunks of rows 0-1, 2-3 and 4-6, each row reported as row + 7 x 5 of
    // 7 x 6, whatever the number of chunks.
    TestImage<WorkPixel<255>> work(4, 7);
    TestImage<Pixel8> source = varied_source<Pixel8>(4, 7);
    TestImage<Pixel8> output(4, 7, Pixel8{}, RowOrder::bottom_up);
    std::vector<float> table(gamma_table_size);
    fill_gamma_table(table.data(), 1.0, false, 255);
    CompositeSettings settings;
    settings.gamma_table = table.data();
    FakeHost host(3);
    host.record_progress(true);
    ASSERT_EQ(CompositeFilter<Pixel8>(host, source.view(), work.view(), output.view(), settings)
                  .render(5, 6),
              host.status_ok());
    std::vector<int> done;
    for (const auto& call : host.progress_record()) {
        EXPECT_EQ(call.total, 42);
        done.push_back(call.done);
    }
    std::sort(done.begin(), done.end());
    EXPECT_EQ(done, (std::vector<int>{35, 36, 37, 38, 39, 40, 41}));
    EXPECT_EQ(host.allocation_calls(), 0);

    // An output without pixels renders nothing and reports nothing.
    FakeHost idle(3);
    idle.record_progress(true);
    TestImage<Pixel8> empty(0, 0);
    EXPECT_EQ(CompositeFilter<Pixel8>(idle, source.view(), work.view(), empty.view(), settings)
                  .render(5, 6),
              idle.status_ok());
    EXPECT_EQ(idle.progress_calls(), 0);
}

TEST(CompositeFilter, AnAbortEndsTheChunkAfterTheRowItWasReportedFor)
{
    // One worker: rows in order, the abort answered to row 2's report.
    TestImage<WorkPixel<1>> work(3, 6, make_pixel<WorkPixel<1>>(0.5, 0.5, 0.5, 1.0));
    TestImage<PixelFloat> source(3, 6, make_pixel<PixelFloat>(0, 0, 0, 0), RowOrder::bottom_up);
    const PixelFloat stale = make_pixel<PixelFloat>(9, 9, 9, 9);
    TestImage<PixelFloat> output(3, 6, stale, RowOrder::bottom_up);
    FakeHost host(1);
    host.abort_at_progress(3);
    EXPECT_EQ(CompositeFilter<PixelFloat>(host, source.view(), work.view(true), output.view(),
                                          CompositeSettings{})
                  .render(0, 1),
              QuorvaneHost::status_abort);
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(output.at(1, y).r == stale.r, y > 2) << "row " << y;
}

}  // namespace
