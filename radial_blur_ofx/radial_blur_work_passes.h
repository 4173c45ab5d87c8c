#pragma once
// The two passes the radial blur runs on its float work image between the selection and the
// rays: the Rec. 709 linearisation and the sub-pixel shift. Both work in place on a work view
// (four floats per pixel in channel units of the render depth, 0 .. Max).
//
// RadialBlurLinearizeFilter decodes R, G and B of every pixel (alpha untouched):
//   v = c x (1/Max) in double (the factors 0.00392156862745098 and 1.5259021896696422e-05, the
//   doubles nearest 1/255 and 1/65535; c itself at float); v = rec709_decode(v) (a NaN takes the
//   linear branch); c = (float)v x (float)Max in single precision (float depth: (float)v).
// Each pixel depends on itself alone, so the rows run as chunks on the host's threads. At 8 and
// 16 bits most work values are whole numbers (an opaque source, no selection), and for those the
// result is looked up in a table of every whole value 0 .. Max filled with the same function, so
// a lookup gives the same bits as the computation. The 16-bit table (256 KiB) comes from the
// host; without memory the pass computes every value instead (same result, slower).
//
// RadialBlurShiftFilter resamples the image at (x + dx, y + dy), dx and dy in [-0.5, 0.5], so it
// moves by (-dx, -dy). The result is defined by an in-place walk: rows from the top when dy >= 0,
// else from the bottom; columns from the left when dx >= 0, else from the right; each pixel
// computed from (x0, y0) = (x + dx, y + dy) truncated toward zero and its right, lower and
// lower-right neighbours (the last column and row reuse themselves), weights tx = sx - x0 and
// ty = sy - y0 in double:
//   P11 tx ty + P10 tx (1 - ty) + P00 (1 - tx)(1 - ty) + P01 (1 - tx) ty, summed in that order,
// rounded to float and written to (x, y). Because the walk writes in place, column 0 (dx < 0)
// reads its right neighbour already shifted, and row 0 (dy < 0) its lower neighbour row already
// shifted: that is part of the result.
//
// Every other pixel reads only pixels the walk has not written yet, so the rows can be cut into
// bands that run at the same time: within a band the rows follow the walk's order, the one
// neighbour row a band reads from the next band (dy >= 0) or the previous band (dy < 0) is copied
// aside before the bands start, and for dy < 0 row 0 runs last, after every band. The result is
// the in-place walk's, bit for bit, with any number of bands.
//
// Progress: one step per row, done = k + rows x pass of rows x passes, k counting rows finished
// in any order; the pass stops at the first status that is not ok and returns it.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>

#include "imaging/color_helpers.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

// ---- linearisation ----

// The linearised value of one work channel value at full scale Max.
template <int Max>
inline float linearize_work_value(float c)
{
    double v = c;
    if constexpr (Max == 255)
        v = v * 0.00392156862745098;
    else if constexpr (Max == 65535)
        v = v * 1.5259021896696422e-05;
    v = rec709_decode(v);
    float result = static_cast<float>(v);
    if constexpr (Max != 1)
        result = result * static_cast<float>(Max);
    return result;
}

template <class WorkPixel>
class RadialBlurLinearizeFilter : public QuorvaneFilter {
    static constexpr int Max = WorkPixel::max_value;
    static constexpr bool tabulated = Max != 1;
    static constexpr int table_entries = Max + 1;

public:
    RadialBlurLinearizeFilter(QuorvaneHost& host, PixelArray<WorkPixel> image)
        : QuorvaneFilter(host), image_(image)
    {
    }

    int render(int pass, int passes) override
    {
        set_pass(pass, passes);
        if (image_.data == nullptr || image_.empty())
            return host().status_ok();
        // Given back when the pass ends, on every path.
        HostBuffer<float> table(host(), tabulated ? table_entries : 0);
        table_ = table.data();
        if (table_ != nullptr) {
            for (int i = 0; i < table_entries; ++i)
                table_[i] = linearize_work_value<Max>(static_cast<float>(i));
        }
        const int status =
            iterate_chunks(*this, image_.height, &RadialBlurLinearizeFilter::render_chunk);
        table_ = nullptr;
        return status;
    }

    virtual int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        return run_rows(image_.height, thread_index, thread_iterations, threadID,
                        [this](std::ptrdiff_t y) { linearize_row(y); });
    }

private:
    float value(float c) const
    {
        if constexpr (tabulated) {
            // Whole values inside the table read their entry; the test also turns NaN away, and
            // -0 (which decodes to -0) keeps its own computation.
            if (table_ != nullptr && c >= 0.0f && c <= static_cast<float>(Max) &&
                !std::signbit(c)) {
                const int index = static_cast<int>(c);
                if (static_cast<float>(index) == c)
                    return table_[index];
            }
        }
        return linearize_work_value<Max>(c);
    }

    // Neighbouring pixels often share a channel value (flat areas, bars), so each channel keeps
    // its last input and result and computes only when the input changes; the result is the
    // same function of the same input either way.
    void linearize_row(std::ptrdiff_t y) const
    {
        WorkPixel* row = image_.row(y);
        Memo r;
        Memo g;
        Memo b;
        for (int x = 0; x < image_.width; ++x) {
            row[x].r = r.get(row[x].r, *this);
            row[x].g = g.get(row[x].g, *this);
            row[x].b = b.get(row[x].b, *this);
        }
    }

    struct Memo {
        bool filled = false;
        float input = 0.0f;
        float output = 0.0f;
        // Bitwise comparison, so NaN inputs and signed zeros are never confused.
        float get(float c, const RadialBlurLinearizeFilter& pass)
        {
            if (!filled || std::memcmp(&c, &input, sizeof c) != 0) {
                input = c;
                output = pass.value(c);
                filled = true;
            }
            return output;
        }
    };

    PixelArray<WorkPixel> image_;
    float* table_ = nullptr;
};

// ---- sub-pixel shift ----

template <class WorkPixel>
class RadialBlurShiftFilter : public QuorvaneFilter {
public:
    RadialBlurShiftFilter(QuorvaneHost& host, PixelArray<WorkPixel> image, double dx, double dy)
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

private:
    // Rows [first_row, first_row + band_rows) are cut into bands; with dy < 0 row 0 is left out
    // and runs after them.
    bool upward() const { return dy_ < 0; }
    int report_row(int threadID)
    {
        const std::int64_t done = rows_done_.fetch_add(1, std::memory_order_relaxed);
        const std::int64_t rows = image_.height;
        return host().progress(progress_count(done + rows * pass()),
                               progress_count(rows * passes()), threadID);
    }

    PixelArray<WorkPixel> image_;
    double dx_;
    double dy_;
    int first_row_ = 0;
    int band_rows_ = 0;
    PixelArray<WorkPixel> saved_;  // one original neighbour row per band (row k for band k)
    std::atomic<std::int64_t> rows_done_{0};
};

template <class WorkPixel>
void RadialBlurShiftFilter<WorkPixel>::shift_row(const WorkPixel* row0, const WorkPixel* row1,
                                                 WorkPixel* out, int width, double dx, double ty)
{
    const double uy = 1.0 - ty;
    const int last = width - 1;
    auto one = [&](int x) {
        const double sx = x + dx;
        const int x0 = static_cast<int>(sx);
        const double tx = sx - x0;
        const double ux = 1.0 - tx;
        const int x1 = x0 == last ? x0 : x0 + 1;
        const WorkPixel& p00 = row0[x0];
        const WorkPixel& p10 = row0[x1];
        const WorkPixel& p01 = row1[x0];
        const WorkPixel& p11 = row1[x1];
        const double r = double(p11.r) * tx * ty + double(p10.r) * tx * uy +
                         double(p00.r) * ux * uy + double(p01.r) * ux * ty;
        const double g = double(p11.g) * tx * ty + double(p10.g) * tx * uy +
                         double(p00.g) * ux * uy + double(p01.g) * ux * ty;
        const double b = double(p11.b) * tx * ty + double(p10.b) * tx * uy +
                         double(p00.b) * ux * uy + double(p01.b) * ux * ty;
        const double a = double(p11.a) * tx * ty + double(p10.a) * tx * uy +
                         double(p00.a) * ux * uy + double(p01.a) * ux * ty;
        out[x].r = static_cast<float>(r);
        out[x].g = static_cast<float>(g);
        out[x].b = static_cast<float>(b);
        out[x].a = static_cast<float>(a);
    };
    if (dx >= 0) {
        for (int x = 0; x < width; ++x)
            one(x);
    } else {
        for (int x = last; x >= 0; --x)
            one(x);
    }
}

template <class WorkPixel>
int RadialBlurShiftFilter<WorkPixel>::render(int pass, int passes)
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
    rows_done_.store(0);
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
        status = iterate_chunks(*this, bands, &RadialBlurShiftFilter::render_chunk);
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

template <class WorkPixel>
int RadialBlurShiftFilter<WorkPixel>::render_chunk(int thread_index, int thread_iterations,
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
