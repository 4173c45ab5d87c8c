// The libstreak_fx bundle end to end through the test host's C entry points: what it describes,
// the enabled-state rule, and renders at every depth, premultiplied and straight, with the
// checks a user would make by eye turned into numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/plugin_end_to_end.h"

namespace {

using namespace end_to_end::test_names;
using end_to_end::enabled;
using end_to_end::set_origin;

const end_to_end::PluginFacts radial_blur = {QV_PLUGIN_BUNDLE, "QV Radial Blur",
                                             "org.quorvane.openFX.RadialBlur", "selection layer",
                                             true,  // the "origin" handle
                                             "radial_blur_ofx.log"};

// Smooth colours, sharp edges and varying alpha over any bounds (a picture of the frame, so a
// window of it is the same pixels).
HostImage frame_pattern(OfxRectI bounds, PixelDepth depth, bool premultiplied)
{
    HostImage image(bounds, depth, premultiplied);
    for (int y = bounds.y1; y < bounds.y2; ++y)
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            const float a = 0.3f + 0.7f * float(((x + 64) * 5 + (y + 64) * 3) % 9) / 8.0f;
            const float f = premultiplied ? a : 1.0f;
            image.set_sample(x, y, 0, f * float((x + 64) % 13) / 12.0f);
            image.set_sample(x, y, 1, f * float((y + 64) % 7) / 6.0f);
            image.set_sample(x, y, 2, f * (((x + y + 128) / 3) % 2 ? 0.95f : 0.05f));
            image.set_sample(x, y, 3, a);
        }
    return image;
}

// The 55 entries less the seven group ends (which never reach the host) and the layer (a clip),
// in list order.
const std::vector<std::string>& host_parameter_names()
{
    static const std::vector<std::string> names = {
        "show", "origin", "intensiy", "strength", "start", "holdout radius", "contrast", "gamma",
        "gamma correction", "mode", "invert gradient", "blend mode", "light color group",
        "low color", "high color", "color balance", "selection group", "selection enable",
        "lightness group", "lightness start", "lightness end", "lightness climax",
        "lightness soften", "lightness offset", "hue group", "hue start", "hue end", "hue climax",
        "hue soften", "hue offset", "saturation group", "saturation start", "saturation end",
        "saturation climax", "saturation soften", "saturation offset", "channel group",
        "channel enable", "channel red", "channel green", "channel blue", "channel alpha",
        "bias group", "bias enable", "bias hue", "bias saturation", "bias lightness"};
    return names;
}

// ---- the log ----

// First in the file: the log finds its folder when the library is first loaded.
TEST(RadialBlurPlugin, WritesItsLogOnlyIntoAnExistingFileUnderItsOwnName)
{
    // The ray pass's lines come inside the effect's, one level deeper.
    EXPECT_TRUE(end_to_end::logs_a_render(
        radial_blur, {"RadialBlurEffect<C_Image, C_ImageMult>::render()\n",
                      "    RadialBlurFilter<C_Image, C_ImageSelection>::render()"}));
}

// ---- describing ----

TEST(RadialBlurPlugin, DescribesItsIdentityClipsAndFiftyFiveParametersInOrder)
{
    LoadedBundle loaded(radial_blur.bundle);
    const testhost::ContextDescription& context =
        end_to_end::expect_described(loaded, radial_blur, host_parameter_names());

    const double MAX = end_to_end::largest_double;
    end_to_end::expect_numbers(context, {
        {"intensiy", 1.0, 0.0, 5.0, 0.0, MAX},      {"strength", 0.5, 0.0, 1.0, 0.0, 9999.0},
        {"start", 0.5, -0.5, 0.5, -9999.0, 9999.0}, {"holdout radius", 0.2, 0.0, 1.0, 0.0, MAX},
        {"contrast", 0.0, 0.0, 2.0, 0.0, MAX},      {"gamma", 1.0, 0.0, 3.0, 0.0, MAX},
    });
    EXPECT_EQ(context.param("gamma correction")->default_numbers, std::vector<double>{1.0});
    EXPECT_EQ(context.param("invert gradient")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("mode")->options, (std::vector<std::string>{"normal", "abberative"}));
    EXPECT_EQ(context.param("mode")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("show")->options,
              (std::vector<std::string>{"normal", "selected footage", "selection only"}));
    ASSERT_EQ(context.param("blend mode")->options.size(), 23u);
    EXPECT_EQ(context.param("blend mode")->options[22], "(none) replace");
    EXPECT_EQ(context.param("blend mode")->default_numbers, std::vector<double>{22.0});
    EXPECT_EQ(context.param("origin")->default_numbers, (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(context.param("low color")->type, kOfxParamTypeRGB);
}

TEST(RadialBlurPlugin, TheOriginHandleIsLeftToNukesOwnPointHandle)
{
    EXPECT_FALSE(end_to_end::offers_overlay(radial_blur, testhost::HostProfile::nuke()));
}

// ---- enabled states ----

TEST(RadialBlurPlugin, EnabledStatesFollowShowModeAndTheEnableCheckboxes)
{
    LoadedBundle loaded(radial_blur.bundle);
    auto instance = loaded.instance(16, 16);
    // Until the first change every parameter shows its definition's state.
    EXPECT_TRUE(enabled(*instance, "invert gradient"));
    EXPECT_TRUE(enabled(*instance, "channel red"));

    set_number(*instance, "show", 0);  // "normal", mode "normal"
    EXPECT_FALSE(enabled(*instance, "invert gradient"));
    EXPECT_TRUE(enabled(*instance, "strength"));
    EXPECT_FALSE(enabled(*instance, "channel red"));
    EXPECT_TRUE(enabled(*instance, "channel enable"));
    EXPECT_FALSE(enabled(*instance, "bias hue"));
    EXPECT_FALSE(enabled(*instance, "lightness start"));
    EXPECT_TRUE(enabled(*instance, "selection enable"));

    set_number(*instance, "mode", 1);  // "abberative"
    EXPECT_TRUE(enabled(*instance, "invert gradient"));
    set_number(*instance, "channel enable", 1);
    set_number(*instance, "bias enable", 1);
    set_number(*instance, "selection enable", 1);
    EXPECT_TRUE(enabled(*instance, "channel red"));
    EXPECT_TRUE(enabled(*instance, "bias lightness"));
    EXPECT_TRUE(enabled(*instance, "hue offset"));

    set_number(*instance, "show", 1);  // "selected footage"
    for (const char* name : {"origin", "intensiy", "strength", "gamma correction", "mode",
                             "blend mode", "invert gradient", "low color", "channel red",
                             "channel enable", "bias hue"})
        EXPECT_FALSE(enabled(*instance, name)) << name;
    EXPECT_TRUE(enabled(*instance, "show"));
    EXPECT_TRUE(enabled(*instance, "lightness start"));  // the selection follows its checkbox alone
}

// ---- renders ----

TEST(RadialBlurPlugin, NeutralSettingsGiveBackTheSourceAtEveryDepthAndAlphaState)
{
    LoadedBundle loaded(radial_blur.bundle);
    const int w = 24;
    const int h = 17;
    end_to_end::for_each_depth_and_alpha([&](PixelDepth depth, bool premultiplied) {
        // The integer depths pass the linearised work image through the 32768-entry gamma
        // table on the way back: two steps at 8 bits, the table's resolution times the
        // steepest slope of the encode at 16 bits.
        const float tolerance = depth == PixelDepth::Short
                                    ? 1e-3f
                                    : std::max(2.0f * end_to_end::code_step(depth), 2e-6f);
        struct Neutral {
            const char* what;
            bool opaque;
            std::vector<std::pair<const char*, double>> values;
        };
        const Neutral neutrals[] = {
            // Strength 0 and "(none) replace": the opaque source itself.
            {"strength 0", true, {{"strength", 0.0}}},
            // Intensity 0 and "normal": any source, transparent parts included.
            {"intensity 0, normal", false, {{"intensiy", 0.0}, {"blend mode", 0.0}}},
        };
        for (const Neutral& n : neutrals) {
            SCOPED_TRACE(n.what);
            auto instance = loaded.instance(w, h);
            const HostImage source = picture(w, h, depth, premultiplied, n.opaque);
            instance->connect("Source", source);
            for (const auto& [name, value] : n.values)
                set_number(*instance, name, value);
            EXPECT_TRUE(end_to_end::near_pixels(
                source, render_frame(*instance, w, h, depth, premultiplied), tolerance));
        }
        // A uniform picture stays uniform, whatever the blur does, corners included: origins
        // inside, in corners and on the border of a picture that is not square (the rays to
        // the corners are no exact diagonals, their minor coordinate ends a rounding hair
        // outside).
        {
            const int w2 = 24;
            const int h2 = 17;
            struct Origin {
                double x, y;
            };
            for (const Origin o : {Origin{12.5, 8.5}, Origin{7.5, 5.5}, Origin{0.5, 0.5},
                                   Origin{23.5, 16.5}, Origin{23.5, 3.5}, Origin{9.5, 0.5},
                                   Origin{3.5, 14.5}}) {
                SCOPED_TRACE(::testing::Message() << "origin " << o.x << "," << o.y);
                auto instance = loaded.instance(w2, h2);
                HostImage source({0, 0, w2, h2}, depth, premultiplied);
                source.fill(0.6f, 0.3f, 0.2f, 1.0f);
                instance->connect("Source", source);
                set_origin(*instance, o.x, o.y, w2, h2);
                EXPECT_TRUE(end_to_end::near_pixels(
                    source, render_frame(*instance, w2, h2, depth, premultiplied),
                    std::max(2.0f * end_to_end::code_step(depth), 1e-5f)));
            }
        }
    });
}

// Brightness along the row through the origin and a dot to its right, from the dot outwards.
std::vector<float> streak(testhost::Instance& instance, int w, int h, int from_x, int y)
{
    const HostImage out = render_frame(instance, w, h, PixelDepth::Float);
    std::vector<float> values;
    for (int x = from_x; x < w; ++x)
        values.push_back(out.sample(x, y, 1));
    return values;
}

int streak_length(const std::vector<float>& values)
{
    int n = 0;
    while (n < int(values.size()) && values[n] > 1e-3f)
        ++n;
    return n;
}

TEST(RadialBlurPlugin, ADotStreaksAwayFromTheOriginLongerWithStrength)
{
    LoadedBundle loaded(radial_blur.bundle);
    const int w = 96;
    const int h = 48;
    auto instance = loaded.instance(w, h);
    instance->connect("Source", end_to_end::white_dot(w, h, 60, 24, PixelDepth::Float));
    set_origin(*instance, 30.5, 24.5, w, h);
    set_number(*instance, "holdout radius", 0.0);
    set_number(*instance, "strength", 0.1);
    const std::vector<float> short_streak = streak(*instance, w, h, 60, 24);
    set_number(*instance, "strength", 0.4);
    const std::vector<float> long_streak = streak(*instance, w, h, 60, 24);
    EXPECT_GT(streak_length(short_streak), 2);
    EXPECT_GT(streak_length(long_streak), streak_length(short_streak) + 4);

    // Nothing off the ray: the rows well above and below the dot stay black, and so does the side
    // of the dot towards the origin beyond a pixel.
    const HostImage out = render_frame(*instance, w, h, PixelDepth::Float);
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(out.sample(x, 24 + 6, 1), 0.0f) << x;
        EXPECT_EQ(out.sample(x, 24 - 6, 1), 0.0f) << x;
    }
    for (int x = 0; x < 57; ++x)
        EXPECT_EQ(out.sample(x, 24, 1), 0.0f) << x;
}

TEST(RadialBlurPlugin, TheHoldoutKeepsTheCentreSharp)
{
    LoadedBundle loaded(radial_blur.bundle);
    const int w = 64;
    const int h = 64;
    auto instance = loaded.instance(w, h);
    instance->connect("Source", end_to_end::white_dot(w, h, 40, 32, PixelDepth::Float));
    set_origin(*instance, 32.5, 32.5, w, h);
    set_number(*instance, "strength", 1.0);
    set_number(*instance, "holdout radius", 0.0);
    const HostImage blurred = render_frame(*instance, w, h, PixelDepth::Float);
    set_number(*instance, "holdout radius", 0.5);  // 45 pixels: the dot lies well inside
    const HostImage kept = render_frame(*instance, w, h, PixelDepth::Float);
    // Blurred, the dot streaks outwards; inside the holdout it keeps most of its light in its own
    // pixel (the splat shares a little with the pixels across the ray) and nothing spills along
    // the ray.
    EXPECT_GT(blurred.sample(43, 32, 1), 0.1f);
    EXPECT_LT(blurred.sample(40, 32, 1), 0.5f);
    EXPECT_GT(kept.sample(40, 32, 1), 0.75f);
    for (int x = 41; x < 50; ++x)
        EXPECT_EQ(kept.sample(x, 32, 1), 0.0f) << x;
}

TEST(RadialBlurPlugin, AMirrorSymmetricPictureWithTheOriginOnItsAxisStaysSymmetric)
{
    LoadedBundle loaded(radial_blur.bundle);
    const int w = 41;
    const int h = 30;
    HostImage source({0, 0, w, h}, PixelDepth::Float, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x <= w / 2; ++x) {
            const float v[4] = {float((x * 5 + y) % 9) / 8.0f, float(y % 4) / 3.0f,
                                (x + y) % 3 ? 0.2f : 0.9f, 1.0f};
            for (int c = 0; c < 4; ++c) {
                source.set_sample(x, y, c, v[c]);
                source.set_sample(w - 1 - x, y, c, v[c]);
            }
        }
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        auto instance = loaded.instance(w, h);
        instance->connect("Source", source);
        set_number(*instance, "mode", mode);
        set_number(*instance, "strength", 0.7);
        set_origin(*instance, w * 0.5, 12.25, w, h);  // the centre of column 20
        const HostImage out = render_frame(*instance, w, h, PixelDepth::Float);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w / 2; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(out.sample(x, y, c), out.sample(w - 1 - x, y, c), 2e-5f)
                        << x << "," << y << " channel " << c;
    }
}

TEST(RadialBlurPlugin, TheAbberativeModeFringesAWhiteDotAndInvertSwapsTheColours)
{
    LoadedBundle loaded(radial_blur.bundle);
    const int w = 96;
    const int h = 32;
    auto instance = loaded.instance(w, h);
    instance->connect("Source", end_to_end::white_dot(w, h, 50, 16, PixelDepth::Float));
    set_origin(*instance, 20.5, 16.5, w, h);
    set_number(*instance, "mode", 1);
    set_number(*instance, "holdout radius", 0.0);
    set_number(*instance, "strength", 0.5);
    set_number(*instance, "gamma correction", 0);
    // The mean (red - blue) over the first quarter of the streak (next to the dot) and over the
    // stretch from 60 to 75 % of its length: the window holds the dot at its far end first (red),
    // later at its near end (blue).
    auto tints = [&]() {
        const HostImage out = render_frame(*instance, w, h, PixelDepth::Float);
        int first = -1;
        int last = -1;
        for (int x = 0; x < w; ++x)
            if (out.sample(x, 16, 0) + out.sample(x, 16, 1) + out.sample(x, 16, 2) > 1e-3f) {
                if (first < 0)
                    first = x;
                last = x;
            }
        const int length = last - first + 1;
        EXPECT_GT(length, 16);
        auto mean_tint = [&](double from, double to) {
            double sum = 0.0;
            int n = 0;
            for (int x = first + int(from * length); x < first + int(to * length); ++x, ++n)
                sum += out.sample(x, 16, 0) - out.sample(x, 16, 2);
            return n > 0 ? sum / n : 0.0;
        };
        return std::pair<double, double>(mean_tint(0.0, 0.25), mean_tint(0.6, 0.75));
    };
    const auto plain = tints();
    EXPECT_GT(plain.first, 0.01);
    EXPECT_LT(plain.second, -0.01);
    set_number(*instance, "invert gradient", 1);
    const auto inverted = tints();
    EXPECT_LT(inverted.first, -0.01);
    EXPECT_GT(inverted.second, 0.01);
}

TEST(RadialBlurPlugin, TheSelectionTakesLightAboveFullScaleAtFloatAsAtSixteenBits)
{
    LoadedBundle loaded(radial_blur.bundle);
    end_to_end::expect_the_pattern_selected_alike_at_every_depth(loaded, 96, 64);
}

TEST(RadialBlurPlugin, TheThreeDepthsAgreeWithinTheirQuantisation)
{
    // 8-bit: the work values and the gamma table are quantised to whole steps.
    LoadedBundle loaded(radial_blur.bundle);
    end_to_end::expect_depths_agree(
        loaded, picture(40, 28, PixelDepth::Byte, true, true),
        [](testhost::Instance& instance) { set_origin(instance, 13.7, 9.2, 40, 28); },
        {3.0f / 255.0f, 1e-3f});
}

TEST(RadialBlurPlugin, AFrameRendersBitIdenticallyWithOneAndEightThreadsAndOnASecondRun)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        end_to_end::expect_frames_alike_on_one_and_eight_threads(
            radial_blur, true, [mode](testhost::Instance& instance, PixelDepth depth) {
                instance.connect("Source", picture(53, 31, depth, true, false));
                set_number(instance, "mode", mode);
                set_number(instance, "blend mode", 2);  // screen
                set_origin(instance, 20.3, 17.8, 53, 31);
            });
    }
}

TEST(RadialBlurPlugin, ExtremeValuesAndOddSizesGiveFiniteOutputWithoutFaults)
{
    LoadedBundle loaded(radial_blur.bundle);
    end_to_end::ExtremeRun run;
    run.sizes = {{1, 1}, {1, 7}, {7, 1}, {19, 11}};
    run.prepare = [](testhost::Instance& instance, int w, int h, PixelDepth depth,
                     const end_to_end::ExtremeCase&) {
        instance.connect("Source", picture(w, h, depth, true, false));
        set_number(instance, "mode", (w + h) % 2);
        return true;
    };
    const double largest = end_to_end::largest_double;
    end_to_end::expect_finite_at_extremes(loaded,
                                          {
                                              {"huge strength", {{"strength", 9999.0}}},
                                              {"gamma 0", {{"gamma", 0.0}}},
                                              {"huge intensity", {{"intensiy", 1e300}}},
                                              {"huge contrast", {{"contrast", 1e300}}},
                                              {"negative start", {{"start", -9999.0}}},
                                              {"holdout beyond the picture",
                                               {{"holdout radius", 1e300}}},
                                              {"largest intensity", {{"intensiy", largest}}},
                                              {"largest gamma", {{"gamma", largest}}},
                                          },
                                          run);
    // An origin far outside the picture on every side.
    end_to_end::for_each_depth_and_size(run.sizes, [&](PixelDepth depth, int w, int h) {
        for (double ox : {-1e7, 0.5, 1e7}) {
            SCOPED_TRACE(::testing::Message() << "origin x " << ox);
            auto instance = loaded.instance(w, h);
            instance->connect("Source", picture(w, h, depth, true, true));
            set_parameter(*instance, "origin", ParamValue::point(ox, -ox * 3.0));
            const HostImage out = render_frame(*instance, w, h, depth);
            for (int c = 0; c < 4; ++c)
                ASSERT_TRUE(std::isfinite(out.sample(0, 0, c)));
        }
    });
}

TEST(RadialBlurPlugin, FloatOutputIsFiniteForAnyValueTheHostAccepts)
{
    // Values at their limits, alone and together: gamma 0 (an infinite exponent), intensity,
    // contrast and channel gains at the largest double, a soft selection whose ramp once went
    // negative. Float output saturates at the largest float instead of holding inf or NaN.
    LoadedBundle loaded(radial_blur.bundle);
    const int w = 23;
    const int h = 17;
    const double largest = 1.7976931348623157e308;
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, double>> values;
    };
    const Case cases[] = {
        {"gamma 0", {{"gamma", 0.0}}},
        {"gamma 0, contrast at the limit", {{"gamma", 0.0}, {"contrast", largest}}},
        {"intensity and contrast at the limit", {{"intensiy", largest}, {"contrast", largest}}},
        {"channel gains at the limit",
         {{"channel enable", 1}, {"channel red", largest}, {"channel green", largest},
          {"channel blue", largest}, {"channel alpha", largest}, {"intensiy", 5.0}}},
        {"gains at the limit with colour bias",
         {{"channel enable", 1}, {"channel red", largest}, {"bias enable", 1},
          {"bias saturation", 1.0}, {"blend mode", 0}}},
        {"every blend mode's worst case",
         {{"intensiy", largest}, {"gamma", 0.0}, {"blend mode", 5}, {"mode", 1}}},
    };
    for (const Case& c : cases) {
        for (bool premultiplied : {true, false}) {
            SCOPED_TRACE(::testing::Message() << c.what << " premultiplied " << premultiplied);
            auto instance = loaded.instance(w, h);
            instance->connect("Source", frame_pattern({0, 0, w, h}, PixelDepth::Float, true));
            for (const auto& [name, value] : c.values)
                set_number(*instance, name, value);
            EXPECT_TRUE(window_render::all_finite(
                render_frame(*instance, w, h, PixelDepth::Float, premultiplied)));
        }
    }
}

TEST(RadialBlurPlugin, ASoftSelectionRampNeverTurnsTheFrameToNaN)
{
    // Float lightness starting at 180 turned by 200 degrees: dark pixels lie inside the range
    // yet below its low end, where a soften that is not whole raised a negative ramp to NaN and
    // the rays spread it over the whole frame. The same for hue and saturation, and with the
    // rays off (the work image then reaches the composite as it is).
    LoadedBundle loaded(radial_blur.bundle);
    const int w = 40;
    const int h = 30;
    for (const char* range : {"lightness", "hue", "saturation"}) {
        for (double soften : {1.5, 2.0, 2.5, 3.0}) {
            for (double strength : {0.5, 0.0}) {
                SCOPED_TRACE(::testing::Message() << range << " soften " << soften
                                                  << " strength " << strength);
                auto instance = loaded.instance(w, h);
                instance->connect("Source", frame_pattern({0, 0, w, h}, PixelDepth::Float, true));
                set_number(*instance, "selection enable", 1);
                set_number(*instance, std::string(range) + " start", 180.0);
                set_number(*instance, std::string(range) + " offset", 200.0);
                set_number(*instance, std::string(range) + " soften", soften);
                set_number(*instance, "strength", strength);
                EXPECT_TRUE(window_render::all_finite(render_frame(*instance, w, h, PixelDepth::Float)));
            }
        }
    }
}

TEST(RadialBlurPlugin, AGammaOtherThanOneGivesNoNaNWhereTheBlurRoundsBelowZero)
{
    // The blur's window sums leave some effect values a hair below 0; raised to 1 / gamma they
    // were NaN at float. They count as 0, as the integer depths' clamp already makes them, and
    // a gamma a hair away from 1 agrees with 1 itself there.
    LoadedBundle loaded(radial_blur.bundle);
    const int w = 64;
    const int h = 48;
    for (double gamma : {2.0, 0.45, 1.0 + 1e-12, 1.0}) {
        SCOPED_TRACE(gamma);
        // Bright bars (above white, as light in a float picture is) on black: a window past a
        // bar sums to a hair below 0.
        HostImage source({0, 0, w, h}, PixelDepth::Float, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const float v = (x / 5) % 3 == 0 && y % 16 < 9 ? 4.0f * float(x % 5 + 1) / 5 : 0.0f;
                for (int ch = 0; ch < 3; ++ch)
                    source.set_sample(x, y, ch, ch == 1 ? v * 0.5f : v);
                source.set_sample(x, y, 3, 1.0f);
            }
        auto instance = loaded.instance(w, h);
        instance->connect("Source", source);
        set_number(*instance, "gamma", gamma);
        set_number(*instance, "strength", 0.9);
        EXPECT_TRUE(window_render::all_finite(render_frame(*instance, w, h, PixelDepth::Float)));
    }
}

TEST(RadialBlurPlugin, RandomSettingsOfEveryParameterGiveFiniteOutputAndMatchingWindows)
{
    LoadedBundle loaded(radial_blur.bundle);
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    const OfxRectI source{0, 0, 31, 23};
    for (std::uint32_t seed = 1; seed <= 18; ++seed) {
        const PixelDepth depth = all_depths[seed % 3];
        const bool premultiplied = seed % 4 != 1;
        auto instance = loaded.instance(source.x2, source.y2);
        instance->connect("Source", frame_pattern(source, depth, premultiplied));
        const std::string settings = window_render::set_random_parameters(*instance, context, seed);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", "
                                          << testhost::ofx_depth_name(depth) << "\n"
                                          << settings);
        const window_render::Frame frame{depth, premultiplied, 1.0};
        EXPECT_TRUE(window_render::all_finite(window_render::render(*instance, frame, source)));
        EXPECT_TRUE(window_render::windows_match_frame(*instance, frame, source, {{4, 3, 19, 21}}));
    }
}

TEST(RadialBlurPlugin, ASelectionLayerOfAnotherSizeSelectsWhereItLies)
{
    LoadedBundle loaded(radial_blur.bundle);
    end_to_end::for_each_depth([&](PixelDepth depth) {
        // A bright layer over the left part only, placed off the picture's corner.
        auto instance =
            end_to_end::grey_source_with_a_layer_on_the_left(loaded, radial_blur, depth);
        set_number(*instance, "selection enable", 1);
        set_number(*instance, "lightness start", 128.0);
        set_number(*instance, "strength", 0.0);
        set_number(*instance, "show", 2);  // "selected footage"
        const HostImage out = render_frame(*instance, 30, 20, depth);
        // Selected where the layer is bright, black elsewhere; opaque everywhere.
        EXPECT_GT(out.sample(5, 10, 0), 0.5f);
        EXPECT_EQ(out.sample(20, 10, 0), 0.0f);
        EXPECT_EQ(out.sample(5, 1, 0), 0.0f);
        EXPECT_EQ(out.sample(20, 10, 3), 1.0f);
    });
}

// ---- the frame as hosts ask for it ----

// Settings that run every pass: selection, gamma through pow, contrast, channel weights, colour
// bias, a blend that reads both pictures. `variant` picks the ray pass and the view.
void set_busy(testhost::Instance& instance, int variant)
{
    set_number(instance, "strength", 0.7);
    set_number(instance, "holdout radius", 0.1);
    ASSERT_EQ(instance.set_value("origin", ParamValue::point(0.37, 0.61)), kOfxStatOK);
    set_number(instance, "mode", variant % 2);
    set_number(instance, "show", variant == 2 ? 1 : 0);  // "selected footage": the copy path
    set_number(instance, "gamma", 1.7);
    set_number(instance, "contrast", 0.3);
    set_number(instance, "blend mode", 2);
    end_to_end::set_busy_blocks(instance);
}

TEST(RadialBlurPlugin, AWindowHoldsExactlyTheWholeFramesPixelsAtEveryDepthAndScale)
{
    // The source lies off the frame's corner; windows offset inside it, smaller, reaching past
    // it, and at render scale 0.5 (the source handed over at half size), with a selection layer
    // or without; each compared byte for byte with the whole frame rendered at the same scale.
    LoadedBundle loaded(radial_blur.bundle);
    // The selection is blurred along the rays like the footage, so a window needs all of the
    // layer too (placed off the source).
    end_to_end::WindowsRun run = end_to_end::windows_around_an_offset_source();
    run.picture = frame_pattern;
    run.layer_picture = [](const OfxRectI& bounds, PixelDepth depth, bool) {
        return frame_pattern(bounds, depth, true);
    };
    run.set = set_busy;
    end_to_end::expect_windows_match_at_every_depth_and_scale(loaded, radial_blur, run);
}

TEST(RadialBlurPlugin, TheSourcesRegionOfInterestIsAllOfItWhateverTheWindow)
{
    // Every ray crosses the whole source, so a window needs all of it, and of the selection.
    LoadedBundle loaded(radial_blur.bundle);
    auto instance = loaded.instance(40, 30);
    instance->connect("Source", frame_pattern({0, 0, 40, 30}, PixelDepth::Float, true));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {5.0, 6.0, 12.0, 9.0},
                                                  {0, 0, 40, 30}, radial_blur.layer_clip));
    instance->connect("selection layer", frame_pattern({-5, 3, 12, 40}, PixelDepth::Float, true));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {5.0, 6.0, 12.0, 9.0},
                                                  {0, 0, 40, 30}, radial_blur.layer_clip));
}

TEST(RadialBlurPlugin, HalfRenderScaleGivesTheFullRenderAtHalfSize)
{
    // The origin, the holdout and the streak lengths follow the render scale: the picture
    // rendered from the half-size source is the full render box-filtered to half size, up to
    // the blur's own resampling.
    LoadedBundle loaded(radial_blur.bundle);
    const double mean = end_to_end::half_scale_difference(
        loaded, end_to_end::bright_blocks_picture(96, 64, 1.0f, 0.2f),
        [](testhost::Instance& instance) {
            set_number(instance, "strength", 0.5);
            set_number(instance, "holdout radius", 0.2);
            set_parameter(instance, "origin", ParamValue::point(0.4, 0.55));
        });
    // 0.0096 as built; an origin 4 % of the width off gives 0.017, strength 0.35 for 0.5 0.030.
    EXPECT_LT(mean, 0.012);
}

TEST(RadialBlurPlugin, WidePixelsGiveTheSquarePixelsRender)
{
    // The origin is placed in the project, whose width grows with the pixel aspect; on the
    // picture's pixels it lands where it does for square pixels, and the blur works in pixels.
    LoadedBundle loaded(radial_blur.bundle);
    const int w = 40;
    const int h = 30;
    std::vector<HostImage> renders;
    for (double aspect : {1.0, 2.0}) {
        // The project is the picture: w pixels of `aspect` canonical units each.
        testhost::InstanceSettings settings;
        settings.project_size = {w * aspect, double(h)};
        settings.project_extent = settings.project_size;
        settings.pixel_aspect_ratio = aspect;
        auto instance = loaded.plugin().create_instance(filter_context, settings);
        instance->connect("Source", frame_pattern({0, 0, w, h}, PixelDepth::Short, true));
        set_busy(*instance, 0);
        renders.push_back(
            window_render::render(*instance, {PixelDepth::Short, true, 1.0}, {0, 0, w, h}));
    }
    EXPECT_TRUE(window_render::same_pixels(renders[0], renders[1], {0, 0, w, h}));
}

// ---- frames of a fixed table, against their recorded bits ----

// FNV-1a over the output's bytes in memory order.
std::uint64_t output_hash(const HostImage& image)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const unsigned char* bytes = image.data();
    for (std::int64_t i = 0; i < image.byte_count(); ++i)
        hash = (hash ^ bytes[i]) * 0x100000001b3ull;
    return hash;
}

// Every row of a table over depth x premultiplication x mode x show (plus the float gamma
// variants, no blur and a window off the source's corner) renders the very bits it rendered
// when the table was recorded: the blur's shared machinery may move and change shape, never
// what it computes. A row is recorded again only with a change that means to move it, whose
// commit says which pixels moved and why.
TEST(RadialBlurPlugin, AFixedTableOfFramesKeepsItsRecordedBits)
{
    struct Extra {
        const char* what;
        double gamma;
        int correction;
        double strength;
    };
    const Extra extras[] = {{"gamma 1.7", 1.7, 1, 0.7},
                            {"gamma 1, encode only", 1.0, 1, 0.7},
                            {"gamma 1, no encode", 1.0, 0, 0.7},
                            {"no blur", 2.2, 1, 0.0}};
    const std::uint64_t expected[] = {
        0xe3047ed82477afaaull, 0xd085da168e043117ull, 0x53ff64601c873789ull,
        0x56f292e74acf4eb8ull, 0xd085da168e043117ull, 0x53ff64601c873789ull,
        0xb921eb3e2cbdf45dull, 0xa603e9e5aeabef70ull, 0xee08eac354f2a71aull,
        0x3a9d66841a09a542ull, 0xa603e9e5aeabef70ull, 0xee08eac354f2a71aull,
        0x3fc1b9b76ca9423aull, 0xfd7c1b0b6fe7db02ull, 0xf6ac9966c78f66d9ull,
        0x1f95bc9a0684a309ull, 0xfd7c1b0b6fe7db02ull, 0xf6ac9966c78f66d9ull,
        0xd5326adf4ff4fefeull, 0x9b2fb4e0c36c02e6ull, 0x5412d98d5bd39ffaull,
        0x19634fa0dc2ec6ceull, 0x9b2fb4e0c36c02e6ull, 0x5412d98d5bd39ffaull,
        0xb35accc788d0fe28ull, 0x3ea51e826eaa980bull, 0x7d0161d74efc4431ull,
        0x13702aa0f1415693ull, 0x6e26e1546931d32dull, 0xb14b8d54f3913de3ull,
        0x598d211d0bd1cca6ull, 0xf8c02cf2e8cf272ull, 0x81cf3c3c3a7a3f6full,
        0x706b9dc05ee86f6bull, 0x6e26e1546931d32dull, 0xb14b8d54f3913de3ull,
        0xf357a8bb54554fe2ull, 0xb9c49efed8af922ull, 0xc2252897461688c2ull,
        0xac8ece5fa4852a7cull, 0x9157d3a7d9354d7bull, 0x53fc8205fbf10214ull,
        0xf81ccf8f41bd24f2ull, 0x8ee1f78a81017cb3ull, 0x66d6379723c8b0adull,
        0xd1faeacb548b1aefull, 0x9157d3a7d9354d7bull, 0x53fc8205fbf10214ull,
    };
    LoadedBundle loaded(radial_blur.bundle);
    const OfxRectI source{-5, 3, 36, 29};
    const OfxRectI window{-8, 1, 30, 24};  // beyond the source on two sides
    std::vector<std::uint64_t> hashes;
    int row = 0;
    for (PixelDepth depth : all_depths) {
        for (bool premultiplied : {true, false}) {
            for (int mode : {0, 1}) {
                for (int show : {0, 1, 2}) {
                    for (const Extra& extra : extras) {
                        // The gamma variants differ at float alone, and only where the effect
                        // is composited.
                        if (&extra != &extras[0] && (show != 0 || depth != PixelDepth::Float))
                            continue;
                        SCOPED_TRACE(::testing::Message()
                                     << testhost::ofx_depth_name(depth) << " premultiplied "
                                     << premultiplied << " mode " << mode << " show " << show
                                     << " " << extra.what);
                        auto instance =
                            loaded.instance(source.x2 - source.x1, source.y2 - source.y1);
                        instance->connect("Source", frame_pattern(source, depth, premultiplied));
                        set_busy(*instance, 0);
                        set_number(*instance, "mode", mode);
                        set_number(*instance, "show", show);
                        set_number(*instance, "gamma", extra.gamma);
                        set_number(*instance, "gamma correction", extra.correction);
                        set_number(*instance, "strength", extra.strength);
                        set_number(*instance, "blend mode", (row * 7) % 23);
                        set_number(*instance, "invert gradient", row % 2);
                        ASSERT_EQ(instance->set_value("low color",
                                                      ParamValue::rgb(0.9, 0.6, 0.3)),
                                  kOfxStatOK);
                        set_number(*instance, "color balance", 0.25);
                        const window_render::Frame frame{depth, premultiplied, 1.0};
                        const HostImage output = window_render::render(*instance, frame, window);
                        hashes.push_back(output_hash(output));
                        ++row;
                    }
                }
            }
        }
    }
    std::ostringstream table;
    for (std::size_t k = 0; k < hashes.size(); ++k)
        table << "0x" << std::hex << hashes[k] << "ull," << ((k % 3 == 2) ? "\n" : " ");
    ASSERT_EQ(hashes.size(), std::size(expected)) << table.str();
    for (std::size_t k = 0; k < hashes.size(); ++k)
        EXPECT_EQ(hashes[k], expected[k]) << "row " << k << "\n" << table.str();
}

TEST(RadialBlurPlugin, AnAbortedRenderSucceedsAndLeaksNothing)
{
    LoadedBundle loaded(radial_blur.bundle);
    end_to_end::expect_renders_after_an_abort(
        loaded, 64, 48, [](testhost::Instance& instance, PixelDepth depth) {
            instance.connect("Source", picture(64, 48, depth, true, true));
        });
}

TEST(RadialBlurPlugin, QvhostDescribesAndRendersTheBundle)
{
    EXPECT_TRUE(end_to_end::qvhost_describes(QVHOST_EXE, radial_blur, host_parameter_names()));
    EXPECT_TRUE(qvhost_renders(QVHOST_EXE, radial_blur.bundle,
                               "--set strength=0.8 --set mode=abberative --set origin=0.3,0.6"));
}

// The rays' float sums land a mean of full-scale alphas a rounding hair below full scale (an
// opaque picture came out with alpha 254 on 22,741 of its 57,600 pixels); the store takes such
// a mean for the whole code at 8 and 16 bits.
TEST(RadialBlurPlugin, AnOpaquePictureStaysOpaqueAndTheBlurAloneKeepsAUniformColour)
{
    LoadedBundle loaded(radial_blur.bundle);
    end_to_end::expect_opaque_stays_opaque(loaded, {{"defaults", 320, 180, {}},
                                                    {"defaults", 1920, 1080, {}},
                                                    {"abberative", 320, 180, {{"mode", 1}}}});
    end_to_end::expect_uniform_stays_uniform(
        loaded, {{"the blur alone", 320, 180, {{"gamma correction", 0}}}});
}

// A frame one pixel wide, high or both blurs as a uniform frame of its colour does, in both
// modes at every depth: every pixel as the uniform 3 x 3 frame's (a frame of one pixel came out
// transparent black while no side of the ray fan had a ray).
TEST(RadialBlurPlugin, APixelOrALineBlursAsAUniformFrameOfItsColour)
{
    LoadedBundle loaded(radial_blur.bundle);
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 6}, {6, 1}, {1, 2}};
    for (const int mode : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        end_to_end::for_each_depth([&](PixelDepth depth) {
            const auto render = [&](int w, int h) {
                auto instance = loaded.instance(w, h);
                instance->connect("Source", uniform_picture(w, h, depth, 200 / 255.0f,
                                                            120 / 255.0f, 40 / 255.0f, 1.0f));
                set_number(*instance, "mode", mode);
                set_origin(*instance, w / 2.0, h / 2.0, w, h);
                return render_frame(*instance, w, h, depth);
            };
            // Exact at the integer depths; at float the sums of more rays round apart by an ulp.
            const float tolerance = depth == PixelDepth::Float ? 2e-6f : 0.0f;
            const HostImage uniform = render(3, 3);
            for (const auto& [w, h] : sizes) {
                SCOPED_TRACE(::testing::Message() << w << " x " << h);
                EXPECT_TRUE(end_to_end::all_pixels_near(render(w, h), uniform, 1, 1, tolerance));
            }
        });
    }
}

TEST(RadialBlurPlugin, RendersInAnMltLikeHostAsInTheGenericHostWithStraightImages)
{
    end_to_end::expect_mlt_profile_renders_like_generic_straight(radial_blur, QVHOST_EXE);
}

}  // namespace
