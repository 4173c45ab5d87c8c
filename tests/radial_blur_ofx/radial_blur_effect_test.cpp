// The radial blur's render below the OpenFX binding on a host-less FakeHost: the conversion of
// the parameter values, the linearise and shift passes and the composite against plain loops
// written from their definitions, the composite's bounds, the pipeline's memory on every failure
// path, depth mismatches, extreme values, and thread independence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "radial_blur_ofx/radial_blur_effect.h"
#include "radial_blur_ofx/radial_blur_render.h"
#include "tests/common/fake_host.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// ---- images ----

// A host image in memory with the bottom-up rows of the OpenFX layout.
template <class Pixel>
struct HostBuffer {
    HostBuffer(int w, int h, bool premultiplied = true)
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
    bool same_bits(const HostBuffer& other) const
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
int render(FakeHost& host, const RadialBlurValues& values, HostBuffer<Pixel>& source,
           HostBuffer<Pixel>& output, LayerMap layers = {})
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
    v.channel_red = 0.1;
    v.channel_alpha = 1.0 / 3.0;
    v.hue.start = 51.0;
    v.lightness.end = 255.0;
    v.saturation.offset = 90.0;
    v.show = 3;
    v.selection_enable = false;
    ImageDescriptor source;
    source.frame_width = 300;
    source.frame_height = 400;
    const RadialBlurSettings s = radial_blur_settings(v, source);
    EXPECT_EQ(s.holdout_radius, 250.0);  // half the diagonal of a 300 x 400 frame
    EXPECT_EQ(s.inverse_gamma, 0.25);
    EXPECT_EQ(s.channel_red, double(0.1f));  // single precision, not the double 0.1
    EXPECT_NE(s.channel_red, 0.1);
    EXPECT_EQ(s.channel_alpha, double(float(1.0 / 3.0)));
    EXPECT_EQ(s.selection_settings.hue_start, 51.0 * 0.00392156862745098);
    EXPECT_EQ(s.selection_settings.lightness_end, 255.0 * 0.00392156862745098);
    EXPECT_EQ(s.selection_settings.saturation_offset, 90.0 * 0.002777777777777778);
    EXPECT_TRUE(s.selection_settings.selection_only);  // "show" 3 even with the selection off
    EXPECT_FALSE(s.selection_settings.enabled);
    EXPECT_EQ(s.blend_mode, 23);

    v.gamma = 0.0;
    EXPECT_EQ(radial_blur_settings(v, source).inverse_gamma,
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

// ---- linearise ----

// The decode as the pass defines it, written out independently.
template <int Max>
float reference_linearize(float c)
{
    double v = Max == 255 ? c * 0.00392156862745098 : Max == 65535 ? c * 1.5259021896696422e-05 : c;
    if (v > 0.081)
        v = std::pow((v + 0.099) * 0.9099181073703367, 2.2222222222222223);
    else
        v = v * 0.2222222222222222;
    const float f = float(v);
    return Max == 1 ? f : f * float(Max);
}

template <int Max>
void check_linearize_pass(int workers)
{
    using Work = WorkPixel<Max>;
    // Every whole value, values between them, out of range, NaN and infinity, repeated runs.
    std::vector<float> inputs;
    const int whole = Max == 1 ? 1 : Max;
    for (int i = 0; i <= whole; i += (Max == 65535 ? 7 : 1))
        inputs.push_back(float(i));
    for (float c : {0.5f, 17.25f, -1.0f, -0.0f, float(Max) + 1.0f, float(Max) * 0.3333f,
                    1e30f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity(), 0.081f, 0.0810001f})
        inputs.push_back(c);
    inputs.push_back(inputs.back());
    inputs.push_back(inputs.back());
    const int width = 13;
    const int height = int((inputs.size() + width - 1) / width);
    std::vector<Work> pixels(std::size_t(width) * height);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        const float c = inputs[k % inputs.size()];
        pixels[k].r = c;
        pixels[k].g = inputs[(k * 7) % inputs.size()];
        pixels[k].b = c;
        pixels[k].a = 0.75f;
    }
    const std::vector<Work> before = pixels;
    FakeHost host(workers);
    PixelArray<Work> view = work_view<Work>(pixels.data(), width, height);
    ASSERT_EQ(RadialBlurLinearizeFilter<Work>(host, view).render(2, 6), host.status_ok());
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        const float r = reference_linearize<Max>(before[k].r);
        const float g = reference_linearize<Max>(before[k].g);
        ASSERT_EQ(std::memcmp(&pixels[k].r, &r, sizeof r), 0) << "input " << before[k].r;
        ASSERT_EQ(std::memcmp(&pixels[k].g, &g, sizeof g), 0) << "input " << before[k].g;
        ASSERT_EQ(pixels[k].a, 0.75f);
    }
    EXPECT_EQ(host.outstanding_allocations(), 0);
}

TEST(RadialBlurLinearize, TablesAndRepeatsGiveTheBitsOfThePerValueDecode)
{
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        check_linearize_pass<255>(workers);
        check_linearize_pass<65535>(workers);
        check_linearize_pass<1>(workers);
    }
}

TEST(RadialBlurLinearize, WithoutMemoryForTheTableComputesEveryValue)
{
    using Work = WorkPixel<65535>;
    std::vector<Work> pixels(40);
    for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels[k].r = pixels[k].g = pixels[k].b = float(k * 1500);
    FakeHost host(2);
    host.fail_allocation(1);
    ASSERT_EQ(RadialBlurLinearizeFilter<Work>(host, work_view<Work>(pixels.data(), 8, 5)).render(2, 6),
              host.status_ok());
    for (std::size_t k = 0; k < pixels.size(); ++k)
        EXPECT_EQ(pixels[k].r, reference_linearize<65535>(float(k * 1500)));
}

// ---- shift ----

using FloatWork = WorkPixel<1>;

// The in-place walk as defined, one pixel at a time on one thread.
void reference_shift(std::vector<FloatWork>& image, int w, int h, double dx, double dy)
{
    auto at = [&](int x, int y) -> FloatWork& { return image[std::size_t(y) * w + x]; };
    for (int k = 0; k < h; ++k) {
        const int y = dy >= 0 ? k : h - 1 - k;
        const double sy = y + dy;
        const int y0 = int(sy);
        const double ty = sy - y0;
        const int y1 = y0 == h - 1 ? y0 : y0 + 1;
        for (int j = 0; j < w; ++j) {
            const int x = dx >= 0 ? j : w - 1 - j;
            const double sx = x + dx;
            const int x0 = int(sx);
            const double tx = sx - x0;
            const int x1 = x0 == w - 1 ? x0 : x0 + 1;
            const FloatWork p00 = at(x0, y0), p10 = at(x1, y0), p01 = at(x0, y1), p11 = at(x1, y1);
            auto mix = [&](float a00, float a10, float a01, float a11) {
                return float(double(a11) * tx * ty + double(a10) * tx * (1 - ty) +
                             double(a00) * (1 - tx) * (1 - ty) + double(a01) * (1 - tx) * ty);
            };
            FloatWork& out = at(x, y);
            out.r = mix(p00.r, p10.r, p01.r, p11.r);
            out.g = mix(p00.g, p10.g, p01.g, p11.g);
            out.b = mix(p00.b, p10.b, p01.b, p11.b);
            out.a = mix(p00.a, p10.a, p01.a, p11.a);
        }
    }
}

TEST(RadialBlurShift, BandsOnAnyWorkerCountGiveTheInPlaceWalkBitForBit)
{
    const double offsets[] = {-0.5, -0.3125, -0.01, 0.0, 0.2, 0.4999, 0.5};
    const int sizes[][2] = {{9, 7}, {1, 6}, {6, 1}, {1, 1}, {17, 23}, {2, 2}};
    for (const auto& size : sizes) {
        for (double dx : offsets) {
            for (double dy : offsets) {
                const int w = size[0];
                const int h = size[1];
                std::vector<FloatWork> image(std::size_t(w) * h);
                std::uint32_t state = 99u + w * 31u + h;
                for (FloatWork& p : image) {
                    state = state * 1664525u + 1013904223u;
                    p.r = float(state >> 20) / 4095.0f;
                    p.g = float((state >> 8) & 4095) / 4095.0f;
                    p.b = float(state & 255) / 255.0f;
                    p.a = float((state >> 12) & 255) / 255.0f;
                }
                std::vector<FloatWork> expected = image;
                reference_shift(expected, w, h, dx, dy);
                for (int workers : {1, 3, 8}) {
                    SCOPED_TRACE(::testing::Message() << w << "x" << h << " dx " << dx << " dy "
                                                      << dy << " workers " << workers);
                    std::vector<FloatWork> shifted = image;
                    FakeHost host(workers);
                    ASSERT_EQ(RadialBlurShiftFilter<FloatWork>(
                                  host, work_view<FloatWork>(shifted.data(), w, h), dx, dy)
                                  .render(3, 6),
                              host.status_ok());
                    ASSERT_EQ(std::memcmp(shifted.data(), expected.data(),
                                          shifted.size() * sizeof(FloatWork)),
                              0);
                    EXPECT_EQ(host.outstanding_allocations(), 0);
                }
            }
        }
    }
}

TEST(RadialBlurShift, ReportsEveryRowOnceInItsWindow)
{
    for (double dy : {-0.25, 0.25}) {
        std::vector<FloatWork> image(5 * 11);
        FakeHost host(4);
        host.record_progress(true);
        ASSERT_EQ(RadialBlurShiftFilter<FloatWork>(host, work_view<FloatWork>(image.data(), 5, 11),
                                                   0.1, dy)
                      .render(3, 6),
                  host.status_ok());
        std::vector<int> seen;
        for (const auto& call : host.progress_record()) {
            EXPECT_EQ(call.total, 66);
            seen.push_back(call.done);
        }
        std::sort(seen.begin(), seen.end());
        std::vector<int> expected;
        for (int k = 0; k < 11; ++k)
            expected.push_back(33 + k);
        EXPECT_EQ(seen, expected);
    }
}

// ---- pipeline ----

TYPED_TEST(RadialBlurDepths, RendersBitIdenticallyWithOneOrEightWorkersAndOnRepeat)
{
    using Pixel = TypeParam;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        HostBuffer<Pixel> source(37, 29);
        source.pattern();
        RadialBlurValues values = centred(37, 29);
        values.mode = mode;
        values.strength = 0.8;
        HostBuffer<Pixel> first(37, 29), second(37, 29), third(37, 29);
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
    HostBuffer<Pixel> source(23, 17);
    source.pattern();
    for (int mode : {1, 2}) {
        for (int show : {1, 3}) {
            RadialBlurValues values = centred(23, 17);
            values.mode = mode;
            values.show = show;
            // Count the blocks and progress steps of a whole render first.
            FakeHost counting(4);
            HostBuffer<Pixel> reference(23, 17);
            ASSERT_EQ(render(counting, values, source, reference), 0);
            const int allocations = counting.allocation_calls();
            const int steps = counting.progress_calls();
            ASSERT_GE(allocations, 1);
            for (int k = 1; k <= allocations; ++k) {
                SCOPED_TRACE(::testing::Message() << "mode " << mode << " show " << show
                                                  << " allocation " << k);
                FakeHost host(4);
                host.fail_allocation(k);
                HostBuffer<Pixel> output(23, 17);
                const int status = render(host, values, source, output);
                EXPECT_EQ(host.outstanding_allocations(), 0);
                // A table the pass can do without (the 16-bit decode table) is no failure;
                // any other missing block ends the render before the output is written.
                if (status == host.status_ok()) {
                    EXPECT_TRUE(output.same_bits(reference));
                } else {
                    EXPECT_EQ(status, host.status_out_of_memory());
                    EXPECT_TRUE(output.same_bits(HostBuffer<Pixel>(23, 17)));
                }
            }
            for (int k = 1; k <= steps; k += 1 + steps / 40) {
                SCOPED_TRACE(::testing::Message() << "mode " << mode << " show " << show
                                                  << " abort at step " << k);
                FakeHost host(4);
                host.abort_at_progress(k);
                HostBuffer<Pixel> output(23, 17);
                EXPECT_EQ(render(host, values, source, output), QuorvaneHost::status_abort);
                EXPECT_EQ(host.outstanding_allocations(), 0);
            }
        }
    }
}

TYPED_TEST(RadialBlurDepths, OutputLargerThanTheSourceReadsTransparentBlackOutside)
{
    using Pixel = TypeParam;
    HostBuffer<Pixel> source(5, 4, false);
    source.fill(0.5, 0.25, 1.0, 1.0);
    HostBuffer<Pixel> output(9, 7, false);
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
    HostBuffer<Pixel> source(6, 6);
    source.pattern();
    HostBuffer<Pixel> output(6, 6);
    output.fill(0.5, 0.5, 0.5, 0.5);
    const HostBuffer<Pixel> before = output;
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
    HostBuffer<Pixel> source(12, 9);
    source.pattern();
    RadialBlurValues values = centred(12, 9);
    values.selection_enable = true;
    values.lightness.start = 100.0;  // selects part of the picture
    FakeHost host(2);

    HostBuffer<Pixel> without(12, 9);
    ASSERT_EQ(render(host, values, source, without), 0);

    // The layer's bytes hold a different picture in another pixel type.
    std::vector<double> foreign(12 * 9 * 4, 0.0);
    ImageDescriptor layer = source.descriptor;
    layer.data = foreign.data();
    layer.bits = pixel_bits<Pixel>() == 32 ? 16 : 32;
    layer.row_bytes = 12 * 4 * (layer.bits / 8);
    LayerMap layers{{radial_blur_selection_layer, layer}};
    HostBuffer<Pixel> with(12, 9);
    ASSERT_EQ(render(host, values, source, with, layers), 0);
    EXPECT_TRUE(with.same_bits(without));

    // A black layer of the right depth does select differently.
    HostBuffer<Pixel> black(12, 9);
    black.fill(0, 0, 0, 1);
    layers[radial_blur_selection_layer] = black.descriptor;
    HostBuffer<Pixel> selected(12, 9);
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
             v.channel_enable = true;
             v.channel_red = inf;
             v.channel_alpha = 0.0;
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
            HostBuffer<Pixel> source(size[0], size[1]);
            source.pattern();
            source.at(0, 0) = Pixel{};  // a transparent black pixel
            RadialBlurValues values = centred(size[0], size[1]);
            c.apply(values);
            HostBuffer<Pixel> output(size[0], size[1]);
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
    HostBuffer<Pixel> source(10, 6, false);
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
        HostBuffer<Pixel> output(10, 6, true);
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
        HostBuffer<Pixel> source(8, 5, premultiplied);
        source.pattern();
        HostBuffer<Pixel> output(8, 5, premultiplied);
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

// The composite written as the plain per-pixel sequence of blocks: the bilinear sample of the
// view, every per-frame choice tested per pixel, the blend mode switched per pixel.
template <class Pixel>
void reference_composite(const RadialBlurSettings& s, const PixelArray<WorkPixelOf<Pixel>>& work,
                         double offset_x, double offset_y, const float* gamma_table,
                         const PixelArray<Pixel>& source, const PixelArray<Pixel>& output)
{
    constexpr int Max = Pixel::max_value;
    using Arith = ArithPixelOf<Pixel>;
    for (int y = 0; y < output.height; ++y) {
        Pixel* out = output.row(y);
        const bool source_row = source.data != nullptr && y < source.height;
        const int inside = source_row ? std::min(source.width, output.width) : 0;
        for (int x = 0; x < output.width; ++x) {
            Arith E = work.sample_bilinear(x + offset_x, y + offset_y);
            E.r *= s.intensity;
            E.g *= s.intensity;
            E.b *= s.intensity;
            E.a *= s.intensity;
            Arith S = x < inside ? load_pixel(source.row(y)[x]) : Arith{};
            apply_light_color<Max>(E, s.low_color, s.high_color, s.color_balance);
            apply_contrast<Max>(E, s.contrast);
            clamp_effect_pixel<Max>(E);
            if constexpr (Max == 1) {
                if (s.inverse_gamma == 1.0) {
                    clamp_gamma_input(E);
                    if (s.gamma_correction)
                        E.rec709_encode();
                    E.raise_alpha();
                    E.unpremultiply();
                } else {
                    apply_gamma(E, s.inverse_gamma, s.gamma_correction);
                }
            } else {
                apply_gamma<Max>(E, gamma_table);
            }
            if (s.channel_enable) {
                apply_channel_control<Max>(E, s.channel_red, s.channel_green, s.channel_blue,
                                           s.channel_alpha);
                clamp_effect_pixel<Max>(E);
            }
            if (s.bias_enable)
                apply_color_bias<Max>(E, s.bias_hue, s.bias_saturation, s.bias_lightness);
            if (source.premultiplied)
                S.unpremultiply();
            blend_pixel<Max>(S, E, s.blend_mode);
            store_composite_pixel<Pixel>(S, out[x], output.premultiplied);
        }
    }
}

// Equal bits component by component, except that any NaN matches any NaN: which NaN a sum or
// product of two NaN operands hands on (and so its sign) follows the operand order the compiler
// picks for a commutative operation, which the source does not fix.
template <class Pixel>
bool same_bits_or_both_nan(const std::vector<Pixel>& a, const std::vector<Pixel>& b)
{
    if (a.size() != b.size())
        return false;
    auto same = [](auto x, auto y) {
        return std::memcmp(&x, &y, sizeof x) == 0 ||
               (std::isnan(double(x)) && std::isnan(double(y)));
    };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!same(a[i].r, b[i].r) || !same(a[i].g, b[i].g) || !same(a[i].b, b[i].b) ||
            !same(a[i].a, b[i].a))
            return false;
    return true;
}

// Every blend mode (and two values outside the choice) with every per-frame switch of the
// composite, on a work image holding values outside full scale, zero alpha, NaN, infinities and
// -0, sampled at the extreme and ordinary offsets, over a source narrower and shorter than the
// output: the composite gives the reference loop's bits.
TYPED_TEST(RadialBlurDepths, CompositeGivesThePlainLoopsBitsForEverySetting)
{
    using Pixel = TypeParam;
    constexpr int Max = Pixel::max_value;
    using Work = WorkPixelOf<Pixel>;
    using View = PixelArray<Pixel>;
    constexpr int w = 11;
    constexpr int h = 6;

    std::vector<Work> work_pixels(w * h);
    const float specials[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(), -0.0f, 0.0f, float(Max),
                              -0.3f * Max, 1.7f * Max};
    unsigned seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return double((seed >> 8) & 0xffff) / 65535.0;
    };
    for (std::size_t i = 0; i < work_pixels.size(); ++i) {
        Work& p = work_pixels[i];
        p.a = float(next() * Max);
        p.r = float(next() * p.a * 1.2);
        p.g = float(next() * p.a);
        p.b = float(next() * Max * 1.1 - 0.05 * Max);
        if (i % 5 == 0)
            p.a = 0.0f;
        if (i % 7 == 3)
            p.r = specials[(i / 7) % 7];
        if (i % 11 == 4)
            p.a = specials[(i / 11) % 7];
    }
    PixelArray<Work> work = work_view<Work>(work_pixels.data(), w, h);

    HostBuffer<Pixel> source(w - 2, h - 1);
    source.pattern();
    for (int y = 0; y < source.height; ++y)
        for (int x = 0; x < source.width; ++x)
            source.at(x, y).a = typename Pixel::component(((x * 3 + y) % 5) * 0.25 * Max);
    std::vector<float> table(gamma_table_size);

    struct GammaCase {
        double inverse_gamma;
        bool correction;
    };
    const GammaCase gammas[] = {{1.0, true}, {1.0, false}, {1.0 / 2.2, true}, {inf, false},
                                {2.0, true}};
    const double offsets[][2] = {{-0.5, 0.5}, {0.5, -0.5}, {0.25, -0.125}, {0.0, 0.0}};
    FakeHost host(1);
    int combination = 0;
    for (int mode = 0; mode <= blend_mode_count + 1; ++mode)
        for (const GammaCase& gamma : gammas)
            for (int flags = 0; flags < 16; ++flags, ++combination) {
                RadialBlurSettings s;
                s.blend_mode = mode;
                s.inverse_gamma = gamma.inverse_gamma;
                s.gamma_correction = gamma.correction;
                s.channel_enable = flags & 1;
                s.channel_red = 0.5;
                s.channel_green = 1.25;
                s.channel_alpha = 0.75;
                s.bias_enable = flags & 2;
                s.bias_hue = 0.2;
                s.bias_saturation = combination % 2 ? 0.4 : -0.3;
                s.bias_lightness = -0.1;
                s.intensity = combination % 3 == 0 ? 1.0 : 1.6;
                s.contrast = combination % 4 == 1 ? 0.3 : 0.0;
                s.color_balance = combination % 5 == 2 ? -0.4 : 0.2;
                s.low_color = RgbColor{0.5, 1.0, 1.5};
                s.high_color = RgbColor{1.2, 0.8, 1.0};
                source.descriptor.premultiplied = flags & 4;
                if constexpr (Max != 1)
                    fill_gamma_table(table.data(), s.inverse_gamma, s.gamma_correction, Max);
                const double* offset = offsets[combination % 4];

                HostBuffer<Pixel> expected(w, h, flags & 8);
                HostBuffer<Pixel> actual(w, h, flags & 8);
                const View source_view = view_from_descriptor<Pixel>(source.descriptor);
                const View expected_view = view_from_descriptor<Pixel>(expected.descriptor);
                const View actual_view = view_from_descriptor<Pixel>(actual.descriptor);
                reference_composite<Pixel>(s, work, offset[0], offset[1], table.data(),
                                           source_view, expected_view);
                RadialBlurEffect<View, View> effect(host, source_view, actual_view, source_view,
                                                    s);
                effect.composite_rows(work, offset[0], offset[1], table.data(), 0, h);
                ASSERT_TRUE(same_bits_or_both_nan(actual.pixels, expected.pixels))
                    << "mode " << mode << " inverse gamma " << gamma.inverse_gamma
                    << " correction " << gamma.correction << " flags " << flags;
            }
}

// Distance in units in the last place between two floats (of one sign, as stored colours are).
std::int64_t float_ulps(float a, float b)
{
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    return ia > ib ? std::int64_t(ia) - ib : std::int64_t(ib) - ia;
}

TEST(RadialBlurComposite, FloatPowersOverAWholeFrameStoreTheLibraryPowsFloatsOrOneUnitOff)
{
    // A 1920 x 1080 float frame of smooth colour, some beyond full scale, some alpha 0, in eight
    // bands of rows, each composited with other settings (gamma and its correction, intensity,
    // contrast, channels, bias, blend). The composite raises the colour over spans of pixels;
    // the plain loop takes the library's pow per value. Every stored value must be the plain
    // loop's or one unit in the last place from it, and fewer than one pixel in a million
    // may differ at all.
    using Work = WorkPixelOf<PixelFloat>;
    using View = PixelArray<PixelFloat>;
    constexpr int w = 1920;
    constexpr int h = 1080;
    std::vector<Work> work_pixels(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            Work& p = work_pixels[std::size_t(y) * w + x];
            const double u = double(x) / w;
            const double v = double(y) / h;
            p.a = (x + 3 * y) % 97 == 0 ? 0.0f : float(0.35 + 0.65 * std::fabs(std::sin(7 * u + v)));
            p.r = float(p.a * (0.02 + 1.1 * u * v));
            p.g = float(p.a * std::fabs(std::cos(11 * u - 5 * v)));
            p.b = float(p.a * (1.3 - v) * (0.5 + 0.5 * std::sin(23 * u)));
        }
    const PixelArray<Work> work = work_view<Work>(work_pixels.data(), w, h);
    HostBuffer<PixelFloat> source(w, h);
    source.pattern();
    const View source_view = view_from_descriptor<PixelFloat>(source.descriptor);

    struct Band {
        double inverse_gamma;
        bool correction;
        double intensity, contrast;
        bool channels, bias;
        int blend_mode;
    };
    const Band bands[] = {
        {1.0, true, 1.0, 0.0, false, false, RadialBlurValues{}.blend_mode},  // the defaults
        {1.0 / 2.2, true, 1.0, 0.0, false, false, 1},
        {2.0, false, 1.3, 0.2, false, false, 5},
        {1.0, true, 1.7, -0.3, true, false, 12},
        {0.8, true, 0.6, 0.0, false, true, 23},
        {1.0 / 1.8, false, 1.0, 0.4, true, true, 3},
        {1.0, true, 2.5, 0.0, false, false, 8},
        {3.0, true, 1.1, 0.1, true, false, 17},
    };
    constexpr int band_count = sizeof(bands) / sizeof(bands[0]);
    HostBuffer<PixelFloat> expected(w, h);
    HostBuffer<PixelFloat> actual(w, h);
    const View expected_view = view_from_descriptor<PixelFloat>(expected.descriptor);
    const View actual_view = view_from_descriptor<PixelFloat>(actual.descriptor);
    FakeHost host(1);
    for (int b = 0; b < band_count; ++b) {
        const Band& band = bands[b];
        RadialBlurSettings s;
        s.inverse_gamma = band.inverse_gamma;
        s.gamma_correction = band.correction;
        s.intensity = band.intensity;
        s.contrast = band.contrast;
        s.channel_enable = band.channels;
        s.channel_red = 0.7;
        s.channel_blue = 1.2;
        s.bias_enable = band.bias;
        s.bias_hue = 0.1;
        s.bias_saturation = 0.3;
        s.blend_mode = band.blend_mode;
        const int first = h * b / band_count;
        const int end = h * (b + 1) / band_count;
        // The plain loop over the band's rows alone: views of those rows.
        auto rows = [first, end](View view) {
            view.data = view.row(first);
            view.height = end - first;
            return view;
        };
        PixelArray<Work> work_rows = work;
        work_rows.data = work.row(first);
        work_rows.height = end - first;
        reference_composite<PixelFloat>(s, work_rows, 0.25, 0.0, nullptr, rows(source_view),
                                        rows(expected_view));
        RadialBlurEffect<View, View> effect(host, source_view, actual_view, source_view, s);
        effect.composite_rows(work, 0.25, 0.0, nullptr, first, end);
    }
    std::int64_t differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const PixelFloat& e = expected.at(x, y);
            const PixelFloat& a = actual.at(x, y);
            const std::int64_t worst = std::max(std::max(float_ulps(a.r, e.r), float_ulps(a.g, e.g)),
                                                std::max(float_ulps(a.b, e.b), float_ulps(a.a, e.a)));
            ASSERT_LE(worst, 1) << "pixel " << x << ", " << y;
            differing += worst != 0;
        }
    EXPECT_LT(differing * 1000000, std::int64_t(w) * h);
}

TEST(RadialBlurComposite, SplitsRowsIntoChunksAndReportsTheLastSixth)
{
    using Pixel = PixelFloat;
    HostBuffer<Pixel> source(4, 7);
    source.pattern();
    HostBuffer<Pixel> output(4, 7);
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
