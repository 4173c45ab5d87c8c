/*
 * Addresses host image rows by stepping back row_bytes per row from the top row's address. It then
 * paints a single frame point by locating its column and row relative to the image origin and
 * writing full scale into all four channels.
 */
#include "tests/common/frame_pixels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

unsigned char* frame_row(const ImageDescriptor& image, int row)
{
    return static_cast<unsigned char*>(top_row_address(image)) -
           static_cast<std::ptrdiff_t>(row) * image.row_bytes;
}

void mark_frame_point(const ImageDescriptor& image, double x, double y)
{
    const double column = std::floor(x) - image.x;
    const double row = std::floor(y) - image.y;
    // The negated test also skips NaN coordinates.
    if (!(column >= 0 && column < image.width && row >= 0 && row < image.height))
        return;
    // A pixel's offset is its column times the pixel size at the image's depth.
    unsigned char* pixel = frame_row(image, static_cast<int>(row)) +
                           static_cast<std::ptrdiff_t>(column) * rgba_pixel_bytes(image.bits);
    for (int c = 0; c < 4; ++c) {
        // One byte per channel is written at 8 bits and two at 16. Any other depth is written as a
        // float.
        if (image.bits == 8) {
            pixel[c] = 255;
        } else if (image.bits == 16) {
            const std::uint16_t full = 65535;
            std::memcpy(pixel + 2 * c, &full, 2);
        } else {
            const float full = 1.0f;
            std::memcpy(pixel + 4 * c, &full, 4);
        }
    }
}
