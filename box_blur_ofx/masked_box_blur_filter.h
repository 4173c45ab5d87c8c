#pragma once
// MaskedBoxBlurFilter: the box blur whose box changes from pixel to pixel with the "offset layer".
//
// At each output pixel (x, y) the layer pixel showing the same place (aligned by the views' x and
// y) gives m (offset_layer_value of "offset channel"; 0 where the layer has no pixel), the
// strength d = |m - focus| and the half-extents hx = radius_x x d, hy = d x radius_y in pixels,
// each limited to [0, box_blur_radius_limit] (not a number: 0). The box [x - hx - 1/2,
// x + hx + 1/2] x [y - hy - 1/2, y + hy + 1/2] covers whole pixels inside and the four edge
// lines in part: with ix0 = floor(x - hx), ix1 = floor(x + hx) (iy0, iy1 likewise) the weights
// are wl = (ix0 - (x - hx)) + 1 for column ix0, wr = (x + hx) - ix1 for column ix1 + 1, wt and wb
// for rows iy0 and iy1 + 1. The sum, each step acc = weight x value + acc:
//   interior (ix0, ix1] x (iy0, iy1] (k0 pixels), then the left, right, top and bottom lines
//   with wl, wr, wt, wb (k1 .. k4 pixels), then the corners (ix0, iy0) wl wt, (ix1 + 1, iy0)
//   wt wr, (ix0, iy1 + 1) wl wb, (ix1 + 1, iy1 + 1) wr wb, read from the loaded source;
// and acc x (1 / N) with N = wl wb + wt wr + wl wt + k4 wb + k3 wt + k2 wr + k1 wl + k0 + wr wb,
// summed in that order, when N is not 0. Every rectangle comes from a summed-area table of the
// loaded source (rectangle_sum), so a pixel costs the same whatever its box. The four channels
// of a box go side by side (imaging/channel_quad.h; built also for AVX2 and taken where the
// processor has it), each channel with its own operations in the order above (the same bits).
//
// Loaded pixel: colour widened, times A x (1/max) unless the source is premultiplied, then with
// gamma correction linearised per value (PixelRGB::rec709_decode, not the transfer tables);
// alpha as stored. At 8 bits, and at 16 bits from a premultiplied source, the render first loads
// every value a channel can hold (with every alpha, for a straight source) through that same
// code, and reads its loaded pixels from that table. At float the table's rows are loaded a span
// at a time (LinearLoader: the decode within a unit in the last place of the library's pow, as
// the plain blur's).
// Writing: 8 and 16 bits bring all four to at most max (not a number: max), re-encode the colour
// with gamma correction (PixelRGB::rec709_encode; where the branches overlap, of the mean's two
// encodes the one whose store lies nearer a whole code: rec709_power_preimage), divide by alpha
// (times max) unless the output is premultiplied and where A > 0, then store (store_component:
// clamped to [0, max], not a number 0, truncated but for the rounding noise just below a whole
// code); float limits alpha to at most 1 (not a number: 1), re-encodes, divides likewise,
// keeping every value finite. The encode is bracketed (bracket_rec709_encodes) and its pow taken
// only where the bracket's ends store apart, so the stores are the library pow's.
//
// The summed-area table holds doubles (32 bytes a pixel): single-precision entries lose whole
// codes once sums pass 2^24 (a white 8-bit frame past some 66,000 pixels), so large frames
// would blur a flat area into visible steps near their last rows and columns; in double a
// uniform 8- or 16-bit frame of 3840 x 2160 stays uniform within a code for every box. Entry
// T(x, y) is the sum of the loaded pixels of columns 0 .. x and rows 0 .. y, built as in the
// single-threaded loop: along each row a running row sum, T(x, y) = row sum + T(x, y - 1). The
// rows' running sums, then the columns' additions, run on the host's threads; every entry gets
// the loop's additions in the loop's order, so the bits do not depend on the thread count.
// With gamma correction the loaded pixels are also kept, each beside its table entry (another 32
// bytes a pixel, on the entry's cache line), so the four corners of a box cost no pow and
// seldom a cache miss of their own; not where the loaded values come from a table of every
// stored value (below), which gives a corner its bits as cheaply without the second half of the
// frame's memory.
//
// Which pixels: as the plain blur (box_blur_filter.h): the source's size and edges, written only
// where source and output overlap. Progress with pass p of n: the table's rows 0 .. h - 1 as
// 2 h p + y of 2 h n, then output row y as h + 2 h p + y, on the calling thread after each round
// of bands of rows; a status other than ok ends the filter (during the table before any pixel is written).
// Out of memory: nothing written.

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "box_blur_ofx/box_blur_filter_settings.h"
#include "box_blur_ofx/outside_coordinate.h"
#include "box_blur_ofx/transfer_tables.h"
#include "imaging/channel_quad.h"
#include "imaging/color_helpers.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"
#include "imaging/quorvane_filter.h"
#include "imaging/rec709_transfer.h"

// A summed-area table of width x height entries of four doubles (R, G, B, A), row 0 first, an
// entry every `stride` doubles (the filter keeps the loaded pixel in the four after its entry).
struct SummedAreaTable {
    const double* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 4;

    // Entry (x, y) with x in [-1, width), y in [-1, height); -1 on either axis is zero.
    const double* entry(std::int64_t x, std::int64_t y) const
    {
        return data + stride * (y * width + x);
    }
};

// The box of one output pixel: columns (ix0, ix1] and rows (iy0, iy1] whole, the lines ix0,
// ix1 + 1, iy0 and iy1 + 1 weighted wl, wr, wt and wb.
struct MaskedBox {
    std::int64_t ix0, ix1, iy0, iy1;
    double wl, wr, wt, wb;
};

template <class View>
class MaskedBoxBlurFilter : public QuorvaneFilter {
public:
    using Pixel = typename View::pixel_type;
    using Component = typename Pixel::component;
    using Arith = ArithPixelOf<Pixel>;
    static constexpr int Max = Pixel::max_value;

    MaskedBoxBlurFilter(QuorvaneHost& host, View source, View output, View offset_layer,
                        const BoxBlurFilterSettings& settings)
        : QuorvaneFilter(host), source_(source), output_(output), layer_(offset_layer),
          settings_(settings)
    {
    }

    int render(int pass, int passes) override;

    // Writes into sums (R, G, B, A) the sum of the loaded pixels over the columns c with
    // x1 < c <= x2 and the rows r with y1 < r <= y2, each index read through the edge modes
    // (mode_x with w, mode_y with h), and returns their number, (x2 - x1) (y2 - y1), inside the
    // image or not. x1 <= x2 and y1 <= y2; an empty range gives zero sums and 0. Beyond the image
    // the ranges fold into at most four runs a side (fold_outside_range), so a call reads at most
    // 64 entries however far outside the box lies.
    static std::int64_t rectangle_sum(const SummedAreaTable& table, double* sums, int mode_x,
                                      int mode_y, std::int64_t x1, std::int64_t x2,
                                      std::int64_t y1, std::int64_t y2, int w, int h);

    // The half-extents of the last render's boxes at full strength, in pixels.
    double radius_x() const { return radius_x_; }
    double radius_y() const { return radius_y_; }

private:
    static constexpr int column_block = 64;
    static constexpr int row_block = 16;
    // Pixels whose means are finished together: a row of an output tile.
    static constexpr int write_span = 32;
    static constexpr int tile_columns = write_span;
    // Rows of an output band (and of its tiles), and of a round of bands between two progress
    // reports. A tile's boxes read the table rows and columns about their own, a radius on each
    // side: tall tiles share more of them with the next tile along the band, and at 32 x 64 the
    // entries a tile reads at a radius of 50 still fit a core's 2 MiB cache.
    static constexpr int band_rows = 64;
    static constexpr int round_rows = 4 * band_rows;
    // Boxes whose table entries are fetched ahead of the one being summed.
    static constexpr int prefetch_ahead = 4;

    void load(const Pixel& p, double* out) const;
    // load, or the loaded colours from decoded_ where it is set (the same bits).
    void load_pixel(const Pixel& p, double* out) const;
    void table_row(double* table, std::int64_t y) const;
    void table_columns(double* table, int x0, int x1) const;
    // The box of output pixel (x, y), its entries fetched ahead into the cache, and its mean
    // (four doubles into mean).
    QV_QUAD_INLINE MaskedBox box_of(std::int64_t x, std::int64_t y) const;
    QV_QUAD_INLINE void prefetch(const SummedAreaTable& table, const MaskedBox& box) const;
    // The means of the boxes of output pixels x0 .. x0 + count - 1 of row y into means (4
    // doubles each): the boxes first (into boxes), so the entries of a few boxes ahead are
    // fetched while one is summed; the four channels side by side in a quad
    // (imaging/channel_quad.h), in the build for AVX2 where the processor has it.
    void box_means(const SummedAreaTable& table, std::int64_t x0, std::int64_t y, int count,
                   MaskedBox* boxes, double* means) const;
    template <class Quad>
    QV_QUAD_INLINE void box_means_with(const SummedAreaTable& table, std::int64_t x0,
                                       std::int64_t y, int count, MaskedBox* boxes,
                                       double* means) const;
#if QV_WIDE_CHANNEL_QUAD
    __attribute__((target("avx2"))) void box_means_wide(const SummedAreaTable& table,
                                                        std::int64_t x0, std::int64_t y,
                                                        int count, MaskedBox* boxes,
                                                        double* means) const;
#endif
    template <class Quad>
    QV_QUAD_INLINE void box_mean(const SummedAreaTable& table, const MaskedBox& box,
                                 double* mean) const;
    // Finishes and stores `count` means (4 doubles each).
    void write_means(Pixel* target, const double* means, int count) const;
    void write_encoded(Pixel* target, const double* means, int count) const;
    // The loaded source pixel at (x, y), read through the edge modes.
    QV_QUAD_INLINE const double* loaded_pixel(const SummedAreaTable& table, std::int64_t x,
                                              std::int64_t y,
                               double* scratch) const;

    View source_;
    View output_;
    View layer_;
    BoxBlurFilterSettings settings_;
    double radius_x_ = 0.0;
    double radius_y_ = 0.0;
    // Doubles an entry of the table takes: 8 with gamma correction (unless decoded_ gives the
    // loaded pixels), the loaded pixel after the sums, so a box's corner pixels share the cache
    // lines of the entries it reads; else 4.
    int stride_ = 4;
    // With gamma correction at 8 bits, and at 16 bits for a premultiplied source, the loaded
    // colour of every stored value (and alpha, for a straight source: entry a x (Max + 1) + c),
    // each made by load itself, so the table gives its bits; else null.
    const double* decoded_ = nullptr;
    // The loads at float with gamma correction, a row's span at a time.
    LinearLoader<Pixel> loader_{nullptr, false, false};
};

template <class View>
std::int64_t MaskedBoxBlurFilter<View>::rectangle_sum(const SummedAreaTable& table, double* sums,
                                                      int mode_x, int mode_y, std::int64_t x1,
                                                      std::int64_t x2, std::int64_t y1,
                                                      std::int64_t y2, int w, int h)
{
    sums[0] = sums[1] = sums[2] = sums[3] = 0.0;
    if (x1 >= x2 || y1 >= y2)
        return 0;
    // The part inside the image: four entries, the lower bounds exclusive.
    auto inside = [&table](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
                           double* out) {
        static const double zero[4] = {0.0, 0.0, 0.0, 0.0};
        const double* bd = table.entry(b, d);
        const double* ad = a < 0 ? zero : table.entry(a, d);
        const double* bc = c < 0 ? zero : table.entry(b, c);
        const double* ac = a < 0 || c < 0 ? zero : table.entry(a, c);
        for (int i = 0; i < 4; ++i)
            out[i] = bd[i] - ad[i] - bc[i] + ac[i];
    };
    const std::int64_t count = (x2 - x1) * (y2 - y1);
    if (x1 >= -1 && x2 < w && y1 >= -1 && y2 < h) {
        inside(x1, x2, y1, y2, sums);
        return count;
    }
    const FoldedRange columns = fold_outside_range(x1 + 1, x2, w, mode_x);
    const FoldedRange rows = fold_outside_range(y1 + 1, y2, h, mode_y);
    for (int j = 0; j < rows.size; ++j)
        for (int i = 0; i < columns.size; ++i) {
            const OutsideRun& c = columns.runs[i];
            const OutsideRun& r = rows.runs[j];
            double part[4];
            inside(c.first - 1, c.last, r.first - 1, r.last, part);
            const double times = c.count * r.count;
            for (int k = 0; k < 4; ++k)
                sums[k] = part[k] * times + sums[k];
        }
    return count;
}

template <class View>
int MaskedBoxBlurFilter<View>::render(int pass, int passes)
{
    set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    radius_x_ = (1.0 / settings_.pixel_scale_x) * settings_.radius_x;
    radius_y_ = (1.0 / settings_.pixel_scale_y) * settings_.radius_y;

    const int w = source_.width;
    const int h = source_.height;
    const OutputWindow window = output_window(source_, output_);
    if (window.empty())
        return ok;

    const bool by_value = Max != 1 && settings_.gamma_correction &&
                          (Max == 255 || source_.premultiplied);
    stride_ = settings_.gamma_correction && !by_value ? 8 : 4;
    HostBuffer<double> table(host, stride_ * std::int64_t(w) * h);
    const std::int64_t values = std::int64_t(Max) + 1;
    const std::int64_t alphas = source_.premultiplied ? 1 : values;
    HostBuffer<double> decoded(host, by_value ? alphas * values : 0);
    if (!table || (by_value && !decoded))
        return host.status_out_of_memory();
    decoded_ = nullptr;
    loader_ = LinearLoader<Pixel>(nullptr, source_.premultiplied, settings_.gamma_correction,
                                  TransferPowers::span);
    if (by_value) {
        double* entries = decoded.data();
        const int status = run_item_chunks(host, alphas * values, 4096,
                                           [&](std::int64_t first, std::int64_t end) {
            for (std::int64_t i = first; i < end; ++i) {
                Pixel p;
                p.r = static_cast<Component>(i % values);
                p.g = p.b = 0;
                p.a = static_cast<Component>(source_.premultiplied ? Max : i / values);
                double v[4];
                load(p, v);
                entries[i] = v[0];
            }
        });
        if (status != ok)
            return status;
        decoded_ = entries;
    }

    // The table: each row's running sum (rows on any thread), then T(x, y) = row sum +
    // T(x, y - 1) down each column (blocks of columns on any thread).
    double* sums = table.data();
    int status = run_item_chunks(host, h, row_block, [&](std::int64_t first, std::int64_t end) {
        for (std::int64_t y = first; y < end; ++y)
            table_row(sums, y);
    });
    if (status == ok)
        status = run_item_chunks(host, w, column_block, [&](std::int64_t x0, std::int64_t x1) {
            table_columns(sums, int(x0), int(x1));
        });
    const std::int64_t total = 2 * std::int64_t(h) * passes;
    const std::int64_t base = 2 * std::int64_t(h) * pass;
    if (status == ok)
        status = report_lines(host, 0, h, base, total);
    if (status != ok)
        return status;

    const SummedAreaTable view{sums, w, h, stride_};
    // The output in bands of rows, each band in tiles of neighbouring columns, one tile a
    // thread: a box reads the table rows and columns around its pixel, so a tile's pixels share
    // most of what they read and it stays in the processor's cache, however far apart the rows
    // of one box lie.
    // A round between two progress reports holds several bands, so the threads meet less often
    // (a thread the system holds back delays only its own tiles until then); its tiles go out
    // band by band, neighbours in a band at about the same time.
    const std::int64_t tiles = (window.x_end - window.x_begin + tile_columns - 1) / tile_columns;
    for (std::int64_t r0 = 0; r0 < window.y_end; r0 += round_rows) {
        const std::int64_t r1 = std::min(window.y_end, r0 + round_rows);
        const std::int64_t bands = (r1 - r0 + band_rows - 1) / band_rows;
        status = run_item_chunks(host, bands * tiles, 1, [&](std::int64_t item, std::int64_t end) {
            double means[4 * tile_columns];
            MaskedBox boxes[tile_columns];
            for (; item < end; ++item) {
                const std::int64_t y0 = r0 + (item / tiles) * band_rows;
                const std::int64_t y1 = std::min(r1, y0 + band_rows);
                const std::int64_t x0 = window.x_begin + (item % tiles) * tile_columns;
                const int count = int(std::min<std::int64_t>(tile_columns, window.x_end - x0));
                for (std::int64_t y = std::max(y0, window.y_begin); y < y1; ++y) {
                    box_means(view, x0, y, count, boxes, means);
                    write_means(output_.row(y + window.offset_y) + window.offset_x + x0, means,
                                count);
                }
            }
        });
        if (status == ok)
            status = report_lines(host, r0, r1, std::int64_t(h) + base, total);
        if (status != ok)
            return status;
    }
    return status;
}

template <class View>
void MaskedBoxBlurFilter<View>::load(const Pixel& p, double* out) const
{
    Arith v;
    v.assign_rgb(p);
    v.a = static_cast<double>(p.a);
    if (!source_.premultiplied)
        v.premultiply();
    if (settings_.gamma_correction)
        v.rec709_decode();
    out[0] = v.r;
    out[1] = v.g;
    out[2] = v.b;
    out[3] = v.a;
}

template <class View>
inline void MaskedBoxBlurFilter<View>::load_pixel(const Pixel& p, double* out) const
{
    if constexpr (Max != 1) {
        if (decoded_ != nullptr) {
            const std::int64_t values = std::int64_t(Max) + 1;
            const double* column = decoded_ + (source_.premultiplied ? 0 : p.a * values);
            out[0] = column[p.r];
            out[1] = column[p.g];
            out[2] = column[p.b];
            out[3] = double(p.a);
            return;
        }
    }
    load(p, out);
}

template <class View>
void MaskedBoxBlurFilter<View>::table_row(double* table, std::int64_t y) const
{
    const std::int64_t w = source_.width;
    const int stride = stride_;
    const bool keep = stride == 8;
    const Pixel* pixels = source_.row(y);
    double* row = table + stride * w * y;
    double sum[4] = {0.0, 0.0, 0.0, 0.0};
    auto add = [&](std::int64_t x, const double* v) {
        double* entry = row + stride * x;
        for (int i = 0; i < 4; ++i) {
            sum[i] = sum[i] + v[i];
            entry[i] = sum[i];
        }
        if (keep)
            std::copy(v, v + 4, entry + 4);
    };
    if constexpr (Max == 1) {
        if (settings_.gamma_correction) {
            // The float decode's powers a span at a time (LinearLoader, within a unit in the
            // last place of the library's pow).
            constexpr int span = 256;
            double loaded[4 * span];
            for (std::int64_t x0 = 0; x0 < w; x0 += span) {
                const int n = int(std::min<std::int64_t>(span, w - x0));
                loader_.load_row(pixels + x0, n, loaded);
                for (int k = 0; k < n; ++k)
                    add(x0 + k, loaded + 4 * k);
            }
            return;
        }
    }
    for (std::int64_t x = 0; x < w; ++x) {
        double v[4];
        load_pixel(pixels[x], v);
        add(x, v);
    }
}

template <class View>
void MaskedBoxBlurFilter<View>::table_columns(double* table, int x0, int x1) const
{
    const std::int64_t w = source_.width;
    const int stride = stride_;
    for (std::int64_t y = 1; y < source_.height; ++y) {
        double* row = table + stride * w * y;
        const double* above = row - stride * w;
        for (std::int64_t x = x0; x < x1; ++x)
            for (int i = 0; i < 4; ++i)
                row[stride * x + i] = row[stride * x + i] + above[stride * x + i];
    }
}

template <class View>
QV_QUAD_INLINE const double* MaskedBoxBlurFilter<View>::loaded_pixel(
    const SummedAreaTable& table, std::int64_t x, std::int64_t y, double* scratch) const
{
    const bool inside = x >= 0 && x < source_.width && y >= 0 && y < source_.height;
    const std::int64_t column =
        inside ? x : outside_index(x, source_.width, settings_.outside_x);
    const std::int64_t row = inside ? y : outside_index(y, source_.height, settings_.outside_y);
    if (stride_ == 8)
        return table.entry(column, row) + 4;
    load_pixel(source_.row(row)[column], scratch);
    return scratch;
}

template <class View>
QV_QUAD_INLINE MaskedBox MaskedBoxBlurFilter<View>::box_of(std::int64_t x, std::int64_t y) const
{
    double m = 0.0;
    const std::int64_t lx = x + (std::int64_t(source_.x) - layer_.x);
    const std::int64_t ly = y + (std::int64_t(source_.y) - layer_.y);
    if (lx >= 0 && lx < layer_.width && ly >= 0 && ly < layer_.height)
        m = offset_layer_value(layer_.row(ly)[lx], settings_.offset_channel);
    const double d = std::fabs(m - settings_.focus);
    const double hx = limited_box_radius(radius_x_ * d);
    const double hy = limited_box_radius(d * radius_y_);

    const double x_lo = double(x) - hx;
    const double x_hi = double(x) + hx;
    const double y_lo = double(y) - hy;
    const double y_hi = double(y) + hy;
    const std::int64_t ix0 = static_cast<std::int64_t>(std::floor(x_lo));
    const std::int64_t ix1 = static_cast<std::int64_t>(std::floor(x_hi));
    const std::int64_t iy0 = static_cast<std::int64_t>(std::floor(y_lo));
    const std::int64_t iy1 = static_cast<std::int64_t>(std::floor(y_hi));
    const double wl = (double(ix0) - x_lo) + 1.0;
    const double wr = x_hi - double(ix1);
    const double wt = (double(iy0) - y_lo) + 1.0;
    const double wb = y_hi - double(iy1);
    return MaskedBox{ix0, ix1, iy0, iy1, wl, wr, wt, wb};
}

template <class View>
QV_QUAD_INLINE void MaskedBoxBlurFilter<View>::prefetch(const SummedAreaTable& table,
                                                        const MaskedBox& box) const
{
    if (!(box.ix0 >= 1 && box.ix1 + 1 < table.width && box.iy0 >= 1 &&
          box.iy1 + 1 < table.height))
        return;
    // The four rows' entries at the four columns, each row's address formed once.
    const std::int64_t rows[4] = {box.iy0 - 1, box.iy0, box.iy1, box.iy1 + 1};
    const std::int64_t columns[4] = {box.ix0 - 1, box.ix0, box.ix1, box.ix1 + 1};
    for (std::int64_t row : rows) {
        const double* first = table.entry(0, row);
        __builtin_prefetch(first + table.stride * columns[0]);
        __builtin_prefetch(first + table.stride * columns[1]);
        __builtin_prefetch(first + table.stride * columns[2]);
        __builtin_prefetch(first + table.stride * columns[3]);
    }
}

// The four sums of a table entry or a loaded pixel as a quad.
template <class Quad>
QV_QUAD_INLINE Quad entry_quad(const double* entry)
{
    return Quad::load(entry);
}

// Entries (x2, y2) - (x1, y2) - (x2, y1) + (x1, y1), as rectangle_sum forms a rectangle inside
// the image.
template <class Quad>
QV_QUAD_INLINE Quad table_rectangle(const SummedAreaTable& table, std::int64_t x1,
                                    std::int64_t x2, std::int64_t y1, std::int64_t y2)
{
    return ((entry_quad<Quad>(table.entry(x2, y2)) - entry_quad<Quad>(table.entry(x1, y2))) -
            entry_quad<Quad>(table.entry(x2, y1))) +
           entry_quad<Quad>(table.entry(x1, y1));
}

template <class View>
template <class Quad>
QV_QUAD_INLINE void MaskedBoxBlurFilter<View>::box_mean(const SummedAreaTable& table,
                                                        const MaskedBox& box,
                                                        double* mean) const
{
    const int w = source_.width;
    const int h = source_.height;
    const int mode_x = settings_.outside_x;
    const int mode_y = settings_.outside_y;
    const std::int64_t ix0 = box.ix0;
    const std::int64_t ix1 = box.ix1;
    const std::int64_t iy0 = box.iy0;
    const std::int64_t iy1 = box.iy1;
    const double wl = box.wl;
    const double wr = box.wr;
    const double wt = box.wt;
    const double wb = box.wb;

    // Each step acc = weight x part + acc, channel by channel.
    Quad acc;
    const double k0 = double((ix1 - ix0) * (iy1 - iy0));
    const double k1 = double(iy1 - iy0);
    const double k2 = k1;
    const double k3 = double(ix1 - ix0);
    const double k4 = k3;
    if (ix0 >= 1 && ix1 + 1 < w && iy0 >= 1 && iy1 + 1 < h) {
        // The box and its edge lines inside the image, as almost every box of a moderate
        // radius is: the five rectangles from the twelve entries they share, each formed as
        // rectangle_sum forms it (the same bits).
        acc = table_rectangle<Quad>(table, ix0, ix1, iy0, iy1);
        acc = wl * table_rectangle<Quad>(table, ix0 - 1, ix0, iy0, iy1) + acc;
        acc = wr * table_rectangle<Quad>(table, ix1, ix1 + 1, iy0, iy1) + acc;
        acc = wt * table_rectangle<Quad>(table, ix0, ix1, iy0 - 1, iy0) + acc;
        acc = wb * table_rectangle<Quad>(table, ix0, ix1, iy1, iy1 + 1) + acc;
    } else {
        double part[4];
        rectangle_sum(table, part, mode_x, mode_y, ix0, ix1, iy0, iy1, w, h);
        acc = entry_quad<Quad>(part);
        rectangle_sum(table, part, mode_x, mode_y, ix0 - 1, ix0, iy0, iy1, w, h);
        acc = wl * entry_quad<Quad>(part) + acc;
        rectangle_sum(table, part, mode_x, mode_y, ix1, ix1 + 1, iy0, iy1, w, h);
        acc = wr * entry_quad<Quad>(part) + acc;
        rectangle_sum(table, part, mode_x, mode_y, ix0, ix1, iy0 - 1, iy0, w, h);
        acc = wt * entry_quad<Quad>(part) + acc;
        rectangle_sum(table, part, mode_x, mode_y, ix0, ix1, iy1, iy1 + 1, w, h);
        acc = wb * entry_quad<Quad>(part) + acc;
    }

    // The corners; one of weight 0 is not read. Inside the image a corner's loaded pixel is
    // read where it stands (beside its table entry, or loaded from the source).
    const std::int64_t corner_x[4] = {ix0, ix1 + 1, ix0, ix1 + 1};
    const std::int64_t corner_y[4] = {iy0, iy0, iy1 + 1, iy1 + 1};
    const double corner_weight[4] = {wl * wt, wt * wr, wl * wb, wr * wb};
    const bool inside = ix0 >= 0 && ix1 + 1 < w && iy0 >= 0 && iy1 + 1 < h;
    for (int c = 0; c < 4; ++c) {
        if (corner_weight[c] == 0.0)
            continue;
        double scratch[4];
        const double* v;
        if (inside && stride_ == 8) {
            v = table.entry(corner_x[c], corner_y[c]) + 4;
        } else if (inside) {
            load_pixel(source_.row(corner_y[c])[corner_x[c]], scratch);
            v = scratch;
        } else {
            v = loaded_pixel(table, corner_x[c], corner_y[c], scratch);
        }
        acc = corner_weight[c] * entry_quad<Quad>(v) + acc;
    }

    const double n = wl * wb + wt * wr + wl * wt + k4 * wb + k3 * wt + k2 * wr + k1 * wl + k0 +
                     wr * wb;
    if (n != 0.0)
        acc = acc * (1.0 / n);
    acc.store(mean);
}

template <class View>
template <class Quad>
QV_QUAD_INLINE void MaskedBoxBlurFilter<View>::box_means_with(const SummedAreaTable& table,
                                                              std::int64_t x0, std::int64_t y,
                                                              int count, MaskedBox* boxes,
                                                              double* means) const
{
    for (int k = 0; k < count; ++k)
        boxes[k] = box_of(x0 + k, y);
    for (int k = 0; k < count && k < prefetch_ahead; ++k)
        prefetch(table, boxes[k]);
    for (int k = 0; k < count; ++k) {
        if (k + prefetch_ahead < count)
            prefetch(table, boxes[k + prefetch_ahead]);
        box_mean<Quad>(table, boxes[k], means + 4 * k);
    }
}

#if QV_WIDE_CHANNEL_QUAD
template <class View>
__attribute__((target("avx2"))) void MaskedBoxBlurFilter<View>::box_means_wide(
    const SummedAreaTable& table, std::int64_t x0, std::int64_t y, int count, MaskedBox* boxes,
    double* means) const
{
    box_means_with<WideChannelQuad>(table, x0, y, count, boxes, means);
}
#endif

template <class View>
void MaskedBoxBlurFilter<View>::box_means(const SummedAreaTable& table, std::int64_t x0,
                                          std::int64_t y, int count, MaskedBox* boxes,
                                          double* means) const
{
#if QV_WIDE_CHANNEL_QUAD
    if (wide_channel_quads()) {
        box_means_wide(table, x0, y, count, boxes, means);
        return;
    }
#endif
    box_means_with<ChannelQuad>(table, x0, y, count, boxes, means);
}

template <class View>
void MaskedBoxBlurFilter<View>::write_means(Pixel* target, const double* means, int count) const
{
    if (settings_.gamma_correction) {
        write_encoded(target, means, count);
        return;
    }
    for (int k = 0; k < count; ++k) {
        const double* acc = means + 4 * k;
        Pixel& pixel = target[k];
        Arith p;
        p.r = acc[0];
        p.g = acc[1];
        p.b = acc[2];
        p.a = acc[3];
        if constexpr (Max == 1) {
            if (!(p.a <= 1.0))
                p.a = 1.0;
            if (!output_.premultiplied)
                p.unpremultiply();
            pixel.r = store_component<float>(p.r);
            pixel.g = store_component<float>(p.g);
            pixel.b = store_component<float>(p.b);
            pixel.a = store_component<float>(p.a);
        } else {
            for (double* c : {&p.r, &p.g, &p.b, &p.a})
                if (!(*c <= Max))
                    *c = Max;
            if (settings_.gamma_correction)
                p.rec709_encode();
            if (!output_.premultiplied)
                p.unpremultiply();
            pixel.r = store_component<Component>(p.r);
            pixel.g = store_component<Component>(p.g);
            pixel.b = store_component<Component>(p.b);
            pixel.a = store_component<Component>(p.a);
        }
    }
}

// With gamma correction: the encode bracketed (imaging/rec709_transfer.h), the library's pow
// taken only where the bracket's ends store apart; the store itself as in write_means (8 and 16
// bits: colours and alpha first brought to at most max, the power taken of c / max).
template <class View>
void MaskedBoxBlurFilter<View>::write_encoded(Pixel* target, const double* means, int count) const
{
    constexpr double inverse = Arith::inverse_full_scale;
    double fractions[4 * write_span] = {};
    double low[4 * write_span];
    double high[4 * write_span];
    float stored[4 * write_span];
    unsigned char undecided[write_span];
    if constexpr (Max == 1) {
        // The stores decided together, the factor 1 / alpha where the output is divided.
        double factors[write_span] = {};
        for (int k = 0; k < count; ++k) {
            const double a = means[4 * k + 3] <= 1.0 ? means[4 * k + 3] : 1.0;
            factors[k] = !output_.premultiplied && a > 0.0 ? 1.0 / a : 1.0;
        }
        store_rec709_encodes(means, factors, -double(FLT_MAX), stored, undecided, count);
    } else {
        for (int j = 0; j < 4 * count; ++j) {
            const double c = means[j] <= Max ? means[j] : double(Max);
            fractions[j] = (j & 3) == 3 ? 0.0 : c * inverse;
        }
        bracket_rec709_encodes(fractions, low, high, 4 * count);
    }
    for (int k = 0; k < count; ++k) {
        const double* mean = means + 4 * k;
        double a = mean[3];
        if constexpr (Max == 1) {
            if (!(a <= 1.0))
                a = 1.0;
            const bool divide = !output_.premultiplied && a > 0.0;
            const double f = 1.0 / a;
            auto store = [divide, f](double c) {
                return store_component<float>(divide ? c * f : c);
            };
            const float* c = stored + 4 * k;
            Pixel& pixel = target[k];
            pixel.r = undecided[k] & 1 ? store(rec709_encode(mean[0])) : c[0];
            pixel.g = undecided[k] & 2 ? store(rec709_encode(mean[1])) : c[1];
            pixel.b = undecided[k] & 4 ? store(rec709_encode(mean[2])) : c[2];
            pixel.a = store_component<float>(a);
        } else {
            if (!(a <= Max))
                a = Max;
            const bool divide = !output_.premultiplied && a > 0.0;
            const double f = Arith::full_scale / a;
            auto store = [divide, f](double c) {
                return store_component<Component>(divide ? c * f : c);
            };
            // The encode of one colour as the arithmetic pixel forms it (on the linear branch,
            // from c itself, no pow).
            auto exact = [a, mean](int i) {
                Arith p;
                p.r = mean[i] <= Max ? mean[i] : double(Max);
                p.g = p.b = 0.0;
                p.a = a;
                p.rec709_encode();
                return p.r;
            };
            // Where the branches overlap a mean below 0.018 also decodes from the power branch;
            // the store keeps the encode nearer a whole code, as the tables' encode does, so a
            // code's own decoded value gives the code back. At 8 bits no code decodes into the
            // overlap (20 below it, 21 above), so the linear branch alone gives every code back
            // there and keeps its bits.
            auto linear_branch = [&](int i) {
                const double linear = exact(i);
                double power;
                if (Max == 255 || !rec709_power_preimage(fractions[4 * k + i], power))
                    return linear;
                power = Arith::full_scale * power;
                const double scale = divide ? f : 1.0;
                return rec709_code_distance(power, scale) < rec709_code_distance(linear, scale)
                           ? power
                           : linear;
            };
            Component c[3];
            for (int i = 0; i < 3; ++i) {
                if (!(fractions[4 * k + i] >= rec709_linear_threshold)) {
                    c[i] = store(linear_branch(i));
                    continue;
                }
                c[i] = store(Arith::full_scale * low[4 * k + i]);
                if (c[i] != store(Arith::full_scale * high[4 * k + i]))
                    c[i] = store(exact(i));
            }
            Pixel& pixel = target[k];
            pixel.r = c[0];
            pixel.g = c[1];
            pixel.b = c[2];
            pixel.a = store_component<Component>(a);
        }
    }
}
