/*
 * Checks the pixel types and the arithmetic done on them. The size and offset checks fix the
 * memory layouts of the stored pixel types. ArithPixel holds double channels in the units of its
 * full scale (255, 65535 or 1). Its methods for alpha raising, premultiplication, clamping,
 * scaling, power, transfer encoding and decoding, and host colour assignment are traced on worked
 * values. store_component converts doubles back to 8-bit or 16-bit codes by clamping and
 * truncating, and accepts values just below a code within a noise bound that scales with the code.
 * Float stores stay finite. store_pixel and load_pixel move colour in and out of accumulation
 * cells without touching their weight.
 */
#include "imaging/pixel_rgb.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "tests/imaging/test_images.h"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Uses EXPECT_DOUBLE_EQ, which allows a few units in the last place, for results that pass through
// division or scaling.
void expect_pixel(const ArithPixel<255>& p, double r, double g, double b, double a)
{
    EXPECT_DOUBLE_EQ(p.r, r);
    EXPECT_DOUBLE_EQ(p.g, g);
    EXPECT_DOUBLE_EQ(p.b, b);
    EXPECT_DOUBLE_EQ(p.a, a);
}

template <class Max>
class ArithPixelTest : public ::testing::Test {};
// Wraps a full scale in a type, so the typed tests run once each at 255, 65535 and 1.
template <int M>
struct FullScale {
    static constexpr int value = M;
};
using AllFullScales = ::testing::Types<FullScale<255>, FullScale<65535>, FullScale<1>>;
TYPED_TEST_SUITE(ArithPixelTest, AllFullScales);

}  // namespace

TEST(PixelTypes, SizesAndFullScalesMatchTheirRoles)
{
    EXPECT_EQ(sizeof(Pixel8), 4u);
    EXPECT_EQ(sizeof(Pixel16), 8u);
    EXPECT_EQ(sizeof(PixelFloat), 16u);
    EXPECT_EQ(sizeof(WorkPixel<65535>), 16u);
    EXPECT_EQ(sizeof(AccumPixel<1>), 20u);
    EXPECT_EQ(Pixel8::max_value, 255);
    EXPECT_EQ(Pixel16::max_value, 65535);
    EXPECT_EQ(PixelFloat::max_value, 1);
    EXPECT_EQ(WorkPixelOf<Pixel8>::max_value, 255);
    // The inverse is stored as the double nearest to 1 / 255 and to 1 / 65535, and the test
    // compares it exactly.
    EXPECT_EQ(Pixel8::inverse_full_scale, 0.00392156862745098);
    EXPECT_EQ(Pixel16::inverse_full_scale, 1.5259021896696422e-05);
    // Memory order R, G, B, A, then the weight.
    AccumPixel<255> p;
    EXPECT_EQ(reinterpret_cast<char*>(&p.g) - reinterpret_cast<char*>(&p.r), 4);
    EXPECT_EQ(reinterpret_cast<char*>(&p.a) - reinterpret_cast<char*>(&p.r), 12);
    EXPECT_EQ(reinterpret_cast<char*>(&p.weight) - reinterpret_cast<char*>(&p.r), 16);
}

// Luminance stays in channel units and scales by alpha over full scale: white at alpha 127.5 of
// 255 gives 127.5, and alpha 0 gives exactly 0.
TEST(ArithPixel, LuminanceIsAlphaWeightedInChannelUnits)
{
    EXPECT_DOUBLE_EQ(arith<255>(255, 255, 255, 255).luminance(), 255.0);
    EXPECT_EQ(arith<255>(255, 255, 255, 0).luminance(), 0.0);
    EXPECT_DOUBLE_EQ(arith<255>(0, 255, 0, 255).luminance(), 0.552149646 * 255);
    EXPECT_DOUBLE_EQ(arith<255>(255, 255, 255, 127.5).luminance(), 127.5);
    EXPECT_DOUBLE_EQ(arith<65535>(65535, 65535, 65535, 65535).luminance(), 65535.0);
    EXPECT_DOUBLE_EQ(arith<1>(1, 1, 1, 1).luminance(), 1.0);
    EXPECT_DOUBLE_EQ(arith<1>(0, 0, 1, 0.5).luminance(), 0.155162568 * 0.5);
}

// raise_alpha lifts alpha to the largest colour channel, stops at full scale, and never lowers it.
// The colour channels are left unchanged.
TEST(ArithPixel, RaiseAlpha)
{
    struct Case {
        ArithPixel<255> in;
        double alpha;
    };
    const Case cases[] = {
        {arith<255>(300, 20, 20, 100), 255},  // colour above full scale: alpha stops at 255
        {arith<255>(80, 20, 20, 50), 80},
        {arith<255>(20, 90, 20, 50), 90},
        {arith<255>(20, 20, 20, 50), 50},  // colour below alpha: unchanged
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in.r << "," << c.in.g << "," << c.in.a);
        ArithPixel<255> p = c.in;
        p.raise_alpha();
        expect_pixel(p, c.in.r, c.in.g, c.in.b, c.alpha);
    }
}

// Alpha is first raised to the largest channel, capped at 255, and the colour is then scaled by
// 255 / alpha. For (100, 50, 0, 50), alpha rises to 100 and the colour becomes 255 and 127.5. For
// (100, 50, 0, 200), alpha stays 200 and the colour becomes 127.5 and 63.75.
TEST(ArithPixel, UnpremultiplyRaiseAlpha)
{
    struct Case {
        ArithPixel<255> in, out;
    };
    const Case cases[] = {
        {arith<255>(100, 50, 0, 200), arith<255>(127.5, 63.75, 0, 200)},
        {arith<255>(100, 50, 0, 50), arith<255>(255, 127.5, 0, 100)},
        {arith<255>(300, 50, 0, 50), arith<255>(300, 50, 0, 255)},  // colour stays above
        {arith<255>(0, 0, 0, 0), arith<255>(0, 0, 0, 0)},
        {arith<255>(0, 0, 0, -5), arith<255>(0, 0, 0, 255)},  // m = 0 above a negative alpha
        {arith<255>(10, 10, 10, 255), arith<255>(10, 10, 10, 255)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.in.r << "," << c.in.g << "," << c.in.b << ","
                                          << c.in.a);
        ArithPixel<255> p = c.in;
        p.unpremultiply_raise_alpha();
        expect_pixel(p, c.out.r, c.out.g, c.out.b, c.out.a);
    }
}

// The same checks run at each full scale, because both directions scale by alpha over the full
// scale m.
TYPED_TEST(ArithPixelTest, PremultiplyAndUnpremultiplyAtAlphaZeroAndFull)
{
    constexpr int max = TypeParam::value;
    const double m = max;
    // Full alpha: both directions leave the colour exactly as it was.
    ArithPixel<max> full = arith<max>(0.25 * m, 0.5 * m, m, m);
    full.premultiply();
    EXPECT_EQ(full.r, 0.25 * m);
    EXPECT_EQ(full.b, m);
    full.unpremultiply();
    EXPECT_EQ(full.g, 0.5 * m);
    EXPECT_EQ(full.a, m);

    // Alpha 0: premultiply clears the colour, unpremultiply leaves it (no division by zero).
    ArithPixel<max> zero = arith<max>(0.25 * m, 0.5 * m, m, 0);
    zero.unpremultiply();
    EXPECT_EQ(zero.r, 0.25 * m);
    EXPECT_EQ(zero.b, m);
    zero.premultiply();
    EXPECT_EQ(zero.r, 0.0);
    EXPECT_EQ(zero.b, 0.0);

    // Negative alpha: unpremultiply leaves the colour too.
    ArithPixel<max> negative = arith<max>(0.5 * m, 0, 0, -m);
    negative.unpremultiply();
    EXPECT_EQ(negative.r, 0.5 * m);

    // Half alpha: the round trip comes back.
    ArithPixel<max> half = arith<max>(0.5 * m, 0.25 * m, 0, 0.5 * m);
    half.unpremultiply();
    EXPECT_DOUBLE_EQ(half.r, m);
    EXPECT_DOUBLE_EQ(half.g, 0.5 * m);
    half.premultiply();
    EXPECT_DOUBLE_EQ(half.r, 0.5 * m);
    EXPECT_DOUBLE_EQ(half.a, 0.5 * m);
}

// clamp_rgb brings the colour channels into [0, m] and sends NaN to m, not to 0, while leaving
// alpha untouched. clamp also brings alpha into range, so -inf becomes 0 and inf becomes m.
TYPED_TEST(ArithPixelTest, ClampBringsChannelsIntoFullScaleAndNaNToFullScale)
{
    constexpr int max = TypeParam::value;
    const double m = max;
    ArithPixel<max> p = arith<max>(-3, 1.07 * m, nan_value, 1.07 * m);
    p.clamp_rgb();
    EXPECT_EQ(p.r, 0.0);
    EXPECT_EQ(p.g, m);
    EXPECT_EQ(p.b, m);
    EXPECT_EQ(p.a, 1.07 * m);  // clamp_rgb leaves alpha
    p.a = -inf;
    p.clamp();
    EXPECT_EQ(p.a, 0.0);
    p.a = inf;
    p.clamp();
    EXPECT_EQ(p.a, m);
}

// At 16 bits the colour clamps to 65535 while an alpha of 70000 stays above full scale.
TEST(ArithPixel, ClampRgbAt16BitLeavesAlphaAbove)
{
    ArithPixel<65535> p = arith<65535>(-3, 70000, 100, 70000);
    p.clamp_rgb();
    EXPECT_EQ(p.r, 0.0);
    EXPECT_EQ(p.g, 65535.0);
    EXPECT_EQ(p.b, 100.0);
    EXPECT_EQ(p.a, 70000.0);
}

TEST(ArithPixel, AddScaledAndPow)
{
    const ArithPixel<255> other = arith<255>(10, 20, 30, 40);
    ArithPixel<255> p = arith<255>(60, 120, 80, 250);
    // 60 - 0.5 × 10 = 55 and 250 - 0.5 × 40 = 230: the scaled pixel is added to every channel.
    p.add_scaled(other, -0.5);  // all four channels, alpha included
    expect_pixel(p, 55, 110, 65, 230);

    ArithPixel<1> q = arith<1>(0.25, 4, 0, 0.5);
    // pow_rgb raises only the colour channels: 0.25 becomes 0.5, 4 becomes 2 and 0 stays 0, while
    // alpha stays 0.5.
    q.pow_rgb(0.5);
    EXPECT_EQ(q.r, 0.5);
    EXPECT_EQ(q.g, 2.0);
    EXPECT_EQ(q.b, 0.0);
    EXPECT_EQ(q.a, 0.5);
}

TEST(ArithPixel, Rec709EncodeAndDecodeInChannelUnits)
{
    // Float: the scalar transfer. 0.018 takes the power branch, just below it the linear one.
    ArithPixel<1> f = arith<1>(0.018, 0.0179, 1.0, 0.3);
    // 0.0179 is on the linear branch: 0.0179 × 4.5 = 0.08055. Alpha is never transformed.
    f.rec709_encode();
    EXPECT_NEAR(f.r, 0.0812479, 1e-7);
    EXPECT_DOUBLE_EQ(f.g, 0.08055);
    EXPECT_DOUBLE_EQ(f.b, 1.0);
    EXPECT_EQ(f.a, 0.3);
    ArithPixel<1> d = arith<1>(0.081, 1.0, 0.0, 0.3);
    d.rec709_decode();
    EXPECT_DOUBLE_EQ(d.r, 0.018);  // 0.081 is on the linear branch
    EXPECT_DOUBLE_EQ(d.g, 1.0);
    EXPECT_EQ(d.b, 0.0);
    EXPECT_EQ(d.a, 0.3);

    // 8-bit: linear branches formed from the channel value with 4.5/255 and 1/(4.5 x 255).
    ArithPixel<255> e8 = arith<255>(1, 255, 0, 7);
    // The 8-bit encode scales the channel to a fraction, applies the transfer and scales back to
    // channel units: 1 × (4.5 / 255) × 255 on the linear branch.
    e8.rec709_encode();
    EXPECT_EQ(e8.r, 1 * 0.01764705882352941 * 255);
    EXPECT_DOUBLE_EQ(e8.g, 255.0);
    EXPECT_EQ(e8.b, 0.0);
    EXPECT_EQ(e8.a, 7.0);
    ArithPixel<255> d8 = arith<255>(10, 255, 0, 7);
    d8.rec709_decode();
    EXPECT_EQ(d8.r, 255 * (10 * 0.0008714596949891067));
    EXPECT_DOUBLE_EQ(d8.g, 255.0);

    // 16-bit likewise.
    ArithPixel<65535> d16 = arith<65535>(1000, 65535, 0, 7);
    d16.rec709_decode();
    EXPECT_EQ(d16.r, 65535 * (1000 * 3.3908937548214267e-06));
    EXPECT_DOUBLE_EQ(d16.g, 65535.0);
    ArithPixel<65535> e16 = arith<65535>(100, 65535, 0, 7);
    e16.rec709_encode();
    EXPECT_EQ(e16.r, 100 * 6.86655985351339e-05 * 65535);

    // Decode then encode comes back on the power branch at every depth.
    ArithPixel<255> round = arith<255>(200, 128, 60, 255);
    round.rec709_decode();
    round.rec709_encode();
    EXPECT_NEAR(round.r, 200.0, 1e-9);
    EXPECT_NEAR(round.g, 128.0, 1e-9);
    EXPECT_NEAR(round.b, 60.0, 1e-9);
}

// assign_rgb copies the stored host channel values without scaling them, and keeps the
// ArithPixel's own alpha rather than the host's. The float 0.1f is widened exactly.
TEST(ArithPixel, AssignRgbTakesHostColourExactlyAndKeepsAlpha)
{
    ArithPixel<255> p8 = arith<255>(0, 0, 0, 9);
    p8.assign_rgb(make_pixel<Pixel8>(255, 1, 128, 3));
    expect_pixel(p8, 255, 1, 128, 9);

    ArithPixel<65535> p16 = arith<65535>(0, 0, 0, 9);
    p16.assign_rgb(make_pixel<Pixel16>(65535, 1, 32768, 3));
    EXPECT_EQ(p16.r, 65535.0);
    EXPECT_EQ(p16.b, 32768.0);
    EXPECT_EQ(p16.a, 9.0);

    ArithPixel<1> pf = arith<1>(0, 0, 0, 9);
    pf.assign_rgb(make_pixel<PixelFloat>(0.1f, -2.0f, 3.5f, 0.0f));
    EXPECT_EQ(pf.r, static_cast<double>(0.1f));
    EXPECT_EQ(pf.g, -2.0);
    EXPECT_EQ(pf.a, 9.0);
}

TEST(StoreComponent, IntegersClampTruncateAndTakeRoundingNoiseForTheWholeCode)
{
    // The noise bound scales with the code: 128 x 2^-19 = 2^-12 below 128, 0.000486 below 255,
    // 0.125 below 65535. The exact bound snaps; the double just below it, further off, does not.
    const double at_bound_128 = 128.0 - 0x1p-12;
    const double past_bound_128 = std::nextafter(at_bound_128, 0.0);
    struct Case {
        const char* what;
        double value;
        int as8;
        int as16;
    };
    const Case cases[] = {
        {"NaN", nan_value, 0, 0},
        {"+inf", inf, 255, 65535},
        {"-inf", -inf, 0, 0},
        {"negative", -4.0, 0, 0},
        {"a hair below 0", -1e-300, 0, 0},
        {"0", 0.0, 0, 0},
        {"full scale", 255.0, 255, 255},
        {"16-bit full scale", 65535.0, 255, 65535},
        {"above full scale", 70000.0, 255, 65535},
        {"middle", 127.5, 127, 127},
        {"just above a code", 128.0000001, 128, 128},
        {"below 128 by the bound", at_bound_128, 128, 128},
        {"below 128 by a hair more than the bound", past_bound_128, 127, 127},
        {"below 255 by less than the bound", 254.9996, 255, 255},
        {"below 255 by more than the bound", 254.9994, 254, 254},
        {"below 65535 by less than the bound", 65534.9, 255, 65535},
        {"below 65535 by more than the bound", 65534.8, 255, 65534},
        {"below 1 by less than the bound", 1.0 - 0x1p-20, 1, 1},
        {"below 1 by more than the bound", 1.0 - 0x1p-18, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.what << ": " << c.value);
        EXPECT_EQ(store_component<unsigned char>(c.value), c.as8);
        EXPECT_EQ(store_component<unsigned short>(c.value), c.as16);
    }
}

// ASSERT stops at the first failing code instead of reporting thousands of failures.
TEST(StoreComponent, EveryCodeTakesExactlyTheValuesWithinTheBoundBelowIt)
{
    // n (1 - bound) is the last value below n that stores n; the double just below it (further
    // off than the bound) truncates to n - 1, at every code of both depths.
    for (int n = 1; n <= 65535; ++n) {
        // edge is n × (1 - store_noise_bound), the same expression the bound is defined by, so it
        // is exactly the lowest value that still stores n.
        const double edge = n * (1.0 - store_noise_bound);
        const double past = std::nextafter(edge, 0.0);
        if (n <= 255) {
            ASSERT_EQ(store_component<unsigned char>(edge), n);
            ASSERT_EQ(store_component<unsigned char>(past), n - 1);
        }
        ASSERT_EQ(store_component<unsigned short>(edge), n);
        ASSERT_EQ(store_component<unsigned short>(past), n - 1);
        // The double just below n always stores n, because it is far inside the bound.
        ASSERT_EQ(store_component<unsigned short>(std::nextafter(double(n), 0.0)), n);
    }
}

TEST(StoreComponent, FloatsRoundToSingleAndStayFinite)
{
    // NaN stores as 0 and anything beyond the largest float as that float, so no image (and no
    // host) receives a non-finite pixel; every value that rounds to a finite float is unchanged.
    const double largest = std::numeric_limits<float>::max();
    const double denormal = std::numeric_limits<float>::denorm_min();
    struct Case {
        double value;
        float stored;
    };
    const Case cases[] = {
        {0.1, 0.1f},          {-300.5, -300.5f},   {denormal, float(denormal)},
        {-0.0, -0.0f},        {largest, float(largest)},
        {nan_value, 0.0f},    {-nan_value, 0.0f},
        {inf, float(largest)},  {-inf, -float(largest)},
        {1e300, float(largest)}, {-1e39, -float(largest)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "value " << c.value);
        const float stored = store_component<float>(c.value);
        // Compares bits with memcmp, so -0.0 must stay negative and NaN must become +0.0, not
        // merely something that compares equal.
        EXPECT_EQ(std::memcmp(&stored, &c.stored, sizeof stored), 0) << stored;
#if QV_DOUBLE_LANES
        // The four-lane form stores the same bits, in every lane.
        const FloatLanes lanes = store_float_lanes(DoubleLanes{c.value, 1.0, c.value, -2.0});
        const float in_lanes[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
        EXPECT_EQ(std::memcmp(&in_lanes[0], &c.stored, sizeof stored), 0) << in_lanes[0];
        EXPECT_EQ(std::memcmp(&in_lanes[2], &c.stored, sizeof stored), 0) << in_lanes[2];
        EXPECT_EQ(in_lanes[1], 1.0f);
        EXPECT_EQ(in_lanes[3], -2.0f);
#endif
    }
}

// store_pixel writes the four channels as floats and leaves the weight at 3. load_pixel reads the
// same channels back as doubles.
TEST(LoadStore, RoundTripKeepsTheWeightComponent)
{
    AccumPixel<255> cell;
    cell.weight = 3.0f;
    store_pixel(cell, arith<255>(1.5, 2.5, 3.5, 4.5));
    EXPECT_EQ(cell.r, 1.5f);
    EXPECT_EQ(cell.a, 4.5f);
    EXPECT_EQ(cell.weight, 3.0f);
    const ArithPixel<255> back = load_pixel(cell);
    expect_pixel(back, 1.5, 2.5, 3.5, 4.5);
}
