// The glass sphere's renderer on a host-less FakeHost: the mapping of refracted positions, the
// rim supersampling and coverage blend, the refraction's direction and outside modes, reads that
// must stay inside the images, the stores, threads and abort.

#include "glas_sphere_ofx/glassphere_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"
#include "tests/imaging/test_images.h"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

template <class Pixel>
Pixel pixel(double r, double g, double b, double a)
{
    const double max = Pixel::max_value;
    return make_pixel<Pixel>(r * max, g * max, b * max, a * max);
}

// Channel c (0 r, 1 g, 2 b, 3 a) of a pixel as a fraction of full scale.
template <class Pixel>
double fraction(const Pixel& p, int c)
{
    const double v = c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
    return v / Pixel::max_value;
}

// Half a step of the depth's quantisation, plus the truncation of the store.
template <class Pixel>
double tolerance()
{
    return Pixel::max_value == 1 ? 1e-6 : 1.5 / Pixel::max_value;
}

// A sphere that shows its refraction image as it is: radius r (full-resolution pixels) at frame
// point (cx, cy), no refraction, no light, white material, transparency 1, no fresnel term, one
// sample per pixel away from the rim, border mode.
GlassphereSettings neutral(double cx, double cy, double r)
{
    GlassphereSettings s;
    s.origin_x = cx;
    s.origin_y = cy;
    s.radius_x = r;
    s.radius_y = r;
    s.light_inclination = 0.0;
    s.light_glossiness = 4.0;
    s.transparency = 1.0;
    s.transparency_curve = 1.0;
    s.color_curve = 1.0;
    s.light_fresnel_curve = 1.0;
    s.light_back_light = 1.0;
    s.light_color = RgbColor{1.0, 1.0, 1.0};
    s.material_color = RgbColor{1.0, 1.0, 1.0};
    s.outside_color = RgbColor{1.0, 1.0, 1.0};
    return s;
}

// A turned ellipse over a 37 x 29 frame, refracting, lit from the side with every light term
// and a light fresnel term, 3 x 3 sub-samples (5 x 5 on the rim), border mode.
GlassphereSettings lit_refracting_ellipse()
{
    GlassphereSettings s = neutral(17.3, 13.8, 9.0);
    s.radius_y = 12.0;
    s.direction = 0.4;
    s.refraction = 6.0;
    s.antialias = 3;
    s.light_diffuse = 0.2;
    s.light_specular = 1.0;
    s.light_inclination = 0.5;
    s.light_direction = 2.0;
    s.light_fresnel = 0.7;
    return s;
}

template <class Pixel>
int render(FakeHost& host, const PixelArray<Pixel>& source, const PixelArray<Pixel>& output,
           const GlassphereSettings& settings, const PixelArray<Pixel>& refraction)
{
    return GlassphereFilter<PixelArray<Pixel>>(host, source, output, refraction, settings)
        .render(0, 1);
}

template <class Pixel>
int render(FakeHost& host, TestImage<Pixel>& source, TestImage<Pixel>& output,
           const GlassphereSettings& settings, bool premultiplied = true)
{
    const PixelArray<Pixel> view = source.view(premultiplied);
    return render(host, view, output.view(premultiplied), settings, view);
}

// Opaque vertical stripes one pixel wide in red (even columns 1, odd 0), green 0.5.
template <class Pixel>
TestImage<Pixel> stripes(int w, int h)
{
    TestImage<Pixel> image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.at(x, y) = pixel<Pixel>(x % 2 == 0 ? 1.0 : 0.0, 0.5, 0.0, 1.0);
    return image;
}

// Opaque gradients: red = x / (w - 1), green = y / (h - 1).
template <class Pixel>
TestImage<Pixel> gradients(int w, int h)
{
    TestImage<Pixel> image(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.at(x, y) = pixel<Pixel>(double(x) / (w - 1), double(y) / (h - 1), 0.25, 1.0);
    return image;
}

template <class Pixel>
class GlassphereFilterTest : public ::testing::Test {};
using AllDepths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
TYPED_TEST_SUITE(GlassphereFilterTest, AllDepths);

}  // namespace

// ---- mapping refracted positions ----

TEST(GlassphereMapCoordinate, TheFourOutsideModesOnAHundredPixelAxis)
{
    const double far_edge = 100.0 - 0.0001;
    struct Case {
        int mode;
        double c;
        double position;
        bool inside;
    } cases[] = {
        {1, 150.0, 99.0, true},     {1, -2.5, 0.0, true},     {1, 42.5, 42.5, true},
        {2, 102.0, 98.0, true},     {2, -3.0, 3.0, true},     {2, 100.0, far_edge, true},
        {2, -100.0, far_edge, true}, {3, 102.0, 2.0, true},   {3, -3.0, 97.0, true},
        {3, -100.0, 0.0, true},     {3, 100.0, 0.0, true},    {3, -300.0, 0.0, true},
        {4, 42.5, 42.5, true},      {4, 100.0, 100.0, false},
        {4, -0.5, -0.5, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << k.mode << " c " << k.c);
        const MappedCoordinate m = map_coordinate(k.c, 100, k.mode);
        EXPECT_EQ(m.position, k.position);
        EXPECT_EQ(m.inside, k.inside);
    }
}

TEST(GlassphereMapCoordinate, NoPositionOutsideTheImageIsEverRead)
{
    // Far positions (a quotient beyond any int), infinities, NaN and an axis without pixels.
    for (int mode : {1, 2, 3, 4}) {
        for (double c : {1e300, -1e300, 3e9 * 100.0, -3e9 * 7.0, inf, -inf}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " c " << c);
            const MappedCoordinate m = map_coordinate(c, 7, mode);
            if (m.inside) {
                EXPECT_GE(m.position, 0.0);
                EXPECT_LT(m.position, 7.0);
            }
            EXPECT_EQ(m.inside, mode != 4);
        }
        EXPECT_FALSE(map_coordinate(nan_value, 7, mode).inside);
        EXPECT_FALSE(map_coordinate(0.0, 0, mode).inside);
        EXPECT_FALSE(map_coordinate(3.0, -5, mode).inside);
    }
}

// ---- sub-samples and coverage ----

TYPED_TEST(GlassphereFilterTest, RimPixelsTakeAtLeastFiveByFiveAndTheRestAntialiasSquared)
{
    using Pixel = TypeParam;
    // A circle of radius 10 at (20, 20): column 29 of row 20 has the rim distance 1 exactly,
    // column 28 the distance 2. On one-pixel stripes the mean of an n x n grid of bilinear
    // samples tells n: 1 sample reads the pixel itself, 5 x 5 reads 0.76 of it, 7 x 7 37/49.
    TestImage<Pixel> source = stripes<Pixel>(41, 41);
    struct Case {
        int antialias;
        int column;
        double red;
    } cases[] = {
        {1, 28, 1.0},             // well inside: one sample
        {1, 29, 1.0 - 0.76},      // on the rim: 5 x 5 (the pixel is a 0 stripe)
        {7, 28, 37.0 / 49.0},     // antialias 7 everywhere on the sphere
        {7, 29, 1.0 - 37.0 / 49.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "antialias " << c.antialias << " column " << c.column);
        GlassphereSettings s = neutral(20.0, 20.0, 10.0);
        s.antialias = c.antialias;
        FakeHost host(2);
        TestImage<Pixel> output(41, 41);
        ASSERT_EQ(render(host, source, output, s), host.status_ok());
        const Pixel& p = output.at(c.column, 20);
        EXPECT_NEAR(fraction(p, 0), c.red, tolerance<Pixel>());
        EXPECT_NEAR(fraction(p, 1), fraction(source.at(0, 0), 1), tolerance<Pixel>());
        EXPECT_NEAR(fraction(p, 3), 1.0, tolerance<Pixel>());
        // Off the sphere, a column away from the rim: the source pixel itself.
        EXPECT_EQ(std::memcmp(&output.at(31, 20), &source.at(31, 20), sizeof(Pixel)), 0);
    }
}

TEST(GlassphereFilter, RimPixelsShowTheSourceThroughTheUncoveredShare)
{
    // An opaque white sphere (transparency 0, no light) over a translucent source (0.5, 0.25, 1,
    // alpha 0.5) into a premultiplied output. A rim pixel with k of n^2 covered sub-samples shows
    // cov = k / n^2 of the sphere over 1 - cov of the source's colour weighted by its alpha once:
    // for 12 of 25, 0.48 white and 52 % of the source. A straight source is weighted here, a
    // premultiplied one (0.25, 0.125, 0.5, 0.5) already is.
    for (const auto& [antialias, premultiplied_source] :
         {std::pair{1, false}, {7, false}, {1, true}, {7, true}}) {
        const int grid = antialias == 1 ? 25 : 49;
        const double k = premultiplied_source ? 0.5 : 1.0;
        SCOPED_TRACE(::testing::Message() << "antialias " << antialias << " premultiplied source "
                                          << premultiplied_source);
        GlassphereSettings s = neutral(20.3, 19.6, 10.0);
        s.transparency = 0.0;
        s.antialias = antialias;

        // The float render fixes k per pixel; the integer depths must agree with it.
        std::map<std::pair<int, int>, int> covered;
        {
            TestImage<PixelFloat> source(41, 41,
                                         pixel<PixelFloat>(0.5 * k, 0.25 * k, 1.0 * k, 0.5));
            TestImage<PixelFloat> output(41, 41);
            FakeHost host(3);
            const auto view = source.view(premultiplied_source);
            ASSERT_EQ(render(host, view, output.view(true), s, view), host.status_ok());
            for (int y = 0; y < 41; ++y)
                for (int x = 0; x < 41; ++x) {
                    const double a = output.at(x, y).a;
                    const double cov = (a - 0.5) / 0.5;  // A = cov + 0.5 (1 - cov)
                    const double covered_count = cov * grid;
                    ASSERT_NEAR(covered_count, std::round(covered_count), 1e-4) << x << "," << y;
                    const int ki = int(std::round(covered_count));
                    if (ki > 0 && ki < grid)
                        covered[{x, y}] = ki;
                }
        }
        ASSERT_GT(covered.size(), 20u);
        if (antialias == 1) {
            bool found_twelve = false;
            for (const auto& entry : covered)
                found_twelve = found_twelve || entry.second == 12;
            EXPECT_TRUE(found_twelve);
        }

        auto check = [&](auto tag) {
            using Pixel = typename decltype(tag)::type;
            TestImage<Pixel> source(41, 41, pixel<Pixel>(0.5 * k, 0.25 * k, 1.0 * k, 0.5));
            TestImage<Pixel> output(41, 41);
            FakeHost host(3);
            const auto view = source.view(premultiplied_source);
            ASSERT_EQ(render(host, view, output.view(true), s, view), host.status_ok());
            const Pixel& S = source.at(0, 0);
            const double sa = fraction(S, 3);
            const double weight = premultiplied_source ? 1.0 : sa;
            for (const auto& entry : covered) {
                const double cov = double(entry.second) / grid;
                const Pixel& p = output.at(entry.first.first, entry.first.second);
                SCOPED_TRACE(::testing::Message() << entry.first.first << "," << entry.first.second
                                                  << " k " << entry.second);
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(fraction(p, c), cov + fraction(S, c) * weight * (1.0 - cov),
                                tolerance<Pixel>());
                EXPECT_NEAR(fraction(p, 3), cov + sa * (1.0 - cov), tolerance<Pixel>());
            }
        };
        check(PixelTag<Pixel8>{});
        check(PixelTag<Pixel16>{});
        check(PixelTag<PixelFloat>{});
    }
}

TYPED_TEST(GlassphereFilterTest, TranslucentSamplesAreWeightedByTheirAlphaOnce)
{
    using Pixel = TypeParam;
    // Clear glass over one-pixel stripes of different colour and alpha: (0.8, 0.2, 0.4) at
    // alpha 1 on even columns, (0.2, 0.6, 1) at alpha 0.25 on odd ones (straight colours), into
    // a premultiplied output. A 7 x 7 grid's sub-sample columns lie f = 3/7, 2/7, 1/7, 0, 1/7,
    // 2/7, 3/7 of a pixel from the centre, each reading 1 - f of its own stripe and f of the
    // other. A premultiplied picture's samples carry their alpha; a straight one's colour is
    // multiplied by the sample's alpha: either way once, so the pixel shows the mean of the
    // samples' premultiplied colours over their mean alpha.
    const double colours[2][3] = {{0.8, 0.2, 0.4}, {0.2, 0.6, 1.0}};
    const double alphas[2] = {1.0, 0.25};
    for (bool premultiplied : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "premultiplied " << premultiplied);
        TestImage<Pixel> source(41, 41);
        for (int y = 0; y < 41; ++y)
            for (int x = 0; x < 41; ++x) {
                const double* c = colours[x % 2];
                const double k = premultiplied ? alphas[x % 2] : 1.0;
                source.at(x, y) = pixel<Pixel>(c[0] * k, c[1] * k, c[2] * k, alphas[x % 2]);
            }
        GlassphereSettings s = neutral(20.0, 20.0, 10.0);
        s.antialias = 7;
        FakeHost host(2);
        TestImage<Pixel> output(41, 41);
        const auto view = source.view(premultiplied);
        ASSERT_EQ(render(host, view, output.view(true), s, view), host.status_ok());
        for (int x : {19, 20}) {
            SCOPED_TRACE(::testing::Message() << "column " << x);
            // The stored pixels of the stripe under the pixel and of the other.
            const Pixel& own = source.at(x, 20);
            const Pixel& other = source.at(x + 1, 20);
            double alpha = 0.0;
            double colour[3] = {0.0, 0.0, 0.0};
            for (int i = 0; i < 7; ++i) {
                const double f = std::fabs(i - 3) / 7.0;
                const double a = (1.0 - f) * fraction(own, 3) + f * fraction(other, 3);
                alpha += a / 7.0;
                for (int c = 0; c < 3; ++c) {
                    const double v = (1.0 - f) * fraction(own, c) + f * fraction(other, c);
                    colour[c] += (premultiplied ? v : v * a) / 7.0;
                }
            }
            const Pixel& p = output.at(x, 20);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(fraction(p, c), colour[c], tolerance<Pixel>()) << "channel " << c;
            EXPECT_NEAR(fraction(p, 3), alpha, tolerance<Pixel>());
        }
    }
}

TEST(GlassphereFilter, EveryPixelInsideTheEllipseIsDrawnAndNoneBeyondIt)
{
    // An opaque magenta glass over a green picture: a pixel is drawn exactly when it differs
    // from the source. Whatever the turn, the pixel scales and the output's place in the frame,
    // every pixel centre well inside the ellipse is drawn and none well outside it.
    struct Case {
        double cx, cy, rx, ry, direction, scale_x, scale_y;
        int out_x, out_y;
    } cases[] = {
        {30.0, 20.0, 12.0, 8.0, 0.0, 1.0, 1.0, 0, 0},
        {30.5, 19.25, 12.0, 30.0, 0.7, 1.0, 1.0, 0, 0},
        {25.0, 22.0, 40.0, 9.0, -2.2, 2.0, 1.0, 0, 0},      // wide pixels: half as many columns
        {31.0, 18.0, 20.0, 20.0, 1.0, 2.0, 2.0, 0, 0},      // render scale 0.5
        {-3.0, 45.0, 25.0, 14.0, 2.5, 1.0, 1.0, -7, 11},    // partly beyond an offset output
        {30.0, 20.0, 0.6, 0.4, 0.3, 1.0, 1.0, 0, 0},        // smaller than a pixel
        {3000.0, 20.0, 2990.0, 9.0, 0.0, 1.0, 1.0, 0, 0},   // mostly far beyond the frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "centre " << c.cx << "," << c.cy << " radii "
                                          << c.rx << "," << c.ry << " turn " << c.direction);
        GlassphereSettings s = neutral(c.cx, c.cy, c.rx);
        s.radius_y = c.ry;
        s.direction = c.direction;
        s.pixel_scale_x = c.scale_x;
        s.pixel_scale_y = c.scale_y;
        s.transparency = 0.0;
        s.material_color = RgbColor{1.0, 0.0, 1.0};
        TestImage<PixelFloat> source(64, 48, pixel<PixelFloat>(0.0, 0.5, 0.0, 1.0));
        TestImage<PixelFloat> output(64, 48);
        PixelArray<PixelFloat> src = source.view(true);
        PixelArray<PixelFloat> out = output.view(true);
        src.x = out.x = c.out_x;
        src.y = out.y = c.out_y;
        FakeHost host(3);
        ASSERT_EQ(render(host, src, out, s, src), host.status_ok());
        int drawn = 0;
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) {
                const double dx = (x + c.out_x - c.cx) * c.scale_x;
                const double dy = (y + c.out_y - c.cy) * c.scale_y;
                const double p = std::cos(c.direction) * dx - std::sin(c.direction) * dy;
                const double q = std::sin(c.direction) * dx + std::cos(c.direction) * dy;
                // Distance from the rim, roughly in full-resolution pixels.
                const double e = std::sqrt((p / c.rx) * (p / c.rx) + (q / c.ry) * (q / c.ry));
                const double outside = (e - 1.0) * std::min(c.rx, c.ry);
                const bool differs =
                    std::memcmp(&output.at(x, y), &source.at(x, y), sizeof(PixelFloat)) != 0;
                drawn += differs ? 1 : 0;
                const double pixel = std::max(c.scale_x, c.scale_y);
                if (e < 1.0 && outside < -pixel) {
                    ASSERT_TRUE(differs) << x << "," << y;
                }
                if (outside > 1.5 * pixel) {
                    ASSERT_FALSE(differs) << x << "," << y;
                }
            }
        EXPECT_GT(drawn, 0);
    }
}

// ---- the refracted lookup ----

TEST(GlassphereFilter, APositiveRefractionReadsTowardsTheCentreANegativeOneAway)
{
    TestImage<PixelFloat> source = gradients<PixelFloat>(41, 41);
    for (double refraction : {3.0, -3.0}) {
        SCOPED_TRACE(refraction);
        GlassphereSettings s = neutral(20.0, 20.0, 10.0);
        s.refraction = refraction;
        TestImage<PixelFloat> output(41, 41);
        FakeHost host(2);
        ASSERT_EQ(render(host, source, output, s), host.status_ok());
        const double sign = refraction > 0 ? 1.0 : -1.0;
        // Right of the centre reads further left (red lower), left of it further right, below it
        // further up (green lower); the centre itself reads its own pixel.
        EXPECT_LT(sign * (output.at(24, 20).r - source.at(24, 20).r), -0.01);
        EXPECT_GT(sign * (output.at(16, 20).r - source.at(16, 20).r), 0.01);
        EXPECT_LT(sign * (output.at(20, 24).g - source.at(20, 24).g), -0.01);
        EXPECT_EQ(output.at(20, 20).r, source.at(20, 20).r);
    }
}

TYPED_TEST(GlassphereFilterTest, SamplesRefractedBeyondTheImageFollowTheOutsideMode)
{
    using Pixel = TypeParam;
    // A refraction so strong that every sub-sample off the centre lines leaves the picture:
    // column 24 of row 20 reads far to the left, column 16 far to the right.
    TestImage<Pixel> source = gradients<Pixel>(41, 41);
    GlassphereSettings s = neutral(20.0, 20.0, 10.0);
    s.refraction = 1e6;
    auto run = [&](int mode, const RgbColor& outside) {
        s.outside_assume = mode;
        s.outside_color = outside;
        TestImage<Pixel> output(41, 41);
        FakeHost host(2);
        EXPECT_EQ(render(host, source, output, s), host.status_ok());
        return output;
    };
    const double tol = tolerance<Pixel>();

    const TestImage<Pixel> border = run(glassphere_outside_border_color, RgbColor{});
    EXPECT_NEAR(fraction(border.at(24, 20), 0), 0.0, tol);  // the left edge
    EXPECT_NEAR(fraction(border.at(16, 20), 0), 1.0, tol);  // the right edge
    EXPECT_NEAR(fraction(border.at(24, 20), 1), 0.5, tol);  // the row itself: no vertical turn

    for (int mode : {glassphere_outside_mirror_image, glassphere_outside_repeat_image}) {
        const TestImage<Pixel> folded = run(mode, RgbColor{});
        for (int x = 10; x <= 30; ++x)
            for (int c = 0; c < 4; ++c) {
                const double v = fraction(folded.at(x, 20), c);
                EXPECT_TRUE(v >= 0.0 && v <= 1.0 + tol) << "mode " << mode << " x " << x;
            }
    }

    // "outside color": the colour with full alpha; a colour beyond 0 .. 1 is clamped at the
    // integer depths, never wrapped, and stays as it is (finite) at float.
    const TestImage<Pixel> tinted = run(glassphere_outside_color, RgbColor{0.25, 0.5, 0.75});
    EXPECT_NEAR(fraction(tinted.at(24, 20), 0), 0.25, tol);
    EXPECT_NEAR(fraction(tinted.at(24, 20), 1), 0.5, tol);
    EXPECT_NEAR(fraction(tinted.at(24, 20), 2), 0.75, tol);
    EXPECT_NEAR(fraction(tinted.at(24, 20), 3), 1.0, tol);
    const TestImage<Pixel> wild = run(glassphere_outside_color, RgbColor{5.0, -3.0, 0.5});
    const Pixel& p = wild.at(24, 20);
    if constexpr (Pixel::max_value == 1) {
        EXPECT_EQ(p.r, 5.0f);
        EXPECT_EQ(p.g, -3.0f);
    } else {
        EXPECT_EQ(fraction(p, 0), 1.0);
        EXPECT_EQ(fraction(p, 1), 0.0);
    }
    EXPECT_NEAR(fraction(p, 2), 0.5, tol);
    EXPECT_NEAR(fraction(p, 3), 1.0, tol);
}

TYPED_TEST(GlassphereFilterTest, ARefractionLayerIsReadInItsOwnPixelsWhereverItLies)
{
    using Pixel = TypeParam;
    // A 12 x 10 layer at frame (15, 16) behind a sphere at (20, 20) without refraction: each
    // pixel on the sphere shows the layer pixel at the same frame position.
    TestImage<Pixel> source(41, 41, pixel<Pixel>(0.0, 0.0, 0.0, 1.0));
    TestImage<Pixel> layer(12, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 12; ++x)
            layer.at(x, y) = pixel<Pixel>(x / 16.0, y / 16.0, 0.5, 1.0);
    PixelArray<Pixel> layer_view = layer.view(true);
    layer_view.x = 15;
    layer_view.y = 16;
    TestImage<Pixel> output(41, 41);
    FakeHost host(2);
    ASSERT_EQ(render(host, source.view(true), output.view(true), neutral(20.0, 20.0, 4.0),
                     layer_view),
              host.status_ok());
    for (const auto& at : {std::pair<int, int>{20, 20}, {21, 20}, {18, 21}, {20, 18}}) {
        SCOPED_TRACE(::testing::Message() << at.first << "," << at.second);
        const Pixel& expected = layer.at(at.first - 15, at.second - 16);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(fraction(output.at(at.first, at.second), c), fraction(expected, c),
                        tolerance<Pixel>());
    }
}

// ---- reads and stores stay inside ----

TYPED_TEST(GlassphereFilterTest, AnOutputBeyondTheSourceShowsTransparentBlackThere)
{
    using Pixel = TypeParam;
    // The source covers frame (0, 0) .. (20, 20); the output (0, 0) .. (30, 26) starts at frame
    // (-5, -3). The sphere sits on the source's corner, so its rim also blends with pixels the
    // source does not have.
    TestImage<Pixel> source = gradients<Pixel>(20, 20);
    TestImage<Pixel> output(30, 26, pixel<Pixel>(0.3, 0.3, 0.3, 0.3));
    PixelArray<Pixel> out = output.view(true);
    out.x = -5;
    out.y = -3;
    GlassphereSettings s = neutral(1.0, 1.0, 4.0);
    s.refraction = 2.0;
    FakeHost host(3);
    const auto view = source.view(true);
    ASSERT_EQ(render(host, view, out, s, view), host.status_ok());
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 30; ++x) {
            const int fx = x - 5, fy = y - 3;
            const double dx = fx - 1.0, dy = fy - 1.0;
            if (std::sqrt(dx * dx + dy * dy) < 5.5)
                continue;  // on or near the sphere
            const bool on_source = fx >= 0 && fx < 20 && fy >= 0 && fy < 20;
            const Pixel expected = on_source ? source.at(fx, fy) : Pixel{};
            ASSERT_EQ(std::memcmp(&output.at(x, y), &expected, sizeof(Pixel)), 0)
                << x << "," << y;
        }
    for (int y = 0; y < 26; ++y)
        for (int x = 0; x < 30; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_TRUE(std::isfinite(fraction(output.at(x, y), c)));
}

TYPED_TEST(GlassphereFilterTest, ARefractionImageWithoutPixelsReadsTransparentOrTheOutsideColour)
{
    using Pixel = TypeParam;
    TestImage<Pixel> source = gradients<Pixel>(21, 21);
    for (int mode : {glassphere_outside_border_color, glassphere_outside_color}) {
        SCOPED_TRACE(mode);
        GlassphereSettings s = neutral(10.0, 10.0, 6.0);
        s.outside_assume = mode;
        s.outside_color = RgbColor{0.25, 0.5, 0.75};
        TestImage<Pixel> output(21, 21);
        FakeHost host(2);
        ASSERT_EQ(render(host, source.view(true), output.view(true), s, PixelArray<Pixel>{}),
                  host.status_ok());
        const Pixel& p = output.at(10, 10);
        const bool tinted = mode == glassphere_outside_color;
        EXPECT_NEAR(fraction(p, 0), tinted ? 0.25 : 0.0, tolerance<Pixel>());
        EXPECT_NEAR(fraction(p, 2), tinted ? 0.75 : 0.0, tolerance<Pixel>());
        EXPECT_NEAR(fraction(p, 3), tinted ? 1.0 : 0.0, tolerance<Pixel>());
    }
}

TEST(GlassphereFilter, NonFiniteSourceValuesAreStoredFiniteOnAndOffTheSphere)
{
    // A float picture with NaN, +inf and -inf in a third of its samples, under a refracting,
    // lit sphere: every output sample is finite, and a pixel off the sphere (whole rows beside
    // it, columns beside its chord, pixels between the chord's ends and the rim) is the source
    // pixel through the store's rule: NaN as 0, infinities as the largest float of their sign,
    // finite values with their bits.
    const float specials[3] = {std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
    TestImage<PixelFloat> source = gradients<PixelFloat>(41, 31);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 41; ++x)
            if ((x + 2 * y) % 3 == 0) {
                float* channels = &source.at(x, y).r;
                channels[(x + y) % 4] = specials[(x / 3 + y) % 3];
            }
    GlassphereSettings s = neutral(20.0, 15.0, 8.0);
    s.refraction = 3.0;
    s.light_diffuse = 0.3;
    s.light_specular = 1.0;
    s.light_inclination = 0.4;
    for (bool premultiplied : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "premultiplied " << premultiplied);
        TestImage<PixelFloat> output(41, 31);
        FakeHost host(3);
        ASSERT_EQ(render(host, source, output, s, premultiplied), host.status_ok());
        int off_sphere = 0;
        for (int y = 0; y < 31; ++y)
            for (int x = 0; x < 41; ++x) {
                const float* out = &output.at(x, y).r;
                const float* in = &source.at(x, y).r;
                const bool off = std::hypot(x - 20.0, y - 15.0) > 9.5;
                off_sphere += off ? 1 : 0;
                for (int c = 0; c < 4; ++c) {
                    ASSERT_TRUE(std::isfinite(out[c])) << x << "," << y << " channel " << c;
                    if (!off)
                        continue;
                    const float expected =
                        std::isnan(in[c]) ? 0.0f
                        : std::isinf(in[c])
                            ? std::copysign(std::numeric_limits<float>::max(), in[c])
                            : in[c];
                    ASSERT_EQ(std::memcmp(&out[c], &expected, sizeof(float)), 0)
                        << x << "," << y << " channel " << c << " source " << in[c];
                }
            }
        EXPECT_GT(off_sphere, 900);
    }
}

TEST(GlassphereFilter, AlphaRisesToTheBrightestColourAndAStraightOutputIsDividedByIt)
{
    // A fully transparent refraction and a red light at the viewer: at the centre lit = 0.5
    // (diffuse 0.5, z = 1), the colour 1.5 x 0.5 = 0.75 red over the alpha 0.5, which rises to
    // 0.75. Premultiplied that stores as it is; straight, the colour is divided by the alpha.
    TestImage<PixelFloat> source(21, 21, pixel<PixelFloat>(0.0, 0.0, 0.0, 0.0));
    GlassphereSettings s = neutral(10.0, 10.0, 6.0);
    s.light_diffuse = 0.5;
    s.light_color = RgbColor{1.5, 0.0, 0.0};
    for (bool premultiplied : {true, false}) {
        SCOPED_TRACE(premultiplied);
        TestImage<PixelFloat> output(21, 21);
        FakeHost host(2);
        const auto view = source.view(true);
        ASSERT_EQ(render(host, view, output.view(premultiplied), s, view), host.status_ok());
        const PixelFloat& p = output.at(10, 10);
        EXPECT_FLOAT_EQ(p.r, premultiplied ? 0.75f : 1.0f);
        EXPECT_EQ(p.g, 0.0f);
        EXPECT_FLOAT_EQ(p.a, 0.75f);
    }
}

TYPED_TEST(GlassphereFilterTest, ExtremeSettingsStoreFiniteValuesInRange)
{
    using Pixel = TypeParam;
    TestImage<Pixel> source = gradients<Pixel>(17, 13);
    struct Case {
        const char* what;
        void (*change)(GlassphereSettings&);
    } cases[] = {
        {"radius 0", [](GlassphereSettings& s) { s.radius_x = 0.0; }},
        {"both radii 0", [](GlassphereSettings& s) { s.radius_x = s.radius_y = 0.0; }},
        {"huge radii", [](GlassphereSettings& s) { s.radius_x = s.radius_y = 5.25e9; }},
        {"flat ellipse", [](GlassphereSettings& s) { s.radius_y = 1e-300; }},
        {"huge refraction", [](GlassphereSettings& s) { s.refraction = -1e6 * 5.25; }},
        {"refraction at the double limit", [](GlassphereSettings& s) { s.refraction = 1.7e308; }},
        {"light behind, fractional power",
         [](GlassphereSettings& s) {
             s.light_inclination = 2.6;
             s.light_glossiness = 0.005;
             s.light_specular = 2.0;
         }},
        {"huge glossiness", [](GlassphereSettings& s) { s.light_glossiness = 1.7e308; }},
        {"huge light", [](GlassphereSettings& s) { s.light_specular = s.light_diffuse = 1e308; }},
        {"origin far away", [](GlassphereSettings& s) { s.origin_x = -1e300; }},
        {"pixel scale infinite", [](GlassphereSettings& s) { s.pixel_scale_x = inf; }},
        {"antialias 20", [](GlassphereSettings& s) { s.antialias = 20; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        GlassphereSettings s = neutral(8.0, 6.0, 5.0);
        s.refraction = 3.0;
        s.light_diffuse = 0.3;
        s.light_specular = 1.0;
        s.light_inclination = 0.4;
        s.light_fresnel = 0.7;
        c.change(s);
        for (int mode : {1, 2, 3, 4}) {
            s.outside_assume = mode;
            TestImage<Pixel> output(17, 13);
            FakeHost host(2);
            ASSERT_EQ(render(host, source, output, s, false), host.status_ok());
            for (int y = 0; y < 13; ++y)
                for (int x = 0; x < 17; ++x)
                    for (int ch = 0; ch < 4; ++ch) {
                        const double v = fraction(output.at(x, y), ch);
                        ASSERT_TRUE(std::isfinite(v)) << x << "," << y << " mode " << mode;
                        if (ch == 3) {
                            ASSERT_TRUE(v >= 0.0 && v <= 1.0) << x << "," << y;
                        }
                    }
        }
    }
}

// ---- sub-samples in lanes ----

TYPED_TEST(GlassphereFilterTest, SubSamplesInLanesGiveThePlainLoopsBits)
{
    using Pixel = TypeParam;
    // Translucent gradients (at float also NaN and infinities) under spheres that exercise every
    // step a sub-sample takes: rims, turns, refraction in every outside mode, light from the
    // front, from behind and with powers below 0, the terms that skip a power, unequal pixel
    // scales, a straight source, grids from 1 x 1 to 20 x 20.
    TestImage<Pixel> source(37, 29);
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 37; ++x)
            source.at(x, y) =
                pixel<Pixel>(x / 36.0, y / 28.0, 0.25 + 0.5 * ((x + y) % 2), 0.2 + 0.8 * x / 36.0);
    if constexpr (Pixel::max_value == 1) {
        source.at(20, 14).r = std::numeric_limits<float>::quiet_NaN();
        source.at(12, 10).g = std::numeric_limits<float>::infinity();
        source.at(25, 18).a = -std::numeric_limits<float>::infinity();
    }
    struct Case {
        const char* what;
        void (*change)(GlassphereSettings&);
    } cases[] = {
        {"lit, turned, refracting", [](GlassphereSettings&) {}},
        {"antialias 1", [](GlassphereSettings& s) { s.antialias = 1; }},
        {"antialias 5", [](GlassphereSettings& s) { s.antialias = 5; }},
        {"antialias 20", [](GlassphereSettings& s) { s.antialias = 20; }},
        {"antialias 21 (plain either way)", [](GlassphereSettings& s) { s.antialias = 21; }},
        {"small sphere: rims", [](GlassphereSettings& s) { s.radius_x = 3.0, s.radius_y = 2.5; }},
        {"light behind, fractional power",
         [](GlassphereSettings& s) {
             s.light_inclination = 2.6;
             s.light_glossiness = 0.005;
         }},
        {"light in the image plane", [](GlassphereSettings& s) { s.light_inclination = 1.5708; }},
        {"no specular light", [](GlassphereSettings& s) { s.light_specular = 0.0; }},
        {"opaque glass", [](GlassphereSettings& s) { s.transparency = 0.0; }},
        {"no back light", [](GlassphereSettings& s) { s.light_back_light = 0.0; }},
        {"outside colour",
         [](GlassphereSettings& s) {
             s.outside_assume = glassphere_outside_color;
             s.refraction = 40.0;
         }},
        {"mirror", [](GlassphereSettings& s) { s.outside_assume = 2, s.refraction = -40.0; }},
        {"repeat", [](GlassphereSettings& s) { s.outside_assume = 3, s.refraction = 40.0; }},
        {"wide pixels", [](GlassphereSettings& s) { s.pixel_scale_x = 2.0; }},
        {"proxy scales",
         [](GlassphereSettings& s) {
             s.pixel_scale_x = double(float(1.0 / 0.3));
             s.pixel_scale_y = 1.25;
         }},
    };
    for (const Case& c : cases) {
        GlassphereSettings s = lit_refracting_ellipse();
        c.change(s);
        for (bool premultiplied : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << ", premultiplied " << premultiplied);
            const PixelArray<Pixel> view = source.view(premultiplied);
            TestImage<Pixel> lanes(37, 29), plain(37, 29);
            FakeHost host(2);
            GlassphereFilter<PixelArray<Pixel>> in_lanes(host, view, lanes.view(true), view, s);
            GlassphereFilter<PixelArray<Pixel>> one_by_one(host, view, plain.view(true), view, s);
            if (!in_lanes.uses_lanes() && s.antialias <= 20)
                GTEST_SKIP() << "this processor has no AVX2: the pixels take the plain loop";
            one_by_one.use_plain_loop();
            // Every pixel's sums, on its own grid and on the rim's: the same bits, so no
            // difference can hide in the rounding of the stored pixel.
            for (int y = 0; y < 29; ++y)
                for (int x = 0; x < 37; ++x)
                    for (int n : {s.antialias, std::max(s.antialias, 5)}) {
                        const GlassphereSums a = in_lanes.pixel_sums(x, y, n);
                        const GlassphereSums b = one_by_one.pixel_sums(x, y, n);
                        ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0)
                            << x << "," << y << " grid " << n << ": " << a.count << " covered";
                    }
            ASSERT_EQ(in_lanes.render(0, 1), host.status_ok());
            ASSERT_EQ(one_by_one.render(0, 1), host.status_ok());
            for (int y = 0; y < 29; ++y)
                ASSERT_EQ(std::memcmp(&lanes.at(0, y), &plain.at(0, y), 37 * sizeof(Pixel)), 0)
                    << "row " << y;
        }
    }
}

// ---- threads and progress ----

TYPED_TEST(GlassphereFilterTest, WorkersDoNotChangeABitAndAnAbortStopsAfterItsRow)
{
    using Pixel = TypeParam;
    TestImage<Pixel> source = gradients<Pixel>(37, 29);
    GlassphereSettings s = lit_refracting_ellipse();
    s.outside_assume = glassphere_outside_mirror_image;

    TestImage<Pixel> one(37, 29), four(37, 29);
    FakeHost host1(1), host4(4);
    ASSERT_EQ(render(host1, source, one, s), host1.status_ok());
    ASSERT_EQ(render(host4, source, four, s), host4.status_ok());
    for (int y = 0; y < 29; ++y)
        ASSERT_EQ(std::memcmp(&one.at(0, y), &four.at(0, y), 37 * sizeof(Pixel)), 0) << y;
    EXPECT_EQ(host4.progress_calls(), 29);

    // One worker takes the rows in order: an abort at the third progress call leaves rows 0 to
    // 2 written and the rest as they were.
    const Pixel stale = pixel<Pixel>(0.1, 0.2, 0.3, 0.4);
    TestImage<Pixel> aborted(37, 29, stale);
    FakeHost host(1);
    host.abort_at_progress(3);
    EXPECT_EQ(render(host, source, aborted, s), QuorvaneHost::status_abort);
    for (int y = 0; y < 29; ++y)
        EXPECT_EQ(std::memcmp(&aborted.at(0, y), &one.at(0, y), 37 * sizeof(Pixel)) == 0, y < 3)
            << y;
    EXPECT_EQ(std::memcmp(&aborted.at(0, 28), &stale, sizeof(Pixel)), 0);
}
