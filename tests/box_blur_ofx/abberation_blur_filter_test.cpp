// The aberration blur: the weight profiles of its channels, the invert switches, the radius from
// the layer and its limits, and the resources, progress and window rules every filter keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "box_blur_ofx/abberation_blur_filter.h"
#include "box_blur_ofx/outside_coordinate.h"
#include "tests/box_blur_ofx/abberation_reference.h"
#include "tests/box_blur_ofx/box_blur_frame.h"
#include "tests/common/fake_host.h"

namespace {

template <class Pixel>
using View = PixelArray<Pixel>;

const int all_modes[] = {outside_border_color, outside_mirrored_image, outside_repeated_image};

BoxBlurFilterSettings chromatic(double radius_x, double radius_y, bool gamma, int mode = 1,
                                bool invert_x = false, bool invert_y = false)
{
    BoxBlurFilterSettings s;
    s.radius_x = radius_x;
    s.radius_y = radius_y;
    s.gamma_correction = gamma;
    s.outside_x = mode;
    s.outside_y = mode;
    s.invert_gradient_x = invert_x;
    s.invert_gradient_y = invert_y;
    s.offset_channel = 2;
    return s;
}

template <class Pixel>
int blur(FakeHost& host, const BoxBlurFrame<Pixel>& source, BoxBlurFrame<Pixel>& output,
         const BoxBlurFilterSettings& settings, const View<Pixel>& layer = View<Pixel>{})
{
    return AbberationBlurFilter<View<Pixel>>(host, source.view(), output.view(), layer, settings)
        .render(0, 1);
}

// ---- the profiles ----

// The sum rows of a line of n pixels with margin `margin`, read through edge mode `mode`.
struct TestLine {
    TestLine(int n, std::int64_t margin, int mode)
        : entries(2 * margin + n), index(entries), p(4 * entries), pp(4 * entries),
          s(4 * entries), ss(4 * entries), line(p.data(), pp.data(), s.data(), ss.data(), entries)
    {
        for (std::int64_t e = 0; e < entries; ++e)
            index[e] = int(outside_index(e - margin, n, mode));
    }
    void build(const std::vector<double>& values) { line.build(values.data(), index.data()); }
    // Builds the rows from n noise pixels, every value `scale` x [0, 1) + `offset`.
    std::vector<double> build_noise(int n, std::uint32_t seed, double scale, double offset)
    {
        std::vector<double> values(4 * n);
        for (double& v : values) {
            seed = seed * 1664525u + 1013904223u;
            v = double(seed >> 8) / double(1u << 24) * scale + offset;
        }
        build(values);
        return values;
    }

    std::int64_t entries;
    std::vector<int> index;
    std::vector<double> p, pp, s, ss;
    AbberationLine line;
};

// The weight of the line pixel at offset d from the output pixel at entry 43 (margin 13), radius
// 10: each channel's mix of an impulse at 30 + d.
std::vector<std::vector<double>> line_weights(bool invert)
{
    const int n = 80;
    TestLine test(n, 13, outside_border_color);
    const AbberationLine& line = test.line;
    std::vector<std::vector<double>> weights(4, std::vector<double>(25, 0.0));
    for (int d = -12; d <= 12; ++d) {
        std::vector<double> values(4 * n, 0.0);
        for (int c = 0; c < 4; ++c)
            values[4 * (30 + d) + c] = 1.0;
        test.build(values);
        double out[4];
        line.mix(43.0, 10.0, invert, out);
        for (int c = 0; c < 4; ++c)
            weights[c][d + 12] = out[c];
    }
    return weights;
}

// Expects the run of mixes of `radii` from centre `first` to be each pixel's mix, bit for bit.
void expect_run_is_each_pixels_mix(const AbberationLine& line, double first,
                                   const std::vector<double>& radii, bool invert)
{
    const int count = int(radii.size());
    std::vector<double> run(4 * radii.size());
    line.mix_run(first, radii.data(), count, invert, run.data());
    for (int j = 0; j < count; ++j) {
        double one[4];
        line.mix(first + j, radii[j], invert, one);
        ASSERT_EQ(std::memcmp(one, &run[4 * j], sizeof one), 0)
            << "pixel " << j << " of " << count << " from " << first << " radius " << radii[j]
            << " invert " << invert;
    }
}

// A run of mixes, several pixels at once, is mix for each pixel bit for bit: whole and
// fractional radii, radii below a pixel (every interval widened), 0, both switch positions,
// runs shorter than, equal to and longer than a group of lanes.
TEST(AbberationBlurFilter, ARunOfMixesIsTheMixOfEachPixelBitForBit)
{
    const int n = 97;
    const std::int64_t margin = 24;
    TestLine test(n, margin, outside_mirrored_image);
    const AbberationLine& line = test.line;
    test.build_noise(n, 5, 3.0, -0.5);
    std::uint32_t state = 5;
    for (bool invert : {false, true})
        for (int count : {1, 3, 4, 7, 64}) {
            std::vector<double> radii(count);
            for (int j = 0; j < count; ++j) {
                state = state * 1664525u + 1013904223u;
                const double u = double(state >> 8) / double(1u << 24);
                const double choices[5] = {0.0, u * 2.0, 20.0, u * 20.0, 7.5};
                radii[j] = choices[j % 5];
            }
            expect_run_is_each_pixels_mix(line, double(margin + 11), radii, invert);
        }
}

// Runs of one radius take one geometry for the whole run where it only moves with the centre:
// every such run mixes as each pixel alone does, bit for bit, whether no position rounds (whole
// and quarter radii), the run keeps to one binade, or it crosses one (then pixel by pixel).
TEST(AbberationBlurFilter, RunsOfOneRadiusMixAsEachPixelAloneBitForBit)
{
    const int n = 1500;
    const std::int64_t margin = 60;
    TestLine test(n, margin, outside_mirrored_image);
    const AbberationLine& line = test.line;
    test.build_noise(n, 9, 2.0, -0.25);
    for (double radius : {20.0, 13.7, 7.3, 0.3, 0.0, 55.5, 1.0 / 3.0, 33.25})
        for (int first : {0, 37, 500, 949, 1000, 1436})
            for (int count : {64, 17, 9})
                for (bool invert : {false, true})
                    expect_run_is_each_pixels_mix(line, double(margin + first),
                                                  std::vector<double>(count, radius), invert);
    // Runs of a whole radius move as one across binades; at 13.7 a run keeps to one binade
    // unless its positions' rounding changes where it crosses one.
    EXPECT_TRUE(AbberationLine::moves_as_one(100.0, 64, 20.0, false));
    EXPECT_TRUE(AbberationLine::moves_as_one(1000.0, 64, 20.0, true));
    EXPECT_TRUE(AbberationLine::moves_as_one(1100.0, 64, 13.7, false));
}

// A folded line mixes as its held rows do, up to rounding: lines of one to a few pixels, margins
// from the line's length to thousands of them, every edge mode and switch, radii from nothing to
// the whole margin, centres anywhere along the line.
TEST(AbberationBlurFilter, AFoldedLineMixesAsItsHeldRowsDo)
{
    std::uint32_t state = 11;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return double(state >> 8) / double(1u << 24);
    };
    for (int n : {1, 2, 7, 30})
        for (std::int64_t margin : {std::int64_t(n) + 3, std::int64_t(977), std::int64_t(40003)})
            for (int mode : all_modes) {
                SCOPED_TRACE(::testing::Message() << "n " << n << " margin " << margin << " mode "
                                                  << mode);
                TestLine held(n, margin, mode);
                std::vector<double> values(4 * n);
                for (double& v : values)
                    v = next() * 255.0;
                held.build(values);
                const std::int64_t period = mode == outside_mirrored_image ? 2 * n : n;
                std::vector<int> index(period);
                for (std::int64_t u = 0; u < period; ++u)
                    index[u] = int(outside_index(u, n, mode));
                std::vector<double> a(4 * (2 * n + 1)), b(4 * (2 * n + 1)), ends(8), spare(4);
                AbberationLine folded(a.data(), b.data(), ends.data(), spare.data(),
                                      held.entries);
                folded.fold(values.data(), index.data(), n, mode, margin);
                // The held second sums reach entries^2 / 2 times the values, and an average of
                // a short interval is their difference: their rounding, not the folding's, sets
                // the tolerance.
                const double entries = double(held.entries);
                const double tolerance = 255.0 * 0x1p-52 * entries * entries;
                for (int i = 0; i < 40; ++i) {
                    const double radius = i % 4 == 0 ? next() : next() * double(margin - 3);
                    const double centre = double(margin + std::int64_t(next() * n));
                    for (bool invert : {false, true}) {
                        double expected[4], mixed[4];
                        held.line.mix(centre, radius, invert, expected);
                        folded.mix(centre, radius, invert, mixed);
                        for (int c = 0; c < 4; ++c)
                            ASSERT_NEAR(mixed[c], expected[c], tolerance)
                                << "radius " << radius << " centre " << centre << " invert "
                                << invert << " channel " << c;
                    }
                }
            }
}

TEST(AbberationBlurFilter, ARadiusOfTenWeighsTheChannelsAsTabled)
{
    std::vector<double> red(25, 0.0), green(25, 0.0), blue(25, 0.0), alpha(25, 0.0);
    auto at = [](std::vector<double>& v, int d) -> double& { return v[d + 12]; };
    for (int d = -9; d <= -6; ++d)
        at(red, d) = 1.0 / 8.0;
    for (int d = -5; d <= -2; ++d)
        at(red, d) = (-1 - d) / 40.0;
    for (int d = 6; d <= 9; ++d)
        at(red, d) = (d - 5) / 40.0;
    for (int d = -10; d <= -7; ++d)
        at(green, d) = (d + 11) / 60.0;
    for (int d = -5; d <= 2; ++d)
        at(green, d) = 1.0 / 12.0;
    for (int d = 3; d <= 6; ++d)
        at(green, d) = (7 - d) / 60.0;
    for (int d = -2; d <= 1; ++d)
        at(blue, d) = (2 * d + 6) / 100.0;
    for (int d = 3; d <= 10; ++d)
        at(blue, d) = 1.0 / 10.0;
    for (int d = -9; d <= 10; ++d)
        at(alpha, d) = 1.0 / 20.0;
    const std::vector<std::vector<double>> weights = line_weights(false);
    const std::vector<double>* expected[4] = {&red, &green, &blue, &alpha};
    for (int c = 0; c < 4; ++c)
        for (int d = -12; d <= 12; ++d)
            EXPECT_NEAR(weights[c][d + 12], (*expected[c])[d + 12], 1e-12)
                << "channel " << c << " offset " << d;
}

TEST(AbberationBlurFilter, TheInvertSwitchMirrorsEveryProfileAboutTheBoxCentre)
{
    // The box spans offsets -9 .. 10 (the pixel at d covers (d - 1, d]), centred at 0.5. Inverted,
    // each channel's weights still add up to one and their centre of mass mirrors about 0.5;
    // the ramps land one pixel over from an exact mirror, as the rising ramp reads S, which lies
    // a pixel to the left of P.
    const std::vector<std::vector<double>> plain = line_weights(false);
    const std::vector<std::vector<double>> inverted = line_weights(true);
    for (int c = 0; c < 4; ++c) {
        double sum = 0.0;
        double plain_centre = 0.0;
        double inverted_centre = 0.0;
        for (int d = -12; d <= 12; ++d) {
            sum += inverted[c][d + 12];
            plain_centre += d * plain[c][d + 12];
            inverted_centre += d * inverted[c][d + 12];
        }
        EXPECT_NEAR(sum, 1.0, 1e-12) << c;
        EXPECT_NEAR(inverted_centre, 1.0 - plain_centre, 0.5) << c;
        if (c == 3) {
            EXPECT_EQ(inverted[c], plain[c]);  // alpha is a plain box either way
        }
    }
}

// The brightness-weighted mean column (row) of a channel along row (column) `at`.
template <class Pixel>
double centroid(const BoxBlurFrame<Pixel>& image, int channel, int at, bool along_x)
{
    double sum = 0.0;
    double weighted = 0.0;
    const int n = along_x ? image.width() : image.height();
    for (int i = 0; i < n; ++i) {
        const double v = along_x ? image.sample(i, at, channel) : image.sample(at, i, channel);
        sum += v;
        weighted += v * i;
    }
    return weighted / sum;
}

TEST(AbberationBlurFilter, AWhiteDotGetsRedAndBlueFringesOnOppositeSidesThatTheSwitchesSwap)
{
    BoxBlurFrame<PixelFloat> source(41, 41);
    source.fill(0.0, 0.0, 0.0, 1.0);
    source.set(20, 20, 1.0, 1.0, 1.0, 1.0);
    for (bool along_x : {true, false})
        for (bool invert : {false, true}) {
            SCOPED_TRACE(::testing::Message() << (along_x ? "x" : "y") << " invert " << invert);
            FakeHost host(2);
            BoxBlurFrame<PixelFloat> output(41, 41);
            const BoxBlurFilterSettings s =
                along_x ? chromatic(8.0, 0.0, false, 1, invert, false)
                        : chromatic(0.0, 8.0, false, 1, false, invert);
            ASSERT_EQ(blur(host, source, output, s), host.status_ok());
            const double red = centroid(output, 0, 20, along_x);
            const double blue = centroid(output, 2, 20, along_x);
            // Red lies past the dot, blue before it; inverted the other way round.
            EXPECT_GT(invert ? blue : red, 21.0);
            EXPECT_LT(invert ? red : blue, 19.0);
            // Nothing leaves the blurred line.
            for (int i = 0; i < 41; ++i) {
                if (i == 20)
                    continue;
                EXPECT_EQ(along_x ? output.sample(0, i, 0) : output.sample(i, 0, 0), 0.0);
            }
        }
}

template <class Pixel>
class AbberationBlurFilterTest : public ::testing::Test {};
using AllDepths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
TYPED_TEST_SUITE(AbberationBlurFilterTest, AllDepths);

TYPED_TEST(AbberationBlurFilterTest, AUniformImageStaysUniformInEveryModeAndAlphaState)
{
    using Pixel = TypeParam;
    constexpr double max = Pixel::max_value;
    for (int mode : all_modes)
        for (bool premultiplied : {true, false})
            for (bool gamma : {false, true}) {
                SCOPED_TRACE(::testing::Message() << "mode " << mode << " premultiplied "
                                                  << premultiplied << " gamma " << gamma);
                BoxBlurFrame<Pixel> source(17, 12, premultiplied);
                const double a = premultiplied ? 1.0 : 0.5;
                source.fill(0.5 * a, 0.25 * a, 0.75 * a, a);
                FakeHost host(2);
                BoxBlurFrame<Pixel> output(17, 12, premultiplied);
                ASSERT_EQ(blur(host, source, output,
                               chromatic(9.3, 33.0, gamma, mode, mode == 2, mode == 3)),
                          host.status_ok());
                // 8 and 16 bits lose some codes through the two tables (at 16 bits up to the
                // table's step times the encode's slope), and the division by a half alpha
                // doubles that.
                const double tolerance = (max == 1 ? 1e-5 : max == 255 ? 3.0 / max : 1e-3) / a;
                for (int y = 0; y < 12; ++y)
                    for (int x = 0; x < 17; ++x)
                        for (int c = 0; c < 4; ++c)
                            ASSERT_NEAR(output.sample(x, y, c), source.sample(x, y, c),
                                        tolerance)
                                << x << "," << y << " channel " << c;
            }
}

TEST(AbberationBlurFilter, ARadiusOfZeroGivesBackTheSource)
{
    BoxBlurFrame<PixelFloat> source(11, 7);
    source.noise(4, false);
    FakeHost host;
    BoxBlurFrame<PixelFloat> output(11, 7);
    ASSERT_EQ(blur(host, source, output, chromatic(0.0, 0.0, false)), host.status_ok());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 11; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(output.sample(x, y, c), source.sample(x, y, c), 1e-6);
}

TYPED_TEST(AbberationBlurFilterTest, RendersTheSameBitsOnAnyNumberOfWorkers)
{
    using Pixel = TypeParam;
    BoxBlurFrame<Pixel> source(45, 31, false);
    source.noise(7, false);
    BoxBlurFrame<Pixel> layer(30, 40, true, 5, -3);
    layer.noise(8, true);
    BoxBlurFilterSettings s = chromatic(7.5, 12.25, true, 2, true, false);
    s.offset_channel = 1;
    s.focus = 0.25;
    FakeHost one(1);
    BoxBlurFrame<Pixel> first(45, 31, false);
    ASSERT_EQ(blur(one, source, first, s, layer.view()), one.status_ok());
    for (int workers : {3, 5}) {
        FakeHost host(workers);
        BoxBlurFrame<Pixel> output(45, 31, false);
        ASSERT_EQ(blur(host, source, output, s, layer.view()), host.status_ok());
        EXPECT_TRUE(output.same_bits(first)) << workers;
    }
}

// ---- the radius from the layer ----

TEST(AbberationBlurFilter, TheLayerScalesTheRadiusWithinTheFullRadius)
{
    BoxBlurFrame<PixelFloat> source(23, 15);
    source.noise(5, true);
    const BoxBlurFilterSettings s = chromatic(6.0, 4.0, true);
    FakeHost host(2);
    BoxBlurFrame<PixelFloat> plain(23, 15);
    ASSERT_EQ(blur(host, source, plain, s), host.status_ok());
    auto with_layer = [&](float value, double focus) {
        BoxBlurFrame<PixelFloat> layer(23, 15);
        layer.fill(0.0, 0.0, 0.0, 0.0);
        for (int y = 0; y < 15; ++y)
            for (int x = 0; x < 23; ++x)
                layer.at(x, y).a = value;
        BoxBlurFilterSettings ls = s;
        ls.focus = focus;
        BoxBlurFrame<PixelFloat> output(23, 15);
        EXPECT_EQ(blur(host, source, output, ls, layer.view()), host.status_ok());
        return output;
    };
    // Strength 1 (and anything beyond it, which would read past the sum rows) is the full radius;
    // a focus below 0 counts as 0.
    EXPECT_TRUE(with_layer(1.0f, 0.0).same_bits(plain));
    EXPECT_TRUE(with_layer(5.0f, 0.0).same_bits(plain));
    EXPECT_TRUE(with_layer(-40.0f, 0.5).same_bits(plain));
    EXPECT_TRUE(with_layer(1.0f, -3.0).same_bits(plain));
    EXPECT_TRUE(with_layer(std::numeric_limits<float>::infinity(), 0.0).same_bits(plain));
    // At the focus the radius is 0.
    BoxBlurFrame<PixelFloat> zero(23, 15);
    ASSERT_EQ(blur(host, source, zero, chromatic(0.0, 0.0, true)), host.status_ok());
    EXPECT_TRUE(with_layer(0.5f, 0.5).same_bits(zero));
    // Outside a smaller layer the full radius applies.
    BoxBlurFrame<PixelFloat> corner(5, 5, true, 18, 10);
    corner.fill(0.0, 0.0, 0.0, 0.5);
    BoxBlurFilterSettings ls = s;
    ls.focus = 0.5;
    BoxBlurFrame<PixelFloat> partial(23, 15);
    ASSERT_EQ(blur(host, source, partial, ls, corner.view()), host.status_ok());
    EXPECT_TRUE(partial.same_pixel(3, 3, plain, 3, 3));
    for (int c = 0; c < 4; ++c)
        EXPECT_NEAR(partial.sample(20, 12, c), zero.sample(20, 12, c), 1e-6);
}

// ---- radii far beyond the picture: the unlimited arithmetic ----

// The largest difference between two frames, in codes at 8 and 16 bits and relative to the
// larger value (at least 1e-3 of full scale) at float.
template <class Pixel>
double largest_difference(const BoxBlurFrame<Pixel>& a, const BoxBlurFrame<Pixel>& b)
{
    constexpr double max = Pixel::max_value;
    double largest = 0.0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 4; ++c) {
                const double u = a.sample(x, y, c);
                const double v = b.sample(x, y, c);
                const double d = max == 1 ? std::fabs(u - v) /
                                                std::max(std::max(std::fabs(u), std::fabs(v)), 1e-3)
                                          : std::fabs(u - v) * max;
                largest = std::max(largest, d);
            }
    return largest;
}

TYPED_TEST(AbberationBlurFilterTest, RadiiFarBeyondThePictureRenderTheUnlimitedArithmetic)
{
    // Small pictures and radii from a few to thousands of picture lengths, every edge mode and
    // switch, straight and premultiplied, with and without a layer: the render is the unlimited
    // arithmetic's up to rounding (8 bits: a code; 16 bits: a step of the encode table, up to 9
    // codes; float: 1e-6 of the value), and up to eight picture lengths its very bits.
    using Pixel = TypeParam;
    constexpr double max = Pixel::max_value;
    const double tolerance = max == 1 ? 1e-6 : max == 255 ? 1.0 : 9.0;
    struct Case {
        int w, h;
        double rx, ry;
        bool layer;
    } cases[] = {{12, 8, 3000.0, 3000.0, false}, {9, 13, 700.0, 95.5, true},
                 {5, 3, 3.0e4, 30.25, false},     {7, 1, 64.0, 2.0e4, true},
                 {1, 6, 333.3, 10.0, false},      {10, 6, 80.0, 79.5, true},
                 {10, 6, 80.5, 3.0, false}};
    int round = 0;
    for (const Case& k : cases)
        for (int mode : all_modes) {
            ++round;
            const bool premultiplied = round % 2 == 0;
            const bool gamma = round % 3 != 0;
            SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " radius " << k.rx << ","
                                              << k.ry << " mode " << mode << " premultiplied "
                                              << premultiplied << " gamma " << gamma);
            BoxBlurFrame<Pixel> source(k.w, k.h, premultiplied);
            source.noise(round, false);
            BoxBlurFrame<Pixel> layer(k.w + 2, k.h, true, -1, 0);
            layer.noise(round + 50, true);
            BoxBlurFilterSettings s = chromatic(k.rx, k.ry, gamma, mode, round % 4 == 1,
                                                round % 4 == 2);
            s.outside_y = all_modes[(mode + round) % 3];
            s.offset_channel = 3;
            s.focus = 0.3;
            const View<Pixel> layer_view = k.layer ? layer.view() : View<Pixel>{};
            BoxBlurFrame<Pixel> expected(k.w, k.h, premultiplied);
            unlimited_abberation_blur(source.view(), expected.view(), s, layer_view);
            FakeHost host(3);
            BoxBlurFrame<Pixel> output(k.w, k.h, premultiplied);
            ASSERT_EQ(blur(host, source, output, s, layer_view), host.status_ok());
            if (std::max(k.rx, k.ry) <= 8.0 * std::max(k.w, k.h))
                EXPECT_TRUE(output.same_bits(expected));  // the rows held: the very arithmetic
            else
                EXPECT_LE(largest_difference(output, expected), tolerance);
        }
}

TYPED_TEST(AbberationBlurFilterTest, AFrameIsItsArithmeticWithTheLibrarysPowWithinTheDecodesUnit)
{
    // 8 and 16 bits decode through the tables: the very bits of the arithmetic. Float decodes a
    // span at a time, within a unit in the last place of the library's pow: within 1e-7 of every
    // value (and of 1e-9 near 0, where a value is what the running sums leave of nothing), both
    // switches, both alpha states.
    using Pixel = TypeParam;
    constexpr double max = Pixel::max_value;
    for (bool premultiplied : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "premultiplied " << premultiplied);
        BoxBlurFrame<Pixel> source(240, 150, premultiplied);
        source.noise(31, false);
        const BoxBlurFilterSettings s =
            chromatic(20.0, 13.7, true, outside_mirrored_image, premultiplied, !premultiplied);
        BoxBlurFrame<Pixel> expected(240, 150, premultiplied);
        unlimited_abberation_blur(source.view(), expected.view(), s);
        FakeHost host(4);
        BoxBlurFrame<Pixel> output(240, 150, premultiplied);
        ASSERT_EQ(blur(host, source, output, s), host.status_ok());
        if (max != 1) {
            EXPECT_TRUE(output.same_bits(expected));
            continue;
        }
        for (int y = 0; y < 150; ++y)
            for (int x = 0; x < 240; ++x)
                for (int c = 0; c < 4; ++c) {
                    const double u = output.sample(x, y, c);
                    const double v = expected.sample(x, y, c);
                    ASSERT_LE(std::fabs(u - v), 1e-7 * std::max(std::fabs(v), 1e-2))
                        << x << "," << y << " channel " << c;
                }
    }
}

TYPED_TEST(AbberationBlurFilterTest, RadiusThreeThousandOnA120By80PictureIsTheUnlimitedArithmetic)
{
    // The figures of the fault: 120 x 80, radius 3000 (aspect 0: both box lengths 3000), every
    // edge mode, gamma correction on, a straight source.
    using Pixel = TypeParam;
    constexpr double max = Pixel::max_value;
    for (int mode : all_modes) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        BoxBlurFrame<Pixel> source(120, 80, false);
        source.noise(mode, false);
        const BoxBlurFilterSettings s = chromatic(3000.0, 3000.0, true, mode);
        BoxBlurFrame<Pixel> expected(120, 80, false);
        unlimited_abberation_blur(source.view(), expected.view(), s);
        FakeHost host(4);
        BoxBlurFrame<Pixel> output(120, 80, false);
        ASSERT_EQ(blur(host, source, output, s), host.status_ok());
        const double difference = largest_difference(output, expected);
        EXPECT_LE(difference, max == 1 ? 1e-6 : max == 255 ? 1.0 : 9.0);
    }
}

TEST(AbberationBlurFilter, AHugeRadiusIsLimitedTo2To30PixelsAndStaysFinite)
{
    BoxBlurFrame<PixelFloat> source(9, 4);
    source.noise(2, true);
    const double limit = 1073741824.0;
    struct Case {
        double radius, expected;
    } cases[] = {{1e6, 1e6}, {1e300, limit}, {std::numeric_limits<double>::infinity(), limit}};
    for (const Case& k : cases)
        for (int mode : all_modes) {
            SCOPED_TRACE(::testing::Message() << "radius " << k.radius << " mode " << mode);
            FakeHost host(2);
            BoxBlurFrame<PixelFloat> output(9, 4);
            AbberationBlurFilter<View<PixelFloat>> filter(host, source.view(), output.view(),
                                                          View<PixelFloat>{},
                                                          chromatic(k.radius, k.radius, true, mode));
            ASSERT_EQ(filter.render(0, 1), host.status_ok());
            EXPECT_EQ(filter.radius_x(), k.expected);
            EXPECT_EQ(filter.margin(), std::int64_t(k.expected) + 3);
            EXPECT_TRUE(filter.folded());
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 9; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_TRUE(std::isfinite(output.sample(x, y, c)));
        }
}

// ---- resources, progress, windows ----

TYPED_TEST(AbberationBlurFilterTest, AFailedAllocationReleasesEverythingAndWritesNothing)
{
    using Pixel = TypeParam;
    BoxBlurFrame<Pixel> source(8, 6);
    source.noise(6, true);
    FakeHost counting;
    BoxBlurFrame<Pixel> scratch(8, 6);
    ASSERT_EQ(blur(counting, source, scratch, chromatic(3.0, 3.0, true)), counting.status_ok());
    for (int k = 1; k <= counting.allocation_calls(); ++k) {
        FakeHost host(2);
        host.fail_allocation(k);
        BoxBlurFrame<Pixel> output(8, 6);
        output.fill(0.1, 0.2, 0.3, 0.4);
        const BoxBlurFrame<Pixel> before = output;
        EXPECT_EQ(blur(host, source, output, chromatic(3.0, 3.0, true)),
                  host.status_out_of_memory())
            << k;
        EXPECT_TRUE(output.same_bits(before));
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
}

TEST(AbberationBlurFilter, ProgressCountsRowsThenColumnsAndAStopInTheRowsWritesNothing)
{
    BoxBlurFrame<Pixel8> source(5, 3);
    source.noise(1, true);
    {
        FakeHost host;
        host.record_progress(true);
        BoxBlurFrame<Pixel8> output(5, 3);
        ASSERT_EQ(AbberationBlurFilter<View<Pixel8>>(host, source.view(), output.view(),
                                                     View<Pixel8>{}, chromatic(2.0, 2.0, false))
                      .render(1, 2),
                  host.status_ok());
        std::vector<std::pair<int, int>> calls;
        for (const FakeHost::ProgressCall& call : host.progress_record())
            calls.emplace_back(call.done, call.total);
        // Rows: h x pass + y of h x (passes + 1); columns: w x (pass + 1) + x of w x (passes + 1).
        EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{
                             {3, 9}, {4, 9}, {5, 9}, {10, 15}, {11, 15}, {12, 15}, {13, 15},
                             {14, 15}}));
    }
    {
        FakeHost host;
        host.abort_at_progress(2);
        BoxBlurFrame<Pixel8> output(5, 3);
        output.fill(0.5, 0.5, 0.5, 0.5);
        const BoxBlurFrame<Pixel8> before = output;
        EXPECT_EQ(blur(host, source, output, chromatic(2.0, 2.0, false)),
                  QuorvaneHost::status_abort);
        EXPECT_TRUE(output.same_bits(before));
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
}

TYPED_TEST(AbberationBlurFilterTest, AnOutputWindowGetsTheFullRendersPixelsAndAnEmptySourceNone)
{
    using Pixel = TypeParam;
    BoxBlurFrame<Pixel> source(26, 14, true, 2, 5);
    source.noise(14, false);
    const BoxBlurFilterSettings s = chromatic(5.5, 3.0, true, 2, false, true);
    FakeHost host(3);
    BoxBlurFrame<Pixel> full(26, 14, true, 2, 5);
    ASSERT_EQ(blur(host, source, full, s), host.status_ok());
    BoxBlurFrame<Pixel> window(30, 6, true, 13, 1);
    window.fill(0.25, 0.5, 0.75, 1.0);
    const BoxBlurFrame<Pixel> before = window;
    ASSERT_EQ(blur(host, source, window, s), host.status_ok());
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 30; ++x) {
            const int sx = x + 13 - 2;
            const int sy = y + 1 - 5;
            if (sx < 26 && sy >= 0)
                ASSERT_TRUE(window.same_pixel(x, y, full, sx, sy)) << x << "," << y;
            else
                ASSERT_TRUE(window.same_pixel(x, y, before, x, y)) << x << "," << y;
        }
    FakeHost empty;
    BoxBlurFrame<Pixel> nothing(0, 4);
    EXPECT_EQ(blur(empty, nothing, window, s), empty.status_ok());
    EXPECT_EQ(empty.allocation_calls(), 0);
}

}  // namespace
