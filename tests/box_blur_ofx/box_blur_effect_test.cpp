// The box blur's render below the binding: the conversion of the values, the box split, the
// choice of one filter, and what the entry refuses.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "box_blur_ofx/abberation_blur_filter.h"
#include "box_blur_ofx/box_blur_effect.h"
#include "box_blur_ofx/box_blur_filter.h"
#include "box_blur_ofx/box_blur_render.h"
#include "box_blur_ofx/masked_box_blur_filter.h"
#include "imaging/pixel_dispatch.h"
#include "tests/box_blur_ofx/box_blur_test_image.h"
#include "tests/common/fake_host.h"

namespace {

template <class Pixel>
using View = PixelArray<Pixel>;

TEST(BoxBlurEffect, SettingsConvertFocusAndThePixelScalesAsTheHostGivesThem)
{
    struct Case {
        double render_scale_x, render_scale_y, pixel_aspect, scale_x, scale_y;
    } cases[] = {
        {1.0, 1.0, 1.0, 1.0, 1.0},
        {0.5, 0.5, 1.0, 2.0, 2.0},
        {1.0, 1.0, 2.0, 2.0, 1.0},
        {0.3, 1.0, 1.0, 3.3333332538604736, 1.0},  // the single-precision value
    };
    for (const Case& c : cases) {
        ImageDescriptor output;
        output.render_scale_x = c.render_scale_x;
        output.render_scale_y = c.render_scale_y;
        output.pixel_aspect = c.pixel_aspect;
        const BoxBlurSettings s = box_blur_settings(BoxBlurValues{}, output);
        EXPECT_EQ(s.pixel_scale_x, c.scale_x);
        EXPECT_EQ(s.pixel_scale_y, c.scale_y);
    }
    BoxBlurValues v;
    v.focus = 255.0;
    EXPECT_EQ(box_blur_settings(v, ImageDescriptor{}).focus, 1.0);
    v.focus = -9999.0;
    EXPECT_EQ(box_blur_settings(v, ImageDescriptor{}).focus, -9999.0 * 0.00392156862745098);
}

TEST(BoxBlurEffect, TheAspectSplitsTheRadiusBetweenTheAxes)
{
    struct Case {
        double radius, aspect, x, y;
    } cases[] = {{5.0, 0.0, 5.0, 5.0}, {5.0, 1.0, 10.0, 0.0}, {5.0, -1.0, 0.0, 10.0},
                 {0.0, 0.3, 0.0, 0.0}, {8.0, 0.5, 12.0, 4.0}};
    for (const Case& c : cases) {
        BoxBlurSettings s;
        s.radius = c.radius;
        s.aspect = c.aspect;
        const BoxBlurFilterSettings f = box_blur_filter_settings(s);
        EXPECT_EQ(f.radius_x, c.x) << c.radius << " aspect " << c.aspect;
        EXPECT_EQ(f.radius_y, c.y) << c.radius << " aspect " << c.aspect;
    }
}

TEST(BoxBlurEffect, ChoosesExactlyOneFilterByModeThenLayer)
{
    using Pixel = PixelFloat;
    TestImage<Pixel> source(14, 9, false);
    source.noise(1, false);
    TestImage<Pixel> layer(14, 9);
    layer.noise(2, true);
    BoxBlurSettings s;
    s.radius = 3.5;
    s.aspect = 0.25;
    s.focus = 0.1;
    s.offset_channel = 3;
    s.outside_x = 2;
    s.invert_gradient_x = true;
    const BoxBlurFilterSettings f = box_blur_filter_settings(s);
    auto effect = [&](int mode, const View<Pixel>& layer_view) {
        BoxBlurSettings es = s;
        es.mode = mode;
        FakeHost host(2);
        TestImage<Pixel> out(14, 9, false);
        EXPECT_EQ(BoxBlurEffect<View<Pixel>>(host, source.view(), out.view(), layer_view, es)
                      .render(3, 7),  // any pass and passes: the filter runs as 0 of 1
                  host.status_ok());
        return out;
    };
    FakeHost host(2);
    TestImage<Pixel> plain(14, 9, false);
    ASSERT_EQ(BoxBlurFilter<View<Pixel>>(host, source.view(), plain.view(), f).render(0, 1),
              host.status_ok());
    TestImage<Pixel> masked(14, 9, false);
    ASSERT_EQ(MaskedBoxBlurFilter<View<Pixel>>(host, source.view(), masked.view(), layer.view(), f)
                  .render(0, 1),
              host.status_ok());
    TestImage<Pixel> chromatic(14, 9, false);
    ASSERT_EQ(AbberationBlurFilter<View<Pixel>>(host, source.view(), chromatic.view(),
                                                layer.view(), f)
                  .render(0, 1),
              host.status_ok());
    TestImage<Pixel> chromatic_alone(14, 9, false);
    ASSERT_EQ(AbberationBlurFilter<View<Pixel>>(host, source.view(), chromatic_alone.view(),
                                                View<Pixel>{}, f)
                  .render(0, 1),
              host.status_ok());

    EXPECT_TRUE(effect(1, View<Pixel>{}).same_bits(plain));
    EXPECT_TRUE(effect(1, layer.view()).same_bits(masked));
    EXPECT_TRUE(effect(2, layer.view()).same_bits(chromatic));
    EXPECT_TRUE(effect(2, View<Pixel>{}).same_bits(chromatic_alone));
}

// ---- the render entry ----

TEST(BoxBlurRender, AnUnhandledDepthRendersNothingAndSucceeds)
{
    FakeHost host;
    TestImage<Pixel8> source(4, 4);
    TestImage<Pixel8> output(4, 4);
    output.fill(0.5, 0.5, 0.5, 0.5);
    const TestImage<Pixel8> before = output;
    ImageDescriptor s = source.descriptor();
    ImageDescriptor o = output.descriptor();
    s.bits = 0;
    o.bits = 0;
    LayerMap layers;
    EXPECT_EQ(render_box_blur(host, BoxBlurValues{}, s, o, layers), status_depth_not_handled);
    EXPECT_TRUE(output.same_bits(before));
}

TEST(BoxBlurRender, AnOutputItCannotWriteAtTheSourcesDepthIsRefusedUntouched)
{
    FakeHost host;
    TestImage<Pixel16> source(4, 4);
    TestImage<Pixel8> output(8, 4);  // as many bytes as a 16-bit image of 4 x 4
    output.fill(0.5, 0.5, 0.5, 0.5);
    const TestImage<Pixel8> before = output;
    LayerMap layers;
    EXPECT_EQ(render_box_blur(host, BoxBlurValues{}, source.descriptor(), output.descriptor(),
                              layers),
              status_unusable_output);
    EXPECT_TRUE(output.same_bits(before));
    ImageDescriptor no_data = source.descriptor();
    no_data.data = nullptr;
    TestImage<Pixel16> fine(4, 4);
    EXPECT_EQ(render_box_blur(host, BoxBlurValues{}, no_data, fine.descriptor(), layers),
              status_unusable_output);
}

TEST(BoxBlurRender, ALayerOfAnotherDepthIsReadAsNoLayer)
{
    FakeHost host;
    TestImage<PixelFloat> source(10, 6);
    source.noise(4, true);
    TestImage<Pixel8> layer8(10, 6);
    layer8.fill(1.0, 1.0, 1.0, 1.0);
    LayerMap layers;
    layers[box_blur_offset_layer] = layer8.descriptor();
    TestImage<PixelFloat> with(10, 6);
    TestImage<PixelFloat> without(10, 6);
    ASSERT_EQ(render_box_blur(host, BoxBlurValues{}, source.descriptor(), with.descriptor(),
                              layers),
              host.status_ok());
    LayerMap none;
    ASSERT_EQ(render_box_blur(host, BoxBlurValues{}, source.descriptor(), without.descriptor(),
                              none),
              host.status_ok());
    EXPECT_TRUE(with.same_bits(without));
}

TEST(BoxBlurRender, TheFiltersStatusComesBackUnchanged)
{
    FakeHost host;
    host.set_out_of_memory_status(8);
    host.fail_allocation(1);
    TestImage<Pixel8> source(6, 6);
    TestImage<Pixel8> output(6, 6);
    LayerMap layers;
    EXPECT_EQ(render_box_blur(host, BoxBlurValues{}, source.descriptor(), output.descriptor(),
                              layers),
              8);
    FakeHost stopping;
    stopping.abort_at_progress(1);
    EXPECT_EQ(render_box_blur(stopping, BoxBlurValues{}, source.descriptor(), output.descriptor(),
                              layers),
              QuorvaneHost::status_abort);
}

}  // namespace
