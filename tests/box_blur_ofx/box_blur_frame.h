#pragma once
// BoxBlurFrame: the HostFrame (tests/common/host_frame.h) the box blur's filter tests work on,
// with what they add to it: samples read and set one channel at a time as fractions of full
// scale, deterministic noise, and the comparison of float frames a unit in the last place apart.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "tests/common/host_frame.h"

template <class Pixel>
class BoxBlurFrame : public HostFrame<Pixel> {
public:
    using HostFrame<Pixel>::HostFrame;
    using HostFrame<Pixel>::at;

    // Sample c (0 R .. 3 A) of pixel (x, y) as a fraction of full scale.
    double sample(int x, int y, int c) const { return channel(at(x, y), c) / Pixel::max_value; }
    // Pixel (x, y) from fractions of full scale (integers truncated).
    void set(int x, int y, double r, double g, double b, double a)
    {
        at(x, y) = HostFrame<Pixel>::colour(r, g, b, a);
    }
    // Deterministic noise: colours anywhere in 0 .. 1, alpha 1 or (opaque false) anywhere too;
    // premultiplied frames keep colour at most alpha.
    void noise(std::uint32_t seed, bool opaque)
    {
        std::uint32_t state = seed * 2654435761u + 12345u;
        auto next = [&state]() {
            state = state * 1664525u + 1013904223u;
            return double(state >> 8) / double(1u << 24);
        };
        for (int y = 0; y < this->height(); ++y)
            for (int x = 0; x < this->width(); ++x) {
                const double a = opaque ? 1.0 : next();
                const double f = this->premultiplied() ? a : 1.0;
                const double r = next() * f;
                const double g = next() * f;
                const double b = next() * f;
                set(x, y, r, g, b, a);
            }
    }
    // Byte-wise equality of pixel (x, y) with pixel (ox, oy) of `other`.
    bool same_pixel(int x, int y, const HostFrame<Pixel>& other, int ox, int oy) const
    {
        return std::memcmp(&at(x, y), &other.at(ox, oy), sizeof(Pixel)) == 0;
    }
};

// Distance in units in the last place between two floats of one sign.
inline int float_ulps(float a, float b)
{
    std::int32_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    return ia > ib ? ia - ib : ib - ia;
}

// The number of pixels in which two float frames of one size differ, or -1 when some sample
// differs by more than a unit in the last place: the measure of a pow within a unit of the
// library's.
inline int pixels_a_unit_apart(const HostFrame<PixelFloat>& a, const HostFrame<PixelFloat>& b)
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
