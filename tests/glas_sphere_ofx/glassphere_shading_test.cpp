// The glass sphere's shading model: the lighting of one sub-sample and the colour of a pixel
// from its averages, at the three full scales.

#include "glas_sphere_ofx/glassphere_shading.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "glas_sphere_ofx/glassphere_render.h"
#include "glas_sphere_ofx/glassphere_settings.h"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 3.141592653589793;
constexpr double degree = pi / 180.0;

// The settings of the parameters' defaults (a 640 x 480 frame at render scale 1).
GlassphereSettings default_settings()
{
    ImageDescriptor image;
    image.frame_width = image.width = 640;
    image.frame_height = image.height = 480;
    return glassphere_settings(GlassphereValues{}, image, image);
}

// Defaults with the light at the given angles (degrees, as the parameters hold them).
GlassphereSettings lit_from(double direction, double inclination)
{
    GlassphereSettings s = default_settings();
    s.light_direction = pi - direction * degree;
    s.light_inclination = inclination * degree;
    return s;
}

}  // namespace

TEST(GlassphereShading, TheLightVectorFollowsDirectionAndInclination)
{
    // Inclination 0: the light sits at the viewer.
    const GlassphereLight at_viewer = GlassphereShading<1>(lit_from(123.0, 0.0)).light();
    EXPECT_EQ(at_viewer.x, 0.0);
    EXPECT_EQ(at_viewer.y, 0.0);
    EXPECT_EQ(at_viewer.z, 1.0);
    // Direction 0 in the image plane: above the sphere (rows count downwards); 90: to its right.
    const GlassphereLight above = GlassphereShading<1>(lit_from(0.0, 90.0)).light();
    EXPECT_NEAR(above.x, 0.0, 1e-15);
    EXPECT_DOUBLE_EQ(above.y, -1.0);
    EXPECT_NEAR(above.z, 0.0, 1e-15);
    const GlassphereLight right = GlassphereShading<1>(lit_from(90.0, 90.0)).light();
    EXPECT_DOUBLE_EQ(right.x, 1.0);
    EXPECT_NEAR(right.y, 0.0, 1e-15);
}

TEST(GlassphereShading, TheCentreLitFromTheViewerTakesDiffuseAndSpecularWhole)
{
    // At the centre (normal (0, 0, 1)) with the light at the viewer, H = (0, 0, 3): both
    // powers are 1, so lit = diffuse + specular (1.1) and trans = specular x transparency x back
    // light (1), in channel units at the integer depths.
    const GlassphereSettings s = lit_from(340.0, 0.0);
    const auto f = GlassphereShading<1>(s).light_sample(0.0, 0.0, 1.0);
    EXPECT_EQ(f.lit, 1.1);
    EXPECT_EQ(f.trans, 1.0);
    const auto b = GlassphereShading<255>(s).light_sample(0.0, 0.0, 1.0);
    EXPECT_EQ(b.lit, 1.1 * 255);
    EXPECT_EQ(b.trans, 255.0);
    const auto w = GlassphereShading<65535>(s).light_sample(0.0, 0.0, 1.0);
    EXPECT_EQ(w.trans, 65535.0);
}

TEST(GlassphereShading, LightFromAboveLightsTheUpperHalfAndShinesThroughTheLowerHalf)
{
    const GlassphereShading<1> shading(lit_from(0.0, 90.0));
    const double c = std::sqrt(0.5);
    const auto upper = shading.light_sample(0.0, -c, c);
    const auto lower = shading.light_sample(0.0, c, c);
    EXPECT_GT(upper.lit, 0.0);
    EXPECT_EQ(lower.lit, 0.0);   // the light comes from behind: nothing reflected
    EXPECT_GT(lower.trans, 0.0);  // but it shines through
}

TEST(GlassphereShading, GlossinessZeroMakesBothPowersOne)
{
    GlassphereSettings s = lit_from(30.0, 60.0);
    s.light_glossiness = 0.0;
    s.light_diffuse = 0.25;
    s.light_specular = 0.5;
    s.transparency = 0.5;
    s.light_back_light = 0.5;
    const GlassphereShading<1> shading(s);
    const double n[3] = {0.6, 0.0, 0.8};
    const GlassphereLight& L = shading.light();
    const double nl = (L.x * n[0] + L.y * n[1]) + L.z * n[2];
    ASSERT_GE(nl, 0.0);
    const auto t = shading.light_sample(n[0], n[1], n[2]);
    EXPECT_EQ(t.lit, 0.25 * nl + 0.5);
    EXPECT_EQ(t.trans, 0.5 * 0.5 * 0.5);
}

TEST(GlassphereShading, PowersWithoutARealNonNegativeValueContributeNothing)
{
    // Light straight behind the sphere, normal (0.8, 0, 0.6): both bases are -0.28.
    GlassphereSettings s = lit_from(0.0, 180.0);
    const GlassphereLight behind{0.0, 0.0, -1.0};
    struct Case {
        double glossiness;
        double power;  // what each power contributes
    } cases[] = {
        {0.005, 0.0},          // exponent 0.5: no real value
        {0.01, 0.0},           // exponent 1: below 0
        {0.02, 0.28 * 0.28},   // exponent 2: positive, kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.glossiness);
        s.light_glossiness = c.glossiness;
        const auto t = GlassphereShading<1>(s, behind).light_sample(0.8, 0.0, 0.6);
        EXPECT_EQ(t.lit, 0.0);
        // trans = (specular (spec + back) - diffuse nl) x transparency x back light.
        EXPECT_NEAR(t.trans, 2.0 * c.power + 0.1 * 0.6, 1e-12);
    }
}

TEST(GlassphereShading, AHalfVectorOfLengthZeroGivesNoSpecularOrBackLight)
{
    // Normal (0, 0, 1) and a light whose z is exactly -1/2: H = (0, 0, 2 (-1/2) + 1) = 0. The
    // normalised half vector is not a number there; both powers count as 0, also with
    // glossiness 0 (where pow(NaN, 0) would give 1).
    for (double glossiness : {4.0, 0.0}) {
        SCOPED_TRACE(glossiness);
        GlassphereSettings s = default_settings();
        s.light_glossiness = glossiness;
        const GlassphereLight light{std::sqrt(0.75), 0.0, -0.5};
        const auto f = GlassphereShading<1>(s, light).light_sample(0.0, 0.0, 1.0);
        EXPECT_EQ(f.lit, 0.0);
        EXPECT_DOUBLE_EQ(f.trans, 0.1 * 0.5);  // only the diffuse light shining through
        const auto b = GlassphereShading<255>(s, light).light_sample(0.0, 0.0, 1.0);
        EXPECT_DOUBLE_EQ(b.trans, 0.1 * 0.5 * 255);
    }
}

TEST(GlassphereShading, DefaultsTintNothingAndDarkenTheRimByTheLightFresnel)
{
    // White material and light, transparency 1, no material fresnel: body = Cs, colour
    // (1 - F)(Cs + lit + trans) with F = 0.7 (1 - zbar); alpha As + lit + trans.
    const GlassphereShading<1> shading(default_settings());
    const RgbColor Cs{0.2, 0.4, 0.6};
    const double zbar = 0.8, lit = 0.1, trans = 0.05;
    const auto p = shading.shade_pixel(0.5, Cs, zbar, lit, trans);
    const double keep = 1.0 - 0.7 * (1.0 - zbar);
    EXPECT_NEAR(p.r, keep * (0.2 + lit + trans), 1e-15);
    EXPECT_NEAR(p.g, keep * (0.4 + lit + trans), 1e-15);
    EXPECT_NEAR(p.b, keep * (0.6 + lit + trans), 1e-15);
    EXPECT_NEAR(p.a, 0.5 + lit + trans, 1e-15);
    // Alpha beyond 1 is clamped on the float path; colours are not.
    const auto bright = shading.shade_pixel(0.9, RgbColor{3.0, 0.0, 0.0}, 1.0, 1.1, 1.0);
    EXPECT_EQ(bright.a, 1.0);
    EXPECT_EQ(bright.r, 3.0 + 1.1 + 1.0);
}

TEST(GlassphereShading, TheTransparencyFresnelFollowsItsSignAndCurve)
{
    // With no light and a fully transparent refraction (As = 0) the alpha is 1 - T'.
    struct Case {
        double fresnel, curve, zbar;
        double expected_t;
    } cases[] = {
        {0.0, 2.0, 0.3, 0.8},                          // off: T' = transparency
        {0.5, 1.0, 0.3, 0.8 * (1.0 - 0.5 * 0.3)},      // positive: base zbar
        {-0.5, 1.0, 0.3, 0.8 * (1.0 - 0.5 * 0.7)},     // negative: base 1 - zbar
        {0.5, 0.0, 0.3, 0.8 * 0.5},                    // curve 0: either sign
        {-0.5, 0.0, 0.3, 0.8 * 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fresnel << " curve " << c.curve);
        GlassphereSettings s = default_settings();
        s.transparency = 0.8;
        s.transparency_fresnel = c.fresnel;
        s.transparency_curve = c.curve;
        const auto p = GlassphereShading<1>(s).shade_pixel(0.0, RgbColor{}, c.zbar, 0.0, 0.0);
        EXPECT_NEAR(1.0 - p.a, c.expected_t, 1e-15);
    }
}

TEST(GlassphereShading, FresnelTermsAtTheirEnds)
{
    // "material color fresnel" 1 with curve 0 turns any material white; an opaque glass then
    // shows the material alone.
    GlassphereSettings s = default_settings();
    s.material_color = RgbColor{0.1, 0.5, 0.0};
    s.color_fresnel = 1.0;
    s.color_curve = 0.0;
    s.transparency = 0.0;
    s.light_fresnel = 0.0;
    const auto white = GlassphereShading<1>(s).shade_pixel(1.0, RgbColor{0.3, 0.3, 0.3}, 0.9, 0.0,
                                                           0.0);
    EXPECT_EQ(white.r, 1.0);
    EXPECT_EQ(white.g, 1.0);
    EXPECT_EQ(white.b, 1.0);

    // "light fresnel" 1 with curve 0: every colour 0, the alpha unchanged.
    GlassphereSettings dark = default_settings();
    dark.light_fresnel = 1.0;
    dark.light_fresnel_curve = 0.0;
    const auto p = GlassphereShading<1>(dark).shade_pixel(0.25, RgbColor{0.2, 0.4, 0.6}, 0.5,
                                                          0.125, 0.125);
    EXPECT_EQ(p.r, 0.0);
    EXPECT_EQ(p.g, 0.0);
    EXPECT_EQ(p.b, 0.0);
    EXPECT_EQ(p.a, 0.5);
}

TEST(GlassphereShading, TheIntegerDepthsShadeFullScaleTimesTheFloatResult)
{
    GlassphereSettings s = default_settings();
    s.material_color = RgbColor{0.9, 0.6, 0.3};
    s.light_color = RgbColor{1.0, 0.8, 0.5};
    s.color_fresnel = 0.4;
    s.transparency = 0.7;
    s.transparency_fresnel = -0.3;
    s.transparency_curve = 1.5;
    struct Input {
        double As, r, g, b, zbar, lit, trans;
    } inputs[] = {
        {1.0, 0.2, 0.4, 0.6, 0.9, 0.1, 0.05},
        {0.3, 0.05, 0.1, 0.2, 0.2, 0.0, 0.4},
        {0.8, 0.7, 0.7, 0.7, 0.5, 0.9, 0.9},  // clamps at full scale
    };
    const GlassphereShading<1> f(s);
    const GlassphereShading<255> b(s);
    const GlassphereShading<65535> w(s);
    for (const Input& in : inputs) {
        SCOPED_TRACE(::testing::Message() << "As " << in.As << " lit " << in.lit);
        const auto ref =
            f.shade_pixel(in.As, RgbColor{in.r, in.g, in.b}, in.zbar, in.lit, in.trans);
        const double ref_channels[4] = {ref.r, ref.g, ref.b, ref.a};
        auto check = [&](const auto& shading, double M) {
            const RgbColor Cs{in.r * M, in.g * M, in.b * M};
            const auto p = shading.shade_pixel(in.As * M, Cs, in.zbar, in.lit * M, in.trans * M);
            const double channels[4] = {p.r, p.g, p.b, p.a};
            for (int c = 0; c < 4; ++c) {
                const double expected = std::min(std::max(ref_channels[c] * M, 0.0), M);
                EXPECT_NEAR(channels[c], expected, 1e-9 * M) << "channel " << c << " at " << M;
            }
        };
        check(b, 255.0);
        check(w, 65535.0);
    }
}

TEST(GlassphereShading, NotANumberShadesAsZero)
{
    const GlassphereShading<1> f(default_settings());
    const GlassphereShading<255> b(default_settings());
    const auto fp = f.shade_pixel(nan_value, RgbColor{nan_value, 0.5, 0.5}, 0.5, 0.0, 0.0);
    EXPECT_EQ(fp.r, 0.0);
    EXPECT_EQ(fp.a, 0.0);
    const auto bp = b.shade_pixel(nan_value, RgbColor{nan_value, 100.0, 100.0}, 0.5, 0.0, 0.0);
    EXPECT_EQ(bp.r, 0.0);
    EXPECT_EQ(bp.a, 0.0);
    EXPECT_TRUE(std::isfinite(bp.g));

    EXPECT_EQ(clamp_nan_as_zero(nan_value, 255.0), 0.0);
    EXPECT_EQ(clamp_nan_as_zero(-3.0, 255.0), 0.0);
    EXPECT_EQ(clamp_nan_as_zero(1e300, 255.0), 255.0);
    EXPECT_EQ(clamp_nan_as_zero(17.5, 255.0), 17.5);
}
