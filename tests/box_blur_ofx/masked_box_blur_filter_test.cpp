// The masked box blur: rectangle sums against the pixel-by-pixel definition, the blur against a
// direct weighted sum, the per-pixel box from the layer, precision on a large frame, and the
// resources, progress and window rules every filter keeps.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "box_blur_ofx/masked_box_blur_filter.h"
#include "box_blur_ofx/outside_coordinate.h"
#include "tests/box_blur_ofx/box_blur_frame.h"
#include "tests/common/fake_host.h"

namespace {

template <class Pixel>
using View = PixelArray<Pixel>;

const int all_modes[] = {outside_border_color, outside_mirrored_image, outside_repeated_image};

// Builds settings for a masked blur, leaving every other field at its default (the pixel scales
// among them). The edge modes default to 1 and the offset channel to 2, which the layer helpers
// below treat as the layer's alpha.
BoxBlurFilterSettings masked(double radius_x, double radius_y, double focus, bool gamma,
                             int mode_x = 1, int mode_y = 1, int channel = 2)
{
    BoxBlurFilterSettings s;
    s.radius_x = radius_x;
    s.radius_y = radius_y;
    s.focus = focus;
    s.gamma_correction = gamma;
    s.outside_x = mode_x;
    s.outside_y = mode_y;
    s.offset_channel = channel;
    return s;
}

// Renders the masked blur from `source` into `output`, with `layer` as the per-pixel strength, and
// returns the status that render gives back, which callers compare against the host's codes.
template <class Pixel>
int blur(FakeHost& host, const BoxBlurFrame<Pixel>& source, BoxBlurFrame<Pixel>& output,
         const BoxBlurFrame<Pixel>& layer, const BoxBlurFilterSettings& settings)
{
    return MaskedBoxBlurFilter<View<Pixel>>(host, source.view(), output.view(), layer.view(),
                                            settings)
        .render(0, 1);
}

// A layer whose alpha is `value` everywhere (the offset channel 2 reads alpha).
template <class Pixel>
BoxBlurFrame<Pixel> flat_layer(int w, int h, double value)
{
    // Colour is zero, so only the channel that the offset reads carries the value.
    BoxBlurFrame<Pixel> layer(w, h);
    layer.fill(0.0, 0.0, 0.0, value);
    return layer;
}

// ---- rectangle sums ----

TEST(MaskedBoxBlurFilter, RectangleSumsEqualThePixelByPixelDefinitionAnywhere)
{
    // Builds an inclusive summed-area table by hand: table at (x, y) holds the sum of all values
    // in columns 0 .. x and rows 0 .. y, per channel. It is the row's running sum plus the entry
    // directly above.
    const int w = 5;
    const int h = 4;
    std::vector<double> values(4 * w * h);
    // Arbitrary but repeatable values; the factor 37 modulo 101 spreads them so that neighbouring
    // samples differ.
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = double((i * 37) % 101) / 7.0;
    std::vector<double> table(values.size());
    for (int y = 0; y < h; ++y) {
        double row[4] = {0, 0, 0, 0};
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                row[c] += values[4 * (y * w + x) + c];
                const double above = y > 0 ? table[4 * ((y - 1) * w + x) + c] : 0.0;
                table[4 * (y * w + x) + c] = row[c] + above;
            }
    }
    const SummedAreaTable sat{table.data(), w, h};
    // Boxes are half-open, (x1, x2] by (y1, y2]: they cover columns x1 + 1 .. x2. They reach
    // outside the 5 x 4 frame on every side, even far off it. {-2, -2, 0, 3} has width zero, so it
    // must give a count of 0 and zero sums.
    struct Box {
        std::int64_t x1, x2, y1, y2;
    } boxes[] = {{-1, 4, -1, 3},     {0, 2, 1, 3},      {-4, -1, 0, 2}, {-9, 1, -2, 0},
                 {3, 11, 2, 9},      {-23, 17, -15, 12}, {6, 8, 4, 5},   {-2, -2, 0, 3},
                 {-101, 99, -77, 88}, {1, 3, -6, -1}};
    for (int mode_x : all_modes)
        for (int mode_y : all_modes)
            for (const Box& b : boxes) {
                SCOPED_TRACE(::testing::Message() << "modes " << mode_x << "," << mode_y << " box ("
                                                  << b.x1 << ", " << b.x2 << "] x (" << b.y1
                                                  << ", " << b.y2 << "]");
                double sums[4];
                const std::int64_t count = MaskedBoxBlurFilter<View<PixelFloat>>::rectangle_sum(
                    sat, sums, mode_x, mode_y, b.x1, b.x2, b.y1, b.y2, w, h);
                double expected[4] = {0, 0, 0, 0};
                // The reference walks every cell of the box and maps it through the edge mode, so
                // the folded lookups that rectangle_sum uses must add up to exactly this sum.
                for (std::int64_t r = b.y1 + 1; r <= b.y2; ++r)
                    for (std::int64_t c = b.x1 + 1; c <= b.x2; ++c) {
                        const std::int64_t x = outside_index(c, w, mode_x);
                        const std::int64_t y = outside_index(r, h, mode_y);
                        for (int k = 0; k < 4; ++k)
                            expected[k] += values[4 * (y * w + x) + k];
                    }
                // The count is the box's area, not the number of distinct source pixels. Repeated
                // edge pixels count once for each time they are read.
                EXPECT_EQ(count, (b.x2 - b.x1) * (b.y2 - b.y1));
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(sums[k], expected[k], 1e-9 * (1.0 + std::fabs(expected[k])));
            }
}

// ---- the blur against its definition ----

// The loaded source, the weighted box sum and the store, written directly from the definition:
// every pixel of the box visited with its weight.
template <class Pixel>
void direct_masked(const BoxBlurFrame<Pixel>& source, BoxBlurFrame<Pixel>& output,
                   const BoxBlurFrame<Pixel>& layer, const BoxBlurFilterSettings& s)
{
    // The loader mirrors the filter's read path: the source is premultiplied if it isn't already,
    // then decoded from Rec. 709 when gamma correction is on. The blur then runs on those values.
    constexpr int Max = Pixel::max_value;
    using Arith = ArithPixel<Max>;
    const int w = source.width();
    const int h = source.height();
    const View<Pixel> sv = source.view();
    const View<Pixel> lv = layer.view();
    auto loaded = [&](std::int64_t c, std::int64_t r) {
        const Pixel& p = source.at(int(outside_index(c, w, s.outside_x)),
                                   int(outside_index(r, h, s.outside_y)));
        Arith v;
        v.assign_rgb(p);
        v.a = p.a;
        if (!sv.premultiplied)
            v.premultiply();
        if (s.gamma_correction)
            v.rec709_decode();
        return v;
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Finds the layer pixel under source pixel (x, y) by way of the two images' frame
            // origins. Where the layer has no pixel there, the strength input m is 0.
            const int lx = x + sv.x - lv.x;
            const int ly = y + sv.y - lv.y;
            double m = 0.0;
            if (lx >= 0 && lx < lv.width && ly >= 0 && ly < lv.height)
                m = offset_layer_value(layer.at(lx, ly), s.offset_channel);
            // Strength is the distance of the layer value from focus. Each half-extent is the
            // radius, divided by the pixel scale, times that strength.
            const double d = std::fabs(m - s.focus);
            const double hx = s.radius_x / s.pixel_scale_x * d;
            const double hy = s.radius_y / s.pixel_scale_y * d;
            // Cells ix0 .. ix1 + 1 are visited. The first cell weighs 1 minus the fraction by
            // which x - hx passes ix0, and cell ix1 + 1 weighs the fraction of x + hx beyond ix1.
            // For example, x = 7 and hx = 2.25 give ix0 = 4 with weight 0.25, ix1 = 9, and cell 10
            // with weight 0.25.
            const std::int64_t ix0 = std::int64_t(std::floor(x - hx));
            const std::int64_t ix1 = std::int64_t(std::floor(x + hx));
            const std::int64_t iy0 = std::int64_t(std::floor(y - hy));
            const std::int64_t iy1 = std::int64_t(std::floor(y + hy));
            auto wx = [&](std::int64_t c) {
                // The first branch wins when ix0 == ix1 + 1 cannot happen; with hx >= 0 the two
                // ends are always distinct cells.
                return c == ix0 ? (ix0 - (x - hx)) + 1 : c == ix1 + 1 ? (x + hx) - ix1 : 1.0;
            };
            auto wy = [&](std::int64_t r) {
                return r == iy0 ? (iy0 - (y - hy)) + 1 : r == iy1 + 1 ? (y + hy) - iy1 : 1.0;
            };
            Arith acc;
            double n = 0.0;
            for (std::int64_t r = iy0; r <= iy1 + 1; ++r)
                for (std::int64_t c = ix0; c <= ix1 + 1; ++c) {
                    const double weight = wx(c) * wy(r);
                    const Arith v = loaded(c, r);
                    acc.r += weight * v.r;
                    acc.g += weight * v.g;
                    acc.b += weight * v.b;
                    acc.a += weight * v.a;
                    n += weight;
                }
            // Normalising by the summed weights makes a uniform source come back unchanged,
            // whatever the box's size.
            acc.r /= n;
            acc.g /= n;
            acc.b /= n;
            acc.a /= n;
            // Float pixels (Max 1) cap only alpha at 1, so colours over 1 survive. Integer depths
            // cap every channel at full scale before the encode.
            for (double* c : {&acc.r, &acc.g, &acc.b, &acc.a})
                if (*c > Max && (Max != 1 || c == &acc.a))
                    *c = Max;
            if (s.gamma_correction)
                acc.rec709_encode();
            if (!output.view().premultiplied)
                acc.unpremultiply();
            // Integer depths are clamped to their code range before the store; float output is
            // left unclamped.
            if (Max != 1)
                acc.clamp();
            store_pixel(output.at(x, y), acc);
        }
}

template <class Pixel>
class MaskedBoxBlurFilterTest : public ::testing::Test {};
using AllDepths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
TYPED_TEST_SUITE(MaskedBoxBlurFilterTest, AllDepths);

TYPED_TEST(MaskedBoxBlurFilterTest, MatchesTheDirectWeightedSumForEveryLayerChannelAndMode)
{
    using Pixel = TypeParam;
    constexpr double max = Pixel::max_value;
    int round = 0;
    // Rounds 0 .. 8 between them give all nine pairs of x and y edge modes: the y index advances
    // by one extra every three rounds. The 20 rounds then cycle through the pairs again.
    for (int channel : {1, 2, 3, 4, 5})
        for (bool premultiplied : {true, false})
            for (bool gamma : {true, false}) {
                const int mode_x = all_modes[round % 3];
                const int mode_y = all_modes[(round + round / 3) % 3];
                ++round;
                SCOPED_TRACE(::testing::Message() << "channel " << channel << " premultiplied "
                                                  << premultiplied << " gamma " << gamma
                                                  << " modes " << mode_x << "," << mode_y);
                BoxBlurFrame<Pixel> source(13, 9, premultiplied);
                // The round has already been incremented, so the seeds run 1 .. 20 and the layer's
                // seeds run 51 .. 70.
                source.noise(round, false);
                // A layer off the source's corner: some pixels have none (m = 0).
                BoxBlurFrame<Pixel> layer(11, 12, true, 2, -1);
                layer.noise(round + 50, false);
                const BoxBlurFilterSettings s =
                    masked(7.5, 4.25, 0.3, gamma, mode_x, mode_y, channel);
                BoxBlurFrame<Pixel> expected(13, 9, premultiplied);
                direct_masked(source, expected, layer, s);
                FakeHost host(3);
                BoxBlurFrame<Pixel> output(13, 9, premultiplied);
                ASSERT_EQ(blur(host, source, output, layer, s), host.status_ok());
                // Float results must agree to rounding noise. Integer depths may differ by one
                // code, since the filter and the reference can round a value near a code boundary
                // differently.
                const double tolerance = max == 1 ? 1e-9 : 1.0 / max;
                for (int y = 0; y < 9; ++y)
                    for (int x = 0; x < 13; ++x)
                        for (int c = 0; c < 4; ++c)
                            ASSERT_NEAR(output.sample(x, y, c), expected.sample(x, y, c),
                                        tolerance * (1.0 + std::fabs(expected.sample(x, y, c))))
                                << x << "," << y << " channel " << c;
            }
}

// The render is split among the host's workers, so the output must not depend on how rows are
// divided or on the order in which they finish.
TYPED_TEST(MaskedBoxBlurFilterTest, RendersTheSameBitsOnAnyNumberOfWorkers)
{
    using Pixel = TypeParam;
    BoxBlurFrame<Pixel> source(37, 23, false);
    source.noise(9, false);
    BoxBlurFrame<Pixel> layer(37, 23);
    layer.noise(10, true);
    // Unpremultiplied source, gamma on, two different edge modes and channel 1: every optional
    // path of the read and the store is taken.
    const BoxBlurFilterSettings s = masked(9.0, 6.0, 0.5, true, 2, 3, 1);
    FakeHost one(1);
    BoxBlurFrame<Pixel> first(37, 23, false);
    ASSERT_EQ(blur(one, source, first, layer, s), one.status_ok());
    for (int workers : {2, 5}) {
        FakeHost host(workers);
        BoxBlurFrame<Pixel> output(37, 23, false);
        ASSERT_EQ(blur(host, source, output, layer, s), host.status_ok());
        EXPECT_TRUE(output.same_bits(first)) << workers;
    }
}

// ---- the box from the layer ----

TYPED_TEST(MaskedBoxBlurFilterTest, ALayerAtFocusGivesBackThePremultipliedSource)
{
    using Pixel = TypeParam;
    BoxBlurFrame<Pixel> source(9, 6);
    source.noise(3, false);
    const BoxBlurFrame<Pixel> layer = flat_layer<Pixel>(9, 6, 0.8);
    FakeHost host;
    BoxBlurFrame<Pixel> output(9, 6);
    // Focus is taken from the stored layer value, so the distance is exactly 0 and each box is the
    // single pixel. A radius of 50 must then have no effect, and the bits come back unchanged.
    const double focus = layer.sample(0, 0, 3);  // the stored value, exactly
    ASSERT_EQ(blur(host, source, output, layer, masked(50.0, 50.0, focus, false)),
              host.status_ok());
    EXPECT_TRUE(output.same_bits(source));
}

TEST(MaskedBoxBlurFilter, HalfExtentsWeightTheEdgeColumnsByTheirFraction)
{
    // Strength 1 (layer 1, focus 0) along x only: a half-extent of 2 weighs x - 2 .. x + 2 by 1
    // (5 in all); 2.25 adds 0.25 at x - 3 and x + 3 (5.5 in all).
    const BoxBlurFrame<PixelFloat> layer = flat_layer<PixelFloat>(15, 1, 1.0);
    BoxBlurFrame<PixelFloat> source(15, 1);
    source.fill(0.0, 0.0, 0.0, 0.0);
    source.set(7, 0, 0.0, 0.0, 0.0, 1.0);
    for (double half : {2.0, 2.25}) {
        FakeHost host;
        BoxBlurFrame<PixelFloat> output(15, 1);
        ASSERT_EQ(blur(host, source, output, layer, masked(half, 0.0, 0.0, false)),
                  host.status_ok());
        const double total = 2.0 * half + 1.0;
        for (int x = 0; x < 15; ++x) {
            const int d = x < 7 ? 7 - x : x - 7;
            // Within distance 2 of column 7, the output's box holds column 7 at full weight. At
            // distance 3 it holds column 7 only as its fractional end cell, weighted half - 2.
            // That is 0 for half 2 and 0.25 for half 2.25.
            const double expected = d <= 2 ? 1.0 / total : d == 3 ? (half - 2.0) / total : 0.0;
            EXPECT_NEAR(output.sample(x, 0, 3), expected, 1e-7) << half << " at " << x;
        }
    }
}

TEST(MaskedBoxBlurFilter, WhereTheLayerHasNoPixelTheStrengthIsFocusAlone)
{
    BoxBlurFrame<PixelFloat> source(12, 1);
    source.fill(0.0, 0.0, 0.0, 0.0);
    source.set(2, 0, 0.0, 0.0, 0.0, 1.0);
    source.set(9, 0, 0.0, 0.0, 0.0, 1.0);
    // The layer covers columns 6 .. 11 only, at 1: the strength is |1 - focus| there and
    // |0 - focus| elsewhere.
    BoxBlurFrame<PixelFloat> layer(6, 1, true, 6, 0);
    layer.fill(0.0, 0.0, 0.0, 1.0);
    struct Case {
        double focus, at2, at4, at9;
    } cases[] = {{0.0, 1.0, 0.0, 1.0 / 11.0}, {0.4, 0.2, 0.2, 1.0 / 7.0}};
    for (const Case& c : cases) {
        FakeHost host;
        BoxBlurFrame<PixelFloat> output(12, 1);
        ASSERT_EQ(blur(host, source, output, layer, masked(5.0, 0.0, c.focus, false)),
                  host.status_ok());
        EXPECT_NEAR(output.sample(2, 0, 3), c.at2, 1e-7) << c.focus;
        EXPECT_NEAR(output.sample(4, 0, 3), c.at4, 1e-7) << c.focus;
        EXPECT_NEAR(output.sample(9, 0, 3), c.at9, 1e-7) << c.focus;
    }
}

TEST(MaskedBoxBlurFilter, AFocusOutsideItsRangeGrowsTheBoxBeyondTheRadius)
{
    const BoxBlurFrame<PixelFloat> layer = flat_layer<PixelFloat>(31, 1, 0.0);
    BoxBlurFrame<PixelFloat> source(31, 1);
    source.fill(0.0, 0.0, 0.0, 0.0);
    source.set(15, 0, 0.0, 0.0, 0.0, 1.0);
    FakeHost host;
    BoxBlurFrame<PixelFloat> output(31, 1);
    ASSERT_EQ(blur(host, source, output, layer, masked(2.0, 0.0, -3.0, false)), host.status_ok());
    // Strength 3: half-extent 6, 13 pixels.
    EXPECT_NEAR(output.sample(9, 0, 3), 1.0 / 13.0, 1e-7);
    // Pixel 8's box ends at column 14, one short of the lit pixel, so its alpha must be exactly
    // zero.
    EXPECT_EQ(output.sample(8, 0, 3), 0.0);
}

TEST(MaskedBoxBlurFilter, ExtremeBoxesStayBoundedAndFinite)
{
    BoxBlurFrame<PixelFloat> source(7, 5);
    source.noise(1, true);
    BoxBlurFrame<PixelFloat> layer(7, 5);
    layer.noise(2, true);
    // Infinite, NaN and huge negative layer values give unbounded or undefined strengths. A radius
    // of 1e300 overflows any integer extent as well, and all of these must still yield finite
    // samples.
    layer.at(3, 2).a = std::numeric_limits<float>::infinity();
    layer.at(4, 2).a = std::numeric_limits<float>::quiet_NaN();
    layer.at(5, 2).a = -1e30f;
    for (int mode : all_modes)
        for (double radius : {1e6, 1e300}) {
            FakeHost host(2);
            BoxBlurFrame<PixelFloat> output(7, 5);
            ASSERT_EQ(blur(host, source, output, layer,
                           masked(radius, radius, 9999.0 / 255.0, true, mode, mode)),
                      host.status_ok());
            for (int y = 0; y < 5; ++y)
                for (int x = 0; x < 7; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_TRUE(std::isfinite(output.sample(x, y, c)));
        }
}

// ---- precision on a large frame ----

template <class Pixel>
void uniform_large_frame_stays_uniform()
{
    // 3840 x 2160 white; the output is the frame's last 96 rows and columns, where the sums are
    // largest; the layer sweeps the strength from 0 to 1 across it, so boxes of every size (up to
    // beyond the frame) meet the bottom and right edges.
    const int w = 3840;
    const int h = 2160;
    BoxBlurFrame<Pixel> source(w, h);
    source.fill(1.0, 1.0, 1.0, 1.0);
    const int n = 96;
    BoxBlurFrame<Pixel> layer(n, n, true, w - n, h - n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            layer.set(x, y, 0.0, 0.0, 0.0, double(y * n + x) / double(n * n - 1));
    for (int mode : all_modes) {
        SCOPED_TRACE(mode);
        FakeHost host(4);
        BoxBlurFrame<Pixel> output(n, n, true, w - n, h - n);
        ASSERT_EQ(blur(host, source, output, layer, masked(5000.0, 3000.0, 0.0, false, mode, mode)),
                  host.status_ok());
        for (int y = 0; y < n; ++y)
            for (int x = 0; x < n; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_GE(output.sample(x, y, c), 1.0 - 1.0 / Pixel::max_value)
                        << x << "," << y << " channel " << c;
    }
}

TEST(MaskedBoxBlurFilter, AUniformFourKFrameStaysUniformWithinACodeForEveryBoxAt8Bits)
{
    uniform_large_frame_stays_uniform<Pixel8>();
}

TEST(MaskedBoxBlurFilter, AUniformFourKFrameStaysUniformWithinACodeForEveryBoxAt16Bits)
{
    uniform_large_frame_stays_uniform<Pixel16>();
}

// ---- resources, progress, windows ----

TYPED_TEST(MaskedBoxBlurFilterTest, AFailedAllocationReleasesEverythingAndWritesNothing)
{
    using Pixel = TypeParam;
    BoxBlurFrame<Pixel> source(8, 5);
    source.noise(6, true);
    const BoxBlurFrame<Pixel> layer = flat_layer<Pixel>(8, 5, 0.5);
    // Every allocation in turn fails, until one render takes them all.
    for (int k = 1;; ++k) {
        FakeHost host(2);
        host.fail_allocation(k);
        BoxBlurFrame<Pixel> output(8, 5);
        output.fill(0.1, 0.2, 0.3, 0.4);
        const BoxBlurFrame<Pixel> before = output;
        const int status = blur(host, source, output, layer, masked(3.0, 3.0, 0.0, true));
        EXPECT_EQ(host.outstanding_allocations(), 0);
        if (host.failed_allocations() == 0) {
            EXPECT_EQ(status, host.status_ok());
            // A render that succeeds on the first pass would mean no allocation was ever tested.
            EXPECT_GT(k, 1);
            break;
        }
        EXPECT_EQ(status, host.status_out_of_memory());
        EXPECT_TRUE(output.same_bits(before));
    }
}

TEST(MaskedBoxBlurFilter, ProgressCountsTheTableRowsThenTheOutputRowsAndAStopEndsIt)
{
    BoxBlurFrame<Pixel8> source(5, 4);
    const BoxBlurFrame<Pixel8> layer = flat_layer<Pixel8>(5, 4, 0.5);
    {
        FakeHost host;
        host.record_progress(true);
        BoxBlurFrame<Pixel8> output(5, 4);
        ASSERT_EQ(blur(host, source, output, layer, masked(2.0, 2.0, 0.0, false)),
                  host.status_ok());
        std::vector<int> done;
        for (const FakeHost::ProgressCall& call : host.progress_record()) {
            // Total is 8: 4 rows for the table and then 4 output rows for this 5 x 4 frame. Each
            // step is reported before its row, so `done` runs from 0 to 7.
            EXPECT_EQ(call.total, 8);
            done.push_back(call.done);
        }
        EXPECT_EQ(done, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    }
    {
        FakeHost host;
        // Progress steps 0 .. 3 belong to the table, so stopping at 3 ends the render before any
        // output row is written.
        host.abort_at_progress(3);  // during the table
        BoxBlurFrame<Pixel8> output(5, 4);
        output.fill(0.5, 0.5, 0.5, 0.5);
        const BoxBlurFrame<Pixel8> before = output;
        EXPECT_EQ(blur(host, source, output, layer, masked(2.0, 2.0, 0.0, false)),
                  QuorvaneHost::status_abort);
        EXPECT_TRUE(output.same_bits(before));
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
}

TYPED_TEST(MaskedBoxBlurFilterTest, AnOutputWindowGetsTheFullRendersPixels)
{
    using Pixel = TypeParam;
    BoxBlurFrame<Pixel> source(19, 12, true, -4, 3);
    source.noise(12, false);
    BoxBlurFrame<Pixel> layer(19, 12, true, -4, 3);
    layer.noise(13, true);
    const BoxBlurFilterSettings s = masked(6.0, 5.0, 0.2, true, 3, 2, 3);
    FakeHost host(3);
    BoxBlurFrame<Pixel> full(19, 12, true, -4, 3);
    ASSERT_EQ(blur(host, source, full, layer, s), host.status_ok());
    BoxBlurFrame<Pixel> window(7, 20, true, 6, -2);
    window.fill(0.25, 0.5, 0.75, 1.0);
    const BoxBlurFrame<Pixel> before = window;
    ASSERT_EQ(blur(host, source, window, layer, s), host.status_ok());
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 7; ++x) {
            // Window pixel x lies at frame column x + 6, which is column x + 10 of the full render
            // (whose origin is at -4). Row y lies at frame row y - 2, which is row y - 5 of it.
            // Columns 10 .. 16 always fall inside, so only rows can miss.
            const int sx = x + 6 + 4;
            const int sy = y - 2 - 3;
            if (sx < 19 && sy >= 0 && sy < 12)
                ASSERT_TRUE(window.same_pixel(x, y, full, sx, sy)) << x << "," << y;
            else
                ASSERT_TRUE(window.same_pixel(x, y, before, x, y)) << x << "," << y;
        }
}

}  // namespace
