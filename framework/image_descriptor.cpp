/*
 * Computes byte counts and row offsets in 64-bit or pointer-sized arithmetic, and builds and
 * checks image descriptors. describe_image turns host bounds into a descriptor whose y counts down
 * from the source's top; is_readable_rgba gates any view over it, and top_row_address gives the
 * row a top-down walk starts from.
 */
#include "framework/image_descriptor.h"

#include <climits>

std::uint64_t image_byte_count(std::int64_t width, std::int64_t height, std::int64_t pixel_bytes)
{
    if (width < 0 || height < 0 || pixel_bytes < 0)
        return unallocatable_bytes;
    std::uint64_t row = 0;
    std::uint64_t total = 0;
    // Negative arguments are already rejected, so the casts are exact; for example width 100000 at
    // 16 bytes per pixel and height 100000 give 1.6e11 bytes. A product equal to the sentinel is
    // refused too, so the sentinel only ever means not representable.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(width),
                               static_cast<std::uint64_t>(pixel_bytes), &row) ||
        __builtin_mul_overflow(row, static_cast<std::uint64_t>(height), &total) ||
        total == unallocatable_bytes)
        return unallocatable_bytes;
    return total;
}

int rgba_pixel_bytes(int bits)
{
    switch (bits) {
    case 8:
        return 4;
    case 16:
        return 8;
    case 32:
        return 16;
    default:
        return 0;
    }
}

std::ptrdiff_t top_row_offset(const ImageDescriptor& image)
{
    if (image.height <= 0)
        return 0;
    // Example: height 3 and row_bytes -4096 give -8192, so the top row lies below data in memory.
    return static_cast<std::ptrdiff_t>(image.height - 1) * image.row_bytes;
}

void* top_row_address(const ImageDescriptor& image)
{
    if (!image.data || image.height <= 0)
        return nullptr;
    return static_cast<unsigned char*>(image.data) + top_row_offset(image);
}

bool is_readable_rgba(const ImageDescriptor& image)
{
    const int pixel_bytes = rgba_pixel_bytes(image.bits);
    if (!image.valid || !image.data || pixel_bytes == 0 || image.width < 0 || image.height < 0)
        return false;
    const std::ptrdiff_t row_span = static_cast<std::ptrdiff_t>(image.width) * pixel_bytes;
    // The stride's sign only sets the row direction; its size must cover one row, for example at
    // least 80 bytes for width 10 at 16 bits.
    const std::ptrdiff_t stride = image.row_bytes < 0 ? -image.row_bytes : image.row_bytes;
    // A single row needs no distance to the next one.
    return image.height <= 1 || stride >= row_span;
}

ImageDescriptor describe_image(void* data, const PixelRect& bounds, std::ptrdiff_t row_bytes,
                               int bits, double pixel_aspect, double render_scale_x,
                               double render_scale_y, bool premultiplied, int source_height)
{
    ImageDescriptor image;
    image.data = data;
    image.row_bytes = row_bytes;
    // Any other depth becomes 0, which rgba_pixel_bytes maps to 0 and is_readable_rgba rejects.
    image.bits = (bits == 8 || bits == 16 || bits == 32) ? bits : 0;
    image.pixel_aspect = pixel_aspect;
    image.render_scale_x = render_scale_x;
    image.render_scale_y = render_scale_y;
    image.premultiplied = premultiplied;

    // Extents and the top-down row are computed in 64 bits: host bounds near the int limits
    // would otherwise wrap into a plausible but wrong size.
    const std::int64_t width = std::int64_t{bounds.x2} - bounds.x1;
    const std::int64_t height = std::int64_t{bounds.y2} - bounds.y1;
    // Example: with source height 1080, bounds y2 1080 give top 0 and y2 1000 give 80.
    const std::int64_t top = std::int64_t{source_height} - bounds.y2;
    const bool fits = width >= 0 && height >= 0 && width <= INT_MAX && height <= INT_MAX &&
                      top >= INT_MIN && top <= INT_MAX;
    if (!fits)
        return image;  // not valid, zero extent
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.frame_width = image.width;
    image.frame_height = image.height;
    image.x = bounds.x1;
    image.y = static_cast<int>(top);
    image.valid = true;
    return image;
}
