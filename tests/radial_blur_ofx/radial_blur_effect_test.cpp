// The radial blur's render below the OpenFX binding on a host-less FakeHost: the conversion of
// the parameter values, the pipeline's bounds, its memory on every failure path, depth
// mismatches, extreme values, the composite's place in the progress, and thread independence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "radial_blur_ofx/radial_blur_effect.h"
#include "radial_blur_ofx/radial_blur_render.h"
#include "tests/common/failure_paths.h"
#include "tests/common/fake_host.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// ---- images ----

// A host image in memory with the bottom-up rows of the OpenFX layout.
template <class Pixel>
struct HostFrame {
    HostFrame(int w, int h, bool premultiplied = true)
        : width(w), height(h), pixels(std::size_t(w > 0 ? w : 0) * (h > 0 ? h : 0) + 1)
    {
        descriptor.data = pixels.data();
        descriptor.width = w;
        descriptor.height = h;
        descriptor.row_bytes = std::ptrdiff_t(w) * sizeof(Pixel);
        descriptor.bits = pixel_bits<Pixel>();
        descriptor.frame_width = w;
        descriptor.frame_height = h;
        descriptor.valid = true;
        descriptor.premultiplied = premultiplied;
    }
    // Pixel (x, y), y counted from the top as the views count it.
    Pixel& at(int x, int y) { return pixels[std::size_t(height - 1 - y) * width + x]; }
    void fill(double r, double g, double b, double a)
    {
        for (Pixel& p : pixels)
            set(p, r, g, b, a);
    }
    static void set(Pixel& p, double r, double g, double b, double a)
    {
        using C = typename Pixel::component;
        const double max = Pixel::max_value;
        p.r = C(r * max);
        p.g = C(g * max);
        p.b = C(b * max);
        p.a = C(a * max);
    }
    // Smooth opaque colours with a few sharp edges; no two rows alike.
    void pattern()
    {
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                set(at(x, y), double(x) / width, double(y) / height, ((x / 3 + y / 2) % 2) * 0.8 + 0.1,
                    1.0);
    }
    bool same_bits(const HostFrame& other) const
    {
        return pixels.size() == other.pixels.size() &&
               std::memcmp(pixels.data(), other.pixels.data(), pixels.size() * sizeof(Pixel)) == 0;
    }

    int width;
    int height;
    std::vector<Pixel> pixels;  // one spare pixel past the image: never written
    ImageDescriptor descriptor;
};

RadialBlurValues centred(int width, int height)
{
    RadialBlurValues v;
    v.origin_x = width * 0.5 + 0.25;
    v.origin_y = height * 0.5 - 0.125;
    return v;
}

template <class Pixel>
int render(FakeHost& host, const RadialBlurValues& values, HostFrame<Pixel>& source,
           HostFrame<Pixel>& output, LayerMap layers = {})
{
    return render_radial_blur(host, values, source.descriptor, output.descriptor, layers);
}

template <class T>
class RadialBlurDepths : public ::testing::Test {};
using Depths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
TYPED_TEST_SUITE(RadialBlurDepths, Depths);

// ---- settings ----

TEST(RadialBlurSettings, ConvertsEveryValueIntoThePassUnits)
{
    RadialBlurValues v;
    v.holdout_radius = 1.0;
    v.gamma = 4.0;
    v.channel_control.red = 0.1;
    v.channel_control.alpha = 1.0 / 3.0;
    v.selection.hue.start = 51.0;
    v.selection.lightness.end = 255.0;
    v.selection.saturation.offset = 90.0;
    v.show = 3;
    v.selection.enable = false;
    v.color_bias.saturation = 0.1;
    v.light_color.color_balance = 0.1;
    ImageDescriptor source;
    source.frame_width = 300;
    source.frame_height = 400;
    const RadialBlurSettings s = radial_blur_settings(v, source);
    EXPECT_EQ(s.holdout_radius, 250.0);  // half the diagonal of a 300 x 400 frame
    EXPECT_EQ(s.composite.inverse_gamma, 0.25);
    EXPECT_TRUE(s.composite.rec709_encode);  // "gamma correction" on by default
    EXPECT_EQ(s.composite.channel_control.red, double(0.1f));  // single precision
    EXPECT_NE(s.composite.channel_control.red, 0.1);
    EXPECT_EQ(s.composite.channel_control.alpha, double(float(1.0 / 3.0)));
    EXPECT_EQ(s.composite.color_bias.saturation, 0.1);  // bias and balance as read
    EXPECT_EQ(s.composite.color_bias.order, SaturationDampingOrder::factored);
    EXPECT_EQ(s.composite.light_color.color_balance, 0.1);
    EXPECT_EQ(s.selection_settings.hue_start, 51.0 * 0.00392156862745098);
    EXPECT_EQ(s.selection_settings.lightness_end, 255.0 * 0.00392156862745098);
    EXPECT_EQ(s.selection_settings.saturation_offset, 90.0 * 0.002777777777777778);
    EXPECT_TRUE(s.selection_settings.selection_only);  // "show" 3 even with the selection off
    EXPECT_FALSE(s.selection_settings.enabled);
    EXPECT_EQ(s.composite.blend_mode, 23);

    v.gamma = 0.0;
    EXPECT_EQ(radial_blur_settings(v, source).composite.inverse_gamma,
              std::numeric_limits<double>::infinity());
}

TEST(RadialBlurSettings, OriginsBeyondAnyImageAreBounded)
{
    struct Case {
        double in;
        double out;
    } cases[] = {
        {-3.25, -3.25},
        {1e9, 1e9},
        {1e300, radial_blur_origin_limit},
        {-std::numeric_limits<double>::infinity(), -radial_blur_origin_limit},
        {std::numeric_limits<double>::quiet_NaN(), 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        RadialBlurValues v;
        v.origin_x = c.in;
        v.origin_y = c.in;
        const RadialBlurSettings s = radial_blur_settings(v, ImageDescriptor{});
        EXPECT_EQ(s.origin_x, c.out);
        EXPECT_EQ(s.origin_y, c.out);
    }
}

// ---- pipeline ----

TYPED_TEST(RadialBlurDepths, RendersBitIdenticallyWithOneOrEightWorkersAndOnRepeat)
{
    using Pixel = TypeParam;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        HostFrame<Pixel> source(37, 29);
        source.pattern();
        RadialBlurValues values = centred(37, 29);
        values.mode = mode;
        values.strength = 0.8;
        HostFrame<Pixel> first(37, 29), second(37, 29), third(37, 29);
        FakeHost one(1);
        FakeHost eight(8);
        ASSERT_EQ(render(one, values, source, first), 0);
        ASSERT_EQ(render(eight, values, source, second), 0);
        ASSERT_EQ(render(eight, values, source, third), 0);
        EXPECT_TRUE(first.same_bits(second));
        EXPECT_TRUE(second.same_bits(third));
        EXPECT_EQ(eight.outstanding_allocations(), 0);
    }
}

TYPED_TEST(RadialBlurDepths, EveryBlockIsReleasedWhateverStepFails)
{
    using Pixel = TypeParam;
    HostFrame<Pixel> source(23, 17);
    source.pattern();
    for (int mode : {1, 2}) {
        for (int show : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " show " << show);
            RadialBlurValues values = centred(23, 17);
            values.mode = mode;
            values.show = show;
            FakeHost counting(4);
            HostFrame<Pixel> reference(23, 17);
            ASSERT_EQ(render(counting, values, source, reference), 0);
            ASSERT_GE(counting.allocation_calls(), 1);
            std::optional<HostFrame<Pixel>> output;
            const auto run = [&](FakeHost& host) {
                output.emplace(23, 17);
                return render(host, values, source, *output);
            };
            for_each_failure(4, run, [&](const FailureRun& failed) {
                EXPECT_EQ(failed.host.outstanding_allocations(), 0);
                if (failed.kind == FailureKind::abort) {
                    EXPECT_EQ(failed.status, QuorvaneHost::status_abort);
                } else if (failed.status == failed.host.status_ok()) {
                    // A table the pass can do without (the 16-bit decode table) is no failure.
                    EXPECT_TRUE(output->same_bits(reference));
                } else {
                    // Any other missing block ends the render before the output is written.
                    EXPECT_EQ(failed.status, failed.host.status_out_of_memory());
                    EXPECT_TRUE(output->same_bits(HostFrame<Pixel>(23, 17)));
                }
            });
        }
    }
}

TYPED_TEST(RadialBlurDepths, OutputLargerThanTheSourceReadsTransparentBlackOutside)
{
    using Pixel = TypeParam;
    HostFrame<Pixel> source(5, 4, false);
    source.fill(0.5, 0.25, 1.0, 1.0);
    HostFrame<Pixel> output(9, 7, false);
    output.fill(0.2, 0.2, 0.2, 0.2);
    RadialBlurValues values = centred(5, 4);
    values.intensity = 0.0;  // the effect pixel stays transparent black
    values.blend_mode = blend_mode_normal;
    FakeHost host(3);
    ASSERT_EQ(render(host, values, source, output), 0);
    for (int y = 0; y < 7; ++y) {
        for (int x = 0; x < 9; ++x) {
            SCOPED_TRACE(::testing::Message() << x << "," << y);
            const Pixel& p = output.at(x, y);
            if (x < 5 && y < 4) {
                // Within a step: the normal blend's alpha can truncate one step down.
                EXPECT_NEAR(double(p.r), double(source.at(x, y).r),
                            Pixel::max_value == 1 ? 1e-6 : 1.0);
                EXPECT_NEAR(double(p.a), double(source.at(x, y).a),
                            Pixel::max_value == 1 ? 1e-6 : 1.0);
            } else {
                EXPECT_EQ(p.r, 0);
                EXPECT_EQ(p.g, 0);
                EXPECT_EQ(p.b, 0);
                EXPECT_EQ(p.a, 0);
            }
        }
    }
}

TYPED_TEST(RadialBlurDepths, AnOutputOfAnotherDepthIsRefusedUntouched)
{
    using Pixel = TypeParam;
    HostFrame<Pixel> source(6, 6);
    source.pattern();
    HostFrame<Pixel> output(6, 6);
    output.fill(0.5, 0.5, 0.5, 0.5);
    const HostFrame<Pixel> before = output;
    output.descriptor.bits = pixel_bits<Pixel>() == 8 ? 32 : 8;
    FakeHost host(2);
    EXPECT_EQ(render(host, centred(6, 6), source, output), radial_blur_status_unusable_output);
    EXPECT_TRUE(output.same_bits(before));
    EXPECT_EQ(host.allocation_calls(), 0);

    // A source of an unknown depth: nothing rendered, success.
    source.descriptor.bits = 0;
    output.descriptor.bits = 0;
    EXPECT_EQ(render(host, centred(6, 6), source, output), 0);
    EXPECT_TRUE(output.same_bits(before));
}

TYPED_TEST(RadialBlurDepths, ALayerOfAnotherDepthIsIgnoredLikeAnUnconnectedOne)
{
    using Pixel = TypeParam;
    HostFrame<Pixel> source(12, 9);
    source.pattern();
    RadialBlurValues values = centred(12, 9);
    values.selection.enable = true;
    values.selection.lightness.start = 100.0;  // selects part of the picture
    FakeHost host(2);

    HostFrame<Pixel> without(12, 9);
    ASSERT_EQ(render(host, values, source, without), 0);

    // The layer's bytes hold a different picture in another pixel type.
    std::vector<double> foreign(12 * 9 * 4, 0.0);
    ImageDescriptor layer = source.descriptor;
    layer.data = foreign.data();
    layer.bits = pixel_bits<Pixel>() == 32 ? 16 : 32;
    layer.row_bytes = 12 * 4 * (layer.bits / 8);
    LayerMap layers{{radial_blur_selection_layer, layer}};
    HostFrame<Pixel> with(12, 9);
    ASSERT_EQ(render(host, values, source, with, layers), 0);
    EXPECT_TRUE(with.same_bits(without));

    // A black layer of the right depth does select differently.
    HostFrame<Pixel> black(12, 9);
    black.fill(0, 0, 0, 1);
    layers[radial_blur_selection_layer] = black.descriptor;
    HostFrame<Pixel> selected(12, 9);
    ASSERT_EQ(render(host, values, source, selected, layers), 0);
    EXPECT_FALSE(selected.same_bits(without));
}

TYPED_TEST(RadialBlurDepths, ExtremeValuesStayInsideTablesAndImages)
{
    using Pixel = TypeParam;
    struct Case {
        const char* what;
        void (*apply)(RadialBlurValues&);
    } cases[] = {
        {"infinite intensity on black", [](RadialBlurValues& v) { v.intensity = inf; }},
        {"largest intensity and contrast",
         [](RadialBlurValues& v) {
             v.intensity = DBL_MAX;
             v.contrast = DBL_MAX;
         }},
        {"gamma 0", [](RadialBlurValues& v) { v.gamma = 0.0; }},
        {"huge strength", [](RadialBlurValues& v) { v.strength = 1e300; }},
        {"NaN strength and start",
         [](RadialBlurValues& v) {
             v.strength = std::nan("");
             v.start = std::nan("");
         }},
        {"origin far outside",
         [](RadialBlurValues& v) {
             v.origin_x = -1e12;
             v.origin_y = 3e7;
         }},
        {"origin NaN", [](RadialBlurValues& v) { v.origin_x = v.origin_y = std::nan(""); }},
        {"infinite channel weights on",
         [](RadialBlurValues& v) {
             v.channel_control.enable = true;
             v.channel_control.red = inf;
             v.channel_control.alpha = 0.0;
             v.intensity = 0.0;
         }},
        {"abberative with huge holdout",
         [](RadialBlurValues& v) {
             v.mode = 2;
             v.holdout_radius = DBL_MAX;
         }},
    };
    const int sizes[][2] = {{11, 8}, {1, 1}, {1, 9}, {9, 1}};
    for (const Case& c : cases) {
        for (const auto& size : sizes) {
            SCOPED_TRACE(::testing::Message() << c.what << " " << size[0] << "x" << size[1]);
            HostFrame<Pixel> source(size[0], size[1]);
            source.pattern();
            source.at(0, 0) = Pixel{};  // a transparent black pixel
            RadialBlurValues values = centred(size[0], size[1]);
            c.apply(values);
            HostFrame<Pixel> output(size[0], size[1]);
            FakeHost host(3);
            const Pixel spare = output.pixels.back();
            ASSERT_EQ(render(host, values, source, output), 0);
            EXPECT_EQ(std::memcmp(&output.pixels.back(), &spare, sizeof spare), 0);
            EXPECT_EQ(host.outstanding_allocations(), 0);
        }
    }
}

TYPED_TEST(RadialBlurDepths, ShowingTheSelectionGivesAnOpaqueCopy)
{
    using Pixel = TypeParam;
    HostFrame<Pixel> source(10, 6, false);
    source.pattern();
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            source.at(x, y).a = typename Pixel::component(Pixel::max_value * 0.5);
    for (int show : {2, 3}) {
        SCOPED_TRACE(show);
        RadialBlurValues values = centred(10, 6);
        values.show = show;
        values.gamma = 2.0;  // neither gamma nor contrast applies to the copy
        values.contrast = 1.0;
        HostFrame<Pixel> output(10, 6, true);
        FakeHost host(2);
        ASSERT_EQ(render(host, values, source, output), 0);
        for (int y = 0; y < 6; ++y) {
            for (int x = 0; x < 10; ++x) {
                const Pixel& p = output.at(x, y);
                EXPECT_EQ(double(p.a), double(Pixel::max_value));
                if (show == 3)  // selection off: full scale everywhere
                    EXPECT_EQ(double(p.r), double(Pixel::max_value));
                else  // the source premultiplied by its alpha (half)
                    EXPECT_NEAR(double(p.g), double(source.at(x, y).g) * 0.5,
                                Pixel::max_value == 1 ? 1e-6 : 1.0);
            }
        }
    }
}

TYPED_TEST(RadialBlurDepths, IntensityZeroWithNormalBlendGivesBackTheSource)
{
    using Pixel = TypeParam;
    for (bool premultiplied : {false, true}) {
        SCOPED_TRACE(premultiplied);
        HostFrame<Pixel> source(8, 5, premultiplied);
        source.pattern();
        HostFrame<Pixel> output(8, 5, premultiplied);
        RadialBlurValues values = centred(8, 5);
        values.intensity = 0.0;
        values.blend_mode = blend_mode_normal;
        FakeHost host(2);
        ASSERT_EQ(render(host, values, source, output), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 8; ++x) {
                EXPECT_NEAR(double(output.at(x, y).b), double(source.at(x, y).b),
                            Pixel::max_value == 1 ? 1e-6 : 1.0);
                // The blend's alpha sa + ea (1 - sa) in channel units can land a hair below
                // full scale and truncate one step down at the integer depths.
                EXPECT_NEAR(double(output.at(x, y).a), double(source.at(x, y).a),
                            Pixel::max_value == 1 ? 1e-6 : 1.0);
            }
    }
}

TEST(RadialBlurComposite, SplitsRowsIntoChunksAndReportsTheLastSixth)
{
    using Pixel = PixelFloat;
    HostFrame<Pixel> source(4, 7);
    source.pattern();
    HostFrame<Pixel> output(4, 7);
    RadialBlurValues values = centred(4, 7);
    values.strength = 0.0;
    FakeHost host(3);  // 3 chunks for 7 rows: 0-1, 2-3, 4-6
    host.record_progress(true);
    ASSERT_EQ(render(host, values, source, output), 0);
    std::vector<int> composite;
    for (const auto& call : host.progress_record())
        if (call.done >= 5 * 7) {
            EXPECT_EQ(call.total, 6 * 7);
            composite.push_back(call.done);
        }
    std::sort(composite.begin(), composite.end());
    EXPECT_EQ(composite, (std::vector<int>{35, 36, 37, 38, 39, 40, 41}));
}

}  // namespace
