// Composite colour blocks: each block's values at the three full scales, with NaN, infinities,
// alpha 0 and full scale as rows.

#include "imaging/composite_blocks.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/imaging/test_images.h"

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Equal as doubles, NaN equal to NaN.
void expect_same(double actual, double expected, const char* channel)
{
    if (std::isnan(expected))
        EXPECT_TRUE(std::isnan(actual)) << channel << " is " << actual;
    else
        EXPECT_EQ(actual, expected) << channel;
}

template <int Max>
void expect_pixel(const ArithPixel<Max>& p, double r, double g, double b, double a)
{
    expect_same(p.r, r, "r");
    expect_same(p.g, g, "g");
    expect_same(p.b, b, "b");
    expect_same(p.a, a, "a");
}

template <int Max>
void expect_pixel_near(const ArithPixel<Max>& p, double r, double g, double b, double a,
                       double tolerance)
{
    EXPECT_NEAR(p.r, r, tolerance) << "r";
    EXPECT_NEAR(p.g, g, tolerance) << "g";
    EXPECT_NEAR(p.b, b, tolerance) << "b";
    EXPECT_NEAR(p.a, a, tolerance) << "a";
}

// ---- settings from the blocks' values ----

TEST(CompositeBlockSettings, EachEffectsPrecisionAndTheNeutralDefaults)
{
    // The blocks' default values make settings that change nothing.
    const LightColorSettings light = light_color_settings(LightColorValues{}, ValuePrecision::single);
    EXPECT_EQ(light.low.r, 1.0);
    EXPECT_EQ(light.high.b, 1.0);
    EXPECT_EQ(light.color_balance, 0.0);
    const ChannelControlSettings neutral =
        channel_control_settings(ChannelControlValues{}, ValuePrecision::as_read);
    EXPECT_FALSE(neutral.enabled);
    EXPECT_EQ(neutral.alpha, 1.0);

    LightColorValues colours;
    colours.low_color[1] = 0.1;
    colours.color_balance = 0.1;
    const LightColorSettings read = light_color_settings(colours, ValuePrecision::as_read);
    const LightColorSettings single = light_color_settings(colours, ValuePrecision::single);
    EXPECT_EQ(read.color_balance, 0.1);
    EXPECT_EQ(single.color_balance, double(0.1f));
    EXPECT_EQ(single.low.g, 0.1);  // colours stay doubles at either precision

    const ChannelControlValues weights{true, 0.1, 2.0, 1.0 / 3.0, 0.7};
    const ChannelControlSettings w = channel_control_settings(weights, ValuePrecision::single);
    EXPECT_TRUE(w.enabled);
    EXPECT_EQ(w.red, double(0.1f));
    EXPECT_EQ(w.green, 2.0);
    EXPECT_EQ(w.blue, double(float(1.0 / 3.0)));
    EXPECT_EQ(w.alpha, double(0.7f));
    EXPECT_EQ(channel_control_settings(weights, ValuePrecision::as_read).red, 0.1);

    const ColorBiasValues bias{true, 0.3, -0.1, 0.7};
    const ColorBiasSettings b =
        color_bias_settings(bias, ValuePrecision::single, SaturationDampingOrder::expanded);
    EXPECT_TRUE(b.enabled);
    EXPECT_EQ(b.hue, double(0.3f));
    EXPECT_EQ(b.saturation, double(-0.1f));
    EXPECT_EQ(b.lightness, double(0.7f));
    EXPECT_EQ(b.order, SaturationDampingOrder::expanded);
    EXPECT_EQ(color_bias_settings(bias, ValuePrecision::as_read, SaturationDampingOrder::factored)
                  .hue,
              0.3);
}

template <class Scale>
class CompositeBlocksAllDepths : public ::testing::Test {};
template <int Max>
struct FullScale {
    static constexpr int value = Max;
    static constexpr double max = Max;
};
using AllFullScales = ::testing::Types<FullScale<255>, FullScale<65535>, FullScale<1>>;
TYPED_TEST_SUITE(CompositeBlocksAllDepths, AllFullScales);

TYPED_TEST(CompositeBlocksAllDepths, LightColorPicksLowHighOrMixByBalancedBrightness)
{
    constexpr int Max = TypeParam::value;
    constexpr double max = TypeParam::max;
    const RgbColor white{1, 1, 1};
    const RgbColor low{0.5, 0.25, 2.0};
    const RgbColor high{2.0, 1.0, 0.0};
    struct Case {
        const char* what;
        double colour;  // grey level of E as a fraction (premultiplied, with alpha `alpha`)
        double alpha;
        double balance;
        RgbColor factor;  // expected factor on r, g, b
    };
    const Case cases[] = {
        // Balance 1 makes t = 1: the mix at factor 1, the high colour.
        {"balance 1", 0.1, 1.0, 1.0, high},
        // Balance -1 makes t = 0: the low colour.
        {"balance -1", 0.9, 1.0, -1.0, low},
        // A black pixel shifted to exactly t = 0.5 takes the low colour (mix factor 0).
        {"t exactly 0.5", 0.0, 1.0, 0.5, low},
        // t = 0.75: halfway between low and high.
        {"t 0.75", 0.0, 1.0, 0.75, {1.25, 0.625, 1.0}},
        // Transparent: luminance 0 whatever the colour.
        {"alpha 0", 0.8, 0.0, 0.0, low},
        // Opaque white: t = 1 (the weights add up to 1 within rounding), mix at the high end.
        {"opaque white", 1.0, 1.0, 0.0, high},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double v = c.colour * max;
        ArithPixel<Max> e = arith<Max>(v, v, v, c.alpha * max);
        apply_light_color(e, low, high, c.balance);
        expect_pixel_near(e, v * c.factor.r, v * c.factor.g, v * c.factor.b, c.alpha * max,
                          1e-6 * max);

        // White low and high colours change nothing, whatever the balance.
        ArithPixel<Max> unchanged = arith<Max>(v, 0.5 * v, 0.25 * v, c.alpha * max);
        apply_light_color(unchanged, white, white, c.balance);
        expect_pixel(unchanged, v, 0.5 * v, 0.25 * v, c.alpha * max);
    }
}

TYPED_TEST(CompositeBlocksAllDepths, LightColorAboveFullBrightnessTakesHighAndNanTakesTheMix)
{
    constexpr int Max = TypeParam::value;
    constexpr double max = TypeParam::max;
    const RgbColor low{0.5, 0.5, 0.5};
    const RgbColor high{3.0, 3.0, 3.0};
    // Light above full scale (t = 2) takes the high colour.
    ArithPixel<Max> bright = arith<Max>(2 * max, 2 * max, 2 * max, max);
    apply_light_color(bright, low, high, 0.0);
    expect_pixel_near(bright, 6 * max, 6 * max, 6 * max, max, 1e-6 * max);
    // A NaN brightness is neither below 0.5 nor above 1: it takes the mix, whose factor is NaN.
    ArithPixel<Max> unknown = arith<Max>(0.2 * max, 0.2 * max, 0.2 * max, nan);
    apply_light_color(unknown, low, high, 0.0);
    expect_pixel(unknown, nan, nan, nan, nan);
}

TYPED_TEST(CompositeBlocksAllDepths, ContrastScalesAroundMinusHalfFullScale)
{
    constexpr int Max = TypeParam::value;
    constexpr double max = TypeParam::max;
    struct Case {
        double contrast, in, out;
    };
    const Case cases[] = {
        {0.0, 0.3 * max, 0.3 * max},   {1.0, 0.0, max / 2},     {1.0, max / 2, 1.5 * max},
        {2.0, -max / 2, -max / 2},     {1.0, inf, inf},         {0.5, nan, nan},
        {-1.0, 0.25 * max, -max / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "contrast " << c.contrast << " value " << c.in);
        ArithPixel<Max> e = arith<Max>(c.in, c.in, 0.0, 0.75 * max);
        apply_contrast(e, c.contrast);
        expect_pixel(e, c.out, c.out, max / 2 * c.contrast, 0.75 * max);
    }
}

TYPED_TEST(CompositeBlocksAllDepths, ChannelControlScalesEachChannelWithoutClamping)
{
    constexpr int Max = TypeParam::value;
    constexpr double max = TypeParam::max;
    ArithPixel<Max> e = arith<Max>(0.5 * max, 0.25 * max, max, 0.75 * max);
    apply_channel_control(e, 2.0, 0.0, 0.5, 4.0);
    expect_pixel(e, max, 0.0, 0.5 * max, 3 * max);
}

TEST(ClampEffectPixel, IntegerDepthsClampAllChannelsFloatOnlyAlpha)
{
    struct Case {
        const char* what;
        double in[4];
        double out8[4];
        double out_float[4];
    };
    const Case cases[] = {
        {"inside", {10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 1}},
        {"alpha 0 and full scale colour", {255, 255, 255, 0}, {255, 255, 255, 0},
         {255, 255, 255, 0}},
        {"outside", {-1, 256, 0.5, 300}, {0, 255, 0.5, 255}, {-1, 256, 0.5, 1}},
        {"infinities", {inf, -inf, 1.5, -inf}, {255, 0, 1.5, 0}, {inf, -inf, 1.5, 0}},
        // NaN is "not at most full scale": the integer clamp makes it full scale. Float colour is
        // not clamped at all, and a NaN alpha is neither below 0 nor above 1.
        {"NaN", {nan, 5, 5, nan}, {255, 5, 5, 255}, {nan, 5, 5, nan}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArithPixel<255> e8 = arith<255>(c.in[0], c.in[1], c.in[2], c.in[3]);
        clamp_effect_pixel(e8);
        expect_pixel(e8, c.out8[0], c.out8[1], c.out8[2], c.out8[3]);
        ArithPixel<1> ef = arith<1>(c.in[0], c.in[1], c.in[2], c.in[3]);
        clamp_effect_pixel(ef);
        expect_pixel(ef, c.out_float[0], c.out_float[1], c.out_float[2], c.out_float[3]);
    }
    ArithPixel<65535> e16 = arith<65535>(70000, -3, 65535, 70000);
    clamp_effect_pixel(e16);
    expect_pixel(e16, 65535, 0, 65535, 65535);
}

// A table whose entry i holds i, so a lookup shows the index it read.
std::vector<float> index_table()
{
    std::vector<float> table(gamma_table_size);
    for (int i = 0; i < gamma_table_size; ++i)
        table[i] = static_cast<float>(i);
    return table;
}

TEST(ApplyGamma, IntegerDepthsReadTheTableAtTruncatedIndex)
{
    const std::vector<float> table = index_table();
    // 255 reads entry 32767, 254 entry 32638 (254 x 128.498 = 32638.5), 1 entry 128. The
    // entries exceed alpha, so alpha rises to full scale and the unpremultiply divides by 1.
    ArithPixel<255> e8 = arith<255>(255, 254, 1, 0);
    apply_gamma(e8, table.data());
    expect_pixel(e8, 32767, 32638, 128, 255);

    // 65535 reads 32767, 32768 reads 16383 (x 0.49999237).
    ArithPixel<65535> e16 = arith<65535>(65535, 32768, 0, 65535);
    apply_gamma(e16, table.data());
    expect_pixel(e16, 32767, 16383, 0, 65535);

    // Values a caller failed to clamp still read inside the table.
    ArithPixel<255> wild = arith<255>(nan, -inf, 1e300, 255);
    apply_gamma(wild, table.data());
    expect_pixel(wild, 32767, 0, 32767, 255);
}

TEST(ApplyGamma, RaisesAlphaThenUnpremultiplies)
{
    // The identity curve ("gamma" 1): the table gives back (nearly) the channel value.
    std::vector<float> table(gamma_table_size);
    fill_gamma_table(table.data(), 1.0, false, 255.0);
    struct Case {
        const char* what;
        double in[4];
        double out[4];
        double tolerance;
    };
    const Case cases[] = {
        // Tolerance: the table steps by 1/32767 of full scale, scaled up by the unpremultiply.
        {"colour within alpha", {51, 102, 0, 204}, {63.75, 127.5, 0, 204}, 0.02},
        // Colour above alpha: alpha rises to the largest channel, which becomes full scale.
        {"colour above alpha", {200, 50, 0, 100}, {255, 63.75, 0, 200}, 0.02},
        {"transparent black", {0, 0, 0, 0}, {0, 0, 0, 0}, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArithPixel<255> e = arith<255>(c.in[0], c.in[1], c.in[2], c.in[3]);
        apply_gamma(e, table.data());
        expect_pixel_near(e, c.out[0], c.out[1], c.out[2], c.out[3], c.tolerance);
    }

    ArithPixel<1> f = arith<1>(0.2, 0.8, 0.1, 0.4);
    apply_gamma(f, 1.0, false);
    expect_pixel_near(f, 0.25, 1.0, 0.125, 0.8, 1e-15);
}

TEST(ApplyGamma, FloatPowerAndRec709Encode)
{
    struct Case {
        const char* what;
        double inverse_gamma;
        bool correction;
        double in[3];
        double out[3];
    };
    const Case cases[] = {
        // "gamma" 0: below 1 goes to 0, 1 and the light above it to 1 (as the integer depths'
        // table takes full scale and above to full scale), never to infinity.
        {"gamma 0", inf, false, {0.5, 1.0, 1.5}, {0.0, 1.0, 1.0}},
        {"gamma 0, light far above full scale", inf, false, {3.94, inf, 0.999999}, {1.0, 1.0, 0.0}},
        {"gamma 0, encoded", inf, true, {nan, 1.0, 4.0}, {0.0, 1.099 - 0.099, 1.099 - 0.099}},
        {"gamma 0.5", 2.0, false, {0.5, 0.25, 2.0}, {0.25, 0.0625, 4.0}},
        // Encode: 0.018 takes the power branch, just below it the linear one (x 4.5).
        {"encode", 1.0, true, {0.018, 0.0179, 1.0},
         {1.099 * std::pow(0.018, 0.45) - 0.099, 0.0179 * 4.5, 1.099 - 0.099}},
        // Colour below 0, and NaN, counts as 0: a power that is not whole would make it NaN.
        {"NaN", 1.0, false, {nan, 0.5, 0.5}, {0.0, 0.5, 0.5}},
        {"below 0, gamma 2", 0.5, false, {-1e-7, -0.25, 0.25}, {0.0, 0.0, 0.5}},
        {"below 0, encoded", 1.0 / 1.7, true, {-1e-7, -inf, nan}, {0.0, 0.0, 0.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArithPixel<1> e = arith<1>(c.in[0], c.in[1], c.in[2], 1.0);
        apply_gamma(e, c.inverse_gamma, c.correction);
        for (int i = 0; i < 3; ++i) {
            const double got = i == 0 ? e.r : (i == 1 ? e.g : e.b);
            if (std::isnan(c.out[i]) || std::isinf(c.out[i]))
                expect_same(got, c.out[i], "colour");
            else
                EXPECT_NEAR(got, c.out[i], 1e-12) << i;
        }
        EXPECT_EQ(e.a, 1.0);  // raised at most to full scale
    }
}

TEST(PowerBySquaring, ExactPowersAndTheDampingExponent)
{
    EXPECT_EQ(power_by_squaring(2.0, 10), 1024.0);
    EXPECT_EQ(power_by_squaring(0.5, 0), 1.0);
    EXPECT_EQ(power_by_squaring(-1.0, 3), -1.0);
    EXPECT_EQ(power_by_squaring(1.0, 100000000), 1.0);
    EXPECT_EQ(power_by_squaring(0.99, 100000000), 0.0);
    // Close to 1 the power is still a number: (1 - 1e-9)^1e8 = e^-0.1.
    EXPECT_NEAR(power_by_squaring(1.0 - 1e-9, 100000000), std::exp(-0.1), 1e-6);
}

// Hue, saturation and lightness of a colour result, for checking what a bias did.
HslColor hsl_of(const ArithPixel<255>& p)
{
    const double inv = ArithPixel<255>::inverse_full_scale;
    return rgb_to_hsl(p.r * inv, p.g * inv, p.b * inv);
}

TEST(ApplyColorBias, SaturationBiasDampedNearGrey)
{
    struct Case {
        const char* what;
        double colour[3];  // 8-bit
        double bias;
        double saturation;  // expected after the bias
    };
    // (102, 153, 102): hue 2, lightness 0.5, saturation 0.2, largest difference 0.2.
    const double damped_half = 0.5 * (1.0 - std::pow(10.0, -1.6));
    const Case cases[] = {
        {"full bias saturates fully", {102, 153, 102}, 1.0, 1.0},
        {"half bias damped by 1 - 10^(-8 d)", {102, 153, 102}, 0.5, 0.2 + 0.8 * damped_half},
        {"negative bias scales down undamped", {102, 153, 102}, -0.5, 0.1},
        // Hue 0 (red largest, green equal to blue) keeps its saturation even at full bias.
        {"hue 0 keeps saturation", {153, 102, 102}, 1.0, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArithPixel<255> e = arith<255>(c.colour[0], c.colour[1], c.colour[2], 77);
        const HslColor before = hsl_of(e);
        apply_color_bias(e, 0.0, c.bias, 0.0);
        const HslColor after = hsl_of(e);
        EXPECT_NEAR(after.saturation, c.saturation, 1e-6);
        EXPECT_NEAR(after.hue, before.hue, 1e-6);
        EXPECT_NEAR(after.lightness, before.lightness, 1e-6);
        EXPECT_EQ(e.a, 77);
    }

    // At d = 0.1 a bias of 0.5 pushes about 0.42 of the way to full saturation.
    ArithPixel<1> f = arith<1>(0.5, 0.6, 0.5, 1.0);
    const double s0 = rgb_to_hsl(0.5, 0.6, 0.5).saturation;
    apply_color_bias(f, 0.0, 0.5, 0.0);
    const double s1 = rgb_to_hsl(f.r, f.g, f.b).saturation;
    EXPECT_NEAR((s1 - s0) / (1.0 - s0), 0.5 * (1.0 - std::pow(10.0, -0.8)), 1e-6);
    EXPECT_NEAR((s1 - s0) / (1.0 - s0), 0.42, 0.005);
}

TEST(ApplyColorBias, HueTurnsAndLightnessMovesTowardWhiteOrBlack)
{
    struct Case {
        const char* what;
        double colour[3];
        double hue, lightness;
        double out[3];
    };
    const Case cases[] = {
        // Hue 2 (green) turned by half the circle to 5 (magenta).
        {"hue +1", {102, 153, 102}, 1.0, 0.0, {153, 102, 153}},
        {"hue -1", {102, 153, 102}, -1.0, 0.0, {153, 102, 153}},
        {"lightness +1", {102, 153, 102}, 0.0, 1.0, {255, 255, 255}},
        {"lightness -1", {102, 153, 102}, 0.0, -1.0, {0, 0, 0}},
        // A grey stays grey under hue and saturation bias and follows the lightness bias:
        // 0.4 + 0.6 x 0.5 = 0.7.
        {"grey with hue and lightness", {102, 102, 102}, 0.7, 0.5, {178.5, 178.5, 178.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArithPixel<255> e = arith<255>(c.colour[0], c.colour[1], c.colour[2], 200);
        apply_color_bias(e, c.hue, 0.0, c.lightness);
        // hsl_to_rgb rounds to single precision: a few 1e-6 of full scale.
        expect_pixel_near(e, c.out[0], c.out[1], c.out[2], 200, 1e-4);
    }

    // A saturation bias leaves a grey grey as well.
    ArithPixel<255> grey = arith<255>(102, 102, 102, 200);
    apply_color_bias(grey, 0.7, 0.9, 0.5);
    expect_pixel_near(grey, 178.5, 178.5, 178.5, 200, 1e-4);
}

TEST(ApplyColorBias, GreyIsExactlyItsSinglePrecisionLightness)
{
    ArithPixel<1> e = arith<1>(0.3, 0.3, 0.3, 0.5);
    apply_color_bias(e, 0.4, 1.0, 0.0);
    const double grey = static_cast<double>(static_cast<float>(0.3));
    expect_pixel(e, grey, grey, grey, 0.5);
}

TEST(ApplyColorBias, BothSummationOrdersAgree)
{
    const double colours[][3] = {
        {0.5, 0.6, 0.5}, {0.1, 0.9, 0.3}, {0.45, 0.5, 0.55}, {0.7, 0.2, 0.2001}};
    for (const auto& c : colours) {
        for (double bias : {0.05, 0.5, 0.999999, 1.0}) {
            SCOPED_TRACE(::testing::Message() << c[0] << "," << c[1] << "," << c[2] << " bias "
                                              << bias);
            const RgbColor in{c[0], c[1], c[2]};
            const RgbColor a = color_bias(in, 0.1, bias, 0.2, SaturationDampingOrder::factored);
            const RgbColor b = color_bias(in, 0.1, bias, 0.2, SaturationDampingOrder::expanded);
            // Results pass through single precision: they may differ by one float step.
            EXPECT_NEAR(a.r, b.r, 1e-7);
            EXPECT_NEAR(a.g, b.g, 1e-7);
            EXPECT_NEAR(a.b, b.b, 1e-7);
        }
    }
}

// The blocks in the radial blur's order on one float pixel: colour above full scale is carried
// through every block; only alpha is clamped.
TEST(CompositeBlocks, FloatChainCarriesColourAboveFullScale)
{
    ArithPixel<1> e = arith<1>(1.5, 0.2, 0.1, 1.2);
    const RgbColor white{1, 1, 1};
    apply_light_color(e, white, white, 0.0);
    apply_contrast(e, 0.0);
    clamp_effect_pixel(e);
    EXPECT_EQ(e.a, 1.0);
    apply_gamma(e, 1.0, false);
    apply_channel_control(e, 1.0, 1.0, 1.0, 1.0);
    clamp_effect_pixel(e);
    apply_color_bias(e, 0.0, 0.0, 0.0);
    EXPECT_GT(e.r, 1.0);
    EXPECT_EQ(e.a, 1.0);
}

}  // namespace
