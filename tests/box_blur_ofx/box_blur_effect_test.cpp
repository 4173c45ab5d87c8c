// The box blur's render below the binding: the conversion of the values, the box split, the
// choice of one filter, and what the entry refuses.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "box_blur_ofx/abberation_blur_filter.h"
#include "box_blur_ofx/box_blur_effect.h"
#include "box_blur_ofx/box_blur_filter.h"
#include "box_blur_ofx/box_blur_render.h"
#include "box_blur_ofx/masked_box_blur_filter.h"
#include "imaging/pixel_dispatch.h"
#include "tests/box_blur_ofx/box_blur_frame.h"
#include "tests/common/fake_host.h"
#include "tests/common/host_frame.h"
#include "tests/common/render_entry_checks.h"

namespace {

template <class Pixel>
using View = PixelArray<Pixel>;

// Each case sets only the output's render scales and pixel aspect and expects the pixel scales
// back exactly. A render scale of 0.5 gives a pixel scale of 2 on that axis, and a pixel aspect of
// 2 doubles only x. The 0.3 case expects the value after a trip through single precision, so a
// conversion done wholly in double fails it.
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
        // Default values throughout, so only the descriptor can move the pixel scales.
        const BoxBlurSettings s = box_blur_settings(BoxBlurValues{}, output);
        EXPECT_EQ(s.pixel_scale_x, c.scale_x);
        EXPECT_EQ(s.pixel_scale_y, c.scale_y);
    }
    // Focus is scaled, not clamped: 255 must land on exactly 1.0, and -9999 on -9999 times the
    // same factor, negative as it is.
    BoxBlurValues v;
    v.focus = 255.0;
    EXPECT_EQ(box_blur_settings(v, ImageDescriptor{}).focus, 1.0);
    v.focus = -9999.0;
    EXPECT_EQ(box_blur_settings(v, ImageDescriptor{}).focus, -9999.0 * 0.00392156862745098);
}

// The cases follow x = radius × (1 + aspect) and y = radius × (1 − aspect). For example 8 at
// aspect 0.5 gives 12 and 4, and aspect ±1 puts twice the radius on one axis and none on the
// other. A zero radius stays zero at any aspect.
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

// Renders each filter directly as the reference, then runs the effect with each mode and layer
// pairing and demands the same bits. Mode 1 is the plain filter without a layer and the masked one
// with it; mode 2 is the aberration filter with or without a layer.
TEST(BoxBlurEffect, ChoosesExactlyOneFilterByModeThenLayer)
{
    using Pixel = PixelFloat;
    BoxBlurFrame<Pixel> source(14, 9, false);
    source.noise(1, false);
    BoxBlurFrame<Pixel> layer(14, 9);
    layer.noise(2, true);
    BoxBlurSettings s;
    s.radius = 3.5;
    s.aspect = 0.25;
    // Focus 0.1, offset channel 3, a far edge mode on x and an inverted x gradient make the
    // filters' outputs differ, so a wrong pick shows in the bits.
    s.focus = 0.1;
    s.offset_channel = 3;
    s.outside_x = 2;
    s.invert_gradient_x = true;
    const BoxBlurFilterSettings f = box_blur_filter_settings(s);
    // Each call gets its own host and output frame, so no run sees another's state or results.
    auto effect = [&](int mode, const View<Pixel>& layer_view) {
        BoxBlurSettings es = s;
        es.mode = mode;
        FakeHost host(2);
        BoxBlurFrame<Pixel> out(14, 9, false);
        EXPECT_EQ(BoxBlurEffect<View<Pixel>>(host, source.view(), out.view(), layer_view, es)
                      .render(3, 7),  // any pass and passes: the filter runs as 0 of 1
                  host.status_ok());
        return out;
    };
    // The references use the same settings the effect derives, each rendered at pass 0 of 1.
    FakeHost host(2);
    BoxBlurFrame<Pixel> plain(14, 9, false);
    ASSERT_EQ(BoxBlurFilter<View<Pixel>>(host, source.view(), plain.view(), f).render(0, 1),
              host.status_ok());
    BoxBlurFrame<Pixel> masked(14, 9, false);
    ASSERT_EQ(MaskedBoxBlurFilter<View<Pixel>>(host, source.view(), masked.view(), layer.view(), f)
                  .render(0, 1),
              host.status_ok());
    BoxBlurFrame<Pixel> chromatic(14, 9, false);
    ASSERT_EQ(AbberationBlurFilter<View<Pixel>>(host, source.view(), chromatic.view(),
                                                layer.view(), f)
                  .render(0, 1),
              host.status_ok());
    BoxBlurFrame<Pixel> chromatic_alone(14, 9, false);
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

template <class Pixel>
class BoxBlurRenderDepths : public ::testing::Test {};
// Every test in this suite runs once for each pixel depth the host hands over.
TYPED_TEST_SUITE(BoxBlurRenderDepths, HostPixelDepths);

// A picture whose blur differs from it everywhere, with alpha below full scale.
template <class Pixel>
void paint(HostFrame<Pixel>& frame)
{
    // Alpha runs from 0.5 to 1 as (i·5 + j·3) mod 7 goes from 0 to 6, and each colour is scaled by
    // it, so no channel exceeds alpha. For example pixel (1, 0) has alpha 0.5 + 0.5·5/6 ≈ 0.917
    // and red 0.7 times that, while (0, 0) is black at alpha 0.5.
    frame.paint([&](int i, int j) {
        const double a = 0.5 + 0.5 * ((i * 5 + j * 3) % 7) / 6.0;
        return HostFrame<Pixel>::colour(a * ((i * 7 + j) % 11) / 10.0,
                                        a * ((i + j * 5) % 9) / 8.0, a * (i % 4) / 3.0, a);
    });
}

// Values that take every branch of the filters they pick: a split box, a far edge mode on each
// axis, the offset layer's red channel with a focus.
BoxBlurValues busy_values(int mode)
{
    BoxBlurValues v;
    v.mode = mode;
    // Radius 3.5 at aspect 0.3 splits into about 4.55 on x and 2.45 on y, so the two axes blur
    // unequally.
    v.radius = 3.5;
    v.aspect = 0.3;
    v.outside_x = 2;
    v.outside_y = 3;
    v.offset_channel = 3;
    // By the scaling the settings test pins down, 40 becomes a focus of about 0.157, inside the
    // range a layer value can reach.
    v.focus = 40.0;
    v.invert_gradient_x = true;
    return v;
}

// Runs for each depth the host hands over; the shared check covers both the refused output and the
// untouched frames.
TYPED_TEST(BoxBlurRenderDepths, AnUnusableOutputIsRefusedAndAnUnhandledSourceDepthRendersNothing)
{
    HostFrame<TypeParam> source(4, 4);
    paint(source);
    render_entry::expect_unusable_images_refused_untouched(render_box_blur, BoxBlurValues{},
                                                           source);
}

// A mismatch of depth is refused even when the byte counts agree. The output is compared with its
// copy afterwards to prove nothing was written into it.
TEST(BoxBlurRender, AnOutputOfTheSourcesBytesAtAnotherDepthOrASourceWithoutDataIsRefused)
{
    FakeHost host;
    HostFrame<Pixel16> source(4, 4);
    HostFrame<Pixel8> output(8, 4);  // as many pixel bytes as a 16-bit image of 4 x 4
    output.fill(0.5, 0.5, 0.5, 0.5);
    const HostFrame<Pixel8> before = output;
    LayerMap layers;
    EXPECT_EQ(render_box_blur(host, BoxBlurValues{}, source.descriptor(), output.descriptor(),
                              layers),
              status_unusable_output);
    EXPECT_TRUE(output.same_bits(before));
    // A source whose descriptor keeps its size but has no data is refused the same way.
    ImageDescriptor no_data = source.descriptor();
    no_data.data = nullptr;
    HostFrame<Pixel16> fine(4, 4);
    EXPECT_EQ(render_box_blur(host, BoxBlurValues{}, no_data, fine.descriptor(), layers),
              status_unusable_output);
    // Neither refusal may ask the host for memory, so both checks come before any allocation.
    EXPECT_EQ(host.allocation_calls(), 0);
}

TYPED_TEST(BoxBlurRenderDepths, ALayerOfAnotherDepthIsReadAsNoLayerAndOneOfItsOwnIsRead)
{
    HostFrame<TypeParam> source(10, 6);
    paint(source);
    // Both modes read the offset layer, so each must ignore a layer of the wrong depth. A black
    // layer of the source's own depth must then change the result from the no-layer render.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        const BoxBlurValues values = busy_values(mode);
        const auto without = render_entry::expect_layer_of_another_depth_ignored(
            render_box_blur, values, source, box_blur_offset_layer, 1.0);
        render_entry::expect_a_black_layer_is_read(render_box_blur, values, source,
                                                   box_blur_offset_layer, without);
    }
}

// An 8-bit layer holds a quarter of the bytes a float layer of its size does: read at the
// source's depth it would be read far past its end.
TEST(BoxBlurRender, ASmallerPixelLayerIsNeverReadAtTheSourcesPixelSize)
{
    FakeHost host;
    BoxBlurFrame<PixelFloat> source(10, 6);
    source.noise(4, true);
    HostFrame<Pixel8> layer8(10, 6);
    layer8.fill(1.0, 1.0, 1.0, 1.0);
    LayerMap layers;
    // The float source with an 8-bit layer must come out bit for bit like a render given no layer
    // at all.
    layers[box_blur_offset_layer] = layer8.descriptor();
    HostFrame<PixelFloat> with(10, 6);
    HostFrame<PixelFloat> without(10, 6);
    ASSERT_EQ(render_box_blur(host, BoxBlurValues{}, source.descriptor(), with.descriptor(),
                              layers),
              host.status_ok());
    LayerMap none;
    ASSERT_EQ(render_box_blur(host, BoxBlurValues{}, source.descriptor(), without.descriptor(),
                              none),
              host.status_ok());
    EXPECT_TRUE(with.same_bits(without));
}

TYPED_TEST(BoxBlurRenderDepths, AWindowAnywhereHoldsTheWholeFramesPixels)
{
    const int w = 19;
    const int h = 13;
    HostFrame<TypeParam> source(w, h);
    paint(source);
    const std::vector<render_entry::Window> windows = {
        {0, 0, w, h},            // the whole frame again (a second run)
        {4, 3, 9, 6},            // inside
        {-3, -2, w + 7, h + 5},  // larger on every side
        {14, 9, 12, 9},          // reaching past the corner
        {0, 6, w, 1},            // one row
        {7, 0, 1, h},            // one column
    };
    // Each window, including ones past the frame's edges, must show the same pixels as the
    // whole-frame render in both modes.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        render_entry::expect_windows_hold_the_whole_frames_pixels(render_box_blur,
                                                                  busy_values(mode), source,
                                                                  windows);
    }
}

// Thread count and repetition must not change a single bit, for every depth and both modes.
TYPED_TEST(BoxBlurRenderDepths, RendersBitIdenticallyWithOneOrEightWorkersAndOnRepeat)
{
    HostFrame<TypeParam> source(23, 17);
    paint(source);
    for (int mode : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        render_entry::expect_same_bits_on_one_and_eight_workers(render_box_blur,
                                                                busy_values(mode), source);
    }
}

TYPED_TEST(BoxBlurRenderDepths, ExtremeValuesAtOddSizesRenderCleanly)
{
    using Pixel = TypeParam;
    struct Case {
        const char* what;
        void (*apply)(BoxBlurValues&, ImageDescriptor&);
    } cases[] = {
        {"radius huge", [](BoxBlurValues& v, ImageDescriptor&) { v.radius = DBL_MAX; }},
        {"radius negative", [](BoxBlurValues& v, ImageDescriptor&) { v.radius = -1e300; }},
        {"aspect beyond its ends, mirrored and repeated",
         [](BoxBlurValues& v, ImageDescriptor&) {
             v.aspect = 1e300;
             v.outside_x = 2;
             v.outside_y = 3;
         }},
        {"chromatic, huge radius, both inverted",
         [](BoxBlurValues& v, ImageDescriptor&) {
             v.mode = 2;
             v.radius = 1e300;
             v.invert_gradient_x = v.invert_gradient_y = true;
         }},
        {"focus huge", [](BoxBlurValues& v, ImageDescriptor&) { v.focus = DBL_MAX; }},
        {"render scale 1e-9, pixel aspect 1e9",
         [](BoxBlurValues&, ImageDescriptor& o) {
             o.render_scale_x = o.render_scale_y = 1e-9;
             o.pixel_aspect = 1e9;
         }},
    };
    // Each case starts from default values and the output's own descriptor and changes only what
    // its lambda sets. The source frame doubles as the offset layer, so the layer path meets the
    // extremes as well.
    render_entry::expect_extremes_render_cleanly<Pixel>(
        cases, true, [](HostFrame<Pixel>& source) { paint(source); },
        [](const Case& c, FakeHost& host, HostFrame<Pixel>& source, HostFrame<Pixel>& output) {
            BoxBlurValues values;
            ImageDescriptor o = output.descriptor();
            c.apply(values, o);
            LayerMap layers;
            layers[box_blur_offset_layer] = source.descriptor();  // the layer too
            return render_box_blur(host, values, source.descriptor(), o, layers);
        });
}

TEST(BoxBlurRender, TheFiltersStatusComesBackUnchanged)
{
    FakeHost host;
    // The host reports out of memory as 8 and fails the first allocation, so the render must hand
    // back 8 itself rather than a status of its own.
    host.set_out_of_memory_status(8);
    host.fail_allocation(1);
    HostFrame<Pixel8> source(6, 6);
    HostFrame<Pixel8> output(6, 6);
    LayerMap layers;
    EXPECT_EQ(render_box_blur(host, BoxBlurValues{}, source.descriptor(), output.descriptor(),
                              layers),
              8);
    FakeHost stopping;
    // Stopping at the first progress report must surface the host's abort status unchanged.
    stopping.abort_at_progress(1);
    EXPECT_EQ(render_box_blur(stopping, BoxBlurValues{}, source.descriptor(), output.descriptor(),
                              layers),
              QuorvaneHost::status_abort);
}

TYPED_TEST(BoxBlurRenderDepths, EveryBlockIsReleasedWhateverStepFails)
{
    HostFrame<TypeParam> source(9, 7);
    paint(source);
    // Busy values are used for both modes so that every filter each mode can pick has its
    // allocations checked.
    for (int mode : {1, 2}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode);
        EXPECT_GT(render_entry::expect_every_block_released(render_box_blur, busy_values(mode),
                                                            source),
                  0);
    }
}

}  // namespace
