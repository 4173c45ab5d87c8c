// The highlight bloom's render below the OpenFX binding on a host-less FakeHost: the conversion of
// the parameter values, the composite against a plain per-pixel loop over the streak image, the
// whole frame against the sequential streak loop's, the show views, windows against the whole
// frame, memory on every failure path, depth mismatches, extreme values and thread independence.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "highlight_ofx/highlight_effect.h"
#include "highlight_ofx/highlight_render.h"
#include "tests/common/render_entry_checks.h"
#include "tests/highlight_ofx/highlight_streak_reference.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// ---- images ----

// Fractions of full scale, premultiplied by a when the frame is.
template <class Pixel>
Pixel colour_in(const HostFrame<Pixel>& frame, double r, double g, double b, double a)
{
    const double f = frame.premultiplied() ? a : 1.0;
    return HostFrame<Pixel>::colour(r * f, g * f, b * f, a);
}

// Smooth colours, a few white highlights for the default selection (lightness from 200) to find,
// and, unless opaque, varying alpha.
template <class Pixel>
void paint(HostFrame<Pixel>& frame, bool opaque = true)
{
    const int w = frame.width();
    const int h = frame.height();
    frame.paint([&](int i, int j) {
        const double a = opaque ? 1.0 : 0.3 + 0.7 * ((i * 5 + j * 3) % 9) / 8.0;
        if ((i * 7 + j * 5) % 17 == 0)
            return colour_in(frame, 1.0, 1.0, 1.0, a);
        return colour_in(frame, double(i) / w, double(j) / h, ((i / 3 + j / 2) % 2) * 0.8 + 0.1,
                         a);
    });
}

template <class Pixel>
int render(FakeHost& host, const HighlightValues& values, HostFrame<Pixel>& source,
           HostFrame<Pixel>& output, const LayerMap& layers = {})
{
    return render_highlight(host, values, source.descriptor(), output.descriptor(), layers);
}

template <class T>
class HighlightDepths : public ::testing::Test {};
TYPED_TEST_SUITE(HighlightDepths, HostPixelDepths);

// ---- settings ----

TEST(HighlightSettings, ConvertsEveryValueIntoThePassUnits)
{
    HighlightValues v;
    v.angle = 90.0;
    v.gamma = 2.0;
    v.radius = 35.5;
    v.streak_count = 12;
    v.amount = 2.5;
    v.blend_mode = 9;
    v.selection.hue.offset = 180.0;
    v.selection.saturation.end = 100.0;
    v.channel_control.enable = true;
    v.channel_control.red = 0.1;
    v.color_bias.enable = true;
    v.color_bias.hue = 0.1;
    v.color_bias.lightness = -1.0 / 3.0;
    ImageDescriptor output;
    const HighlightSettings s = highlight_settings(v, output);
    EXPECT_EQ(s.streaks.angle, 90.0 * -0.017453292519943295);  // -pi / 2
    EXPECT_DOUBLE_EQ(s.streaks.angle, -3.141592653589793 / 2);
    EXPECT_EQ(s.streaks.radius, 35.5);
    EXPECT_EQ(s.streaks.streak_count, 12);
    EXPECT_EQ(s.composite.intensity, 2.5);
    EXPECT_EQ(s.composite.inverse_gamma, 0.5);
    EXPECT_FALSE(s.composite.rec709_encode);
    EXPECT_EQ(s.composite.blend_mode, 9);
    // The selection: the highlight bloom's defaults, ends times the double nearest 1/255,
    // offsets times the one nearest 1/360.
    EXPECT_TRUE(s.selection_settings.enabled);
    EXPECT_FALSE(s.selection_settings.selection_only);
    EXPECT_EQ(s.selection_settings.lightness_start, 200.0 * 0.00392156862745098);
    EXPECT_EQ(s.selection_settings.saturation_end, 100.0 * 0.00392156862745098);
    EXPECT_EQ(s.selection_settings.hue_offset, 0.5);
    // Channel weights as read, biases in single precision summed term by term.
    EXPECT_TRUE(s.composite.channel_control.enabled);
    EXPECT_EQ(s.composite.channel_control.red, 0.1);
    EXPECT_TRUE(s.composite.color_bias.enabled);
    EXPECT_EQ(s.composite.color_bias.hue, double(0.1f));
    EXPECT_NE(s.composite.color_bias.hue, 0.1);
    EXPECT_EQ(s.composite.color_bias.lightness, double(float(-1.0 / 3.0)));
    EXPECT_EQ(s.composite.color_bias.order, SaturationDampingOrder::expanded);

    v.gamma = 0.0;
    v.show = show_option_selection_only;
    const HighlightSettings t = highlight_settings(v, output);
    EXPECT_EQ(t.composite.inverse_gamma, inf);
    EXPECT_TRUE(t.selection_settings.selection_only);
    EXPECT_EQ(t.show, show_option_selection_only);
}

TEST(HighlightSettings, StepLengthsAreTheOutputsPixelScales)
{
    struct Case {
        double scale_x, scale_y, aspect;
        double step_x, step_y;
    } cases[] = {
        {1.0, 1.0, 1.0, 1.0, 1.0},
        {0.5, 0.5, 1.0, 2.0, 2.0},
        {1.0, 1.0, 2.0, 2.0, 1.0},
        {0.3, 0.3, 1.0, double(float(1.0 / 0.3)), double(float(1.0 / 0.3))},
        {0.01, 0.01, 1.0, double(float(1.0 / 0.01)), double(float(1.0 / 0.01))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.scale_x << " aspect " << c.aspect);
        ImageDescriptor output;
        output.render_scale_x = c.scale_x;
        output.render_scale_y = c.scale_y;
        output.pixel_aspect = c.aspect;
        const HighlightSettings s = highlight_settings(HighlightValues{}, output);
        EXPECT_EQ(s.streaks.step_x, c.step_x);
        EXPECT_EQ(s.streaks.step_y, c.step_y);
    }
}

// ---- the composite against a plain loop ----

// The frame the effect renders, composited one pixel at a time from the streak image in the
// order the effect's composite takes its steps, every per-frame choice tested per pixel, the
// library's pow. Source and output lie at the same place as the streak image.
template <class Pixel>
void plain_composite(const HighlightValues& v, const PixelArray<WorkPixelOf<Pixel>>& streaks,
                     HostFrame<Pixel>& source, HostFrame<Pixel>& output)
{
    constexpr int Max = Pixel::max_value;
    const std::vector<float> table = plain_gamma_table(1.0 / v.gamma, Max);
    for (int j = 0; j < output.height(); ++j)
        for (int i = 0; i < output.width(); ++i) {
            ArithPixel<Max> E = load_pixel(streaks.pixel(i, j));
            E.r *= v.amount;
            E.g *= v.amount;
            E.b *= v.amount;
            E.a *= v.amount;
            double* colours[] = {&E.r, &E.g, &E.b};
            if (Max == 1) {
                E.a = std::fmin(std::fmax(E.a, 0.0), 1.0);
                // "gamma" 0 takes full scale and everything above it to full scale, as the
                // integer depths' table does.
                for (double* c : colours) {
                    const double x = std::fmax(*c, 0.0);
                    *c = v.gamma == 0.0 ? (x < 1.0 ? 0.0 : 1.0) : std::pow(x, 1.0 / v.gamma);
                }
            } else {
                E.r = std::fmin(std::fmax(E.r, 0.0), double(Max));
                E.g = std::fmin(std::fmax(E.g, 0.0), double(Max));
                E.b = std::fmin(std::fmax(E.b, 0.0), double(Max));
                E.a = std::fmin(std::fmax(E.a, 0.0), double(Max));
                for (double* c : colours) {
                    const int index = int(*c * 32767.0 / Max);
                    *c = table[index < 32767 ? index : 32767];
                }
            }
            E.raise_alpha();
            E.unpremultiply();
            if (v.channel_control.enable) {  // no clamp after the weights
                E.a *= v.channel_control.alpha;
                E.r *= v.channel_control.red;
                E.g *= v.channel_control.green;
                E.b *= v.channel_control.blue;
            }
            if (v.color_bias.enable) {
                const double inv = ArithPixel<Max>::inverse_full_scale;
                const RgbColor biased = color_bias(
                    RgbColor{E.r * inv, E.g * inv, E.b * inv}, double(float(v.color_bias.hue)),
                    double(float(v.color_bias.saturation)),
                    double(float(v.color_bias.lightness)), SaturationDampingOrder::expanded);
                E.r = biased.r * Max;
                E.g = biased.g * Max;
                E.b = biased.b * Max;
            }
            ArithPixel<Max> S = load_pixel(source.at(i, j));
            if (source.premultiplied())
                S.unpremultiply();
            blend_pixel<Max>(S, E, v.blend_mode);
            store_composite_pixel<Pixel>(S, output.at(i, j), output.premultiplied());
        }
}

// The selection of `source` the effect streaks, by the shared filter with the frame's settings.
template <class Pixel>
std::vector<WorkPixelOf<Pixel>> selection_image(const HighlightValues& v, HostFrame<Pixel>& source)
{
    using Work = WorkPixelOf<Pixel>;
    const HighlightSettings s = highlight_settings(v, source.descriptor());
    std::vector<Work> pixels(std::size_t(source.width()) * source.height());
    PixelArray<Work> work = work_view<Work>(pixels.data(), source.width(), source.height());
    work.premultiplied = true;
    const PixelArray<Pixel> view = view_from_descriptor<Pixel>(source.descriptor());
    FakeHost host(1);
    EXPECT_EQ((HslRangeSelectionFilter<Pixel, Work, Pixel>(host, view, work, view,
                                                           s.selection_settings)
                   .render(0, 1)),
              0);
    return pixels;
}

// The streak image the effect composites: the selection, then the streaks.
template <class Pixel>
std::vector<WorkPixelOf<Pixel>> streak_image(const HighlightValues& v, HostFrame<Pixel>& source)
{
    using Work = WorkPixelOf<Pixel>;
    std::vector<Work> pixels = selection_image(v, source);
    std::vector<Work> sums(pixels.size());
    PixelArray<Work> work = work_view<Work>(pixels.data(), source.width(), source.height());
    PixelArray<Work> sum = work_view<Work>(sums.data(), source.width(), source.height());
    work.premultiplied = true;
    FakeHost host(1);
    EXPECT_EQ(HighlightFilter<PixelArray<Work>>(host, work, sum,
                                                highlight_settings(v, source.descriptor()).streaks)
                  .render(0, 2),
              0);
    return sums;
}

TYPED_TEST(HighlightDepths, TheCompositeRunsItsStepsInOrderOverTheStreaks)
{
    using Pixel = TypeParam;
    struct Case {
        const char* what;
        void (*apply)(HighlightValues&);
    } cases[] = {
        {"defaults", [](HighlightValues&) {}},
        {"gamma 2.2, normal blend",
         [](HighlightValues& v) {
             v.gamma = 2.2;
             v.blend_mode = blend_mode_normal;
             v.amount = 1.5;
         }},
        {"gamma 0", [](HighlightValues& v) { v.gamma = 0.0; }},
        // Red doubled after unpremultiplying and not clamped before the bias darkens it.
        {"channel weights above 1, then a bias",
         [](HighlightValues& v) {
             v.amount = 1.0;
             v.blend_mode = 23;
             v.channel_control.enable = true;
             v.channel_control.red = 2.0;
             v.channel_control.alpha = 0.7;
             v.color_bias.enable = true;
             v.color_bias.lightness = -0.5;
         }},
        {"bias of hue and saturation, overlay",
         [](HighlightValues& v) {
             v.blend_mode = 4;
             v.color_bias.enable = true;
             v.color_bias.hue = 0.3;
             v.color_bias.saturation = 0.6;
             v.gamma = 0.7;
         }},
        {"selection off, streak count 3, add",
         [](HighlightValues& v) {
             v.selection.enable = false;
             v.streak_count = 3;
             v.angle = 20.0;
             v.blend_mode = 5;
             v.amount = 0.3;
         }},
    };
    for (bool premultiplied : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << ", premultiplied " << premultiplied);
            HighlightValues values;
            values.radius = 6.0;
            c.apply(values);
            HostFrame<Pixel> source(19, 13, premultiplied);
            paint(source, premultiplied);
            std::vector<WorkPixelOf<Pixel>> streaks = streak_image(values, source);
            HostFrame<Pixel> expected(19, 13, premultiplied);
            plain_composite(values, work_view<WorkPixelOf<Pixel>>(streaks.data(), 19, 13),
                            source, expected);
            HostFrame<Pixel> output(19, 13, premultiplied);
            FakeHost host(3);
            ASSERT_EQ(render(host, values, source, output), 0);
            // The float powers run on spans within a unit of a double of the library's pow.
            const bool powers = Pixel::max_value == 1 && values.gamma != 1.0;
            if (powers)
                EXPECT_TRUE(same_picture(expected, output, 1.0));
            else
                EXPECT_TRUE(expected.same_bits(output));
            EXPECT_TRUE(output.padding_untouched());
        }
}

// The streak image of the sequential loop (tests/highlight_ofx/highlight_streak_reference.h) over
// the selection of `source`: the effect's streaks add the same halves, in another order.
template <class Pixel>
std::vector<WorkPixelOf<Pixel>> sequential_streak_image(const HighlightValues& v,
                                                        HostFrame<Pixel>& source)
{
    std::vector<WorkPixelOf<Pixel>> pixels = selection_image(v, source);
    const HighlightSettings s = highlight_settings(v, source.descriptor());
    const int w = source.width();
    const int h = source.height();
    // The loop's pictures hold float pixels of full scale 1; nothing in the streaks depends on
    // the full scale.
    streak_reference::Picture selected(w, h);
    for (std::size_t i = 0; i < pixels.size(); ++i)
        selected.pixels[i] = {pixels[i].r, pixels[i].g, pixels[i].b, pixels[i].a};
    const streak_reference::Picture streaks = streak_reference::streaks(selected, s.streaks);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const streak_reference::Work& p = streaks.pixels[i];
        pixels[i] = {p.r, p.g, p.b, p.a};
    }
    return pixels;
}

// Whole frames over odd sizes, angles and streak counts: within a code (and a step of the gamma
// table) of the frame composited from the sequential streak loop at 8 and 16 bits, and within
// 1e-5 of it (1e-6 near 0) at float; the same bits on any number of workers.
TYPED_TEST(HighlightDepths, RendersWithinTheBoundOfTheSequentialStreaksOnAnyNumberOfWorkers)
{
    using Pixel = TypeParam;
    struct Case {
        int width, height;
        double angle;
        int count;
        double radius;
    };
    const Case cases[] = {{37, 23, 0, 7, 20}, {41, 29, 33, 5, 12}, {30, 17, 90, 30, 8},
                          {53, 31, -17, 12, 31}, {97, 13, 140, 3, 40}, {9, 61, 45, 7, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", angle "
                                          << c.angle << ", " << c.count << " streaks");
        HighlightValues values;
        values.angle = c.angle;
        values.streak_count = c.count;
        values.radius = c.radius;
        values.amount = 1.0;
        values.selection.lightness.start = 120.0;
        HostFrame<Pixel> source(c.width, c.height, false);
        paint(source, false);
        std::vector<WorkPixelOf<Pixel>> streaks = sequential_streak_image(values, source);
        HostFrame<Pixel> expected(c.width, c.height, false);
        plain_composite(values,
                        work_view<WorkPixelOf<Pixel>>(streaks.data(), c.width, c.height),
                        source, expected);
        HostFrame<Pixel> first(c.width, c.height, false);
        FakeHost one(1);
        ASSERT_EQ(render(one, values, source, first), 0);
        for (int j = 0; j < c.height; ++j)
            for (int i = 0; i < c.width; ++i) {
                // The effect pixel's alpha once raised to its largest colour (amount 1).
                const WorkPixelOf<Pixel>& s = streaks[std::size_t(j) * c.width + i];
                const double raised = std::fmin(
                    std::fmax(std::fmax(s.a, s.r), std::fmax(s.g, s.b)), double(Pixel::max_value));
                for (int k = 0; k < 4; ++k) {
                    const double e = channel(expected.at(i, j), k);
                    const double a = channel(first.at(i, j), k);
                    // At 8 and 16 bits the composite looks its effect value up in the gamma
                    // table, truncated to one of 32768 entries: a last-bit difference of the
                    // sums can move a value into the next entry, a step of Max / 32767 (two
                    // codes at 16 bits), which the unpremultiplication by that alpha magnifies
                    // by Max / alpha, on top of the code the store may differ by.
                    const double magnified =
                        raised > 0.0 ? std::fmax(1.0, Pixel::max_value / raised) : 1.0;
                    const double bound = Pixel::max_value == 1
                                             ? std::fmax(1e-5 * std::fabs(e), 1e-6)
                                             : 1.0 + Pixel::max_value / 32767.0 * magnified;
                    ASSERT_LE(std::fabs(a - e), bound)
                        << "pixel " << i << "," << j << " channel " << k;
                }
            }
        for (int workers : {2, 3, 8, 64}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers");
            HostFrame<Pixel> output(c.width, c.height, false);
            FakeHost host(workers);
            ASSERT_EQ(render(host, values, source, output), 0);
            EXPECT_TRUE(output.same_bits(first));
        }
    }
}

// ---- what a user sees ----

TYPED_TEST(HighlightDepths, ShowViewsGiveTheSelectionUntouchedByTheComposite)
{
    using Pixel = TypeParam;
    constexpr double max = Pixel::max_value;
    HostFrame<Pixel> source(11, 7, false);
    paint(source);
    for (bool premultiplied_output : {true, false}) {
        SCOPED_TRACE(premultiplied_output);
        HighlightValues values;
        values.selection.enable = false;
        values.amount = 7.0;  // neither amount nor gamma nor blend reaches the views
        values.gamma = 2.0;
        values.blend_mode = 6;

        // "selection only" with the selection off: full scale everywhere, alpha too.
        values.show = show_option_selection_only;
        HostFrame<Pixel> mask(11, 7, premultiplied_output);
        FakeHost host(2);
        ASSERT_EQ(render(host, values, source, mask), 0);
        HostFrame<Pixel> white(11, 7, premultiplied_output);
        white.fill(1.0, 1.0, 1.0, 1.0);
        EXPECT_TRUE(mask.same_bits(white));

        // "selected footage" with the selection off on an opaque source: the source.
        values.show = show_option_selected_footage;
        HostFrame<Pixel> footage(11, 7, premultiplied_output);
        ASSERT_EQ(render(host, values, source, footage), 0);
        EXPECT_TRUE(same_picture(source, footage, 0.0));
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
    // With the selection on, the footage outside the highlights is black.
    HighlightValues values;
    values.show = show_option_selected_footage;
    HostFrame<Pixel> footage(11, 7);
    FakeHost host(2);
    ASSERT_EQ(render(host, values, source, footage), 0);
    EXPECT_EQ(double(footage.at(1, 0).b), 0.0);
    EXPECT_EQ(double(footage.at(0, 0).g), max);  // a white highlight
}

TYPED_TEST(HighlightDepths, NothingToBloomGivesBackTheSource)
{
    using Pixel = TypeParam;
    HostFrame<Pixel> black(13, 9);
    black.fill(0.0, 0.0, 0.0, 1.0);
    HostFrame<Pixel> picture(13, 9);
    paint(picture);
    HostFrame<Pixel> dark_layer(13, 9);
    dark_layer.fill(0.0, 0.0, 0.0, 1.0);
    struct Case {
        const char* what;
        HostFrame<Pixel>* source;
        double amount;
        bool layer;
    } cases[] = {
        {"a black source", &black, 4.0, false},
        {"amount 0", &picture, 0.0, false},
        {"a black selection layer", &picture, 4.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HighlightValues values;  // "screen"
        values.amount = c.amount;
        LayerMap layers;
        if (c.layer)
            layers[highlight_selection_layer] = dark_layer.descriptor();
        HostFrame<Pixel> output(13, 9);
        FakeHost host(2);
        ASSERT_EQ(render(host, values, *c.source, output, layers), 0);
        // The integer screen's products can land a hair below a whole value and truncate.
        EXPECT_TRUE(same_picture(*c.source, output, 1.0));
    }
}

TYPED_TEST(HighlightDepths, AnEffectAlphaAboveFullScaleIsStoredAsFullScale)
{
    using Pixel = TypeParam;
    constexpr double max = Pixel::max_value;
    HostFrame<Pixel> source(6, 5);
    source.fill(1.0, 1.0, 1.0, 1.0);  // selected everywhere
    HighlightValues values;
    values.radius = 0.0;  // every direction adds twice the pixel: E at full scale
    values.amount = 1.0;
    values.blend_mode = 23;  // the effect pixel whole
    values.channel_control.enable = true;
    values.channel_control.alpha = 1.5;  // an alpha of 1.5 full scale: 382 at 8 bits
    values.channel_control.red = 300.0;
    HostFrame<Pixel> output(6, 5, false);
    FakeHost host(2);
    ASSERT_EQ(render(host, values, source, output), 0);
    const Pixel& p = output.at(3, 2);
    if (max == 1) {
        EXPECT_GT(double(p.a), 1.0);  // float keeps it, and stays finite
        EXPECT_TRUE(std::isfinite(double(p.r)));
    } else {
        EXPECT_EQ(double(p.a), max);  // not wrapped (382 & 255 = 126)
        EXPECT_EQ(double(p.r), max);
    }
}

// ---- windows ----

TYPED_TEST(HighlightDepths, AWindowAnywhereHoldsTheWholeFramesPixels)
{
    using Pixel = TypeParam;
    const int w = 21;
    const int h = 15;
    HostFrame<Pixel> source(w, h, false);
    paint(source, false);
    const std::vector<render_entry::Window> windows = {
        {0, 0, w, h},            // the whole frame again (a second run)
        {4, 3, 9, 6},            // inside
        {-3, -2, w + 7, h + 5},  // larger on every side
        {15, 10, 12, 9},         // reaching past the corner
        {0, 7, w, 1},            // one row
    };
    for (int show : {show_option_normal, show_option_selection_only}) {
        SCOPED_TRACE(::testing::Message() << "show " << show);
        HighlightValues values;
        values.show = show;
        values.radius = 9.0;
        values.angle = 33.0;
        values.gamma = 1.7;
        values.selection.lightness.start = 120.0;
        render_entry::expect_windows_hold_the_whole_frames_pixels(
            render_highlight, values, source, windows,
            [show](const HostFrame<Pixel>& window, int i, int j) {
                // Beyond the source: the composite blends transparent black over transparent
                // black.
                if (show == show_option_normal) {
                    ASSERT_EQ(channel(window.at(i, j), 3), 0.0) << i << "," << j;
                }
            });
    }
}

TEST(HighlightEffect, AWholeFloatFrameWorksInTheOutputAndAWindowInAnImageOfItsOwn)
{
    HostFrame<PixelFloat> source(16, 12);
    paint(source);
    HighlightValues values;
    values.show = show_option_selected_footage;  // no streak images: the effect's own memory alone
    FakeHost host(2);
    HostFrame<PixelFloat> whole(16, 12);
    ASSERT_EQ(render(host, values, source, whole), 0);
    EXPECT_EQ(host.allocation_calls(), 0);
    HostFrame<PixelFloat> window(5, 4, true, 3, 2);
    ASSERT_EQ(render(host, values, source, window), 0);
    EXPECT_EQ(host.allocation_calls(), 1);
    EXPECT_EQ(host.peak_bytes(), 16u * 12u * 16u);  // a work image over the whole source
    EXPECT_EQ(host.outstanding_allocations(), 0);
}

TEST(HighlightEffect, ReportsItsStagesWithinThePassItIsGiven)
{
    using View = PixelArray<PixelFloat>;
    HostFrame<PixelFloat> source(16, 12);
    paint(source);
    HostFrame<PixelFloat> output(16, 12);
    const View source_view = view_from_descriptor<PixelFloat>(source.descriptor());
    const View output_view = view_from_descriptor<PixelFloat>(output.descriptor());
    for (int show : {show_option_normal, show_option_selected_footage}) {
        SCOPED_TRACE(::testing::Message() << "show " << show);
        HighlightValues values;
        values.show = show;
        FakeHost host(2);
        host.record_progress(true);
        // Pass 1 of 2: every stage reports in the second half of the count, and the composite,
        // the last of three, in its last sixth.
        ASSERT_EQ((HighlightEffect<View, View>(host, source_view, output_view, View{},
                                               highlight_settings(values, output.descriptor()))
                       .render(1, 2)),
                  host.status_ok());
        const auto calls = host.progress_record();
        ASSERT_FALSE(calls.empty());
        bool ended = false;
        for (const auto& call : calls) {
            EXPECT_GE(2 * std::int64_t(call.done), call.total);
            EXPECT_LE(call.done, call.total);
            ended = ended || 6 * std::int64_t(call.done) >= 5 * std::int64_t(call.total);
        }
        EXPECT_EQ(ended, show == show_option_normal);
    }
}

// ---- threads, memory, failures ----

TYPED_TEST(HighlightDepths, RendersBitIdenticallyWithOneOrEightWorkersAndOnRepeat)
{
    using Pixel = TypeParam;
    HostFrame<Pixel> source(37, 29, false);
    paint(source, false);
    HighlightValues values;
    values.radius = 15.0;
    values.angle = 10.0;
    values.selection.lightness.start = 150.0;
    render_entry::expect_same_bits_on_one_and_eight_workers(render_highlight, values, source);
}

TYPED_TEST(HighlightDepths, EveryBlockIsReleasedWhateverStepFails)
{
    using Pixel = TypeParam;
    const int w = 23;
    const int h = 17;
    HostFrame<Pixel> source(w, h);
    paint(source);
    for (int show : {show_option_normal, show_option_selected_footage}) {
        for (bool window : {false, true}) {
            HighlightValues values;
            values.show = show;
            values.streak_count = 3;
            values.selection.lightness.start = 100.0;
            const int wx = window ? 2 : 0;
            const int ww = window ? 9 : w;
            // Count the blocks and progress steps of a whole render first.
            FakeHost counting(4);
            HostFrame<Pixel> reference(ww, h, true, wx);
            ASSERT_EQ(render(counting, values, source, reference), 0);
            const int allocations = counting.allocation_calls();
            const int steps = counting.progress_calls();
            // The effect's own blocks fail before anything is drawn, leaving the output as the
            // host gave it; at float a whole frame has none, and the streaks' blocks fail after
            // the selection has gone into the output.
            const bool own_blocks = Pixel::max_value != 1 || window;
            const int own = own_blocks ? (Pixel::max_value != 1 ? 2 : 1) : 0;
            for (int k = 1; k <= allocations; ++k) {
                SCOPED_TRACE(::testing::Message() << "show " << show << " window " << window
                                                  << " allocation " << k);
                FakeHost host(4);
                host.fail_allocation(k);
                HostFrame<Pixel> output(ww, h, true, wx);
                const HostFrame<Pixel> untouched = output;
                const int status = render(host, values, source, output);
                EXPECT_EQ(host.outstanding_allocations(), 0);
                if (k <= own) {
                    EXPECT_EQ(status, host.status_out_of_memory());
                    EXPECT_TRUE(output.same_bits(untouched));
                } else if (status == host.status_ok()) {
                    // A block a pass can do without is no failure.
                    EXPECT_TRUE(output.same_bits(reference));
                } else {
                    EXPECT_EQ(status, host.status_out_of_memory());
                }
            }
            for (int k = 1; k <= steps; k += 1 + steps / 40) {
                SCOPED_TRACE(::testing::Message() << "show " << show << " window " << window
                                                  << " abort at step " << k);
                FakeHost host(4);
                host.abort_at_progress(k);
                HostFrame<Pixel> output(ww, h, true, wx);
                EXPECT_EQ(render(host, values, source, output), QuorvaneHost::status_abort);
                EXPECT_EQ(host.outstanding_allocations(), 0);
                EXPECT_TRUE(output.padding_untouched());
            }
        }
    }
}

TYPED_TEST(HighlightDepths, AnOutputOfAnotherDepthIsRefusedUntouched)
{
    HostFrame<TypeParam> source(6, 6);
    paint(source);
    render_entry::expect_unusable_images_refused_untouched(render_highlight, HighlightValues{},
                                                           source);
}

TYPED_TEST(HighlightDepths, ALayerIsReadWhereItLiesAndIgnoredWhenItCannotBe)
{
    using Pixel = TypeParam;
    HostFrame<Pixel> source(12, 9);
    paint(source);
    HighlightValues values;
    values.show = show_option_selection_only;  // the mask shows what the selection measured

    // The layer's bytes hold a picture in another pixel type: ignored, as if not connected.
    render_entry::expect_layer_of_another_depth_ignored(render_highlight, values, source,
                                                        highlight_selection_layer, 1.0);

    // A small white layer placed inside the frame selects only where it lies (and the mask
    // keeps the source's alpha).
    HostFrame<Pixel> white(4, 3, true, 5, 2);
    white.fill(1.0, 1.0, 1.0, 1.0);
    const LayerMap layers{{highlight_selection_layer, white.descriptor()}};
    FakeHost host(2);
    HostFrame<Pixel> selected(12, 9);
    ASSERT_EQ(render(host, values, source, selected, layers), 0);
    for (int j = 0; j < 9; ++j)
        for (int i = 0; i < 12; ++i) {
            const bool inside = i >= 5 && i < 9 && j >= 2 && j < 5;
            ASSERT_EQ(channel(selected.at(i, j), 0), inside ? double(Pixel::max_value) : 0.0)
                << i << "," << j;
        }
}

TYPED_TEST(HighlightDepths, ExtremeValuesStayInsideTablesAndImages)
{
    using Pixel = TypeParam;
    struct Case {
        const char* what;
        void (*apply)(HighlightValues&, ImageDescriptor&);
    } cases[] = {
        {"radius 0", [](HighlightValues& v, ImageDescriptor&) { v.radius = 0.0; }},
        {"radius huge", [](HighlightValues& v, ImageDescriptor&) { v.radius = DBL_MAX; }},
        {"streak count 100", [](HighlightValues& v, ImageDescriptor&) { v.streak_count = 100; }},
        {"gamma 0", [](HighlightValues& v, ImageDescriptor&) { v.gamma = 0.0; }},
        {"largest amount, replace",
         [](HighlightValues& v, ImageDescriptor&) {
             v.amount = DBL_MAX;
             v.blend_mode = 23;
         }},
        {"largest weights and alpha",
         [](HighlightValues& v, ImageDescriptor&) {
             v.channel_control.enable = true;
             v.channel_control.red = DBL_MAX;
             v.channel_control.alpha = DBL_MAX;
             v.blend_mode = 1;
         }},
        {"bias at its ends",
         [](HighlightValues& v, ImageDescriptor&) {
             v.color_bias.enable = true;
             v.color_bias.hue = -1.0;
             v.color_bias.saturation = 1.0;
             v.color_bias.lightness = 1.0;
             v.channel_control.enable = true;
             v.channel_control.green = 1e300;
         }},
        {"huge angle", [](HighlightValues& v, ImageDescriptor&) { v.angle = -1e300; }},
        {"render scale 0.01",
         [](HighlightValues&, ImageDescriptor& o) { o.render_scale_x = o.render_scale_y = 0.01; }},
        {"render scale 1e-9, pixel aspect 1e9",
         [](HighlightValues&, ImageDescriptor& o) {
             o.render_scale_x = o.render_scale_y = 1e-9;
             o.pixel_aspect = 1e9;
         }},
        {"divide", [](HighlightValues& v, ImageDescriptor&) { v.blend_mode = 8; }},
    };
    render_entry::expect_extremes_render_cleanly<Pixel>(
        cases, false,
        [](HostFrame<Pixel>& source) {
            paint(source, false);
            source.at(0, 0) = Pixel{};  // a transparent black pixel
            if (Pixel::max_value == 1 && source.width() > 1) {
                const float nan = std::numeric_limits<float>::quiet_NaN();
                source.at(1, 0) = make_pixel<Pixel>(nan, 1e30, inf, 1.0);
            }
        },
        [](const Case& c, FakeHost& host, HostFrame<Pixel>& source, HostFrame<Pixel>& output) {
            HighlightValues values;
            values.selection.enable = false;
            ImageDescriptor out = output.descriptor();
            c.apply(values, out);
            return render_highlight(host, values, source.descriptor(), out, {});
        });
}

}  // namespace
