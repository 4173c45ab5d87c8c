// The zoom rotator's render below the binding: what reaches the filter from the parameter values
// and the image records, which image the plane shows, and what an unusable image gives.

#include "retro_twirl_ofx/retro_twirl_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/common/render_entry_checks.h"
#include "tests/imaging/test_images.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(RetroTwirlRender, ValuesReachTheFilterInItsUnits)
{
    RetroTwirlValues v;
    v.origin_x = 40.0;
    v.origin_y = 30.0;
    v.orientation = 90.0;
    v.plane = 90.0;
    v.z_axis = 90.0;
    v.shear_axis = -45.0;
    v.size = 2.0;
    v.repeat_x = 0.0;
    v.repeat_y = -0.5;
    ImageDescriptor source;
    source.x = 4;
    source.y = -2;
    ImageDescriptor output;
    const RetroTwirlSettings s = retro_twirl_settings(v, source, output);
    EXPECT_EQ(s.origin_x, 36.0);
    EXPECT_EQ(s.origin_y, 32.0);
    EXPECT_EQ(s.frame_x, 4);
    EXPECT_EQ(s.frame_y, -2);
    EXPECT_DOUBLE_EQ(s.orientation, M_PI / 2);  // the filter adds its quarter turn itself
    EXPECT_DOUBLE_EQ(s.plane, M_PI / 2);
    EXPECT_DOUBLE_EQ(s.z_axis, -M_PI / 2);
    EXPECT_DOUBLE_EQ(s.shear_axis, -M_PI / 4);
    EXPECT_EQ(s.inverse_size, 0.5);
    EXPECT_EQ(s.repeat_x, 0.5);
    EXPECT_EQ(s.repeat_y, 0.0);
    EXPECT_EQ(s.focal_factor, 0.5);
    EXPECT_EQ(s.max_depth, 700.0);
    EXPECT_EQ(s.falloff, 0.2);
    EXPECT_EQ(s.outside_x, OutsideMode::repeat);
    EXPECT_EQ(s.outside_color.r, 0.0);
    EXPECT_EQ(s.outside_alpha, 1.0);
    EXPECT_EQ(s.antialias, 1);
    EXPECT_EQ(retro_twirl_settings(RetroTwirlValues{} /* size 0.75 */, source, output).inverse_size,
              1.0 / 0.75);

    const RetroTwirlSettings c = completed(s);
    EXPECT_EQ(c.orientation, s.orientation + 1.5707963267948966);
    EXPECT_EQ(c.falloff, 0.2 * 0.005);

    struct Scale {
        double aspect, render_scale, x, y;
    } scales[] = {{1.0, 0.5, 2.0, 2.0}, {2.0, 1.0, 2.0, 1.0}};
    for (const Scale& k : scales) {
        ImageDescriptor scaled;
        scaled.pixel_aspect = k.aspect;
        scaled.render_scale_x = scaled.render_scale_y = k.render_scale;
        const RetroTwirlSettings t = retro_twirl_settings(v, source, scaled);
        EXPECT_EQ(t.pixel_scale_x, k.x);
        EXPECT_EQ(t.pixel_scale_y, k.y);
    }
}

TEST(RetroTwirlRender, ValuesOutsideTheParametersContractAreBroughtBackIntoIt)
{
    const ImageDescriptor frame;
    struct Antialias {
        int value, expected;
    } antialias[] = {{0, 1}, {-7, 1}, {5, 5}, {999, 999}, {1000, 999}, {2147483647, 999}};
    for (const Antialias& a : antialias) {
        RetroTwirlValues v;
        v.antialias = a.value;
        EXPECT_EQ(retro_twirl_settings(v, frame, frame).antialias, a.expected) << a.value;
    }
    struct Curve {
        double value, expected;
    } curves[] = {{1.5, 1.5}, {0.0, 0.0}, {-2.0, 0.0}, {nan, 0.0}, {inf, inf}};
    for (const Curve& c : curves) {
        RetroTwirlValues v;
        v.falloff_curve = c.value;
        EXPECT_EQ(retro_twirl_settings(v, frame, frame).falloff_curve, c.expected) << c.value;
    }
    RetroTwirlValues v;
    v.outside_color[0] = 1e300;
    v.outside_color[1] = nan;
    v.outside_color[2] = -inf;
    v.outside_color[3] = 3.0;
    v.outside_x = 0;
    v.outside_y = 7;
    const RetroTwirlSettings s = retro_twirl_settings(v, frame, frame);
    EXPECT_EQ(s.outside_color.r, 1e19);
    EXPECT_EQ(s.outside_color.g, 0.0);
    EXPECT_EQ(s.outside_color.b, -1e19);
    EXPECT_EQ(s.outside_alpha, 3.0);
    EXPECT_EQ(s.outside_x, OutsideMode::repeat);
    EXPECT_EQ(s.outside_y, OutsideMode::repeat);
    v.outside_x = 1;
    v.outside_y = 2;
    EXPECT_EQ(retro_twirl_settings(v, frame, frame).outside_x, OutsideMode::border);
    EXPECT_EQ(retro_twirl_settings(v, frame, frame).outside_y, OutsideMode::mirror);
}

// Renders `values` over a source, an output and, where given, a layer, all of one depth.
template <class Pixel>
int render(FakeHost& host, const RetroTwirlValues& values, TestImage<Pixel>& source,
           TestImage<Pixel>& output, TestImage<Pixel>* layer = nullptr)
{
    LayerMap layers;
    if (layer)
        layers[retro_twirl_alternative_layer] = layer->descriptor(true);
    return render_retro_twirl(host, values, source.descriptor(true), output.descriptor(true),
                              layers);
}

TEST(RetroTwirlRender, ThePlaneShowsTheLayerWhenItCanBeReadElseTheSource)
{
    using Pixel = Pixel8;
    const Pixel red = make_pixel<Pixel>(255, 0, 0, 255);
    const Pixel blue = make_pixel<Pixel>(0, 0, 255, 255);
    FakeHost host(2);
    TestImage<Pixel> source(12, 8, blue, ::RowOrder::bottom_up);
    TestImage<Pixel> layer(5, 9, red, ::RowOrder::bottom_up);
    TestImage<Pixel> output(12, 8, {}, ::RowOrder::bottom_up);
    RetroTwirlValues values;  // defaults: every pixel hits
    ASSERT_EQ(render(host, values, source, output, &layer), 0);
    // Full scale within the bilinear weights' rounding.
    EXPECT_NEAR(output.at(0, 0).r, 255, 1);
    EXPECT_EQ(output.at(11, 7).b, 0);
    ASSERT_EQ(render(host, values, source, output), 0);  // not connected
    EXPECT_NEAR(output.at(3, 3).b, 255, 1);
    EXPECT_EQ(output.at(3, 3).r, 0);

    // A layer entry without usable pixels: no image, no data, another depth.
    ImageDescriptor unusable[3] = {ImageDescriptor{}, layer.descriptor(true),
                                   layer.descriptor(true)};
    unusable[1].data = nullptr;
    unusable[2].bits = 16;
    for (const ImageDescriptor& entry : unusable) {
        LayerMap layers;
        layers[retro_twirl_alternative_layer] = entry;
        ASSERT_EQ(render_retro_twirl(host, values, source.descriptor(true),
                                     output.descriptor(true), layers),
                  0);
        EXPECT_NEAR(output.at(5, 4).b, 255, 1);
    }
}

TEST(RetroTwirlRender, ASourceWithoutPixelsGivesTheOutsideColourAndABadOutputIsRefused)
{
    FakeHost host(2);
    TestImage<Pixel16> source(6, 6, make_pixel<Pixel16>(100, 200, 300, 65535),
                              ::RowOrder::bottom_up);
    TestImage<Pixel16> output(6, 6, make_pixel<Pixel16>(7, 7, 7, 7), ::RowOrder::bottom_up);
    RetroTwirlValues values;
    values.outside_color[1] = 1.0;

    ImageDescriptor no_data = source.descriptor(true);
    no_data.data = nullptr;
    LayerMap layers;
    ASSERT_EQ(render_retro_twirl(host, values, no_data, output.descriptor(true), layers), 0);
    EXPECT_NEAR(output.at(2, 2).g, 65535, 1);
    EXPECT_EQ(output.at(2, 2).r, 0);

    // An output of another depth than the source or without data: nothing is written. A source
    // depth the plug-in does not handle: success, nothing written.
    HostFrame<Pixel16> picture(6, 6);
    picture.paint([](int, int) { return make_pixel<Pixel16>(100, 200, 300, 65535); });
    render_entry::expect_unusable_images_refused_untouched(render_retro_twirl, values, picture);
}

TEST(RetroTwirlRender, ThePictureTurnsAboutThePointUnderTheHandleWhereverTheSourceStarts)
{
    // A source whose bounds start three pixels left of the frame's origin, "size" 1 and the
    // origin on the picture's own centre: the output shows the source where it lies, so the
    // turn's centre is under the handle.
    const int w = 20;
    const int h = 10;
    TestImage<PixelFloat> source(w, h, {}, ::RowOrder::bottom_up);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            source.at(x, y) = make_pixel<PixelFloat>(x / 32.0, y / 16.0, 0.5, 1);
    ImageDescriptor source_record = source.descriptor(true);
    source_record.x = -3;
    TestImage<PixelFloat> output(w, h, {}, ::RowOrder::bottom_up);
    ImageDescriptor output_record = output.descriptor(true);
    output_record.x = -3;
    RetroTwirlValues values;
    values.size = 1.0;
    values.origin_x = -3 + w / 2;
    values.origin_y = h / 2;
    // Positions on the picture's edges come out a rounding error outside: keep them at the edge.
    values.outside_x = values.outside_y = 1;
    FakeHost host(1);
    LayerMap layers;
    ASSERT_EQ(render_retro_twirl(host, values, source_record, output_record, layers), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            EXPECT_NEAR(output.at(x, y).r, source.at(x, y).r, 1e-6) << x << "," << y;
            EXPECT_NEAR(output.at(x, y).g, source.at(x, y).g, 1e-6) << x << "," << y;
        }
}

}  // namespace
