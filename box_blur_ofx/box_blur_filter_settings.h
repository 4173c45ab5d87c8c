#pragma once
// What the three box blur filters share: their settings record, the box geometry along one axis,
// the limit on box sizes, and the way they spread independent lines over the host's threads and
// report progress in order. Their results go out through the store of every plug-in
// (store_component, imaging/pixel_rgb.h).
//
// Threads. Each filter is a sequence of running sums whose order is part of the result (another
// order rounds differently, and a picture must not depend on the thread count). Those sums run
// along independent lines (a column's running sum down the image, a row's along it, a
// summed-area table's row and then its column), so the filters hand whole lines, or blocks of
// them, to the host's threads; every value still receives its additions in exactly the order of
// the single-threaded loop, so a frame renders to the same bits with any number of threads.
// Progress is reported afterwards on the calling thread (thread index 0), line by line in the
// single-threaded loop's order, once the block of lines that holds them is done, so an abort
// stops the filter at the end of the block in progress.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "box_blur_ofx/box_blur_values.h"
#include "framework/quorvane_host.h"
#include "imaging/color_helpers.h"
#include "imaging/pixel_rgb.h"
#include "imaging/quorvane_filter.h"

// The values a box blur filter works with (filled by the effect pass).
struct BoxBlurFilterSettings {
    double radius_x = 0.0;       // canonical units: 2 x "radius" x a
    double radius_y = 0.0;       // canonical units: 2 x "radius" x (1 - a)
    double pixel_scale_x = 1.0;  // canonical units per output pixel, single-precision values
    double pixel_scale_y = 1.0;
    double focus = 0.0;          // "focus" / 255, unclamped
    int outside_x = outside_border_color;  // edge modes (outside_coordinate.h)
    int outside_y = outside_border_color;
    int offset_channel = box_blur_offset_luminance;  // any value beyond the options reads blue
    bool gamma_correction = true;
    bool invert_gradient_x = false;
    bool invert_gradient_y = false;
};

// Largest box radius, in pixels, any filter works with. Boxes come from "radius" (hard range up
// to the largest double) and "focus" (up to 9999 / 255 times the radius); a radius of a billion
// pixels already averages any picture a host can hold as a box of infinite size would, and below
// it every box bound and every count stays exact in 64-bit integers and doubles. A radius that
// is not a number counts as 0.
constexpr double box_blur_radius_limit = 1073741824.0;  // 2^30

// A radius in pixels brought into [0, box_blur_radius_limit]; NaN gives 0.
inline double limited_box_radius(double pixels)
{
    if (!(pixels > 0.0))
        return 0.0;
    return pixels < box_blur_radius_limit ? pixels : box_blur_radius_limit;
}

// One axis of the plain blur's box. The extent E = radius in pixels + 1; source pixels at offsets
// |d| <= N - 1 weigh 1, at |d| = N the fraction F = E - N, so the weights add up to 2E - 1.
// rest = 1 - F is the weight a pixel at |d| = N - 1 keeps after a slide by one.
struct BoxAxis {
    double extent = 1.0;
    std::int64_t whole = 1;
    double fraction = 0.0;
    double rest = 1.0;
};

// The axis of `radius` canonical units at `pixel_scale` canonical units a pixel: E = (1 /
// pixel_scale) x radius + 1, the pixel radius first limited as above: a negative radius or one
// that is not a number gives no blur, a scale of 0 the largest box, never a box of negative or
// unbounded size.
inline BoxAxis box_axis(double radius, double pixel_scale)
{
    BoxAxis axis;
    axis.extent = limited_box_radius((1.0 / pixel_scale) * radius) + 1.0;
    axis.whole = static_cast<std::int64_t>(axis.extent);
    axis.fraction = axis.extent - static_cast<double>(axis.whole);
    axis.rest = 1.0 - axis.fraction;
    return axis;
}

// The source pixels a filter writes: those the output also has, aligned by the views' x and y
// (output column = source column + offset_x, likewise rows). Empty when either image is empty or
// they do not overlap.
struct OutputWindow {
    std::int64_t offset_x = 0;
    std::int64_t offset_y = 0;
    std::int64_t x_begin = 0;  // source columns [x_begin, x_end)
    std::int64_t x_end = 0;
    std::int64_t y_begin = 0;  // source rows [y_begin, y_end)
    std::int64_t y_end = 0;

    bool empty() const { return x_begin >= x_end || y_begin >= y_end; }
};

template <class View>
OutputWindow output_window(const View& source, const View& output)
{
    OutputWindow window;
    window.offset_x = std::int64_t(source.x) - output.x;
    window.offset_y = std::int64_t(source.y) - output.y;
    window.x_begin = std::max<std::int64_t>(0, -window.offset_x);
    window.x_end = std::min<std::int64_t>(source.width, output.width - window.offset_x);
    window.y_begin = std::max<std::int64_t>(0, -window.offset_y);
    window.y_end = std::min<std::int64_t>(source.height, output.height - window.offset_y);
    return window;
}

// A progress position formed in 64 bits, held within int (positions may be negative: the plain
// blur's pre-fill counts from 1 - N).
inline int box_progress_count(std::int64_t value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// The "offset layer" value m of a layer pixel for "offset channel" as a fraction of full scale:
// 1 luminance (0.292687786 R + 0.552149646 G + 0.155162568 B) x (A x (1/max)) x (1/max), 2 alpha,
// 3 red, 4 green, 5 (and any other value) blue, each x (1/max); float components as stored.
template <class Pixel>
inline double offset_layer_value(const Pixel& p, int channel)
{
    constexpr double inverse = ArithPixel<Pixel::max_value>::inverse_full_scale;
    const double a = static_cast<double>(p.a);
    switch (channel) {
    case box_blur_offset_luminance:
        return weighted_rgb_sum(p.r, p.g, p.b) * (a * inverse) * inverse;
    case box_blur_offset_alpha:
        return a * inverse;
    case box_blur_offset_red:
        return static_cast<double>(p.r) * inverse;
    case box_blur_offset_green:
        return static_cast<double>(p.g) * inverse;
    default:  // box_blur_offset_blue, and any value beyond the options
        return static_cast<double>(p.b) * inverse;
    }
}

// Reports progress(base + i, total, 0) for i = first .. end - 1 in order; the first status that
// is not ok is returned (else ok).
inline int report_lines(QuorvaneHost& host, std::int64_t first, std::int64_t end,
                        std::int64_t base, std::int64_t total)
{
    const int ok = host.status_ok();
    for (std::int64_t i = first; i < end; ++i) {
        const int status =
            host.progress(box_progress_count(base + i), box_progress_count(total), 0);
        if (status != ok)
            return status;
    }
    return ok;
}

