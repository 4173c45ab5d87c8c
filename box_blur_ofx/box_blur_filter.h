#pragma once
// BoxBlurFilter: the plain box blur, a separable box of fractional, per-axis size computed with
// running sums, so a pixel costs the same whatever the radius.
//
// Geometry (box_blur_filter_settings.h, BoxAxis): along x the extent Ex = radius_x / pixel_scale_x
// + 1 pixels; the source pixel at offset d from the output pixel weighs 1 for |d| <= Nx - 1, Fx
// at |d| = Nx; likewise along y. Every output pixel is the weighted sum times
// norm = (1 / (2 Ex - 1)) x (1 / (2 Ey - 1)). A radius of 0 is the pixel itself (its neighbours
// read with weight 0). Indices outside the source read through the edge modes.
//
// The sums, whose order and rounding are part of the result (the reference is the plain loop on
// one thread, and the tests compare with exactly that):
//   - column sums, one per source column, start at row 0 with the pre-fill: the loaded rows
//     map(k) for k = 1 - Ny .. Ny - 1 added in ascending order, then map(-Ny) x Fy and
//     map(Ny) x Fy, each as sum = pixel x weight + sum; after output row y every column sum
//     slides by the rows map(y - Ny) x -Fy, map(y - Ny + 1) x -Gy, map(y + Ny) x Gy and
//     map(y + Ny + 1) x Fy, in this order;
//   - the row sum of output row y starts from those column sums: columns map(j) for j = 1 - Nx ..
//     Nx - 1 in ascending order, then Fx x column map(-Nx) and Fx x column map(Nx); after each
//     output pixel x it slides by columns map(x - Nx) x -Fx, map(x - Nx + 1) x -Gx, map(x + Nx)
//     x Gx and map(x + Nx + 1) x Fx, in this order.
// Column sums never restart, so the rounding drift of the slides runs through the whole frame. A
// box longer than the image (N beyond its size) folds the indices of the pre-fill and of the row
// start into counts per source row or column (outside_coordinate.h), so its cost stays bounded
// by the image size; the slides map each index on its own.
//
// A loaded pixel is the source colour premultiplied unless the source is, then linearised
// (transfer_tables.h, LinearLoader); alpha as stored. Writing from the row sum S, in channel
// units: A = S.a x norm; colour S.c x norm, re-encoded when gamma correction is on (8 and 16
// bits through the encode table, Rec709CodeTables; float by the Rec. 709 rule); divided by alpha
// (times max) unless the output is premultiplied, only where A > 0; then 8 and 16 bits store all
// four by the shared integer store (store_component: clamped to [0, max], not a number 0,
// truncated but for the rounding noise just below a whole code), float clamps alpha to [0, 1]
// (NaN: 0) and raises negative colours to 0, keeping every value finite.
//
// Which pixels: the blur covers the source (its own width and height, edge modes at its edges)
// and writes the output pixels that show the same place (aligned by the views' x and y), only
// where both images have pixels, so a window smaller than or offset from the source gets exactly
// the full render's pixels there. An empty source or no overlap succeeds at once.
//
// Schedule: the column sums run down the image in blocks of columns, the row sums along rows, on
// the host's threads (box_blur_filter_settings.h); at float with gamma correction each block of
// columns keeps the decoded rows its slides still need in a small cache (the 2 Ny + 4 rows
// around the slide), so each pixel is decoded once without a loaded image of the whole frame.
// Rows go in bands: a band's column sums, then its rows (four at a time on one thread, their
// running sums side by side), then its progress (each pixel's four sums one vector, the slides
// of both stepped in a build for AVX2 where the processor has it, the same operations); one job of the host's threads holds a band's
// column sums and the previous band's rows, each band's column sums kept in one of two buffers
// until its rows are done. At float with gamma correction the decode runs a span at a time
// (decode_colours: rec709_decode_quick_span, within a unit in the last place of the library's
// pow): the stored floats are the library's but for a rare last-place step (the tests check a
// full frame against the single-threaded loop with the library's pow); the encodes are bracketed
// (store_rec709_encodes) and take pow_span only where the bracket does not decide the float.
//
// Progress, as the single-threaded loop reports it with pass p of n: the pre-fill's rows
// k = 1 - Ny .. Ny - 1 as k + 2h p of 2h n (once, at 2h p, for a folded pre-fill), then output
// row y as h + y + 2h p. A status other than ok ends the filter: during the pre-fill before any
// row is written, later at the end of the band holding the row that reported it.
//
// Memory from the host, released on every path (out of memory: nothing written): at 8 and 16 bits
// with gamma correction the two transfer tables; the column sums (32 bytes a column), two bands
// of column sums, the index maps of the row slides, and at float with gamma correction the
// blocks' row caches (2 KiB a row of a block).

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <utility>

#include "box_blur_ofx/box_blur_filter_settings.h"
#include "box_blur_ofx/outside_coordinate.h"
#include "box_blur_ofx/transfer_tables.h"
#include "imaging/channel_quad.h"
#include "imaging/color_helpers.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/power_span.h"
#include "imaging/quorvane_filter.h"
#include "imaging/rec709_transfer.h"

template <class View>
class BoxBlurFilter : public QuorvaneFilter {
public:
    using Pixel = typename View::pixel_type;
    using Component = typename Pixel::component;
    static constexpr int Max = Pixel::max_value;

    BoxBlurFilter(QuorvaneHost& host, View source, View output,
                  const BoxBlurFilterSettings& settings)
        : QuorvaneFilter(host), source_(source), output_(output), settings_(settings)
    {
    }

    int render(int pass, int passes) override;

    // The box of the last render (box_axis of the settings).
    const BoxAxis& axis_x() const { return axis_x_; }
    const BoxAxis& axis_y() const { return axis_y_; }

private:
    // Columns per block of the column-sum pass: 2 KiB of sums a row, a block's rows stay in cache
    // between the two reads a slide makes of each.
    static constexpr int column_block = 64;
    // Pixels whose means a row writes together.
    static constexpr int write_span = 64;
    // Rows whose running sums one thread steps together: one row's is a chain of dependent
    // additions, several side by side keep the processor busy.
    static constexpr int row_group = 4;
    // Source rows a column-sum slide fetches ahead of the one it loads.
    static constexpr int prefetch_rows = 2;
    // Budget of one band of column sums, in bytes.
    static constexpr std::int64_t band_bytes = std::int64_t(8) << 20;

    // Loads source row `row`, columns [x0, x1) (a block of columns, or part of one), into scratch
    // (4 doubles a pixel), or, at float with gamma correction, into the block's row cache (the
    // decode's powers are the cost) unless the slot it maps to holds one of the rows `held`.
    const double* loaded_row(std::int64_t row, int x0, int x1, double* scratch,
                             std::initializer_list<const double*> held = {}) const;
    void prefill_columns(double* sums, int x0, int x1) const;
    // Stores the column sums of rows [y0, y1) into band (row y0 first, 4 doubles a column) and
    // slides them past each row, for columns [x0, x1).
    void slide_columns(double* sums, double* band, std::int64_t y0, std::int64_t y1, int x0,
                       int x1) const;
    // Blurs Rows consecutive output rows, the first y, from their column sums (4 doubles a
    // column, a row of them every 4 w doubles); their independent running sums step together.
    template <int Rows>
    void blur_rows(const double* column_sums, std::int64_t y) const;
    // Its steps, in the baseline build and, where the processor has it, in the one for AVX2
    // (each pixel's four sums one register there; the same operations and bits).
    template <int Rows>
    QV_QUAD_INLINE void blur_rows_with(const double* column_sums, std::int64_t y) const;
    template <int Rows>
    void blur_rows_baseline(const double* column_sums, std::int64_t y) const;
#if QV_WIDE_CHANNEL_QUAD
    template <int Rows>
    __attribute__((target("avx2"))) void blur_rows_wide(const double* column_sums,
                                                        std::int64_t y) const;
#endif
    // Writes `count` pixels from their means (4 doubles each; the colours re-encoded in place at
    // float with gamma correction).
    void write_pixels(Pixel* target, double* means, int count) const;
    // The float depth with gamma correction: each colour's encode bracketed, and taken exactly
    // (through pow_span) only where the bracket's ends store differently.
    void write_encoded(Pixel* target, const double* means, int count) const;

    View source_;
    View output_;
    BoxBlurFilterSettings settings_;
    BoxAxis axis_x_;
    BoxAxis axis_y_;
    double norm_ = 1.0;
    bool fold_rows_ = false;     // Ny beyond the height: the pre-fill folds into counts
    bool fold_columns_ = false;  // Nx beyond the width: the row start folds into counts
    // Set for one render.
    LinearLoader<Pixel> loader_{nullptr, false, false};
    Rec709CodeTables<Max> codes_;  // 8 and 16 bits with gamma correction
    // At float with gamma correction each block of columns keeps the decoded rows it has
    // loaded, row r in slot r mod cache_rows_ (the 2 Ny + 4 rows around a slide, or all), so a
    // row is decoded once however many slides read it; else null.
    double* cache_ = nullptr;
    std::int64_t* cache_tags_ = nullptr;  // the row in each slot, -1 when empty
    std::int64_t cache_rows_ = 0;
    const int* slide_columns_ = nullptr;      // per x: map(x - Nx), map(x - Nx + 1), map(x + Nx),
                                              // map(x + Nx + 1)
    const int* start_columns_ = nullptr;      // map(j), j = 1 - Nx .. Nx - 1 (unfolded)
    OutputWindow window_;                     // the source pixels written
};

template <class View>
int BoxBlurFilter<View>::render(int pass, int passes)
{
    set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    axis_x_ = box_axis(settings_.radius_x, settings_.pixel_scale_x);
    axis_y_ = box_axis(settings_.radius_y, settings_.pixel_scale_y);
    norm_ = (1.0 / (2.0 * axis_x_.extent - 1.0)) * (1.0 / (2.0 * axis_y_.extent - 1.0));

    const int w = source_.width;
    const int h = source_.height;
    window_ = output_window(source_, output_);
    if (window_.empty())
        return ok;
    const std::int64_t row_begin = window_.y_begin;
    const std::int64_t row_end = window_.y_end;

    const std::int64_t nx = axis_x_.whole;
    const std::int64_t ny = axis_y_.whole;
    fold_columns_ = nx > w;
    fold_rows_ = ny > h;
    const std::int64_t band_rows = std::min<std::int64_t>(
        row_end, std::clamp<std::int64_t>(band_bytes / (32 * std::int64_t(w)), 16, 256));
    const bool costly = Max == 1 && settings_.gamma_correction;

    std::optional<TransferTables> tables =
        transfer_tables_for<Max>(host, settings_.gamma_correction);
    HostBuffer<double> column_sums(host, 4 * std::int64_t(w));
    const std::int64_t band_size = 4 * std::int64_t(w) * band_rows;
    HostBuffer<double> band(host, 2 * band_size);
    HostBuffer<int> slide_map(host, 4 * std::int64_t(w));
    HostBuffer<int> start_map(host, fold_columns_ ? 0 : 2 * nx - 1);
    const std::int64_t blocks = (std::int64_t(w) + column_block - 1) / column_block;
    cache_rows_ = costly ? std::min<std::int64_t>(h, 2 * ny + 4) : 0;
    HostBuffer<double> cache(host, blocks * cache_rows_ * 4 * column_block);
    HostBuffer<std::int64_t> cache_tags(host, blocks * cache_rows_);
    if ((tables && !*tables) || !column_sums || !band || !slide_map ||
        (!fold_columns_ && !start_map) || (costly && (!cache || !cache_tags)))
        return host.status_out_of_memory();

    const int tables_filled = fill_code_tables(host, tables, codes_);
    if (tables_filled != host.status_ok())
        return tables_filled;
    loader_ = LinearLoader<Pixel>(tables ? &codes_ : nullptr, source_.premultiplied,
                                  settings_.gamma_correction, TransferPowers::span);
    cache_ = costly ? cache.data() : nullptr;
    cache_tags_ = costly ? cache_tags.data() : nullptr;
    if (costly)
        std::fill(cache_tags_, cache_tags_ + blocks * cache_rows_, std::int64_t(-1));

    const int mode_x = settings_.outside_x;
    int* slides = slide_map.data();
    for (std::int64_t x = 0; x < w; ++x) {
        slides[4 * x + 0] = int(outside_index(x - nx, w, mode_x));
        slides[4 * x + 1] = int(outside_index(x - nx + 1, w, mode_x));
        slides[4 * x + 2] = int(outside_index(x + nx, w, mode_x));
        slides[4 * x + 3] = int(outside_index(x + nx + 1, w, mode_x));
    }
    slide_columns_ = slides;
    if (!fold_columns_)
        for (std::int64_t j = 1 - nx; j < nx; ++j)
            start_map.data()[j - 1 + nx] = int(outside_index(j, w, mode_x));
    start_columns_ = start_map.data();

    int status = ok;
    double* sums = column_sums.data();
    status = run_item_chunks(host, w, column_block, [&](std::int64_t x0, std::int64_t x1) {
        prefill_columns(sums, int(x0), int(x1));
    });
    if (status != ok)
        return status;
    const std::int64_t total = 2 * std::int64_t(h) * passes;
    const std::int64_t base = 2 * std::int64_t(h) * pass;
    status = fold_rows_ ? report_lines(host, 0, 1, base, total)
                        : report_lines(host, 1 - ny, ny, base, total);
    if (status != ok)
        return status;

    // Band k's column sums and band k - 1's rows in one job (two band buffers in turn), so the
    // threads meet once a band and a job holds more, smaller pieces to even out.
    const std::int64_t bands = (row_end + band_rows - 1) / band_rows;
    for (std::int64_t k = 0; k <= bands; ++k) {
        const std::int64_t y0 = k * band_rows;
        const std::int64_t y1 = std::min(row_end, y0 + band_rows);
        double* filling = band.data() + (k % 2) * band_size;
        const std::int64_t column_items = k < bands ? blocks : 0;
        // The band whose rows are blurred, and its rows' first.
        const std::int64_t p0 = (k - 1) * band_rows;
        const std::int64_t p1 = std::min(row_end, p0 + band_rows);
        const double* filled = band.data() + ((k + 1) % 2) * band_size;
        const std::int64_t blur_begin = std::max(p0, row_begin);
        const std::int64_t row_items =
            k > 0 && p1 > blur_begin ? (p1 - blur_begin + row_group - 1) / row_group : 0;
        status = run_item_chunks(host, column_items + row_items, 1,
                                 [&](std::int64_t item, std::int64_t end) {
            for (; item < end; ++item) {
                if (item < column_items) {
                    // Column sums of the band's rows, each row's as it stands before its slide.
                    const std::int64_t x0 = item * column_block;
                    slide_columns(sums, filling, y0, y1, int(x0),
                                  int(std::min<std::int64_t>(w, x0 + column_block)));
                    continue;
                }
                const std::int64_t y = blur_begin + (item - column_items) * row_group;
                const double* sums_of = filled + 4 * w * (y - p0);
                if (p1 - y >= row_group)
                    blur_rows<row_group>(sums_of, y);
                else
                    for (std::int64_t r = y; r < p1; ++r, sums_of += 4 * w)
                        blur_rows<1>(sums_of, r);
            }
        });
        if (status != ok)
            return status;
        if (k > 0) {
            status = report_lines(host, p0, p1, std::int64_t(h) + base, total);
            if (status != ok)
                return status;
        }
    }
    return status;
}

template <class View>
const double* BoxBlurFilter<View>::loaded_row(std::int64_t row, int x0, int x1, double* scratch,
                                              std::initializer_list<const double*> held) const
{
    const Pixel* pixels = source_.row(row) + x0;
    if (cache_ == nullptr) {
        loader_.load_row(pixels, x1 - x0, scratch);
        return scratch;
    }
    // Blocks start at multiples of column_block, and one thread at a time works on a block.
    const std::int64_t entry = (x0 / column_block) * cache_rows_ + row % cache_rows_;
    double* slot = cache_ + entry * 4 * column_block;
    if (cache_tags_[entry] == row)
        return slot;
    for (const double* p : held)
        if (p == slot) {
            loader_.load_row(pixels, x1 - x0, scratch);
            return scratch;
        }
    loader_.load_row(pixels, x1 - x0, slot);
    cache_tags_[entry] = row;
    return slot;
}

// sums[x] = weight x loaded + sums[x] over a block of columns: the one update every column-sum
// step is made of.
#if defined(__GNUC__) && !defined(__clang__)
// The vector helpers below are inlined: no vector crosses a call, so the ABI note on vectors
// wider than the baseline's registers does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"
#endif

namespace box_blur_detail {

inline void add_weighted(double* sums, const double* values, double weight, int count)
{
    for (int i = 0; i < count; ++i)
        sums[i] = values[i] * weight + sums[i];
}

inline void add_plain(double* sums, const double* values, int count)
{
    for (int i = 0; i < count; ++i)
        sums[i] = sums[i] + values[i];
}

// The four channel sums of one pixel side by side, so one operation serves all four (each lane
// rounds as its scalar would). The helpers are forced inline, so inside a function built for
// AVX2 a pixel's sums are one register and each step one instruction, and no such vector
// crosses a call.
typedef double PixelSums __attribute__((vector_size(4 * sizeof(double))));

QV_QUAD_INLINE PixelSums load_sums(const double* p)
{
    PixelSums v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QV_QUAD_INLINE void store_sums(double* p, const PixelSums& v) { std::memcpy(p, &v, sizeof v); }

// One slide of a block of column sums: saved to `saved` as they stand, then the four weighted
// rows in the order of the loop, sums = row x weight + sums, all four for each value before the
// next.
QV_QUAD_INLINE void slide_sums_with(double* sums, double* saved, const double* leaving,
                                    const double* leaving_after, const double* entering,
                                    const double* entering_after, double fy, double gy,
                                    int count)
{
    for (int i = 0; i < count; i += 4) {
        PixelSums s = load_sums(sums + i);
        store_sums(saved + i, s);
        s = load_sums(leaving + i) * -fy + s;
        s = load_sums(leaving_after + i) * -gy + s;
        s = load_sums(entering + i) * gy + s;
        s = load_sums(entering_after + i) * fy + s;
        store_sums(sums + i, s);
    }
}

inline void slide_sums_baseline(double* sums, double* saved, const double* leaving,
                                const double* leaving_after, const double* entering,
                                const double* entering_after, double fy, double gy, int count)
{
    slide_sums_with(sums, saved, leaving, leaving_after, entering, entering_after, fy, gy, count);
}

#if QV_WIDE_CHANNEL_QUAD
__attribute__((target("avx2"))) inline void slide_sums_wide(
    double* sums, double* saved, const double* leaving, const double* leaving_after,
    const double* entering, const double* entering_after, double fy, double gy, int count)
{
    slide_sums_with(sums, saved, leaving, leaving_after, entering, entering_after, fy, gy, count);
}
#endif

// The same steps in the build for AVX2 where the processor has it (the same bits).
inline void slide_sums(double* sums, double* saved, const double* leaving,
                       const double* leaving_after, const double* entering,
                       const double* entering_after, double fy, double gy, int count)
{
#if QV_WIDE_CHANNEL_QUAD
    if (wide_channel_quads()) {
        slide_sums_wide(sums, saved, leaving, leaving_after, entering, entering_after, fy, gy,
                        count);
        return;
    }
#endif
    slide_sums_baseline(sums, saved, leaving, leaving_after, entering, entering_after, fy, gy,
                        count);
}

}  // namespace box_blur_detail

template <class View>
void BoxBlurFilter<View>::prefill_columns(double* sums, int x0, int x1) const
{
    using namespace box_blur_detail;
    const int h = source_.height;
    const int mode = settings_.outside_y;
    const std::int64_t ny = axis_y_.whole;
    const double fy = axis_y_.fraction;
    const int count = 4 * (x1 - x0);
    double scratch[4 * column_block];
    double* block = sums + 4 * std::int64_t(x0);
    std::fill(block, block + count, 0.0);
    if (fold_rows_) {
        const FoldedRange folded = fold_outside_range(1 - ny, ny - 1, h, mode);
        for (int k = 0; k < folded.size; ++k)
            for (int r = folded.runs[k].first; r <= folded.runs[k].last; ++r)
                add_weighted(block, loaded_row(r, x0, x1, scratch), folded.runs[k].count, count);
    } else {
        for (std::int64_t k = 1 - ny; k < ny; ++k)
            add_plain(block, loaded_row(outside_index(k, h, mode), x0, x1, scratch), count);
    }
    add_weighted(block, loaded_row(outside_index(-ny, h, mode), x0, x1, scratch), fy, count);
    add_weighted(block, loaded_row(outside_index(ny, h, mode), x0, x1, scratch), fy, count);
}

template <class View>
void BoxBlurFilter<View>::slide_columns(double* sums, double* band, std::int64_t y0,
                                        std::int64_t y1, int x0, int x1) const
{
    const std::int64_t w = source_.width;
    const int h = source_.height;
    const int mode = settings_.outside_y;
    const std::int64_t ny = axis_y_.whole;
    const double fy = axis_y_.fraction;
    const double gy = axis_y_.rest;
    const int count = 4 * (x1 - x0);
    double* block = sums + 4 * std::int64_t(x0);
    // The rows a step adds, map(y + Ny + 1) x Fy and map(y - Ny + 1) x -Gy, are the next step's
    // map(y + 1 + Ny) x Gy and map(y + 1 - Ny) x -Fy: each is loaded once and kept for the next
    // step in the spare buffer of its side.
    double buffers[4][4 * column_block];
    double* leaving_spare = buffers[0];
    double* leaving_next = buffers[1];
    double* entering_spare = buffers[2];
    double* entering_next = buffers[3];
    const double* leaving = nullptr;
    const double* entering = nullptr;
    for (std::int64_t y = y0; y < y1; ++y) {
        if (leaving == nullptr) {
            leaving = loaded_row(outside_index(y - ny, h, mode), x0, x1, leaving_spare);
            entering =
                loaded_row(outside_index(y + ny, h, mode), x0, x1, entering_spare, {leaving});
        }
        // The source row a few steps ahead fetched into the cache meanwhile: rows lie far apart
        // in memory, and the processor's own fetching ahead does not look across them.
        const char* ahead = reinterpret_cast<const char*>(
            source_.row(outside_index(y + ny + 1 + prefetch_rows, h, mode)) + x0);
        for (std::size_t byte = 0; byte < std::size_t(x1 - x0) * sizeof(Pixel); byte += 64)
            __builtin_prefetch(ahead + byte);
        const double* leaving_after = loaded_row(outside_index(y - ny + 1, h, mode), x0, x1,
                                                 leaving_next, {leaving, entering});
        const double* entering_after = loaded_row(outside_index(y + ny + 1, h, mode), x0, x1,
                                                  entering_next, {leaving, entering, leaving_after});
        box_blur_detail::slide_sums(block, band + 4 * w * (y - y0) + 4 * x0, leaving,
                                    leaving_after, entering, entering_after, fy, gy, count);
        leaving = leaving_after;
        entering = entering_after;
        std::swap(leaving_spare, leaving_next);
        std::swap(entering_spare, entering_next);
    }
}

template <class View>
template <int Rows>
void BoxBlurFilter<View>::blur_rows(const double* column_sums, std::int64_t y) const
{
#if QV_WIDE_CHANNEL_QUAD
    if (wide_channel_quads()) {
        blur_rows_wide<Rows>(column_sums, y);
        return;
    }
#endif
    blur_rows_baseline<Rows>(column_sums, y);
}

template <class View>
template <int Rows>
void BoxBlurFilter<View>::blur_rows_baseline(const double* column_sums, std::int64_t y) const
{
    blur_rows_with<Rows>(column_sums, y);
}

#if QV_WIDE_CHANNEL_QUAD
template <class View>
template <int Rows>
__attribute__((target("avx2"))) void BoxBlurFilter<View>::blur_rows_wide(
    const double* column_sums, std::int64_t y) const
{
    blur_rows_with<Rows>(column_sums, y);
}
#endif

template <class View>
template <int Rows>
QV_QUAD_INLINE void BoxBlurFilter<View>::blur_rows_with(const double* column_sums,
                                                        std::int64_t y) const
{
    using box_blur_detail::load_sums;
    using box_blur_detail::PixelSums;
    const int w = source_.width;
    const std::int64_t stride = 4 * std::int64_t(w);
    const std::int64_t nx = axis_x_.whole;
    const double fx = axis_x_.fraction;
    const double gx = axis_x_.rest;
    const int mode = settings_.outside_x;
    PixelSums s[Rows];
    for (int r = 0; r < Rows; ++r) {
        const double* sums = column_sums + r * stride;
        PixelSums v = {0.0, 0.0, 0.0, 0.0};
        if (fold_columns_) {
            const FoldedRange folded = fold_outside_range(1 - nx, nx - 1, w, mode);
            for (int k = 0; k < folded.size; ++k)
                for (int c = folded.runs[k].first; c <= folded.runs[k].last; ++c)
                    v = folded.runs[k].count * load_sums(sums + 4 * std::int64_t(c)) + v;
        } else {
            for (std::int64_t j = 0; j < 2 * nx - 1; ++j)
                v = v + load_sums(sums + 4 * std::int64_t(start_columns_[j]));
        }
        v = fx * load_sums(sums + 4 * outside_index(-nx, w, mode)) + v;
        v = fx * load_sums(sums + 4 * outside_index(nx, w, mode)) + v;
        s[r] = v;
    }

    // The means of the written pixels go out in spans, so the float encode runs on many at once.
    Pixel* out[Rows];
    for (int r = 0; r < Rows; ++r)
        out[r] = output_.row(y + r + window_.offset_y) + window_.offset_x;
    double means[Rows][4 * write_span];
    int pending = 0;
    std::int64_t pending_from = window_.x_begin;
    const int* slides = slide_columns_;
    for (std::int64_t x = 0; x < window_.x_end; ++x) {
        if (x >= window_.x_begin) {
            for (int r = 0; r < Rows; ++r)
                box_blur_detail::store_sums(means[r] + 4 * pending, s[r] * norm_);
            if (++pending == write_span) {
                for (int r = 0; r < Rows; ++r)
                    write_pixels(out[r] + pending_from, means[r], pending);
                pending_from += pending;
                pending = 0;
            }
        }
        const std::int64_t c0 = 4 * std::int64_t(slides[4 * x + 0]);
        const std::int64_t c1 = 4 * std::int64_t(slides[4 * x + 1]);
        const std::int64_t c2 = 4 * std::int64_t(slides[4 * x + 2]);
        const std::int64_t c3 = 4 * std::int64_t(slides[4 * x + 3]);
        for (int r = 0; r < Rows; ++r) {
            const double* sums = column_sums + r * stride;
            PixelSums v = s[r];
            v = -fx * load_sums(sums + c0) + v;
            v = -gx * load_sums(sums + c1) + v;
            v = gx * load_sums(sums + c2) + v;
            v = fx * load_sums(sums + c3) + v;
            s[r] = v;
        }
    }
    for (int r = 0; r < Rows; ++r)
        write_pixels(out[r] + pending_from, means[r], pending);
}

template <class View>
void BoxBlurFilter<View>::write_pixels(Pixel* target, double* means, int count) const
{
    if constexpr (Max == 1) {
        if (settings_.gamma_correction) {
            write_encoded(target, means, count);
            return;
        }
    }
    for (int k = 0; k < count; ++k) {
        const double* mean = means + 4 * k;
        const double a = mean[3];
        const double f = output_colour_factor<Max>(output_.premultiplied, a);
        double c[3];
        for (int i = 0; i < 3; ++i) {
            if constexpr (Max == 1)
                c[i] = mean[i];
            else
                c[i] = settings_.gamma_correction ? codes_.encode(mean[i], f) : mean[i];
        }
        if (f != 1.0)
            for (double& v : c)
                v = v * f;
        Pixel& p = target[k];
        if constexpr (Max == 1) {
            p.r = store_component<float>(c[0] > 0.0 ? c[0] : 0.0);
            p.g = store_component<float>(c[1] > 0.0 ? c[1] : 0.0);
            p.b = store_component<float>(c[2] > 0.0 ? c[2] : 0.0);
            p.a = static_cast<float>(a > 0.0 ? (a < 1.0 ? a : 1.0) : 0.0);
        } else {
            p.r = store_component<Component>(c[0]);
            p.g = store_component<Component>(c[1]);
            p.b = store_component<Component>(c[2]);
            p.a = store_component<Component>(a);
        }
    }
}

template <class View>
void BoxBlurFilter<View>::write_encoded(Pixel* target, const double* means, int count) const
{
    double factors[write_span] = {};
    for (int k = 0; k < count; ++k) {
        factors[k] = output_colour_factor<Max>(output_.premultiplied, means[4 * k + 3]);
    }
    float stored[4 * write_span];
    unsigned char undecided[write_span];
    const int left = store_rec709_encodes(means, factors, 0.0, stored, undecided, count);
    for (int k = 0; k < count; ++k) {
        float* c = stored + 4 * k;
        if (left != 0 && undecided[k] != 0)
            for (int i = 0; i < 3; ++i)
                if (undecided[k] & (1 << i)) {
                    double exact;
                    rec709_encode_span(means + 4 * k + i, &exact, 1);
                    exact = exact * factors[k];
                    c[i] = store_component<float>(exact > 0.0 ? exact : 0.0);
                }
        const double a = means[4 * k + 3];
        Pixel& p = target[k];
        p.r = c[0];
        p.g = c[1];
        p.b = c[2];
        p.a = static_cast<float>(a > 0.0 ? (a < 1.0 ? a : 1.0) : 0.0);
    }
}
