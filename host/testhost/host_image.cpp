/*
 * Stores RGBA pixels at 8, 16 or 32 bits per sample in one byte vector and reads and writes them
 * on a 0..1 float scale. Depth conversion and downscaling go through sample and set_sample, while
 * cropping and reordering copy whole rows. pixel_address alone maps coordinates to bytes, through
 * data() and the signed row_bytes(), so both row orders share one path. scaled combines
 * scaled_bounds with per-axis area weights from footprints to box-filter the image.
 */
#include "host/testhost/host_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace testhost {

namespace {

// Every pixel holds R, G, B, A in that order, with no padding between pixels or rows.
constexpr int kComponents = 4;

// Integer depths are divided by their maximum, so byte 255 and short 65535 both give 1.0; float
// samples come back unchanged, even outside 0..1.
float to_unit(const unsigned char* sample, PixelDepth depth)
{
    switch (depth) {
    case PixelDepth::Byte: return *sample / 255.0f;
    case PixelDepth::Short: {
        std::uint16_t v;
        std::memcpy(&v, sample, sizeof v);
        return v / 65535.0f;
    }
    case PixelDepth::Float: {
        float v;
        std::memcpy(&v, sample, sizeof v);
        return v;
    }
    }
    return 0.0f;
}

// Integer depths clamp to 0..1 and round to nearest; NaN stores as 0.
void from_unit(float value, unsigned char* sample, PixelDepth depth)
{
    if (depth == PixelDepth::Float) {
        std::memcpy(sample, &value, sizeof value);
        return;
    }
    const float clamped = std::isnan(value) ? 0.0f : std::min(1.0f, std::max(0.0f, value));
    // lround rounds halves away from zero: 0.5 stores as 128 in a byte (127.5) and as 32768 in a
    // short (32767.5).
    if (depth == PixelDepth::Byte) {
        *sample = static_cast<unsigned char>(std::lround(clamped * 255.0f));
    } else {
        const auto v = static_cast<std::uint16_t>(std::lround(clamped * 65535.0f));
        std::memcpy(sample, &v, sizeof v);
    }
}

// Where one scaled pixel takes its full-resolution pixels from along one axis: the first full
// pixel and the length of each full pixel that lies under it (the area weights).
struct Footprint {
    int first = 0;
    std::vector<double> weights;
};

// Footprints of the scaled pixels [lo, hi) over the full pixels [full_lo, full_hi); pixel k
// covers [k / scale, (k + 1) / scale) in full-resolution pixels.
std::vector<Footprint> footprints(int lo, int hi, int full_lo, int full_hi, double scale)
{
    // At scale 0.5 over full pixels [0, 5): scaled pixel 1 covers [2, 4), first 2, weights {1, 1};
    // pixel 2 would cover [4, 6) but is cut at 5, giving first 4, weights {1}.
    std::vector<Footprint> all;
    all.reserve(static_cast<std::size_t>(std::max(0, hi - lo)));
    for (int k = lo; k < hi; ++k) {
        const double from = std::max(static_cast<double>(full_lo), k / scale);
        const double to = std::min(static_cast<double>(full_hi), (k + 1) / scale);
        Footprint f;
        f.first = static_cast<int>(std::floor(from));
        for (int i = f.first; i < to; ++i)
            f.weights.push_back(std::min(to, i + 1.0) - std::max(from, static_cast<double>(i)));
        all.push_back(std::move(f));
    }
    return all;
}

// A position that went through a scale (or to canonical coordinates and back) lands within a
// few units in the last place of where it was meant to be; within this relative distance it is
// that whole pixel, not the next one out (a third of 320, 320 x (107 / 320), is 107 pixels).
constexpr double kWholePixelTolerance = 1e-9;

}  // namespace

int whole_pixel_edge(double pixels, bool upper)
{
    if (std::isnan(pixels))
        return 0;
    const double nearest = std::round(pixels);
    // The tolerance is relative beyond 1, so it grows with the position; a true fraction such as
    // 2.5 is far outside it and is widened normally.
    if (std::fabs(pixels - nearest) <= kWholePixelTolerance * std::fmax(1.0, std::fabs(pixels)))
        pixels = nearest;
    const double edge = upper ? std::ceil(pixels) : std::floor(pixels);
    // Clamping before the cast keeps huge or infinite positions inside int, since converting an
    // out-of-range double to int is undefined.
    return static_cast<int>(std::clamp(edge, -2147483648.0, 2147483647.0));
}

OfxRectI scaled_bounds(const OfxRectI& bounds, OfxPointD scale)
{
    // Lower edges go down and upper edges up: bounds 0..5 at scale 0.5 give 0..3, so the partly
    // covered last pixel is kept.
    return OfxRectI{whole_pixel_edge(bounds.x1 * scale.x, false),
                    whole_pixel_edge(bounds.y1 * scale.y, false),
                    whole_pixel_edge(bounds.x2 * scale.x, true),
                    whole_pixel_edge(bounds.y2 * scale.y, true)};
}

int bits_of(PixelDepth depth)
{
    return depth == PixelDepth::Byte ? 8 : depth == PixelDepth::Short ? 16 : 32;
}

int bytes_per_sample(PixelDepth depth) { return bits_of(depth) / 8; }

const char* ofx_depth_name(PixelDepth depth)
{
    return depth == PixelDepth::Byte    ? "OfxBitDepthByte"
           : depth == PixelDepth::Short ? "OfxBitDepthShort"
                                        : "OfxBitDepthFloat";
}

bool depth_from_bits(int bits, PixelDepth* depth)
{
    switch (bits) {
    case 8: *depth = PixelDepth::Byte; return true;
    case 16: *depth = PixelDepth::Short; return true;
    case 32: *depth = PixelDepth::Float; return true;
    default: return false;
    }
}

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
    // Reversed bounds become empty instead of giving a negative size, so width and height are at
    // least 0 and the byte count below cannot go negative.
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
    return order_ == RowOrder::TopDown ? -stride : stride;
}

unsigned char* HostImage::data()
{
    return const_cast<unsigned char*>(static_cast<const HostImage*>(this)->data());
}

// For top-down rows row_bytes() is negative, so this steps forward to the last row in memory:
// height 3 with 64-byte rows puts (x1, y1) at offset 128 and the top row at 0.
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
    // Rows step by the signed row_bytes() from data(), so one formula serves both row orders;
    // coordinates outside the bounds give null, which sample and set_sample ignore.
    return data() + static_cast<std::ptrdiff_t>(y - bounds_.y1) * row_bytes() +
           static_cast<std::ptrdiff_t>(x - bounds_.x1) * kComponents * bytes_per_sample(depth_);
}

float HostImage::sample(int x, int y, int c) const
{
    const unsigned char* p = pixel_address(x, y);
    if (p == nullptr || c < 0 || c >= kComponents)
        return 0.0f;
    return to_unit(p + c * bytes_per_sample(depth_), depth_);
}

void HostImage::set_sample(int x, int y, int c, float value)
{
    unsigned char* p = pixel_address(x, y);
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

HostImage HostImage::reordered(RowOrder order) const
{
    HostImage out(bounds_, depth_, premultiplied_, order);
    const auto pixel_bytes = static_cast<std::size_t>(kComponents * bytes_per_sample(depth_));
    // Each row is contiguous in both layouts, so whole rows are copied; zero-width images are
    // skipped because pixel_address would then be null.
    for (int y = bounds_.y1; y < bounds_.y2; ++y)
        if (width() > 0)
            std::memcpy(out.pixel_address(bounds_.x1, y), pixel_address(bounds_.x1, y),
                        pixel_bytes * static_cast<std::size_t>(width()));
    return out;
}

HostImage HostImage::cropped(const OfxRectI& region) const
{
    // When region and bounds do not overlap, kept is reversed, the constructor makes the result
    // empty and no rows are copied.
    const OfxRectI kept{std::max(region.x1, bounds_.x1), std::max(region.y1, bounds_.y1),
                        std::min(region.x2, bounds_.x2), std::min(region.y2, bounds_.y2)};
    HostImage out(kept, depth_, premultiplied_, order_);
    const auto pixel_bytes = static_cast<std::size_t>(kComponents * bytes_per_sample(depth_));
    for (int y = kept.y1; y < kept.y2; ++y)
        if (out.width() > 0)
            std::memcpy(out.pixel_address(kept.x1, y), pixel_address(kept.x1, y),
                        pixel_bytes * static_cast<std::size_t>(out.width()));
    return out;
}

HostImage HostImage::converted(PixelDepth depth) const
{
    // Goes through the 0..1 float scale, so byte 255 becomes short 65535 and float 1.5 becomes
    // byte 255.
    HostImage out(bounds_, depth, premultiplied_, order_);
    for (int y = bounds_.y1; y < bounds_.y2; ++y)
        for (int x = bounds_.x1; x < bounds_.x2; ++x)
            for (int c = 0; c < kComponents; ++c)
                out.set_sample(x, y, c, sample(x, y, c));
    return out;
}

HostImage HostImage::scaled(OfxPointD scale) const
{
    if (scale.x == 1.0 && scale.y == 1.0)
        return *this;
    HostImage out(scaled_bounds(bounds_, scale), depth_, premultiplied_, order_);
    const OfxRectI& b = out.bounds();
    const std::vector<Footprint> columns = footprints(b.x1, b.x2, bounds_.x1, bounds_.x2, scale.x);
    const std::vector<Footprint> rows = footprints(b.y1, b.y2, bounds_.y1, bounds_.y2, scale.y);
    // Edge pixels are still divided by the whole area, so their missing coverage lowers alpha and
    // colour as if transparent black were there.
    const double area = 1.0 / (scale.x * scale.y);  // full pixels under one scaled pixel
    for (int y = b.y1; y < b.y2; ++y) {
        const Footprint& fy = rows[static_cast<std::size_t>(y - b.y1)];
        for (int x = b.x1; x < b.x2; ++x) {
            const Footprint& fx = columns[static_cast<std::size_t>(x - b.x1)];
            double sum[kComponents] = {0.0, 0.0, 0.0, 0.0};
            for (std::size_t j = 0; j < fy.weights.size(); ++j) {
                const int sy = fy.first + static_cast<int>(j);
                for (std::size_t i = 0; i < fx.weights.size(); ++i) {
                    const int sx = fx.first + static_cast<int>(i);
                    const double w = fy.weights[j] * fx.weights[i];
                    const double alpha = sample(sx, sy, 3);
                    // Colour is averaged premultiplied, so transparent pixels add no colour.
                    const double f = premultiplied_ ? 1.0 : alpha;
                    for (int c = 0; c < 3; ++c)
                        sum[c] += w * f * sample(sx, sy, c);
                    sum[3] += w * alpha;
                }
            }
            const double alpha = sum[3] / area;
            for (int c = 0; c < 3; ++c) {
                double v = sum[c] / area;
                // Straight results are divided back by the averaged alpha, with 0 where alpha is
                // 0. Example: 2 x 2 at scale 0.5, straight red 1 with alphas 1, 1, 0, 0 gives
                // alpha 2/4 = 0.5 and red (2/4) / 0.5 = 1.
                if (!premultiplied_)
                    v = alpha > 0.0 ? v / alpha : 0.0;
                out.set_sample(x, y, c, static_cast<float>(v));
            }
            out.set_sample(x, y, 3, static_cast<float>(alpha));
        }
    }
    return out;
}

}  // namespace testhost
