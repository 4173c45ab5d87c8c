#pragma once
// Plain records in which the framework hands images and regions to an effect.
//
// ImageDescriptor describes one image fetched for a render: the source, the output, or the image
// of a layer clip. `data` is the first byte of the image's lowest row (the host's row at bounds
// y1); `row_bytes` is the byte distance from one row to the row above and may be negative.
// `x` and `y` place every image of one render in a single frame whose rows run top-down: `x` is
// the image's left column in host pixels, `y` its top row counted down from the top of the
// source image (frame row r is host row H - 1 - r, H the source's height).
//
// A top-down view therefore starts at top_row_address() and steps by -row_bytes. All address
// arithmetic here is done in std::ptrdiff_t and every byte count in 64 bits, so large images
// never wrap a 32-bit int and never lead to a write outside a block.
//
// The default descriptor stands for a layer without an image: no data, zero sizes, pixel aspect
// and render scales 1, not valid, not premultiplied.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

struct ImageDescriptor {
    void* data = nullptr;
    int width = 0;
    int height = 0;
    int x = 0;
    int y = 0;
    // Pointer-sized so that row offsets never pass through a 32-bit product. The host gives an
    // int; the widening is exact.
    std::ptrdiff_t row_bytes = 0;
    int bits = 0;          // 8, 16 or 32 bits per channel; 0 for any other depth
    int frame_width = 0;   // equal to width; effects measure relative sizes against it
    int frame_height = 0;  // equal to height
    double pixel_aspect = 1.0;
    double render_scale_x = 1.0;
    double render_scale_y = 1.0;
    bool valid = false;
    bool premultiplied = false;
};

// Layer parameter name (also the name of its input clip) -> descriptor of its image. Looking up
// a name without an entry adds the default descriptor, which is not valid.
using LayerMap = std::map<std::string, ImageDescriptor>;

// Integer pixel rectangle: left, right, bottom, top.
struct PixelRect {
    int x1 = 0;
    int x2 = 0;
    int y1 = 0;
    int y2 = 0;
};

// The source clip's geometry as handed to QuorvaneHost::adjust_region.
struct ClipGeometry {
    double pixel_aspect = 1.0;
    double render_scale_x = 1.0;
    double render_scale_y = 1.0;
    int width = 0;
    int height = 0;
};

// What a caller gets from image_byte_count when the count cannot be represented. No allocate
// accepts it, so a caller that allocates with it gets no block and returns the out-of-memory
// status instead of working on a short block.
constexpr std::uint64_t unallocatable_bytes = UINT64_MAX;

// width x height x pixel_bytes in 64 bits; unallocatable_bytes when an argument is negative or
// the product overflows. A zero extent gives 0.
std::uint64_t image_byte_count(std::int64_t width, std::int64_t height, std::int64_t pixel_bytes);

// Bytes of one RGBA pixel of the given bits per channel (4, 8 or 16); 0 for any other depth.
int rgba_pixel_bytes(int bits);

// Byte offset from `data` (the lowest row) to the image's highest row: (height - 1) * row_bytes,
// or 0 for an image without rows.
std::ptrdiff_t top_row_offset(const ImageDescriptor& image);

// Address of the image's highest row, the row 0 of a top-down view; null without data or rows.
void* top_row_address(const ImageDescriptor& image);

// True when the descriptor can be read as an RGBA image: valid, data present, a supported depth,
// no negative extent, and rows at least one pixel row apart. Render entries check this before
// wrapping a host image in a view.
bool is_readable_rgba(const ImageDescriptor& image);

// Fills a descriptor from an image's host bounds the way the render action does: width and
// height from the bounds, x the left edge, y the top edge counted down from the top of the
// source (source_height - bounds.y2). Bounds whose extent is negative or does not fit an int
// give a descriptor that is not valid and has zero extent, so no view is ever built over them.
ImageDescriptor describe_image(void* data, const PixelRect& bounds, std::ptrdiff_t row_bytes,
                               int bits, double pixel_aspect, double render_scale_x,
                               double render_scale_y, bool premultiplied, int source_height);
