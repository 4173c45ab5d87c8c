// The volumetric light's render below the OpenFX binding on a host-less FakeHost: the conversion
// of the parameter values, the origin's phase and the falloff, the pipeline's frame geometry, its
// memory on every failure path and its progress, depth mismatches, extreme values and thread
// independence.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/frame_origin.h"
#include "tests/common/render_entry_checks.h"
#include "volumetrics_ofx/volumetrics_effect.h"
#include "volumetrics_ofx/volumetrics_render.h"

namespace {

// Infinity and NaN stand for inputs no slider range holds: they reach the gamma, origin, radius,
// falloff and extreme-value cases below, which check that the conversion and the render bound
// them.
constexpr double inf = std::numeric_limits<double>::infinity();
const double nan_value = std::numeric_limits<double>::quiet_NaN();

// ---- images ----

// Smooth colours with sharp edges and alpha below 1 in places; no two rows alike.
template <class Pixel>
void paint(HostFrame<Pixel>& frame, bool opaque = false)
{
    // Red ramps across the columns and green down the rows. Blue switches between 0.1 and 0.9 in
    // blocks 3 columns wide and 2 rows high. Alpha steps from 0.4 to 1.0 in sevenths of (5i + 3j)
    // mod 7; for example, (1, 1) gives 8 mod 7 = 1 and alpha 0.5. Alpha is always 1 when opaque is
    // set.
    const int w = frame.width();
    const int h = frame.height();
    frame.paint([&](int i, int j) {
        return HostFrame<Pixel>::colour(
            double(i) / w, double(j) / h, ((i / 3 + j / 2) % 2) * 0.8 + 0.1,
            opaque ? 1.0 : 0.4 + 0.6 * double((i * 5 + j * 3) % 7) / 6.0);
    });
}

// Defaults with the origin inside a w x h source at the frame's corner, off the pixel centres.
VolumetricsValues centred(int width, int height)
{
    // The quarter and eighth offsets keep the origin off whole and half pixels. An 8 x 5 source
    // gets (4.25, 2.375), so the phase shift that follows from it is a real fraction rather than 0
    // or a half.
    VolumetricsValues v;
    v.origin_x = width * 0.5 + 0.25;
    v.origin_y = height * 0.5 - 0.125;
    return v;
}

template <class Pixel>
int render(FakeHost& host, const VolumetricsValues& values, HostFrame<Pixel>& source,
           HostFrame<Pixel>& output)
{
    // Returns the render's status; every test here treats 0 as success.
    return render_entry::render_into(render_volumetrics, host, values, source, output);
}

template <class T>
class VolumetricsDepths : public ::testing::Test {};
// Each TYPED_TEST of this suite runs once for every pixel type in HostPixelDepths, so integer and
// float depths meet the same expectations.
TYPED_TEST_SUITE(VolumetricsDepths, HostPixelDepths);

// ---- settings ----

TEST(VolumetricsSettings, ConvertsEveryValueIntoThePassUnits)
{
    VolumetricsValues v;
    v.intensity = 0.1;
    v.ray_length = 0.3;
    v.contrast = 0.7;
    v.mode = 2;
    v.blend_mode = 9;
    v.light_color.low_color[0] = 0.1;
    v.light_color.color_balance = 0.1;
    v.channel_control.enable = true;
    v.channel_control.red = 0.1;
    v.color_bias.enable = true;
    v.color_bias.hue = 0.1;
    v.selection.enable = true;
    v.selection.hue.start = 51.0;
    v.selection.lightness.end = 200.0;
    v.selection.saturation.offset = 90.0;
    v.selection.hue.soften = 0.1;
    v.show = 3;
    // The same descriptor serves as source and output, so only the values decide the settings.
    const ImageDescriptor image = frame_descriptor(300, 400);
    const VolumetricsSettings s = volumetrics_settings(v, image, image);

    const double single_tenth = double(0.1f);
    // Scalar parameters pass through single precision: 0.1 becomes double(0.1f). The exact
    // comparison pins that rounding.
    EXPECT_EQ(s.composite.intensity, single_tenth);
    EXPECT_EQ(s.ray_length, double(0.3f));
    EXPECT_EQ(s.composite.contrast, double(0.7f));
    EXPECT_EQ(s.composite.light_color.low.r, 0.1);  // colours as read
    EXPECT_EQ(s.composite.light_color.color_balance, single_tenth);
    EXPECT_TRUE(s.composite.channel_control.enabled);
    EXPECT_EQ(s.composite.channel_control.red, single_tenth);
    EXPECT_TRUE(s.composite.color_bias.enabled);
    EXPECT_EQ(s.composite.color_bias.hue, single_tenth);
    // None of the values set here chooses the damping order or the Rec. 709 encoding, so these are
    // fixed results of the conversion.
    EXPECT_EQ(s.composite.color_bias.order, SaturationDampingOrder::factored);
    EXPECT_FALSE(s.composite.rec709_encode);
    EXPECT_EQ(s.composite.blend_mode, 9);
    EXPECT_EQ(s.mode, 2);
    EXPECT_EQ(s.show, 3);
    // Show 3 turns on selection_only; show 2, checked at the end, leaves it off.
    EXPECT_TRUE(s.selection_settings.selection_only);
    EXPECT_TRUE(s.selection_settings.enabled);
    // The selection bounds are scaled by fixed factors. EXPECT_EQ compares the exact double
    // product, so the conversion must give this product bit for bit.
    EXPECT_EQ(s.selection_settings.hue_start, 51.0 * 0.00392156862745098);
    EXPECT_EQ(s.selection_settings.lightness_end, 200.0 * 0.00392156862745098);
    EXPECT_EQ(s.selection_settings.saturation_offset, 90.0 * 0.002777777777777778);
    EXPECT_EQ(s.selection_settings.hue_soften, 0.1);  // climax and soften as read

    v.show = 2;
    EXPECT_FALSE(volumetrics_settings(v, image, image).selection_settings.selection_only);
}

TEST(VolumetricsSettings, GammaAtOrBelowAThousandthGivesAnInverseOfAThousand)
{
    struct Case {
        double gamma;
        double inverse;
    } cases[] = {
        {2.2, 0.4545454680919647},  // 1 / 2.2 in single precision
        {1.0, 1.0},
        {0.0010001, double(float(1.0 / 0.0010001))},
        {0.001, 1000.0},
        {0.0, 1000.0},
        {nan_value, 1000.0},
        {9999.0, double(float(1.0 / 9999.0))},
    };
    const ImageDescriptor image = frame_descriptor(8, 8);
    for (const Case& c : cases) {
        // Tags a failing EXPECT with the gamma being tried, since the loop shares one line for all
        // cases.
        SCOPED_TRACE(c.gamma);
        VolumetricsValues v;
        v.gamma = c.gamma;
        EXPECT_EQ(volumetrics_settings(v, image, image).composite.inverse_gamma, c.inverse);
    }
}

TEST(VolumetricsSettings, TheRadiusIsTheSourceDiagonalInFullSizePixels)
{
    // A 960 x 540 source at render scale 0.5: both pixel scales 2, so radius 5 reaches
    // 5 sqrt(540^2 4 + 960^2 4), about 11015 pixels.
    VolumetricsValues v;
    // The third argument is the render scale. At 0.5 each stored pixel spans two full-size pixels,
    // so the diagonal is measured as 1080 by 1920. The default radius of 5 times that gives the
    // 11015 checked below.
    const ImageDescriptor half = frame_descriptor(960, 540, 0.5);
    const VolumetricsSettings s = volumetrics_settings(v, half, half);
    const double radius = 5.0 * std::sqrt(540.0 * 540.0 * 4 + 960.0 * 960.0 * 4);
    EXPECT_NEAR(radius, 11015.0, 0.5);
    // Each falloff scale is that axis's pixel scale divided by the radius in full-size pixels:
    // here 2 / 11015 on both axes.
    EXPECT_EQ(s.falloff.scale_x, 2.0 / radius);
    EXPECT_EQ(s.falloff.scale_y, 2.0 / radius);

    // Pixels twice as wide: the width counts twice, and so does a column's step.
    const ImageDescriptor wide = frame_descriptor(100, 50, 1.0, 2.0);
    v.radius = 0.5;
    const VolumetricsSettings w = volumetrics_settings(v, wide, wide);
    const double wide_radius = 0.5 * std::sqrt(50.0 * 50.0 + 200.0 * 200.0);
    EXPECT_EQ(w.falloff.scale_x, (1.0 / wide_radius) * 2.0);
    EXPECT_EQ(w.falloff.scale_y, 1.0 / wide_radius);

    // "radius" in single precision.
    v.radius = 0.1;
    const ImageDescriptor square = frame_descriptor(3, 4);
    // A 3 x 4 source has diagonal 5, so radius 0.1 (as 0.1f) gives a scale of 1 / (0.1f * 5),
    // about 2.
    EXPECT_EQ(volumetrics_settings(v, square, square).falloff.scale_x, 1.0 / (double(0.1f) * 5.0));
}

TEST(VolumetricsSettings, OriginsAreSinglePrecisionAndBounded)
{
    struct Case {
        double in;
        double out;
    } cases[] = {
        {-3.2, double(-3.2f)},
        {100.1, double(100.1f)},
        {1e9, 1e9},
        {1e300, frame_origin_limit},  // infinite in single precision
        {-inf, -frame_origin_limit},
        {nan_value, 0.0},
    };
    const ImageDescriptor image = frame_descriptor(8, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        VolumetricsValues v;
        v.origin_x = c.in;
        // The y origin takes the negated input, so each case also checks the mirrored sign.
        v.origin_y = -c.in;
        const VolumetricsSettings s = volumetrics_settings(v, image, image);
        EXPECT_EQ(s.origin_x, c.out);
        EXPECT_EQ(s.origin_y, c.out == 0.0 ? 0.0 : -c.out);
        // The falloff measures from the same bounded origin the rays use, so the two cannot
        // disagree on extreme inputs.
        EXPECT_EQ(s.falloff.origin_x, s.origin_x);
        EXPECT_EQ(s.falloff.origin_y, s.origin_y);
    }
}

TEST(VolumetricsPhase, LiesWithinHalfAPixelWithTheSignOfTheOrigin)
{
    using Effect = VolumetricsEffect<PixelArray<PixelFloat>, PixelArray<PixelFloat>>;
    // The cases show the rule. A positive origin gives its fractional part minus 0.5: 100.75 gives
    // 0.25, and a whole 100 gives -0.5. A negative origin gives 0.5 minus the fractional part of
    // its magnitude: -3.25 gives 0.25, and -3 gives 0.5.
    struct Case {
        double origin;
        double phase;
    } cases[] = {
        {100.0, -0.5}, {100.5, 0.0}, {100.75, 0.25}, {0.0, -0.5},
        {-3.0, 0.5},   {-3.25, 0.25}, {-0.5, 0.0},   {1e9, -0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(Effect::phase(c.origin), c.phase);
    }
}

TEST(VolumetricsFalloff, FallsFromOneAtTheOriginToAFloorAtTheRadius)
{
    // Radius 10, both pixel scales 1, origin (20, 30).
    const VolumetricsCompositeSteps steps(10.0, 1.0, 1.0, 20.0, 30.0);
    EXPECT_EQ(steps.weight(20, 30), 1.0);
    // (26, 38) is 6 and 8 away, a distance of 10. 1 - 10/10 = 0 is not above 0, so the weight
    // drops to the 0.0001 floor.
    EXPECT_EQ(steps.weight(26, 38), 0.0001);  // exactly at the radius
    EXPECT_EQ(steps.weight(20, 41), 0.0001);  // beyond it
    // (25, 30) is 5 away, which gives 1 - 0.5. The expected value is written with the square root
    // so it rounds as the weight does.
    EXPECT_EQ(steps.weight(25, 30), 1.0 - std::sqrt(0.5 * 0.5));
    EXPECT_EQ(steps.weight(-1000000000, 30), 0.0001);

    // A radius of 0 or less (or NaN) counts as a millionth of a pixel.
    for (double radius : {0.0, -5.0, nan_value}) {
        SCOPED_TRACE(radius);
        const VolumetricsCompositeSteps point(radius, 1.0, 1.0, 4.0, 4.0);
        EXPECT_EQ(point.weight(4, 4), 1.0);
        EXPECT_EQ(point.weight(5, 4), 0.0001);
    }
    // An infinite radius: no falloff; a pixel scale that is not a number: the floor.
    EXPECT_EQ(VolumetricsCompositeSteps(inf, 1.0, 1.0, 0.0, 0.0).weight(500, -70), 1.0);
    EXPECT_EQ(VolumetricsCompositeSteps(10.0, nan_value, 1.0, 0.0, 0.0).weight(1, 0), 0.0001);
}

// ---- the pipeline ----

TEST(VolumetricsEffect, TheFalloffIsMeasuredInFramePixelsFromTheOrigin)
{
    // Without rays the composite takes the selection itself: an opaque grey source with
    // "(none) replace" comes out as the grey times the falloff, in every channel, alpha
    // included. The source lies at (3, 2) of the frame and the origin is a frame point.
    HostFrame<PixelFloat> source(9, 7, true, 3, 2);
    // An opaque grey source makes every channel the same before the falloff, so alpha and green
    // both show the weight directly.
    source.fill(0.5, 0.5, 0.5, 1.0);
    HostFrame<PixelFloat> output(9, 7, true, 3, 2);
    VolumetricsValues values;
    // Ray length 0 skips the shift and the rays, so the light is the selection itself. "(none)
    // replace" writes that light straight out.
    values.ray_length = 0.0;
    values.intensity = 1.0;
    values.blend_mode = blend_mode_none_replace;
    // Half of the 9 x 7 diagonal, sqrt(130) / 2, is about 5.70 pixels.
    values.radius = 0.5;
    values.origin_x = 5.0;
    values.origin_y = 6.0;
    const VolumetricsSettings settings =
        volumetrics_settings(values, source.descriptor(), output.descriptor());
    FakeHost host(3);
    ASSERT_EQ(render(host, values, source, output), 0);
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 9; ++i) {
            SCOPED_TRACE(::testing::Message() << i << "," << j);
            // Output pixel (i, j) lies at frame position (i + 3, j + 2), and the weight is taken
            // there rather than at (i, j).
            const double w = settings.falloff.weight(i + 3, j + 2);
            const PixelFloat& p = output.at(i, j);
            EXPECT_EQ(p.a, float(w));
            EXPECT_EQ(p.g, float(0.5 * w));
        }
    // Output (2, 4) is frame (5, 6), the origin, so its weight is 1.
    EXPECT_EQ(output.at(2, 4).a, 1.0f);  // the origin's pixel
    // Output (8, 0) is frame (11, 2): 6 and 4 from the origin, about 7.21 pixels. That is beyond
    // the 5.70 radius, so only the floor remains.
    EXPECT_LT(output.at(8, 0).a, 0.5f);
}

// ---- the composite against a plain loop ----

// The light image the composite samples: the selection, then, unless "ray length" is 0, the
// shift by the origin's phase and the ray pass of "mode", by the shared passes.
template <class Pixel>
std::vector<WorkPixelOf<Pixel>> light_image(const VolumetricsSettings& s, HostFrame<Pixel>& source)
{
    using Work = WorkPixelOf<Pixel>;
    using Effect = VolumetricsEffect<PixelArray<Pixel>, PixelArray<Pixel>>;
    // The light image matches the source's size and lies at the same place, so the composite
    // samples it with the same (i, j).
    std::vector<Work> pixels(std::size_t(source.width()) * source.height());
    PixelArray<Work> work = work_view<Work>(pixels.data(), source.width(), source.height());
    work.premultiplied = true;
    const PixelArray<Pixel> view = view_from_descriptor<Pixel>(source.descriptor());
    FakeHost host(1);
    // The selection filter reads the source through a view built from its descriptor and writes
    // premultiplied work pixels.
    EXPECT_EQ((HslRangeSelectionFilter<Pixel, Work, Pixel>(host, view, work, view,
                                                           s.selection_settings)
                   .render(0, 1)),
              0);
    // The same ray_length test also decides the phase offsets in plain_composite, so the sampling
    // and the shift agree.
    if (s.ray_length != 0.0) {
        // The shift moves the light by the origin's phase on each axis, so the ray pass can work
        // from a whole-pixel origin.
        EXPECT_EQ((SubpixelShiftFilter<Work, ShiftSumOrder::upper_left_first>(
                       host, work, Effect::phase(s.origin_x), Effect::phase(s.origin_y))
                       .render(0, 1)),
                  0);
        VolumetricsRaySettings rays;
        rays.ray_length = s.ray_length;
        // Truncation goes toward zero: 4.25 gives 4 and -3.7 gives -3. Together with the phase
        // shift, this places the rays on the fractional origin.
        rays.origin_x = int(std::trunc(s.origin_x));
        rays.origin_y = int(std::trunc(s.origin_y));
        // Mode 1 picks the straight pass; any other mode, 2 among them, picks the smooth one.
        const int status =
            s.mode == 1
                ? VolumetricsStraightFilter<PixelArray<Work>>(host, work, rays).render(0, 1)
                : VolumetricsSmoothFilter<PixelArray<Work>>(host, work, rays).render(0, 1);
        EXPECT_EQ(status, 0);
    }
    return pixels;
}

// The frame the effect renders, composited one pixel at a time from the light image in the
// order the composite takes its steps, every per-frame choice tested per pixel, the library's pow.
// Source, output and light image lie at the same place.
template <class Pixel>
void plain_composite(const VolumetricsSettings& s, const PixelArray<WorkPixelOf<Pixel>>& light,
                     HostFrame<Pixel>& source, HostFrame<Pixel>& output)
{
    using Effect = VolumetricsEffect<PixelArray<Pixel>, PixelArray<Pixel>>;
    // Max is 1 for float pixels and the full-scale integer value otherwise. Most steps branch on
    // it per pixel here, where the render chooses once per frame.
    constexpr int Max = Pixel::max_value;
    constexpr double max = Max;
    const CompositeSettings& c = s.composite;
    // The gamma table serves only integer depths. The index computed further down maps 0..max onto
    // 0..32767.
    const std::vector<float> table = plain_gamma_table(c.inverse_gamma, max);
    // With no rays the light image was never shifted, so it is sampled without offset.
    const double fx = s.ray_length != 0.0 ? Effect::phase(s.origin_x) : 0.0;
    const double fy = s.ray_length != 0.0 ? Effect::phase(s.origin_y) : 0.0;
    const auto clamp = [](double& v, double high) { v = v < 0.0 ? 0.0 : (v > high ? high : v); };
    // Float colours may exceed 1 and stay unclamped. Alpha is always held to [0, max], and integer
    // colours are too, which keeps the table index in range.
    const auto clamp_effect = [&](ArithPixel<Max>& E) {
        if (Max != 1) {
            clamp(E.r, max);
            clamp(E.g, max);
            clamp(E.b, max);
        }
        clamp(E.a, max);
    };
    for (int j = 0; j < output.height(); ++j)
        for (int i = 0; i < output.width(); ++i) {
            // The sample is taken behind the phase, at (i - fx, j - fy): with the centred origin
            // of a 17 x 12 source, fx is -0.25 and fy 0.375.
            ArithPixel<Max> E = light.sample_bilinear(i - fx, j - fy);
            double* colours[] = {&E.r, &E.g, &E.b};
            for (double* v : {&E.r, &E.g, &E.b, &E.a})
                *v *= c.intensity;
            // The distance uses (i, j) as frame positions. That holds because every frame here
            // lies at the frame's origin.
            const double ax = s.falloff.scale_x * (s.origin_x - i);
            const double ay = s.falloff.scale_y * (s.origin_y - j);
            double f = 1.0 - std::sqrt(ax * ax + ay * ay);
            // Written as "not above 0", so a NaN weight also falls to the floor, as the falloff
            // test expects.
            if (!(f > 0.0))
                f = 0.0001;
            for (double* v : {&E.r, &E.g, &E.b, &E.a})
                *v *= f;
            // Light colour by the balanced luminance.
            double t = E.luminance() * (Max == 1 ? 1.0 : 1.0 / max);
            const double b = c.light_color.color_balance;
            // A positive balance lifts t toward 1: b 0.3 turns t 0.5 into 0.65. A negative one
            // scales it down: b -0.6 turns 0.5 into 0.2.
            t = b >= 0 ? (1.0 - b) * t + b : (1.0 + b) * t;
            const RgbColor& low = c.light_color.low;
            const RgbColor& high = c.light_color.high;
            RgbColor factor = low;
            // Below 0.5 the low colour applies, and above 1 the high one. Between them the colours
            // mix by m = (t - 0.5) * 2, so t 0.65 gives m 0.3.
            if (!(t < 0.5)) {
                const double m = (t - 0.5) * 2.0;
                factor = t > 1.0 ? high
                                 : RgbColor{(high.r - low.r) * m + low.r,
                                            (high.g - low.g) * m + low.g,
                                            (high.b - low.b) * m + low.b};
            }
            E.r *= factor.r;
            E.g *= factor.g;
            E.b *= factor.b;
            for (double* v : colours)
                *v = *v + (*v + max / 2.0) * c.contrast;
            // The clamp comes before the gamma so the table index cannot leave 0..32767 and pow
            // never gets a value above full scale at integer depths.
            clamp_effect(E);
            for (double* v : colours) {
                // Float takes the library's pow of the value floored at 0. Integer depths truncate
                // into the table.
                if (Max == 1) {
                    *v = std::pow(*v > 0.0 ? *v : 0.0, c.inverse_gamma);
                } else {
                    const int index = int(*v * (32767.0 / max));
                    *v = table[index];
                }
            }
            E.raise_alpha();
            // Channel weights and the bias act on the unpremultiplied effect colour.
            E.unpremultiply();
            if (c.channel_control.enabled) {
                E.a *= c.channel_control.alpha;
                E.r *= c.channel_control.red;
                E.g *= c.channel_control.green;
                E.b *= c.channel_control.blue;
                // Weights above 1 can push integer channels past full scale, so they are clamped
                // again before the bias reads them.
                clamp_effect(E);
            }
            if (c.color_bias.enabled) {
                // The bias works on colours scaled to 0..1 and scales the result back to full
                // scale.
                const double inv = ArithPixel<Max>::inverse_full_scale;
                const RgbColor biased =
                    color_bias(RgbColor{E.r * inv, E.g * inv, E.b * inv}, c.color_bias.hue,
                               c.color_bias.saturation, c.color_bias.lightness);
                E.r = biased.r * max;
                E.g = biased.g * max;
                E.b = biased.b * max;
            }
            ArithPixel<Max> S = load_pixel(source.at(i, j));
            // Blending works on straight colour, so a premultiplied source is unpremultiplied
            // first. The store receives the output's own premultiplied flag.
            if (source.premultiplied())
                S.unpremultiply();
            blend_pixel<Max>(S, E, c.blend_mode);
            store_composite_pixel<Pixel>(S, output.at(i, j), output.premultiplied());
        }
}

TYPED_TEST(VolumetricsDepths, TheCompositeRunsItsStepsInOrderOverTheLight)
{
    using Pixel = TypeParam;
    constexpr int w = 17;
    constexpr int h = 12;
    struct Case {
        const char* what;
        void (*apply)(VolumetricsValues&);
    } cases[] = {
        {"defaults, no rays", [](VolumetricsValues& v) { v.ray_length = 0.0; }},
        {"straight rays from a point off the pixel centres",
         [](VolumetricsValues& v) {
             v.ray_length = 0.7;
             v.radius = 0.6;
         }},
        {"smooth rays, light colours, balance, contrast, gamma 2.2, normal",
         [](VolumetricsValues& v) {
             v.mode = 2;
             v.ray_length = 0.5;
             v.light_color.low_color[0] = 0.2;
             v.light_color.high_color[2] = 1.7;
             v.light_color.color_balance = 0.3;
             v.contrast = 0.4;
             v.gamma = 2.2;
             v.blend_mode = blend_mode_normal;
         }},
        {"gamma 0 (inverse 1000), screen", [](VolumetricsValues& v) {
             v.gamma = 0.0;
             v.intensity = 4.0;
             v.blend_mode = blend_mode_screen;
         }},
        // Red doubled after unpremultiplying and clamped again before the bias darkens it.
        {"channel weights above 1 clamped, then a bias, replace",
         [](VolumetricsValues& v) {
             v.ray_length = 0.0;
             v.blend_mode = 23;
             v.channel_control.enable = true;
             v.channel_control.red = 2.0;
             v.channel_control.alpha = 0.7;
             v.color_bias.enable = true;
             v.color_bias.hue = 0.3;
             v.color_bias.saturation = 0.6;
             v.color_bias.lightness = -0.5;
         }},
        {"a tiny radius leaves the floor, overlay",
         [](VolumetricsValues& v) {
             v.radius = 0.0;
             v.intensity = 5.0;
             v.blend_mode = blend_mode_overlay;
             v.light_color.color_balance = -0.6;
         }},
    };
    // Every case runs over both a premultiplied and a straight source and output.
    for (bool premultiplied : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.what << ", premultiplied " << premultiplied);
            VolumetricsValues values = centred(w, h);
            // The selection is on in every case, with a lightness start of 60, so the light comes
            // from the selection filter rather than the source unchanged.
            values.selection.enable = true;
            values.selection.lightness.start = 60.0;
            c.apply(values);
            HostFrame<Pixel> source(w, h, premultiplied);
            paint(source);
            const VolumetricsSettings settings =
                volumetrics_settings(values, source.descriptor(), source.descriptor());
            // The expected frame comes from the same settings the render derives, through the
            // shared passes and the plain loop.
            std::vector<WorkPixelOf<Pixel>> light = light_image(settings, source);
            HostFrame<Pixel> expected(w, h, premultiplied);
            plain_composite(settings, work_view<WorkPixelOf<Pixel>>(light.data(), w, h), source,
                            expected);
            HostFrame<Pixel> output(w, h, premultiplied);
            FakeHost host(3);
            ASSERT_EQ(render(host, values, source, output), 0);
            // The float powers run on spans within a unit of a double of the library's pow.
            if (Pixel::max_value == 1 && settings.composite.inverse_gamma != 1.0)
                EXPECT_TRUE(same_picture(expected, output));
            else
                EXPECT_TRUE(expected.same_bits(output));
            EXPECT_TRUE(output.padding_untouched());
        }
}

TYPED_TEST(VolumetricsDepths, ShowingTheSelectionWritesItStraightIntoTheOutput)
{
    // "selected footage" with the selection off gives an opaque source back exactly, "selection
    // only" full scale; an output window reaching past the source reads it by frame position and
    // is transparent black beyond it. Nothing is allocated; progress stays in the third fifth.
    using Pixel = TypeParam;
    // The source lies at (2, 1) and the output at (0, 2). Output (i, j) reads source (i - 2, j +
    // 1), so output (2, 0) reads source (0, 1), and rows 4 and 5 fall below the source.
    HostFrame<Pixel> source(7, 5, true, 2, 1);
    paint(source, true);
    for (int show : {2, 3}) {
        SCOPED_TRACE(show);
        VolumetricsValues values = centred(7, 5);
        values.show = show;
        // A contrast of 1 would change any pixel the composite touched, so an exact source copy
        // shows that the composite was skipped.
        values.contrast = 1.0;  // nothing of the composite applies
        HostFrame<Pixel> output(9, 6, false, 0, 2);
        // The output starts filled with 0.3, so a pixel the render leaves unwritten fails both the
        // source copy and the transparent black checks.
        output.fill(0.3, 0.3, 0.3, 0.3);
        FakeHost host(2);
        host.record_progress(true);
        ASSERT_EQ(render(host, values, source, output), 0);
        EXPECT_EQ(host.allocation_calls(), 0);
        // With an output 6 rows high the total is 5 * 6 = 30. Every call must fall in [12, 18),
        // the third fifth.
        for (const FakeHost::ProgressCall& call : host.progress_record()) {
            EXPECT_GE(call.done, 2 * 6);
            EXPECT_LT(call.done, 3 * 6);
            EXPECT_EQ(call.total, 5 * 6);
        }
        for (int j = 0; j < 6; ++j)
            for (int i = 0; i < 9; ++i) {
                SCOPED_TRACE(::testing::Message() << i << "," << j);
                const int sx = i - 2;
                const int sy = j + 1;
                const Pixel& p = output.at(i, j);
                // Frame positions outside the source's 7 x 5 must come out transparent black.
                if (sx < 0 || sx >= 7 || sy >= 5) {
                    EXPECT_EQ(p.r, 0);
                    EXPECT_EQ(p.a, 0);
                } else if (show == 3) {
                    EXPECT_EQ(double(p.r), double(Pixel::max_value));
                    EXPECT_EQ(double(p.a), double(Pixel::max_value));
                } else {
                    EXPECT_EQ(std::memcmp(&p, &source.at(sx, sy), sizeof p), 0);
                }
            }
        EXPECT_TRUE(output.padding_untouched());
    }
}

TYPED_TEST(VolumetricsDepths, IntensityZeroWithMaxWeightGivesBackAnOpaqueSource)
{
    // (Over a translucent source "max weight" raises alpha to the unpremultiplied colour.)
    using Pixel = TypeParam;
    // Both ray modes, with and without premultiplication, must return the opaque source within
    // same_picture's tolerance.
    for (int mode : {1, 2}) {
        for (bool premultiplied : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " premultiplied "
                                              << premultiplied);
            HostFrame<Pixel> source(8, 5, premultiplied);
            paint(source, true);
            HostFrame<Pixel> output(8, 5, premultiplied);
            VolumetricsValues values = centred(8, 5);
            values.mode = mode;
            values.intensity = 0.0;
            FakeHost host(2);
            ASSERT_EQ(render(host, values, source, output), 0);
            EXPECT_TRUE(same_picture(source, output));
        }
    }
}

TYPED_TEST(VolumetricsDepths, RayLengthZeroGivesTheSamePictureInBothModes)
{
    using Pixel = TypeParam;
    HostFrame<Pixel> source(13, 9);
    paint(source);
    VolumetricsValues values = centred(13, 9);
    // With no ray pass the mode has nothing to choose, so both renders must match bit for bit.
    values.ray_length = 0.0;
    values.blend_mode = blend_mode_screen;
    HostFrame<Pixel> straight(13, 9), smooth(13, 9);
    FakeHost host(2);
    ASSERT_EQ(render(host, values, source, straight), 0);
    values.mode = 2;
    ASSERT_EQ(render(host, values, source, smooth), 0);
    EXPECT_TRUE(straight.same_bits(smooth));
    // And the rays do change it.
    values.ray_length = 0.5;
    HostFrame<Pixel> rays(13, 9);
    ASSERT_EQ(render(host, values, source, rays), 0);
    EXPECT_FALSE(rays.same_bits(smooth));
}

TYPED_TEST(VolumetricsDepths, RendersBitIdenticallyWithOneOrEightWorkersAndOnRepeat)
{
    using Pixel = TypeParam;
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        HostFrame<Pixel> source(37, 29);
        paint(source);
        VolumetricsValues values = centred(37, 29);
        // Both modes run with rays, a gamma other than 1 and overlay, so every stage shares the
        // work among workers.
        values.mode = mode;
        values.ray_length = 0.6;
        values.gamma = 1.7;
        values.blend_mode = blend_mode_overlay;
        render_entry::expect_same_bits_on_one_and_eight_workers(render_volumetrics, values,
                                                                source);
    }
}

TYPED_TEST(VolumetricsDepths, AWindowAnywhereGetsTheWholeFramesPixels)
{
    // The source lies at (-4, 3) of the frame; output windows inside it, across its edges and
    // beyond it hold exactly what the output of the source's own extent holds there.
    using Pixel = TypeParam;
    // The source sits at a negative x, so window positions and source positions differ by a
    // nonzero offset on both axes.
    HostFrame<Pixel> source(21, 15, true, -4, 3);
    paint(source);
    VolumetricsValues values;
    values.origin_x = 3.3;
    values.origin_y = 9.6;
    values.gamma = 0.6;
    values.blend_mode = blend_mode_overlay;
    // values persists across the loop; only the mode changes between the two runs.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        values.mode = mode;
        render_entry::expect_windows_hold_the_whole_frames_pixels(
            render_volumetrics, values, source,
            {{0, 5, 9, 6}, {-7, 1, 12, 9}, {10, 14, 12, 8}, {-10, -2, 40, 30}});
    }
}

TYPED_TEST(VolumetricsDepths, EveryBlockIsReleasedWhateverStepFails)
{
    // Every block is taken before the composite writes a row: any allocation failing leaves the
    // output as the host gave it.
    using Pixel = TypeParam;
    HostFrame<Pixel> source(23, 17);
    paint(source);
    for (int mode : {1, 2}) {
        // Show 1 and show 3 cover both a full composite and a selection written straight to the
        // output.
        for (int show : {1, 3}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " show " << show);
            VolumetricsValues values = centred(23, 17);
            values.mode = mode;
            values.show = show;
            render_entry::FailureExpectations expected;
            // The same expectations hold for every mode and show.
            expected.abort_runs = 50;
            render_entry::expect_every_block_released(render_volumetrics, values, source,
                                                      expected);
        }
    }
}

TEST(VolumetricsEffect, ProgressRunsThroughTheFifthsOfTheFrame)
{
    // Selection in the first fifth, shift and rays in the third (in the ray pass's own units),
    // the composite in the fifth; the selection's and the composite's rows once each.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        // A source 7 rows high makes the whole range 5 * 7 = 35 units.
        HostFrame<PixelFloat> source(6, 7);
        paint(source);
        HostFrame<PixelFloat> output(6, 7);
        VolumetricsValues values = centred(6, 7);
        values.mode = mode;
        FakeHost host(3);
        host.record_progress(true);
        ASSERT_EQ(render(host, values, source, output), 0);
        std::vector<int> selection, composite;
        int rays = 0;
        for (const auto& call : host.progress_record()) {
            ASSERT_GT(call.total, 0);
            const double fraction = double(call.done) / call.total;
            // The ray pass reports in its own units, so only its fraction is tested, from 0.4 to
            // 0.6. The other stages must report out of 35.
            if (fraction >= 0.4 && fraction <= 0.6) {
                ++rays;
                continue;
            }
            EXPECT_EQ(call.total, 5 * 7);
            // Selection rows give 0 to 6, and composite rows give 28 to 34. Any other value in
            // those units is reported as a failure.
            if (call.done < 7)
                selection.push_back(call.done);
            else if (call.done >= 4 * 7 && call.done < 5 * 7)
                composite.push_back(call.done);
            else
                ADD_FAILURE() << "progress " << call.done << " of " << call.total;
        }
        // Rows may report in any order when several workers run, so the values are sorted before
        // comparing.
        std::sort(selection.begin(), selection.end());
        std::sort(composite.begin(), composite.end());
        EXPECT_EQ(selection, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
        EXPECT_GE(rays, 7);  // the shift's rows at least
        EXPECT_EQ(composite, (std::vector<int>{28, 29, 30, 31, 32, 33, 34}));
    }
}

TYPED_TEST(VolumetricsDepths, OutputLargerThanTheSourceBlendsOverTransparentBlack)
{
    VolumetricsValues values = centred(5, 4);
    // With zero intensity and normal blending, pixels beyond the source must stay transparent
    // black.
    values.intensity = 0.0;  // the effect pixel stays transparent black
    values.blend_mode = blend_mode_normal;
    render_entry::expect_transparent_black_beyond_the_source<TypeParam>(render_volumetrics,
                                                                        values);
}

TYPED_TEST(VolumetricsDepths, AnOutputOfAnotherDepthIsRefusedUntouched)
{
    HostFrame<TypeParam> source(6, 6);
    paint(source);
    render_entry::expect_unusable_images_refused_untouched(render_volumetrics, centred(6, 6),
                                                           source);
}

TYPED_TEST(VolumetricsDepths, ALayerOfAnotherDepthIsIgnoredLikeAnUnconnectedOne)
{
    HostFrame<TypeParam> source(12, 9);
    paint(source);
    VolumetricsValues values = centred(12, 9);
    values.selection.enable = true;
    // A lightness start of 100 selects part of the picture, so whether the layer is read shows in
    // the output.
    values.selection.lightness.start = 100.0;  // selects part of the picture
    const auto without = render_entry::expect_layer_of_another_depth_ignored(
        render_volumetrics, values, source, volumetrics_selection_layer);
    render_entry::expect_a_black_layer_is_read(render_volumetrics, values, source,
                                               volumetrics_selection_layer, without);
}

TEST(VolumetricsEffect, FloatOutputIsFiniteAtWholePixelOrigins)
{
    // An origin on a pixel's corner (the default origin of an even frame) shifts by a whole
    // half pixel, and the shift's first row and column extrapolate: a dark pixel beside a bright
    // one gives light below 0, which a gamma other than 1 would raise to NaN and the rays would
    // carry across the frame.
    HostFrame<PixelFloat> source(16, 12);
    // A checkerboard of red 3 and 0, with blue 2 on some pixels, puts bright pixels beside dark
    // ones. Values above 1 are kept, since this is float.
    for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 16; ++i)
            source.at(i, j) = HostFrame<PixelFloat>::colour((i + j) % 2 ? 0.0 : 3.0, 0.0,
                                                            (i * j) % 3 ? 2.0 : 0.0, 1.0);
    for (int mode : {1, 2}) {
        for (double gamma : {2.2, 0.45}) {
            SCOPED_TRACE(::testing::Message() << "mode " << mode << " gamma " << gamma);
            VolumetricsValues values;
            values.mode = mode;
            values.gamma = gamma;
            // Origin (8, 6) is a whole pixel of an even frame, so by the phase cases each axis
            // shifts by -0.5.
            values.origin_x = 8.0;
            values.origin_y = 6.0;
            HostFrame<PixelFloat> output(16, 12);
            FakeHost host(2);
            ASSERT_EQ(render(host, values, source, output), 0);
            // Both gammas run in both modes, and a single NaN or infinity anywhere in the output
            // fails the check.
            EXPECT_TRUE(all_finite(output));
        }
    }
}

TYPED_TEST(VolumetricsDepths, ExtremeValuesStayInsideTablesAndImages)
{
    using Pixel = TypeParam;
    struct Case {
        const char* what;
        void (*apply)(VolumetricsValues&);
    } cases[] = {
        {"infinite intensity", [](VolumetricsValues& v) { v.intensity = inf; }},
        {"largest intensity and contrast",
         [](VolumetricsValues& v) {
             v.intensity = DBL_MAX;
             v.contrast = DBL_MAX;
         }},
        {"gamma 0", [](VolumetricsValues& v) { v.gamma = 0.0; }},
        {"huge radius", [](VolumetricsValues& v) { v.radius = DBL_MAX; }},
        {"radius 0", [](VolumetricsValues& v) { v.radius = 0.0; }},
        {"NaN ray length and radius",
         [](VolumetricsValues& v) {
             v.ray_length = std::nan("");
             v.radius = std::nan("");
         }},
        {"origin far outside",
         [](VolumetricsValues& v) {
             v.origin_x = -1e12;
             v.origin_y = 3e7;
         }},
        {"origin far outside, smooth",
         [](VolumetricsValues& v) {
             v.origin_x = 1e300;
             v.origin_y = -1e300;
             v.mode = 2;
         }},
        {"origin NaN", [](VolumetricsValues& v) { v.origin_x = v.origin_y = std::nan(""); }},
        {"infinite channel weights",
         [](VolumetricsValues& v) {
             v.channel_control.enable = true;
             v.channel_control.red = inf;
             v.channel_control.alpha = DBL_MAX;
         }},
        {"colour bias at its ends",
         [](VolumetricsValues& v) {
             v.color_bias.enable = true;
             v.color_bias.hue = -1.0;
             v.color_bias.saturation = 1.0;
             v.color_bias.lightness = -1.0;
             v.blend_mode = blend_mode_color;
         }},
    };
    render_entry::expect_extremes_render_cleanly<Pixel>(
        cases, true,
        [](HostFrame<Pixel>& source) {
            paint(source);
            // A transparent black pixel puts a zero alpha in front of every unpremultiply and
            // alpha-raising step.
            source.at(0, 0) = Pixel{};  // a transparent black pixel
        },
        [](const Case& c, FakeHost& host, HostFrame<Pixel>& source, HostFrame<Pixel>& output) {
            // The origin is centred on whatever size the helper gives the source, before the case
            // overrides it.
            VolumetricsValues values = centred(source.width(), source.height());
            c.apply(values);
            return render(host, values, source, output);
        });
}

}  // namespace
