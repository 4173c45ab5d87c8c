// The libtile_fx bundle end to end through the test host's C entry points: what it describes, and
// renders at every depth, premultiplied and straight, in windows and at half scale, with the
// checks a user would make by eye turned into numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/plugin_end_to_end.h"

namespace {

using namespace end_to_end::test_names;
using end_to_end::same_bytes;

const end_to_end::PluginFacts mosaic_plane = {QV_PLUGIN_BUNDLE, "QV Mosaic Plane",
                                              "org.quorvane.openFX.MosaicPlane", "offset layer",
                                              true,  // the "origin" handle
                                              "mosaic_plane_ofx.log"};

// The 15 value parameters and the group, in list order; the layer is a clip and the group's end
// never reaches the host.
const std::vector<std::string>& host_parameter_names()
{
    static const std::vector<std::string> names = {
        "origin", "orientation", "resolution", "origin offset x", "origin offset y",
        "rotation offset x", "rotation offset y", "aspect", "share axis", "shear strength",
        "plane", "z axis", "antialis", "offset group", "alter", "offset scale"};
    return names;
}

// "origin" at canonical pixel (x, y) of a width x height project, y counted down from the top
// (the frame the mosaic measures in: the pixel whose centre it names).
void set_origin(testhost::Instance& instance, double x, double y, int width, int height)
{
    set_parameter(instance, "origin", ParamValue::point(x / width, 1.0 - y / height));
}

// One code of the depth, and a float's rounding at float.
float step_of(PixelDepth depth)
{
    return depth == PixelDepth::Float ? 1e-6f : end_to_end::code_step(depth);
}

// Every parameter at once, drawn from its useful range (sometimes beyond the slider), and the
// offset layer connected or not.
void randomise(testhost::Instance& instance, std::mt19937& random, int width, int height,
               PixelDepth depth, double scale = 1.0)
{
    auto uniform = [&](double lo, double hi) {
        return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    set_origin(instance, uniform(-0.2, 1.2) * width, uniform(-0.2, 1.2) * height, width, height);
    set_number(instance, "orientation", uniform(-360, 360));
    set_number(instance, "resolution", uniform(0.5, 12));
    set_number(instance, "origin offset x", uniform(-3, 3));
    set_number(instance, "origin offset y", uniform(-3, 3));
    set_number(instance, "rotation offset x", uniform(-3, 3));
    set_number(instance, "rotation offset y", uniform(-3, 3));
    set_number(instance, "aspect", uniform(-0.9, 0.9));
    set_number(instance, "share axis", uniform(0, 360));
    set_number(instance, "shear strength", uniform(-1, 1));
    set_number(instance, "plane", uniform(-75, 75));
    set_number(instance, "z axis", uniform(0, 360));
    set_number(instance, "antialis", double(1 + random() % 3));
    set_number(instance, "alter", double(random() % 4));
    set_number(instance, "offset scale", uniform(-2, 2));
    if (random() % 2)
        window_render::connect_at_scale(instance, "offset layer",
                                        picture(width / 2 + 1, height + 3, depth, true, false),
                                        scale);
    else
        instance.disconnect("offset layer");
}

// ---- describing ----

TEST(MosaicPlanePlugin, DescribesItsIdentityAndItsEighteenDefinitions)
{
    LoadedBundle loaded(mosaic_plane.bundle);
    const testhost::ContextDescription& context =
        end_to_end::expect_described(loaded, mosaic_plane, host_parameter_names());
    // On a host with pages the group is a label row (on one without, a group: below).
    EXPECT_EQ(context.param("offset group")->label, "-> Offset Layer...");
    EXPECT_EQ(context.param("offset group")->type, kOfxParamTypeString);

    const double MAX = end_to_end::largest_double;
    const char* const number = kOfxParamTypeDouble;
    const char* const angle = kOfxParamDoubleTypeAngle;
    end_to_end::expect_numbers(context, {
        {"orientation", 0, 0, 360, -MAX, MAX, number, angle},
        {"resolution", 15, 0, 100, 0, MAX},
        {"origin offset x", 0, -5, 5, -MAX, MAX},
        {"rotation offset y", 0, -5, 5, -MAX, MAX},
        {"aspect", 0, -1, 1, -1, 1},
        {"share axis", 0, 0, 360, -MAX, MAX, number, angle},
        {"shear strength", 0, -10, 10, -MAX, MAX},
        {"plane", 0, 0, 360, -MAX, MAX, number, angle},
        {"z axis", 0, 0, 360, -MAX, MAX, number, angle},
        {"offset scale", 1, -2, 2, -MAX, MAX},
        {"antialis", 1, 1, 3, 1, 999, kOfxParamTypeInteger},
    });
    EXPECT_EQ(context.param("alter")->options,
              (std::vector<std::string>{"size", "rotation", "plane", "axis"}));
    EXPECT_EQ(context.param("alter")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("origin")->default_numbers, (std::vector<double>{0.5, 0.5}));
}

TEST(MosaicPlanePlugin, OnAHostWithoutPagesTheOffsetLayerGroupHoldsItsTwoParameters)
{
    LoadedBundle fusion(mosaic_plane.bundle, 2, testhost::HostProfile::fusion());
    const testhost::ContextDescription& nested =
        fusion.plugin().describe_in_context(filter_context);
    EXPECT_EQ(nested.param("offset group")->type, kOfxParamTypeGroup);
    EXPECT_EQ(nested.param("offset group")->label, "-> Offset Layer...");
    EXPECT_EQ(nested.param("alter")->parent, "offset group");
    EXPECT_EQ(nested.param("offset scale")->parent, "offset group");
    EXPECT_EQ(nested.param("antialis")->parent, "");
    EXPECT_EQ(nested.param("offset group end"), nullptr);
}

TEST(MosaicPlanePlugin, TheOriginHandleIsLeftToNukesOwnPointHandle)
{
    EXPECT_FALSE(end_to_end::offers_overlay(mosaic_plane, testhost::HostProfile::nuke()));
}

TEST(MosaicPlanePlugin, EveryParameterStaysEnabledWhateverChanges)
{
    LoadedBundle loaded(mosaic_plane.bundle);
    auto instance = loaded.instance(16, 16);
    set_number(*instance, "aspect", 0.5);
    set_number(*instance, "alter", 2);
    instance->connect("offset layer", picture(16, 16, PixelDepth::Float, true, true));
    instance->disconnect("offset layer");
    for (const std::string& name : instance->param_names())
        EXPECT_TRUE(end_to_end::enabled(*instance, name)) << name;
}

// The whole source is asked for, whatever window is rendered.
TEST(MosaicPlanePlugin, AsksForTheWholeSourceForAnyWindow)
{
    LoadedBundle loaded(mosaic_plane.bundle);
    auto instance = loaded.instance(64, 48);
    instance->connect("Source", picture(64, 48, PixelDepth::Float, true, true));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {10.5, 5.2, 30.5, 20.7},
                                                  {0, 0, 64, 48}, mosaic_plane.layer_clip));
    // The layer is read in the source's frame: it is asked for over the same region.
    instance->connect("offset layer", picture(20, 60, PixelDepth::Float, true, true));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {10.5, 5.2, 30.5, 20.7},
                                                  {0, 0, 64, 48}, mosaic_plane.layer_clip));
}

// ---- renders ----

TEST(MosaicPlanePlugin, AUniformPictureComesBackWithinOneCode)
{
    LoadedBundle loaded(mosaic_plane.bundle);
    const int w = 41;
    const int h = 27;
    end_to_end::for_each_depth_and_alpha([&](PixelDepth depth, bool premultiplied) {
        auto instance = loaded.instance(w, h);
        HostImage source({0, 0, w, h}, depth, premultiplied);
        source.fill(0.7f, 0.3f, 0.55f, 0.8f);
        instance->connect("Source", source);
        set_number(*instance, "antialis", 3);
        set_number(*instance, "resolution", 6);
        set_number(*instance, "plane", 35);
        set_number(*instance, "orientation", 20);
        const HostImage out = render_frame(*instance, w, h, depth, premultiplied);
        EXPECT_TRUE(end_to_end::near_pixels(out, source, 1.01f * step_of(depth)));
    });
}

TEST(MosaicPlanePlugin, NeutralSettingsGiveBackTheSourceExactly)
{
    LoadedBundle loaded(mosaic_plane.bundle);
    const int w = 30;
    const int h = 21;
    end_to_end::for_each_depth([&](PixelDepth depth) {
        const HostImage source = picture(w, h, depth, true, false);
        // Tiles of one pixel, one sample each: every pixel is its own mean.
        {
            auto instance = loaded.instance(w, h);
            instance->connect("Source", source);
            set_number(*instance, "resolution", 1);
            EXPECT_TRUE(same_bytes(render_frame(*instance, w, h, depth), source));
        }
        // An aspect of +-1 stretches every tile to nothing: no sample lands anywhere.
        for (double aspect : {1.0, -1.0}) {
            auto instance = loaded.instance(w, h);
            instance->connect("Source", source);
            set_number(*instance, "aspect", aspect);
            set_number(*instance, "antialis", 2);
            EXPECT_TRUE(same_bytes(render_frame(*instance, w, h, depth), source)) << aspect;
        }
    });
}

TEST(MosaicPlanePlugin, TilesAreBlocksOfResolutionPixelsCentredOnTheOriginWithStraightBorders)
{
    // The defaults, and "resolution" 10, whose tile borders run exactly through pixel centres
    // (columns 45, 55, 65, .. and rows likewise): every pixel on such a border goes to the tile
    // its exact position gives, in every row, not to one side or the other by rounding.
    LoadedBundle loaded(mosaic_plane.bundle);
    const int w = 100;
    const int h = 100;
    // The tile of pixel p along an axis, from integers: U2 = (50 - x) / R + 1/2 across and
    // V2 = (y - 50) / R + 1/2 down (y top-down), truncated, one less below 0.
    auto tile = [](int twice_distance, int resolution) {
        const int a = twice_distance + resolution;
        const int b = 2 * resolution;
        return a / b - (a < 0 ? 1 : 0);
    };
    for (int resolution : {15, 10}) {
        SCOPED_TRACE(resolution);
        end_to_end::for_each_depth([&](PixelDepth depth) {
            auto instance = loaded.instance(w, h);
            const HostImage source = picture(w, h, depth, true, false);
            instance->connect("Source", source);
            set_origin(*instance, 50, 50, w, h);
            set_number(*instance, "resolution", resolution);
            const HostImage out = render_frame(*instance, w, h, depth);
            // Host row v is frame row 99 - v.
            auto block = [&](int u, int v) {
                return std::make_pair(tile(2 * (50 - u), resolution),
                                      tile(2 * ((99 - v) - 50), resolution));
            };
            std::map<std::pair<int, int>, std::vector<double>> sums;
            std::map<std::pair<int, int>, int> counts;
            for (int v = 0; v < h; ++v)
                for (int u = 0; u < w; ++u) {
                    std::vector<double>& sum = sums[block(u, v)];
                    sum.resize(4);
                    ++counts[block(u, v)];
                    for (int c = 0; c < 4; ++c)
                        sum[c] += source.sample(u, v, c);
                }
            for (int v = 0; v < h; ++v)
                for (int u = 0; u < w; ++u)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(out.sample(u, v, c), sums[block(u, v)][c] / counts[block(u, v)],
                                    1.01f * step_of(depth))
                            << u << "," << 99 - v;
            if (resolution == 15) {
                // The block that holds the origin holds exactly columns 43 .. 57.
                EXPECT_EQ(block(43, 50), block(57, 50));
                EXPECT_NE(block(42, 50), block(43, 50));
                EXPECT_NE(block(57, 50), block(58, 50));
            }
        });
    }
}

TEST(MosaicPlanePlugin, HalfRenderScaleGivesTilesOfHalfTheSize)
{
    LoadedBundle loaded(mosaic_plane.bundle);
    // The same half-size picture: at render scale 0.5 of a 48 x 36 project with "resolution" 15,
    // and at full scale of a 24 x 18 project with "resolution" 7.5.
    const HostImage half = picture(24, 18, PixelDepth::Float, true, false);
    auto scaled = loaded.instance(48, 36);
    scaled->connect("Source", half);
    set_origin(*scaled, 20, 14, 48, 36);
    const HostImage at_half = window_render::render(*scaled, Frame{PixelDepth::Float, true, 0.5},
                                                    OfxRectI{0, 0, 24, 18});
    auto full = loaded.instance(24, 18);
    full->connect("Source", half);
    set_origin(*full, 10, 7, 24, 18);
    set_number(*full, "resolution", 7.5);
    const HostImage at_full = render_frame(*full, 24, 18, PixelDepth::Float);
    EXPECT_TRUE(same_bytes(at_half, at_full));
}

TEST(MosaicPlanePlugin, ALayerThatChangesNothingGivesThePlainMosaic)
{
    LoadedBundle loaded(mosaic_plane.bundle);
    const int w = 36;
    const int h = 24;
    end_to_end::for_each_depth([&](PixelDepth depth) {
        auto instance = loaded.instance(w, h);
        instance->connect("Source", picture(w, h, depth, true, false));
        set_number(*instance, "resolution", 5);
        set_number(*instance, "antialis", 2);
        set_number(*instance, "plane", 20);
        const HostImage plain = render_frame(*instance, w, h, depth);
        HostImage transparent({0, 0, w, h}, depth, true);
        transparent.fill(1.0f, 1.0f, 1.0f, 0.0f);
        instance->connect("offset layer", transparent);
        EXPECT_TRUE(same_bytes(render_frame(*instance, w, h, depth), plain)) << "transparent layer";
        instance->connect("offset layer", picture(w, h, depth, true, true));
        set_number(*instance, "offset scale", 0);
        for (int alter = 0; alter < 4; ++alter) {
            set_number(*instance, "alter", alter);
            EXPECT_TRUE(same_bytes(render_frame(*instance, w, h, depth), plain)) << "scale 0, " << alter;
        }
        // And a layer that does change something shows.
        set_number(*instance, "offset scale", 1.5);
        EXPECT_FALSE(same_bytes(render_frame(*instance, w, h, depth), plain));
    });
}

TEST(MosaicPlanePlugin, RandomSettingsRenderTheSameInWindowsOnAnyThreadCountAndAtHalfScale)
{
    LoadedBundle loaded(mosaic_plane.bundle, 1);
    const int w = 57;
    const int h = 38;
    const OfxRectI whole{0, 0, w, h};
    std::mt19937 random(20240611u);
    for (int round = 0; round < 6; ++round) {
        const PixelDepth depth = all_depths[round % 3];
        const bool premultiplied = round % 2 == 0;
        SCOPED_TRACE(::testing::Message() << "round " << round << " "
                                          << testhost::ofx_depth_name(depth));
        const HostImage source = picture(w, h, depth, premultiplied, false);
        auto instance = loaded.instance(w, h);
        instance->connect("Source", source);
        randomise(*instance, random, w, h, depth);

        const Frame full{depth, premultiplied, 1.0};
        EXPECT_TRUE(window_render::all_finite(
            window_render::render_on_one_and_eight_threads(*instance, full, whole)));

        // Windows inside, across and beyond the frame's edges get the whole render's pixels.
        EXPECT_TRUE(window_render::windows_match_frame(
            *instance, full, whole,
            {{11, 7, 30, 22}, {0, 0, 9, 38}, {40, 30, 57, 38}, {50, -4, 70, 12}}));

        // Half scale: the source handed over at half size, finite, its windows matching too.
        auto scaled = loaded.instance(w, h);
        window_render::connect_at_scale(*scaled, "Source", source, 0.5);
        randomise(*scaled, random, w, h, depth, 0.5);
        const Frame half{depth, premultiplied, 0.5};
        const OfxRectI half_frame = testhost::scaled_bounds(whole, OfxPointD{0.5, 0.5});
        EXPECT_TRUE(window_render::all_finite(window_render::render(*scaled, half, half_frame)));
        EXPECT_TRUE(window_render::window_matches_frame(*scaled, half, half_frame,
                                                        OfxRectI{5, 3, 20, 15}));
    }
}

TEST(MosaicPlanePlugin, ExtremeValuesAndOddSizesGiveFiniteOutputWithoutFaults)
{
    LoadedBundle loaded(mosaic_plane.bundle);
    end_to_end::ExtremeRun run;
    run.sizes = {{1, 1}, {1, 9}, {9, 1}, {13, 8}};
    run.prepare = [](testhost::Instance& instance, int w, int h, PixelDepth depth,
                     const end_to_end::ExtremeCase&) {
        instance.connect("Source", picture(w, h, depth, true, false));
        set_number(instance, "z axis", 90.0 * (w % 2));
        set_number(instance, "antialis", 2);
        return true;
    };
    end_to_end::expect_finite_at_extremes(loaded,
                                          {
                                              {"resolution 0", {{"resolution", 0.0}}},
                                              {"resolution 1e9", {{"resolution", 1e9}}},
                                              {"plane at 90", {{"plane", 90.0}}},
                                              {"plane at -90", {{"plane", -90.0}}},
                                              {"huge shear", {{"shear strength", 1e300}}},
                                              {"huge origin offset", {{"origin offset x", -1e300}}},
                                              {"huge orientation", {{"orientation", 1e300}}},
                                              {"aspect 1", {{"aspect", 1.0}}},
                                          },
                                          run);
    // The most sub-samples the parameter takes, with the origin far outside.
    end_to_end::for_each_depth_and_size(run.sizes, [&](PixelDepth depth, int w, int h) {
        auto instance = loaded.instance(w, h);
        instance->connect("Source", picture(w, h, depth, true, true));
        set_number(*instance, "antialis", w * h <= 9 ? 999 : 60);
        set_number(*instance, "resolution", 0.3);
        set_parameter(*instance, "origin", ParamValue::point(-1e7, 3e7));
        EXPECT_TRUE(window_render::all_finite(render_frame(*instance, w, h, depth)));
    });
}

TEST(MosaicPlanePlugin, AnAbortedRenderSucceedsAndLeaksNothing)
{
    LoadedBundle loaded(mosaic_plane.bundle);
    end_to_end::expect_renders_after_an_abort(
        loaded, 64, 48, [](testhost::Instance& instance, PixelDepth depth) {
            instance.connect("Source", picture(64, 48, depth, true, true));
            set_number(instance, "antialis", 2);
        });
}

TEST(MosaicPlanePlugin, QvhostDescribesAndRendersTheBundle)
{
    EXPECT_TRUE(end_to_end::qvhost_describes(QVHOST_EXE, mosaic_plane, host_parameter_names()));
    EXPECT_TRUE(qvhost_renders(QVHOST_EXE, mosaic_plane.bundle,
                               "--layer 'offset layer=pattern:40x30' --set antialis=2"
                               " --set plane=40 --set alter=rotation --set origin=0.3,0.6"));
}

// The tiles' means of equal values land a rounding hair below their whole codes (an opaque
// 1920 x 1080 picture came out with alpha 254 on 125,034 pixels at resolution 40, antialias 3);
// the store takes them for the whole code. A tile of 40 x 40 pixels of three by three samples
// sums 14400 samples, past 2^24 at 16 bits: added run by run into float sums it drifted further
// than rounding noise, and a uniform colour came out as two or three codes (51399.82 for 51400);
// the tiles now sum in double, and keep it whole.
TEST(MosaicPlanePlugin, AnOpaquePictureStaysOpaqueAndAUniformColourUniform)
{
    LoadedBundle loaded(mosaic_plane.bundle);
    const std::vector<std::pair<const char*, double>> fine_tiles = {{"resolution", 40},
                                                                   {"antialis", 3}};
    const std::vector<end_to_end::EqualMeansCase> cases = {
        {"defaults", 320, 180, {}},
        {"defaults", 1920, 1080, {}},
        {"resolution 40, antialis 3", 320, 180, fine_tiles},
        {"resolution 40, antialis 3", 1920, 1080, fine_tiles}};
    end_to_end::expect_opaque_stays_opaque(loaded, cases);
    end_to_end::expect_uniform_stays_uniform(loaded, cases);
}

TEST(MosaicPlanePlugin, RendersInAnMltLikeHostAsInTheGenericHostWithStraightImages)
{
    end_to_end::expect_mlt_profile_renders_like_generic_straight(mosaic_plane, QVHOST_EXE,
                                                                 {{"antialis", 2}});
}

}  // namespace
