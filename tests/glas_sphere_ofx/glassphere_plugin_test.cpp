// The liborb_fx bundle end to end through the test host's C entry points: what it describes, the
// enabled-state rule, the regions it asks for, and renders at every depth, premultiplied and
// straight, in windows and at render scale 0.5, with the checks a user would make by eye turned
// into numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/plugin_end_to_end.h"

namespace {

using namespace end_to_end::test_names;
using end_to_end::enabled;

const end_to_end::PluginFacts glassphere = {QV_PLUGIN_BUNDLE, "QV Glas Sphere",
                                            "org.quorvane.openFX.Glassphere", "refraction layer",
                                            true,  // the "origin" handle
                                            "glassphere_ofx.log"};

bool same_pixel(const HostImage& a, int ax, int ay, const HostImage& b, int bx, int by)
{
    for (int c = 0; c < 4; ++c)
        if (a.sample(ax, ay, c) != b.sample(bx, by, c))
            return false;
    return true;
}

// The 28 entries less the two group ends (which never reach the host) and the layer (a clip),
// in list order.
const std::vector<std::string>& host_parameter_names()
{
    static const std::vector<std::string> names = {
        "origin", "direction", "radius x", "radius y", "refraction", "antialias",
        "outside assume", "outside color", "lighting group", "light direction",
        "light inclination", "light color", "light diffuse", "light specular",
        "light glossiness", "light back ligh", "light fresnel", "light fresnel curve",
        "material group", "material color", "material color fresnel", "material color curve",
        "material transparency", "material transparency fresnel", "material fresnel curve"};
    return names;
}

// A light-free, untinted, fully transparent glass with no fresnel term: the sphere shows its
// refraction image as it is (away from the rim).
void clear_glass(testhost::Instance& instance)
{
    set_number(instance, "refraction", 0.0);
    set_number(instance, "light diffuse", 0.0);
    set_number(instance, "light specular", 0.0);
    set_number(instance, "light fresnel", 0.0);
}

// ---- the log ----

// First in the file: the log finds its folder when the library is first loaded.
TEST(GlasspherePlugin, WritesItsLogOnlyIntoAnExistingFileUnderItsOwnName)
{
    EXPECT_TRUE(end_to_end::logs_a_render(glassphere, {"GlassphereFilter<C_Image>::render()\n"}));
}

// ---- describing ----

TEST(GlasspherePlugin, DescribesItsIdentityClipsAndParametersInOrder)
{
    LoadedBundle loaded(glassphere.bundle);
    const testhost::ContextDescription& context =
        end_to_end::expect_described(loaded, glassphere, host_parameter_names());

    // On a host that lays parameters out on pages the two groups are label rows.
    EXPECT_EQ(context.param("lighting group")->label, "-> Lighting...");
    EXPECT_EQ(context.param("material group")->label, "-> Material...");
}

TEST(GlasspherePlugin, DescribesTypesDefaultsRangesAndTwoSiblingGroups)
{
    // A host without paged layout shows real groups.
    testhost::HostProfile profile = testhost::HostProfile::generic();
    profile.max_pages = 0;
    LoadedBundle loaded(glassphere.bundle, 2, profile);
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);

    const double MAX = end_to_end::largest_double;
    const char* lighting = "lighting group";
    const char* material = "material group";
    const char* const number = kOfxParamTypeDouble;
    const char* const integer = kOfxParamTypeInteger;
    // name, default, slider range, hard range, type, double type (unchecked), label, parent.
    end_to_end::expect_numbers(context, {
        {"direction", 0, 0, 360, -MAX, MAX, number, nullptr, "direction", ""},
        {"radius x", 35, 0, 100, 0, MAX, number, nullptr, "radius x", ""},
        {"radius y", 50, 0, 100, 0, MAX, number, nullptr, "radius y", ""},
        {"refraction", 4, -300, 300, -MAX, MAX, number, nullptr, "refraction", ""},
        {"antialias", 1, 1, 5, 1, 20, integer, nullptr, "antialias", ""},
        {"light direction", 340, 0, 360, -MAX, MAX, number, nullptr, "direction", lighting},
        {"light inclination", 25, 0, 360, -MAX, MAX, number, nullptr, "inclination", lighting},
        {"light diffuse", 0.1, 0, 2, 0, MAX, number, nullptr, "diffuse", lighting},
        {"light specular", 1, 0, 2, 0, MAX, number, nullptr, "specular", lighting},
        {"light glossiness", 4, 0, 20, 0, MAX, number, nullptr, "glossiness", lighting},
        {"light back ligh", 1, 0, 1, 0, 1, number, nullptr, "back light", lighting},
        {"light fresnel", 0.7, 0, 1, 0, 1, number, nullptr, "fresnel", lighting},
        {"light fresnel curve", 1, 0, 3, 0, MAX, number, nullptr, "fresnel curve", lighting},
        {"material color fresnel", 0, 0, 1, 0, 1, number, nullptr, "color fresnel", material},
        {"material color curve", 1, 0, 3, 0, MAX, number, nullptr, "color curve", material},
        {"material transparency", 1, 0, 1, 0, 1, number, nullptr, "transparency", material},
        {"material transparency fresnel", 0, -1, 1, -1, 1, number, nullptr,
         "transparency fresnel", material},
        {"material fresnel curve", 1, 0, 3, 0, MAX, number, nullptr, "fresnel curve", material},
    });
    EXPECT_EQ(context.param("direction")->double_type, kOfxParamDoubleTypeAngle);
    EXPECT_EQ(context.param("light inclination")->double_type, kOfxParamDoubleTypeAngle);

    // "outside assume" has its own four options; the colours have no alpha.
    const testhost::ParamDescription* outside = context.param("outside assume");
    EXPECT_EQ(outside->options, (std::vector<std::string>{"border color", "mirror image",
                                                          "repeat image", "outside color"}));
    EXPECT_EQ(outside->default_numbers, std::vector<double>{0.0});
    for (const char* name : {"outside color", "light color", "material color"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(context.param(name)->type, kOfxParamTypeRGB);
        EXPECT_EQ(context.param(name)->default_numbers, (std::vector<double>{1.0, 1.0, 1.0}));
    }
    EXPECT_EQ(context.param("outside color")->parent, "");
    EXPECT_EQ(context.param("light color")->parent, lighting);
    EXPECT_EQ(context.param("material color")->parent, material);
    EXPECT_EQ(context.param("origin")->default_numbers, (std::vector<double>{0.5, 0.5}));

    // The lighting group closes before the material group opens: siblings at the top level.
    for (const char* group : {lighting, material}) {
        SCOPED_TRACE(group);
        EXPECT_EQ(context.param(group)->type, kOfxParamTypeGroup);
        EXPECT_EQ(context.param(group)->parent, "");
    }
    EXPECT_EQ(context.param(lighting)->label, "-> Lighting...");
    EXPECT_EQ(context.param(material)->label, "-> Material...");
}

TEST(GlasspherePlugin, TheOriginHandleIsLeftToNukesOwnPointHandle)
{
    EXPECT_FALSE(end_to_end::offers_overlay(glassphere, testhost::HostProfile::nuke()));
}

// ---- enabled states ----

TEST(GlasspherePlugin, OutsideColorIsEditableOnlyInItsOwnOutsideMode)
{
    LoadedBundle loaded(glassphere.bundle);
    auto instance = loaded.instance(16, 16);
    // A fresh instance shows its definitions' state, although "outside assume" is at "border
    // color".
    EXPECT_TRUE(enabled(*instance, "outside color"));

    // Any change applies the rule; connecting the layer is a change too.
    set_number(*instance, "radius x", 20.0);
    EXPECT_FALSE(enabled(*instance, "outside color"));
    for (int option : {3, 0, 1, 2, 3}) {
        set_number(*instance, "outside assume", option);
        EXPECT_EQ(enabled(*instance, "outside color"), option == 3) << option;
    }
    set_number(*instance, "outside assume", 1.0);
    instance->connect("refraction layer", uniform_picture(16, 16, PixelDepth::Float, 1, 1, 1, 1));
    EXPECT_FALSE(enabled(*instance, "outside color"));
    for (const std::string& name : host_parameter_names()) {
        if (name != "outside color") {
            EXPECT_TRUE(enabled(*instance, name.c_str())) << name;
        }
    }
}

// ---- regions ----

TEST(GlasspherePlugin, AsksForTheWholeSourceAndDefinesTheSourcesRegion)
{
    LoadedBundle loaded(glassphere.bundle);
    {
        auto instance = loaded.instance(640, 480);
        instance->connect("Source",
                          uniform_picture(640, 480, PixelDepth::Float, 0.5, 0.5, 0.5, 1));
        // The layer is refracted like the source, so it is asked for over the same region.
        instance->connect("refraction layer",
                          uniform_picture(64, 48, PixelDepth::Float, 1, 1, 1, 1));
        EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {10.9, 5.2, 30.5, 20.7},
                                                      {0, 0, 640, 480}, glassphere.layer_clip));
    }
    {
        // Pixels of aspect 0.5 put the source's region of definition at (-0.5, 0) .. (99.5, 80):
        // both regions become its truncation (0, 0) .. (99, 80).
        auto instance = loaded.instance(100, 80, 0.5);
        HostImage source({-1, 0, 199, 80}, PixelDepth::Float, true);
        source.fill(0.5f, 0.5f, 0.5f, 1.0f);
        instance->connect("Source", source);
        EXPECT_TRUE(end_to_end::defines_region(*instance, {0, 0, 99, 80}));
        EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {20, 10, 30, 20},
                                                      {0, 0, 99, 80}, glassphere.layer_clip));
    }
}

// ---- renders ----

TEST(GlasspherePlugin, ARadiusOfZeroGivesBackTheSourceExactly)
{
    LoadedBundle loaded(glassphere.bundle);
    end_to_end::for_each_depth_and_alpha([&](PixelDepth depth, bool premultiplied) {
        auto instance = loaded.instance(31, 23);
        const HostImage source = picture(31, 23, depth, premultiplied, false);
        instance->connect("Source", source);
        set_number(*instance, "radius x", 0.0);
        const HostImage out = render_frame(*instance, 31, 23, depth, premultiplied);
        ASSERT_EQ(out.byte_count(), source.byte_count());
        EXPECT_EQ(std::memcmp(out.data(), source.data(), std::size_t(out.byte_count())),
                  0);
    });
}

// The horizontal and vertical extent, in pixels, of what the sphere changed in a picture, along
// the row and the column through pixel (cx, cy).
std::pair<int, int> changed_extent(const HostImage& out, const HostImage& source, int cx, int cy)
{
    int columns = 0;
    int rows = 0;
    for (int x = out.bounds().x1; x < out.bounds().x2; ++x)
        columns += same_pixel(out, x, cy, source, x, cy) ? 0 : 1;
    for (int y = out.bounds().y1; y < out.bounds().y2; ++y)
        rows += same_pixel(out, cx, y, source, cx, y) ? 0 : 1;
    return {columns, rows};
}

TEST(GlasspherePlugin, TheSphereHasItsSemiAxesInFullResolutionPixelsAndCopiesTheRest)
{
    // At 640 x 480 the defaults give semi-axes of 70 (across) and 100 (up) pixels around the
    // project's centre; "direction" 90 turns them; at render scale 0.5 they cover half as many
    // pixels. The sphere's centre lies at canonical (320, 240): pixel column 320, pixel row 239.
    LoadedBundle loaded(glassphere.bundle);
    struct Case {
        double direction;
        double scale;
        double across, up;  // semi-axes in rendered pixels
    } cases[] = {
        {0.0, 1.0, 70.0, 100.0},
        {90.0, 1.0, 100.0, 70.0},
        {0.0, 0.5, 35.0, 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "direction " << c.direction << " scale " << c.scale);
        const int w = int(640 * c.scale);
        const int h = int(480 * c.scale);
        auto instance = loaded.instance(640, 480);
        const HostImage source =
            picture(640, 480, PixelDepth::Float, true, true).scaled({c.scale, c.scale});
        instance->connect("Source", source);
        set_number(*instance, "direction", c.direction);
        const HostImage out = render_frame(*instance, w, h, PixelDepth::Float, true, c.scale);
        const int cx = int(320 * c.scale);
        const int cy = int(240 * c.scale) - 1;
        const std::pair<int, int> extent = changed_extent(out, source, cx, cy);
        EXPECT_NEAR(extent.first, 2 * c.across + 1, 2.0);
        EXPECT_NEAR(extent.second, 2 * c.up + 1, 2.0);

        // Every pixel more than a pixel outside the ellipse is the source pixel itself.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double dx = (x - cx) / (c.across + 1.0);
                const double dy = (y - cy) / (c.up + 1.0);
                if (dx * dx + dy * dy > 1.0) {
                    ASSERT_TRUE(same_pixel(out, x, y, source, x, y)) << x << "," << y;
                }
            }
    }
}

// The largest difference of two samples that differ by at most one code of the depth (integer
// samples differ by whole codes, so one and a half holds one and not two), a millionth at float.
float one_code(PixelDepth depth)
{
    return depth == PixelDepth::Byte    ? 1.5f / 255.0f
           : depth == PixelDepth::Short ? 1.5f / 65535.0f
                                        : 1e-6f;
}

TEST(GlasspherePlugin, AClearGlassShowsTheSourceInsideWithinOneCode)
{
    // No refraction, no light, white material, transparency 1, no fresnel term, one sample per
    // pixel: away from the rim the sphere is invisible, over opaque and translucent pixels
    // alike (a colour is weighted by its alpha once, never a second time).
    LoadedBundle loaded(glassphere.bundle);
    const int w = 64;
    const int h = 48;
    for (bool opaque : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "opaque " << opaque);
        end_to_end::for_each_depth_and_alpha([&](PixelDepth depth, bool premultiplied) {
            auto instance = loaded.instance(w, h);
            const HostImage source = picture(w, h, depth, premultiplied, opaque);
            instance->connect("Source", source);
            clear_glass(*instance);
            set_number(*instance, "radius x", 200.0);  // K = 0.2: 40 x 10 pixels
            const HostImage out = render_frame(*instance, w, h, depth, premultiplied);
            int inside = 0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double dx = (x - 32) / 40.0;
                    const double dy = (y - 23) / 10.0;
                    if (dx * dx + dy * dy > 0.7)
                        continue;  // the rim and beyond
                    ++inside;
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(out.sample(x, y, c), source.sample(x, y, c), one_code(depth))
                            << x << "," << y << " channel " << c;
                }
            EXPECT_GT(inside, 500);
        });
    }
}

TEST(GlasspherePlugin, AClearGlassOverAUniformTranslucentPictureChangesNoPixelRimIncluded)
{
    // Magenta-ish (1, 0, 0.686) at alphas from nearly clear to opaque: every pixel of the frame,
    // the supersampled rim with its source share included, keeps its value within one code.
    LoadedBundle loaded(glassphere.bundle);
    const int w = 40;
    const int h = 30;
    for (float alpha : {0.35f, 0.02f, 0.8f, 1.0f}) {
        SCOPED_TRACE(::testing::Message() << "alpha " << alpha);
        end_to_end::for_each_depth_and_alpha([&](PixelDepth depth, bool premultiplied) {
            auto instance = loaded.instance(w, h);
            const float k = premultiplied ? alpha : 1.0f;
            HostImage source({0, 0, w, h}, depth, premultiplied);
            source.fill(1.0f * k, 0.0f, 0.686f * k, alpha);
            instance->connect("Source", source);
            clear_glass(*instance);
            set_number(*instance, "light back ligh", 0.0);
            set_number(*instance, "antialias", 2.0);
            const HostImage out = render_frame(*instance, w, h, depth, premultiplied);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(out.sample(x, y, c), source.sample(x, y, c), one_code(depth))
                            << x << "," << y << " channel " << c;
        });
    }
}

TEST(GlasspherePlugin, AUniformPictureUnderACircularSphereLitFromTheViewerIsRadiallySymmetric)
{
    LoadedBundle loaded(glassphere.bundle);
    const int n = 64;
    auto instance = loaded.instance(n, n);
    instance->connect("Source", uniform_picture(n, n, PixelDepth::Float, 0.6f, 0.3f, 0.2f, 1.0f));
    // The centre on pixel (32, 32): canonical (32, 33).
    set_parameter(*instance, "origin", ParamValue::point(32.0 / n, 33.0 / n));
    set_number(*instance, "radius x", 100.0);
    set_number(*instance, "radius y", 100.0);
    set_number(*instance, "light inclination", 0.0);
    set_number(*instance, "antialias", 3.0);
    const HostImage out = render_frame(*instance, n, n);
    int differs = 0;
    for (int a = 0; a <= 31; ++a)
        for (int b = 0; b <= 31; ++b)
            for (int c = 0; c < 4; ++c) {
                const float v = out.sample(32 + a, 32 + b, c);
                ASSERT_NEAR(out.sample(32 - a, 32 + b, c), v, 2e-5f) << a << "," << b;
                ASSERT_NEAR(out.sample(32 + a, 32 - b, c), v, 2e-5f) << a << "," << b;
                ASSERT_NEAR(out.sample(32 + b, 32 + a, c), v, 2e-5f) << a << "," << b;
                differs += std::fabs(v - out.sample(32, 32, c)) > 1e-3f ? 1 : 0;
            }
    EXPECT_GT(differs, 100);  // the picture is not flat: shading falls off towards the rim
}

TEST(GlasspherePlugin, TheThreeDepthsAgreeWithinTheirQuantisation)
{
    LoadedBundle loaded(glassphere.bundle);
    end_to_end::expect_depths_agree(
        loaded, picture(48, 36, PixelDepth::Byte, true, true),
        [](testhost::Instance& instance) {
            set_number(instance, "radius x", 150.0);
            set_number(instance, "radius y", 120.0);
            set_number(instance, "antialias", 2.0);
        },
        {2.0f / 255.0f, 2e-4f, true});
}

TEST(GlasspherePlugin, TheSphereRefractsTheLayerWhereverItLies)
{
    LoadedBundle loaded(glassphere.bundle);
    const int w = 40;
    const int h = 30;
    end_to_end::for_each_depth([&](PixelDepth depth) {
        auto instance = loaded.instance(w, h);
        instance->connect("Source", uniform_picture(w, h, depth, 0.1f, 0.1f, 0.1f, 1.0f));
        clear_glass(*instance);
        // A layer of another size placed off the picture's corner, bright on its right part.
        HostImage layer({-6, -4, 50, 33}, depth, true);
        layer.fill(0.2f, 0.4f, 0.6f, 1.0f);
        for (int y = -4; y < 33; ++y)
            for (int x = 20; x < 50; ++x)
                layer.set_sample(x, y, 0, 0.9f);
        instance->connect("refraction layer", layer);
        const HostImage out = render_frame(*instance, w, h, depth);
        // Centre at pixel (20, 14); the sphere reads the layer at the same canonical place.
        EXPECT_NEAR(out.sample(23, 14, 0), 0.9f, 1.0f / 255.0f);
        EXPECT_NEAR(out.sample(17, 14, 0), 0.2f, 1.0f / 255.0f);
        EXPECT_NEAR(out.sample(17, 14, 2), 0.6f, 1.0f / 255.0f);
        EXPECT_NEAR(out.sample(1, 1, 0), 0.1f, 1.0f / 255.0f);  // off the sphere: the source
        instance->disconnect("refraction layer");
        const HostImage plain = render_frame(*instance, w, h, depth);
        EXPECT_NEAR(plain.sample(23, 14, 0), 0.1f, 1.0f / 255.0f);
    });
}

TEST(GlasspherePlugin, AFrameRendersBitIdenticallyWithOneAndEightThreadsAndOnASecondRun)
{
    end_to_end::expect_frames_alike_on_one_and_eight_threads(
        glassphere, false, [](testhost::Instance& instance, PixelDepth depth) {
            instance.connect("Source", picture(53, 31, depth, false, false));
            set_parameter(instance, "origin", ParamValue::point(0.37, 0.58));
            set_number(instance, "direction", 33.0);
            set_number(instance, "radius x", 180.0);
            set_number(instance, "radius y", 110.0);
            set_number(instance, "refraction", 40.0);
            set_number(instance, "antialias", 3.0);
            set_number(instance, "outside assume", 1.0);
        });
}

// Finite samples (window_render::all_finite) and an alpha within 0 .. 1 everywhere.
void expect_finite_and_in_range(const HostImage& out)
{
    EXPECT_TRUE(window_render::all_finite(out));
    for (int y = out.bounds().y1; y < out.bounds().y2; ++y)
        for (int x = out.bounds().x1; x < out.bounds().x2; ++x) {
            ASSERT_GE(out.sample(x, y, 3), 0.0f) << x << "," << y;
            ASSERT_LE(out.sample(x, y, 3), 1.0f) << x << "," << y;
        }
}

TEST(GlasspherePlugin, RandomSettingsRenderTheSamePixelsInAnyWindowAndAtHalfScale)
{
    LoadedBundle loaded(glassphere.bundle);
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    end_to_end::RandomRun run;
    run.seeds = 16;
    run.picture = [](int w, int h, PixelDepth depth, bool premultiplied, bool opaque) {
        return picture(w, h, depth, premultiplied, opaque);
    };
    // Every parameter at random; in three frames of four the sphere's centre is then put on the
    // picture, so the windows cross the sphere and its rim.
    run.randomise = [&](testhost::Instance& instance, unsigned seed) {
        const std::string settings = window_render::set_random_parameters(instance, context, seed);
        if (seed % 4 != 0)
            set_parameter(instance, "origin",
                ParamValue::point(0.2 + 0.1 * (seed % 7), 0.7 - 0.08 * (seed % 5)));
        return settings;
    };
    run.check = expect_finite_and_in_range;
    end_to_end::expect_random_settings_render_alike(loaded, glassphere, run);
}

TEST(GlasspherePlugin, ExtremeValuesAndOddSizesGiveFiniteOutputWithoutFaults)
{
    LoadedBundle loaded(glassphere.bundle);
    end_to_end::ExtremeRun run;
    run.sizes = {{1, 1}, {1, 7}, {7, 1}, {19, 11}};
    run.premultiplied = false;
    run.prepare = [](testhost::Instance& instance, int w, int h, PixelDepth depth,
                     const end_to_end::ExtremeCase&) {
        instance.connect("Source", picture(w, h, depth, false, false));
        // The sphere's centre on a pixel centre, where the normal is (0, 0, 1).
        set_parameter(instance, "origin",
                      ParamValue::point(std::floor(w / 2.0) / w, (std::floor(h / 2.0) + 1.0) / h));
        return true;
    };
    run.check = expect_finite_and_in_range;
    end_to_end::expect_finite_at_extremes(
        loaded,
        {
            {"radii 0", {{"radius x", 0.0}, {"radius y", 0.0}}},
            {"radii 1e9", {{"radius x", 1e9}, {"radius y", 1e9}}},
            {"one radius 1e9", {{"radius x", 1e9}, {"radius y", 1e-9}}},
            {"refraction 1e6", {{"refraction", 1e6}, {"outside assume", 1}}},
            {"refraction -1e6 mirrored", {{"refraction", -1e6}, {"outside assume", 1}}},
            {"refraction 1e6 repeated", {{"refraction", 1e6}, {"outside assume", 2}}},
            {"refraction 1e300", {{"refraction", 1e300}, {"outside assume", 3}}},
            {"antialias 20", {{"antialias", 20}}},
            {"light behind, fractional powers",
             {{"light inclination", 120.0}, {"light glossiness", 0.005}, {"light specular", 2.0}}},
            {"light straight behind", {{"light inclination", 180.0}, {"light glossiness", 0.0}}},
            {"huge light", {{"light diffuse", 1e300}, {"light specular", 1e300}}},
            {"huge glossiness", {{"light glossiness", 1e300}}},
            {"huge curves",
             {{"light fresnel curve", 1e300}, {"material color curve", 1e300},
              {"material fresnel curve", 1e300}, {"material color fresnel", 1.0},
              {"material transparency fresnel", -1.0}}},
        },
        run);
    // A refraction layer of another size, also a single pixel.
    for (PixelDepth depth : all_depths)
        for (const OfxRectI bounds : {OfxRectI{0, 0, 1, 1}, OfxRectI{-40, 3, 200, 9}}) {
            auto instance = loaded.instance(19, 11);
            instance->connect("Source", picture(19, 11, depth, true, true));
            HostImage layer(bounds, depth, true);
            layer.fill(0.3f, 0.6f, 0.9f, 1.0f);
            instance->connect("refraction layer", layer);
            set_number(*instance, "refraction", 50.0);
            for (int mode = 0; mode < 4; ++mode) {
                set_number(*instance, "outside assume", mode);
                expect_finite_and_in_range(render_frame(*instance, 19, 11, depth));
            }
        }
}

TEST(GlasspherePlugin, AFloatSourceWithNaNAndInfinitiesGivesFiniteOutputEverywhere)
{
    // NaN, +inf and -inf scattered over a 40 x 30 picture, on the sphere and off it.
    LoadedBundle loaded(glassphere.bundle);
    const float specials[3] = {std::numeric_limits<float>::quiet_NaN(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
    for (bool premultiplied : {true, false}) {
        SCOPED_TRACE(::testing::Message() << "premultiplied " << premultiplied);
        HostImage source = picture(40, 30, PixelDepth::Float, premultiplied, false);
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 40; ++x)
                if ((x + 3 * y) % 4 == 0)
                    source.set_sample(x, y, (x + y) % 4, specials[(x / 4 + y) % 3]);
        auto instance = loaded.instance(40, 30);
        instance->connect("Source", source);
        set_number(*instance, "antialias", 2.0);
        EXPECT_TRUE(window_render::all_finite(
            render_frame(*instance, 40, 30, PixelDepth::Float, premultiplied)));
    }
}

TEST(GlasspherePlugin, AnAbortedRenderSucceedsAndLeaksNothing)
{
    LoadedBundle loaded(glassphere.bundle);
    end_to_end::expect_renders_after_an_abort(
        loaded, 64, 48, [](testhost::Instance& instance, PixelDepth depth) {
            instance.connect("Source", picture(64, 48, depth, true, true));
        });
}

TEST(GlasspherePlugin, QvhostDescribesAndRendersTheBundle)
{
    EXPECT_TRUE(end_to_end::qvhost_describes(QVHOST_EXE, glassphere, host_parameter_names()));
    EXPECT_TRUE(qvhost_renders(QVHOST_EXE, glassphere.bundle,
                               "--scale 0.5 --set antialias=3"
                               " --set 'outside assume=outside color' --set origin=0.3,0.6"));
}

// The rim's sub-sample means of a full-scale alpha land a rounding hair below full scale (28
// pixels of an opaque 320 x 180 picture came out at 254); the store takes them for full scale.
TEST(GlasspherePlugin, AnOpaquePictureStaysOpaque)
{
    LoadedBundle loaded(glassphere.bundle);
    end_to_end::expect_opaque_stays_opaque(loaded, {{"defaults", 320, 180, {}}});
}

TEST(GlasspherePlugin, RendersInAnMltLikeHostAsInTheGenericHostWithStraightImages)
{
    end_to_end::expect_mlt_profile_renders_like_generic_straight(glassphere, QVHOST_EXE);
}

}  // namespace
