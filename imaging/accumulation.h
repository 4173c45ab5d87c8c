#pragma once
// Deterministic, lock-free accumulation for the ray passes whose four border sides add into one
// shared accumulation image (the radial blur, the volumetric light, the highlight bloom).
//
// Such a pass traces rays between every pixel of one image border side and a point where all its
// rays converge (the origin, or a far point), and adds ("splats") every ray position into an
// accumulation image of five floats per pixel: R, G, B, A and a weight. The four sides are four
// chunks on the host's threads. Two requirements meet here:
//   - no addition may be lost or torn when two sides reach one pixel, and no lock is taken per
//     pixel;
//   - a frame renders bit-identically on every run and with any number of host threads, so that
//     re-renders on other machines compare equal and caches keyed on the inputs hit. Float
//     additions do not commute in their rounding, so every pixel must receive its additions in
//     one fixed order, whatever thread runs which side when.
//
// Geometry this relies on. Sides are numbered 0 top row, 1 right column, 2 bottom row, 3 left
// column. Let the pivot (px, py) be the convergence point clamped into the image. A ray runs
// monotonically from the pivot's row and column towards its border pixel, and a splat reaches at
// most one row or column beyond the position it splits, so:
//   side 0 writes only rows    0 .. py + 1     side 2 writes only rows    py .. H - 1
//   side 3 writes only columns 0 .. px + 1     side 1 writes only columns px .. W - 1
// The top and bottom sides therefore share at most the two rows py and py + 1, the left and right
// sides the two columns px and px + 1. Each pass states in its own header why its rays keep to
// this (the radial blur and the volumetric light converge on the origin; the highlight bloom on
// its far point, whose clamped position is the pivot).
//
// The schedule, fixed and independent of the worker count:
//   phase 1: sides 0 and 2 run side by side. Side 0 adds straight into the image; side 2 adds
//            into the image too, except on rows py and py + 1, which it adds into a private
//            strip of two rows that starts at zero. The strip is then added into the image.
//   phase 2: sides 1 and 3 likewise; side 3 keeps columns px and px + 1 in a strip of two
//            columns, added into the image at the end.
// So each pixel receives, in this order: side 0's additions, side 2's (or, on the two shared rows,
// the sum of side 2's additions formed in the strip), side 1's, side 3's (or the strip's sum).
// Within one side the additions come in the side's own ray order. The result is that of a plain
// sequential loop: trace 0, trace 2 into the row strip's rows, add the strip, trace 1, trace 3
// into the column strip's columns, add the strip; test it against exactly that loop.
//
// One addition ("accumulate_cell"): each colour channel is read from the stored float, the
// increment added in double and the sum stored rounded to float; the weight increment, already a
// float, is added in single precision. Adding a strip cell into an image cell is the same
// operation with the strip cell's five floats as increments.
//
// Why this schedule: it needs two strips (2 x W and 2 x H cells) besides the image, nothing per
// pixel and no lock, and two sides always run side by side. The alternative, all four sides at
// once each into its own image and a merge in side order, ran about 1.6 times faster at 8
// workers on 1920 x 1080 float (bench/radial_blur_ofx) but takes up to four more images of
// memory; a half-way form (top and bottom into the image, left and right into one second image)
// would keep this interface if the speed is wanted.
//
// A side whose rays would leave its rows or columns breaks the fixed order (and races with its
// partner); the passes keep to the geometry above and their tests check every side against the
// sequential loop with several origins, inside, on the border, outside and far outside.

#include <cstddef>
#include <cstdint>

#include "framework/quorvane_host.h"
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

// Where one side's additions go: the shared image, except inside the side's band (its two
// shared rows or columns), which goes to the side's strip. A side without a strip has an empty
// band. A small value record handed to the side's chunk; it checks no bounds: callers add only
// at (x, y) inside the image.
template <class Cell>
class SideTarget {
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
        const unsigned sx = static_cast<unsigned>(x - band_x_);
        const unsigned sy = static_cast<unsigned>(y - band_y_);
        if (sx < band_width_ && sy < band_height_)
            return strip_.pixel(sx, sy);
        return image_.pixel(x, y);
    }

    void add(int x, int y, double r, double g, double b, double a, float weight) const
    {
        accumulate_cell(cell(x, y), r, g, b, a, weight);
    }

private:
    PixelArray<Cell> image_;
    PixelArray<Cell> strip_;
    int band_x_ = 0;
    int band_y_ = 0;
    unsigned band_width_ = 0;
    unsigned band_height_ = 0;
};

// The accumulation of one ray pass over its (already cleared) image: owns the two strips for the
// duration of the pass and runs the four sides in the fixed schedule above.
//
//     SideAccumulation<Cell> sides(host, accumulation_view, pivot_x, pivot_y);
//     if (!sides) return host.status_out_of_memory();
//     status = sides.run(*this, &MyPass::render_chunk);   // chunk(side, 4, threadID)
//
// Inside the chunk for side s, target(s).add(...) adds one contribution. The pivot is clamped into
// the image here. An empty image runs nothing.
template <class Cell>
class SideAccumulation {
public:
    SideAccumulation(QuorvaneHost& host, PixelArray<Cell> image, int pivot_x, int pivot_y)
        : host_(host), image_(image),
          pivot_x_(clamp_index(pivot_x, image.width)),
          pivot_y_(clamp_index(pivot_y, image.height)),
          row_strip_(host, image.width > 0 ? image.width : 0, image.height > 0 ? 2 : 0),
          column_strip_(host, image.width > 0 ? 2 : 0, image.height > 0 ? image.height : 0)
    {
        if (!image_.empty() && row_strip_ && column_strip_) {
            clear(row_strip_.view());
            clear(column_strip_.view());
        }
    }

    SideAccumulation(const SideAccumulation&) = delete;
    SideAccumulation& operator=(const SideAccumulation&) = delete;

    // False when the host had no memory for the strips (the image is not empty).
    explicit operator bool() const { return image_.empty() || (row_strip_ && column_strip_); }

    int pivot_x() const { return pivot_x_; }
    int pivot_y() const { return pivot_y_; }

    // The destination of side `side` (0 .. 3).
    SideTarget<Cell> target(int side) const
    {
        switch (side) {
        case ray_side_bottom:
            return SideTarget<Cell>(image_, row_strip_.view(), 0, pivot_y_, image_.width, 2);
        case ray_side_left:
            return SideTarget<Cell>(image_, column_strip_.view(), pivot_x_, 0, 2, image_.height);
        default:
            return SideTarget<Cell>(image_, PixelArray<Cell>{}, 0, 0, 0, 0);
        }
    }

    // Runs (pass.*chunk)(side, 4, threadID) for the four sides in the fixed schedule, adding the
    // strips in between. Returns status_ok, or the first failing status of a phase unchanged
    // (later phases and strip additions are then skipped; the image is left part-accumulated).
    template <class Pass, class Owner>
    int run(Pass& pass, int (Owner::*chunk)(int, int, int))
    {
        const int ok = host_.status_ok();
        if (image_.empty())
            return ok;
        PhaseJob<Pass, Owner> job{&pass, chunk, {ray_side_top, ray_side_bottom}};
        int status = host_.iterate(2, IterateCallback(job, &PhaseJob<Pass, Owner>::run_side));
        if (status != ok)
            return status;
        add_strip(row_strip_.view(), 0, pivot_y_);
        job.sides[0] = ray_side_right;
        job.sides[1] = ray_side_left;
        status = host_.iterate(2, IterateCallback(job, &PhaseJob<Pass, Owner>::run_side));
        if (status != ok)
            return status;
        add_strip(column_strip_.view(), pivot_x_, 0);
        return ok;
    }

private:
    template <class Pass, class Owner>
    struct PhaseJob {
        Pass* pass;
        int (Owner::*chunk)(int, int, int);
        int sides[2];

        int run_side(int index, int, int threadID)
        {
            return (pass->*chunk)(sides[index], ray_side_count, threadID);
        }
    };

    static int clamp_index(int value, int size)
    {
        if (size <= 0 || value < 0)
            return 0;
        return value >= size ? size - 1 : value;
    }

    static void clear(const PixelArray<Cell>& view)
    {
        for (int y = 0; y < view.height; ++y) {
            Cell* row = view.row(y);
            for (int x = 0; x < view.width; ++x)
                row[x] = Cell{};
        }
    }

    // Adds every strip cell that lies inside the image into the image cell under it; the strip's
    // top-left cell sits at (left, top) of the image.
    void add_strip(const PixelArray<Cell>& strip, int left, int top) const
    {
        for (int sy = 0; sy < strip.height && top + sy < image_.height; ++sy) {
            const Cell* source = strip.row(sy);
            Cell* target = image_.row(top + sy) + left;
            for (int sx = 0; sx < strip.width && left + sx < image_.width; ++sx) {
                const Cell& add = source[sx];
                accumulate_cell(target[sx], add.r, add.g, add.b, add.a, add.weight);
            }
        }
    }

    QuorvaneHost& host_;
    PixelArray<Cell> image_;
    int pivot_x_;
    int pivot_y_;
    WorkImage<Cell> row_strip_;     // rows py, py + 1 of side 2, W cells each
    WorkImage<Cell> column_strip_;  // columns px, px + 1 of side 3, H cells each
};
