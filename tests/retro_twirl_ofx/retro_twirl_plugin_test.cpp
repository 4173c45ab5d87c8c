// The libtwirl_fx bundle end to end through the test host's C entry points: what it describes,
// the regions it asks for, and renders at every depth, premultiplied and straight, in windows and
// at half resolution, with the checks a user would make by eye turned into numbers.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/plugin_end_to_end.h"

namespace {

using namespace end_to_end::test_names;

const end_to_end::PluginFacts retro_twirl = {QV_PLUGIN_BUNDLE, "QV Retro Twirl",
                                             "org.quorvane.openFX.RetroTwirl", "alternative layer",
                                             true,  // the "origin" handle
                                             "retro_twirl_ofx.log"};

// Choice indices as the host sends them (0-based).
constexpr double border_color = 0;
constexpr double mirrored_image = 1;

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

// The whole frame of `source` (width x height) rendered with the numbers set, the rest at their
// defaults.
HostImage render_numbers(LoadedBundle& loaded, const HostImage& source, int width, int height,
                         PixelDepth depth, bool premultiplied,
                         std::initializer_list<std::pair<const char*, double>> numbers)
{
    auto instance = loaded.instance(width, height);
    instance->connect("Source", source);
    for (const auto& [name, value] : numbers)
        set_number(*instance, name, value);
    return render_frame(*instance, width, height, depth, premultiplied);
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
    return depth == PixelDepth::Float ? 1e-6f : 1.001f * end_to_end::code_step(depth);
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
    EXPECT_TRUE(end_to_end::logs_a_render(retro_twirl, {"RetroTwirlFilter::render()\n"}));
}

// ---- describing ----

TEST(RetroTwirlPlugin, DescribesItsIdentityTheLayerClipAndTwentyOneDefinitionsInOrder)
{
    LoadedBundle loaded(retro_twirl.bundle);
    const testhost::ContextDescription& context =
        end_to_end::expect_described(loaded, retro_twirl, host_parameter_names());

    const double MAX = end_to_end::largest_double;
    const char* const number = kOfxParamTypeDouble;
    const char* const angle = kOfxParamDoubleTypeAngle;
    const char* const plain = kOfxParamDoubleTypePlain;
    const std::vector<end_to_end::NumberParameter> numbers = {
        {"orientation", 0, 0, 360, -MAX, MAX, number, angle},
        {"size", 0.75, 0, 5, -MAX, MAX, number, plain},
        {"repeat x", 5, -0.5, 5, -0.5, MAX, number, plain},
        {"repeat y", 5, -0.5, 5, -0.5, MAX, number, plain},
        {"origin offset x", 0, -5, 5, -MAX, MAX, number, plain},
        {"origin offset y", 0, -5, 5, -MAX, MAX, number, plain},
        {"rotation offset x", 0, -5, 5, -MAX, MAX, number, plain},
        {"rotation offset y", 0, -5, 5, -MAX, MAX, number, plain},
        {"aspect", 0, -1, 1, -1, 1, number, plain},
        {"shear axis", 0, 0, 360, -MAX, MAX, number, angle},
        {"shear strength", 0, -10, 10, -MAX, MAX, number, plain},
        {"plane", 0, 0, 360, -MAX, MAX, number, angle},
        {"z axis", 0, 0, 360, -MAX, MAX, number, angle},
        {"distance falloff", 0.2, 0, 2, 0, MAX, number, plain},
        {"falloff curve", 1.5, 0, 3, 0, MAX, number, plain},
    };
    end_to_end::expect_numbers(context, numbers);
    // Every one animates, at the top level.
    for (const end_to_end::NumberParameter& n : numbers) {
        SCOPED_TRACE(n.name);
        EXPECT_TRUE(context.param(n.name)->animates);
        EXPECT_EQ(context.param(n.name)->parent, "");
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
    EXPECT_FALSE(end_to_end::offers_overlay(retro_twirl, testhost::HostProfile::nuke()));
}

TEST(RetroTwirlPlugin, NoParameterIsEverSwitchedOff)
{
    LoadedBundle loaded(retro_twirl.bundle);
    auto instance = loaded.instance(16, 16);
    auto all_enabled = [&]() {
        for (const std::string& name : host_parameter_names())
            if (!end_to_end::enabled(*instance, name))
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
    LoadedBundle loaded(retro_twirl.bundle);
    auto instance = loaded.instance(640, 480);
    instance->connect("Source", pattern(640, 480, PixelDepth::Byte, true));
    // The layer is mapped like the source, so it is asked for over the same region.
    instance->connect("alternative layer", pattern(30, 20, PixelDepth::Byte, true));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {10.9, 5.2, 30.5, 20.7},
                                                  {0, 0, 640, 480}, retro_twirl.layer_clip));

    // A source region of definition with half-pixel edges, (-0.5, 0) to (99.5, 80): the edges
    // are truncated toward zero for both the region of interest and the output's definition.
    auto narrow = loaded.instance(100, 80, 0.5);
    HostImage wide({-1, 0, 199, 80}, PixelDepth::Float, true);
    wide.fill(0.5f, 0.5f, 0.5f, 1.0f);
    narrow->connect("Source", wide);
    EXPECT_TRUE(end_to_end::defines_region(*narrow, {0, 0, 99, 80}));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*narrow, {20, 20, 30, 30}, {0, 0, 99, 80},
                                                  retro_twirl.layer_clip));
}

// ---- renders ----

TEST(RetroTwirlPlugin, SizeOneGivesBackTheSourceAndHalfSizeRepeatsItEveryHalfFrameExactly)
{
    // The defaults with the origin at the project's centre: at "size" 1 every pixel shows its own
    // source pixel, at "size" 0.5 the source pixel twice as far from the centre, repeated, so
    // the picture repeats every half frame. Exactly, at every depth, the first and the seam
    // columns and rows included (their positions come out a rounding error beside the image's
    // edge, which must not fold them to the opposite edge).
    LoadedBundle loaded(retro_twirl.bundle);
    const int w = 64;
    const int h = 48;
    struct Case {
        double size;
        double outside;
    } cases[] = {{1.0, 2.0}, {1.0, mirrored_image}, {0.5, 2.0}};
    end_to_end::for_each_depth_and_alpha([&](PixelDepth depth, bool premultiplied) {
        const HostImage source = pattern(w, h, depth, premultiplied);
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "size " << c.size << ", outside " << c.outside);
            const HostImage out = render_numbers(
                loaded, source, w, h, depth, premultiplied,
                {{"size", c.size}, {"outside x assume", c.outside}, {"outside y assume", c.outside}});
            const int scale = c.size == 1.0 ? 1 : 2;
            auto shown = [scale](int p, int length) {
                return ((scale * (p - length / 2) + length / 2) % length + length) % length;
            };
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        ASSERT_EQ(at(out, x, y, ch), at(source, shown(x, w), shown(y, h), ch))
                            << x << "," << y << " channel " << ch;
        }
    });
}

TEST(RetroTwirlPlugin, TheTurnedSettingsTurnThePictureHalfAroundTheOrigin)
{
    LoadedBundle loaded(retro_twirl.bundle);
    const int w = 30;
    const int h = 20;
    end_to_end::for_each_depth_and_alpha([&](PixelDepth depth, bool premultiplied) {
        const HostImage source = pattern(w, h, depth, premultiplied);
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
            const HostImage out = render_frame(*instance, w, h, depth, premultiplied);
            for (int y = 1; y < h; ++y)
                for (int x = 1; x < w; ++x)
                    for (int c = 0; c < 4; ++c)
                        ASSERT_NEAR(at(out, x, y, c), at(source, w - x, h - y, c),
                                    code(depth))
                            << x << "," << y << " channel " << c;
        }
    });
}

TEST(RetroTwirlPlugin, NoTilesLeavesTheOutsideColourEverywhere)
{
    LoadedBundle loaded(retro_twirl.bundle);
    const int w = 13;
    const int h = 9;
    end_to_end::for_each_depth([&](PixelDepth depth) {
        auto instance = loaded.instance(w, h);
        instance->connect("Source", pattern(w, h, depth, true));
        set_number(*instance, "repeat x", -0.5);
        HostImage out = render_frame(*instance, w, h, depth, true);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                EXPECT_EQ(at(out, x, y, 0), 0.0f);
                EXPECT_EQ(at(out, x, y, 3), 1.0f);  // opaque black, the default
            }
        ASSERT_EQ(instance->set_value("outside color", ParamValue::rgba(0.2, 0.4, 1.0, 0.5)),
                  kOfxStatOK);
        out = render_frame(*instance, w, h, depth, false);
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(at(out, 6, 4, c), (std::vector<float>{0.2f, 0.4f, 1.0f, 0.5f})[c],
                        code(depth))
                << c;
    });
}

TEST(RetroTwirlPlugin, RepeatedImageTilesArePeriodicAcrossTheNegativeCopiesAtAnyQuarterTurn)
{
    // At "size" s a copy of the picture spans w s output pixels, so a tiled picture repeats
    // exactly with that period, across the copies left of and above the central one as across
    // those to its right and below: a sample on a whole multiple of the width or height, on
    // either side, reads the picture's first column or row.
    LoadedBundle loaded(retro_twirl.bundle);
    struct Case {
        int width;
        double size;
        int period;
    } cases[] = {{64, 0.25, 16}, {64, 0.125, 8}, {32, 0.25, 8},  {30, 1.0 / 3.0, 10},
                 {30, 0.2, 6},   {60, 1.0 / 3.0, 20}, {210, 1.0 / 3.0, 70}};
    end_to_end::for_each_depth([&](PixelDepth depth) {
        for (const Case& c : cases) {
            const int w = c.width;
            const HostImage source = pattern(w, w, depth, true);
            for (double turn : {0.0, 90.0, 180.0, 360.0}) {
                SCOPED_TRACE(::testing::Message() << w << "x" << w << ", size " << c.size
                                                  << ", orientation " << turn);
                const HostImage out = render_numbers(loaded, source, w, w, depth, true,
                                                     {{"size", c.size}, {"orientation", turn}});
                auto differs = [&](int x, int y, int x2, int y2) {
                    for (int ch = 0; ch < 4; ++ch)
                        if (at(out, x, y, ch) != at(out, x2, y2, ch))
                            return true;
                    return false;
                };
                int across = 0;
                int down = 0;
                for (int y = 0; y < w; ++y)
                    for (int x = 0; x < w; ++x) {
                        across += x + c.period < w && differs(x, y, x + c.period, y);
                        down += y + c.period < w && differs(x, y, x, y + c.period);
                    }
                EXPECT_EQ(across, 0) << "pixels unlike the one a period to their right";
                EXPECT_EQ(down, 0) << "pixels unlike the one a period below them";
            }
        }
    });
}

TEST(RetroTwirlPlugin, EveryCopyIncludesItsFirstColumnAndRowAndEndsBeforeTheNext)
{
    // The tiled area holds the central copy and "repeat" copies on each side, each with its first
    // column and row and without the next copy's: at "size" 1 and "repeat" 0 the picture itself,
    // at "repeat" -0.5 nothing. Positions here are whole pixels of the picture (the origin at
    // the centre), so every hit reads one pixel exactly; every miss shows opaque black.
    LoadedBundle loaded(retro_twirl.bundle);
    struct Case {
        int width, height;
        double size, repeat;
    } cases[] = {{6, 4, 1.0, 0.0},   {7, 5, 1.0, 0.0},   {7, 5, 1.0, -0.5},
                 {64, 48, 0.25, 1.0}, {40, 40, 0.5, 0.0}};
    end_to_end::for_each_depth_and_alpha([&](PixelDepth depth, bool premultiplied) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << ", size "
                                              << c.size << ", repeat " << c.repeat);
            const int w = c.width;
            const int h = c.height;
            const HostImage source = pattern(w, h, depth, premultiplied);
            const HostImage out = render_numbers(
                loaded, source, w, h, depth, premultiplied,
                {{"size", c.size}, {"repeat x", c.repeat}, {"repeat y", c.repeat}});
            // The picture position a pixel shows, and whether the tiles cover it.
            auto position = [&](int p, int length) {
                return (p - 0.5 * length) / c.size + 0.5 * length;
            };
            auto covered = [&](double u, int length) {
                return u >= -length * c.repeat && u < length * (1.0 + c.repeat);
            };
            auto wrapped = [](double u, int length) {
                return ((static_cast<int>(u) % length) + length) % length;
            };
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const double u = position(x, w);
                    const double v = position(y, h);
                    ASSERT_EQ(u, std::floor(u));
                    ASSERT_EQ(v, std::floor(v));
                    const bool hit = covered(u, w) && covered(v, h);
                    for (int ch = 0; ch < 4; ++ch) {
                        const float expected =
                            hit ? at(source, wrapped(u, w), wrapped(v, h), ch) : ch == 3;
                        ASSERT_EQ(at(out, x, y, ch), expected)
                            << x << "," << y << " channel " << ch << (hit ? " hit" : " miss");
                    }
                }
        }
    });
}

TEST(RetroTwirlPlugin, HalfSizeTilesThePictureByTheThreeOutsideModes)
{
    // A picture that changes across only: column x holds x / 40. At "size" 0.5 with the origin
    // on pixel 20 the central copy spans columns 10 to 29; column 10 + d shows picture column
    // 2d.
    LoadedBundle loaded(retro_twirl.bundle);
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
        const HostImage out = render_frame(*instance, w, h, PixelDepth::Float);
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
    LoadedBundle loaded(retro_twirl.bundle);
    const int w = 40;
    const int h = 30;
    auto instance = loaded.instance(w, h);
    HostImage source({0, 0, w, h}, PixelDepth::Float, true);
    source.fill(0.8f, 0.6f, 0.4f, 1.0f);
    instance->connect("Source", source);
    set_number(*instance, "plane", 55.0);
    const HostImage faded = render_frame(*instance, w, h, PixelDepth::Float);
    set_number(*instance, "distance falloff", 0.0);
    const HostImage none = render_frame(*instance, w, h, PixelDepth::Float);
    set_number(*instance, "distance falloff", 0.2);
    set_number(*instance, "falloff curve", 0.0);
    const HostImage flat = render_frame(*instance, w, h, PixelDepth::Float);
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
    LoadedBundle loaded(retro_twirl.bundle);
    const int w = 24;
    const int h = 16;
    end_to_end::for_each_depth([&](PixelDepth depth) {
        auto instance = loaded.instance(w, h);
        instance->connect("Source", pattern(w, h, depth, true));
        HostImage red({0, 0, 9, 5}, depth, true);
        red.fill(1.0f, 0.0f, 0.0f, 1.0f);
        instance->connect("alternative layer", red);
        const HostImage out = render_frame(*instance, w, h, depth);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                ASSERT_NEAR(at(out, x, y, 0), 1.0f, code(depth)) << x << "," << y;
                ASSERT_EQ(at(out, x, y, 1), 0.0f) << x << "," << y;
                ASSERT_EQ(at(out, x, y, 2), 0.0f) << x << "," << y;
            }
        instance->disconnect("alternative layer");
        const HostImage source_again = render_frame(*instance, w, h, depth);
        EXPECT_GT(at(source_again, 12, 8, 1), 0.1f);
    });
}

TEST(RetroTwirlPlugin, RandomSettingsRenderFiniteWindowsOfTheFullFrameOnAnyThreadCount)
{
    LoadedBundle loaded(retro_twirl.bundle, 1);
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    const int w = 41;
    const int h = 27;
    const OfxRectI frame_bounds{0, 0, w, h};
    const std::vector<OfxRectI> windows = {{5, 3, 17, 12}, {40, 0, 41, 27}, {0, 26, 41, 27},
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
        EXPECT_TRUE(window_render::all_finite(
            window_render::render_on_one_and_eight_threads(*instance, frame, frame_bounds)));
        EXPECT_TRUE(window_render::windows_match_frame(*instance, frame, frame_bounds, windows));
    }
}

TEST(RetroTwirlPlugin, HalfResolutionShowsTheFullFrameAtHalfTheSize)
{
    // A linear picture, every sample inside the central copy (zoomed in), turned, sheared and
    // tilted: the half-resolution render at (i, j) is the full one at (2i, 2j). (The half
    // picture holds the full one's even pixels, so a bilinear sample of either reads the same
    // line.)
    LoadedBundle loaded(retro_twirl.bundle);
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
    const HostImage full = render_frame(*full_instance, w, h, PixelDepth::Float);

    auto half_instance = loaded.instance(w, h);
    half_instance->connect("Source", linear(w / 2, h / 2, 2.0));
    settings(*half_instance);
    const HostImage half = render_frame(*half_instance, w / 2, h / 2, PixelDepth::Float, true, 0.5);
    for (int j = 0; j < h / 2; ++j)
        for (int i = 0; i < w / 2; ++i)
            for (int c = 0; c < 4; ++c)
                ASSERT_NEAR(at(half, i, j, c), at(full, 2 * i, 2 * j, c), 2e-6)
                    << i << "," << j << " channel " << c;
}

TEST(RetroTwirlPlugin, WindowsHoldTheFullFramesPixelsAtEveryDepthAndRenderScale)
{
    LoadedBundle loaded(retro_twirl.bundle);
    end_to_end::WindowsRun run;
    run.source = {0, 0, 36, 24};
    // A layer of another size, mapped in the source's place: every window needs all of it too.
    run.layer = {0, 0, 17, 31};
    run.windows = {{7, 5, 20, 13}, {-3, 10, 9, 30}, {35, 0, 36, 1}, {-5, -5, 50, 40}};
    run.windows_at_full_size = true;
    run.variants = {0, 1};  // without the layer, with it
    run.picture = [](const OfxRectI& bounds, PixelDepth depth, bool premultiplied) {
        return pattern(bounds.x2, bounds.y2, depth, premultiplied);
    };
    run.layer_picture = run.picture;
    run.with_layer = [](int variant) { return variant == 1; };
    run.set = [](testhost::Instance& instance, int) {
        set_number(instance, "size", 0.6);
        set_number(instance, "orientation", 25.0);
        set_number(instance, "plane", 40.0);
        set_number(instance, "shear strength", 0.4);
        set_number(instance, "outside y assume", mirrored_image);
        set_number(instance, "antialias", 2);
    };
    end_to_end::expect_windows_match_at_every_depth_and_scale(loaded, retro_twirl, run);
}

TEST(RetroTwirlPlugin, ExtremeValuesAndOddSizesGiveFiniteOutputWithoutFaults)
{
    LoadedBundle loaded(retro_twirl.bundle);
    end_to_end::ExtremeRun run;
    run.sizes = {{1, 1}, {1, 5}, {5, 1}, {3, 2}};
    run.prepare = [](testhost::Instance& instance, int w, int h, PixelDepth depth,
                     const end_to_end::ExtremeCase& c) {
        // A million sub-samples a pixel: one small frame per depth is enough.
        if (std::string(c.what) == "antialias 999" && w * h != 6)
            return false;
        instance.connect("Source", pattern(w, h, depth, true));
        set_number(instance, "plane", 30.0);  // a case's own plane replaces it
        return true;
    };
    end_to_end::expect_finite_at_extremes(
        loaded,
        {
            {"size 0", {{"size", 0.0}}},
            {"huge size", {{"size", 1e9}}},
            {"tiny size", {{"size", 1e-300}}},
            {"huge repeat", {{"repeat x", 1e6}}},
            {"repeat at the limit", {{"repeat y", end_to_end::largest_double}}},
            {"plane on its edge", {{"plane", 90.0}}},
            {"plane at 270", {{"plane", 270.0}}},
            {"huge orientation", {{"orientation", 1e300}}},
            {"aspect 1", {{"aspect", 1.0}}},
            {"aspect -1", {{"aspect", -1.0}}},
            {"huge shear", {{"shear strength", 1e300}}},
            {"huge offsets", {{"origin offset x", 1e300}}},
            {"huge rotation offset", {{"rotation offset y", -1e300}}},
            {"huge falloff", {{"distance falloff", 1e300}}},
            {"huge curve", {{"falloff curve", 1e300}}},
            {"antialias 999", {{"antialias", 999}}},
        },
        run);
    // A colour far beyond full scale and an origin far off the frame.
    end_to_end::for_each_depth_and_size(run.sizes, [&](PixelDepth depth, int w, int h) {
        auto instance = loaded.instance(w, h);
        instance->connect("Source", pattern(w, h, depth, true));
        set_parameter(*instance, "outside color", ParamValue::rgba(1e300, -1e300, 2, 1e300));
        set_parameter(*instance, "origin", ParamValue::point(1e12, -1e12));
        EXPECT_TRUE(window_render::all_finite(render_frame(*instance, w, h, depth)));
    });
}

TEST(RetroTwirlPlugin, AnAbortedRenderSucceedsAndLeaksNothing)
{
    // Aborted at "antialias" 999; the next frame at 1.
    LoadedBundle loaded(retro_twirl.bundle);
    end_to_end::expect_renders_after_an_abort(
        loaded, 48, 32,
        [](testhost::Instance& instance, PixelDepth depth) {
            instance.connect("Source", pattern(48, 32, depth, true));
            set_number(instance, "antialias", 999);
        },
        [](testhost::Instance& instance) { set_number(instance, "antialias", 1); });
}

TEST(RetroTwirlPlugin, QvhostDescribesAndRendersTheBundle)
{
    EXPECT_TRUE(end_to_end::qvhost_describes(QVHOST_EXE, retro_twirl, host_parameter_names()));
    EXPECT_TRUE(qvhost_renders(QVHOST_EXE, retro_twirl.bundle,
                               "--set size=0.4 --set plane=40"
                               " --set 'outside x assume=mirrored image'"
                               " --set 'outside color=0,0,1,1' --set antialias=3"
                               " --set origin=0.3,0.6"));
}

// The sub-samples' means land a rounding hair below whole codes (an opaque 1920 x 1080 picture
// came out with alpha 254 on 83,250 pixels at the defaults, 123,575 at plane 30, antialias 2);
// the store takes them for the whole code.
TEST(RetroTwirlPlugin, AnOpaquePictureStaysOpaqueAndSizeOneKeepsAUniformColour)
{
    LoadedBundle loaded(retro_twirl.bundle);
    const std::vector<std::pair<const char*, double>> tilted = {{"plane", 30}, {"antialias", 2}};
    end_to_end::expect_opaque_stays_opaque(loaded, {{"defaults", 320, 180, {}},
                                                    {"defaults", 1920, 1080, {}},
                                                    {"plane 30, antialias 2", 320, 180, tilted},
                                                    {"plane 30, antialias 2", 1920, 1080, tilted}});
    end_to_end::expect_uniform_stays_uniform(
        loaded, {{"size 1", 320, 180, {{"size", 1}}},
                 {"size 1, antialias 2", 320, 180, {{"size", 1}, {"antialias", 2}}}});
}

TEST(RetroTwirlPlugin, RendersInAnMltLikeHostAsInTheGenericHostWithStraightImages)
{
    end_to_end::expect_mlt_profile_renders_like_generic_straight(retro_twirl, QVHOST_EXE,
                                                                 {{"antialias", 2}});
}

}  // namespace
