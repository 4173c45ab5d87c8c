// The radial blur's render below the OpenFX binding on a host-less FakeHost: the conversion of
// the parameter values, the pipeline's bounds, its memory on every failure path, depth
// mismatches, extreme values, the composite's place in the progress, and thread independence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "radial_blur_ofx/radial_blur_effect.h"
#include "radial_blur_ofx/radial_blur_render.h"
#include "tests/common/render_entry_checks.h"

namespace {

// Shared by the extreme-value cases below, which set intensity and a channel weight to it.
constexpr double inf = std::numeric_limits<double>::infinity();

// ---- images ----

// Smooth opaque colours with a few sharp edges; no two rows alike.
template <class Pixel>
void paint(HostFrame<Pixel>& frame)
{
    // Red and green ramp with x and y, alpha is always 1, and blue alternates between 0.1 and 0.9
    // in cells three columns wide and two rows high: (x / 3 + y / 2) % 2 is 0 or 1, so x = 3, y =
    // 0 gives 1 * 0.8 + 0.1 = 0.9.
    const int w = frame.width();
    const int h = frame.height();
    frame.paint([&](int x, int y) {
        return HostFrame<Pixel>::colour(double(x) / w, double(y) / h,
                                        ((x / 3 + y / 2) % 2) * 0.8 + 0.1, 1.0);
    });
}

// The origin sits a quarter right of and an eighth above the frame's middle; for 37 x 29 that is
// (18.75, 14.375).
RadialBlurValues centred(int width, int height)
{
    RadialBlurValues v;
    v.origin_x = width * 0.5 + 0.25;
    v.origin_y = height * 0.5 - 0.125;
    return v;
}

template <class Pixel>
int render(FakeHost& host, const RadialBlurValues& values, HostFrame<Pixel>& source,
           HostFrame<Pixel>& output)
{
    // Returns the render's status; every test that expects success asserts it is 0.
    return render_entry::render_into(render_radial_blur, host, values, source, output);
}

template <class T>
class RadialBlurDepths : public ::testing::Test {};
// Each TYPED_TEST of this suite runs once per pixel type in HostPixelDepths.
TYPED_TEST_SUITE(RadialBlurDepths, HostPixelDepths);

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
    // With these values selection.enable is false while show is 3; the expectations below show
    // that show 3 still sets selection_only.
    const RadialBlurSettings s = radial_blur_settings(v, source);
    EXPECT_EQ(s.holdout_radius, 250.0);  // half the diagonal of a 300 x 400 frame
    // gamma 4 gives its reciprocal, 0.25.
    EXPECT_EQ(s.composite.inverse_gamma, 0.25);
    EXPECT_TRUE(s.composite.rec709_encode);  // "gamma correction" on by default
    // The channel weights go through float, so red comes out as float(0.1) widened back to double,
    // which differs from the double 0.1.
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

    // Gamma 0 is not refused: 1 / 0 gives an infinite inverse gamma, which the render must then
    // survive (see the "gamma 0" extreme case).
    v.gamma = 0.0;
    EXPECT_EQ(radial_blur_settings(v, source).composite.inverse_gamma,
              std::numeric_limits<double>::infinity());
}

TEST(RadialBlurSettings, OriginsBeyondAnyImageAreBounded)
{
    // Finite origins up to at least 1e9 pass unchanged, while 1e300 and -infinity are clamped to
    // plus or minus radial_blur_origin_limit and NaN becomes 0, so the limit lies between 1e9 and
    // 1e300.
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
        // A default ImageDescriptor is enough, because the clamp does not depend on the frame
        // size: 1e9 survives on an empty descriptor.
        const RadialBlurSettings s = radial_blur_settings(v, ImageDescriptor{});
        EXPECT_EQ(s.origin_x, c.out);
        EXPECT_EQ(s.origin_y, c.out);
    }
}

// ---- pipeline ----

TYPED_TEST(RadialBlurDepths, RendersBitIdenticallyWithOneOrEightWorkersAndOnRepeat)
{
    using Pixel = TypeParam;
    // Both modes run on odd sizes, so the rows cannot split evenly among the workers.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        HostFrame<Pixel> source(37, 29);
        paint(source);
        RadialBlurValues values = centred(37, 29);
        values.mode = mode;
        values.strength = 0.8;
        render_entry::expect_same_bits_on_one_and_eight_workers(render_radial_blur, values,
                                                                source);
    }
}

TYPED_TEST(RadialBlurDepths, EveryBlockIsReleasedWhateverStepFails)
{
    using Pixel = TypeParam;
    HostFrame<Pixel> source(23, 17);
    paint(source);
    for (int mode : {1, 2}) {
        for (int show : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " show " << show);
            RadialBlurValues values = centred(23, 17);
            values.mode = mode;
            values.show = show;
            // A table the pass can do without (the 16-bit decode table) is no failure; any
            // other missing block ends the render before the output is written.
            render_entry::FailureExpectations expected;
            expected.blocks_it_can_do_without = true;
            // The helper returns a count, which must be at least 1, so at least one failing block
            // was exercised for this mode and show.
            EXPECT_GE(render_entry::expect_every_block_released(render_radial_blur, values, source,
                                                                expected),
                      1);
        }
    }
}

TYPED_TEST(RadialBlurDepths, OutputLargerThanTheSourceReadsTransparentBlackOutside)
{
    RadialBlurValues values = centred(5, 4);
    // Normal blend is set as well, so that outside the 5 x 4 source the output has to be
    // transparent black.
    values.intensity = 0.0;  // the effect pixel stays transparent black
    values.blend_mode = blend_mode_normal;
    render_entry::expect_transparent_black_beyond_the_source<TypeParam>(render_radial_blur,
                                                                        values);
}

TYPED_TEST(RadialBlurDepths, AnOutputOfAnotherDepthIsRefusedUntouched)
{
    HostFrame<TypeParam> source(6, 6);
    paint(source);
    render_entry::expect_unusable_images_refused_untouched(render_radial_blur, centred(6, 6),
                                                           source);
}

TYPED_TEST(RadialBlurDepths, ALayerOfAnotherDepthIsIgnoredLikeAnUnconnectedOne)
{
    HostFrame<TypeParam> source(12, 9);
    paint(source);
    RadialBlurValues values = centred(12, 9);
    values.selection.enable = true;
    // Turning on the selection makes the layer matter, so ignoring a layer of the wrong depth can
    // be told apart from reading it.
    values.selection.lightness.start = 100.0;  // selects part of the picture
    // The render with the layer ignored is kept and handed on, so that the black-layer check can
    // compare against it.
    const auto without = render_entry::expect_layer_of_another_depth_ignored(
        render_radial_blur, values, source, radial_blur_selection_layer);
    render_entry::expect_a_black_layer_is_read(render_radial_blur, values, source,
                                               radial_blur_selection_layer, without);
}

TYPED_TEST(RadialBlurDepths, ExtremeValuesStayInsideTablesAndImages)
{
    using Pixel = TypeParam;
    // Captureless lambdas convert to the plain function pointer held in apply.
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
    render_entry::expect_extremes_render_cleanly<Pixel>(
        cases, true,
        [](HostFrame<Pixel>& source) {
            paint(source);
            // One transparent black pixel in an otherwise opaque picture gives the
            // infinite-intensity case black to act on.
            source.at(0, 0) = Pixel{};  // a transparent black pixel
        },
        [](const Case& c, FakeHost& host, HostFrame<Pixel>& source, HostFrame<Pixel>& output) {
            RadialBlurValues values = centred(source.width(), source.height());
            c.apply(values);
            return render(host, values, source, output);
        });
}

TYPED_TEST(RadialBlurDepths, ShowingTheSelectionGivesAnOpaqueCopy)
{
    using Pixel = TypeParam;
    // The source is straight (third argument false) and the output premultiplied (true), so the
    // copy has to multiply by alpha.
    HostFrame<Pixel> source(10, 6, false);
    paint(source);
    // Half of max_value converts to the component type; at the integer depths this truncates, so 8
    // bits stores 127 rather than 127.5.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x)
            source.at(x, y).a = typename Pixel::component(Pixel::max_value * 0.5);
    // Show 2 yields the source premultiplied by its alpha and show 3 yields full scale. In both
    // cases the alpha is full, which makes the copy opaque.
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
    // The check runs for both alpha states, because with normal blend and no effect the output
    // must match the source's own premultiplication.
    for (bool premultiplied : {false, true}) {
        SCOPED_TRACE(premultiplied);
        HostFrame<Pixel> source(8, 5, premultiplied);
        paint(source);
        HostFrame<Pixel> output(8, 5, premultiplied);
        RadialBlurValues values = centred(8, 5);
        values.intensity = 0.0;
        values.blend_mode = blend_mode_normal;
        FakeHost host(2);
        ASSERT_EQ(render(host, values, source, output), 0);
        // Within a code: the blend's alpha sa + ea (1 - sa) in channel units can land a hair
        // below full scale and truncate one step down at the integer depths.
        EXPECT_TRUE(same_picture(source, output));
    }
}

TEST(RadialBlurComposite, SplitsRowsIntoChunksAndReportsTheLastSixth)
{
    using Pixel = PixelFloat;
    HostFrame<Pixel> source(4, 7);
    paint(source);
    HostFrame<Pixel> output(4, 7);
    RadialBlurValues values = centred(4, 7);
    // With strength 0 the ray pass does no blurring, so the only rows that matter here are the
    // composite's.
    values.strength = 0.0;
    FakeHost host(3);  // 3 chunks for 7 rows: 0-1, 2-3, 4-6
    host.record_progress(true);
    // The progress window is six stages of 7 rows, a total of 42; calls with done from 35 to 41
    // belong to the last stage, which is the composite's.
    ASSERT_EQ(render(host, values, source, output), 0);
    std::vector<int> composite;
    for (const auto& call : host.progress_record())
        if (call.done >= 5 * 7) {
            EXPECT_EQ(call.total, 6 * 7);
            composite.push_back(call.done);
        }
    // The three chunks report from different workers in any order. After sorting, each row has to
    // appear exactly once, with 35 through 41 and no gaps or repeats.
    std::sort(composite.begin(), composite.end());
    EXPECT_EQ(composite, (std::vector<int>{35, 36, 37, 38, 39, 40, 41}));
}

}  // namespace
