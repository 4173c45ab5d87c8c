#pragma once
// Host images for the box blur tests: pixels in memory with the bottom-up rows of the OpenFX
// layout (so the views run with negative row bytes, as on a host), placed anywhere in the
// render's frame, with samples set and read as fractions of full scale.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/image_descriptor.h"
#include "imaging/pixel_array.h"

template <class Pixel>
class TestImage {
public:
    using Component = typename Pixel::component;
    static constexpr double max = Pixel::max_value;

    // A width x height image whose top-left pixel lies at (x, y) of the frame.
    TestImage(int width, int height, bool premultiplied = true, int x = 0, int y = 0)
        : width_(width), height_(height),
          pixels_(std::size_t(width > 0 ? width : 0) * std::size_t(height > 0 ? height : 0) + 1)
    {
        descriptor_.data = pixels_.data();
        descriptor_.width = width;
        descriptor_.height = height;
        descriptor_.x = x;
        descriptor_.y = y;
        descriptor_.row_bytes = static_cast<int>(width * sizeof(Pixel));
        descriptor_.bits = pixel_bits<Pixel>();
        descriptor_.frame_width = width;
        descriptor_.frame_height = height;
        descriptor_.valid = true;
        descriptor_.premultiplied = premultiplied;
    }

    // A copy owns its own pixels, and its descriptor points at them.
    TestImage(const TestImage& other)
        : width_(other.width_), height_(other.height_), pixels_(other.pixels_),
          descriptor_(other.descriptor_)
    {
        descriptor_.data = pixels_.data();
    }
    TestImage& operator=(const TestImage&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    const ImageDescriptor& descriptor() const { return descriptor_; }
    PixelArray<Pixel> view() const { return view_from_descriptor<Pixel>(descriptor_); }

    // Pixel (x, y), y counted from the top as views count it.
    Pixel& at(int x, int y) { return pixels_[std::size_t(height_ - 1 - y) * width_ + x]; }
    const Pixel& at(int x, int y) const
    {
        return pixels_[std::size_t(height_ - 1 - y) * width_ + x];
    }

    // The pixel just past the image's memory, which nothing may write.
    const Pixel& spare() const { return pixels_.back(); }

    // Sample c (0 R .. 3 A) as a fraction of full scale, and set from one (integers truncated).
    double sample(int x, int y, int c) const
    {
        const Pixel& p = at(x, y);
        const Component v = c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
        return double(v) / max;
    }
    void set(int x, int y, double r, double g, double b, double a)
    {
        Pixel& p = at(x, y);
        p.r = Component(r * max);
        p.g = Component(g * max);
        p.b = Component(b * max);
        p.a = Component(a * max);
    }
    void fill(double r, double g, double b, double a)
    {
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x)
                set(x, y, r, g, b, a);
    }
    // Deterministic noise: colours anywhere in 0 .. 1, alpha 1 or (opaque false) anywhere too;
    // premultiplied images keep colour at most alpha.
    void noise(std::uint32_t seed, bool opaque)
    {
        std::uint32_t state = seed * 2654435761u + 12345u;
        auto next = [&state]() {
            state = state * 1664525u + 1013904223u;
            return double(state >> 8) / double(1u << 24);
        };
        for (int y = 0; y < height_; ++y)
            for (int x = 0; x < width_; ++x) {
                const double a = opaque ? 1.0 : next();
                const double f = descriptor_.premultiplied ? a : 1.0;
                const double r = next() * f;
                const double g = next() * f;
                const double b = next() * f;
                set(x, y, r, g, b, a);
            }
    }

    bool same_bits(const TestImage& other) const
    {
        return pixels_.size() == other.pixels_.size() &&
               std::memcmp(pixels_.data(), other.pixels_.data(),
                           pixels_.size() * sizeof(Pixel)) == 0;
    }
    // Byte-wise equality of pixel (x, y) with pixel (ox, oy) of `other`.
    bool same_pixel(int x, int y, const TestImage& other, int ox, int oy) const
    {
        return std::memcmp(&at(x, y), &other.at(ox, oy), sizeof(Pixel)) == 0;
    }

private:
    int width_;
    int height_;
    std::vector<Pixel> pixels_;  // one spare pixel past the image: never written
    ImageDescriptor descriptor_;
};

// Distance in units in the last place between two floats of one sign.
inline int float_ulps(float a, float b)
{
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    return ia > ib ? ia - ib : ib - ia;
}

// The number of pixels in which two float images of one size differ, or -1 when some sample
// differs by more than a unit in the last place: the measure of a pow within a unit of the
// library's.
inline int pixels_a_unit_apart(const TestImage<PixelFloat>& a, const TestImage<PixelFloat>& b)
{
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const PixelFloat& p = a.at(x, y);
            const PixelFloat& q = b.at(x, y);
            const int steps = std::max(std::max(float_ulps(p.r, q.r), float_ulps(p.g, q.g)),
                                       std::max(float_ulps(p.b, q.b), float_ulps(p.a, q.a)));
            if (steps > 1)
                return -1;
            differing += steps > 0;
        }
    return differing;
}
