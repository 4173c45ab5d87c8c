#pragma once
// FakeResolutionFilter: the mosaic plane's pass. It averages the source within the tiles of a grid
// laid on the virtual plane and writes every output pixel as the blend of its source pixel with
// the means of the tiles its sub-samples land in.
//
// The frame is the source image: the camera, the plane and the tile grid (one cell per source
// pixel, w x h, cell (c, r) holding tile (c - w / 2, r - h / 2)) are measured on it, so an output
// image that covers only part of the frame (a render window, a tile of a larger render) gets
// exactly the pixels a render of the whole frame has there. Output pixel (x, y) is frame pixel
// (x + output.x - source.x, y + output.y - source.y); where that lies outside the source, its
// source pixel S is transparent black. Nothing is read outside an image.
//
// Driver (render without offset layer, render_offset with one), pass and passes placing its
// progress in the caller's sequence:
//   1. The tile grid, w x h cells of five doubles (r, g, b, a, weight; TileSums, 40 bytes, the
//      byte count in 64 bits) from the host; none: status_out_of_memory, the output untouched.
//      Its rows are cleared as the accumulate pass first adds into them; cells of other rows
//      have weight 0.
//   2. Accumulate: every sample of every frame pixel that lands in a cell adds the pixel's
//      channels and 1 to the cell's weight, in the channel units of the depth, premultiplied or
//      not as stored (tile_accumulation.h: runs of samples summed in double, added into the
//      cell's double sums in an order fixed by the frame and the settings; no lock, the same
//      bits on any number of threads). A cell's float sums and weight are its double ones
//      rounded once. With N >= 3, a pixel whose four corner samples land in one cell counts all
//      its samples there (corner_cell). Each pixel's one cell, when it has one, is kept for
//      step 3.
//   3. Average, in row chunks on the host's threads: for every output pixel (a pixel kept with
//      one cell takes it for all its samples unmapped), with N x N sub-samples in the order
//      j outer, i inner, hits counts the samples that land in a cell of non-zero weight (a cell
//      no frame pixel reached, which only a pixel outside the source can meet, is a miss, never
//      a division by zero) and each sum gains the cell's channel times 1 / weight in double;
//      then per channel out = S + (sum / hits - S) x hits / (N N) (the sum term 0 without hits),
//      stored rounded to float, or truncated at 8 and 16 bits with a tile mean above full scale
//      clamped. A pixel whose samples all miss keeps S.
//   The grid goes back to the host on every path; the first failing status is returned.
//
// Offset layer (render_offset): each frame pixel reads the layer pixel at its place in the shared
// frame, clamped into the layer, and takes the offset value v = (c x "offset scale") x alpha x
// (R + G + B) (c = 1 / (3 x 255^2), 1 / (3 x 65535^2) or 1/3; at float the sum (G + R) + B in
// single precision), which changes its turn of the plane (MosaicPlaneMapping::turn_for). Both
// steps read the layer at the same frame position, so they map every pixel alike. A layer without
// pixels is no layer: the caller runs render instead.
//
// Progress counts the frame's rows (accumulate) and then the output's (average), after each row.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "framework/log_file.h"
#include "imaging/channel_quad.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"
#include "imaging/quorvane_filter.h"
#include "mosaic_plane_ofx/mosaic_plane_mapping.h"
#include "mosaic_plane_ofx/tile_accumulation.h"

// The constant c of the offset value for each depth, and the colour sum it multiplies.
template <class Pixel>
struct OffsetValue;

template <>
struct OffsetValue<Pixel8> {
    static constexpr double constant = 5.126233499935922e-6;  // 1 / (3 x 255 x 255)
    static double sum(const Pixel8& p) { return static_cast<double>(int(p.r) + p.g + p.b); }
};
template <>
struct OffsetValue<Pixel16> {
    static constexpr double constant = 7.761258308128695e-11;  // 1 / (3 x 65535 x 65535)
    static double sum(const Pixel16& p) { return static_cast<double>(int(p.r) + p.g + p.b); }
};
template <>
struct OffsetValue<PixelFloat> {
    static constexpr double constant = 1.0 / 3.0;
    static double sum(const PixelFloat& p) { return static_cast<double>((p.g + p.r) + p.b); }
};

template <class C_Image, class C_Output>
class FakeResolutionFilter : public QuorvaneFilter {
public:
    using Pixel = typename C_Image::pixel_type;
    using FloatSums = AccumPixelOf<Pixel>;  // a cell's sums as floats (the weight unused)
    using Arith = ArithPixelOf<Pixel>;

    // `source` and `output` must be valid views, or not valid with null data (no pixels);
    // `offset_layer` is used by render_offset only.
    FakeResolutionFilter(QuorvaneHost& host, C_Image source, C_Output output, C_Image offset_layer,
                         const MosaicPlaneSettings& settings)
        : QuorvaneFilter(host), source_(usable(source)), output_(usable(output)),
          offset_layer_(usable(offset_layer)),
          mapping_(settings, source_.width, source_.height),
          output_dx_(std::int64_t(output_.x) - source_.x),
          output_dy_(std::int64_t(output_.y) - source_.y)
    {
    }

    int render(int pass, int passes) override
    {
        LogScope log("FakeResolutionFilter<C_Image, C_Output>::render()\n");
        return run<PlainTurns>(pass, passes, &FakeResolutionFilter::average_chunk);
    }

    int render_offset(int pass, int passes)
    {
        LogScope log("FakeResolutionFilter<C_Image, C_Output>::render_offset()\n");
        if (offset_layer_.empty())
            return render(pass, passes);
        return run<LayerTurns>(pass, passes, &FakeResolutionFilter::average_offset_chunk);
    }

    // The average pass over output rows, chunk thread_index of thread_iterations.
    virtual int average_chunk(int thread_index, int thread_iterations, int threadID)
    {
        PlainTurns turns(*this);
        return average_rows(turns, thread_index, thread_iterations, threadID);
    }
    virtual int average_offset_chunk(int thread_index, int thread_iterations, int threadID)
    {
        LayerTurns turns(*this);
        return average_rows(turns, thread_index, thread_iterations, threadID);
    }

    const MosaicPlaneMapping& mapping() const { return mapping_; }

private:
    // A view that cannot be read has no pixels.
    template <class View>
    static View usable(View view)
    {
        if (!view.valid || view.data == nullptr || view.width <= 0 || view.height <= 0)
            return View{};
        return view;
    }

    // Every pixel turns the plane as the frame does.
    class PlainTurns {
    public:
        static constexpr bool varies = false;
        explicit PlainTurns(const FakeResolutionFilter& filter) : turn_(filter.mapping_.turn()) {}
        const PlaneTurn& at(std::int64_t, std::int64_t) const { return turn_; }

    private:
        const PlaneTurn& turn_;
    };

    // Each pixel's turn from its offset value; the last one is kept, since neighbours often share
    // a value.
    class LayerTurns {
    public:
        static constexpr bool varies = true;
        explicit LayerTurns(const FakeResolutionFilter& filter)
            : filter_(filter), turn_(filter.mapping_.turn())
        {
        }
        const PlaneTurn& at(std::int64_t x, std::int64_t y)
        {
            const double v = filter_.offset_value(x, y);
            if (!(v == last_v_)) {
                turn_ = filter_.mapping_.turn_for(v);
                last_v_ = v;
            }
            return turn_;
        }

    private:
        const FakeResolutionFilter& filter_;
        PlaneTurn turn_;
        double last_v_ = std::numeric_limits<double>::quiet_NaN();
    };

    // The offset value of frame pixel (x, y).
    double offset_value(std::int64_t x, std::int64_t y) const
    {
        const C_Image& l = offset_layer_;
        const std::int64_t lx = std::clamp<std::int64_t>(x + source_.x - l.x, 0, l.width - 1);
        const std::int64_t ly = std::clamp<std::int64_t>(y + source_.y - l.y, 0, l.height - 1);
        const Pixel& p = l.pixel(lx, ly);
        return ((OffsetValue<Pixel>::constant * mapping_.settings().offset_scale) *
                static_cast<double>(p.a)) *
               OffsetValue<Pixel>::sum(p);
    }

    template <class Turns>
    int run(int pass, int passes, int (FakeResolutionFilter::*average)(int, int, int))
    {
        set_pass(pass, passes);
        QuorvaneHost& host = this->host();
        const int ok = host.status_ok();
        if (output_.empty())
            return ok;
        if (source_.empty())
            return average_pass(average);  // no tiles: every pixel keeps S
        HostBuffer<TileSums> grid(host, std::int64_t(source_.width) * source_.height);
        HostBuffer<unsigned char> rows_in_use(host, source_.height);
        HostBuffer<TileCell> pixel_cells(host, std::int64_t(source_.width) * source_.height);
        if (!grid || !rows_in_use || !pixel_cells)
            return host.status_out_of_memory();
        std::memset(rows_in_use.data(), 0, std::size_t(source_.height));
        rows_in_use_ = rows_in_use.data();
        pixel_cells_ = pixel_cells.data();
        // The plain turn's sample columns, the same for every row: worked out once when the
        // table is small; without it each pixel works out its own.
        const std::int64_t table_size = std::int64_t(source_.width) * mapping_.antialias();
        HostBuffer<SampleColumn> column_table(
            host, !Turns::varies && table_size <= max_column_table ? table_size : 0);
        if (column_table) {
            for (std::int64_t c = 0; c < table_size; ++c)
                column_table.data()[c] = mapping_.sample_column(
                    mapping_.turn(), mapping_.column_ray(mapping_.sample_position(
                                         c / mapping_.antialias(), int(c % mapping_.antialias()))));
            column_table_ = column_table.data();
        }
        // The plain turn's first and last sample column of every frame pixel, part by part,
        // for the accumulate pass's vector loop.
        const std::int64_t lane_parts = std::int64_t(source_.width) * lane_column_parts;
        HostBuffer<double> lane_columns(host, Turns::varies ? 0 : lane_parts);
        if (lane_columns) {
            double* base = lane_columns.data();
            const std::int64_t w = source_.width;
            first_columns_ = SampleColumnLanes{base, base + w, base + 2 * w, base + 3 * w};
            last_columns_ =
                SampleColumnLanes{base + 4 * w, base + 5 * w, base + 6 * w, base + 7 * w};
            const int last = mapping_.antialias() - 1;
            for (std::int64_t x = 0; x < w; ++x) {
                first_columns_.set(x, mapping_.sample_column(
                                          mapping_.turn(),
                                          mapping_.column_ray(mapping_.sample_position(x, 0))));
                last_columns_.set(x, mapping_.sample_column(
                                         mapping_.turn(),
                                         mapping_.column_ray(mapping_.sample_position(x, last))));
            }
            lane_columns_ = true;
        }
        grid_ = TileGrid{grid.data(), source_.width, source_.height};
        int status = accumulate<Turns>();
        if (status == ok)
            status = average_pass(average);
        grid_ = TileGrid{};
        rows_in_use_ = nullptr;
        pixel_cells_ = nullptr;
        column_table_ = nullptr;
        lane_columns_ = false;
        return status;
    }

    int average_pass(int (FakeResolutionFilter::*average)(int, int, int))
    {
        int chunks = 1;
        const int status = host().thread_count(&chunks, output_.height);
        if (status != host().status_ok())
            return status;
        return iterate_chunks(*this, chunks, average);
    }

    // The accumulate pass: every frame row through map_row into the grid.
    template <class Turns>
    int accumulate()
    {
        struct RowPass {
            FakeResolutionFilter& filter;
            std::int64_t rows() const { return filter.source_.height; }
            int map_row(std::int64_t row, RowPosition& from, TileRunSink& sink, int threadID)
            {
                Turns turns(filter);
                return filter.map_row(turns, row, from, sink, threadID);
            }
        } pass{*this};
        TileAccumulation sums(host(), grid_, rows_in_use_, source_.height);
        return sums.run(pass);
    }

    // Progress over the frame's rows (accumulate) and then the output's (average).
    std::int64_t progress_steps() const { return std::int64_t(source_.height) + output_.height; }
    int report(std::int64_t done, int threadID) const
    {
        return step_done(done, progress_steps(), threadID);
    }

    // The runs of frame row y from `from` (tile_accumulation.h), and the summary of every pixel
    // it maps whole: its one cell when all its samples land there, no cell when all miss, else
    // mixed_pixel() (the average pass maps those again).
    //
    // A pixel's samples are mapped in blocks first and then taken in order; a pixel mapped whole
    // into one cell joins or starts a run in one step.
    template <class Turns>
    int map_row(Turns& turns, std::int64_t y, RowPosition& from, TileRunSink& sink, int threadID)
    {
        const std::int64_t samples = mapping_.samples_per_pixel();
        const bool corners_decide = mapping_.antialias() >= corner_rule_antialias;
        RowSamples rows(mapping_, y);
        SampleColumn scratch[mosaic_max_antialias];
        TileCell cells[sample_block];
        // With the plain turn, the samples on the pixels' first and last sample column and row
        // are mapped a run of pixels at a time in vector lanes: at N = 1 and 2 they are all the
        // samples, at N >= 3 the corners.
        const bool lanes = !Turns::varies && lane_columns_;
        CornerCells corners;

        struct Run {
            TileCell cell;
            TileSums sums;
            RowPosition start;
        } open;
        std::int64_t pending = 0;  // samples of the current pixel in the open run
        const C_Image& s = source_;
        for (std::int64_t x = from.x; x < s.width; ++x) {
            const Arith value = load_pixel(s.pixel(x, y));
            const PlaneTurn& turn = turns.at(x, y);
            if (Turns::varies)
                rows.turn(mapping_, turn);
            const SampleColumn* columns = pixel_columns<Turns>(x, turn, scratch);
            const std::int64_t first = x == from.x ? from.sample : 0;
            if (lanes && x >= corners.end)
                corners.map(*this, turn, rows.rows, x);
            // Adds `count` samples of this pixel, from sample `start` on, to `cell`'s run; false
            // when the segment is full.
            auto join = [&](TileCell cell, std::int64_t count, std::int64_t start) {
                if (cell == open.cell) {
                    pending += count;
                    return true;
                }
                add_samples(open.sums, value, pending);
                if (open.cell.hit() && !sink.add(open.cell, open.sums))
                    return false;
                open = Run{cell, TileSums{}, RowPosition{x, start}};
                pending = count;
                return true;
            };
            TileCell pixel_cell;  // the cell of the pixel's first hit
            std::int64_t pixel_hits = 0;
            bool one_cell = first == 0;  // a pixel begun in an earlier segment is not summed up
            TileCell whole;
            if (first == 0 && corners_decide)
                whole = lanes ? corners.whole(x) : corner_cell(turn, columns, rows.rows);
            if (whole.hit()) {
                if (!join(whole, samples, 0)) {
                    from = open.start;
                    return report(y, threadID);
                }
                pixel_cell = whole;
                pixel_hits = samples;
            }
            for (std::int64_t k = whole.hit() ? samples : first; k < samples; k += sample_block) {
                const int count =
                    static_cast<int>(std::min<std::int64_t>(sample_block, samples - k));
                if (lanes && !corners_decide)
                    corners.samples(x, k, count, cells);
                else
                    map_block(turn, columns, rows.rows, k, count, cells);
                if (count == samples && same_cells(cells, count)) {
                    // The whole pixel in one cell (or missing): one step.
                    if (!cells[0].hit())
                        break;
                    if (!join(cells[0], samples, 0)) {
                        from = open.start;
                        return report(y, threadID);
                    }
                    pixel_cell = cells[0];
                    pixel_hits = samples;
                    break;
                }
                for (int c = 0; c < count; ++c) {
                    const TileCell cell = cells[c];
                    if (!cell.hit())
                        continue;
                    if (pixel_hits++ == 0)
                        pixel_cell = cell;
                    else if (cell != pixel_cell)
                        one_cell = false;
                    if (!join(cell, 1, k + c)) {
                        from = open.start;
                        return report(y, threadID);
                    }
                }
            }
            add_samples(open.sums, value, pending);
            pending = 0;
            TileCell& summary = pixel_cells_[y * s.width + x];
            if (!one_cell || (pixel_hits != 0 && pixel_hits != samples))
                summary = mixed_pixel();
            else
                summary = pixel_cell;  // no cell when every sample missed
        }
        if (open.cell.hit() && !sink.add(open.cell, open.sums)) {
            from = open.start;
            return report(y, threadID);
        }
        from = RowPosition::end();
        return report(y, threadID);
    }

    // The cells of the samples on the first and last sample column and row of a run of frame
    // pixels under the plain turn, mapped with map_cells: corner 0 (first column, first row),
    // 1 (last, first), 2 (first, last), 3 (last, last), which at N = 2 are samples 0 .. 3 and at
    // N = 1 all are sample 0 (only corner 0 is mapped).
    static constexpr int lane_column_parts = 8;  // two SampleColumnLanes of four parts
    static constexpr int corner_run = 128;
    struct CornerCells {
        std::int64_t begin = 0;
        std::int64_t end = 0;  // pixels begin .. end - 1 are mapped
        TileCell cells[4][corner_run];

        void map(const FakeResolutionFilter& f, const PlaneTurn& turn, const SampleRow* rows,
                 std::int64_t x)
        {
            const int count =
                static_cast<int>(std::min<std::int64_t>(corner_run, f.source_.width - x));
            const int last = f.mapping_.antialias() - 1;
            map_cells(f.mapping_, turn, rows[0], f.first_columns_, x, count, cells[0]);
            if (last > 0) {
                map_cells(f.mapping_, turn, rows[0], f.last_columns_, x, count, cells[1]);
                map_cells(f.mapping_, turn, rows[last], f.first_columns_, x, count, cells[2]);
                map_cells(f.mapping_, turn, rows[last], f.last_columns_, x, count, cells[3]);
            }
            begin = x;
            end = x + count;
        }
        // corner_cell of pixel x.
        TileCell whole(std::int64_t x) const
        {
            const std::int64_t k = x - begin;
            const TileCell c = cells[0][k];
            if (!c.hit() || cells[1][k] != c || cells[2][k] != c || cells[3][k] != c)
                return TileCell{};
            return c;
        }
        // Samples first .. first + count - 1 of pixel x at N = 1 or 2, as map_block gives them.
        void samples(std::int64_t x, std::int64_t first, int count, TileCell* out) const
        {
            for (int c = 0; c < count; ++c)
                out[c] = cells[first + c][x - begin];
        }
    };

    // With 3 or more sub-samples along each axis, a pixel whose four corner samples land in one
    // cell counts all its samples there unmapped: a tile is a parallelogram on the plane, the
    // pixel's square seen on the plane a convex quadrangle (the plane stays on one side of the
    // eye across a pixel whose corners all meet it), so the corners' cell holds every sample
    // between them. The result, or no cell when the corners do not agree (or N < 3, where the
    // corners are most of the samples).
    static constexpr int corner_rule_antialias = 3;
    TileCell corner_cell(const PlaneTurn& turn, const SampleColumn* columns,
                         const SampleRow* rows) const
    {
        const int last = mapping_.antialias() - 1;
        if (last + 1 < corner_rule_antialias)
            return TileCell{};
        const TileCell c = mapping_.cell(turn, columns[0], rows[0]);
        if (!c.hit() || mapping_.cell(turn, columns[last], rows[0]) != c ||
            mapping_.cell(turn, columns[0], rows[last]) != c ||
            mapping_.cell(turn, columns[last], rows[last]) != c)
            return TileCell{};
        return c;
    }

    // Samples a pixel's loops map at a time.
    static constexpr int sample_block = 64;

    // The cells of samples first .. first + count - 1 of a pixel (sample k is row k / N, column
    // k % N), in order.
    void map_block(const PlaneTurn& turn, const SampleColumn* columns, const SampleRow* rows,
                   std::int64_t first, int count, TileCell* cells) const
    {
        const int n = mapping_.antialias();
        int j = static_cast<int>(first / n);
        int i = static_cast<int>(first % n);
        for (int c = 0; c < count; ++c) {
            cells[c] = mapping_.cell(turn, columns[i], rows[j]);
            if (++i == n) {
                i = 0;
                ++j;
            }
        }
    }

    static bool same_cells(const TileCell* cells, int count)
    {
        for (int c = 1; c < count; ++c)
            if (cells[c] != cells[0])
                return false;
        return true;
    }

    // The sample columns of frame pixel x under `turn`: the frame's table for the plain turn,
    // else computed into `scratch`. The same doubles either way.
    template <class Turns>
    const SampleColumn* pixel_columns(std::int64_t x, const PlaneTurn& turn,
                                      SampleColumn* scratch) const
    {
        const int n = mapping_.antialias();
        if (!Turns::varies && column_table_ != nullptr && x >= 0 && x < source_.width)
            return column_table_ + x * n;
        for (int i = 0; i < n; ++i)
            scratch[i] =
                mapping_.sample_column(turn, mapping_.column_ray(mapping_.sample_position(x, i)));
        return scratch;
    }

    static void add_samples(TileSums& sums, const Arith& value, std::int64_t count)
    {
        if (count == 0)
            return;
        const double k = static_cast<double>(count);
        (ChannelQuad::load(sums) + ChannelQuad::load(value) * k).store(sums);
        sums.weight += k;
    }

    template <class Turns>
    int average_rows(Turns& turns, int thread_index, int thread_iterations, int threadID)
    {
        return run_rows(output_.height, thread_index, thread_iterations, threadID,
                        source_.height, progress_steps(),
                        [&](std::ptrdiff_t y) { average_row(turns, y); });
    }

    template <class Turns>
    void average_row(Turns& turns, std::ptrdiff_t y) const
    {
        const std::int64_t samples = mapping_.samples_per_pixel();
        const double coverage_scale = static_cast<double>(samples);
        const double all_hit_inverse = 1.0 / coverage_scale;
        const std::int64_t fy = y + output_dy_;
        const bool row_in_source = fy >= 0 && fy < source_.height;
        RowSamples rows(mapping_, fy);
        SampleColumn scratch[mosaic_max_antialias];
        TileCell cells[sample_block];
        TileCell kept_cell;  // the last summary's cell and its sums over a whole pixel
        ChannelQuad kept_sums = ChannelQuad::zero();
        Pixel* out = output_.row(y);
        for (std::int64_t x = 0; x < output_.width; ++x) {
            const std::int64_t fx = x + output_dx_;
            const bool inside = row_in_source && fx >= 0 && fx < source_.width;
            ChannelQuad s = ChannelQuad::zero();  // transparent black outside the source
            TileCell summary = mixed_pixel();
            if (inside) {
                s = ChannelQuad::load(load_pixel(source_.pixel(fx, fy)));
                summary = pixel_cells_[fy * source_.width + fx];
            }
            std::int64_t hits = 0;
            ChannelQuad sums = ChannelQuad::zero();
            if (summary.hit()) {
                // Every sample in one cell, which this pixel's own samples filled: its mean
                // added once per sample, as the loop below would. Neighbours mostly share a
                // tile, and so these sums.
                if (summary != kept_cell) {
                    kept_cell = summary;
                    const CellMeans mean = cell_means(grid_.at(summary.column, summary.row));
                    kept_sums = ChannelQuad::zero();
                    for (std::int64_t k = 0; k < samples; ++k)
                        kept_sums = kept_sums + mean.means;
                }
                hits = samples;
                sums = kept_sums;
            } else if (summary == mixed_pixel()) {
                const PlaneTurn& turn = turns.at(fx, fy);
                if (Turns::varies)
                    rows.turn(mapping_, turn);
                const SampleColumn* columns = pixel_columns<Turns>(fx, turn, scratch);
                TileCell last;
                CellMeans mean;
                for (std::int64_t k = 0; k < samples; k += sample_block) {
                    const int count =
                        static_cast<int>(std::min<std::int64_t>(sample_block, samples - k));
                    map_block(turn, columns, rows.rows, k, count, cells);
                    for (int c = 0; c < count; ++c) {
                        const TileCell cell = cells[c];
                        if (!cell.hit())
                            continue;
                        if (cell != last) {
                            last = cell;
                            // A row no sample reached was never cleared: its cells are empty.
                            mean = rows_in_use_[cell.row] != 0
                                       ? cell_means(grid_.at(cell.column, cell.row))
                                       : CellMeans{};
                        }
                        if (!mean.counts)
                            continue;
                        ++hits;
                        sums = sums + mean.means;
                    }
                }
            }
            // The common cases without a division, to the same doubles: all samples hit, or none.
            double inverse = 0.0;
            double coverage = 0.0;
            if (hits == samples) {
                inverse = all_hit_inverse;
                coverage = 1.0;
            } else if (hits != 0) {
                inverse = 1.0 / static_cast<double>(hits);
                coverage = static_cast<double>(hits) / coverage_scale;
            }
            Arith blended;
            (s + (sums * inverse - s) * coverage).store(blended);
            store_pixel(out[x], blended);
        }
    }

    // The sample rows of one frame row: their rays, and their shares under the current turn.
    struct RowSamples {
        RowSamples(const MosaicPlaneMapping& mapping, std::int64_t y) : n(mapping.antialias())
        {
            for (int j = 0; j < n; ++j) {
                rays[j] = mapping.row_ray(mapping.sample_position(y, j));
                rows[j] = mapping.sample_row(mapping.turn(), rays[j]);
            }
        }
        void turn(const MosaicPlaneMapping& mapping, const PlaneTurn& turn)
        {
            for (int j = 0; j < n; ++j)
                rows[j] = mapping.sample_row(turn, rays[j]);
        }

        int n;
        RayTerms rays[mosaic_max_antialias];
        SampleRow rows[mosaic_max_antialias];
    };

    // A cell's four means: its float sums (the double sums rounded once) times 1 / its float
    // weight, in double, side by side (ChannelQuad: each rounded as alone); a cell of weight 0
    // (which only a pixel outside the source meets) does not count.
    struct CellMeans {
        bool counts = false;
        ChannelQuad means = ChannelQuad::zero();
    };
    static CellMeans cell_means(const TileSums& c)
    {
        CellMeans m;
        const float weight = static_cast<float>(c.weight);
        m.counts = weight != 0.0f;
        if (m.counts) {
            FloatSums sums;
            ChannelQuad::load(c).narrow(sums);
            m.means = ChannelQuad::widen(sums) * (1.0 / static_cast<double>(weight));
        }
        return m;
    }

    // The largest column table (entries of 32 bytes).
    static constexpr std::int64_t max_column_table = std::int64_t(1) << 16;

    // The summary of a pixel whose samples the average pass maps again.
    static TileCell mixed_pixel() { return TileCell{-2, -2}; }

    C_Image source_;
    C_Output output_;
    C_Image offset_layer_;
    MosaicPlaneMapping mapping_;
    std::int64_t output_dx_;
    std::int64_t output_dy_;
    TileGrid grid_;
    unsigned char* rows_in_use_ = nullptr;  // per grid row: cleared and added into
    TileCell* pixel_cells_ = nullptr;  // per frame pixel, filled by the accumulate pass
    const SampleColumn* column_table_ = nullptr;  // the plain turn's sample columns, if any
    // The plain turn's first and last sample column of every frame pixel (when lane_columns_).
    SampleColumnLanes first_columns_;
    SampleColumnLanes last_columns_;
    bool lane_columns_ = false;
};
