// The mosaic plane's render below the binding, host-less: the conversion of the parameter values
// into the pass's settings and the render entry's choices of depth, output and layer.

#include "mosaic_plane_ofx/mosaic_plane_render.h"

#include <gtest/gtest.h>

#include <cstring>

#include "imaging/pixel_dispatch.h"
#include "tests/common/render_entry_checks.h"
#include "tests/imaging/test_images.h"

namespace {

constexpr double radians_per_degree = 0.017453292519943295;

TEST(MosaicPlaneSettings, AnglesTurnIntoRadiansWithTheirSigns)
{
    MosaicPlaneValues v;
    v.orientation = 90;
    v.plane = 90;
    v.z_axis = 90;
    v.shear_axis = 90;
    ImageDescriptor image;
    const MosaicPlaneSettings s = mosaic_plane_settings(v, image, image);
    EXPECT_EQ(s.orientation, 90 * -radians_per_degree);
    EXPECT_EQ(s.plane, 90 * radians_per_degree);
    EXPECT_EQ(s.z_axis, 90 * -radians_per_degree);
    EXPECT_EQ(s.shear_axis, 90 * radians_per_degree);
    EXPECT_EQ(s.focal_factor, 0.5);
    // The rest reaches the pass as read; the pass completes it.
    EXPECT_EQ(s.resolution, 15.0);
    EXPECT_EQ(s.origin_offset_x, 0.0);
}

TEST(MosaicPlaneSettings, TheOriginIsMeasuredFromTheSourceCorner)
{
    MosaicPlaneValues v;
    v.origin_x = 100.25;
    v.origin_y = -3.5;
    ImageDescriptor source;
    source.x = 20;
    source.y = -10;
    const MosaicPlaneSettings s = mosaic_plane_settings(v, source, ImageDescriptor{});
    EXPECT_EQ(s.origin_x, 80.25);
    EXPECT_EQ(s.origin_y, 6.5);
}

TEST(MosaicPlaneSettings, PixelScalesComeFromTheOutputsAspectAndRenderScale)
{
    struct Case {
        double aspect, scale_x, scale_y, kx, ky;
    };
    const Case cases[] = {{1.0, 0.5, 0.5, 2.0, 2.0},
                          {2.0, 1.0, 1.0, 2.0, 1.0},
                          {1.0, 0.3, 1.0, double(float(1.0 / 0.3)), 1.0}};
    for (const Case& c : cases) {
        ImageDescriptor output;
        output.pixel_aspect = c.aspect;
        output.render_scale_x = c.scale_x;
        output.render_scale_y = c.scale_y;
        const MosaicPlaneSettings s = mosaic_plane_settings(MosaicPlaneValues{}, output, output);
        EXPECT_EQ(s.pixel_scale_x, c.kx) << std::hexfloat << s.pixel_scale_x << " " << c.kx;
        EXPECT_EQ(s.pixel_scale_y, c.ky) << c.scale_y;
    }
}

TEST(MosaicPlaneSettings, AntialisStaysWithinTheParametersRange)
{
    for (auto [given, used] : {std::pair{0, 1}, {-7, 1}, {1, 1}, {3, 3}, {999, 999},
                               {1000, 999}, {2147483647, 999}}) {
        MosaicPlaneValues v;
        v.antialias = given;
        EXPECT_EQ(mosaic_plane_settings(v, ImageDescriptor{}, ImageDescriptor{}).antialias, used)
            << given;
    }
}

template <class Pixel>
ImageDescriptor described(TestImage<Pixel>& image, bool valid = true)
{
    ImageDescriptor d = image.descriptor(true);
    d.valid = valid;
    return d;
}

TEST(MosaicPlaneRender, TheSourceDepthPicksThePathAndAnOutputOfAnotherDepthIsRefused)
{
    HostFrame<Pixel16> source(8, 6);
    source.paint([](int, int) { return make_pixel<Pixel16>(1000, 2000, 3000, 40000); });
    MosaicPlaneValues v;
    v.origin_x = 4;
    v.origin_y = 3;
    FakeHost host(2);
    HostFrame<Pixel16> output(8, 6);
    LayerMap layers;
    ASSERT_EQ(render_mosaic_plane(host, v, source.descriptor(), output.descriptor(), layers),
              host.status_ok());
    EXPECT_EQ(output.at(3, 2).r, 1000);  // a uniform picture comes back
    EXPECT_EQ(output.at(3, 2).a, 40000);
    EXPECT_EQ(host.outstanding_allocations(), 0);

    // An output of another depth or without data: refused, nothing written; a depth no path
    // handles: success, nothing written.
    render_entry::expect_unusable_images_refused_untouched(render_mosaic_plane, v, source);
}

TEST(MosaicPlaneRender, TheLayerIsRecognisedByItsDataAndReadOnlyAtTheSourceDepth)
{
    // A white layer at "size" with scale 1 doubles the tiles: 2-pixel tiles instead of 1.
    TestImage<PixelFloat> source(8, 1, PixelFloat{}, RowOrder::bottom_up);
    for (int x = 0; x < 8; ++x)
        source.at(x, 0) = make_pixel<PixelFloat>(x, x, x, 1);
    MosaicPlaneValues v;
    v.origin_x = 3.5;
    v.origin_y = 0;
    v.resolution = 1;
    auto render = [&](LayerMap& layers) {
        FakeHost host(2);
        TestImage<PixelFloat> output(8, 1, PixelFloat{}, RowOrder::bottom_up);
        EXPECT_EQ(render_mosaic_plane(host, v, described(source), described(output), layers),
                  host.status_ok());
        return output.at(5, 0).r;  // with the origin at 3.5: its own tile, or 5 and 6
    };
    LayerMap none;
    EXPECT_EQ(render(none), 5.0f);  // 1-pixel tiles: each pixel its own mean

    TestImage<PixelFloat> white(1, 1, make_pixel<PixelFloat>(1, 1, 1, 1), RowOrder::bottom_up);
    LayerMap cleared{{mosaic_plane_offset_layer, described(white, false)}};
    EXPECT_EQ(render(cleared), 5.5f);  // data without the valid flag: still the layer

    TestImage<Pixel8> white8(1, 1, make_pixel<Pixel8>(255, 255, 255, 255), RowOrder::bottom_up);
    LayerMap other_depth{{mosaic_plane_offset_layer, described(white8)}};
    EXPECT_EQ(render(other_depth), 5.0f);  // another depth is never read as this one
}

}  // namespace
