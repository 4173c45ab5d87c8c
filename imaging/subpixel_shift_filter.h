#pragma once
// SubpixelShiftFilter: resamples a float work image in place at (x + dx, y + dy), dx and dy in
// [-0.5, 0.5], so it moves by (-dx, -dy): the effects that cast rays from a whole origin pixel
// (the radial blur, the volumetric light) move the picture so that the origin's true position
// lies at that pixel's centre, and their composite samples back at (-dx, -dy).
//
// The result is defined by an in-place walk: rows from the top when dy >= 0, else from the
// bottom; columns from the left when dx >= 0, else from the right; each pixel computed from
// (x0, y0) = (x + dx, y + dy) truncated toward zero and its right, lower and lower-right
// neighbours (the last column and row reuse themselves), weights tx = sx - x0 and ty = sy - y0 in
// double, each term a neighbour times its two weights, in double:
//   P00 (1 - tx)(1 - ty), P10 tx (1 - ty), P01 (1 - tx) ty, P11 tx ty,
// summed in the effect's order (ShiftSumOrder; the two orders round differently), rounded to
// float and written to (x, y). Because the walk writes in place, column 0 (dx < 0) reads its
// right neighbour already shifted, and row 0 (dy < 0) its lower neighbour row already shifted:
// that is part of the result.
//
// Every other pixel reads only pixels the walk has not written yet, so the rows can be cut into
// bands that run at the same time: within a band the rows follow the walk's order, the one
// neighbour row a band reads from the next band (dy >= 0) or the previous band (dy < 0) is copied
// aside before the bands start (host memory, given back on every path), and for dy < 0 row 0 runs
// last, after every band. The result is the in-place walk's, bit for bit, with any number of
// bands.
//
// Progress: one step per row, done = k + rows x pass of rows x passes, k counting rows finished
// in any order (StepProgress); the pass stops at the first status that is not ok and returns it.
// Offsets outside [-0.5, 0.5] (or NaN) and images without pixels shift nothing.
//
// A row's pixels carry their four channels side by side (ChannelQuad); where the processor has
// AVX2 the row runs a build of the same steps for it, each pixel one vector (the same bits).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

#include "imaging/channel_quad.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

// The order in which a shifted pixel's four terms are summed.
enum class ShiftSumOrder {
    lower_right_first,  // P11, P10, P00, P01: the radial blur
    upper_left_first,   // P00, P10, P01, P11: the volumetric light
};

template <class WorkPixel, ShiftSumOrder Order = ShiftSumOrder::lower_right_first>
class SubpixelShiftFilter : public QuorvaneFilter {
public:
    SubpixelShiftFilter(QuorvaneHost& host, PixelArray<WorkPixel> image, double dx, double dy)
        : QuorvaneFilter(host), image_(image), dx_(dx), dy_(dy)
    {
    }

    int render(int pass, int passes) override;

    // Band thread_index of thread_iterations bands of the rows the bands cover.
    virtual int render_chunk(int thread_index, int thread_iterations, int threadID);

    // One row of the walk: out (which is row0 or row1) gets the resample of rows y0 (row0) and
    // y0 + 1 (row1, or row0 again on the last row) with the row weight ty.
    static void shift_row(const WorkPixel* row0, const WorkPixel* row1, WorkPixel* out, int width,
                          double dx, double ty);

    // shift_row's body, the channels carried in `Quad`: ChannelQuad in the baseline build, or
    // WideChannelQuad in the AVX2 build that shift_row takes where the processor has AVX2 (the
    // same bits).
    template <class Quad>
    static QV_QUAD_INLINE void shift_row_with(const WorkPixel* row0, const WorkPixel* row1,
                                              WorkPixel* out, int width, double dx, double ty);

private:
#if QV_WIDE_CHANNEL_QUAD
    __attribute__((target("avx2"))) static void shift_row_wide(const WorkPixel* row0,
                                                               const WorkPixel* row1,
                                                               WorkPixel* out, int width,
                                                               double dx, double ty);
#endif

    // Rows [first_row, first_row + band_rows) are cut into bands; with dy < 0 row 0 is left out
    // and runs after them.
    bool upward() const { return dy_ < 0; }
    int report_row(int threadID) { return rows_done_.step(*this, threadID); }

    PixelArray<WorkPixel> image_;
    double dx_;
    double dy_;
    int first_row_ = 0;
    int band_rows_ = 0;
    PixelArray<WorkPixel> saved_;  // one original neighbour row per band (row k for band k)
    StepProgress rows_done_;  // one step per row, in any order
};

template <class WorkPixel, ShiftSumOrder Order>
template <class Quad>
QV_QUAD_INLINE void SubpixelShiftFilter<WorkPixel, Order>::shift_row_with(
    const WorkPixel* row0, const WorkPixel* row1, WorkPixel* out, int width, double dx, double ty)
{
    const double uy = 1.0 - ty;
    const int last = width - 1;
    // A plain loop body rather than a lambda: a lambda would not take the AVX2 build of the
    // function it sits in.
    const int step = dx >= 0 ? 1 : -1;
    const int stop = dx >= 0 ? width : -1;
    for (int x = dx >= 0 ? 0 : last; x != stop; x += step) {
        const double sx = x + dx;
        const int x0 = static_cast<int>(sx);
        const double tx = sx - x0;
        const double ux = 1.0 - tx;
        const int x1 = x0 == last ? x0 : x0 + 1;
        // The four channels side by side, each lane the channel's own products and sums.
        const Quad q00 = Quad::widen(row0[x0]);
        const Quad q10 = Quad::widen(row0[x1]);
        const Quad q01 = Quad::widen(row1[x0]);
        const Quad q11 = Quad::widen(row1[x1]);
        const Quad t00 = q00 * ux * uy;
        const Quad t10 = q10 * tx * uy;
        const Quad t01 = q01 * ux * ty;
        const Quad t11 = q11 * tx * ty;
        if constexpr (Order == ShiftSumOrder::lower_right_first)
            (t11 + t10 + t00 + t01).narrow(out[x]);
        else
            (t00 + t10 + t01 + t11).narrow(out[x]);
    }
}

#if QV_WIDE_CHANNEL_QUAD
template <class WorkPixel, ShiftSumOrder Order>
__attribute__((target("avx2"))) void SubpixelShiftFilter<WorkPixel, Order>::shift_row_wide(
    const WorkPixel* row0, const WorkPixel* row1, WorkPixel* out, int width, double dx, double ty)
{
    shift_row_with<WideChannelQuad>(row0, row1, out, width, dx, ty);
}
#endif

template <class WorkPixel, ShiftSumOrder Order>
void SubpixelShiftFilter<WorkPixel, Order>::shift_row(const WorkPixel* row0, const WorkPixel* row1,
                                                 WorkPixel* out, int width, double dx, double ty)
{
#if QV_WIDE_CHANNEL_QUAD
    if (wide_channel_quads()) {
        shift_row_wide(row0, row1, out, width, dx, ty);
        return;
    }
#endif
    shift_row_with<ChannelQuad>(row0, row1, out, width, dx, ty);
}

template <class WorkPixel, ShiftSumOrder Order>
int SubpixelShiftFilter<WorkPixel, Order>::render(int pass, int passes)
{
    set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    const int width = image_.width;
    const int height = image_.height;
    // The offsets come from the fractional part of the origin: [-0.5, 0.5), or 0.5 when the
    // fraction of a tiny negative origin rounds up to 1. Anything else (a NaN) would truncate to
    // indices outside the image, so it shifts nothing.
    if (image_.data == nullptr || image_.empty() || !(dx_ >= -0.5 && dx_ <= 0.5) ||
        !(dy_ >= -0.5 && dy_ <= 0.5))
        return ok;

    first_row_ = upward() ? 1 : 0;
    band_rows_ = height - first_row_;
    rows_done_.start(height);
    int bands = 1;
    if (band_rows_ > 0) {
        int status = host.thread_count(&bands, band_rows_);
        if (status != ok)
            return status;
    }
    if (bands < 1)
        bands = 1;

    // The neighbour row each band reads across its edge, copied before any band writes.
    std::optional<WorkImage<WorkPixel>> saved;
    if (bands > 1) {
        saved.emplace(host, width, bands);
        if (!*saved)
            return host.status_out_of_memory();
        saved_ = saved->view();
        for (int k = 0; k < bands; ++k) {
            const RowRange range = chunk_rows(band_rows_, k, bands);
            std::ptrdiff_t neighbour = -1;
            if (!upward() && k < bands - 1)
                neighbour = first_row_ + range.end;  // first row of the next band
            else if (upward() && k > 0)
                neighbour = first_row_ + range.begin - 1;  // last row of the previous band
            if (neighbour >= 0 && neighbour < height)
                std::memcpy(saved_.row(k), image_.row(neighbour),
                            std::size_t(width) * sizeof(WorkPixel));
        }
    }

    int status = ok;
    if (band_rows_ > 0)
        status = iterate_chunks(*this, bands, &SubpixelShiftFilter::render_chunk);
    saved_ = PixelArray<WorkPixel>{};
    if (status != ok || !upward())
        return status;

    // Row 0 of an upward walk comes last and reads row 1 as the bands left it.
    const double sy = dy_;
    const double ty = sy - static_cast<int>(sy);
    WorkPixel* row0 = image_.row(0);
    shift_row(row0, height > 1 ? image_.row(1) : row0, row0, width, dx_, ty);
    return report_row(0);
}

template <class WorkPixel, ShiftSumOrder Order>
int SubpixelShiftFilter<WorkPixel, Order>::render_chunk(int thread_index, int thread_iterations,
                                                   int threadID)
{
    const int ok = host().status_ok();
    const int height = image_.height;
    const int width = image_.width;
    const RowRange range = chunk_rows(band_rows_, thread_index, thread_iterations);
    const std::ptrdiff_t begin = first_row_ + range.begin;
    const std::ptrdiff_t end = first_row_ + range.end;
    const bool edge_saved = thread_iterations > 1 && saved_.data != nullptr;

    if (!upward()) {
        // y0 = y: rows y and y + 1, the next row still unwritten inside the band.
        for (std::ptrdiff_t y = begin; y < end; ++y) {
            const double sy = y + dy_;
            const double ty = sy - static_cast<std::ptrdiff_t>(sy);
            WorkPixel* row = image_.row(y);
            const WorkPixel* below = row;
            if (y + 1 < height)
                below = (y + 1 == end && edge_saved && thread_index < thread_iterations - 1)
                            ? saved_.row(thread_index)
                            : image_.row(y + 1);
            shift_row(row, below, row, width, dx_, ty);
            const int status = report_row(threadID);
            if (status != ok)
                return status;
        }
    } else {
        // y0 = y - 1: rows y - 1 and y, the row above still unwritten inside the band.
        for (std::ptrdiff_t y = end - 1; y >= begin; --y) {
            const double sy = y + dy_;
            const double ty = sy - static_cast<std::ptrdiff_t>(sy);
            WorkPixel* row = image_.row(y);
            const WorkPixel* above = (y == begin && edge_saved && thread_index > 0)
                                         ? saved_.row(thread_index)
                                         : image_.row(y - 1);
            shift_row(above, row, row, width, dx_, ty);
            const int status = report_row(threadID);
            if (status != ok)
                return status;
        }
    }
    return ok;
}
