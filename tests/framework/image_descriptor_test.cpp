/*
 * Checks the image descriptor helpers. describe_image places host bounds in a top-down frame
 * measured from the source's height. Inverted or overflowing bounds and unsupported depths give no
 * readable image, and is_readable_rgba checks row strides. Sizes and row offsets are computed in
 * 64 bits. Table cases run under SCOPED_TRACE, so a failure names its input.
 */
#include "framework/image_descriptor.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace {

TEST(ImageDescriptorTest, DefaultDescribesNoImage)
{
    const ImageDescriptor image;
    EXPECT_EQ(image.data, nullptr);
    for (int value : {image.width, image.height, image.x, image.y, image.bits, image.frame_width,
                      image.frame_height})
        EXPECT_EQ(value, 0);
    EXPECT_EQ(image.row_bytes, 0);
    // Aspect and render scales default to 1, while every size and position is 0.
    EXPECT_EQ(image.pixel_aspect, 1.0);
    EXPECT_EQ(image.render_scale_x, 1.0);
    EXPECT_EQ(image.render_scale_y, 1.0);
    EXPECT_FALSE(image.valid);
    EXPECT_FALSE(image.premultiplied);
    EXPECT_FALSE(is_readable_rgba(image));
    EXPECT_EQ(top_row_address(image), nullptr);

    // A layer looked up without an entry reads as the default, not valid.
    LayerMap layers;
    // Looking up a missing layer inserts a default entry, which is why the map then holds one.
    EXPECT_FALSE(layers["selection layer"].valid);
    EXPECT_EQ(layers.size(), 1u);
}

TEST(ImageDescriptorTest, PlacesImagesInTheTopDownFrameOfTheSource)
{
    struct Case {
        PixelRect bounds;
        int source_height;
        int x, y, width, height;
    };
    // Bounds are {x1, x2, y1, y2}; y is measured down from the source's top as source_height - y2.
    // The output case gives 1080 - 700 = 380, and the empty case gives 1080 - 0 = 1080.
    const Case cases[] = {
        {{0, 1920, 0, 1080}, 1080, 0, 0, 1920, 1080},       // the source itself
        {{100, 600, 200, 700}, 1080, 100, 380, 500, 500},   // an output inside it
        {{-10, 100, -20, 80}, 100, -10, 20, 110, 100},      // a source below the origin
        {{0, 0, 0, 0}, 1080, 0, 1080, 0, 0},                // an empty image succeeds
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "bounds " << c.bounds.x1 << "," << c.bounds.y1
                                          << " - " << c.bounds.x2 << "," << c.bounds.y2);
        int pixels[4] = {};
        const ImageDescriptor image =
            describe_image(pixels, c.bounds, 16, 32, 1.5, 0.5, 0.25, true, c.source_height);
        EXPECT_TRUE(image.valid);
        EXPECT_EQ(image.x, c.x);
        EXPECT_EQ(image.y, c.y);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        // For these bounds the frame size equals the image size.
        EXPECT_EQ(image.frame_width, c.width);
        EXPECT_EQ(image.frame_height, c.height);
        EXPECT_EQ(image.bits, 32);
        EXPECT_EQ(image.pixel_aspect, 1.5);
        EXPECT_EQ(image.render_scale_x, 0.5);
        EXPECT_EQ(image.render_scale_y, 0.25);
        EXPECT_TRUE(image.premultiplied);
    }
}

TEST(ImageDescriptorTest, OddBoundsAndDepthsGiveNoReadableImage)
{
    int pixels[4] = {};
    const PixelRect odd[] = {
        {10, 0, 0, 10},               // right of left edge
        {0, 10, 10, 0},               // top below bottom
        {INT_MIN, INT_MAX, 0, 10},    // width beyond int
        {0, 10, INT_MIN, INT_MAX},    // height beyond int
    };
    for (const PixelRect& bounds : odd) {
        SCOPED_TRACE(::testing::Message() << bounds.x1 << "," << bounds.x2 << "," << bounds.y1
                                          << "," << bounds.y2);
        const ImageDescriptor image = describe_image(pixels, bounds, 16, 8, 1, 1, 1, true, 10);
        EXPECT_FALSE(image.valid);
        EXPECT_EQ(image.width, 0);
        EXPECT_EQ(image.height, 0);
        EXPECT_FALSE(is_readable_rgba(image));
    }
    // A 12-bit depth is not one the descriptor takes, so bits reads 0.
    EXPECT_EQ(describe_image(pixels, {0, 1, 0, 1}, 16, 12, 1, 1, 1, true, 1).bits, 0);

    struct Case {
        const char* what;
        int bits, width, height;
        std::ptrdiff_t row_bytes;
        bool readable;
    };
    // A row needs width × 4 channels × bits / 8 bytes: 4 × 4 × 4 = 64 for float. A stride of 32
    // therefore overlaps rows, 40 against the 32 that 16-bit needs is padding, and -64 runs the
    // rows downward.
    const Case cases[] = {
        {"8-bit rows upward", 8, 4, 3, 16, true},
        {"float rows downward", 32, 4, 3, -64, true},
        {"padded rows", 16, 4, 3, 40, true},
        {"rows overlap", 32, 4, 3, 32, false},
        {"one row needs no stride", 32, 4, 1, 0, true},
        {"unsupported depth", 0, 4, 3, 64, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImageDescriptor image;
        image.data = pixels;
        image.valid = true;
        image.bits = c.bits;
        image.width = c.width;
        image.height = c.height;
        image.row_bytes = c.row_bytes;
        EXPECT_EQ(is_readable_rgba(image), c.readable);
    }
}

TEST(ImageDescriptorTest, SizesAndRowOffsetsDoNotWrapAt32Bits)
{
    struct Case {
        std::int64_t width, height, pixel_bytes;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {1920, 1080, 16, 33177600ull},
        {0, 1080, 16, 0},
        {70000, 70000, 20, 98000000000ull},  // 32-bit int arithmetic wraps here
        {-1, 10, 4, unallocatable_bytes},
        {10, 10, -4, unallocatable_bytes},
        {INT64_MAX, INT64_MAX, 16, unallocatable_bytes},
        {std::int64_t{1} << 62, 4, 1, unallocatable_bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " x "
                                          << c.pixel_bytes);
        EXPECT_EQ(image_byte_count(c.width, c.height, c.pixel_bytes), c.expected);
    }
    EXPECT_EQ(rgba_pixel_bytes(8), 4);
    EXPECT_EQ(rgba_pixel_bytes(16), 8);
    EXPECT_EQ(rgba_pixel_bytes(32), 16);
    // Any depth other than 8, 16 or 32 bits gives 0 bytes per pixel.
    EXPECT_EQ(rgba_pixel_bytes(12), 0);

    // The highest row of a tall float image lies more than 2^31 bytes from the lowest.
    ImageDescriptor tall;
    tall.height = 70000;
    tall.row_bytes = 70000 * 16;
    // The offset is (height - 1) × row_bytes = 69999 × 1,120,000, about 7.8e10 bytes, well beyond
    // 2^31.
    EXPECT_EQ(top_row_offset(tall), std::ptrdiff_t{69999} * 70000 * 16);
    tall.row_bytes = -tall.row_bytes;
    // A negative stride gives the mirrored, negative offset.
    EXPECT_EQ(top_row_offset(tall), -std::ptrdiff_t{69999} * 70000 * 16);

    // The view's row 0 is the image's highest row.
    float rows[3][4] = {};
    ImageDescriptor small;
    small.data = rows[0];
    small.height = 3;
    small.row_bytes = sizeof(rows[0]);
    // With a positive stride and three rows, the top row lies 2 × 16 bytes past data, at rows[2].
    EXPECT_EQ(top_row_address(small), static_cast<void*>(rows[2]));
}

}  // namespace
