// The glass sphere's render below the OpenFX binding: the conversion of the parameter values into
// the renderer's units, the choice of the refracted image and the depth dispatch.

#include "glas_sphere_ofx/glassphere_render.h"

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "glas_sphere_ofx/glassphere_settings.h"
#include "tests/common/render_entry_checks.h"
#include "tests/imaging/test_images.h"

namespace {

template <class Pixel>
Pixel grey(double v)
{
    const double max = Pixel::max_value;
    return make_pixel<Pixel>(v * max, v * max, v * max, max);
}

}  // namespace

TEST(GlassphereSettings, LengthsScaleWithThePictureAndNotWithTheRenderScale)
{
    struct Case {
        int width, height;
        double scale;
        double factor;  // K
    } cases[] = {
        {640, 480, 1.0, 2.0},
        {320, 240, 0.5, 2.0},  // the same project rendered at half resolution
        {1920, 1080, 1.0, 5.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " at " << c.scale);
        const ImageDescriptor image = frame_descriptor(c.width, c.height, c.scale);
        const GlassphereSettings s = glassphere_settings(GlassphereValues{}, image, image);
        EXPECT_EQ(s.radius_x, 35.0 * c.factor);
        EXPECT_EQ(s.radius_y, 50.0 * c.factor);
        EXPECT_EQ(s.refraction, 4.0 * c.factor);
        EXPECT_EQ(s.pixel_scale_x, 1.0 / c.scale);
        EXPECT_EQ(s.pixel_scale_y, 1.0 / c.scale);
    }
}

TEST(GlassphereSettings, PixelScalesComeFromTheOutputInSinglePrecision)
{
    const ImageDescriptor source = frame_descriptor(640, 480);
    const GlassphereSettings wide = glassphere_settings(GlassphereValues{}, source,
                                                        frame_descriptor(640, 480, 1.0, 2.0));
    EXPECT_EQ(wide.pixel_scale_x, 2.0);
    EXPECT_EQ(wide.pixel_scale_y, 1.0);
    const GlassphereSettings proxy = glassphere_settings(GlassphereValues{}, source,
                                                         frame_descriptor(192, 144, 0.3));
    EXPECT_EQ(proxy.pixel_scale_x, double(float(1.0 / 0.3)));
    EXPECT_NE(proxy.pixel_scale_x, 1.0 / 0.3);
    EXPECT_EQ(proxy.pixel_scale_y, double(float(1.0 / 0.3)));
}

TEST(GlassphereSettings, AnglesBecomeRadiansWithTheirSigns)
{
    GlassphereValues v;
    v.direction = 90.0;
    v.material_transparency_fresnel = -0.5;
    v.material_fresnel_curve = 2.0;
    const ImageDescriptor image = frame_descriptor(640, 480);
    const GlassphereSettings s = glassphere_settings(v, image, image);
    const double per_degree = 0.017453292519943295;
    EXPECT_EQ(s.direction, 90.0 * -per_degree);
    EXPECT_DOUBLE_EQ(s.direction, -3.141592653589793 / 2);
    EXPECT_EQ(s.light_direction, 340.0 * -per_degree + 3.141592653589793);
    EXPECT_DOUBLE_EQ(s.light_direction, -8.0 * 3.141592653589793 / 9.0);
    EXPECT_DOUBLE_EQ(s.light_inclination, 5.0 * 3.141592653589793 / 36.0);
    EXPECT_EQ(s.transparency_fresnel, -0.5);
    EXPECT_EQ(s.transparency_curve, 2.0);
    EXPECT_EQ(s.transparency, 1.0);
    EXPECT_EQ(s.light_back_light, 1.0);
    EXPECT_EQ(s.outside_assume, glassphere_outside_border_color);
}

TEST(GlassphereRender, TheSphereRefractsTheLayerWhenItCanBeReadElseTheSource)
{
    // A dark source and a bright layer; without refraction the centre of the sphere shows
    // whichever image it refracts.
    TestImage<PixelFloat> source(32, 32, grey<PixelFloat>(0.2), RowOrder::bottom_up);
    TestImage<PixelFloat> layer(32, 32, grey<PixelFloat>(0.9), RowOrder::bottom_up);
    TestImage<Pixel8> other_depth(32, 32, grey<Pixel8>(0.9), RowOrder::bottom_up);
    GlassphereValues values;
    values.origin_x = 16.0;
    values.origin_y = 16.0;
    values.refraction = 0.0;
    values.light_diffuse = values.light_specular = 0.0;
    values.light_fresnel = 0.0;

    struct Case {
        const char* what;
        bool has_entry;
        ImageDescriptor layer;
        float expected;
    } cases[] = {
        {"no entry", false, {}, 0.2f},
        {"not connected", true, {}, 0.2f},
        {"connected", true, layer.descriptor(true), 0.9f},
        {"another depth", true, other_depth.descriptor(true), 0.2f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LayerMap layers;
        if (c.has_entry)
            layers[glassphere_refraction_layer] = c.layer;
        TestImage<PixelFloat> output(32, 32, PixelFloat{}, RowOrder::bottom_up);
        FakeHost host(2);
        ASSERT_EQ(render_glassphere(host, values, source.descriptor(true), output.descriptor(true),
                                    layers),
                  host.status_ok());
        EXPECT_FLOAT_EQ(output.at(16, 16).r, c.expected);
        EXPECT_EQ(output.at(0, 0).r, 0.2f);  // off the sphere: the source
    }
}

TEST(GlassphereRender, TheRefractionMovesEachAxisByItsOwnPixelScale)
{
    // Wide pixels (aspect 2) at render scale 0.5 across and 0.8 up: a rendered pixel is 4
    // full-resolution pixels wide and 1.25 high. Clear glass over a linear ramp (red = column /
    // 63, green = row / 47) shows where each pixel's refracted sample was read: a sub-sample at
    // (X, Y) with the unit normal (u, v, z) reads (X - u e / 4, Y - v e / 1.25), e = refraction
    // / z, each offset turned back into rendered pixels of its own axis.
    const int w = 64;
    const int h = 48;
    TestImage<PixelFloat> source(w, h, PixelFloat{}, RowOrder::bottom_up);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source.at(x, y) = make_pixel<PixelFloat>(x / 63.0, y / 47.0, 0.5, 1.0);
    TestImage<PixelFloat> output(w, h, PixelFloat{}, RowOrder::bottom_up);
    ImageDescriptor in = source.descriptor(true);
    ImageDescriptor out = output.descriptor(true);
    for (ImageDescriptor* d : {&in, &out}) {
        d->pixel_aspect = 2.0;
        d->render_scale_x = 0.5;
        d->render_scale_y = 0.8;
    }
    GlassphereValues values;
    values.origin_x = 32.0;
    values.origin_y = 24.0;
    values.radius_x = 150.0;  // K = 64 / 320 + 48 / 384 = 0.325: semi-axes 48.75 and 16.25
    values.radius_y = 50.0;
    values.refraction = 10.0;  // 3.25 full-resolution pixels
    values.light_diffuse = values.light_specular = 0.0;
    values.light_fresnel = 0.0;
    FakeHost host(2);
    ASSERT_EQ(render_glassphere(host, values, in, out, LayerMap{}), host.status_ok());

    const double scale_x = 4.0;
    const double scale_y = 1.25;
    for (const auto& [x, y] : {std::pair{33, 27}, {30, 19}, {34, 30}, {27, 25}}) {
        SCOPED_TRACE(::testing::Message() << x << "," << y);
        const double u = (x - 32.0) * scale_x / 48.75;
        const double v = (y - 24.0) * scale_y / 16.25;
        const double e = 3.25 / std::sqrt(1.0 - u * u - v * v);
        EXPECT_NEAR(output.at(x, y).r, (x - u * e / scale_x) / 63.0, 1e-5);
        EXPECT_NEAR(output.at(x, y).g, (y - v * e / scale_y) / 47.0, 1e-5);
    }
}

TEST(GlassphereRender, OnlyTheSourceDepthPicksThePathAndAnUnwritableOutputIsRefused)
{
    HostFrame<Pixel16> source(8, 6);
    source.fill(0.5, 0.5, 0.5, 1.0);
    GlassphereValues values;
    values.origin_x = 4.0;
    values.origin_y = 3.0;
    // An output of another depth, or without data: refused, nothing written; a depth the
    // plug-in does not describe: success, nothing written.
    render_entry::expect_unusable_images_refused_untouched(render_glassphere, values, source);

    // The matching depth renders.
    const Pixel16 stale = grey<Pixel16>(0.1);
    TestImage<Pixel16> output(8, 6, stale, RowOrder::bottom_up);
    LayerMap layers;
    FakeHost host(2);
    EXPECT_EQ(render_glassphere(host, values, source.descriptor(), output.descriptor(true), layers),
              host.status_ok());
    EXPECT_NE(std::memcmp(&output.at(0, 0), &stale, sizeof stale), 0);
}
