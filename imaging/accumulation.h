#pragma once
// The additions every ray pass makes into an accumulation image of five floats per pixel (R, G,
// B, A and a weight): the radial blur's and the volumetric light's ray passes (through
// imaging/sector_accumulation.h) and the highlight bloom's streaks.
//
// One addition ("accumulate_cell"): each colour channel is read from the stored float, the
// increment added in double and the sum stored rounded to float; the weight increment, already a
// float, is added in single precision. Adding one accumulation cell into another is the same
// operation with the first cell's five floats as increments. A splat (add_split) adds a value
// split between the two cells either side of a ray position, with the matching weights; the
// normalisation (normalize_cell) divides a cell by its weight.
//
// Border sides of the passes whose rays run between a point and every pixel of the image border
// are numbered 0 top row, 1 right column, 2 bottom row, 3 left column (RaySide).

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imaging/channel_quad.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"

// Border sides of a ray pass, in the numbering every ray pass uses for its chunks.
enum RaySide : int { ray_side_top = 0, ray_side_right = 1, ray_side_bottom = 2, ray_side_left = 3 };
constexpr int ray_side_count = 4;

// One addition into an accumulation cell: channels in double from the stored float, stored
// rounded to float; the weight added in single precision.
template <class Cell>
inline void accumulate_cell(Cell& cell, double r, double g, double b, double a, float weight)
{
    cell.r = static_cast<float>(static_cast<double>(cell.r) + r);
    cell.g = static_cast<float>(static_cast<double>(cell.g) + g);
    cell.b = static_cast<float>(static_cast<double>(cell.b) + b);
    cell.a = static_cast<float>(static_cast<double>(cell.a) + a);
    cell.weight = cell.weight + weight;
}

// Adds `count` cells of `from` into `into`, each as accumulate_cell adds one cell into another
// (its five floats as the increments). A float increment's sum formed in double and rounded to
// float is the float sum itself: double carries more than twice float's precision, so its one
// rounding to float is that of the float addition (tested on every kind of operand). So the
// cells add as plain floats, four side by side (the same additions, one per float).
template <class Cell>
inline void add_cells(Cell* into, const Cell* from, std::ptrdiff_t count)
{
    static_assert(sizeof(Cell) == 5 * sizeof(float), "five floats per cell");
    float* a = &into->r;
    const float* b = &from->r;
    const std::ptrdiff_t floats = 5 * count;
    std::ptrdiff_t i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= floats; i += 4)
        _mm_storeu_ps(a + i, _mm_add_ps(_mm_loadu_ps(a + i), _mm_loadu_ps(b + i)));
#endif
    for (; i < floats; ++i)
        a[i] = a[i] + b[i];
}

// The normalisation shared by the ray passes: the cell's R, G, B and A times 1 / weight (the
// reciprocal in double), stored as float; a cell no ray reached (weight 0) gives 0 in all four.
template <class Cell, class Target>
inline void normalize_cell(const Cell& cell, Target& target)
{
    if (cell.weight != 0.0f) {
        const double scale = 1.0 / static_cast<double>(cell.weight);
        target.r = static_cast<float>(static_cast<double>(cell.r) * scale);
        target.g = static_cast<float>(static_cast<double>(cell.g) * scale);
        target.b = static_cast<float>(static_cast<double>(cell.b) * scale);
        target.a = static_cast<float>(static_cast<double>(cell.a) * scale);
    } else {
        target.r = 0.0f;
        target.g = 0.0f;
        target.b = 0.0f;
        target.a = 0.0f;
    }
}

// Asks the processor to fetch the cache line at `address` ahead of its use; a hint only.
inline void prefetch_line(const void* address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// Adds one split splat of weight w through add(x, y, r, g, b, a, weight) of `sink`: the
// arithmetic every ray pass splats with, whatever the sink. With w = 1 the weights are 1 - f and
// f themselves (the product by 1 is exact).
template <class Sink>
inline void add_split(const Sink& sink, int x, int y, int x2, int y2, double r, double g, double b,
                      double a, double f, double w = 1.0)
{
    const double k = 1.0 - f;
    sink.add(x, y, r * k, g * k, b * k, a * k, static_cast<float>(w * k));
    sink.add(x2, y2, r * f, g * f, b * f, a * f, static_cast<float>(w * f));
}

// The same with the value as a quad (ChannelQuad or WideChannelQuad, imaging/channel_quad.h):
// the same products, four channels at once, through add(x, y, value, weight) of `sink`.
template <class Sink, class Quad>
QV_QUAD_INLINE void add_split(const Sink& sink, int x, int y, int x2, int y2, const Quad& value,
                              double f, double w = 1.0)
{
    const double k = 1.0 - f;
    sink.add(x, y, value * k, static_cast<float>(w * k));
    sink.add(x2, y2, value * f, static_cast<float>(w * f));
}

// The additions of a sink that finds the cell of (x, y) through its own cell(x, y) (Target, which
// derives from CellSink<Target>): add(x, y, value, weight) through accumulate_cell, and
// splat(x, y, x2, y2, value, f[, w]) through add_split, the value as four doubles or a quad.
template <class Target>
class CellSink {
public:
    template <class Quad>
    QV_QUAD_INLINE void add(int x, int y, const Quad& value, float weight) const
    {
        accumulate_cell(static_cast<const Target&>(*this).cell(x, y), value, weight);
    }
    void add(int x, int y, double r, double g, double b, double a, float weight) const
    {
        add(x, y, ChannelQuad::of(r, g, b, a), weight);
    }

    template <class Quad>
    QV_QUAD_INLINE void splat(int x, int y, int x2, int y2, const Quad& value, double f,
                              double w = 1.0) const
    {
        add_split(*this, x, y, x2, y2, value, f, w);
    }
    void splat(int x, int y, int x2, int y2, double r, double g, double b, double a, double f,
               double w = 1.0) const
    {
        splat(x, y, x2, y2, ChannelQuad::of(r, g, b, a), f, w);
    }
};

// Where one side's additions go: the shared image, except inside the side's band (its two
// shared rows or columns), which goes to the side's strip. A side without a strip has an empty
// band; built with Banded = false it has none at all and skips the band check on every addition
// (the same cells, the same additions). A small value record; it checks no bounds: callers add
// only at (x, y) inside the image.
template <class Cell, bool Banded = true>
class SideTarget : public CellSink<SideTarget<Cell, Banded>> {
public:
    SideTarget() = default;
    SideTarget(PixelArray<Cell> image, PixelArray<Cell> strip, int band_x, int band_y,
               int band_width, int band_height)
        : image_(image), strip_(strip), band_x_(band_x), band_y_(band_y),
          band_width_(static_cast<unsigned>(band_width)),
          band_height_(static_cast<unsigned>(band_height))
    {
    }

    Cell& cell(int x, int y) const
    {
        if constexpr (Banded) {
            const unsigned sx = static_cast<unsigned>(x - band_x_);
            const unsigned sy = static_cast<unsigned>(y - band_y_);
            if (sx < band_width_ && sy < band_height_)
                return strip_.pixel(sx, sy);
        }
        return image_.pixel(x, y);
    }

private:
    PixelArray<Cell> image_;
    PixelArray<Cell> strip_;
    int band_x_ = 0;
    int band_y_ = 0;
    unsigned band_width_ = 0;
    unsigned band_height_ = 0;
};
