// The libshaft_fx bundle end to end through the test host's C entry points: what it describes,
// the enabled-state rule, the regions it asks for, and renders at every depth, premultiplied and
// straight, in windows and at render scale 0.5, with the checks a user would make by eye turned
// into numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/plugin_end_to_end.h"

namespace {

using namespace end_to_end::test_names;
using end_to_end::enabled;
using end_to_end::luminance;
using end_to_end::same_bytes;
using end_to_end::set_origin;

const end_to_end::PluginFacts volumetrics = {QV_PLUGIN_BUNDLE, "QV Volumetrics",
                                             "org.quorvane.openFX.Volumetrics", "selection layer",
                                             true,  // the "origin" handle
                                             "volumetrics_ofx.log"};

// The 52 entries less the seven group ends (which never reach the host) and the layer (a clip),
// in list order.
struct HostParameter {
    const char* name;
    const char* label;
};
const std::vector<HostParameter>& host_parameters()
{
    static const std::vector<HostParameter> parameters = {
        {"show", "show"},
        {"origin", "origin"},
        {"intensity", "intensity"},
        {"ray length", "ray length"},
        {"radius", "radius"},
        {"contrast", "contrast"},
        {"gamma", "gamma"},
        {"mode", "mode"},
        {"blend mode", "blend mode"},
        {"light color group", "-> Light Color..."},
        {"low color", "low color"},
        {"high color", "high color"},
        {"color balance", "color balance"},
        {"selection group", "-> Selection..."},
        {"selection enable", "enable"},
        {"lightness group", "-> Lightness..."},
        {"lightness start", "lightness start"},
        {"lightness end", "lightness end"},
        {"lightness climax", "lightness climax"},
        {"lightness soften", "lightness soften"},
        {"lightness offset", "lightness offset"},
        {"hue group", "-> Hue..."},
        {"hue start", "hue start"},
        {"hue end", "hue end"},
        {"hue climax", "hue climax"},
        {"hue soften", "hue soften"},
        {"hue offset", "hue offset"},
        {"saturation group", "-> Saturation..."},
        {"saturation start", "saturation start"},
        {"saturation end", "saturation end"},
        {"saturation climax", "saturation climax"},
        {"saturation soften", "saturation soften"},
        {"saturation offset", "saturation offset"},
        {"channel group", "-> Channel Control..."},
        {"channel enable", "enable"},
        {"channel red", "red"},
        {"channel green", "green"},
        {"channel blue", "blue"},
        {"channel alpha", "alpha"},
        {"bias group", "-> Color Bias..."},
        {"bias enable", "enable"},
        {"bias hue", "hue"},
        {"bias saturation", "saturation"},
        {"bias lightness", "lightness"},
    };
    return parameters;
}

// ---- the log ----

// First in the file: the log finds its folder when the library is first loaded.
TEST(VolumetricsPlugin, WritesItsLogOnlyIntoAnExistingFileUnderItsOwnName)
{
    EXPECT_TRUE(end_to_end::logs_a_render(volumetrics,
                                          {"VolumetricsEffect<C_Image, C_ImageMult>::render()\n"}));
}

// ---- describing ----

TEST(VolumetricsPlugin, DescribesItsIdentityClipsAndParametersInOrder)
{
    LoadedBundle loaded(volumetrics.bundle);
    EXPECT_TRUE(end_to_end::describes_identity(loaded.plugin(), volumetrics));

    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    std::vector<const testhost::ParamDescription*> described;
    for (const testhost::ParamDescription& p : context.params)
        if (p.type != kOfxParamTypePage)
            described.push_back(&p);
    const std::vector<HostParameter>& expected = host_parameters();
    ASSERT_EQ(described.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(described[i]->name, expected[i].name);
        EXPECT_EQ(described[i]->label, expected[i].label);
        EXPECT_TRUE(described[i]->enabled);
        EXPECT_TRUE(described[i]->hint.empty());
        // Groups become label rows on a host with pages; every value animates.
        if (std::string(expected[i].label).rfind("->", 0) != 0) {
            EXPECT_TRUE(described[i]->animates);
        }
    }
}

TEST(VolumetricsPlugin, DescribesTheDefaultsRangesAndOptionsProjectsStoreAgainst)
{
    LoadedBundle loaded(volumetrics.bundle);
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    const double MAX = end_to_end::largest_double;
    const char* const plain = kOfxParamDoubleTypePlain;
    const char* const angle = kOfxParamDoubleTypeAngle;
    const char* const number = kOfxParamTypeDouble;
    end_to_end::expect_numbers(context, {
        {"intensity", 2.0, 0.0, 5.0, 0.0, MAX, number, plain},
        {"ray length", 1.0, 0.0, 1.0, 0.0, 1.0, number, plain},
        {"radius", 5.0, 0.0, 5.0, 0.0, MAX, number, plain},
        {"contrast", 0.0, 0.0, 2.0, 0.0, MAX, number, plain},
        {"gamma", 1.0, 0.0, 3.0, 0.0, 9999.0, number, plain},
        {"color balance", 0.0, -1.0, 1.0, -1.0, 1.0, number, plain},
        {"lightness start", 0.0, 0.0, 255.0, -MAX, MAX, number, plain},
        {"hue end", 255.0, 0.0, 255.0, -MAX, MAX, number, plain},
        {"saturation climax", 1.0, -1.0, 1.0, -1.0, 1.0, number, plain},
        {"lightness soften", 0.0, 0.0, 3.0, 0.0, MAX, number, plain},
        {"hue offset", 0.0, 0.0, 360.0, -MAX, MAX, number, angle},
        {"channel alpha", 1.0, 0.0, 1.0, 0.0, MAX, number, plain},
        {"bias lightness", 0.0, -1.0, 1.0, -1.0, 1.0, number, plain},
    });
    EXPECT_EQ(context.param("show")->options,
              (std::vector<std::string>{"normal", "selected footage", "selection only"}));
    EXPECT_EQ(context.param("show")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("mode")->options, (std::vector<std::string>{"straight", "smooth"}));
    EXPECT_EQ(context.param("mode")->default_numbers, std::vector<double>{0.0});
    const std::vector<std::string>& blends = context.param("blend mode")->options;
    ASSERT_EQ(blends.size(), 23u);
    EXPECT_EQ(blends[1], "max weight");
    EXPECT_EQ(blends[22], "(none) replace");
    EXPECT_EQ(context.param("blend mode")->default_numbers, std::vector<double>{1.0});  // "max weight"
    EXPECT_EQ(context.param("origin")->type, kOfxParamTypeDouble2D);
    // A point in the frame the host maps to pixels: the handle and the stored value agree.
    EXPECT_EQ(context.param("origin")->double_type, kOfxParamDoubleTypeNormalisedXYAbsolute);
    EXPECT_EQ(context.param("origin")->default_numbers, (std::vector<double>{0.5, 0.5}));
    for (const char* colour : {"low color", "high color"}) {
        EXPECT_EQ(context.param(colour)->type, kOfxParamTypeRGB) << colour;
        EXPECT_EQ(context.param(colour)->default_numbers, (std::vector<double>{1.0, 1.0, 1.0}));
    }
    for (const char* box : {"selection enable", "channel enable", "bias enable"}) {
        EXPECT_EQ(context.param(box)->type, kOfxParamTypeBoolean) << box;
        EXPECT_EQ(context.param(box)->default_numbers, std::vector<double>{0.0}) << box;
    }
}

TEST(VolumetricsPlugin, GroupsNestAsListedOnAHostWithoutPages)
{
    // Seven groups; the selection group holds its checkbox and the three range groups, and the
    // entries after a group's end lie outside it again.
    LoadedBundle loaded(volumetrics.bundle, 2, testhost::HostProfile::fusion());
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    int groups = 0;
    for (const testhost::ParamDescription& p : context.params)
        groups += p.type == kOfxParamTypeGroup ? 1 : 0;
    EXPECT_EQ(groups, 7);
    const struct {
        const char* name;
        const char* parent;
    } nesting[] = {
        {"blend mode", ""},
        {"low color", "light color group"},
        {"color balance", "light color group"},
        {"selection group", ""},
        {"selection enable", "selection group"},
        {"lightness group", "selection group"},
        {"lightness offset", "lightness group"},
        {"hue group", "selection group"},
        {"hue start", "hue group"},
        {"saturation soften", "saturation group"},
        {"channel group", ""},
        {"channel alpha", "channel group"},
        {"bias group", ""},
        {"bias lightness", "bias group"},
    };
    for (const auto& n : nesting) {
        const testhost::ParamDescription* p = context.param(n.name);
        ASSERT_NE(p, nullptr) << n.name;
        EXPECT_EQ(p->parent, n.parent) << n.name;
    }
}

TEST(VolumetricsPlugin, TheOriginHandleIsLeftToNukesOwnPointHandle)
{
    EXPECT_FALSE(end_to_end::offers_overlay(volumetrics, testhost::HostProfile::nuke()));
}

// The rule runs on every change, whatever changed, and never at creation.
TEST(VolumetricsPlugin, EnabledStatesFollowShowAndTheEnableCheckboxes)
{
    LoadedBundle loaded(volumetrics.bundle);
    auto instance = loaded.instance(64, 48);
    const char* main_values[] = {"origin",     "intensity",   "ray length",    "radius",
                                 "contrast",   "gamma",       "mode",          "blend mode",
                                 "low color",  "high color",  "color balance", "channel enable",
                                 "bias enable"};
    const char* channel_weights[] = {"channel red", "channel green", "channel blue",
                                     "channel alpha"};
    const char* bias_values[] = {"bias hue", "bias saturation", "bias lightness"};
    const char* selection_values[] = {"lightness start",  "lightness end",    "lightness climax",
                                      "lightness soften", "lightness offset", "hue start",
                                      "hue end",          "hue climax",       "hue soften",
                                      "hue offset",       "saturation start", "saturation end",
                                      "saturation climax", "saturation soften",
                                      "saturation offset"};

    // Before any change every parameter shows its definition's state, checkboxes off or not.
    for (const HostParameter& p : host_parameters())
        EXPECT_TRUE(enabled(*instance, p.name)) << p.name;

    // A change the rule does not read applies the whole rule.
    set_number(*instance, "gamma", 2.0);
    for (const char* name : main_values)
        EXPECT_TRUE(enabled(*instance, name)) << name;
    for (const char* name : channel_weights)
        EXPECT_FALSE(enabled(*instance, name)) << name;
    for (const char* name : bias_values)
        EXPECT_FALSE(enabled(*instance, name)) << name;
    for (const char* name : selection_values)
        EXPECT_FALSE(enabled(*instance, name)) << name;
    EXPECT_TRUE(enabled(*instance, "show"));
    EXPECT_TRUE(enabled(*instance, "selection enable"));

    set_number(*instance, "channel enable", 1);
    set_number(*instance, "bias enable", 1);
    set_number(*instance, "selection enable", 1);
    for (const char* name : channel_weights)
        EXPECT_TRUE(enabled(*instance, name)) << name;
    for (const char* name : bias_values)
        EXPECT_TRUE(enabled(*instance, name)) << name;
    for (const char* name : selection_values)
        EXPECT_TRUE(enabled(*instance, name)) << name;

    // "selected footage" and "selection only": only the selection stays, following its box.
    for (double show : {1.0, 2.0}) {
        SCOPED_TRACE(::testing::Message() << "show index " << show);
        set_number(*instance, "show", show);
        for (const char* name : main_values)
            EXPECT_FALSE(enabled(*instance, name)) << name;
        for (const char* name : channel_weights)
            EXPECT_FALSE(enabled(*instance, name)) << name;
        for (const char* name : bias_values)
            EXPECT_FALSE(enabled(*instance, name)) << name;
        for (const char* name : selection_values)
            EXPECT_TRUE(enabled(*instance, name)) << name;
        EXPECT_TRUE(enabled(*instance, "show"));
        EXPECT_TRUE(enabled(*instance, "selection enable"));
    }
    set_number(*instance, "selection enable", 0);
    for (const char* name : selection_values)
        EXPECT_FALSE(enabled(*instance, name)) << name;
    EXPECT_TRUE(enabled(*instance, "selection enable"));
}

// A clip change runs the rule too: a fresh instance greys out the channel weights, the bias values
// and the selection entries (their checkboxes are off) as soon as the layer is connected.
TEST(VolumetricsPlugin, ConnectingTheSelectionLayerAppliesTheRule)
{
    LoadedBundle loaded(volumetrics.bundle);
    auto instance = loaded.instance(16, 16);
    const char* const greyed[] = {"channel red", "bias hue", "lightness start", "hue offset"};
    for (const char* name : greyed)
        EXPECT_TRUE(enabled(*instance, name)) << name;
    instance->connect("selection layer", picture(16, 16, PixelDepth::Float));
    for (const char* name : greyed)
        EXPECT_FALSE(enabled(*instance, name)) << name;
    for (const char* name : {"show", "origin", "channel enable", "selection enable"})
        EXPECT_TRUE(enabled(*instance, name)) << name;
}

// ---- regions ----

TEST(VolumetricsPlugin, AsksForTheWholeSourceWhateverTheWindow)
{
    // Every ray crosses the whole source, so a window needs all of it, and of the selection.
    LoadedBundle loaded(volumetrics.bundle);
    auto instance = loaded.instance(40, 30);
    instance->connect("Source", picture(40, 30, PixelDepth::Float));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {5.0, 6.0, 12.0, 9.0},
                                                  {0, 0, 40, 30}, volumetrics.layer_clip));
    instance->connect("selection layer", picture({-5, 3, 12, 40}, PixelDepth::Float));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {5.0, 6.0, 12.0, 9.0},
                                                  {0, 0, 40, 30}, volumetrics.layer_clip));
}

// ---- renders ----

TEST(VolumetricsPlugin, TheSelectionViewsShowWhiteOrTheSourceItself)
{
    // With the selection off, "selection only" is full-scale white everywhere and "selected
    // footage" gives an opaque source back exactly, at every depth and alpha state.
    LoadedBundle loaded(volumetrics.bundle);
    const int w = 21;
    const int h = 13;
    end_to_end::for_each_depth_and_alpha([&](PixelDepth depth, bool premultiplied) {
        auto instance = loaded.instance(w, h);
        const HostImage source = picture(w, h, depth, premultiplied, true);
        instance->connect("Source", source);
        set_number(*instance, "show", 2);  // "selection only"
        const HostImage white = render_frame(*instance, w, h, depth, premultiplied);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_EQ(white.sample(x, y, c), 1.0f) << x << "," << y << " " << c;
        set_number(*instance, "show", 1);  // "selected footage"
        EXPECT_TRUE(same_bytes(render_frame(*instance, w, h, depth, premultiplied), source));
    });
}

TEST(VolumetricsPlugin, IntensityZeroWithMaxWeightGivesBackTheSource)
{
    LoadedBundle loaded(volumetrics.bundle);
    const int w = 24;
    const int h = 17;
    for (PixelDepth depth : all_depths) {
        for (bool premultiplied : {true, false}) {
            for (int mode : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << testhost::ofx_depth_name(depth)
                                                  << " premultiplied " << premultiplied
                                                  << " mode " << mode);
                auto instance = loaded.instance(w, h);
                const HostImage source = picture(w, h, depth, premultiplied, true);
                instance->connect("Source", source);
                set_number(*instance, "intensity", 0.0);
                set_number(*instance, "mode", mode);
                set_number(*instance, "gamma", 1.6);
                EXPECT_TRUE(window_render::same_pixels(
                    source, render_frame(*instance, w, h, depth, premultiplied), {0, 0, w, h}));
            }
        }
    }
}

TEST(VolumetricsPlugin, RayLengthZeroGivesTheSamePictureInBothModes)
{
    LoadedBundle loaded(volumetrics.bundle);
    const int w = 30;
    const int h = 22;
    end_to_end::for_each_depth([&](PixelDepth depth) {
        auto instance = loaded.instance(w, h);
        instance->connect("Source", picture(w, h, depth, true, false));
        set_number(*instance, "ray length", 0.0);
        set_origin(*instance, 11.3, 8.8, w, h);
        set_number(*instance, "mode", 0);
        const HostImage straight = render_frame(*instance, w, h, depth);
        set_number(*instance, "mode", 1);
        const HostImage smooth = render_frame(*instance, w, h, depth);
        EXPECT_TRUE(same_bytes(straight, smooth));
    });
}

TEST(VolumetricsPlugin, ABrightDotStreamsAwayFromTheOrigin)
{
    // A white dot on black, the origin on its row to the left: light runs from the dot to the
    // right, away from the origin, and fades; towards the origin the picture stays black.
    LoadedBundle loaded(volumetrics.bundle);
    const int w = 96;
    const int h = 48;
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        auto instance = loaded.instance(w, h);
        instance->connect("Source", end_to_end::white_dot(w, h, 50, 24));
        set_origin(*instance, 20.5, 24.5, w, h);
        set_number(*instance, "ray length", 0.5);
        const HostImage out = render_frame(*instance, w, h);
        for (int x = 0; x < 48; ++x)
            EXPECT_EQ(out.sample(x, 24, 1), 0.0f) << x;
        for (int x = 52; x < 60; ++x)
            EXPECT_GT(out.sample(x, 24, 1), 1e-3f) << x;
        EXPECT_GT(out.sample(52, 24, 1), out.sample(70, 24, 1));
        // Nothing far off the ray's line.
        for (int x = 0; x < w; ++x) {
            EXPECT_EQ(out.sample(x, 24 + 12, 1), 0.0f) << x;
            EXPECT_EQ(out.sample(x, 24 - 12, 1), 0.0f) << x;
        }
    }
}

TEST(VolumetricsPlugin, TheSelectionTakesLightAboveFullScaleAtFloatAsAtSixteenBits)
{
    LoadedBundle loaded(volumetrics.bundle);
    end_to_end::expect_the_pattern_selected_alike_at_every_depth(loaded, 96, 64);
}

TEST(VolumetricsPlugin, MaxWeightKeepsThePatternsBrightDiscAsBrightAsItsLight)
{
    // The defaults ("max weight") on qvhost's picture: light above full scale weighs as full
    // scale, so over the disc the light replaces the source as it does at 8 and 16 bits, never
    // taking the source away. At float the disc is no darker than the source counted up to full
    // scale, and at every depth no darker than at 16 bits.
    LoadedBundle loaded(volumetrics.bundle);
    const int w = 96;
    const int h = 64;
    const std::vector<std::pair<int, int>> disc = end_to_end::pattern_disc(w, h);
    ASSERT_FALSE(disc.empty());
    std::map<PixelDepth, HostImage> outputs;
    end_to_end::for_each_depth([&](PixelDepth depth) {
        auto instance = loaded.instance(w, h);
        const HostImage source = end_to_end::test_pattern(w, h, depth);
        instance->connect("Source", source);
        outputs[depth] = render_frame(*instance, w, h, depth);
        if (depth != PixelDepth::Float)
            return;
        for (const auto& [x, y] : disc) {
            EXPECT_GE(luminance(outputs[depth], x, y), std::fmin(luminance(source, x, y), 1.0f))
                << "disc pixel " << x << "," << y;
        }
    });
    for (PixelDepth depth : all_depths) {
        for (const auto& [x, y] : disc) {
            EXPECT_GE(luminance(outputs[depth], x, y),
                      luminance(outputs[PixelDepth::Short], x, y) - 2.0f / 255.0f)
                << testhost::ofx_depth_name(depth) << " disc pixel " << x << "," << y;
        }
    }
}

TEST(VolumetricsPlugin, TheThreeDepthsAgreeWithinTheirQuantisation)
{
    // 8-bit: the table's steps and the stores' truncation.
    LoadedBundle loaded(volumetrics.bundle);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        end_to_end::expect_depths_agree(
            loaded, picture(40, 28, PixelDepth::Byte, true, true),
            [mode](testhost::Instance& instance) {
                set_origin(instance, 13.7, 9.2, 40, 28);
                set_number(instance, "mode", mode);
                set_number(instance, "gamma", 1.7);
                set_number(instance, "intensity", 0.7);
            },
            {3.0f / 255.0f, 1e-3f});
    }
}

TEST(VolumetricsPlugin, AFrameRendersBitIdenticallyWithOneAndEightThreadsAndOnASecondRun)
{
    for (int mode : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        end_to_end::expect_frames_alike_on_one_and_eight_threads(
            volumetrics, true, [mode](testhost::Instance& instance, PixelDepth depth) {
                instance.connect("Source", picture(53, 31, depth, true, false));
                set_number(instance, "mode", mode);
                set_number(instance, "blend mode", 2);  // screen
                set_number(instance, "gamma", 2.2);
                set_origin(instance, 20.3, 17.8, 53, 31);
            });
    }
}

// Settings that run every pass: selection, gamma through pow or the table, contrast, light
// colours, channel weights, colour bias, a blend that reads both pictures. `variant` picks the
// ray pass (0 straight, 1 smooth) or the selection view (2).
void set_busy(testhost::Instance& instance, int variant)
{
    set_parameter(instance, "origin", ParamValue::point(0.37, 0.61));
    set_number(instance, "mode", variant % 2);
    set_number(instance, "show", variant == 2 ? 1 : 0);  // "selected footage"
    set_number(instance, "ray length", 0.6);
    set_number(instance, "radius", 0.8);
    set_number(instance, "gamma", 1.7);
    set_number(instance, "contrast", 0.3);
    set_number(instance, "blend mode", 3);  // overlay
    set_parameter(instance, "low color", ParamValue::rgb(0.9, 0.6, 0.3));
    set_number(instance, "color balance", 0.25);
    end_to_end::set_busy_blocks(instance);
}

TEST(VolumetricsPlugin, AWindowHoldsExactlyTheWholeFramesPixelsAtEveryDepthAndScale)
{
    // The source lies off the frame's corner; windows offset inside it, smaller, reaching past
    // it, and at render scale 0.5 (the source handed over at half size), with a selection layer
    // or without; each compared byte for byte with the whole frame rendered at the same scale.
    LoadedBundle loaded(volumetrics.bundle);
    // The selection is spread along the rays like the footage, so a window needs all of the
    // layer too (placed off the source).
    end_to_end::WindowsRun run = end_to_end::windows_around_an_offset_source();
    run.picture = [](const OfxRectI& bounds, PixelDepth depth, bool premultiplied) {
        return picture(bounds, depth, premultiplied, false);
    };
    run.layer_picture = [](const OfxRectI& bounds, PixelDepth depth, bool) {
        return picture(bounds, depth);
    };
    run.set = set_busy;
    end_to_end::expect_windows_match_at_every_depth_and_scale(loaded, volumetrics, run);
}

TEST(VolumetricsPlugin, HalfRenderScaleGivesTheFullRenderAtHalfSize)
{
    // The origin, the falloff radius and the reach of the rays follow the render scale: the
    // picture rendered from the half-size source is the full render box-filtered to half size,
    // up to how each render's rays sample edges.
    LoadedBundle loaded(volumetrics.bundle);
    const HostImage source = end_to_end::bright_blocks_picture(96, 64, 0.3f, 0.1f);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        const double mean =
            end_to_end::half_scale_difference(loaded, source, [mode](testhost::Instance& instance) {
                set_number(instance, "mode", mode);
                set_number(instance, "ray length", 0.5);
                set_number(instance, "radius", 0.6);
                set_number(instance, "intensity", 1.0);
                set_parameter(instance, "origin", ParamValue::point(0.4, 0.55));
            });
        // 0.0015 (straight) and 0.0017 (smooth) as built; a falloff radius that missed the
        // pixel scale gives 0.022, rays of half the reach 0.0055.
        EXPECT_LT(mean, 0.004);
    }
}

TEST(VolumetricsPlugin, RandomSettingsOfEveryParameterGiveFiniteOutputAndMatchingWindows)
{
    LoadedBundle loaded(volumetrics.bundle);
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    const int w = 31;
    const int h = 23;
    for (std::uint32_t seed = 1; seed <= 18; ++seed) {
        const PixelDepth depth = all_depths[seed % 3];
        const bool premultiplied = seed % 4 != 1;
        const HostImage source = picture(w, h, depth, premultiplied, seed % 5 == 0);
        const HostImage layer = picture({-4, 3, w - 6, h + 5}, depth, premultiplied);
        for (double scale : {1.0, 0.5}) {
            auto instance = loaded.instance(w, h);
            window_render::connect_at_scale(*instance, "Source", source, scale);
            if (seed % 3 == 1)
                window_render::connect_at_scale(*instance, "selection layer", layer, scale);
            const std::string settings =
                window_render::set_random_parameters(*instance, context, seed);
            SCOPED_TRACE(::testing::Message() << "seed " << seed << " scale " << scale << ", "
                                              << testhost::ofx_depth_name(depth) << "\n"
                                              << settings);
            const Frame frame{depth, premultiplied, scale};
            const OfxRectI whole = testhost::scaled_bounds({0, 0, w, h}, {scale, scale});
            EXPECT_TRUE(window_render::all_finite(window_render::render(*instance, frame, whole)));
            const OfxRectI window = end_to_end::random_window(seed, whole);
            EXPECT_TRUE(window_render::windows_match_frame(
                *instance, frame, whole, {window, {-3, window.y1, whole.x2 + 4, whole.y2}}));
        }
    }
}

TEST(VolumetricsPlugin, ExtremeValuesAndOddSizesGiveFiniteOutputWithoutFaults)
{
    LoadedBundle loaded(volumetrics.bundle);
    end_to_end::ExtremeRun run;
    run.sizes = {{1, 1}, {1, 7}, {7, 1}, {20, 12}};
    run.prepare = [](testhost::Instance& instance, int w, int h, PixelDepth depth,
                     const end_to_end::ExtremeCase&) {
        instance.connect("Source", picture(w, h, depth, true, false));
        return true;
    };
    const double largest = end_to_end::largest_double;
    // The default origin lies on a pixel corner of an even frame: the shift's first row and
    // column extrapolate there, below 0 beside bright pixels.
    end_to_end::expect_finite_at_extremes(
        loaded,
        {
            {"huge radius", {{"radius", largest}}},
            {"radius 0", {{"radius", 0.0}}},
            {"gamma 0", {{"gamma", 0.0}}},
            {"gamma 0, smooth", {{"gamma", 0.0}, {"mode", 1}}},
            {"gamma 2.2 at the default origin", {{"gamma", 2.2}}},
            {"largest intensity and contrast", {{"intensity", largest}, {"contrast", largest}}},
            {"channel gains at the limit",
             {{"channel enable", 1}, {"channel red", largest}, {"channel alpha", largest},
              {"bias enable", 1}, {"bias saturation", 1.0}, {"blend mode", 7}}},
            {"every blend mode's worst case",
             {{"intensity", largest}, {"gamma", 0.0}, {"blend mode", 7}, {"mode", 1}}},
        },
        run);
    // An origin far outside the picture on every side, both modes.
    end_to_end::for_each_depth_and_size(run.sizes, [&](PixelDepth depth, int w, int h) {
        for (double ox : {-1e7, 0.5, 1e300}) {
            for (int mode : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << "origin x " << ox << " mode " << mode);
                auto instance = loaded.instance(w, h);
                instance->connect("Source", picture(w, h, depth));
                set_parameter(*instance, "origin", ParamValue::point(ox, -ox * 3.0));
                set_number(*instance, "mode", mode);
                EXPECT_TRUE(window_render::all_finite(render_frame(*instance, w, h, depth)));
            }
        }
    });
    // A selection layer of another size (a single pixel, one far wider), at every depth.
    for (PixelDepth depth : all_depths)
        for (const OfxRectI bounds : {OfxRectI{0, 0, 1, 1}, OfxRectI{-40, 3, 200, 9}}) {
            auto instance = loaded.instance(19, 11);
            instance->connect("Source", picture(19, 11, depth));
            instance->connect("selection layer", picture(bounds, depth));
            set_number(*instance, "selection enable", 1);
            set_number(*instance, "lightness start", 60.0);
            EXPECT_TRUE(window_render::all_finite(render_frame(*instance, 19, 11, depth)));
        }
}

TEST(VolumetricsPlugin, ASelectionLayerOfAnotherSizeSelectsWhereItLies)
{
    LoadedBundle loaded(volumetrics.bundle);
    end_to_end::for_each_depth([&](PixelDepth depth) {
        // A bright layer over the left part only, placed off the picture's corner.
        auto instance =
            end_to_end::grey_source_with_a_layer_on_the_left(loaded, volumetrics, depth);
        set_number(*instance, "selection enable", 1);
        set_number(*instance, "lightness start", 128.0);
        set_number(*instance, "show", 1);  // "selected footage"
        const HostImage out = render_frame(*instance, 30, 20, depth);
        // The source where the layer is bright, transparent black elsewhere.
        const float grey = uniform_picture(1, 1, depth, 0.8f, 0.8f, 0.8f, 1.0f).sample(0, 0, 0);
        EXPECT_EQ(out.sample(5, 10, 0), grey);
        EXPECT_EQ(out.sample(5, 10, 3), 1.0f);
        EXPECT_EQ(out.sample(20, 10, 0), 0.0f);
        EXPECT_EQ(out.sample(20, 10, 3), 0.0f);
        EXPECT_EQ(out.sample(5, 1, 0), 0.0f);
    });
}

TEST(VolumetricsPlugin, AnAbortedRenderSucceedsAndLeaksNothing)
{
    LoadedBundle loaded(volumetrics.bundle);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(mode);
        end_to_end::expect_renders_after_an_abort(
            loaded, 64, 48, [mode](testhost::Instance& instance, PixelDepth depth) {
                instance.connect("Source", picture(64, 48, depth));
                set_number(instance, "mode", mode);
            });
    }
}

TEST(VolumetricsPlugin, QvhostDescribesAndRendersTheBundle)
{
    std::vector<std::string> names;
    for (const HostParameter& p : host_parameters())
        names.push_back(p.name);
    EXPECT_TRUE(end_to_end::qvhost_describes(QVHOST_EXE, volumetrics, names));
    EXPECT_TRUE(qvhost_renders(QVHOST_EXE, volumetrics.bundle,
                               "--set mode=smooth --set origin=0.3,0.6 --set gamma=2.2"));
    EXPECT_TRUE(qvhost_renders(QVHOST_EXE, volumetrics.bundle,
                               "--scale 0.5 --set 'blend mode=screen' --set origin=0.7,0.2"));
    // The same bits from the host's own thread pool at either size, both ray modes.
    for (const char* mode : {"straight", "smooth"}) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(qvhost_renders_alike_on_one_and_eight_threads(
            QVHOST_EXE, volumetrics.bundle,
            std::string("--set mode=") + mode +
                " --set origin=0.35,0.6 --set 'ray length=0.7' --set 'selection enable=true'"
                " --set 'lightness start=120' --set gamma=1.8"));
    }
}

TEST(VolumetricsPlugin, AnOpaquePictureStaysOpaque)
{
    LoadedBundle loaded(volumetrics.bundle);
    end_to_end::expect_opaque_stays_opaque(loaded, {{"defaults", 320, 180, {}}});
}

// A frame one pixel wide, high or both, the origin on its middle pixel, gets the same light from
// the straight rays as from the smooth rings, at every pixel and depth (the light falls off with
// the frame's diagonal, so no larger frame gives the same; the straight rays left a frame of one
// pixel without light while no side of the fan had a ray, and the rings never did).
TEST(VolumetricsPlugin, APixelOrALineGetsTheSameLightFromStraightRaysAsFromRings)
{
    LoadedBundle loaded(volumetrics.bundle);
    const std::pair<int, int> sizes[] = {{1, 1}, {1, 5}, {5, 1}};
    end_to_end::for_each_depth([&](PixelDepth depth) {
        const auto render = [&](int w, int h, int mode) {
            auto instance = loaded.instance(w, h);
            instance->connect("Source", uniform_picture(w, h, depth, 200 / 255.0f, 120 / 255.0f,
                                                        40 / 255.0f, 1.0f));
            set_number(*instance, "mode", mode);
            set_origin(*instance, w / 2.0, h / 2.0, w, h);
            return render_frame(*instance, w, h, depth);
        };
        // Exact at the integer depths; at float the two passes' sums may round apart.
        const float tolerance = depth == PixelDepth::Float ? 2e-6f : 0.0f;
        for (const auto& [w, h] : sizes) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h);
            const HostImage straight = render(w, h, 0);
            const HostImage smooth = render(w, h, 1);
            EXPECT_GT(smooth.sample(w / 2, h / 2, 1), 120 / 255.0f) << "the rings light it";
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c)
                        EXPECT_NEAR(straight.sample(x, y, c), smooth.sample(x, y, c), tolerance)
                            << x << "," << y << " channel " << c;
        }
    });
}

TEST(VolumetricsPlugin, RendersInAnMltLikeHostAsInTheGenericHostWithStraightImages)
{
    end_to_end::expect_mlt_profile_renders_like_generic_straight(volumetrics, QVHOST_EXE);
}

}  // namespace
