// The plain box blur: bit for bit the single-threaded running-sum loop at every depth and worker
// count, the worked values of its geometry, boxes wider than the image, the faults it must not
// have (huge boxes, empty images, writes outside the output, failed allocations) and progress.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "box_blur_ofx/box_blur_filter.h"
#include "box_blur_ofx/outside_coordinate.h"
#include "box_blur_ofx/transfer_tables.h"
#include "tests/box_blur_ofx/box_blur_frame.h"
#include "tests/box_blur_ofx/reference_pixels.h"
#include "tests/common/fake_host.h"

namespace {

template <class Pixel>
using View = PixelArray<Pixel>;

// The three edge modes, in the order the tests cycle through them by index.
const int all_modes[] = {outside_border_color, outside_mirrored_image, outside_repeated_image};

// Builds settings with only the radii, gamma flag and edge modes set. Every other field, the pixel
// scales among them, keeps the value BoxBlurFilterSettings gives it by default.
BoxBlurFilterSettings box(double radius_x, double radius_y, bool gamma, int mode_x = 1,
                          int mode_y = 1)
{
    BoxBlurFilterSettings s;
    s.radius_x = radius_x;
    s.radius_y = radius_y;
    s.gamma_correction = gamma;
    s.outside_x = mode_x;
    s.outside_y = mode_y;
    return s;
}

// Wraps source and output in views, builds a filter for them and renders pass `pass` of `passes`.
// The return value is the host status, which tests compare with host.status_ok() or an error code.
template <class Pixel>
int blur(FakeHost& host, const BoxBlurFrame<Pixel>& source, BoxBlurFrame<Pixel>& output,
         const BoxBlurFilterSettings& settings, int pass = 0, int passes = 1)
{
    return BoxBlurFilter<View<Pixel>>(host, source.view(), output.view(), settings)
        .render(pass, passes);
}

// ---- the reference: the running sums in their plain order, one thread, no folding ----

template <class Pixel>
void reference_blur(const View<Pixel>& source, const View<Pixel>& output,
                    const BoxBlurFilterSettings& s)
{
    // Pixel::max_value is 1 for float and the full integer code otherwise. Each branch on Max == 1
    // below separates the float path from the table-driven integer path.
    constexpr int Max = Pixel::max_value;
    using C = typename Pixel::component;
    const int w = source.width;
    const int h = source.height;
    // The extent is radius in pixels plus one. For radius 2.3 at scale 1: ex = 3.3, nx = 3, fx =
    // 0.3, gx = 0.7, so the outer offsets weigh 0.3 and the norm is 1/5.6. The
    // reciprocal-times-radius form is kept as written, since the test compares bits.
    const double ex = (1.0 / s.pixel_scale_x) * s.radius_x + 1.0;
    const double ey = (1.0 / s.pixel_scale_y) * s.radius_y + 1.0;
    // Truncation toward zero gives the whole part, so nx >= 1 for any radius >= 0, and offsets
    // 1-nx .. nx-1 weigh 1.
    const int nx = int(ex);
    const int ny = int(ey);
    const double fx = ex - nx;
    const double fy = ey - ny;
    // gx is what the pixel one step inside the box edge loses or gains as the window slides. Its
    // weight moves between 1 and the fraction.
    const double gx = 1.0 - fx;
    const double gy = 1.0 - fy;
    // Normalises by the box area: each axis covers 2n-1 full pixels plus two edge pixels of weight
    // f, so 2n-1+2f = 2e-1.
    const double norm = (1.0 / (2.0 * ex - 1.0)) * (1.0 / (2.0 * ey - 1.0));
    // Code tables used to decode the source and encode the result at integer depths.
    const ReferenceCodes<Max> tables;

    // The lambdas copy c, let map_outside_coordinate rewrite the copy, and return it. Every
    // sampled index, even one far outside the image, is folded into range by the axis's edge mode.
    auto map_x = [&](int c) { map_outside_coordinate(c, w, s.outside_x); return c; };
    auto map_y = [&](int c) { map_outside_coordinate(c, h, s.outside_y); return c; };
    // reference_load turns one source pixel into four doubles, taking premultiplication and gamma
    // correction into account.
    auto load = [&](int x, int y, double* v) {
        reference_load(source.pixel(x, y), source.premultiplied, s.gamma_correction, tables,
                       v);
    };
    // Column sums: four doubles per column, holding the vertically weighted sum of the rows inside
    // the current vertical window.
    std::vector<double> cs(4 * std::size_t(w), 0.0);
    // Adds a row into the column sums. Rows of weight 1 use a plain add and edge rows a
    // multiply-add. The test demands equal bits, so this operation order is part of what is
    // checked.
    auto add_row = [&](int row, double weight, bool plain) {
        for (int x = 0; x < w; ++x) {
            double v[4];
            load(x, row, v);
            for (int i = 0; i < 4; ++i)
                cs[4 * x + i] = plain ? cs[4 * x + i] + v[i] : v[i] * weight + cs[4 * x + i];
        }
    };
    // Pre-fill for output row 0: the full-weight rows 1-ny .. ny-1, mapped through the vertical
    // edge mode, then the two edge rows at fraction fy.
    for (int kk = 1 - ny; kk <= ny - 1; ++kk)
        add_row(map_y(kk), 1.0, true);
    add_row(map_y(-ny), fy, false);
    add_row(map_y(ny), fy, false);
    // Each output row slides a horizontal window over the column sums. The window starts the same
    // way as the vertical one: inner columns at weight 1, the two edge columns at fx.
    for (int y = 0; y < h; ++y) {
        double sum[4] = {0, 0, 0, 0};
        auto add = [&](int column, double weight) {
            for (int i = 0; i < 4; ++i)
                sum[i] = weight * cs[4 * column + i] + sum[i];
        };
        for (int j = 1 - nx; j <= nx - 1; ++j)
            for (int i = 0; i < 4; ++i)
                sum[i] = sum[i] + cs[4 * map_x(j) + i];
        add(map_x(-nx), fx);
        add(map_x(nx), fx);
        // At each x the window holds offsets x-nx .. x+nx. Only after the pixel is written does it
        // slide to x+1.
        for (int x = 0; x < w; ++x) {
            // The blurred alpha, used both as the output alpha and, for straight output, as the
            // divisor of the colours.
            const double a = sum[3] * norm;
            double c[3];
            // For straight output with positive alpha, the encoder gets Max/a as its scale. With
            // zero alpha, or premultiplied output, the scale is 1 and colour is left as the
            // premultiplied mean.
            const double scale = !output.premultiplied && a > 0 ? (1.0 / a) * Max : 1.0;
            for (int i = 0; i < 3; ++i) {
                c[i] = sum[i] * norm;
                // Integer depths encode through the tables. Float applies the curve in closed
                // form: linear below 0.018 and a power above it.
                if (Max != 1) {
                    if (s.gamma_correction)
                        c[i] = tables.codes.encode(c[i], scale);
                } else if (s.gamma_correction)
                    c[i] = c[i] >= 0.018 ? std::pow(c[i], 0.45) * 1.099 - 0.099 : c[i] * 4.5;
                // Straight output divides the encoded colour by alpha and scales it to full code.
                // Zero alpha leaves the colour as it is.
                if (!output.premultiplied && a > 0)
                    c[i] = c[i] * ((1.0 / a) * Max);
            }
            Pixel& out = output.pixel(x, y);
            // Float store: colours are clamped at 0 only, so values above 1 pass through. Alpha is
            // clamped to 0 .. 1, and a NaN fails each comparison and becomes 0.
            if (Max == 1) {
                out.r = C(c[0] > 0 ? c[0] : 0.0);
                out.g = C(c[1] > 0 ? c[1] : 0.0);
                out.b = C(c[2] > 0 ? c[2] : 0.0);
                out.a = C(a > 0 ? (a < 1 ? a : 1.0) : 0.0);
            } else {
                // Integer depths round and clamp through reference_store_integer.
                reference_store_integer(out, c, a);
            }
            // The slide from x to x+1: column x-nx drops out (-fx), x-nx+1 falls from weight 1 to
            // fx (-gx), x+nx rises from fx to 1 (+gx), and x+nx+1 enters at fx.
            add(map_x(x - nx), -fx);
            add(map_x(x - nx + 1), -gx);
            add(map_x(x + nx), gx);
            add(map_x(x + nx + 1), fx);
        }
        // The same four-weight update, applied to whole rows of column sums, moves the vertical
        // window from y to y+1 before the next output row.
        const int rows[4] = {map_y(y - ny), map_y(y - ny + 1), map_y(y + ny), map_y(y + ny + 1)};
        const double weights[4] = {-fy, -gy, gy, fy};
        for (int r = 0; r < 4; ++r)
            add_row(rows[r], weights[r], false);
    }
}

// ---- equality with the reference ----

template <class Pixel>
class BoxBlurFilterTest : public ::testing::Test {};
using AllDepths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
// Every typed test below runs at 8 bits, 16 bits and float.
TYPED_TEST_SUITE(BoxBlurFilterTest, AllDepths);

TYPED_TEST(BoxBlurFilterTest, EqualsTheSingleThreadedRunningSumsBitForBitOnAnyWorkers)
{
    using Pixel = TypeParam;
    struct Case {
        double rx, ry;
    } radii[] = {{0.0, 0.0}, {2.3, 2.3}, {1.0, 4.75}, {6.5, 0.0}, {0.4, 15.9}, {22.0, 16.0}};
    int round = 0;
    for (const Case& r : radii)
        for (bool premultiplied : {true, false})
            for (bool gamma : {true, false}) {
                // Over nine rounds the pair (round % 3, (round/3 + round) % 3) takes each of the
                // nine mode combinations once. For example, round 3 gives 0,1 and round 5 gives
                // 2,0.
                const int mode_x = all_modes[round % 3];
                const int mode_y = all_modes[(round / 3 + round) % 3];
                // The increment comes after the modes are picked, so the noise seeds run 1 .. 24
                // while the mode index starts at 0.
                ++round;
                SCOPED_TRACE(::testing::Message()
                             << "radius " << r.rx << "," << r.ry << " premultiplied "
                             << premultiplied << " gamma " << gamma << " modes " << mode_x << ","
                             << mode_y);
                BoxBlurFrame<Pixel> source(23, 17, premultiplied);
                source.noise(round, false);
                const BoxBlurFilterSettings s = box(r.rx, r.ry, gamma, mode_x, mode_y);
                BoxBlurFrame<Pixel> expected(23, 17, premultiplied);
                reference_blur(source.view(), expected.view(), s);
                // One worker and four workers must both give the reference's exact bits, and each
                // run must hand back every host allocation.
                for (int workers : {1, 4}) {
                    FakeHost host(workers);
                    BoxBlurFrame<Pixel> output(23, 17, premultiplied);
                    ASSERT_EQ(blur(host, source, output, s), host.status_ok());
                    EXPECT_TRUE(output.same_bits(expected)) << workers << " workers";
                    EXPECT_EQ(host.outstanding_allocations(), 0);
                }
            }
}

TEST(BoxBlurFilter, AFullFloatFrameWithSpanPowersStoresTheLibraryPowsFloats)
{
    // 1920 x 1080, gamma correction on, straight alpha both ways: the Rec. 709 powers of the
    // decode and the encode run through pow_span. Every stored float equals the one of the loop
    // with the library's pow or lies one unit in the last place from it, in fewer than one
    // pixel in a million.
    const int w = 1920;
    // At 1920 x 1080 the limit is 2073600 / 1000000 + 1 = 3 in integer arithmetic, so at most two
    // pixels may differ.
    const int h = 1080;
    BoxBlurFrame<PixelFloat> source(w, h, false);
    source.noise(77, false);
    const BoxBlurFilterSettings s =
        box(20.0, 20.0, true, outside_mirrored_image, outside_border_color);
    BoxBlurFrame<PixelFloat> expected(w, h, false);
    reference_blur(source.view(), expected.view(), s);
    FakeHost host(4);
    BoxBlurFrame<PixelFloat> output(w, h, false);
    ASSERT_EQ(blur(host, source, output, s), host.status_ok());
    // pixels_a_unit_apart returns -1 as soon as any sample is more than one unit in the last place
    // off. The >= 0 check rules that out before the count is bounded.
    const int differing = pixels_a_unit_apart(output, expected);
    EXPECT_GE(differing, 0);
    EXPECT_LT(differing, w * h / 1000000 + 1);
}

TYPED_TEST(BoxBlurFilterTest, AUniformImageStaysUniformForAnyBoxAndEdgeMode)
{
    using Pixel = TypeParam;
    constexpr double max = Pixel::max_value;
    // Radii up to 1e300 also exercise huge boxes; the y radius is half the x one, so the two axes
    // differ.
    for (int mode : all_modes)
        for (double radius : {0.0, 3.7, 40.0, 1e6, 1e300}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " radius " << radius);
            FakeHost host(2);
            BoxBlurFrame<Pixel> source(19, 13);
            source.fill(0.6, 0.3, 0.2, 1.0);
            BoxBlurFrame<Pixel> output(19, 13);
            ASSERT_EQ(blur(host, source, output, box(radius, radius * 0.5, true, mode, mode)),
                      host.status_ok());
            // 8 and 16 bits lose a step through the tables (below); float keeps the value.
            const double tolerance = max == 1 ? 1e-6 : 6.0 / max;
            // The 8- and 16-bit tolerance is six codes of full scale, for example 6/255 ≈ 0.0235
            // at 8 bits.
            for (int y = 0; y < 13; ++y)
                for (int x = 0; x < 19; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(output.sample(x, y, c), source.sample(x, y, c), tolerance)
                            << x << "," << y << " channel " << c;
        }
}

TEST(BoxBlurFilter, RadiusZeroGivesEveryCodeBack)
{
    for (bool gamma : {false, true}) {
        SCOPED_TRACE(gamma ? "gamma correction" : "no gamma correction");
        FakeHost host;
        BoxBlurFrame<Pixel8> source(256, 1);
        // Red runs through every 8-bit code and green through the same codes reversed, so each
        // code passes the decode and encode of both channels.
        for (int v = 0; v < 256; ++v) {
            source.at(v, 0).r = static_cast<unsigned char>(v);
            source.at(v, 0).g = static_cast<unsigned char>(255 - v);
            source.at(v, 0).b = 0;
            source.at(v, 0).a = 255;
        }
        BoxBlurFrame<Pixel8> output(256, 1);
        ASSERT_EQ(blur(host, source, output, box(0.0, 0.0, gamma)), host.status_ok());
        for (int v = 0; v < 256; ++v) {
            EXPECT_EQ(output.at(v, 0).r, v) << v;
            EXPECT_EQ(output.at(v, 0).g, 255 - v) << v;
            EXPECT_EQ(output.at(v, 0).a, 255);
        }
        // 16 bits: both ends, and the codes each side of the switch between the branches.
        BoxBlurFrame<Pixel16> source16(9, 1);
        // Radius 0 leaves a 1 x 1 box, so each 16-bit code must survive decode and encode
        // unchanged.
        const int values[] = {0, 3, 5, 1000, 5308, 5309, 40000, 65534, 65535};
        for (int i = 0; i < 9; ++i) {
            source16.at(i, 0).r = static_cast<unsigned short>(values[i]);
            source16.at(i, 0).a = 65535;
        }
        BoxBlurFrame<Pixel16> output16(9, 1);
        ASSERT_EQ(blur(host, source16, output16, box(0.0, 0.0, gamma)), host.status_ok());
        for (int i = 0; i < 9; ++i)
            EXPECT_EQ(output16.at(i, 0).r, values[i]);
    }
}

// ---- geometry ----

TEST(BoxBlurFilter, AFractionalRadiusWeightsTheOuterPixelsByItsFraction)
{
    // A radius of 2.3 pixels along x only: offsets -2 .. 2 weigh 1, +-3 weigh 0.3, all / 5.6.
    FakeHost host;
    // An impulse of 1 at x = 7 in a transparent row. Each output alpha is then the weight of the
    // offset between that pixel and x = 7.
    BoxBlurFrame<PixelFloat> source(15, 1);
    source.fill(0.0, 0.0, 0.0, 0.0);
    source.set(7, 0, 1.0, 1.0, 1.0, 1.0);
    BoxBlurFrame<PixelFloat> output(15, 1);
    BoxBlurFilter<View<PixelFloat>> filter(host, source.view(), output.view(),
                                           box(2.3, 0.0, false));
    ASSERT_EQ(filter.render(0, 1), host.status_ok());
    // whole is int(2.3 + 1) = 3 and fraction is 3.3 - 3 = 0.3.
    EXPECT_EQ(filter.axis_x().whole, 3);
    EXPECT_NEAR(filter.axis_x().fraction, 0.3, 1e-12);
    for (int x = 0; x < 15; ++x) {
        const int d = x < 7 ? 7 - x : x - 7;
        // Traced: |d| <= 2 gives 1/5.6 ≈ 0.1786, |d| = 3 gives 0.3/5.6 ≈ 0.0536, and farther gives
        // 0.
        const double expected = d <= 2 ? 1.0 / 5.6 : d == 3 ? 0.3 / 5.6 : 0.0;
        EXPECT_NEAR(output.sample(x, 0, 3), expected, 1e-7) << x;
    }
    // Exactly 2 pixels gives the pixels at +-3 no weight.
    ASSERT_EQ(blur(host, source, output, box(2.0, 0.0, false)), host.status_ok());
    // Radius 2.0: extent 3, fraction 0, norm 1/5. x = 4 is three pixels away, so it gets 0; x = 5
    // is two away, so it gets 1/5 = 0.2.
    EXPECT_NEAR(output.sample(4, 0, 3), 0.0, 1e-9);
    EXPECT_NEAR(output.sample(5, 0, 3), 0.2, 1e-7);
}

TEST(BoxBlurFilter, PixelScalesTurnCanonicalRadiiIntoPixels)
{
    FakeHost host;
    BoxBlurFrame<PixelFloat> source(9, 9);
    BoxBlurFrame<PixelFloat> output(9, 9);
    // Expected extent is radius/scale + 1 for a finite positive result: 4/2 + 1 = 3 and 4/0.5 + 1
    // = 9. Invalid or negative sizes fall back to 1, and a scale of 0 jumps to the limit plus one.
    struct Case {
        double radius, scale, extent;
    } cases[] = {
        {4.0, 2.0, 3.0},                        // render scale 0.5
        {4.0, 0.5, 9.0},                        // pixel aspect 0.5
        {4.0, std::nan(""), 1.0},               // not a number: no blur
        {-3.0, 1.0, 1.0},                       // no box of negative size
        {4.0, 0.0, box_blur_radius_limit + 1},  // a scale of 0: the largest box
    };
    for (const Case& c : cases) {
        BoxBlurFilterSettings s = box(c.radius, 0.0, false);
        s.pixel_scale_x = c.scale;
        BoxBlurFilter<View<PixelFloat>> filter(host, source.view(), output.view(), s);
        ASSERT_EQ(filter.render(0, 1), host.status_ok());
        // The y radius is 0, so the y extent must stay 1 whatever x's scale is.
        EXPECT_EQ(filter.axis_x().extent, c.extent) << c.radius << " at " << c.scale;
        EXPECT_EQ(filter.axis_y().extent, 1.0);
    }
}

// The blur as its definition reads: each pixel the weighted sum over every offset, indices
// mapped one by one; float, no gamma correction, premultiplied.
double direct_blur(const BoxBlurFrame<PixelFloat>& source, int x, int y, int c, double rx, double ry,
                   int mode_x, int mode_y)
{
    // Pixel scales are not applied here, so the radius is already in pixels.
    const int w = source.width();
    const int h = source.height();
    const double ex = rx + 1.0;
    const double ey = ry + 1.0;
    // Whole parts are taken in 64 bits so they do not overflow for the large radii the tests pass.
    const std::int64_t nx = std::int64_t(ex);
    const std::int64_t ny = std::int64_t(ey);
    double sum = 0.0;
    for (std::int64_t dy = -ny; dy <= ny; ++dy) {
        // Only the two outermost offsets take the fraction. For rx = 9.5: ex = 10.5, nx = 10, 19
        // offsets of weight 1 plus two of 0.5, total 20 = 2*10.5 - 1.
        const double wy = (dy == -ny || dy == ny) ? ey - ny : 1.0;
        for (std::int64_t dx = -nx; dx <= nx; ++dx) {
            const double wx = (dx == -nx || dx == nx) ? ex - nx : 1.0;
            sum += wx * wy *
                   source.sample(int(outside_index(x + dx, w, mode_x)),
                                 int(outside_index(y + dy, h, mode_y)), c);
        }
    }
    // The divisor is the total weight on both axes, so a uniform image is left as it is.
    return sum / ((2.0 * ex - 1.0) * (2.0 * ey - 1.0));
}

TEST(BoxBlurFilter, ABoxWiderThanTheImageReadsTheEdgeModesAsFarAsItReaches)
{
    // Opaque noise on a 7 x 5 image, smaller than every box below in at least one axis.
    BoxBlurFrame<PixelFloat> source(7, 5);
    source.noise(3, true);
    // Boxes reach several image widths or heights beyond the edges, so each edge mode is folded
    // many times.
    const double radii[][2] = {{9.5, 1.0}, {2.0, 12.25}, {30.0, 17.6}};
    for (int mode_x : all_modes)
        for (int mode_y : all_modes)
            for (const auto& r : radii) {
                SCOPED_TRACE(::testing::Message() << "modes " << mode_x << "," << mode_y
                                                  << " radius " << r[0] << "," << r[1]);
                FakeHost host(3);
                BoxBlurFrame<PixelFloat> output(7, 5);
                ASSERT_EQ(blur(host, source, output, box(r[0], r[1], false, mode_x, mode_y)),
                          host.status_ok());
                // Every sample of every mode pair is checked against the direct sum over all
                // offsets, to 2e-6.
                for (int y = 0; y < 5; ++y)
                    for (int x = 0; x < 7; ++x)
                        for (int c = 0; c < 4; ++c)
                            ASSERT_NEAR(output.sample(x, y, c),
                                        direct_blur(source, x, y, c, r[0], r[1], mode_x, mode_y),
                                        2e-6)
                                << x << "," << y << " channel " << c;
            }
}

TEST(BoxBlurFilter, AHugeBoxAveragesTheEdgesOrTheWholeRowQuicklyAndFinitely)
{
    // Along x only, so each row is averaged on its own: border colour weighs the two edge pixels
    // (almost) equally; the tiled and mirrored images average the row.
    BoxBlurFrame<PixelFloat> source(31, 6);
    // The noise is opaque, so alpha is 1 everywhere and only the three colour channels are
    // compared.
    source.noise(11, true);
    // Infinity is included. The check after the run requires it to finish finite, and in under
    // five seconds.
    for (int mode : all_modes)
        for (double radius : {1e6, 1e12, 1e300, std::numeric_limits<double>::infinity()}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " radius " << radius);
            FakeHost host(2);
            BoxBlurFrame<PixelFloat> output(31, 6);
            const auto start = std::chrono::steady_clock::now();
            ASSERT_EQ(blur(host, source, output, box(radius, 0.0, false, mode, mode)),
                      host.status_ok());
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
                          .count(),
                      5.0);
            for (int y = 0; y < 6; ++y)
                for (int c = 0; c < 3; ++c) {
                    double mean = 0.0;
                    for (int x = 0; x < 31; ++x)
                        mean += source.sample(x, y, c) / 31.0;
                    // Border-colour mode is expected to weigh the two edge pixels (almost)
                    // equally. Mirrored and repeated modes are expected to give the row mean.
                    const double expected =
                        mode == outside_border_color
                            ? 0.5 * (source.sample(0, y, c) + source.sample(30, y, c))
                            : mean;
                    for (int x = 0; x < 31; ++x)
                        ASSERT_NEAR(output.sample(x, y, c), expected, 1e-4) << x << "," << y;
                }
        }
}

// ---- symmetries ----

TEST(BoxBlurFilter, FlippingCommutesWithTheBlurInEveryEdgeMode)
{
    // Odd sizes give each axis a middle pixel that the flip maps onto itself.
    const int w = 17;
    const int h = 11;
    BoxBlurFrame<PixelFloat> source(w, h);
    source.noise(5, false);
    BoxBlurFrame<PixelFloat> flipped(w, h);
    // Flips both axes at once: pixel (x, y) goes to (w-1-x, h-1-y).
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            flipped.at(w - 1 - x, h - 1 - y) = source.at(x, y);
    for (int mode_x : all_modes)
        for (int mode_y : all_modes) {
            SCOPED_TRACE(::testing::Message() << "modes " << mode_x << "," << mode_y);
            FakeHost host(2);
            // The y radius of 23.5 is over twice the height, so the vertical edge mode is read far
            // beyond the image.
            const BoxBlurFilterSettings s = box(6.4, 23.5, true, mode_x, mode_y);
            BoxBlurFrame<PixelFloat> out(w, h);
            BoxBlurFrame<PixelFloat> out_flipped(w, h);
            ASSERT_EQ(blur(host, source, out, s), host.status_ok());
            ASSERT_EQ(blur(host, flipped, out_flipped, s), host.status_ok());
            // Blurring the flipped frame must give the flipped blur, pixel by pixel, to 1e-5.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(out.sample(x, y, c),
                                    out_flipped.sample(w - 1 - x, h - 1 - y, c), 1e-5);
        }
}

TEST(BoxBlurFilter, TheRepeatedImageCommutesWithATiledShift)
{
    const int w = 13;
    const int h = 9;
    BoxBlurFrame<PixelFloat> source(w, h);
    source.noise(8, true);
    // Shifts of 5 and 7 on a 13 x 9 frame; the 7 wraps most of each column.
    const int sx = 5;
    const int sy = 7;
    BoxBlurFrame<PixelFloat> shifted(w, h);
    // A cyclic shift: pixel (x, y) moves to ((x+5) % 13, (y+7) % 9).
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            shifted.at((x + sx) % w, (y + sy) % h) = source.at(x, y);
    FakeHost host(2);
    // Both axes repeat the image, so the blur is expected to commute with the cyclic shift.
    const BoxBlurFilterSettings s =
        box(8.3, 3.1, false, outside_repeated_image, outside_repeated_image);
    BoxBlurFrame<PixelFloat> out(w, h);
    BoxBlurFrame<PixelFloat> out_shifted(w, h);
    ASSERT_EQ(blur(host, source, out, s), host.status_ok());
    ASSERT_EQ(blur(host, shifted, out_shifted, s), host.status_ok());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(out.sample(x, y, c), out_shifted.sample((x + sx) % w, (y + sy) % h, c),
                            1e-6);
}

TYPED_TEST(BoxBlurFilterTest, AStraightSourceNeverBleedsColourStoredUnderZeroAlpha)
{
    using Pixel = TypeParam;
    // Runs once without and once with gamma correction.
    for (bool gamma : {false, true}) {
        FakeHost host;
        BoxBlurFrame<Pixel> source(12, 6, false);
        // The left half keeps full red under alpha 0 and the right half is opaque green, split
        // between x = 5 and x = 6.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x) {
                if (x < 6)
                    source.set(x, y, 1.0, 0.0, 0.0, 0.0);  // red kept under alpha 0
                else
                    source.set(x, y, 0.0, 1.0, 0.0, 1.0);  // opaque green
            }
        BoxBlurFrame<Pixel> output(12, 6, false);
        // Radius 3.5 along x reaches from the red half into the green half.
        ASSERT_EQ(blur(host, source, output, box(3.5, 1.0, gamma)), host.status_ok());
        // Red must be 0 everywhere, because colour stored under alpha 0 carries no weight into the
        // blurred sum.
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 12; ++x)
                EXPECT_EQ(output.sample(x, y, 0), 0.0) << x << "," << y;
        // Far from the green, the blurred alpha is 0 and the colour stays the encoded mean, 0.
        EXPECT_EQ(output.sample(0, 3, 1), 0.0);
        // At x = 0 every pixel in the box is transparent, so the blurred alpha is 0.
        EXPECT_EQ(output.sample(0, 3, 3), 0.0);
        // At x = 5 the box takes in some green at partial alpha. Dividing by that alpha brings the
        // straight colour back to nearly full green.
        EXPECT_GT(output.sample(5, 3, 1), 0.9);  // straight colour: green at its full value
    }
}

TEST(BoxBlurFilter, AFlatHalfTransparentAreaKeepsItsColour)
{
    FakeHost host;
    // A uniform straight 8-bit area: colour and alpha both 128.
    BoxBlurFrame<Pixel8> source(8, 8, false);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            Pixel8& p = source.at(x, y);
            p.r = p.g = p.b = 128;
            p.a = 128;
        }
    BoxBlurFrame<Pixel8> output(8, 8, false);
    // The blur must give back exactly 128 in both colour and alpha, with gamma correction on.
    ASSERT_EQ(blur(host, source, output, box(2.0, 2.0, true)), host.status_ok());
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            EXPECT_EQ(output.at(x, y).r, 128);
            EXPECT_EQ(output.at(x, y).a, 128);
        }
}

TEST(BoxBlurFilter, FloatValuesBeyondTheRangeStayFiniteWithoutAnUpperClamp)
{
    FakeHost host;
    BoxBlurFrame<PixelFloat> source(6, 3);
    source.fill(0.2, 0.2, 0.2, 1.0);
    // Out-of-range floats: above 1, negative, infinite and NaN in colour, and an alpha of 7.
    source.at(0, 0).r = 4.0f;
    source.at(1, 0).g = -3.0f;
    source.at(2, 1).b = std::numeric_limits<float>::infinity();
    source.at(3, 2).r = std::numeric_limits<float>::quiet_NaN();
    source.at(4, 2).a = 7.0f;
    BoxBlurFrame<PixelFloat> output(6, 3);
    // Radius 0 shows the store's clamps pixel by pixel, without averaging.
    ASSERT_EQ(blur(host, source, output, box(0.0, 0.0, false)), host.status_ok());
    EXPECT_EQ(output.sample(0, 0, 0), 4.0);  // above 1 passes through
    EXPECT_EQ(output.sample(1, 0, 1), 0.0);  // negative becomes 0
    EXPECT_EQ(output.sample(4, 2, 3), 1.0);  // alpha clamped to 1
    // A real blur with gamma correction. Whatever the infinite and NaN samples spread into, every
    // stored sample must be finite.
    ASSERT_EQ(blur(host, source, output, box(1.5, 1.5, true)), host.status_ok());
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 4; ++c)
                EXPECT_TRUE(std::isfinite(output.sample(x, y, c))) << x << "," << y << "," << c;
}

// ---- which pixels ----

TYPED_TEST(BoxBlurFilterTest, AnOutputWindowGetsTheFullRendersPixelsAndNothingElseIsWritten)
{
    using Pixel = TypeParam;
    // The source frame starts at (3, -2) on the host's canvas. Every window below uses canvas
    // coordinates.
    BoxBlurFrame<Pixel> source(21, 14, true, 3, -2);
    source.noise(21, false);
    // Mirrored along x and repeated along y, so the two axes map different edge modes.
    const BoxBlurFilterSettings s = box(3.6, 2.2, true, outside_mirrored_image,
                                        outside_repeated_image);
    FakeHost host(3);
    // The full render of the source rectangle, used as the reference for every window.
    BoxBlurFrame<Pixel> full(21, 14, true, 3, -2);
    ASSERT_EQ(blur(host, source, full, s), host.status_ok());
    // Windows: exactly the source, inside it, over its top-left corner, over its bottom-right
    // corner, and wholly to the right of it.
    struct Window {
        int x, y, w, h;
    } windows[] = {{3, -2, 21, 14}, {8, 1, 6, 5}, {-4, -6, 12, 9}, {20, 8, 10, 10}, {30, 0, 4, 4}};
    for (const Window& win : windows) {
        SCOPED_TRACE(::testing::Message() << "window at " << win.x << "," << win.y);
        // Each window is first filled with a known colour, so any write outside the source
        // rectangle shows up.
        BoxBlurFrame<Pixel> output(win.w, win.h, true, win.x, win.y);
        for (int y = 0; y < win.h; ++y)
            for (int x = 0; x < win.w; ++x)
                output.set(x, y, 0.25, 0.5, 0.75, 1.0);  // what the host left there
        const BoxBlurFrame<Pixel> before = output;
        ASSERT_EQ(blur(host, source, output, s), host.status_ok());
        for (int y = 0; y < win.h; ++y)
            for (int x = 0; x < win.w; ++x) {
                // Turns window pixel (x, y) into a source index by adding the window origin and
                // subtracting the source origin (3, -2).
                const int sx = x + win.x - 3;
                const int sy = y + win.y + 2;
                // Inside the source, pixels must equal the full render bit for bit. Outside it,
                // they must keep the colour they had before.
                if (sx >= 0 && sx < 21 && sy >= 0 && sy < 14)
                    ASSERT_TRUE(output.same_pixel(x, y, full, sx, sy)) << x << "," << y;
                else
                    ASSERT_TRUE(output.same_pixel(x, y, before, x, y)) << x << "," << y;
            }
        // The frame's padding must also be left as it was.
        EXPECT_TRUE(output.padding_untouched());
    }
}

TEST(BoxBlurFilter, AnEmptySourceOrOutputSucceedsAtOnceAndTouchesNothing)
{
    // Sizes with a zero width, a zero height, or both.
    const int sizes[][2] = {{0, 5}, {5, 0}, {0, 0}};
    for (const auto& size : sizes) {
        FakeHost host;
        BoxBlurFrame<Pixel8> source(size[0], size[1]);
        BoxBlurFrame<Pixel8> output(5, 5);
        output.fill(0.5, 0.5, 0.5, 0.5);
        const BoxBlurFrame<Pixel8> before = output;
        // An empty source must leave a non-empty output unchanged, bit for bit.
        EXPECT_EQ(blur(host, source, output, box(3.0, 3.0, true)), host.status_ok());
        EXPECT_TRUE(output.same_bits(before));
        // An empty output with a full source must also succeed.
        BoxBlurFrame<Pixel8> empty_output(size[0], size[1]);
        BoxBlurFrame<Pixel8> full_source(5, 5);
        EXPECT_EQ(blur(host, full_source, empty_output, box(3.0, 3.0, true)), host.status_ok());
        // Neither run may allocate from the host or report progress.
        EXPECT_EQ(host.allocation_calls(), 0);
        EXPECT_EQ(host.progress_calls(), 0);
    }
}

// ---- host resources, progress, stopping ----

TYPED_TEST(BoxBlurFilterTest, AFailedAllocationReleasesEverythingAndLeavesTheOutputUntouched)
{
    using Pixel = TypeParam;
    BoxBlurFrame<Pixel> source(9, 7);
    source.noise(2, true);
    // A first run that succeeds, used only to count how many allocations a render of this size
    // makes.
    FakeHost counting;
    BoxBlurFrame<Pixel> scratch(9, 7);
    ASSERT_EQ(blur(counting, source, scratch, box(2.0, 2.0, true)), counting.status_ok());
    // At least three allocations are expected. Each one is made to fail in turn below.
    const int calls = counting.allocation_calls();
    ASSERT_GE(calls, 3);
    for (int k = 1; k <= calls; ++k) {
        SCOPED_TRACE(k);
        FakeHost host(2);
        // Out of memory is reported as status 8, and the filter must return that exact status.
        host.set_out_of_memory_status(8);
        host.fail_allocation(k);
        BoxBlurFrame<Pixel> output(9, 7);
        output.fill(0.1, 0.2, 0.3, 0.4);
        const BoxBlurFrame<Pixel> before = output;
        // After the k-th allocation fails, the output must be unchanged, every earlier allocation
        // released, and no progress reported.
        EXPECT_EQ(blur(host, source, output, box(2.0, 2.0, true)), 8);
        EXPECT_TRUE(output.same_bits(before));
        EXPECT_EQ(host.outstanding_allocations(), 0);
        EXPECT_EQ(host.progress_calls(), 0);
    }
}

TEST(BoxBlurFilter, ProgressCountsThePrefillRowsThenTheOutputRows)
{
    FakeHost host(2);
    host.record_progress(true);
    BoxBlurFrame<Pixel8> source(6, 5);
    BoxBlurFrame<Pixel8> output(6, 5);
    // Radius 2.5 along y on a 5-row image, rendered as pass 1 of 3.
    ASSERT_EQ(blur(host, source, output, box(0.0, 2.5, false), 1, 3), host.status_ok());
    // Ny = 3: pre-fill rows -2 .. 2; then the five output rows; all of 2h x passes = 30, offset
    // by 2h x pass = 10, on thread 0.
    std::vector<int> done;
    // Only thread 0 reports progress, and every call has the same total.
    for (const FakeHost::ProgressCall& call : host.progress_record()) {
        EXPECT_EQ(call.total, 30);
        EXPECT_EQ(call.threadID, 0);
        done.push_back(call.done);
    }
    // Traced: pre-fill row k (-2 .. 2) reports 10 + k, giving 8 .. 12. Output row y reports 10 + 5
    // + y, giving 15 .. 19.
    EXPECT_EQ(done, (std::vector<int>{8, 9, 10, 11, 12, 15, 16, 17, 18, 19}));
}

TEST(BoxBlurFilter, AStopDuringThePrefillWritesNothingAndLaterStopsKeepWhatWasWritten)
{
    BoxBlurFrame<PixelFloat> source(8, 40);
    source.noise(4, true);
    {
        FakeHost host(2);
        // Radius 3 along y gives extent 4 and whole part 4, so the pre-fill covers rows -3 .. 3,
        // seven progress calls.
        host.abort_at_progress(2);  // the second pre-fill row
        BoxBlurFrame<PixelFloat> output(8, 40);
        output.fill(0.5, 0.5, 0.5, 0.5);
        const BoxBlurFrame<PixelFloat> before = output;
        // A stop during the pre-fill returns the host's abort status with the output untouched and
        // no allocation left.
        EXPECT_EQ(blur(host, source, output, box(1.0, 3.0, true)), QuorvaneHost::status_abort);
        EXPECT_TRUE(output.same_bits(before));
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
    {
        FakeHost host(2);
        // Seven pre-fill calls plus three output rows make the stop land on the tenth call.
        host.abort_at_progress(10);  // after 7 pre-fill rows, the third output row
        BoxBlurFrame<PixelFloat> output(8, 40);
        output.fill(0.5, 0.5, 0.5, 0.5);
        BoxBlurFrame<PixelFloat> full(8, 40);
        FakeHost other;
        // A complete render on a separate host, used to check the rows written before the stop.
        ASSERT_EQ(blur(other, source, full, box(1.0, 3.0, true)), other.status_ok());
        EXPECT_EQ(blur(host, source, output, box(1.0, 3.0, true)), QuorvaneHost::status_abort);
        // No progress is reported after the stop.
        EXPECT_EQ(host.progress_calls(), 10);
        // Rows 0 .. 2 were written before the stop and must equal the complete render.
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_TRUE(output.same_pixel(x, y, full, x, y));
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
}

}  // namespace
