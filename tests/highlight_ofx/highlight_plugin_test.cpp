// The libbloom_fx bundle end to end through the test host's C entry points: what it describes,
// the enabled-state rule, the regions it asks for, and renders at every depth, premultiplied and
// straight, in windows and at render scale 0.5, with the checks a user would make by eye turned
// into numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/plugin_end_to_end.h"

namespace {

using namespace end_to_end::test_names;
using end_to_end::enabled;
using end_to_end::luminance;
using end_to_end::near_pixels;

const end_to_end::PluginFacts highlight = {QV_PLUGIN_BUNDLE, "QV Highlight",
                                           "org.quorvane.openFX.Highlight", "selection layer",
                                           false,  // no point, no handle
                                           "highlight_ofx.log"};

// The 45 entries less the six group ends (which never reach the host) and the layer (a clip), in
// list order.
const std::vector<std::string>& host_parameter_names()
{
    static const std::vector<std::string> names = {
        "show", "radius", "amount", "gamma", "streak count", "angle", "blend mode",
        "selection group", "selection enable", "lightness group", "lightness start",
        "lightness end", "lightness climax", "lightness soften", "lightness offset", "hue group",
        "hue start", "hue end", "hue climax", "hue soften", "hue offset", "saturation group",
        "saturation start", "saturation end", "saturation climax", "saturation soften",
        "saturation offset", "channel group", "channel enable", "channel red", "channel green",
        "channel blue", "channel alpha", "bias group", "bias enable", "bias hue",
        "bias saturation", "bias lightness"};
    return names;
}

// The shared picture with white highlights scattered over it, for the default selection
// (lightness from 200) to find.
HostImage highlights(int width, int height, PixelDepth depth, bool premultiplied, bool opaque)
{
    HostImage image = end_to_end::picture(width, height, depth, premultiplied, opaque);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if ((x * 7 + y * 5) % 23 == 0) {
                const float a = image.sample(x, y, 3);
                for (int c = 0; c < 3; ++c)
                    image.set_sample(x, y, c, premultiplied ? a : 1.0f);
            }
    return image;
}

// ---- the log ----

// First in the file: the log finds its folder when the library is first loaded.
TEST(HighlightPlugin, WritesItsLogOnlyIntoAnExistingFileUnderItsOwnName)
{
    EXPECT_TRUE(end_to_end::logs_a_render(highlight,
                                          {"HighlightEffect<C_Image, C_ImageMult>::render()\n"}));
}

// ---- describing ----

TEST(HighlightPlugin, DescribesItsIdentityClipsAndFortyFiveDefinitionsInOrder)
{
    LoadedBundle loaded(highlight.bundle);
    const testhost::ContextDescription& context =
        end_to_end::expect_described(loaded, highlight, host_parameter_names());

    // On a host that lays parameters out on pages the six group headings are label rows.
    int values = 0;
    int headings = 0;
    for (const testhost::ParamDescription& p : context.params) {
        if (p.type == kOfxParamTypePage)
            continue;
        if (p.type == kOfxParamTypeString)
            ++headings;
        else
            ++values;
    }
    EXPECT_EQ(values, 32);
    EXPECT_EQ(headings, 6);

    const double MAX = end_to_end::largest_double;
    end_to_end::expect_numbers(context, {
        {"radius", 20.0, 0.0, 150.0, 0.0, MAX},
        {"amount", 4.0, 0.0, 10.0, 0.0, MAX},
        {"gamma", 1.0, 0.0, 3.0, 0.0, MAX},
        {"streak count", 7.0, 1.0, 20.0, 1.0, 100.0, kOfxParamTypeInteger},
        {"angle", 0.0, 0.0, 360.0, -MAX, MAX},
        // The selection as the highlight bloom has it: starting at lightness 200, offsets shown
        // over 0..255.
        {"lightness start", 200.0, 0.0, 255.0, -MAX, MAX},
        {"lightness offset", 0.0, 0.0, 255.0, -MAX, MAX},
        {"hue offset", 0.0, 0.0, 255.0, -MAX, MAX},
        {"saturation end", 255.0, 0.0, 255.0, -MAX, MAX},
        {"channel red", 1.0, 0.0, 1.0, 0.0, MAX},
        {"bias lightness", 0.0, -1.0, 1.0, -1.0, 1.0},
    });
    EXPECT_EQ(context.param("angle")->double_type, kOfxParamDoubleTypeAngle);
    // Choices reach the host 0-based: "show" at "normal", "blend mode" at "screen".
    EXPECT_EQ(context.param("show")->options,
              (std::vector<std::string>{"normal", "selected footage", "selection only"}));
    EXPECT_EQ(context.param("show")->default_numbers, std::vector<double>{0.0});
    ASSERT_EQ(context.param("blend mode")->options.size(), 23u);
    EXPECT_EQ(context.param("blend mode")->options[2], "screen");
    EXPECT_EQ(context.param("blend mode")->default_numbers, std::vector<double>{2.0});
    EXPECT_EQ(context.param("selection enable")->default_numbers, std::vector<double>{1.0});
    EXPECT_EQ(context.param("channel enable")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("bias enable")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("selection enable")->label, "enable");
    EXPECT_EQ(context.param("channel group")->label, "-> Channel Control...");
}

TEST(HighlightPlugin, GroupsNestAsListedOnAHostWithoutPages)
{
    LoadedBundle loaded(highlight.bundle, 2, testhost::HostProfile::fusion());
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    int groups = 0;
    for (const testhost::ParamDescription& p : context.params)
        groups += p.type == kOfxParamTypeGroup ? 1 : 0;
    EXPECT_EQ(groups, 6);
    struct Nesting {
        const char* name;
        const char* parent;
    } nesting[] = {
        {"angle", ""},
        {"selection enable", "selection group"},
        {"lightness group", "selection group"},
        {"lightness offset", "lightness group"},
        {"hue soften", "hue group"},
        {"saturation group", "selection group"},
        {"channel group", ""},
        {"channel alpha", "channel group"},
        {"bias group", ""},
        {"bias lightness", "bias group"},
    };
    for (const Nesting& n : nesting) {
        const testhost::ParamDescription* p = context.param(n.name);
        ASSERT_NE(p, nullptr) << n.name;
        EXPECT_EQ(p->parent, n.parent) << n.name;
    }
}

// ---- enabled states ----

TEST(HighlightPlugin, EnabledStatesFollowShowAndTheEnableCheckboxes)
{
    LoadedBundle loaded(highlight.bundle);
    auto instance = loaded.instance(16, 16);
    const char* const normal_only[] = {"radius", "amount", "gamma", "streak count", "blend mode",
                                       "channel enable", "bias enable"};
    const char* const channel_values[] = {"channel red", "channel green", "channel blue",
                                          "channel alpha"};
    const char* const bias_values[] = {"bias hue", "bias saturation", "bias lightness"};
    const char* const selection_values[] = {
        "lightness start", "lightness end", "lightness climax", "lightness soften",
        "lightness offset", "hue start", "hue end", "hue climax", "hue soften", "hue offset",
        "saturation start", "saturation end", "saturation climax", "saturation soften",
        "saturation offset"};

    // A new instance, before its first change: everything enabled, the channel and bias values
    // too although their checkboxes are off.
    for (const char* name : channel_values)
        EXPECT_TRUE(enabled(*instance, name)) << name;
    for (const char* name : bias_values)
        EXPECT_TRUE(enabled(*instance, name)) << name;

    struct State {
        const char* name;
        double show;  // 0-based, as the host stores it
        bool channel, bias, selection;
    };
    const State states[] = {
        {"normal, both blocks off", 0, false, false, true},
        {"normal, channel on", 0, true, false, true},
        {"normal, bias on, selection off", 0, false, true, false},
        {"selected footage, everything on", 1, true, true, true},
        {"selection only, selection off", 2, true, true, false},
    };
    for (const State& s : states) {
        SCOPED_TRACE(s.name);
        set_number(*instance, "channel enable", s.channel);
        set_number(*instance, "bias enable", s.bias);
        set_number(*instance, "selection enable", s.selection);
        set_number(*instance, "show", s.show);
        const bool normal = s.show == 0;
        for (const char* name : normal_only)
            EXPECT_EQ(enabled(*instance, name), normal) << name;
        for (const char* name : channel_values)
            EXPECT_EQ(enabled(*instance, name), normal && s.channel) << name;
        for (const char* name : bias_values)
            EXPECT_EQ(enabled(*instance, name), normal && s.bias) << name;
        for (const char* name : selection_values)
            EXPECT_EQ(enabled(*instance, name), s.selection) << name;
        // Never switched.
        for (const char* name : {"show", "angle", "selection enable"})
            EXPECT_TRUE(enabled(*instance, name)) << name;
    }
}

TEST(HighlightPlugin, ConnectingTheSelectionLayerRunsTheRuleAndChangesNothingElse)
{
    LoadedBundle loaded(highlight.bundle);
    auto instance = loaded.instance(16, 16);
    set_number(*instance, "show", 1.0);
    set_number(*instance, "selection enable", 0.0);
    const char* const names[] = {"radius", "channel red", "lightness start", "angle"};
    std::vector<bool> before;
    for (const char* name : names)
        before.push_back(enabled(*instance, name));
    instance->connect("selection layer", uniform_picture(16, 16, PixelDepth::Float, 1, 1, 1, 1));
    instance->disconnect("selection layer");
    for (std::size_t i = 0; i < before.size(); ++i)
        EXPECT_EQ(enabled(*instance, names[i]), before[i])
            << names[i];

    // On a fresh instance the connection is the first change: the rule runs for the first time
    // and greys out the channel and bias values, whose checkboxes are off.
    auto fresh = loaded.instance(16, 16);
    EXPECT_TRUE(enabled(*fresh, "channel red"));
    fresh->connect("selection layer", uniform_picture(16, 16, PixelDepth::Float, 1, 1, 1, 1));
    EXPECT_FALSE(enabled(*fresh, "channel red"));
    EXPECT_FALSE(enabled(*fresh, "bias hue"));
    EXPECT_TRUE(enabled(*fresh, "lightness start"));  // "selection enable" is on by default
}

// ---- regions ----

TEST(HighlightPlugin, AsksForTheWholeSourceAndDefinesTheSourcesRegion)
{
    LoadedBundle loaded(highlight.bundle);
    auto instance = loaded.instance(640, 480);
    instance->connect("Source", uniform_picture(640, 480, PixelDepth::Float, 0.5, 0.5, 0.5, 1));
    // The layer is read at the source's places, so it is asked for over the same region.
    instance->connect("selection layer", uniform_picture(64, 48, PixelDepth::Float, 1, 1, 1, 1));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {10.9, 5.2, 30.5, 20.7},
                                                  {0, 0, 640, 480}, highlight.layer_clip));
    EXPECT_TRUE(end_to_end::defines_region(*instance, {0, 0, 640, 480}));
}

// ---- renders ----

TEST(HighlightPlugin, TheShowViewsAndAnEmptySelectionGiveWhatAUserExpects)
{
    LoadedBundle loaded(highlight.bundle);
    const int w = 29;
    const int h = 21;
    end_to_end::for_each_depth_and_alpha([&](PixelDepth depth, bool premultiplied) {
        auto instance = loaded.instance(w, h);
        const HostImage opaque = highlights(w, h, depth, premultiplied, true);
        instance->connect("Source", opaque);
        set_number(*instance, "selection enable", 0.0);

        // "selection only" with the selection off: full-scale white.
        set_number(*instance, "show", 2.0);
        EXPECT_TRUE(near_pixels(uniform_picture(w, h, depth, 1, 1, 1, 1),
                                render_frame(*instance, w, h, depth, premultiplied), 0.0f));
        // "selected footage" with the selection off on an opaque source: the source.
        set_number(*instance, "show", 1.0);
        EXPECT_TRUE(near_pixels(opaque, render_frame(*instance, w, h, depth, premultiplied), 0.0f));

        // Nothing to bloom gives back the source: amount 0 under "screen"; a black source;
        // a black "selection layer". At the integer depths within a code: a premultiplied
        // source is unpremultiplied for the blend and premultiplied again, then truncated.
        const float step = depth == PixelDepth::Byte    ? 1.5f / 255.0f
                           : depth == PixelDepth::Short ? 1.5f / 65535.0f
                                                        : 1e-6f;
        const HostImage varied = highlights(w, h, depth, premultiplied, false);
        instance->connect("Source", varied);
        set_number(*instance, "show", 0.0);
        set_number(*instance, "selection enable", 1.0);
        set_number(*instance, "amount", 0.0);
        EXPECT_TRUE(near_pixels(varied, render_frame(*instance, w, h, depth, premultiplied), step));
        set_number(*instance, "amount", 4.0);
        instance->connect("selection layer", uniform_picture(w, h, depth, 0, 0, 0, 1));
        EXPECT_TRUE(near_pixels(varied, render_frame(*instance, w, h, depth, premultiplied), step));
        instance->disconnect("selection layer");
        const HostImage black = uniform_picture(w, h, depth, 0, 0, 0, 1);
        instance->connect("Source", black);
        EXPECT_TRUE(near_pixels(black, render_frame(*instance, w, h, depth, premultiplied), 0.0f));
    });
}

// The red light of `out` summed along the line from (x, y) in steps of (dx, dy), from `first` to
// `last` steps away (y counts up, towards the top of the picture, in the host's coordinates).
double light_along(const HostImage& out, int x, int y, int dx, int dy, int first, int last)
{
    double sum = 0.0;
    for (int d = first; d <= last; ++d)
        sum += out.sample(x + dx * d, y + dy * d, 0);
    return sum;
}

// Light of the streaks of a white dot at (cx, cy) of `out`, summed along each arm from 2 to
// `reach` pixels away: right, up, left, down.
std::vector<double> arm_light(const HostImage& out, int cx, int cy, int reach)
{
    const int dx[] = {1, 0, -1, 0};
    const int dy[] = {0, 1, 0, -1};
    std::vector<double> arms;
    for (int arm = 0; arm < 4; ++arm)
        arms.push_back(light_along(out, cx, cy, dx[arm], dy[arm], 2, reach));
    return arms;
}

TEST(HighlightPlugin, AWhiteDotStreaksInTheSetDirectionsAndFartherWithALargerRadius)
{
    LoadedBundle loaded(highlight.bundle);
    const int n = 65;
    const int c = 32;
    const HostImage dot = end_to_end::white_dot(n, n, c, c);
    struct Case {
        const char* what;
        int streaks;
        double angle;
        bool lit[4];  // right, up, left, down
    } cases[] = {
        {"one streak at 0: up", 1, 0.0, {false, true, false, false}},
        {"one streak at 90: to the right", 1, 90.0, {true, false, false, false}},
        {"one streak at 180: down", 1, 180.0, {false, false, false, true}},
        {"four streaks: a cross", 4, 0.0, {true, true, true, true}},
        {"two streaks at 90: left and right", 2, 90.0, {true, false, true, false}},
    };
    auto instance = loaded.instance(n, n);
    instance->connect("Source", dot);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        set_number(*instance, "streak count", k.streaks);
        set_number(*instance, "angle", k.angle);
        const std::vector<double> arms = arm_light(render_frame(*instance, n, n), c, c, 12);
        for (int arm = 0; arm < 4; ++arm) {
            if (k.lit[arm])
                EXPECT_GT(arms[arm], 0.05) << "arm " << arm;
            else
                EXPECT_LT(arms[arm], 1e-6) << "arm " << arm;
        }
    }
    // A larger radius carries the light farther: more of it 10 to 20 pixels up.
    set_number(*instance, "streak count", 1.0);
    set_number(*instance, "angle", 0.0);
    const auto far_light = [&](double radius) {
        set_number(*instance, "radius", radius);
        return light_along(render_frame(*instance, n, n), c, c, 0, 1, 10, 20);
    };
    const double short_reach = far_light(3.0);
    const double long_reach = far_light(12.0);
    EXPECT_GT(long_reach, 3.0 * short_reach);
}

// A streak along the frame's edge at a hair's angle either way of the axis: one streak, "radius"
// 8.5, a white pixel on the edge. The rays of the direction are then nearly parallel to the edge
// and pass its pixels a few millionths of a pixel inside or outside the frame; a position outside
// by less than a pixel reads the edge pixel on every side, so the streak is the one the axis
// itself gives at both signs. (At the left column and the top row it was the axis's at one sign
// and under a ten-thousandth of it at the other.)
TEST(HighlightPlugin, AStreakAlongAnEdgeIsTheSameAtAHairsAngleEitherWay)
{
    LoadedBundle loaded(highlight.bundle);
    const int w = 24;
    const int h = 20;
    struct Case {
        const char* edge;
        int x, y;     // the highlight, host pixels (y up)
        double axis;  // "angle" of a streak along the edge
        int dx, dy;   // one pixel along the streak
    };
    const Case cases[] = {
        {"left column, up", 0, 6, 0.0, 0, 1},
        {"right column, up", w - 1, 6, 0.0, 0, 1},
        {"top row, to the right", 5, h - 1, 90.0, 1, 0},
        {"bottom row, to the right", 5, 0, 90.0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edge);
        auto instance = loaded.instance(w, h);
        instance->connect("Source", end_to_end::white_dot(w, h, c.x, c.y));
        set_number(*instance, "streak count", 1.0);
        set_number(*instance, "radius", 8.5);
        // The light of the streak from 1 to 8 pixels along the edge.
        const auto streak = [&](double angle) {
            set_number(*instance, "angle", angle);
            return light_along(render_frame(*instance, w, h), c.x, c.y, c.dx, c.dy, 1, 8);
        };
        const double axis = streak(c.axis);
        ASSERT_GT(axis, 0.1);
        for (double hair : {1e-4, -1e-4}) {
            SCOPED_TRACE(::testing::Message() << "angle " << c.axis + hair);
            EXPECT_NEAR(streak(c.axis + hair), axis, 1e-3 * axis);
        }
    }
}

// A mirror-symmetric pair of pictures at mirrored angles (left and right: "angle" a and -a; top
// and bottom: a and 180 - a) streaks into a mirror-symmetric pair, the edges included: the rays
// that enter the frame through its left column or top row sample and splat there as the mirrored
// rays do at its right column or bottom row (the edges differed by up to a hundredth). The far
// point, a million pixels out, lies a frame's width or height from the mirror of the mirrored
// one, which moves the rays by about a thousandth of a pixel here: the two agree within 1e-3.
TEST(HighlightPlugin, MirroredPicturesAtMirroredAnglesStreakIntoMirroredPictures)
{
    LoadedBundle loaded(highlight.bundle);
    const int w = 31;
    const int h = 23;
    const HostImage source = end_to_end::picture(w, h, PixelDepth::Float);
    struct Case {
        const char* mirror;
        bool across;  // left and right swap, else top and bottom
        int streaks;
        double angle, radius;
    };
    const Case cases[] = {
        {"left and right, a hair off vertical", true, 1, 1e-4, 8.5},
        {"left and right, one streak at 30", true, 1, 30.0, 8.5},
        {"left and right, the defaults", true, 7, 0.0, 20.0},
        {"left and right, five streaks at 12", true, 5, 12.0, 40.0},
        {"top and bottom, a hair off horizontal", false, 1, 90.0 + 1e-4, 8.5},
        {"top and bottom, one streak at 150", false, 1, 150.0, 8.5},
        {"top and bottom, the defaults", false, 7, 0.0, 20.0},
        {"top and bottom, three streaks at 71", false, 3, 71.0, 3.0},
    };
    const auto mirrored = [&](const HostImage& image, bool across) {
        HostImage out = image;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 4; ++ch)
                    out.set_sample(x, y, ch, image.sample(across ? w - 1 - x : x,
                                                          across ? y : h - 1 - y, ch));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mirror);
        const auto render = [&](const HostImage& picture, double angle) {
            auto instance = loaded.instance(w, h);
            instance->connect("Source", picture);
            set_number(*instance, "selection enable", 0.0);
            set_number(*instance, "amount", 0.5);
            set_number(*instance, "streak count", c.streaks);
            set_number(*instance, "radius", c.radius);
            set_number(*instance, "angle", angle);
            return render_frame(*instance, w, h);
        };
        const HostImage straight = render(source, c.angle);
        const HostImage turned = render(mirrored(source, c.across),
                                        c.across ? -c.angle : 180.0 - c.angle);
        EXPECT_TRUE(near_pixels(straight, mirrored(turned, c.across), 1e-3f));
    }
}

TEST(HighlightPlugin, AnAngleAndTheAngleOneStreakFurtherAgree)
{
    LoadedBundle loaded(highlight.bundle);
    const int w = 40;
    const int h = 30;
    auto instance = loaded.instance(w, h);
    instance->connect("Source", highlights(w, h, PixelDepth::Float, true, false));
    set_number(*instance, "streak count", 5.0);
    set_number(*instance, "angle", 17.0);
    const HostImage first = render_frame(*instance, w, h);
    set_number(*instance, "angle", 17.0 + 360.0 / 5.0);
    const HostImage turned = render_frame(*instance, w, h);
    // The same directions summed from another first one: equal up to the sums' rounding.
    EXPECT_TRUE(near_pixels(first, turned, 1e-5f));
}

// ---- light above full scale ----

TEST(HighlightPlugin, TheSelectionTakesLightAboveFullScaleAtFloatAsAtSixteenBits)
{
    LoadedBundle loaded(highlight.bundle);
    end_to_end::expect_the_pattern_selected_alike_at_every_depth(loaded, 96, 64);
}

TEST(HighlightPlugin, ThePatternsBrightDiscBloomsAtFloatAsAtEightBits)
{
    // The defaults on qvhost's picture: the disc of light above full scale is selected and
    // streaks over its neighbourhood at every depth (float's light, above full scale, streaks at
    // least as far), and "screen" leaves the disc itself no darker than it was.
    LoadedBundle loaded(highlight.bundle);
    const int w = 96;
    const int h = 64;
    const std::vector<std::pair<int, int>> disc = end_to_end::pattern_disc(w, h);
    ASSERT_FALSE(disc.empty());
    const int cx = disc[disc.size() / 2].first;
    const int cy = disc[disc.size() / 2].second;
    std::map<PixelDepth, int> brightened;
    end_to_end::for_each_depth([&](PixelDepth depth) {
        auto instance = loaded.instance(w, h);
        const HostImage source = end_to_end::test_pattern(w, h, depth);
        instance->connect("Source", source);
        const HostImage out = render_frame(*instance, w, h, depth);
        // (The integer stores truncate: full scale over full scale may land a code below.)
        const float code = end_to_end::code_step(depth);
        for (const auto& [x, y] : disc)
            for (int c = 0; c < 4; ++c)
                EXPECT_GE(out.sample(x, y, c), source.sample(x, y, c) - code)
                    << "disc pixel " << x << "," << y << " channel " << c;
        // Pixels within a streak's length (the default "radius" 20) of the disc, brightened.
        int& count = brightened[depth];
        for (int y = cy - 10; y <= cy + 10; ++y)
            for (int x = cx - 10; x <= cx + 10; ++x)
                if (out.contains(x, y) && luminance(out, x, y) > luminance(source, x, y) + 0.02f)
                    ++count;
    });
    EXPECT_GT(brightened[PixelDepth::Byte], 100);
    EXPECT_GE(brightened[PixelDepth::Short], brightened[PixelDepth::Byte] * 9 / 10);
    EXPECT_GE(brightened[PixelDepth::Float], brightened[PixelDepth::Byte] * 9 / 10);
}

TEST(HighlightPlugin, GammaZeroLeavesNoHoleOverAnOpaqueSource)
{
    // "gamma" 0 keeps full scale and drops everything below it: where the streaks reach full
    // scale the colour saturates and "screen" keeps the source's alpha, at float as at 8 and 16
    // bits, which take everything at or above full scale to full scale.
    LoadedBundle loaded(highlight.bundle);
    const int w = 96;
    const int h = 64;
    std::map<PixelDepth, HostImage> outputs;
    const HostImage light = end_to_end::test_pattern(w, h, PixelDepth::Float);
    end_to_end::for_each_depth([&](PixelDepth depth) {
        auto instance = loaded.instance(w, h);
        const HostImage source = end_to_end::test_pattern(w, h, depth);
        instance->connect("Source", source);
        set_number(*instance, "gamma", 0.0);
        const HostImage& out = outputs[depth] = render_frame(*instance, w, h, depth);
        int holes = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                holes += source.sample(x, y, 3) == 1.0f && out.sample(x, y, 3) != 1.0f;
        EXPECT_EQ(holes, 0) << "opaque source pixels without an opaque output";
    });
    // Saturated at 16 bits, saturated at float: full scale, or the source's own light where
    // that lies above it, never light beyond both.
    int unsaturated = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                const float v = outputs[PixelDepth::Float].sample(x, y, c);
                unsaturated += outputs[PixelDepth::Short].sample(x, y, c) == 1.0f &&
                               !(v >= 1.0f && v <= std::fmax(1.0f, light.sample(x, y, c)));
            }
    EXPECT_EQ(unsaturated, 0);
}

TEST(HighlightPlugin, TheThreeDepthsAgreeWithinTheirQuantisation)
{
    LoadedBundle loaded(highlight.bundle);
    end_to_end::expect_depths_agree(
        loaded, highlights(36, 27, PixelDepth::Byte, true, false),
        [](testhost::Instance& instance) {
            set_number(instance, "selection enable", 0.0);
            set_number(instance, "amount", 0.8);
            set_number(instance, "gamma", 1.4);
        },
        {3.0f / 255.0f, 2e-4f, true});
}

TEST(HighlightPlugin, AFrameRendersBitIdenticallyWithOneAndEightThreadsAndOnASecondRun)
{
    end_to_end::expect_frames_alike_on_one_and_eight_threads(
        highlight, false, [](testhost::Instance& instance, PixelDepth depth) {
            instance.connect("Source", highlights(53, 31, depth, false, false));
            set_number(instance, "streak count", 9.0);
            set_number(instance, "angle", 23.0);
            set_number(instance, "radius", 31.0);
            set_number(instance, "lightness start", 120.0);
        });
}

TEST(HighlightPlugin, RandomSettingsRenderTheSamePixelsInAnyWindowAndAtHalfScale)
{
    LoadedBundle loaded(highlight.bundle);
    end_to_end::RandomRun run;
    run.seeds = 12;
    run.picture = highlights;
    end_to_end::expect_random_settings_render_alike(loaded, highlight, run);
}

TEST(HighlightPlugin, HalfScaleStreaksCoverHalfAsManyPixels)
{
    // At render scale 0.5 a streak of the same "radius" covers half as many pixels: the half
    // scale render of a dot's streak falls off over half the rows.
    LoadedBundle loaded(highlight.bundle);
    const int n = 96;
    HostImage dot = uniform_picture(n, n, PixelDepth::Float, 0, 0, 0, 1);
    for (int y = 46; y < 50; ++y)
        for (int x = 46; x < 50; ++x)
            for (int ch = 0; ch < 3; ++ch)
                dot.set_sample(x, y, ch, 1.0f);
    const auto reach = [&](double scale) {
        auto instance = loaded.instance(n, n);
        window_render::connect_at_scale(*instance, "Source", dot, scale);
        set_number(*instance, "streak count", 1.0);
        const int size = int(n * scale);
        const HostImage out = render_frame(*instance, size, size, PixelDepth::Float, true, scale);
        // Rows above the dot whose light is still above a tenth of the row next to it.
        const int column = int(48 * scale);
        const int top = int(50 * scale);
        const float first = out.sample(column, top, 0);
        int rows = 0;
        for (int y = top; y < size && out.sample(column, y, 0) > first * 0.1f; ++y)
            ++rows;
        return rows;
    };
    const int full = reach(1.0);
    const int half = reach(0.5);
    EXPECT_GT(full, 10);
    EXPECT_NEAR(double(half), full / 2.0, 2.0);
}

TEST(HighlightPlugin, ExtremeValuesAndOddSizesGiveFiniteOutputWithoutFaults)
{
    LoadedBundle loaded(highlight.bundle);
    end_to_end::ExtremeRun run;
    run.sizes = {{1, 1}, {1, 7}, {7, 1}, {19, 11}};
    run.premultiplied = false;
    run.prepare = [](testhost::Instance& instance, int w, int h, PixelDepth depth,
                     const end_to_end::ExtremeCase&) {
        instance.connect("Source", highlights(w, h, depth, false, false));
        return true;
    };
    const double MAX = end_to_end::largest_double;
    end_to_end::expect_finite_at_extremes(
        loaded,
        {
            {"radius 0", {{"radius", 0.0}}},
            {"radius 1e9", {{"radius", 1e9}}},
            {"radius largest", {{"radius", MAX}}},
            {"streak count 100", {{"streak count", 100.0}}},
            {"gamma 0", {{"gamma", 0.0}}},
            {"largest amount, alpha replace", {{"amount", MAX}, {"blend mode", 21.0}}},
            {"channel weights huge, normal",
             {{"channel enable", 1.0}, {"channel red", 1e300}, {"channel alpha", 1e300},
              {"blend mode", 0.0}}},
            {"bias at its ends",
             {{"bias enable", 1.0}, {"bias hue", 1.0}, {"bias saturation", -1.0},
              {"bias lightness", 1.0}}},
            {"angle huge", {{"angle", -1e300}}},
            {"selection ranges huge",
             {{"lightness start", -1e300}, {"lightness end", 1e300}, {"hue soften", 1e300},
              {"saturation offset", 1e300}}},
        },
        run);
    // Render scale 0.01, and selection layers of other sizes, a single pixel among them.
    end_to_end::for_each_depth([&](PixelDepth depth) {
        auto tiny = loaded.instance(64, 48);
        window_render::connect_at_scale(*tiny, "Source", highlights(64, 48, depth, true, true),
                                        0.01);
        EXPECT_TRUE(window_render::all_finite(render_frame(*tiny, 1, 1, depth, true, 0.01)));
        for (const OfxRectI bounds : {OfxRectI{0, 0, 1, 1}, OfxRectI{-40, 3, 200, 9}}) {
            auto instance = loaded.instance(19, 11);
            instance->connect("Source", highlights(19, 11, depth, true, true));
            HostImage layer(bounds, depth, true);
            layer.fill(1.0f, 1.0f, 1.0f, 1.0f);
            instance->connect("selection layer", layer);
            EXPECT_TRUE(window_render::all_finite(render_frame(*instance, 19, 11, depth)));
        }
    });
}

TEST(HighlightPlugin, AnAbortedRenderSucceedsAndLeaksNothing)
{
    LoadedBundle loaded(highlight.bundle);
    end_to_end::expect_renders_after_an_abort(
        loaded, 64, 48, [](testhost::Instance& instance, PixelDepth depth) {
            instance.connect("Source", highlights(64, 48, depth, true, true));
        });
}

TEST(HighlightPlugin, QvhostDescribesAndRendersTheBundle)
{
    EXPECT_TRUE(end_to_end::qvhost_describes(QVHOST_EXE, highlight, host_parameter_names()));
    EXPECT_TRUE(qvhost_renders(QVHOST_EXE, highlight.bundle,
                               "--scale 0.5 --set 'streak count=5' --set angle=30"
                               " --set 'blend mode=addition' --set 'lightness start=150'"));
    // The same bits from the host's own thread pool at either size.
    EXPECT_TRUE(qvhost_renders_alike_on_one_and_eight_threads(
        QVHOST_EXE, highlight.bundle,
        "--set 'streak count=9' --set angle=23 --set radius=31 --set 'lightness start=120'"
        " --set gamma=1.4"));
}

TEST(HighlightPlugin, AnOpaquePictureStaysOpaque)
{
    LoadedBundle loaded(highlight.bundle);
    end_to_end::expect_opaque_stays_opaque(loaded, {{"defaults", 320, 180, {}}});
}

// At "radius" 0 a streak is its pixel's own light, so a uniform frame comes out uniform, corners
// included, and a frame one pixel wide, high or both as the uniform frame at every pixel and
// depth, at any "streak count" and "angle". Two ways a pixel lost a direction's streak: a far
// point beyond a corner started no ray at the far corner of the sides facing away (the corners
// lost that streak, the ends of a line more, a frame of one pixel every streak); and a ray's
// last step, on its start pixel, rounded a hair above the top row and put nothing there (the
// top corners, a frame of one pixel or one pixel high, at counts and angles where the far
// point's coordinates round that way: a pixel at 5 streaks and "angle" 45 took 4).
TEST(HighlightPlugin, AtRadiusZeroAPixelALineAndEveryCornerBloomAsAUniformFrame)
{
    LoadedBundle loaded(highlight.bundle);
    struct Streaks {
        int count;
        double angle;
    };
    const Streaks settings[] = {{7, 0}, {5, 45}, {64, 0}, {100, 90}, {99, 182.2}, {24, 45}};
    const std::pair<int, int> sizes[] = {{1, 1}, {2, 2}, {1, 6}, {6, 1}, {9, 4}, {33, 21}};
    end_to_end::for_each_depth([&](PixelDepth depth) {
        for (const Streaks& streaks : settings) {
            SCOPED_TRACE(::testing::Message() << "streak count " << streaks.count << ", angle "
                                              << streaks.angle);
            const auto render = [&](int w, int h) {
                auto instance = loaded.instance(w, h);
                instance->connect("Source", uniform_picture(w, h, depth, 0.4f, 0.3f, 0.2f, 1.0f));
                set_number(*instance, "selection enable", 0.0);
                set_number(*instance, "radius", 0.0);
                set_number(*instance, "streak count", streaks.count);
                set_number(*instance, "angle", streaks.angle);
                // "amount" 1 / N: the streaks' alpha, 2 with every direction and still 1 or more
                // without one, is held at full scale, so the colours are not divided by it and
                // show the streaks' sum (twice the source's colour) as it is through "normal".
                set_number(*instance, "amount", 1.0 / streaks.count);
                set_number(*instance, "blend mode", 0);
                return render_frame(*instance, w, h, depth);
            };
            // Exact at the integer depths; at float the sums of more rays round apart by ulps.
            const float tolerance = depth == PixelDepth::Float ? 1e-5f : 0.0f;
            const HostImage uniform = render(5, 5);
            const float source[3] = {0.4f, 0.3f, 0.2f};
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(uniform.sample(2, 2, c), 2 * source[c], 0.005f)
                    << "channel " << c << " takes every streak";
            for (const auto& [w, h] : sizes) {
                SCOPED_TRACE(::testing::Message() << w << " x " << h);
                EXPECT_TRUE(end_to_end::all_pixels_near(render(w, h), uniform, 2, 2, tolerance));
            }
        }
    });
}

TEST(HighlightPlugin, RendersInAnMltLikeHostAsInTheGenericHostWithStraightImages)
{
    end_to_end::expect_mlt_profile_renders_like_generic_straight(highlight, QVHOST_EXE);
}

}  // namespace
