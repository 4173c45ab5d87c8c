// Images the test host hands to plug-ins and gets back from them.
//
// Contract: RGBA, four samples per pixel, no padding, `bounds` in pixel coordinates (the origin
// may be anywhere). Rows are stored bottom to top (positive row bytes, the usual layout) or top
// to bottom (negative row bytes, as hosts with top-down frame buffers hand images over); either
// way `data()` is the pixel at (bounds.x1, bounds.y1) and the next row up is `row_bytes()`
// away. Byte samples are 0..255, short 0..65535, float 0..1 nominal (not clamped).
// `premultiplied` says whether colour is multiplied by alpha. A HostImage owns its pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ofxCore.h"

namespace testhost {

enum class PixelDepth { Byte, Short, Float };
enum class RowOrder { BottomUp, TopDown };

int bits_of(PixelDepth depth);                   // 8, 16, 32
int bytes_per_sample(PixelDepth depth);          // 1, 2, 4
const char* ofx_depth_name(PixelDepth depth);    // "OfxBitDepthByte", ...
bool depth_from_bits(int bits, PixelDepth* depth);       // 8, 16 or 32
bool depth_from_ofx_name(const std::string& name, PixelDepth* depth);

// A position in pixels as a pixel edge: widened outwards to whole pixels (down for a lower
// edge, up for an upper one), except that a position within rounding of a whole pixel is that
// pixel; kept inside int, NaN as 0.
int whole_pixel_edge(double pixels, bool upper);

// Pixel bounds at a render scale, as a host scales them: the full-resolution bounds times the
// scale, widened outwards to whole pixels (whole_pixel_edge). Scales are above 0.
OfxRectI scaled_bounds(const OfxRectI& bounds, OfxPointD scale);

class HostImage {
public:
    HostImage() = default;
    HostImage(OfxRectI bounds, PixelDepth depth, bool premultiplied = true,
              RowOrder order = RowOrder::BottomUp);

    const OfxRectI& bounds() const { return bounds_; }
    PixelDepth depth() const { return depth_; }
    bool premultiplied() const { return premultiplied_; }
    void set_premultiplied(bool premultiplied) { premultiplied_ = premultiplied; }
    int width() const { return bounds_.x2 - bounds_.x1; }
    int height() const { return bounds_.y2 - bounds_.y1; }
    bool empty() const { return width() <= 0 || height() <= 0; }
    RowOrder row_order() const { return order_; }
    std::ptrdiff_t row_bytes() const;  // negative for top-down rows
    std::int64_t byte_count() const { return static_cast<std::int64_t>(bytes_.size()); }

    // Address of the pixel at (bounds.x1, bounds.y1); the row above is row_bytes() away. For
    // bottom-up rows this is also the start of all byte_count() bytes.
    unsigned char* data();
    const unsigned char* data() const;
    // All byte_count() bytes in memory order, whatever the row order.
    unsigned char* storage() { return bytes_.data(); }
    bool contains(int x, int y) const;
    unsigned char* pixel_address(int x, int y);             // x, y in pixel coordinates
    const unsigned char* pixel_address(int x, int y) const;

    // Sample c (0..3) of pixel (x, y) as a float in the depth's nominal 0..1 scale, and back
    // (set clamps to 0..1 and rounds for integer depths).
    float sample(int x, int y, int c) const;
    void set_sample(int x, int y, int c, float value);
    void fill(float r, float g, float b, float a);

    // A copy at another depth (samples rescaled, integer depths clamped and rounded), keeping
    // the row order; and a copy with the same pixels stored in another row order.
    HostImage converted(PixelDepth depth) const;
    HostImage reordered(RowOrder order) const;
    // A copy of the pixels within `region` (clipped to the bounds; the result's bounds), as a
    // host hands over only the part of an image a plug-in asked for. Depth, alpha state and row
    // order are kept.
    HostImage cropped(const OfxRectI& region) const;
    // The image as a host hands it over at a render scale: bounds scaled_bounds(bounds(), scale),
    // each pixel the mean of the full-resolution area it covers (a box filter, in premultiplied
    // colour; area beyond the image counts as transparent black). Scale 1 is an exact copy; 0.5
    // averages blocks of 2 x 2 pixels. Depth, alpha state and row order are kept.
    HostImage scaled(OfxPointD scale) const;

private:
    OfxRectI bounds_{0, 0, 0, 0};
    PixelDepth depth_ = PixelDepth::Byte;
    bool premultiplied_ = true;
    RowOrder order_ = RowOrder::BottomUp;
    std::vector<unsigned char> bytes_;
};

}  // namespace testhost
