// The libsmear_fx bundle end to end through the test host's C entry points: what it describes,
// the enabled-state rule, and renders at every depth, premultiplied and straight, at render
// scale 0.5 and in windows of the frame, with the checks a user would make by eye as numbers.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/box_blur_ofx/abberation_reference.h"
#include "tests/common/plugin_end_to_end.h"

namespace {

using namespace end_to_end::test_names;
using end_to_end::enabled;

constexpr const char* layer_clip = "offset layer";
const end_to_end::PluginFacts box_blur = {QV_PLUGIN_BUNDLE, "QV Box Blur",
                                          "org.quorvane.openFX.BoxBlur", layer_clip,
                                          false,  // no point parameter, so no handle
                                          "box_blur_ofx.log"};

const std::vector<std::string>& parameter_names()
{
    static const std::vector<std::string> names = {
        "radius", "aspect", "gama correction", "outside x assume", "outside y assume", "mode",
        "invert gradient x", "invert gradient y", "offset channel", "focus"};
    return names;
}

// ---- the log ----

// First in the file: the log finds its folder when the library is first loaded.
TEST(BoxBlurPlugin, WritesItsLogOnlyIntoAnExistingFileUnderItsOwnName)
{
    EXPECT_TRUE(end_to_end::logs_a_render(box_blur, {"BoxBlurEffect<Src, Out>::render()\n"}));
}

// ---- describing ----

TEST(BoxBlurPlugin, DescribesItsIdentityTheLayerClipAndTenParametersInOrder)
{
    LoadedBundle loaded(box_blur.bundle);
    const testhost::ContextDescription& context =
        end_to_end::expect_described(loaded, box_blur, parameter_names());
    for (const testhost::ParamDescription& p : context.params)
        if (p.type != kOfxParamTypePage) {
            EXPECT_EQ(p.label, p.name);
        }

    end_to_end::expect_numbers(context, {
                                            {"radius", 5.0, 0.0, 100.0, 0.0, end_to_end::largest_double},
                                            {"aspect", 0.0, -1.0, 1.0, -1.0, 1.0},
                                            {"focus", 0.0, 0.0, 255.0, -9999.0, 9999.0},
                                        });
    struct Choice {
        const char* name;
        std::vector<std::string> options;
    } choices[] = {
        {"outside x assume", {"border color", "mirrored image", "repeated image"}},
        {"outside y assume", {"border color", "mirrored image", "repeated image"}},
        {"mode", {"normal", "abberative"}},
        {"offset channel",
         {"luminance", "alpha channel", "red channel", "green channel", "blue channel"}},
    };
    for (const Choice& c : choices) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(context.param(c.name)->type, kOfxParamTypeChoice);
        EXPECT_EQ(context.param(c.name)->options, c.options);
        EXPECT_EQ(context.param(c.name)->default_numbers, std::vector<double>{0.0});
    }
    EXPECT_EQ(context.param("gama correction")->type, kOfxParamTypeBoolean);
    EXPECT_EQ(context.param("gama correction")->default_numbers, std::vector<double>{1.0});
    EXPECT_EQ(context.param("invert gradient x")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("invert gradient y")->default_numbers, std::vector<double>{0.0});
}

// ---- enabled states ----

TEST(BoxBlurPlugin, InvertSwitchesFollowTheModeAndLayerSettingsFollowTheLayer)
{
    LoadedBundle loaded(box_blur.bundle);
    auto instance = loaded.instance(16, 16);
    // Until the first change every parameter shows its definition's state.
    for (const std::string& name : parameter_names())
        EXPECT_TRUE(enabled(*instance, name.c_str())) << name;

    set_number(*instance, "radius", 7.0);  // any change applies the whole rule
    EXPECT_FALSE(enabled(*instance, "invert gradient x"));
    EXPECT_FALSE(enabled(*instance, "invert gradient y"));
    EXPECT_FALSE(enabled(*instance, "offset channel"));
    EXPECT_FALSE(enabled(*instance, "focus"));
    for (const char* name : {"radius", "aspect", "gama correction", "outside x assume",
                             "outside y assume", "mode"})
        EXPECT_TRUE(enabled(*instance, name)) << name;

    set_number(*instance, "mode", 1);  // "abberative"
    EXPECT_TRUE(enabled(*instance, "invert gradient x"));
    EXPECT_TRUE(enabled(*instance, "invert gradient y"));
    EXPECT_FALSE(enabled(*instance, "focus"));

    instance->connect(layer_clip, picture(16, 16, PixelDepth::Float));
    EXPECT_TRUE(enabled(*instance, "offset channel"));
    EXPECT_TRUE(enabled(*instance, "focus"));
    set_number(*instance, "mode", 0);
    EXPECT_FALSE(enabled(*instance, "invert gradient x"));
    EXPECT_TRUE(enabled(*instance, "focus"));
    instance->disconnect(layer_clip);
    EXPECT_FALSE(enabled(*instance, "offset channel"));
    EXPECT_FALSE(enabled(*instance, "focus"));
}

// ---- regions ----

TEST(BoxBlurPlugin, AsksForTheWholeSourceAndLayerWhateverTheWindow)
{
    LoadedBundle loaded(box_blur.bundle);
    auto instance = loaded.instance(40, 30);
    instance->connect("Source", picture(40, 30, PixelDepth::Float));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {5.5, 6.0, 12.0, 9.2},
                                                  {0, 0, 40, 30}, layer_clip));
    instance->connect(layer_clip, picture({-4, 3, 20, 50}, PixelDepth::Float));
    EXPECT_TRUE(end_to_end::asks_for_whole_source(*instance, {5.5, 6.0, 12.0, 9.2},
                                                  {0, 0, 40, 30}, layer_clip));
}

// ---- renders ----

TEST(BoxBlurPlugin, AUniformPictureStaysUniformInEveryModeEdgeModeAndDepth)
{
    LoadedBundle loaded(box_blur.bundle);
    const int w = 21;
    const int h = 13;
    for (PixelDepth depth : all_depths)
        for (int mode : {0, 1})
            for (int edge : {0, 1, 2})
                for (bool layer : {false, true}) {
                    SCOPED_TRACE(::testing::Message()
                                 << testhost::ofx_depth_name(depth) << " mode " << mode
                                 << " edge " << edge << " layer " << layer);
                    auto instance = loaded.instance(w, h);
                    const HostImage source = end_to_end::uniform_picture(w, h, depth, 0.6f, 0.3f, 0.2f, 1.0f);
                    instance->connect("Source", source);
                    if (layer)
                        instance->connect(layer_clip, picture(w, h, depth));
                    set_number(*instance, "mode", mode);
                    set_number(*instance, "outside x assume", edge);
                    set_number(*instance, "outside y assume", 2 - edge);
                    set_number(*instance, "radius", 9.5);
                    const HostImage out = render_frame(*instance, w, h, depth);
                    const float tolerance = depth == PixelDepth::Float ? 1e-5f : 0.0f;
                    for (int y = 0; y < h; ++y)
                        for (int x = 0; x < w; ++x)
                            for (int c = 0; c < 4; ++c)
                                ASSERT_NEAR(out.sample(x, y, c), source.sample(x, y, c), tolerance)
                                    << x << "," << y << " channel " << c;
                }
}

TEST(BoxBlurPlugin, RadiusZeroIsTheIdentityAtFloatWithoutGammaCorrection)
{
    LoadedBundle loaded(box_blur.bundle);
    const int w = 17;
    const int h = 9;
    auto instance = loaded.instance(w, h);
    const HostImage source = picture(w, h, PixelDepth::Float, true, false);
    instance->connect("Source", source);
    set_number(*instance, "radius", 0.0);
    set_number(*instance, "gama correction", 0);
    const HostImage out = render_frame(*instance, w, h, PixelDepth::Float);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                ASSERT_EQ(out.sample(x, y, c), source.sample(x, y, c)) << x << "," << y;
}

// The samples of `out` unlike `source`'s, and the first of them.
std::string unlike_samples(const HostImage& out, const HostImage& source, int w, int h)
{
    int count = 0;
    std::string first;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                if (out.sample(x, y, c) != source.sample(x, y, c) && count++ == 0)
                    first = ::testing::PrintToString(x) + "," + ::testing::PrintToString(y) +
                            " channel " + ::testing::PrintToString(c) + ": " +
                            ::testing::PrintToString(out.sample(x, y, c)) + " for " +
                            ::testing::PrintToString(source.sample(x, y, c));
    return count == 0 ? std::string()
                      : ::testing::PrintToString(count) + " samples, the first at " + first;
}

// The integer depths' full scale, and the first code on the Rec. 709 decode's power branch: the
// codes just below it decode higher than those just above it at 16 bits (the branches overlap), so
// a mean there has two codes it could encode to.
int full_scale(PixelDepth depth) { return depth == PixelDepth::Byte ? 255 : 65535; }
int first_power_code(PixelDepth depth) { return depth == PixelDepth::Byte ? 21 : 5309; }

// The three blurs: the plain one, the aberration, and the plain one with a box per pixel from
// the offset layer (a picture of its own, so the boxes differ from pixel to pixel).
struct Blur {
    const char* name;
    int mode;
    bool layer;
};
constexpr Blur blurs[] = {
    {"normal", 0, false}, {"abberative", 1, false}, {"offset layer", 0, true}};

void choose_blur(testhost::Instance& instance, const Blur& blur, int w, int h, PixelDepth depth)
{
    set_number(instance, "mode", blur.mode);
    if (blur.layer)
        instance.connect(layer_clip, picture(w, h, depth, true, false));
}

// A picture of codes at `alpha`, straight or premultiplied: red sweeps the colours whose
// premultiplied value passes the switch between the transfer's branches (where the 16-bit branches
// overlap), green spreads over the whole scale, blue is alpha's complement of red.
HostImage switch_sweep(int w, int h, PixelDepth depth, bool premultiplied, int alpha)
{
    const int max = full_scale(depth);
    const int top = premultiplied ? alpha : max;
    const int centre = premultiplied
                           ? first_power_code(depth)
                           : int(std::lround(double(first_power_code(depth)) * max / alpha));
    HostImage image({0, 0, w, h}, depth, premultiplied);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int k = y * w + x;
            const int r = std::clamp(centre - w * h / 2 + k, 0, top);
            const int codes[4] = {r, (k * 61 + 7) % (top + 1), top - r, alpha};
            for (int c = 0; c < 4; ++c)
                image.set_sample(x, y, c, float(codes[c]) / float(max));
        }
    return image;
}

// Faint pixels beside opaque white, as a checkerboard: colours over the whole scale at the least
// alpha (straight; premultiplied, 0 and 1), in rows and columns whose sums are large.
HostImage faint_beside_white(int w, int h, PixelDepth depth, bool premultiplied)
{
    const int max = full_scale(depth);
    HostImage image({0, 0, w, h}, depth, premultiplied);
    image.fill(1.0f, 1.0f, 1.0f, 1.0f);
    const int top = premultiplied ? 1 : max;
    for (int y = 0; y < h; ++y)
        for (int x = y % 2; x < w; x += 2) {
            const int k = (y * w + x) / 2;
            for (int c = 0; c < 3; ++c)
                image.set_sample(x, y, c, float((k * 997 + c * 131) % (top + 1)) / float(max));
            image.set_sample(x, y, 3, 1.0f / float(max));
        }
    return image;
}

// At 8 and 16 bits each code goes through the decode and back through the encode: radius 0 must
// give every code back in every blur, with or without gamma correction, whatever the alpha and
// its handling. A table over blur x depth x gamma correction x premultiplied or straight x
// picture: smooth colours opaque and semi-transparent, the sweeps across the branch switch at
// full, nearly full, half and the least alpha, and faint colours beside white.
TEST(BoxBlurPlugin, RadiusZeroGivesThePictureBackAtEightAndSixteenBits)
{
    LoadedBundle loaded(box_blur.bundle);
    const int w = 64;
    const int h = 64;
    for (const Blur& blur : blurs)
        for (PixelDepth depth : {PixelDepth::Byte, PixelDepth::Short})
            for (int gamma : {0, 1})
                for (bool premultiplied : {true, false}) {
                    const int max = full_scale(depth);
                    std::vector<std::pair<std::string, HostImage>> pictures = {
                        {"opaque", picture(w, h, depth, premultiplied, true)},
                        {"semi-transparent", picture(w, h, depth, premultiplied, false)}};
                    for (int alpha : {max, max - 1, max / 2, 1})
                        pictures.emplace_back("switch sweep at alpha " + std::to_string(alpha),
                                              switch_sweep(w, h, depth, premultiplied, alpha));
                    pictures.emplace_back("faint beside white",
                                          faint_beside_white(w, h, depth, premultiplied));
                    for (const auto& [name, source] : pictures) {
                        SCOPED_TRACE(::testing::Message()
                                     << blur.name << " " << testhost::ofx_depth_name(depth)
                                     << " gamma correction " << gamma
                                     << (premultiplied ? " premultiplied " : " straight ") << name);
                        auto instance = loaded.instance(w, h);
                        instance->connect("Source", source);
                        choose_blur(*instance, blur, w, h, depth);
                        set_number(*instance, "radius", 0.0);
                        set_number(*instance, "gama correction", gamma);
                        const HostImage out = render_frame(*instance, w, h, depth, premultiplied);
                        EXPECT_EQ(unlike_samples(out, source, w, h), "");
                    }
                }
    // qvhost's pattern (full scale, black, an alpha ramp), premultiplied.
    for (const Blur& blur : blurs)
        for (PixelDepth depth : {PixelDepth::Byte, PixelDepth::Short})
            for (int gamma : {0, 1}) {
                SCOPED_TRACE(::testing::Message() << blur.name << " pattern "
                                                  << testhost::ofx_depth_name(depth)
                                                  << " gamma correction " << gamma);
                auto instance = loaded.instance(w, h);
                const HostImage source = end_to_end::test_pattern(w, h, depth);
                instance->connect("Source", source);
                choose_blur(*instance, blur, w, h, depth);
                set_number(*instance, "radius", 0.0);
                set_number(*instance, "gama correction", gamma);
                EXPECT_EQ(unlike_samples(render_frame(*instance, w, h, depth), source, w, h), "");
            }
}

// A mean of equal values is that value: a uniform colour, full scale included, blurs to itself in
// every blur, straight or premultiplied, also where its premultiplied value lies where the
// 16-bit branches overlap (the colours are straight codes, premultiplied for a premultiplied
// source).
TEST(BoxBlurPlugin, AUniformColourBlursToItselfAtEightAndSixteenBits)
{
    LoadedBundle loaded(box_blur.bundle);
    const int w = 23;
    const int h = 15;
    struct Colour {
        int r, g, b, a;
    };
    const std::vector<Colour> byte_colours = {{200, 17, 90, 255}, {255, 255, 255, 255},
                                              {1, 21, 254, 255},  {127, 64, 255, 120},
                                              {21, 20, 22, 254},  {42, 40, 44, 127},
                                              {255, 21, 0, 1}};
    const std::vector<Colour> short_colours = {
        {51400, 4369, 23130, 65535}, {65535, 65535, 65535, 65535}, {257, 5397, 65278, 65535},
        {32768, 16384, 65535, 30840}, {5307, 3360, 5324, 65534},   {10618, 10586, 10648, 32767},
        {65535, 5309, 0, 1}};
    for (const Blur& blur : blurs)
        for (PixelDepth depth : {PixelDepth::Byte, PixelDepth::Short})
            for (int gamma : {0, 1})
                for (bool premultiplied : {true, false})
                    for (const Colour& colour :
                         depth == PixelDepth::Byte ? byte_colours : short_colours)
                        for (double radius : {0.0, 1.0, 2.5, 9.5, 40.0, 50.0}) {
                            const int max = full_scale(depth);
                            auto code = [&](int c) {
                                return premultiplied ? int(std::lround(double(c) * colour.a / max))
                                                     : c;
                            };
                            const int codes[4] = {code(colour.r), code(colour.g), code(colour.b),
                                                  colour.a};
                            SCOPED_TRACE(::testing::Message()
                                         << blur.name << " "
                                         << testhost::ofx_depth_name(depth) << " gamma correction "
                                         << gamma
                                         << (premultiplied ? " premultiplied " : " straight ")
                                         << codes[0] << "," << codes[1] << "," << codes[2] << ","
                                         << codes[3] << " radius " << radius);
                            HostImage source({0, 0, w, h}, depth, premultiplied);
                            source.fill(float(codes[0]) / max, float(codes[1]) / max,
                                        float(codes[2]) / max, float(codes[3]) / max);
                            auto instance = loaded.instance(w, h);
                            instance->connect("Source", source);
                            choose_blur(*instance, blur, w, h, depth);
                            set_number(*instance, "radius", radius);
                            set_number(*instance, "gama correction", gamma);
                            EXPECT_EQ(unlike_samples(render_frame(*instance, w, h, depth,
                                                                  premultiplied),
                                                     source, w, h),
                                      "");
                        }
}

TEST(BoxBlurPlugin, AspectOneBlursOnlyAlongXAndMinusOneOnlyAlongY)
{
    LoadedBundle loaded(box_blur.bundle);
    const int w = 24;
    const int h = 16;
    // Uniform rows (each row its own colour), and uniform columns.
    HostImage rows({0, 0, w, h}, PixelDepth::Float, true);
    HostImage columns({0, 0, w, h}, PixelDepth::Float, true);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float a = float(y % 5) / 4.0f;
            const float b = float(x % 7) / 6.0f;
            for (int c = 0; c < 3; ++c) {
                rows.set_sample(x, y, c, a);
                columns.set_sample(x, y, c, b);
            }
            rows.set_sample(x, y, 3, 1.0f);
            columns.set_sample(x, y, 3, 1.0f);
        }
    for (int mode : {0, 1}) {
        struct Case {
            double aspect;
            const HostImage* unchanged;
            const HostImage* blurred;
        } cases[] = {{1.0, &rows, &columns}, {-1.0, &columns, &rows}};
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " aspect " << c.aspect);
            auto instance = loaded.instance(w, h);
            set_number(*instance, "mode", mode);
            set_number(*instance, "aspect", c.aspect);
            set_number(*instance, "radius", 4.0);
            instance->connect("Source", *c.unchanged);
            const HostImage same = render_frame(*instance, w, h, PixelDepth::Float);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    ASSERT_NEAR(same.sample(x, y, 0), c.unchanged->sample(x, y, 0), 1e-5f);
            instance->connect("Source", *c.blurred);
            const HostImage changed = render_frame(*instance, w, h, PixelDepth::Float);
            double difference = 0.0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    difference += std::fabs(changed.sample(x, y, 0) - c.blurred->sample(x, y, 0));
            EXPECT_GT(difference, 1.0);
        }
    }
}

// The extent along a row and a column through a dot: pixels the dot reaches.
std::pair<int, int> spread(const HostImage& out, int dot_x, int dot_y)
{
    int along_x = 0;
    int along_y = 0;
    const OfxRectI& b = out.bounds();
    for (int x = b.x1; x < b.x2; ++x)
        along_x += out.sample(x, dot_y, 3) > 1e-6f;
    for (int y = b.y1; y < b.y2; ++y)
        along_y += out.sample(dot_x, y, 3) > 1e-6f;
    return {along_x, along_y};
}

TEST(BoxBlurPlugin, RenderScaleHalfHalvesTheBlurAndPixelAspectTwoHalvesItAlongX)
{
    LoadedBundle loaded(box_blur.bundle);
    {
        // A 41 x 41 picture at render scale 0.5 (a 82 x 82 frame), radius 12 canonical: 6 pixels
        // each way, 13 pixels across. The same picture at full scale and radius 6 renders the
        // same bits.
        auto instance = loaded.instance(82, 82);
        instance->connect("Source",
                          end_to_end::white_dot(41, 41, 20, 20, PixelDepth::Float, false));
        set_number(*instance, "radius", 12.0);
        set_number(*instance, "gama correction", 0);
        const HostImage half =
            render_frame(*instance, 41, 41, PixelDepth::Float, true, 0.5);
        EXPECT_EQ(spread(half, 20, 20), (std::pair<int, int>{13, 13}));
        set_number(*instance, "radius", 6.0);
        const HostImage full = render_frame(*instance, 41, 41, PixelDepth::Float);
        ASSERT_EQ(half.byte_count(), full.byte_count());
        EXPECT_EQ(std::memcmp(half.data(), full.data(), std::size_t(full.byte_count())), 0);
    }
    {
        // Pixel aspect 2: a pixel is two canonical units wide, so radius 8 spreads 4 pixels
        // across and 8 down.
        auto instance = loaded.instance(41, 41, 2.0);
        instance->connect("Source",
                          end_to_end::white_dot(41, 41, 20, 20, PixelDepth::Float, false));
        set_number(*instance, "radius", 8.0);
        const HostImage out = render_frame(*instance, 41, 41, PixelDepth::Float);
        EXPECT_EQ(spread(out, 20, 20), (std::pair<int, int>{9, 17}));
    }
}

TEST(BoxBlurPlugin, ALayerAtFocusLeavesThePictureAndAnUnconnectedLayerIsInert)
{
    LoadedBundle loaded(box_blur.bundle);
    const int w = 19;
    const int h = 11;
    end_to_end::for_each_depth([&](PixelDepth depth) {
        auto instance = loaded.instance(w, h);
        const HostImage source = picture(w, h, depth);
        instance->connect("Source", source);
        set_number(*instance, "gama correction", 0);
        set_number(*instance, "radius", 30.0);
        set_number(*instance, "offset channel", 1);  // "alpha channel"
        set_number(*instance, "focus", 102.0);       // 0.4 of full scale
        instance->connect(layer_clip, end_to_end::uniform_picture(w, h, depth, 0.0f, 0.0f, 0.0f, 0.4f));
        const HostImage out = render_frame(*instance, w, h, depth);
        // The stored alpha is 102/255 at 8 bits and close to 0.4 elsewhere: boxes of at most a
        // fraction of a pixel, so the picture comes back within a code.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    ASSERT_NEAR(out.sample(x, y, c), source.sample(x, y, c),
                                std::max(end_to_end::code_step(depth), 2e-3f))
                        << x << "," << y;
        // Without the layer, focus and offset channel do nothing: any values render alike.
        instance->disconnect(layer_clip);
        const HostImage plain = render_frame(*instance, w, h, depth);
        set_number(*instance, "focus", -9999.0);
        set_number(*instance, "offset channel", 4);
        const HostImage again = render_frame(*instance, w, h, depth);
        EXPECT_EQ(std::memcmp(plain.data(), again.data(), std::size_t(plain.byte_count())), 0);
    });
}

TEST(BoxBlurPlugin, TheChromaticModeFringesAWhiteDot)
{
    LoadedBundle loaded(box_blur.bundle);
    const int w = 41;
    const int h = 41;
    auto instance = loaded.instance(w, h);
    instance->connect("Source", end_to_end::white_dot(w, h, 20, 20));
    set_number(*instance, "mode", 1);
    set_number(*instance, "radius", 6.0);
    set_number(*instance, "aspect", 1.0);
    set_number(*instance, "gama correction", 0);
    auto balance = [&]() {
        // Red minus blue, right of the dot minus left of it, along its row.
        const HostImage out = render_frame(*instance, w, h, PixelDepth::Float);
        double right = 0.0;
        double left = 0.0;
        for (int x = 0; x < w; ++x) {
            const double tint = out.sample(x, 20, 0) - out.sample(x, 20, 2);
            (x > 20 ? right : left) += x == 20 ? 0.0 : tint;
        }
        return right - left;
    };
    EXPECT_GT(balance(), 0.1);
    set_number(*instance, "invert gradient x", 1);
    EXPECT_LT(balance(), -0.1);
}

// A 16-bit view of a test host image, as the render entry makes one.
PixelArray<Pixel16> view_of(const HostImage& image)
{
    ImageDescriptor d;
    d.data = const_cast<unsigned char*>(image.data());
    d.width = d.frame_width = image.width();
    d.height = d.frame_height = image.height();
    d.row_bytes = image.row_bytes();
    d.bits = 16;
    d.valid = true;
    d.premultiplied = image.premultiplied();
    return view_from_descriptor<Pixel16>(d);
}

TEST(BoxBlurPlugin, AChromaticBoxFiftyPictureLengthsLongRendersItsFullArithmetic)
{
    // 120 x 80 at radius 3000 in every edge mode, 16 bits: the render is the arithmetic of sum
    // rows as long as the box, within a step of the tables (a box limited to eight picture
    // lengths was up to thousands of codes away).
    LoadedBundle loaded(box_blur.bundle);
    const int w = 120;
    const int h = 80;
    const HostImage source = picture(w, h, PixelDepth::Short);
    for (int edge : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "edge " << edge);
        auto instance = loaded.instance(w, h);
        instance->connect("Source", source);
        set_number(*instance, "mode", 1);
        set_number(*instance, "radius", 3000.0);
        set_number(*instance, "outside x assume", edge);
        set_number(*instance, "outside y assume", edge);
        const HostImage out = render_frame(*instance, w, h, PixelDepth::Short);
        HostImage expected({0, 0, w, h}, PixelDepth::Short, out.premultiplied());
        BoxBlurFilterSettings s;
        s.radius_x = s.radius_y = 3000.0;
        s.outside_x = s.outside_y = edge + 1;
        unlimited_abberation_blur(view_of(source), view_of(expected), s);
        double largest = 0.0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c)
                    largest = std::max(largest, std::fabs(double(out.sample(x, y, c)) -
                                                          expected.sample(x, y, c)));
        EXPECT_LE(largest * 65535.0, 9.0);
    }
}

TEST(BoxBlurPlugin, ExtremeValuesAndOddSizesFinishQuicklyWithFiniteOutput)
{
    LoadedBundle loaded(box_blur.bundle);
    const double largest = end_to_end::largest_double;
    const std::vector<end_to_end::ExtremeCase> cases = {
        {"radius 1e6", {{"radius", 1e6}, {"focus", 0.0}, {"mode", 0}}},
        {"radius 1e6 chromatic", {{"radius", 1e6}, {"focus", 0.0}, {"mode", 1}}},
        {"focus 9999", {{"radius", 20.0}, {"focus", 9999.0}, {"mode", 0}}},
        {"focus -9999 chromatic", {{"radius", 20.0}, {"focus", -9999.0}, {"mode", 1}}},
        {"largest radius", {{"radius", largest}, {"focus", 9999.0}, {"mode", 0}}},
    };
    for (bool layer : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "layer " << layer);
        end_to_end::ExtremeRun run;
        run.sizes = {{1, 1}, {1, 9}, {9, 1}, {33, 20}};
        run.premultiplied = false;
        run.max_seconds = 2.0;
        run.prepare = [layer](testhost::Instance& instance, int w, int h, PixelDepth depth,
                              const end_to_end::ExtremeCase&) {
            instance.connect("Source", picture(w, h, depth, false, false));
            // A layer of another size, placed off the picture.
            if (layer)
                instance.connect(layer_clip,
                                 picture({-3, 2, 7 + w / 2, 5 + h}, depth, true, false));
            return true;
        };
        end_to_end::expect_finite_at_extremes(loaded, cases, run);
    }
}

TEST(BoxBlurPlugin, RandomSettingsRenderAWindowAsTheFullFrameDoesAndAlikeOnAnyThreads)
{
    LoadedBundle loaded(box_blur.bundle, 1);
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(kOfxImageEffectContextFilter);
    const int w = 37;
    const int h = 26;
    for (std::uint32_t seed = 1; seed <= 12; ++seed) {
        const PixelDepth depth = all_depths[seed % 3];
        const bool premultiplied = seed % 4 != 1;
        auto instance = loaded.instance(w, h);
        instance->connect("Source", picture(w, h, depth, premultiplied, false));
        if (seed % 2 == 0)
            instance->connect(layer_clip, picture({-4, 3, w - 6, h + 2}, depth, true, false));
        const std::string settings = window_render::set_random_parameters(*instance, context, seed);
        SCOPED_TRACE(::testing::Message() << "seed " << seed << ", "
                                          << testhost::ofx_depth_name(depth) << " premultiplied "
                                          << premultiplied << "\n"
                                          << settings);
        const window_render::Frame frame{depth, premultiplied, 1.0};
        const HostImage full =
            window_render::render_on_one_and_eight_threads(*instance, frame, {0, 0, w, h});
        EXPECT_TRUE(window_render::all_finite(full));
        const OfxRectI window{int(seed % 9), int(seed % 7), w / 2 + int(seed),
                              h / 2 + int(seed % 5)};
        EXPECT_TRUE(window_render::windows_match_frame(*instance, frame, {0, 0, w, h}, {window}));
    }
}

TEST(BoxBlurPlugin, EveryDepthAlphaStateBoundsAndScaleRendersWindowsAsTheFrame)
{
    // One row per case: depth x premultiplication x picture bounds (at the origin or offset) x
    // render scale (the source handed over at that scale, as a host does). The blur keeps the
    // picture's mean colour, so each output's mean stays close to the source's, and a window
    // offset into the frame holds exactly the frame's pixels there.
    LoadedBundle loaded(box_blur.bundle);
    const OfxRectI bounds[] = {{0, 0, 30, 22}, {-8, 6, 24, 28}};
    for (PixelDepth depth : all_depths)
        for (bool premultiplied : {true, false})
            for (const OfxRectI& b : bounds)
                for (double scale : {1.0, 0.5}) {
                    SCOPED_TRACE(::testing::Message()
                                 << testhost::ofx_depth_name(depth) << " premultiplied "
                                 << premultiplied << " at " << b.x1 << "," << b.y1 << " scale "
                                 << scale);
                    auto instance = loaded.instance(60, 44);
                    window_render::connect_at_scale(*instance, "Source",
                                                    picture(b, depth, premultiplied, true), scale);
                    instance->connect(layer_clip, picture(b, depth, true, false));
                    set_number(*instance, "outside x assume", 2);
                    set_number(*instance, "outside y assume", 1);
                    set_number(*instance, "gama correction", 0);
                    set_number(*instance, "mode", premultiplied ? 0 : 1);
                    const OfxRectI frame{int(b.x1 * scale), int(b.y1 * scale),
                                         int(b.x2 * scale), int(b.y2 * scale)};
                    const window_render::Frame at{depth, premultiplied, scale};
                    const HostImage out = window_render::render(*instance, at, frame);
                    const HostImage source = picture(b, depth, premultiplied, true);
                    for (int c = 0; c < 4; ++c) {
                        double in_mean = 0.0;
                        double out_mean = 0.0;
                        for (int y = b.y1; y < b.y2; ++y)
                            for (int x = b.x1; x < b.x2; ++x)
                                in_mean += source.sample(x, y, c) / ((b.x2 - b.x1) * (b.y2 - b.y1));
                        for (int y = frame.y1; y < frame.y2; ++y)
                            for (int x = frame.x1; x < frame.x2; ++x)
                                out_mean += out.sample(x, y, c) /
                                            ((frame.x2 - frame.x1) * (frame.y2 - frame.y1));
                        EXPECT_NEAR(out_mean, in_mean, 0.03) << "channel " << c;
                    }
                    const OfxRectI window{frame.x1 + 3, frame.y1 + 2, frame.x2 + 4, frame.y2 - 3};
                    EXPECT_TRUE(window_render::window_matches_frame(*instance, at, frame, window));
                }
}

TEST(BoxBlurPlugin, WindowsAtAnyEdgeGetTheFarSideOfThePictureAsTheFrameDoes)
{
    // A box wider than the window, and edges that bring pixels from the far side of the picture
    // ("mirrored image" beyond the opposite edge for a box longer than the picture, "repeated
    // image" straight from it): a window holds the frame's pixels only when it is handed the
    // whole source, not just the part of it under the window.
    LoadedBundle loaded(box_blur.bundle);
    const int w = 31;
    const int h = 17;
    const std::vector<OfxRectI> windows = {{0, 0, 5, h}, {w - 4, 3, w, 9}, {12, 6, 18, 10}};
    for (int edge : {0, 1, 2})
        for (int mode : {0, 1})
            for (double radius : {6.0, 40.0}) {
                SCOPED_TRACE(::testing::Message() << "edge " << edge << " mode " << mode
                                                  << " radius " << radius);
                auto instance = loaded.instance(w, h);
                instance->connect("Source", picture(w, h, PixelDepth::Float, true, false));
                set_number(*instance, "outside x assume", edge);
                set_number(*instance, "outside y assume", edge);
                set_number(*instance, "mode", mode);
                set_number(*instance, "radius", radius);
                EXPECT_TRUE(window_render::windows_match_frame(*instance, {}, {0, 0, w, h},
                                                               windows));
            }
}

TEST(BoxBlurPlugin, AnAbortedRenderSucceedsAndLeaksNothing)
{
    LoadedBundle loaded(box_blur.bundle);
    for (int mode : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        end_to_end::expect_renders_after_an_abort(
            loaded, 64, 48, [mode](testhost::Instance& instance, PixelDepth depth) {
                instance.connect("Source", picture(64, 48, depth));
                set_number(instance, "mode", mode);
            });
    }
}

TEST(BoxBlurPlugin, QvhostDescribesAndRendersTheBundle)
{
    EXPECT_TRUE(end_to_end::qvhost_describes(QVHOST_EXE, box_blur, parameter_names()));
    for (const char* mode : {"normal", "abberative"})
        EXPECT_TRUE(qvhost_renders(QVHOST_EXE, box_blur.bundle,
                                   std::string("--layer \"offset layer=pattern:96x64\" --set "
                                               "radius=12 --set \"outside x assume=mirrored "
                                               "image\" --set focus=40 --set mode=") +
                                       mode));
}

// A box of a fractional radius weighs its end pixels by the fraction, and the weighted mean of
// full-scale alphas lands a rounding hair below full scale (radius 7.3 left every pixel of an
// opaque picture at 254); the store takes it for full scale.
TEST(BoxBlurPlugin, AnOpaquePictureStaysOpaqueAndAUniformColourUniform)
{
    LoadedBundle loaded(box_blur.bundle);
    const std::vector<end_to_end::EqualMeansCase> cases = {
        {"defaults", 320, 180, {}},
        {"radius 7.3", 320, 180, {{"radius", 7.3}}},
        {"no gamma correction", 320, 180, {{"gama correction", 0}}},
        {"abberative", 320, 180, {{"mode", 1}, {"radius", 40}}}};
    end_to_end::expect_opaque_stays_opaque(loaded, cases);
    end_to_end::expect_uniform_stays_uniform(loaded, cases);
}

TEST(BoxBlurPlugin, RendersInAnMltLikeHostAsInTheGenericHostWithStraightImages)
{
    end_to_end::expect_mlt_profile_renders_like_generic_straight(box_blur, QVHOST_EXE);
}

}  // namespace
