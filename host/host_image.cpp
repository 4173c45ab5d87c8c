/*
 * Holds a test image as RGBA samples in one zero-filled byte vector, at 8-bit, 16-bit or float
 * depth, with rows stored bottom-up or top-down. pixel_address is the one place that maps
 * coordinates to memory. It starts from data(), which always points at the bottom row, and adds
 * row_bytes(), which is negative for top-down images, so both orders share one formula. sample and
 * set_sample convert integer depths to and from floats in 0..1, and fill, reordered and converted
 * are built on them. Free functions map depths to bit counts and to the OpenFX depth names, and
 * back.
 */
#include "host/host_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace testhost {

namespace {

constexpr int kComponents = 4;

float to_unit(const unsigned char* sample, PixelDepth depth)
{
    switch (depth) {
    case PixelDepth::Byte: return *sample / 255.0f;
    case PixelDepth::Short: {
        std::uint16_t v;
        // memcpy reads the sample without treating the byte address as an aligned uint16_t.
        std::memcpy(&v, sample, sizeof v);
        return v / 65535.0f;
    }
    case PixelDepth::Float: {
        float v;
        std::memcpy(&v, sample, sizeof v);
        return v;
    }
    }
    // Reached only when depth holds a value outside the three enumerators.
    return 0.0f;
}

// Integer depths clamp to 0..1 and round to nearest; NaN stores as 0.
void from_unit(float value, unsigned char* sample, PixelDepth depth)
{
    if (depth == PixelDepth::Float) {
        std::memcpy(sample, &value, sizeof value);
        return;
    }
    // Example: in a byte, 1.3 stores as 255, -0.2 as 0, and 0.5 as lround(127.5) = 128.
    const float clamped = std::isnan(value) ? 0.0f : std::min(1.0f, std::max(0.0f, value));
    if (depth == PixelDepth::Byte) {
        *sample = static_cast<unsigned char>(std::lround(clamped * 255.0f));
    } else {
        const auto v = static_cast<std::uint16_t>(std::lround(clamped * 65535.0f));
        std::memcpy(sample, &v, sizeof v);
    }
}

}  // namespace

int bits_of(PixelDepth depth)
{
    // Every component is one byte, two bytes or a four-byte float, so the byte size is bits / 8.
    return depth == PixelDepth::Byte ? 8 : depth == PixelDepth::Short ? 16 : 32;
}

int bytes_per_sample(PixelDepth depth) { return bits_of(depth) / 8; }

const char* ofx_depth_name(PixelDepth depth)
{
    return depth == PixelDepth::Byte    ? "OfxBitDepthByte"
           : depth == PixelDepth::Short ? "OfxBitDepthShort"
                                        : "OfxBitDepthFloat";
}

// depth is left untouched when bits is not 8, 16 or 32.
bool depth_from_bits(int bits, PixelDepth* depth)
{
    switch (bits) {
    case 8: *depth = PixelDepth::Byte; return true;
    case 16: *depth = PixelDepth::Short; return true;
    case 32: *depth = PixelDepth::Float; return true;
    default: return false;
    }
}

// depth is left untouched when the name is not one of the three.
bool depth_from_ofx_name(const std::string& name, PixelDepth* depth)
{
    if (name == "OfxBitDepthByte")
        *depth = PixelDepth::Byte;
    else if (name == "OfxBitDepthShort")
        *depth = PixelDepth::Short;
    else if (name == "OfxBitDepthFloat")
        *depth = PixelDepth::Float;
    else
        return false;
    return true;
}

HostImage::HostImage(OfxRectI bounds, PixelDepth depth, bool premultiplied, RowOrder order)
    : bounds_(bounds), depth_(depth), premultiplied_(premultiplied), order_(order)
{
    // An inverted rectangle is collapsed to an empty one before the buffer is sized from it.
    if (bounds_.x2 < bounds_.x1)
        bounds_.x2 = bounds_.x1;
    if (bounds_.y2 < bounds_.y1)
        bounds_.y2 = bounds_.y1;
    const std::ptrdiff_t stride =
        static_cast<std::ptrdiff_t>(width()) * kComponents * bytes_per_sample(depth_);
    bytes_.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(height()), 0);
}

std::ptrdiff_t HostImage::row_bytes() const
{
    const std::ptrdiff_t stride =
        static_cast<std::ptrdiff_t>(width()) * kComponents * bytes_per_sample(depth_);
    // For top-down images the stride is negative, so stepping to a higher y moves back in memory.
    return order_ == RowOrder::TopDown ? -stride : stride;
}

unsigned char* HostImage::data()
{
    return const_cast<unsigned char*>(static_cast<const HostImage*>(this)->data());
}

// Example: a top-down image 3 rows high with a 64-byte stride returns bytes_.data() + 128. That is
// the start of the last stored row, which holds row y1, and each higher row lies 64 bytes earlier.
const unsigned char* HostImage::data() const
{
    // Top-down rows keep the bottom row (bounds.y1) last in memory.
    if (order_ == RowOrder::TopDown && height() > 0)
        return bytes_.data() - static_cast<std::ptrdiff_t>(height() - 1) * row_bytes();
    return bytes_.data();
}

bool HostImage::contains(int x, int y) const
{
    return x >= bounds_.x1 && x < bounds_.x2 && y >= bounds_.y1 && y < bounds_.y2;
}

unsigned char* HostImage::pixel_address(int x, int y)
{
    return const_cast<unsigned char*>(static_cast<const HostImage*>(this)->pixel_address(x, y));
}

const unsigned char* HostImage::pixel_address(int x, int y) const
{
    if (!contains(x, y))
        return nullptr;
    // Example: with bounds starting at (10, 20), byte depth and a 40-byte bottom-up stride, pixel
    // (12, 21) sits at data() + 40 + 8.
    return data() + static_cast<std::ptrdiff_t>(y - bounds_.y1) * row_bytes() +
           static_cast<std::ptrdiff_t>(x - bounds_.x1) * kComponents * bytes_per_sample(depth_);
}

float HostImage::sample(int x, int y, int c) const
{
    const unsigned char* p = pixel_address(x, y);
    // Pixels outside the bounds and channels outside 0..3 read as 0 instead of failing.
    if (p == nullptr || c < 0 || c >= kComponents)
        return 0.0f;
    return to_unit(p + c * bytes_per_sample(depth_), depth_);
}

void HostImage::set_sample(int x, int y, int c, float value)
{
    unsigned char* p = pixel_address(x, y);
    // Writes outside the bounds or to channels outside 0..3 are ignored.
    if (p == nullptr || c < 0 || c >= kComponents)
        return;
    from_unit(value, p + c * bytes_per_sample(depth_), depth_);
}

void HostImage::fill(float r, float g, float b, float a)
{
    const float rgba[kComponents] = {r, g, b, a};
    for (int y = bounds_.y1; y < bounds_.y2; ++y)
        for (int x = bounds_.x1; x < bounds_.x2; ++x)
            for (int c = 0; c < kComponents; ++c)
                set_sample(x, y, c, rgba[c]);
}

// Copies each row by its coordinates, so the row lands where the new order places it. The same
// (x1, y) maps to different memory in the two images when their orders differ.
HostImage HostImage::reordered(RowOrder order) const
{
    HostImage out(bounds_, depth_, premultiplied_, order);
    const auto pixel_bytes = static_cast<std::size_t>(kComponents * bytes_per_sample(depth_));
    for (int y = bounds_.y1; y < bounds_.y2; ++y)
        if (width() > 0)
            std::memcpy(out.pixel_address(bounds_.x1, y), pixel_address(bounds_.x1, y),
                        pixel_bytes * static_cast<std::size_t>(width()));
    return out;
}

// Goes through the float accessors: float to an integer depth clamps and rounds in from_unit, and
// integer to float gives values in 0..1.
HostImage HostImage::converted(PixelDepth depth) const
{
    HostImage out(bounds_, depth, premultiplied_, order_);
    for (int y = bounds_.y1; y < bounds_.y2; ++y)
        for (int x = bounds_.x1; x < bounds_.x2; ++x)
            for (int c = 0; c < kComponents; ++c)
                out.set_sample(x, y, c, sample(x, y, c));
    return out;
}

}  // namespace testhost
