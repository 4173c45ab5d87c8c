/*
 * Tests mult_image, which scales every channel of a target pixel, alpha included, by a weight made
 * from the matching weight pixel: its luminance times its alpha, over full scale. The tests cover
 * 8-bit, 16-bit and float weight images, the exact double arithmetic, truncation into host 8-bit
 * targets, and that the frame positions in the views are ignored. They also check that target
 * pixels with no weight pixel under them are zeroed, and that an abort reported through progress
 * stops the pass. Each case builds its own FakeHost, so counts of progress calls and aborts never
 * carry over between cases.
 */
#include "imaging/mult_image_filter.h"

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"
#include "tests/imaging/test_images.h"

namespace {

// The empty fixture runs each TYPED_TEST once per weight depth in AllDepths; the target is the
// work pixel type that WorkPixelOf pairs with that depth.
template <class Pixel>
class MultImageFilterTest : public ::testing::Test {};
using AllDepths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
TYPED_TEST_SUITE(MultImageFilterTest, AllDepths);

}  // namespace

TYPED_TEST(MultImageFilterTest, WeightIsLuminanceOverFullScale)
{
    using Weight = TypeParam;
    using Target = WorkPixelOf<Weight>;
    // Full scale turns the fractions in the cases into channel values; for example, the red case
    // at Pixel8 gives a weight pixel of (255, 0, 0, 255).
    const double m = Weight::max_value;
    struct Case {
        const char* name;
        double r, g, b, a;  // weight pixel as fractions of full scale
        double w;           // expected weight
    };
    // With alpha and one colour at full scale, the weight reduces to that colour's luminance
    // coefficient. The three coefficients sum to 1, so opaque white gives a weight of exactly 1.
    const Case cases[] = {
        {"opaque white keeps the pixel", 1, 1, 1, 1, 1.0},
        {"alpha 0 clears all four channels", 1, 1, 1, 0, 0.0},
        {"black clears", 0, 0, 0, 1, 0.0},
        {"red scales by its luminance weight", 1, 0, 0, 1, 0.292687786},
        {"green", 0, 1, 0, 1, 0.552149646},
        {"blue", 0, 0, 1, 1, 0.155162568},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host(2);
        const Target start = make_pixel<Target>(0.5 * m, 0.25 * m, m, 0.75 * m);
        TestImage<Target> target(3, 2, start);
        // The weight rows are stored bottom up while the target's are not; because every weight
        // pixel is the same, the expected values do not depend on row order.
        TestImage<Weight> weight(3, 2, make_pixel<Weight>(c.r * m, c.g * m, c.b * m, c.a * m),
                                 RowOrder::bottom_up);
        ASSERT_EQ(mult_image(host, target.view(), weight.view()), host.status_ok());
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) {
                const Target& p = target.at(i, j);
                EXPECT_FLOAT_EQ(p.r, static_cast<float>(start.r * c.w));
                EXPECT_FLOAT_EQ(p.g, static_cast<float>(start.g * c.w));
                EXPECT_FLOAT_EQ(p.b, static_cast<float>(start.b * c.w));
                EXPECT_FLOAT_EQ(p.a, static_cast<float>(start.a * c.w));
            }
        EXPECT_EQ(host.progress_calls(), 2);
    }
}

TEST(MultImageFilter, PinnedWeightArithmetic)
{
    // w = (A x k) x ((0.292687786 R + 0.552149646 G) + 0.155162568 B), k = (1/max)^2 as a
    // double product; the target channel is c x w rounded to single precision.
    FakeHost host(1);
    // A red of 1e6, far beyond 255, shows that the work target is not clamped: the result is the
    // plain product rounded to float.
    TestImage<WorkPixel<255>> t8(1, 1, make_pixel<WorkPixel<255>>(1e6, 3, 0, 250));
    TestImage<Pixel8> w8(1, 1, make_pixel<Pixel8>(7, 200, 13, 99));
    ASSERT_EQ(mult_image(host, t8.view(), w8.view()), host.status_ok());
    const double k8 = 1.5378700499807765e-05;
    const double weight8 = (99 * k8) * ((0.292687786 * 7 + 0.552149646 * 200) + 0.155162568 * 13);
    EXPECT_EQ(t8.at(0, 0).r, static_cast<float>(1e6 * weight8));
    EXPECT_EQ(t8.at(0, 0).a, static_cast<float>(250 * weight8));

    TestImage<WorkPixel<65535>> t16(1, 1, make_pixel<WorkPixel<65535>>(1e6, 0, 0, 0));
    TestImage<Pixel16> w16(1, 1, make_pixel<Pixel16>(60000, 100, 7, 30000));
    ASSERT_EQ(mult_image(host, t16.view(), w16.view()), host.status_ok());
    const double k16 = 2.3283774924386086e-10;
    const double weight16 =
        (30000 * k16) * ((0.292687786 * 60000 + 0.552149646 * 100) + 0.155162568 * 7);
    EXPECT_EQ(t16.at(0, 0).r, static_cast<float>(1e6 * weight16));

    TestImage<WorkPixel<1>> tf(1, 1, make_pixel<WorkPixel<1>>(3, 0, 0, 0));
    TestImage<PixelFloat> wf(1, 1, make_pixel<PixelFloat>(0.5f, 0.25f, 2.0f, 0.75f));
    ASSERT_EQ(mult_image(host, tf.view(), wf.view()), host.status_ok());
    // At float there is no scale factor, and alpha multiplies the luminance sum afterwards rather
    // than before. A blue of 2.0, above full scale, is used as it is.
    const double weightf = ((0.292687786 * 0.5 + 0.552149646 * 0.25) + 0.155162568 * 2.0) * 0.75;
    EXPECT_EQ(tf.at(0, 0).r, static_cast<float>(3 * weightf));
}

TEST(MultImageFilter, HostTargetsTruncateAndIgnoreViewPositions)
{
    FakeHost host(4);
    TestImage<Pixel8> target(2, 3, make_pixel<Pixel8>(200, 100, 51, 100), RowOrder::bottom_up);
    TestImage<Pixel8> weight(2, 3, make_pixel<Pixel8>(255, 255, 255, 255), RowOrder::bottom_up);
    weight.at(1, 2) = make_pixel<Pixel8>(255, 255, 255, 128);  // w just above 0.5
    PixelArray<Pixel8> weight_view = weight.view();
    weight_view.x = 5;  // positions in the frame play no part: same column and row index
    weight_view.y = -3;
    ASSERT_EQ(mult_image(host, target.view(), weight_view), host.status_ok());
    // 255/255 alpha gives w within a rounding of 1: truncation may lose one unit, never more.
    EXPECT_GE(target.at(0, 0).r, 199);
    EXPECT_LE(target.at(0, 0).r, 200);
    const Pixel8& half = target.at(1, 2);
    EXPECT_EQ(half.r, 100);  // 200 x 0.50196 = 100.39
    EXPECT_EQ(half.g, 50);   // 50.196
    EXPECT_EQ(half.b, 25);   // 25.6
    // 100 x 0.50196 = 50.2, which truncates to 50.
    EXPECT_EQ(half.a, 50);
}

TEST(MultImageFilter, TargetBeyondTheWeightImageIsWeightedZero)
{
    // A weight image smaller than the target, or none at all: the uncovered target pixels
    // count as under a transparent weight (w = 0) and nothing outside the weight is read.
    FakeHost host(2);
    TestImage<Pixel8> weight(2, 1, make_pixel<Pixel8>(255, 255, 255, 255), RowOrder::bottom_up);
    struct Case { const char* name; PixelArray<Pixel8> weight; int covered_width, covered_height; };
    PixelArray<Pixel8> no_data = weight.view();
    no_data.data = nullptr;
    // no_data keeps the 2 x 1 size but has a null data pointer, so its covered extent is 0 x 0 and
    // every target pixel is expected to be zeroed.
    const Case cases[] = {{"smaller", weight.view(), 2, 1}, {"no data", no_data, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestImage<WorkPixel<255>> target(3, 2, make_pixel<WorkPixel<255>>(40, 30, 20, 100));
        ASSERT_EQ(mult_image(host, target.view(), c.weight), host.status_ok());
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 3; ++i) {
                const bool covered = i < c.covered_width && j < c.covered_height;
                EXPECT_EQ(target.at(i, j).r, covered ? 40.0f : 0.0f) << i << "," << j;
                EXPECT_EQ(target.at(i, j).a, covered ? 100.0f : 0.0f) << i << "," << j;
            }
    }
}

TEST(MultImageFilter, AbortStopsThePass)
{
    FakeHost host(1);
    // The abort fires at the first progress report. Row 0 ends at 0, because the unfilled weight
    // image weights it zero, and row 1 keeping its 1 shows that no later row is processed.
    host.abort_at_progress(1);
    TestImage<WorkPixel<1>> target(2, 4, make_pixel<WorkPixel<1>>(1, 1, 1, 1));
    TestImage<PixelFloat> weight(2, 4);
    EXPECT_EQ(mult_image(host, target.view(), weight.view()), QuorvaneHost::status_abort);
    EXPECT_EQ(target.at(0, 0).r, 0.0f);
    EXPECT_EQ(target.at(0, 1).r, 1.0f);
}
