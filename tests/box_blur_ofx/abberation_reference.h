#pragma once
// The aberration blur's arithmetic written plainly, for the tests to compare renders with: no
// limit on the radius but the filters' common one, sum rows as long as the box for every line,
// one thread.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "box_blur_ofx/abberation_line.h"
#include "box_blur_ofx/box_blur_filter_settings.h"
#include "box_blur_ofx/outside_coordinate.h"
#include "box_blur_ofx/transfer_tables.h"
#include "imaging/pixel_array.h"
#include "tests/box_blur_ofx/reference_pixels.h"

// Blurs source into output (both of the source's size) as the aberration blur's arithmetic
// reads: for every line sum rows of 2M + n entries, M = trunc(max(rx, ry) + 3), each entry read
// through the edge mode, and each pixel's mix from them (AbberationLine::mix over held rows,
// whose weights abberation_blur_filter_test.cpp pins down), but for a radius of 0 at 8 and 16
// bits, whose mix is the pixel.
template <class Pixel>
void unlimited_abberation_blur(const PixelArray<Pixel>& source, const PixelArray<Pixel>& output,
                               const BoxBlurFilterSettings& s,
                               const PixelArray<Pixel>& layer = PixelArray<Pixel>{})
{
    constexpr int Max = Pixel::max_value;
    using C = typename Pixel::component;
    const int w = source.width;
    const int h = source.height;
    const double rx = limited_box_radius((1.0 / s.pixel_scale_x) * s.radius_x);
    const double ry = limited_box_radius((1.0 / s.pixel_scale_y) * s.radius_y);
    const std::int64_t margin = std::int64_t(std::max(rx, ry) + 3.0);
    const double focus = s.focus > 0.0 ? (s.focus < 1.0 ? s.focus : 1.0) : 0.0;
    const ReferenceCodes<Max> tables;
    auto strength = [&](int x, int y) {
        const int lx = x + source.x - layer.x;
        const int ly = y + source.y - layer.y;
        if (!layer.valid || lx < 0 || lx >= layer.width || ly < 0 || ly >= layer.height)
            return 1.0;
        const double d = std::fabs(offset_layer_value(layer.pixel(lx, ly), s.offset_channel) -
                                   focus);
        return d > 0.0 ? (d < 1.0 ? d : 1.0) : 0.0;
    };
    // One line of n pixels (4 doubles each) blurred into mixes (4 doubles each).
    auto blur_line = [&](const std::vector<double>& values, int n, int mode, double radius,
                         bool invert, auto radius_at, std::vector<double>& mixes) {
        const std::int64_t entries = 2 * margin + n;
        std::vector<int> index(entries);
        for (std::int64_t e = 0; e < entries; ++e)
            index[e] = int(outside_index(e - margin, n, mode));
        std::vector<double> p(4 * entries), pp(4 * entries), sr(4 * entries), ss(4 * entries);
        AbberationLine line(p.data(), pp.data(), sr.data(), ss.data(), entries);
        line.build(values.data(), index.data());
        for (int i = 0; i < n; ++i) {
            const double r = radius * radius_at(i);
            line.mix(double(margin + i), r, invert, &mixes[4 * i]);
            // At 8 and 16 bits a box of radius 0 is the pixel itself, without the sums' rounding.
            if (Max != 1 && r == 0.0)
                for (int c = 0; c < 4; ++c)
                    mixes[4 * i + c] = values[4 * i + c];
        }
    };
    std::vector<float> work(4 * std::size_t(w) * h);
    std::vector<double> values(4 * std::size_t(std::max(w, h)));
    std::vector<double> mixes(values.size());
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            reference_load(source.pixel(x, y), source.premultiplied, s.gamma_correction, tables,
                           &values[4 * x]);
        blur_line(values, w, s.outside_x, rx, s.invert_gradient_x,
                  [&](int x) { return strength(x, y); }, mixes);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                double m = mixes[4 * x + c];
                if (Max != 1 && c < 3)
                    m = m > 0.0 ? (m < Max ? m : double(Max)) : 0.0;
                work[4 * (std::size_t(y) * w + x) + c] = float(m);
            }
    }
    for (int x = 0; x < w; ++x) {
        for (int y = 0; y < h; ++y)
            for (int c = 0; c < 4; ++c)
                values[4 * y + c] = work[4 * (std::size_t(y) * w + x) + c];
        blur_line(values, h, s.outside_y, ry, s.invert_gradient_y,
                  [&](int y) { return strength(x, y); }, mixes);
        for (int y = 0; y < h; ++y) {
            const double* m = &mixes[4 * y];
            // The encode aims at the store of the mix's own alpha.
            const double scale =
                !output.premultiplied && m[3] > 0.0 ? (1.0 / m[3]) * Max : 1.0;
            double c[3];
            for (int i = 0; i < 3; ++i) {
                if constexpr (Max != 1) {
                    const double v = m[i] > 0.0 ? (m[i] < Max ? m[i] : double(Max)) : 0.0;
                    c[i] = s.gamma_correction ? tables.codes.encode(v, scale) : v;
                } else {
                    const double v = m[i] > 0.0 ? m[i] : 0.0;
                    c[i] = !s.gamma_correction ? v
                           : v >= 0.018        ? std::pow(v, 0.45) * 1.099 - 0.099
                                               : v * 4.5;
                }
            }
            double a = m[3];
            const double largest = std::max(std::max(c[0], c[1]), c[2]);
            if (a < largest)
                a = largest < Max ? largest : double(Max);
            if (!output.premultiplied && a > 0.0)
                for (double& v : c)
                    v = v * ((1.0 / a) * Max);
            Pixel& out = output.pixel(x, y);
            if (Max == 1) {
                out.r = C(c[0]);
                out.g = C(c[1]);
                out.b = C(c[2]);
                out.a = C(a);
            } else {
                reference_store_integer(out, c, a);
            }
        }
    }
}
