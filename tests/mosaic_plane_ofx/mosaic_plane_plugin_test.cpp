// The libtile_fx bundle end to end through the test host's C entry points: what it describes, and
// renders at every depth, premultiplied and straight, in windows and at half scale, with the
// checks a user would make by eye turned into numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "ofxImageEffect.h"
#include "tests/common/loaded_bundle.h"
#include "tests/common/plugin_test_support.h"
#include "tests/common/window_render.h"

namespace {

using testhost::HostImage;
using testhost::ParamValue;
using testhost::PixelDepth;
using window_render::Frame;

constexpr const char* filter_context = kOfxImageEffectContextFilter;

void set(testhost::Instance& instance, const std::string& name, double value)
{
    set_number(instance, name, value);
}

// "origin" at canonical pixel (x, y) of a width x height project, y counted down from the top
// (the frame the mosaic measures in: the pixel whose centre it names).
void set_origin(testhost::Instance& instance, double x, double y, int width, int height)
{
    ASSERT_EQ(instance.set_value("origin", ParamValue::point(x / width, 1.0 - y / height)),
              kOfxStatOK);
}

HostImage render(testhost::Instance& instance, int width, int height, PixelDepth depth,
                 bool premultiplied = true)
{
    return window_render::render(instance, Frame{depth, premultiplied, 1.0},
                                 OfxRectI{0, 0, width, height});
}

// Smooth colours, sharp edges and varying alpha; straight or premultiplied.
HostImage pattern(int width, int height, PixelDepth depth, bool premultiplied, bool opaque)
{
    HostImage image({0, 0, width, height}, depth, premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float a = opaque ? 1.0f : 0.25f + 0.75f * float((x * 7 + y * 3) % 11) / 10.0f;
            const float r = float(x) / width;
            const float g = float(y) / height;
            const float b = ((x / 4 + y / 3) % 2) ? 0.9f : 0.1f;
            const float f = premultiplied ? a : 1.0f;
            image.set_sample(x, y, 0, r * f);
            image.set_sample(x, y, 1, g * f);
            image.set_sample(x, y, 2, b * f);
            image.set_sample(x, y, 3, a);
        }
    return image;
}

float step_of(PixelDepth depth)
{
    return depth == PixelDepth::Byte ? 1.0f / 255.0f
                                     : depth == PixelDepth::Short ? 1.0f / 65535.0f : 1e-6f;
}

// The same bytes in every pixel of `expected`.
::testing::AssertionResult same_bytes(const HostImage& expected, const HostImage& actual)
{
    return window_render::same_pixels(expected, actual, expected.bounds());
}

// Every sample of `a` against `b` at the same pixel, within `tolerance`.
void expect_same_pixels(const HostImage& a, const HostImage& b, float tolerance)
{
    const OfxRectI& r = a.bounds();
    for (int y = r.y1; y < r.y2; ++y)
        for (int x = r.x1; x < r.x2; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(a.sample(x, y, c), b.sample(x, y, c), tolerance)
                    << "pixel " << x << "," << y << " channel " << c;
}

void expect_finite(const HostImage& image)
{
    const OfxRectI& r = image.bounds();
    for (int y = r.y1; y < r.y2; ++y)
        for (int x = r.x1; x < r.x2; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_TRUE(std::isfinite(image.sample(x, y, c))) << x << "," << y;
}

const PixelDepth all_depths[] = {PixelDepth::Byte, PixelDepth::Short, PixelDepth::Float};

// Every parameter at once, drawn from its useful range (sometimes beyond the slider), and the
// offset layer connected or not.
void randomise(testhost::Instance& instance, std::mt19937& random, int width, int height,
               PixelDepth depth, double scale = 1.0)
{
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    set_origin(instance, uniform(-0.2, 1.2) * width, uniform(-0.2, 1.2) * height, width, height);
    set(instance, "orientation", uniform(-360, 360));
    set(instance, "resolution", uniform(0.5, 12));
    set(instance, "origin offset x", uniform(-3, 3));
    set(instance, "origin offset y", uniform(-3, 3));
    set(instance, "rotation offset x", uniform(-3, 3));
    set(instance, "rotation offset y", uniform(-3, 3));
    set(instance, "aspect", uniform(-0.9, 0.9));
    set(instance, "share axis", uniform(0, 360));
    set(instance, "shear strength", uniform(-1, 1));
    set(instance, "plane", uniform(-75, 75));
    set(instance, "z axis", uniform(0, 360));
    set(instance, "antialis", double(1 + random() % 3));
    set(instance, "alter", double(random() % 4));
    set(instance, "offset scale", uniform(-2, 2));
    if (random() % 2)
        window_render::connect_at_scale(instance, "offset layer",
                                        pattern(width / 2 + 1, height + 3, depth, true, false),
                                        scale);
    else
        instance.disconnect("offset layer");
}

// ---- describing ----

TEST(MosaicPlanePlugin, DescribesItsIdentityAndItsEighteenDefinitions)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE);
    const testhost::EffectDescription& effect = loaded.plugin().description();
    EXPECT_EQ(effect.label, "QV Mosaic Plane");
    EXPECT_EQ(effect.grouping, "Quorvane");
    EXPECT_EQ(effect.identifier, "org.quorvane.openFX.MosaicPlane");
    EXPECT_EQ(effect.version_major, 1u);
    EXPECT_EQ(effect.version_minor, 2u);
    EXPECT_TRUE(effect.has_overlay);  // the "origin" handle

    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    const testhost::ClipDescription* layer = context.clip("offset layer");
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->optional);
    EXPECT_FALSE(layer->is_mask);

    // 15 value parameters and the group, in list order; the layer is a clip and the group's end
    // never reaches the host.
    std::vector<std::string> names;
    for (const testhost::ParamDescription& p : context.params)
        if (p.type != kOfxParamTypePage)
            names.push_back(p.name);
    const std::vector<std::string> expected = {
        "origin", "orientation", "resolution", "origin offset x", "origin offset y",
        "rotation offset x", "rotation offset y", "aspect", "share axis", "shear strength",
        "plane", "z axis", "antialis", "offset group", "alter", "offset scale"};
    EXPECT_EQ(names, expected);
    // On a host with pages the group is a label row (on one without, a group: below).
    EXPECT_EQ(context.param("offset group")->label, "-> Offset Layer...");
    EXPECT_EQ(context.param("offset group")->type, kOfxParamTypeString);

    const double MAX = 1.7976931348623157e308;
    struct Number {
        const char* name;
        const char* double_type;  // "" for a plain double
        double value, display_min, display_max, min, max;
    } numbers[] = {
        {"orientation", kOfxParamDoubleTypeAngle, 0, 0, 360, -MAX, MAX},
        {"resolution", "", 15, 0, 100, 0, MAX},
        {"origin offset x", "", 0, -5, 5, -MAX, MAX},
        {"rotation offset y", "", 0, -5, 5, -MAX, MAX},
        {"aspect", "", 0, -1, 1, -1, 1},
        {"share axis", kOfxParamDoubleTypeAngle, 0, 0, 360, -MAX, MAX},
        {"shear strength", "", 0, -10, 10, -MAX, MAX},
        {"plane", kOfxParamDoubleTypeAngle, 0, 0, 360, -MAX, MAX},
        {"z axis", kOfxParamDoubleTypeAngle, 0, 0, 360, -MAX, MAX},
        {"offset scale", "", 1, -2, 2, -MAX, MAX},
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.name);
        const testhost::ParamDescription* p = context.param(n.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, kOfxParamTypeDouble);
        if (*n.double_type) {
            EXPECT_EQ(p->double_type, n.double_type);
        }
        EXPECT_EQ(p->default_numbers, std::vector<double>{n.value});
        EXPECT_EQ(p->display_min, std::vector<double>{n.display_min});
        EXPECT_EQ(p->display_max, std::vector<double>{n.display_max});
        EXPECT_EQ(p->min, std::vector<double>{n.min});
        EXPECT_EQ(p->max, std::vector<double>{n.max});
    }
    const testhost::ParamDescription* antialias = context.param("antialis");
    EXPECT_EQ(antialias->type, kOfxParamTypeInteger);
    EXPECT_EQ(antialias->default_numbers, std::vector<double>{1});
    EXPECT_EQ(antialias->display_min, std::vector<double>{1});
    EXPECT_EQ(antialias->display_max, std::vector<double>{3});
    EXPECT_EQ(antialias->min, std::vector<double>{1});
    EXPECT_EQ(antialias->max, std::vector<double>{999});
    EXPECT_EQ(context.param("alter")->options,
              (std::vector<std::string>{"size", "rotation", "plane", "axis"}));
    EXPECT_EQ(context.param("alter")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("origin")->default_numbers, (std::vector<double>{0.5, 0.5}));
}

TEST(MosaicPlanePlugin, OnAHostWithoutPagesTheOffsetLayerGroupHoldsItsTwoParameters)
{
    testhost::TestHost fusion(testhost::HostProfile::fusion(), 2);
    auto binary = fusion.load(QV_MOSAIC_PLANE_BUNDLE);
    const testhost::ContextDescription& nested =
        binary->plugin(0).describe_in_context(filter_context);
    EXPECT_EQ(nested.param("offset group")->type, kOfxParamTypeGroup);
    EXPECT_EQ(nested.param("offset group")->label, "-> Offset Layer...");
    EXPECT_EQ(nested.param("alter")->parent, "offset group");
    EXPECT_EQ(nested.param("offset scale")->parent, "offset group");
    EXPECT_EQ(nested.param("antialis")->parent, "");
    EXPECT_EQ(nested.param("offset group end"), nullptr);
}

TEST(MosaicPlanePlugin, TheOriginHandleIsLeftToNukesOwnPointHandle)
{
    testhost::TestHost host(testhost::HostProfile::nuke(), 2);
    auto binary = host.load(QV_MOSAIC_PLANE_BUNDLE);
    EXPECT_FALSE(binary->plugin(0).description().has_overlay);
}

TEST(MosaicPlanePlugin, EveryParameterStaysEnabledWhateverChanges)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE);
    auto instance = loaded.instance(16, 16);
    set(*instance, "aspect", 0.5);
    set(*instance, "alter", 2);
    instance->connect("offset layer", pattern(16, 16, PixelDepth::Float, true, true));
    instance->disconnect("offset layer");
    for (const std::string& name : instance->param_names())
        EXPECT_NE(instance->param_properties(name)->get_int(kOfxParamPropEnabled), 0) << name;
}

// The whole source is asked for, whatever window is rendered.
TEST(MosaicPlanePlugin, AsksForTheWholeSourceForAnyWindow)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE);
    auto instance = loaded.instance(64, 48);
    instance->connect("Source", pattern(64, 48, PixelDepth::Float, true, true));
    std::map<std::string, OfxRectD> rois;
    ASSERT_EQ(instance->regions_of_interest(0.0, {1.0, 1.0}, OfxRectD{10.5, 5.2, 30.5, 20.7}, &rois),
              kOfxStatOK);
    ASSERT_EQ(rois.count("Source"), 1u);
    const OfxRectD& roi = rois["Source"];
    EXPECT_EQ(roi.x1, 0.0);
    EXPECT_EQ(roi.y1, 0.0);
    EXPECT_EQ(roi.x2, 64.0);
    EXPECT_EQ(roi.y2, 48.0);
}

// ---- renders ----

TEST(MosaicPlanePlugin, AUniformPictureComesBackWithinOneCode)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE);
    const int w = 41;
    const int h = 27;
    for (PixelDepth depth : all_depths) {
        for (bool premultiplied : {true, false}) {
            SCOPED_TRACE(::testing::Message() << testhost::ofx_depth_name(depth)
                                              << " premultiplied " << premultiplied);
            auto instance = loaded.instance(w, h);
            HostImage source({0, 0, w, h}, depth, premultiplied);
            source.fill(0.7f, 0.3f, 0.55f, 0.8f);
            instance->connect("Source", source);
            set(*instance, "antialis", 3);
            set(*instance, "resolution", 6);
            set(*instance, "plane", 35);
            set(*instance, "orientation", 20);
            const HostImage out = render(*instance, w, h, depth, premultiplied);
            expect_same_pixels(out, source, 1.01f * step_of(depth));
        }
    }
}

TEST(MosaicPlanePlugin, NeutralSettingsGiveBackTheSourceExactly)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE);
    const int w = 30;
    const int h = 21;
    for (PixelDepth depth : all_depths) {
        SCOPED_TRACE(testhost::ofx_depth_name(depth));
        const HostImage source = pattern(w, h, depth, true, false);
        // Tiles of one pixel, one sample each: every pixel is its own mean.
        {
            auto instance = loaded.instance(w, h);
            instance->connect("Source", source);
            set(*instance, "resolution", 1);
            EXPECT_TRUE(same_bytes(render(*instance, w, h, depth), source));
        }
        // An aspect of +-1 stretches every tile to nothing: no sample lands anywhere.
        for (double aspect : {1.0, -1.0}) {
            auto instance = loaded.instance(w, h);
            instance->connect("Source", source);
            set(*instance, "aspect", aspect);
            set(*instance, "antialis", 2);
            EXPECT_TRUE(same_bytes(render(*instance, w, h, depth), source)) << aspect;
        }
    }
}

TEST(MosaicPlanePlugin, TheDefaultsGiveFifteenPixelBlocksCentredOnTheOrigin)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE);
    const int w = 100;
    const int h = 100;
    for (PixelDepth depth : all_depths) {
        SCOPED_TRACE(testhost::ofx_depth_name(depth));
        auto instance = loaded.instance(w, h);
        const HostImage source = pattern(w, h, depth, true, false);
        instance->connect("Source", source);
        set_origin(*instance, 50, 50, w, h);
        const HostImage out = render(*instance, w, h, depth);
        // Blocks of 15 x 15 pixels: 43 .. 57 around the origin, and every 15 pixels from there
        // (top-down rows; host row = 99 - frame row).
        auto block = [](int p) { return (p + 7 - 50 + 15 * 8) / 15; };
        constexpr int blocks = 16;
        double sums[blocks][blocks][4] = {};
        int counts[blocks][blocks] = {};
        for (int v = 0; v < h; ++v)
            for (int u = 0; u < w; ++u) {
                const int bx = block(u);
                const int by = block(99 - v);
                ++counts[by][bx];
                for (int c = 0; c < 4; ++c)
                    sums[by][bx][c] += source.sample(u, v, c);
            }
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const int bx = block(x);
                const int by = block(99 - y);
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(out.sample(x, y, c), sums[by][bx][c] / counts[by][bx],
                                1.01f * step_of(depth))
                        << x << "," << y;
            }
        // The block that holds the origin holds exactly columns 43 .. 57.
        EXPECT_EQ(block(43), block(57));
        EXPECT_NE(block(42), block(43));
    }
}

TEST(MosaicPlanePlugin, HalfRenderScaleGivesTilesOfHalfTheSize)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE);
    // The same half-size picture: at render scale 0.5 of a 48 x 36 project with "resolution" 15,
    // and at full scale of a 24 x 18 project with "resolution" 7.5.
    const HostImage half = pattern(24, 18, PixelDepth::Float, true, false);
    auto scaled = loaded.instance(48, 36);
    scaled->connect("Source", half);
    set_origin(*scaled, 20, 14, 48, 36);
    const HostImage at_half = window_render::render(*scaled, Frame{PixelDepth::Float, true, 0.5},
                                                    OfxRectI{0, 0, 24, 18});
    auto full = loaded.instance(24, 18);
    full->connect("Source", half);
    set_origin(*full, 10, 7, 24, 18);
    set(*full, "resolution", 7.5);
    const HostImage at_full = render(*full, 24, 18, PixelDepth::Float);
    EXPECT_TRUE(same_bytes(at_half, at_full));
}

TEST(MosaicPlanePlugin, ALayerThatChangesNothingGivesThePlainMosaic)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE);
    const int w = 36;
    const int h = 24;
    for (PixelDepth depth : all_depths) {
        SCOPED_TRACE(testhost::ofx_depth_name(depth));
        auto instance = loaded.instance(w, h);
        instance->connect("Source", pattern(w, h, depth, true, false));
        set(*instance, "resolution", 5);
        set(*instance, "antialis", 2);
        set(*instance, "plane", 20);
        const HostImage plain = render(*instance, w, h, depth);
        HostImage transparent({0, 0, w, h}, depth, true);
        transparent.fill(1.0f, 1.0f, 1.0f, 0.0f);
        instance->connect("offset layer", transparent);
        EXPECT_TRUE(same_bytes(render(*instance, w, h, depth), plain)) << "transparent layer";
        instance->connect("offset layer", pattern(w, h, depth, true, true));
        set(*instance, "offset scale", 0);
        for (int alter = 0; alter < 4; ++alter) {
            set(*instance, "alter", alter);
            EXPECT_TRUE(same_bytes(render(*instance, w, h, depth), plain)) << "scale 0, " << alter;
        }
        // And a layer that does change something shows.
        set(*instance, "offset scale", 1.5);
        EXPECT_FALSE(same_bytes(render(*instance, w, h, depth), plain));
    }
}

TEST(MosaicPlanePlugin, RandomSettingsRenderTheSameInWindowsOnAnyThreadCountAndAtHalfScale)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE, 1);
    const int w = 57;
    const int h = 38;
    const OfxRectI whole{0, 0, w, h};
    std::mt19937 random(20240611u);
    for (int round = 0; round < 6; ++round) {
        const PixelDepth depth = all_depths[round % 3];
        const bool premultiplied = round % 2 == 0;
        SCOPED_TRACE(::testing::Message() << "round " << round << " "
                                          << testhost::ofx_depth_name(depth));
        const HostImage source = pattern(w, h, depth, premultiplied, false);
        auto instance = loaded.instance(w, h);
        instance->connect("Source", source);
        randomise(*instance, random, w, h, depth);

        loaded.host().set_thread_count(1);
        const HostImage one = render(*instance, w, h, depth, premultiplied);
        loaded.host().set_thread_count(8);
        const HostImage eight = render(*instance, w, h, depth, premultiplied);
        EXPECT_TRUE(same_bytes(one, eight));
        expect_finite(eight);

        // Windows inside, across and beyond the frame's edges get the whole render's pixels.
        const Frame full{depth, premultiplied, 1.0};
        for (const OfxRectI window : {OfxRectI{11, 7, 30, 22}, OfxRectI{0, 0, 9, 38},
                                      OfxRectI{40, 30, 57, 38}, OfxRectI{50, -4, 70, 12}})
            EXPECT_TRUE(window_render::window_matches_frame(*instance, full, whole, window));

        // Half scale: the source handed over at half size, finite, its windows matching too.
        auto scaled = loaded.instance(w, h);
        window_render::connect_at_scale(*scaled, "Source", source, 0.5);
        randomise(*scaled, random, w, h, depth, 0.5);
        const Frame half{depth, premultiplied, 0.5};
        const OfxRectI half_frame = testhost::scaled_bounds(whole, OfxPointD{0.5, 0.5});
        expect_finite(window_render::render(*scaled, half, half_frame));
        EXPECT_TRUE(window_render::window_matches_frame(*scaled, half, half_frame,
                                                        OfxRectI{5, 3, 20, 15}));
    }
}

TEST(MosaicPlanePlugin, ExtremeValuesAndOddSizesGiveFiniteOutputWithoutFaults)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE);
    struct Case {
        const char* what;
        const char* name;
        double value;
    } cases[] = {
        {"resolution 0", "resolution", 0.0},
        {"resolution 1e9", "resolution", 1e9},
        {"plane at 90", "plane", 90.0},
        {"plane at -90", "plane", -90.0},
        {"huge shear", "shear strength", 1e300},
        {"huge origin offset", "origin offset x", -1e300},
        {"huge orientation", "orientation", 1e300},
        {"aspect 1", "aspect", 1.0},
    };
    const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1}, {13, 8}};
    for (PixelDepth depth : all_depths) {
        for (const auto& size : sizes) {
            const int w = size[0];
            const int h = size[1];
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << testhost::ofx_depth_name(depth) << " " << w
                                                  << "x" << h << " " << c.what);
                auto instance = loaded.instance(w, h);
                instance->connect("Source", pattern(w, h, depth, true, false));
                set(*instance, c.name, c.value);
                set(*instance, "z axis", 90.0 * (w % 2));
                set(*instance, "antialis", 2);
                expect_finite(render(*instance, w, h, depth));
            }
            // The most sub-samples the parameter takes, with the origin far outside.
            auto instance = loaded.instance(w, h);
            instance->connect("Source", pattern(w, h, depth, true, true));
            set(*instance, "antialis", w * h <= 9 ? 999 : 60);
            set(*instance, "resolution", 0.3);
            ASSERT_EQ(instance->set_value("origin", ParamValue::point(-1e7, 3e7)), kOfxStatOK);
            expect_finite(render(*instance, w, h, depth));
        }
    }
}

TEST(MosaicPlanePlugin, AnAbortedRenderSucceedsAndLeaksNothing)
{
    LoadedBundle loaded(QV_MOSAIC_PLANE_BUNDLE);
    const int w = 64;
    const int h = 48;
    for (PixelDepth depth : all_depths) {
        auto instance = loaded.instance(w, h);
        instance->connect("Source", pattern(w, h, depth, true, true));
        set(*instance, "antialis", 2);
        instance->set_abort(true);
        render(*instance, w, h, depth);
        instance->set_abort(false);
        render(*instance, w, h, depth);
    }
    EXPECT_TRUE(loaded.host().diagnostics().empty());
}

#ifdef QVHOST_EXE
TEST(MosaicPlanePlugin, QvhostDescribesAndRendersTheBundle)
{
    EXPECT_TRUE(qvhost_describes(
        QVHOST_EXE, QV_MOSAIC_PLANE_BUNDLE,
        {"\"label\": \"QV Mosaic Plane\"", "\"grouping\": \"Quorvane\"",
         "\"name\": \"offset layer\"", "\"overlay\": true"},
        {"origin", "orientation", "resolution", "share axis", "plane", "z axis", "antialis",
         "alter", "offset scale"}));
    EXPECT_TRUE(qvhost_renders(QVHOST_EXE, QV_MOSAIC_PLANE_BUNDLE,
                               "--layer 'offset layer=pattern:40x30' --set antialis=2"
                               " --set plane=40 --set alter=rotation --set origin=0.3,0.6"));
}
#endif

}  // namespace
