// The libtwirl_fx bundle end to end through the test host's C entry points: what it describes,
// the regions it asks for, and renders at every depth, premultiplied and straight, in windows and
// at half resolution, with the checks a user would make by eye turned into numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/test_host.h"
#include "ofxImageEffect.h"
#include "tests/common/loaded_bundle.h"
#include "tests/common/plugin_test_support.h"
#include "tests/common/random_parameters.h"
#include "tests/common/window_render.h"

namespace {

using testhost::HostImage;
using testhost::ParamValue;
using testhost::PixelDepth;

constexpr const char* filter_context = kOfxImageEffectContextFilter;
const PixelDepth all_depths[] = {PixelDepth::Byte, PixelDepth::Short, PixelDepth::Float};

// Choice indices as the host sends them (0-based).
constexpr double border_color = 0;
constexpr double mirrored_image = 1;

// The bundle in a test host; `threads` workers.
struct Loaded : LoadedBundle {
    explicit Loaded(unsigned threads = 4,
                    testhost::HostProfile profile = testhost::HostProfile::generic())
        : LoadedBundle(QV_RETRO_TWIRL_BUNDLE, threads, profile)
    {
    }
};

struct Request {
    OfxRectI window{0, 0, 0, 0};
    PixelDepth depth = PixelDepth::Float;
    bool premultiplied = true;
    double scale = 1.0;
};

HostImage render(testhost::Instance& instance, const Request& r)
{
    testhost::RenderRequest request;
    request.window = r.window;
    request.depth = r.depth;
    request.premultiplied = r.premultiplied;
    request.render_scale = {r.scale, r.scale};
    HostImage output;
    EXPECT_EQ(instance.render(request, &output).status, kOfxStatOK);
    EXPECT_TRUE(instance.diagnostics().empty())
        << testhost::kind_name(instance.diagnostics().front().kind) << ": "
        << instance.diagnostics().front().message;
    return output;
}

HostImage render(testhost::Instance& instance, int width, int height, PixelDepth depth,
                 bool premultiplied = true)
{
    Request r;
    r.window = {0, 0, width, height};
    r.depth = depth;
    r.premultiplied = premultiplied;
    return render(instance, r);
}

// Colour that changes with every column and row (no two neighbours alike), varying alpha.
HostImage pattern(int width, int height, PixelDepth depth, bool premultiplied)
{
    HostImage image({0, 0, width, height}, depth, premultiplied);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const float a = 0.4f + 0.6f * float((x * 5 + y * 3) % 7) / 6.0f;
            const float f = premultiplied ? a : 1.0f;
            image.set_sample(x, y, 0, f * float(x) / float(width));
            image.set_sample(x, y, 1, f * float(y) / float(height));
            image.set_sample(x, y, 2, f * (((x / 3 + y / 2) % 2) ? 0.85f : 0.15f));
            image.set_sample(x, y, 3, a);
        }
    return image;
}

// Opaque, linear in the column and the row counted from the top: a bilinear sample of it is
// exact, and with step 2 at half the size it holds the full picture's even pixels.
HostImage linear(int width, int height, double step)
{
    HostImage image({0, 0, width, height}, PixelDepth::Float, true);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int row = height - 1 - y;
            image.set_sample(x, y, 0, float(0.1 + 0.01 * step * x));
            image.set_sample(x, y, 1, float(0.2 + 0.012 * step * row));
            image.set_sample(x, y, 2, float(0.05 + 0.004 * step * (x + row)));
            image.set_sample(x, y, 3, 1.0f);
        }
    return image;
}

// Picture row y as the image holds it (HostImage rows run bottom-up in pixel coordinates).
float at(const HostImage& image, int x, int y_down, int c)
{
    return image.sample(image.bounds().x1 + x, image.bounds().y2 - 1 - y_down, c);
}

// One code of the depth (a float's rounding at float), with room for the rounding of the
// samples' conversion to float.
float code(PixelDepth depth)
{
    return depth == PixelDepth::Byte ? 1.001f / 255.0f
                                     : depth == PixelDepth::Short ? 1.001f / 65535.0f : 1e-6f;
}

// The 20 host parameters, in list order ("alternative layer" is a clip).
const std::vector<std::string>& host_parameter_names()
{
    static const std::vector<std::string> names = {
        "origin",           "orientation",       "size",           "repeat x",
        "repeat y",         "origin offset x",   "origin offset y", "rotation offset x",
        "rotation offset y", "aspect",           "shear axis",     "shear strength",
        "plane",            "z axis",            "distance falloff", "falloff curve",
        "outside x assume", "outside y assume",  "outside color",  "antialias"};
    return names;
}

// ---- the log ----

// First in the file: the log finds its folder when the library is first loaded.
TEST(RetroTwirlPlugin, WritesItsLogOnlyIntoAnExistingFileUnderItsOwnName)
{
    LogHome home("retro_twirl_ofx.log");
    ASSERT_TRUE(home.ready());
    {
        Loaded loaded;
        auto instance = loaded.instance(8, 8);
        instance->connect("Source", pattern(8, 8, PixelDepth::Float, true));
        render(*instance, 8, 8, PixelDepth::Float);
    }
    const std::string text = home.text();
    EXPECT_NE(text.find("RetroTwirlFilter::render()\n"), std::string::npos) << text;
}

// ---- describing ----

TEST(RetroTwirlPlugin, DescribesItsIdentityTheLayerClipAndTwentyOneDefinitionsInOrder)
{
    Loaded loaded;
    const testhost::EffectDescription& effect = loaded.plugin().description();
    EXPECT_EQ(effect.label, "QV Retro Twirl");
    EXPECT_EQ(effect.grouping, "Quorvane");
    EXPECT_EQ(effect.identifier, "org.quorvane.openFX.RetroTwirl");
    EXPECT_EQ(effect.version_major, 1u);
    EXPECT_EQ(effect.version_minor, 2u);
    EXPECT_TRUE(effect.has_overlay);

    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    const testhost::ClipDescription* layer = context.clip("alternative layer");
    ASSERT_NE(layer, nullptr);
    EXPECT_TRUE(layer->optional);
    EXPECT_FALSE(layer->is_mask);
    EXPECT_FALSE(layer->temporal_access);

    std::vector<std::string> names;
    for (const testhost::ParamDescription& p : context.params)
        if (p.type != kOfxParamTypePage)
            names.push_back(p.name);
    EXPECT_EQ(names, host_parameter_names());

    const double MAX = 1.7976931348623157e308;
    struct Number {
        const char* name;
        bool angle;
        double value, display_min, display_max, min, max;
    } numbers[] = {
        {"orientation", true, 0, 0, 360, -MAX, MAX},
        {"size", false, 0.75, 0, 5, -MAX, MAX},
        {"repeat x", false, 5, -0.5, 5, -0.5, MAX},
        {"repeat y", false, 5, -0.5, 5, -0.5, MAX},
        {"origin offset x", false, 0, -5, 5, -MAX, MAX},
        {"origin offset y", false, 0, -5, 5, -MAX, MAX},
        {"rotation offset x", false, 0, -5, 5, -MAX, MAX},
        {"rotation offset y", false, 0, -5, 5, -MAX, MAX},
        {"aspect", false, 0, -1, 1, -1, 1},
        {"shear axis", true, 0, 0, 360, -MAX, MAX},
        {"shear strength", false, 0, -10, 10, -MAX, MAX},
        {"plane", true, 0, 0, 360, -MAX, MAX},
        {"z axis", true, 0, 0, 360, -MAX, MAX},
        {"distance falloff", false, 0.2, 0, 2, 0, MAX},
        {"falloff curve", false, 1.5, 0, 3, 0, MAX},
    };
    for (const Number& n : numbers) {
        SCOPED_TRACE(n.name);
        const testhost::ParamDescription* p = context.param(n.name);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->type, kOfxParamTypeDouble);
        EXPECT_EQ(p->double_type == kOfxParamDoubleTypeAngle, n.angle);
        EXPECT_EQ(p->default_numbers, std::vector<double>{n.value});
        EXPECT_EQ(p->display_min, std::vector<double>{n.display_min});
        EXPECT_EQ(p->display_max, std::vector<double>{n.display_max});
        EXPECT_EQ(p->min, std::vector<double>{n.min});
        EXPECT_EQ(p->max, std::vector<double>{n.max});
        EXPECT_TRUE(p->animates);
        EXPECT_EQ(p->parent, "");
    }
    for (const char* name : {"outside x assume", "outside y assume"}) {
        SCOPED_TRACE(name);
        const testhost::ParamDescription* p = context.param(name);
        EXPECT_EQ(p->type, kOfxParamTypeChoice);
        EXPECT_EQ(p->options, (std::vector<std::string>{"border color", "mirrored image",
                                                        "repeated image"}));
        EXPECT_EQ(p->default_numbers, std::vector<double>{2.0});
    }
    const testhost::ParamDescription* colour = context.param("outside color");
    EXPECT_EQ(colour->type, kOfxParamTypeRGBA);
    EXPECT_EQ(colour->default_numbers, (std::vector<double>{0, 0, 0, 1}));
    const testhost::ParamDescription* antialias = context.param("antialias");
    EXPECT_EQ(antialias->type, kOfxParamTypeInteger);
    EXPECT_EQ(antialias->default_numbers, std::vector<double>{1});
    EXPECT_EQ(antialias->display_min, std::vector<double>{1});
    EXPECT_EQ(antialias->display_max, std::vector<double>{5});
    EXPECT_EQ(antialias->min, std::vector<double>{1});
    EXPECT_EQ(antialias->max, std::vector<double>{999});
    const testhost::ParamDescription* origin = context.param("origin");
    EXPECT_EQ(origin->type, kOfxParamTypeDouble2D);
    EXPECT_EQ(origin->default_numbers, (std::vector<double>{0.5, 0.5}));
}

TEST(RetroTwirlPlugin, TheOriginHandleIsLeftToNukesOwnPointHandle)
{
    Loaded loaded(2, testhost::HostProfile::nuke());
    EXPECT_FALSE(loaded.plugin().description().has_overlay);
}

TEST(RetroTwirlPlugin, NoParameterIsEverSwitchedOff)
{
    Loaded loaded;
    auto instance = loaded.instance(16, 16);
    auto all_enabled = [&]() {
        for (const std::string& name : host_parameter_names())
            if (instance->param_properties(name)->get_int(kOfxParamPropEnabled) == 0)
                return false;
        return true;
    };
    EXPECT_TRUE(all_enabled());
    set_number(*instance, "outside x assume", border_color);
    EXPECT_TRUE(all_enabled());
    set_number(*instance, "outside x assume", 2);
    set_number(*instance, "outside y assume", mirrored_image);
    EXPECT_TRUE(all_enabled());
    instance->connect("alternative layer", pattern(4, 4, PixelDepth::Float, true));
    EXPECT_TRUE(all_enabled());
}

// ---- regions ----

TEST(RetroTwirlPlugin, AsksForTheWholeSourceAndDefinesTheOutputAsTheSource)
{
    Loaded loaded;
    auto instance = loaded.instance(640, 480);
    instance->connect("Source", pattern(640, 480, PixelDepth::Byte, true));
    instance->connect("alternative layer", pattern(30, 20, PixelDepth::Byte, true));
    std::map<std::string, OfxRectD> rois;
    const OfxRectD asked{10.9, 5.2, 30.5, 20.7};
    ASSERT_EQ(instance->regions_of_interest(0.0, {1.0, 1.0}, asked, &rois), kOfxStatOK);
    const OfxRectD source = rois.at("Source");
    EXPECT_EQ(source.x1, 0.0);
    EXPECT_EQ(source.y1, 0.0);
    EXPECT_EQ(source.x2, 640.0);
    EXPECT_EQ(source.y2, 480.0);
    // The layer is mapped like the source, so it is asked for over the same region.
    const OfxRectD layer = rois.at("alternative layer");
    EXPECT_EQ(layer.x1, 0.0);
    EXPECT_EQ(layer.x2, 640.0);

    // A source region of definition with half-pixel edges, (-0.5, 0) to (99.5, 80): the edges
    // are truncated toward zero for both the region of interest and the output's definition.
    auto narrow = loaded.instance(100, 80, 0.5);
    HostImage wide({-1, 0, 199, 80}, PixelDepth::Float, true);
    wide.fill(0.5f, 0.5f, 0.5f, 1.0f);
    narrow->connect("Source", wide);
    OfxRectD rod{};
    ASSERT_EQ(narrow->region_of_definition(0.0, {1.0, 1.0}, &rod), kOfxStatOK);
    EXPECT_EQ(rod.x1, 0.0);
    EXPECT_EQ(rod.y1, 0.0);
    EXPECT_EQ(rod.x2, 99.0);
    EXPECT_EQ(rod.y2, 80.0);
    ASSERT_EQ(narrow->regions_of_interest(0.0, {1.0, 1.0}, OfxRectD{20, 20, 30, 30}, &rois),
              kOfxStatOK);
    EXPECT_EQ(rois.at("Source").x1, 0.0);
    EXPECT_EQ(rois.at("Source").x2, 99.0);
    EXPECT_EQ(rois.at("Source").y2, 80.0);
}

// ---- renders ----

TEST(RetroTwirlPlugin, SizeOneGivesBackTheSourceAndTheTurnedSettingsTurnItHalfAroundTheOrigin)
{
    Loaded loaded;
    const int w = 30;
    const int h = 20;
    for (PixelDepth depth : all_depths) {
        for (bool premultiplied : {true, false}) {
            SCOPED_TRACE(::testing::Message() << testhost::ofx_depth_name(depth)
                                              << " premultiplied " << premultiplied);
            const HostImage source = pattern(w, h, depth, premultiplied);
            // The defaults with "size" 1: the origin at the project's centre, the picture in
            // place. In "repeated image" the first column and row come out a rounding error
            // outside the picture and may fold to the opposite edge; the mirror keeps them.
            for (double outside : {2.0, mirrored_image}) {
                auto instance = loaded.instance(w, h);
                instance->connect("Source", source);
                set_number(*instance, "size", 1.0);
                set_number(*instance, "outside x assume", outside);
                set_number(*instance, "outside y assume", outside);
                const HostImage out = render(*instance, w, h, depth, premultiplied);
                const int edge = outside == mirrored_image ? 0 : 1;
                for (int y = edge; y < h; ++y)
                    for (int x = edge; x < w; ++x)
                        for (int c = 0; c < 4; ++c)
                            ASSERT_NEAR(at(out, x, y, c), at(source, x, y, c), code(depth))
                                << x << "," << y << " channel " << c;
            }
            // "orientation" 180 or "size" -1 with the origin at the centre: the picture turned
            // half around the origin's pixel (w / 2, h / 2), pixel (x, y) showing
            // (w - x, h - y); the first column and row look beyond the far edges.
            for (const char* turn : {"orientation", "size"}) {
                SCOPED_TRACE(turn);
                auto instance = loaded.instance(w, h);
                instance->connect("Source", source);
                if (std::string(turn) == "orientation") {
                    set_number(*instance, "size", 1.0);
                    set_number(*instance, "orientation", 180.0);
                } else {
                    set_number(*instance, "size", -1.0);
                }
                const HostImage out = render(*instance, w, h, depth, premultiplied);
                for (int y = 1; y < h; ++y)
                    for (int x = 1; x < w; ++x)
                        for (int c = 0; c < 4; ++c)
                            ASSERT_NEAR(at(out, x, y, c), at(source, w - x, h - y, c),
                                        code(depth))
                                << x << "," << y << " channel " << c;
            }
        }
    }
}

TEST(RetroTwirlPlugin, NoTilesLeavesTheOutsideColourEverywhere)
{
    Loaded loaded;
    const int w = 13;
    const int h = 9;
    for (PixelDepth depth : all_depths) {
        SCOPED_TRACE(testhost::ofx_depth_name(depth));
        auto instance = loaded.instance(w, h);
        instance->connect("Source", pattern(w, h, depth, true));
        set_number(*instance, "repeat x", -0.5);
        HostImage out = render(*instance, w, h, depth, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                EXPECT_EQ(at(out, x, y, 0), 0.0f);
                EXPECT_EQ(at(out, x, y, 3), 1.0f);  // opaque black, the default
            }
        ASSERT_EQ(instance->set_value("outside color", ParamValue::rgba(0.2, 0.4, 1.0, 0.5)),
                  kOfxStatOK);
        out = render(*instance, w, h, depth, false);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(at(out, 6, 4, c), (std::vector<float>{0.2f, 0.4f, 1.0f, 0.5f})[c],
                        code(depth))
                << c;
    }
}

TEST(RetroTwirlPlugin, HalfSizeTilesThePictureByTheThreeOutsideModes)
{
    // A picture that changes across only: column x holds x / 40. At "size" 0.5 with the origin
    // on pixel 20 the central copy spans columns 10 to 29; column 10 + d shows picture column
    // 2d.
    Loaded loaded;
    const int w = 40;
    const int h = 8;
    HostImage source({0, 0, w, h}, PixelDepth::Float, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            source.set_sample(x, y, 0, float(x) / w);
            source.set_sample(x, y, 1, 0.5f);
            source.set_sample(x, y, 2, 0.25f);
            source.set_sample(x, y, 3, 1.0f);
        }
    auto picture = [&](double column) { return float(column / w); };
    for (double mode : {border_color, mirrored_image, 2.0}) {
        SCOPED_TRACE(mode);
        auto instance = loaded.instance(w, h);
        instance->connect("Source", source);
        set_number(*instance, "size", 0.5);
        set_number(*instance, "outside x assume", mode);
        const HostImage out = render(*instance, w, h, PixelDepth::Float);
        const int y = h / 2;
        for (int d = 1; d < 10; ++d) {
            SCOPED_TRACE(d);
            EXPECT_NEAR(at(out, 10 + d, y, 0), picture(2 * d), 1e-6);
            if (mode == 2.0) {  // period w / 2
                EXPECT_NEAR(at(out, 30 + d, y, 0), picture(2 * d), 1e-6);
                EXPECT_NEAR(at(out, d, y, 0), picture(2 * d + 20), 1e-6);
            } else if (mode == mirrored_image) {  // mirrored about column 10
                EXPECT_NEAR(at(out, 10 - d, y, 0), at(out, 10 + d, y, 0), 1e-6);
            } else {  // the edge column stretched
                EXPECT_NEAR(at(out, 10 - d, y, 0), picture(0), 1e-6);
                EXPECT_NEAR(at(out, 30 + d - 1, y, 0), picture(w - 1), 1e-6);
            }
        }
    }
}

TEST(RetroTwirlPlugin, NoFalloffMeansNoFadeOnATiltedPlane)
{
    Loaded loaded;
    const int w = 40;
    const int h = 30;
    auto instance = loaded.instance(w, h);
    HostImage source({0, 0, w, h}, PixelDepth::Float, true);
    source.fill(0.8f, 0.6f, 0.4f, 1.0f);
    instance->connect("Source", source);
    set_number(*instance, "plane", 55.0);
    const HostImage faded = render(*instance, w, h, PixelDepth::Float);
    set_number(*instance, "distance falloff", 0.0);
    const HostImage none = render(*instance, w, h, PixelDepth::Float);
    set_number(*instance, "distance falloff", 0.2);
    set_number(*instance, "falloff curve", 0.0);
    const HostImage flat = render(*instance, w, h, PixelDepth::Float);
    ASSERT_EQ(none.byte_count(), flat.byte_count());
    EXPECT_EQ(std::memcmp(none.data(), flat.data(), std::size_t(none.byte_count())), 0);
    // The receding rows fade with the default falloff; without it every hit keeps its colour.
    EXPECT_LT(at(faded, 20, 2, 0), 0.8f - 0.02f);
    EXPECT_LT(at(faded, 20, 2, 0), at(faded, 20, 14, 0));
    EXPECT_NEAR(at(none, 20, 2, 0), 0.8f, 1e-6);
    EXPECT_NEAR(at(none, 20, h - 1, 0), 0.8f, 1e-6);
}

TEST(RetroTwirlPlugin, ARedAlternativeLayerMakesEveryHitRed)
{
    Loaded loaded;
    const int w = 24;
    const int h = 16;
    for (PixelDepth depth : all_depths) {
        SCOPED_TRACE(testhost::ofx_depth_name(depth));
        auto instance = loaded.instance(w, h);
        instance->connect("Source", pattern(w, h, depth, true));
        HostImage red({0, 0, 9, 5}, depth, true);
        red.fill(1.0f, 0.0f, 0.0f, 1.0f);
        instance->connect("alternative layer", red);
        const HostImage out = render(*instance, w, h, depth);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_NEAR(at(out, x, y, 0), 1.0f, code(depth)) << x << "," << y;
                ASSERT_EQ(at(out, x, y, 1), 0.0f) << x << "," << y;
                ASSERT_EQ(at(out, x, y, 2), 0.0f) << x << "," << y;
            }
        instance->disconnect("alternative layer");
        const HostImage source_again = render(*instance, w, h, depth);
        EXPECT_GT(at(source_again, 12, 8, 1), 0.1f);
    }
}

TEST(RetroTwirlPlugin, RandomSettingsRenderFiniteWindowsOfTheFullFrameOnAnyThreadCount)
{
    Loaded loaded(1);
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    const int w = 41;
    const int h = 27;
    const OfxRectI frame_bounds{0, 0, w, h};
    const OfxRectI windows[] = {{5, 3, 17, 12}, {40, 0, 41, 27}, {0, 26, 41, 27},
                                {20, 10, 21, 11}, {-4, -3, 45, 30}};
    for (std::uint32_t seed = 1; seed <= 15; ++seed) {
        const PixelDepth depth = all_depths[seed % 3];
        const bool premultiplied = seed % 2 == 0;
        auto instance = loaded.instance(w, h);
        instance->connect("Source", pattern(w, h, depth, premultiplied));
        if (seed % 4 == 3)
            instance->connect("alternative layer", pattern(17, 31, depth, premultiplied));
        const std::string settings = window_render::set_random_parameters(*instance, context, seed);
        // "antialias" at its limit (999) is the extreme-value test's; here it stays small, so
        // a frame costs thousands of casts, not a billion.
        if (instance->value("antialias").numbers[0] > 4)
            set_number(*instance, "antialias", 1 + seed % 4);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", "
                                          << testhost::ofx_depth_name(depth) << "\n"
                                          << settings);
        const window_render::Frame frame{depth, premultiplied, 1.0};
        loaded.host().set_thread_count(1);
        const HostImage one = window_render::render(*instance, frame, frame_bounds);
        loaded.host().set_thread_count(8);
        const HostImage eight = window_render::render(*instance, frame, frame_bounds);
        EXPECT_TRUE(window_render::same_pixels(one, eight, frame_bounds));
        EXPECT_TRUE(window_render::all_finite(eight));
        for (const OfxRectI& window : windows)
            EXPECT_TRUE(window_render::same_pixels(
                eight, window_render::render(*instance, frame, window), window));
    }
}

TEST(RetroTwirlPlugin, HalfResolutionShowsTheFullFrameAtHalfTheSize)
{
    // A linear picture, every sample inside the central copy (zoomed in), turned, sheared and
    // tilted: the half-resolution render at (i, j) is the full one at (2i, 2j). (The half
    // picture holds the full one's even pixels, so a bilinear sample of either reads the same
    // line.)
    Loaded loaded;
    const int w = 64;
    const int h = 48;
    auto settings = [](testhost::Instance& instance) {
        set_number(instance, "size", 2.5);
        set_number(instance, "orientation", 30.0);
        set_number(instance, "shear strength", 0.2);
        set_number(instance, "shear axis", 20.0);
        set_number(instance, "aspect", 0.1);
        set_number(instance, "plane", 15.0);
        set_number(instance, "z axis", 40.0);
    };
    auto full_instance = loaded.instance(w, h);
    full_instance->connect("Source", linear(w, h, 1.0));
    settings(*full_instance);
    const HostImage full = render(*full_instance, w, h, PixelDepth::Float);

    auto half_instance = loaded.instance(w, h);
    half_instance->connect("Source", linear(w / 2, h / 2, 2.0));
    settings(*half_instance);
    Request request;
    request.window = {0, 0, w / 2, h / 2};
    request.scale = 0.5;
    const HostImage half = render(*half_instance, request);
    for (int j = 0; j < h / 2; ++j)
        for (int i = 0; i < w / 2; ++i)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(at(half, i, j, c), at(full, 2 * i, 2 * j, c), 2e-6)
                    << i << "," << j << " channel " << c;
}

TEST(RetroTwirlPlugin, WindowsHoldTheFullFramesPixelsAtEveryDepthAndRenderScale)
{
    Loaded loaded;
    const int w = 36;
    const int h = 24;
    const OfxRectI windows[] = {{7, 5, 20, 13}, {-3, 10, 9, 30}, {35, 0, 36, 1}, {-5, -5, 50, 40}};
    for (PixelDepth depth : all_depths) {
        for (bool premultiplied : {true, false}) {
            for (double scale : {1.0, 0.5}) {
              for (bool layer : {false, true}) {
                SCOPED_TRACE(::testing::Message() << testhost::ofx_depth_name(depth)
                                                  << " premultiplied " << premultiplied
                                                  << " scale " << scale << " layer " << layer);
                auto instance = loaded.instance(w, h);
                const HostImage source = pattern(w, h, depth, premultiplied);
                window_render::connect_at_scale(*instance, "Source", source, scale);
                // A layer of another size, mapped in the source's place: every window needs
                // all of it too.
                if (layer)
                    window_render::connect_at_scale(*instance, "alternative layer",
                                                    pattern(17, 31, depth, premultiplied), scale);
                set_number(*instance, "size", 0.6);
                set_number(*instance, "orientation", 25.0);
                set_number(*instance, "plane", 40.0);
                set_number(*instance, "shear strength", 0.4);
                set_number(*instance, "outside y assume", mirrored_image);
                set_number(*instance, "antialias", 2);
                const window_render::Frame frame{depth, premultiplied, scale};
                const OfxRectI bounds = testhost::scaled_bounds(source.bounds(), {scale, scale});
                for (const OfxRectI& window : windows) {
                    const OfxRectI at_scale = testhost::scaled_bounds(window, {scale, scale});
                    EXPECT_TRUE(window_render::window_matches_frame(*instance, frame, bounds,
                                                                    at_scale));
                }
              }
            }
        }
    }
}

TEST(RetroTwirlPlugin, ExtremeValuesAndOddSizesGiveFiniteOutputWithoutFaults)
{
    Loaded loaded;
    struct Case {
        const char* what;
        const char* name;
        double value;
    } cases[] = {
        {"size 0", "size", 0.0},
        {"huge size", "size", 1e9},
        {"tiny size", "size", 1e-300},
        {"huge repeat", "repeat x", 1e6},
        {"repeat at the limit", "repeat y", 1.7976931348623157e308},
        {"plane on its edge", "plane", 90.0},
        {"plane at 270", "plane", 270.0},
        {"huge orientation", "orientation", 1e300},
        {"aspect 1", "aspect", 1.0},
        {"aspect -1", "aspect", -1.0},
        {"huge shear", "shear strength", 1e300},
        {"huge offsets", "origin offset x", 1e300},
        {"huge rotation offset", "rotation offset y", -1e300},
        {"huge falloff", "distance falloff", 1e300},
        {"huge curve", "falloff curve", 1e300},
        {"antialias 999", "antialias", 999},
    };
    const int sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {3, 2}};
    for (PixelDepth depth : all_depths) {
        for (const auto& size : sizes) {
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << testhost::ofx_depth_name(depth) << " "
                                                  << size[0] << "x" << size[1] << " " << c.what);
                const int w = size[0];
                const int h = size[1];
                // A million sub-samples a pixel: one small frame per depth is enough.
                if (std::string(c.name) == "antialias" && w * h != 6)
                    continue;
                auto instance = loaded.instance(w, h);
                instance->connect("Source", pattern(w, h, depth, true));
                set_number(*instance, c.name, c.value);
                set_number(*instance, "plane", std::string(c.name) == "plane" ? c.value : 30.0);
                EXPECT_TRUE(window_render::all_finite(render(*instance, w, h, depth)));
            }
            // A colour far beyond full scale and an origin far off the frame.
            auto instance = loaded.instance(size[0], size[1]);
            instance->connect("Source", pattern(size[0], size[1], depth, true));
            ASSERT_EQ(instance->set_value("outside color",
                                          ParamValue::rgba(1e300, -1e300, 2, 1e300)),
                      kOfxStatOK);
            ASSERT_EQ(instance->set_value("origin", ParamValue::point(1e12, -1e12)), kOfxStatOK);
            EXPECT_TRUE(window_render::all_finite(render(*instance, size[0], size[1], depth)));
        }
    }
}

TEST(RetroTwirlPlugin, AnAbortedRenderSucceedsAndLeaksNothing)
{
    Loaded loaded;
    const int w = 48;
    const int h = 32;
    for (PixelDepth depth : all_depths) {
        auto instance = loaded.instance(w, h);
        instance->connect("Source", pattern(w, h, depth, true));
        set_number(*instance, "antialias", 999);
        instance->set_abort(true);
        render(*instance, w, h, depth);
        instance->set_abort(false);
        set_number(*instance, "antialias", 1);
        render(*instance, w, h, depth);
    }
    EXPECT_TRUE(loaded.host().diagnostics().empty());
}

#ifdef QVHOST_EXE
TEST(RetroTwirlPlugin, QvhostDescribesAndRendersTheBundle)
{
    EXPECT_TRUE(qvhost_describes(QVHOST_EXE, QV_RETRO_TWIRL_BUNDLE,
                                 {"\"label\": \"QV Retro Twirl\"", "\"grouping\": \"Quorvane\"",
                                  "\"version\": [1, 2]", "\"name\": \"alternative layer\"",
                                  "\"overlay\": true"},
                                 host_parameter_names()));
    EXPECT_TRUE(qvhost_renders(QVHOST_EXE, QV_RETRO_TWIRL_BUNDLE,
                               "--set size=0.4 --set plane=40"
                               " --set 'outside x assume=mirrored image'"
                               " --set 'outside color=0,0,1,1' --set antialias=3"
                               " --set origin=0.3,0.6"));
}
#endif

}  // namespace
