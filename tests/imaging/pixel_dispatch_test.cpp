/*
 * Checks the depth dispatch. dispatch_depth maps 8, 16 and 32 bits to Pixel8, Pixel16 and
 * PixelFloat, calls a generic body with a PixelTag of that type, and returns the body's result.
 * For any other depth it returns status_depth_not_handled (or a given fallback) without calling
 * the body. dispatch_host_views and dispatch_host_views_and_layer build views of the source's
 * depth for source, output and layer before calling the body, refuse an output that cannot be
 * written at that depth, and differ in what the body gets for a layer they cannot read.
 */
#include "imaging/pixel_dispatch.h"

#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

TEST(PixelDispatch, EachHandledDepthGetsItsPixelType)
{
    // Each type returns its own code, so the result shows which pixel type the dispatcher
    // instantiated.
    const auto body = [](auto tag) {
        using Pixel = typename decltype(tag)::type;
        if (std::is_same<Pixel, Pixel8>::value)
            return 108;
        if (std::is_same<Pixel, Pixel16>::value)
            return 116;
        if (std::is_same<Pixel, PixelFloat>::value)
            return 132;
        return -1;
    };
    EXPECT_EQ(dispatch_depth(8, body), 108);
    EXPECT_EQ(dispatch_depth(16, body), 116);
    EXPECT_EQ(dispatch_depth(32, body), 132);
}

TEST(PixelDispatch, OtherDepthsRenderNothing)
{
    int calls = 0;
    const auto body = [&](auto) {
        ++calls;
        return 99;
    };
    // The list includes depths close to handled ones (12, 24, 64) as well as 0, 1 and a negative
    // depth.
    for (int bits : {0, 1, 12, 24, 64, -8}) {
        SCOPED_TRACE(bits);
        EXPECT_FALSE(is_handled_depth(bits));
        EXPECT_EQ(dispatch_depth(bits, body), status_depth_not_handled);
        // A third argument replaces the returned status, and the body still does not run.
        EXPECT_EQ(dispatch_depth(bits, body, 7), 7);
    }
    EXPECT_EQ(calls, 0);
    // The not-handled status is 0, the same value as an int that was never set.
    EXPECT_EQ(status_depth_not_handled, 0);
}

// A render entry's images as views of the source's depth: the output refused unless it can be
// written at that depth, the layer read only at that depth.
TEST(PixelDispatch, HostViewsTakeTheSourcesDepthAndALayerOnlyAtIt)
{
    std::vector<Pixel16> source_pixels(6 * 4), output_pixels(6 * 4), layer_pixels(3 * 2);
    std::vector<float> float_pixels(3 * 2 * 4);
    // The descriptor has packed rows of width × 4 channels × bits / 8 bytes, and its frame size
    // equals the image size.
    auto describe = [](void* data, int width, int height, int bits) {
        ImageDescriptor d;
        d.data = data;
        d.width = d.frame_width = width;
        d.height = d.frame_height = height;
        d.bits = bits;
        d.row_bytes = std::ptrdiff_t(width) * 4 * (bits / 8);
        d.valid = true;
        return d;
    };
    const ImageDescriptor source = describe(source_pixels.data(), 6, 4, 16);
    const ImageDescriptor output = describe(output_pixels.data(), 6, 4, 16);
    const ImageDescriptor layer = describe(layer_pixels.data(), 3, 2, 16);
    const ImageDescriptor float_layer = describe(float_pixels.data(), 3, 2, 32);
    ImageDescriptor unconnected;

    struct Case {
        const char* what;
        ImageDescriptor output;
        ImageDescriptor layer;
        int status;
        int layer_width;  // of the image the body's layer view shows: the layer 3, the source 6
    } cases[] = {
        {"layer of the depth", output, layer, 1, 3},
        {"layer of another depth", output, float_layer, 1, 6},
        {"no layer", output, unconnected, 1, 6},
        {"output of another depth", describe(float_pixels.data(), 6, 4, 32), layer,
         status_unusable_output, 0},
        {"output without data", describe(nullptr, 6, 4, 16), layer, status_unusable_output, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int calls = 0;
        // The source view always has the source's depth, Pixel16 here. When the layer has no
        // usable image at that depth, the body still gets a valid layer view, but one 6 pixels
        // wide, the width of the source.
        const int status = dispatch_host_views(
            source, c.output, c.layer, [&](auto source_view, auto output_view, auto layer_view) {
                ++calls;
                EXPECT_TRUE((std::is_same<decltype(source_view), PixelArray<Pixel16>>::value));
                EXPECT_TRUE(source_view.valid);
                EXPECT_TRUE(output_view.valid);
                EXPECT_TRUE(layer_view.valid);
                EXPECT_EQ(layer_view.width, c.layer_width);
                return 1;
            });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(calls, c.status == 1 ? 1 : 0);

        // Without the stand-in, a layer that cannot be read comes without data.
        calls = 0;
        // This form passes the layer as it is. Its view is valid only when the layer itself is
        // readable at the source's depth, and the status and call count follow the same rules as
        // above.
        EXPECT_EQ(dispatch_host_views_and_layer(source, c.output, c.layer,
                                                [&](auto, auto, auto layer_view) {
                                                    ++calls;
                                                    EXPECT_EQ(layer_view.valid,
                                                              c.layer_width == 3);
                                                    return 1;
                                                }),
                  c.status);
        EXPECT_EQ(calls, c.status == 1 ? 1 : 0);
    }
    // A source of a depth no plug-in describes: nothing runs.
    ImageDescriptor odd = source;
    // The check on the source's depth comes first, so a 12-bit source returns not-handled even
    // though the output and layer are fine.
    odd.bits = 12;
    EXPECT_EQ(dispatch_host_views(odd, output, layer, [](auto, auto, auto) { return 1; }),
              status_depth_not_handled);
}
