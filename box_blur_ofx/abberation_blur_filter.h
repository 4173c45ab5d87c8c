#pragma once
// AbberationBlurFilter: the "abberative" box blur, a separable box in two passes (rows into a
// float work image, then columns into the output) in which red, green and blue are averaged with
// their own weight profiles along the box, so a bright detail spreads into red, green and blue
// fringes along each axis.
//
// Along a line (a row in pass 1, a column in pass 2) of n pixels, with the margin
// M = trunc(max(radius_x, radius_y) + 3) pixels, the four sum rows over entries 0 .. 2M + n - 1
// (pixel x belongs to entry M + x, x from -M to n + M - 1, read through the pass's edge mode):
//   P[M + x] = P[M + x - 1] + q(x) from x = 1 - M, P[0] = 0; PP[e] = PP[e - 1] + P[e];
//   S[M + x] = S[M + x + 1] + q(x) from x = n + M - 2 down to -M, S[2M + n - 1] = 0;
//   SS[e] = SS[e + 1] + S[e].
// A position s between entries reads X at trunc(s) and the next entry, (1 - f) X[i] + f X[i + 1]
// (the lower end of an interval as g X[j - 1] + (1 - g) X[j], j = trunc(s + 1)). The output
// pixel x of the line sits at c = M + x; its radius r (the pass's radius times the layer
// strength) cuts the box [c - r, c + r] into five segments of 0.4 r, on which a channel takes the
// box average (interval_average over P), the falling ramp (P and PP) or the rising ramp (S and SS):
//   R = (0.5 rising(s4) + box(s0) + 0.5 falling(s1)) x 0.5
//   G = (0.5 rising(s0) + box(s1) + box(s2) + 0.5 falling(s3)) x 1/3
//   B = (0.5 rising(s2) + box(s3) + box(s4)) x 0.4
// and alpha the box average over the whole box. The pass's "invert gradient" switch gives segment
// k the role of segment 4 - k, rising and falling trading places. The weights of every channel
// add up to one, so a uniform image stays uniform. Intervals shorter than a pixel widen to one.
//
// Pass 1 loads the source (premultiplied, linearised: LinearLoader) and stores R, G, B (clamped to
// [0, max] at 8 and 16 bits) and A into the work image; pass 2 reads the work image, clamps the
// colours (8 and 16 bits to [0, max], float negatives to 0), re-encodes them with gamma
// correction (8 and 16 bits: the encode table, Rec709CodeTables, aimed as the plain blur's at the
// store of the mix's alpha; float: the Rec. 709 rule), raises alpha to the largest colour (at
// most max), divides by alpha (times max) unless the output is premultiplied, and stores
// (store_component: 8 and 16 bits truncated but for the rounding noise just below a whole code,
// float kept finite).
//
// Radius per pixel: r = r0 x s with r0 the pass's radius in pixels and s = |m - focus| (focus
// limited to [0, 1], not a number 0; m the layer value of offset_layer_value) where the layer has
// a pixel, else s = 1. At 8 and 16 bits a pixel whose r is 0 mixes as the pixel itself, which the
// sums give only up to their rounding (keep_pixels_of_no_box). The strength is limited to [0, 1]
// (not a number: 0): a float layer may hold any value, and a radius beyond r0 would read past the
// sum rows. r0 is limited only to box_blur_radius_limit, where the positions and counts stop
// being exact. Up to eight times the longer side of the source the sum rows are held in memory
// (2M + n entries a line); beyond, each line is folded (abberation_line.h: every entry from the
// running sums of one period of the edge mode, the held entries' values up to rounding), so a
// line costs its pixels whatever the radius.
//
// Schedule: lines are independent (each its own sum rows), so each pass hands blocks of lines to
// the host's threads (the column pass in blocks of neighbouring columns, gathered into a strip
// first so it reads the work image row by row); every value comes out as in the single-threaded
// loop. A round between two progress reports holds several blocks for every thread, each block
// taking whichever set of scratch memory is free (ScratchSlots), so a thread the system holds
// back delays its own block, not the round. Only the columns an output window shows are blurred, though pass 1 sums whole rows and
// pass 2 whole columns.
//
// Progress with pass p of n: pass 1's rows as h p + y of h (n + 1), pass 2's columns as
// w (p + 1) + x of w (n + 1), reported on the calling thread after each block. A stop during pass
// 1 leaves the output untouched; during pass 2 the columns done so far are written. Memory from
// the host, released on every path (out of memory: nothing written): at 8 and 16 bits with
// gamma correction the two tables, the work image (16 bytes a pixel), and per thread the sum
// rows (folded: two periods' running sums) and strips.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <thread>

#include "box_blur_ofx/abberation_line.h"
#include "box_blur_ofx/box_blur_filter_settings.h"
#include "box_blur_ofx/outside_coordinate.h"
#include "box_blur_ofx/transfer_tables.h"
#include "imaging/color_helpers.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"
#include "imaging/quorvane_filter.h"
#include "imaging/rec709_transfer.h"

// Up to 64 sets of scratch memory shared by the blocks of a pass: a block takes a free set for
// its run and gives it back, so blocks go to whichever thread is free and no two running blocks
// share a set. With no more threads than sets a free one is always there; were the host to run
// more at once, a block waits for one.
class ScratchSlots {
public:
    static constexpr int most = 64;

    explicit ScratchSlots(int count)
        : free_(count >= most ? ~std::uint64_t(0) : (std::uint64_t(1) << count) - 1)
    {
    }

    int take()
    {
        for (;;) {
            std::uint64_t seen = free_.load();
            while (seen != 0) {
                const int k = __builtin_ctzll(seen);
                if (free_.compare_exchange_weak(seen, seen & ~(std::uint64_t(1) << k)))
                    return k;
            }
            std::this_thread::yield();
        }
    }

    void give(int k) { free_.fetch_or(std::uint64_t(1) << k); }

private:
    std::atomic<std::uint64_t> free_;
};

template <class View>
class AbberationBlurFilter : public QuorvaneFilter {
public:
    using Pixel = typename View::pixel_type;
    using Component = typename Pixel::component;
    using Work = WorkPixelOf<Pixel>;
    static constexpr int Max = Pixel::max_value;

    AbberationBlurFilter(QuorvaneHost& host, View source, View output, View offset_layer,
                         const BoxBlurFilterSettings& settings)
        : QuorvaneFilter(host), source_(source), output_(output), layer_(offset_layer),
          settings_(settings)
    {
    }

    int render(int pass, int passes) override;

    // The last render's radii in pixels (after the limits) and margin.
    double radius_x() const { return radius_x_; }
    double radius_y() const { return radius_y_; }
    std::int64_t margin() const { return margin_; }

    // Longest radius, in picture lengths, for which the sum rows are held in memory; beyond it
    // the lines are folded (abberation_line.h).
    static constexpr double held_rows_lengths = 8.0;
    // Whether the last render folded its lines.
    bool folded() const { return folded_; }

private:
    // Lines a thread takes at once: rows of pass 1, columns of pass 2 (gathered into a strip).
    static constexpr int row_block = 4;
    static constexpr int column_block = 64;
    // Blocks for each thread in a round between two progress reports.
    static constexpr int blocks_per_round = 4;
    // Rows ahead of the one gathered whose part of the block is fetched into the cache.
    static constexpr int fetch_ahead = 8;

    // Asks for the cache lines of [begin, end) ahead of their reads.
    template <class T>
    static void prefetch_span(const T* begin, const T* end)
    {
        const char* first = reinterpret_cast<const char*>(begin);
        const char* last = reinterpret_cast<const char*>(end);
        for (const char* p = first; p < last; p += 64)
            __builtin_prefetch(p);
    }
    // Pixels of a line mixed and finished together: a run of one radius forms its geometry
    // once (AbberationLine::mix_run), so runs are long.
    static constexpr int finish_run = 256;

    // Per-thread memory: sum rows, a line of loaded values, an index map view and strips.
    struct Scratch {
        double* p;
        double* pp;
        double* s;
        double* ss;
        double* line;   // 4 doubles for each of max(w, h) pixels
        Work* strip;       // column_block columns of the work image, h rows
        double* strengths; // the layer strength of those columns, h rows
        Pixel* out;        // column_block output pixels, h rows
    };

    double strength(std::int64_t x, std::int64_t y) const;
    void blur_rows(const Scratch& scratch, std::int64_t first, std::int64_t end) const;
    void blur_columns(const Scratch& scratch, std::int64_t x0, std::int64_t x1) const;
    void finish(const double* mix, Pixel& target) const;
    // At 8 and 16 bits, the mixes of the pixels whose radius is 0 replaced by the pixels
    // themselves (values, 4 doubles a pixel, as the line's sums took them); `radius` is the
    // pass's, the radii its pixels' (the layer's strength times it).
    void keep_pixels_of_no_box(double radius, const double* values, const double* radii,
                               int count, double* mixes) const;
    // Finishes `count` mixes (4 doubles each) into targets a `stride` apart: at float with gamma
    // correction the encodes bracketed (store_raised_rec709_encodes, rec709_transfer.h), finish
    // itself only where a pixel's brackets do not decide its stored floats.
    void finish_span(const double* mixes, Pixel* target, std::int64_t stride, int count) const;

    View source_;
    View output_;
    View layer_;
    BoxBlurFilterSettings settings_;
    double radius_x_ = 0.0;
    double radius_y_ = 0.0;
    double focus_ = 0.0;
    std::int64_t margin_ = 0;
    bool folded_ = false;
    // Set for one render.
    LinearLoader<Pixel> loader_{nullptr, false, false};
    Rec709CodeTables<Max> codes_;  // 8 and 16 bits with gamma correction
    PixelArray<Work> work_;
    const int* row_index_ = nullptr;     // pass 1: the row pixel each entry (folded: each
                                         // position of a period) reads
    const int* column_index_ = nullptr;  // pass 2: the column pixel each entry reads
    std::int64_t row_entries_ = 0;
    std::int64_t column_entries_ = 0;
    OutputWindow window_;  // the source pixels written
};

template <class View>
int AbberationBlurFilter<View>::render(int pass, int passes)
{
    set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    focus_ = settings_.focus > 0.0 ? (settings_.focus < 1.0 ? settings_.focus : 1.0) : 0.0;
    const int w = source_.width;
    const int h = source_.height;
    radius_x_ = limited_box_radius((1.0 / settings_.pixel_scale_x) * settings_.radius_x);
    radius_y_ = limited_box_radius((1.0 / settings_.pixel_scale_y) * settings_.radius_y);
    margin_ = static_cast<std::int64_t>(std::max(radius_x_, radius_y_) + 3.0);
    folded_ = std::max(radius_x_, radius_y_) > held_rows_lengths * std::max(std::max(w, h), 1);

    window_ = output_window(source_, output_);
    if (window_.empty())
        return ok;

    row_entries_ = 2 * margin_ + w;
    column_entries_ = 2 * margin_ + h;
    const std::int64_t longest = std::max(w, h);
    // Held rows: an entry of each sum row for every entry of the line and an index map of
    // them; folded: a period (at most twice the line) and its index map.
    const std::int64_t entries =
        folded_ ? 2 * longest + 1 : std::max(row_entries_, column_entries_);
    const std::int64_t index_entries =
        folded_ ? 4 * longest : row_entries_ + column_entries_;
    int threads = 1;
    host.thread_count(&threads, -1);
    const int sets = std::clamp(threads, 1, ScratchSlots::most);

    std::optional<TransferTables> tables =
        transfer_tables_for<Max>(host, settings_.gamma_correction);
    WorkImage<Work> work(host, w, h);
    HostBuffer<double> sums(host, std::int64_t(sets) * 4 * 4 * entries);
    HostBuffer<double> lines(host, std::int64_t(sets) * 4 * longest);
    HostBuffer<Work> strips(host, std::int64_t(sets) * column_block * h);
    HostBuffer<double> strengths(host, std::int64_t(sets) * column_block * h);
    HostBuffer<Pixel> outs(host, std::int64_t(sets) * column_block * h);
    HostBuffer<int> index(host, index_entries);
    if ((tables && !*tables) || !work || !sums || !lines || !strips || !strengths || !outs ||
        !index)
        return host.status_out_of_memory();

    const int tables_filled = fill_code_tables(host, tables, codes_);
    if (tables_filled != host.status_ok())
        return tables_filled;
    // The float decode a span at a time (decode_colours), within a unit in the last place of
    // the library's pow: a float frame stores a few values a unit or so apart from the library
    // pow's (the two passes spread a rare last-place step of a sum).
    loader_ = LinearLoader<Pixel>(tables ? &codes_ : nullptr, source_.premultiplied,
                                  settings_.gamma_correction, TransferPowers::span);
    work_ = work.view();
    // Entry e of a held row reads pixel e - M; position u of a folded line's period reads u.
    const std::int64_t shift = folded_ ? 0 : margin_;
    const std::int64_t row_map = folded_ ? 2 * std::int64_t(w) : row_entries_;
    const std::int64_t column_map = folded_ ? 2 * std::int64_t(h) : column_entries_;
    int* row_index = index.data();
    int* column_index = row_index + row_map;
    for (std::int64_t e = 0; e < row_map; ++e)
        row_index[e] = int(outside_index(e - shift, w, settings_.outside_x));
    for (std::int64_t e = 0; e < column_map; ++e)
        column_index[e] = int(outside_index(e - shift, h, settings_.outside_y));
    row_index_ = row_index;
    column_index_ = column_index;

    auto scratch = [&](int k) {
        double* base = sums.data() + std::int64_t(k) * 16 * entries;
        return Scratch{base, base + 4 * entries, base + 8 * entries, base + 12 * entries,
                       lines.data() + std::int64_t(k) * 4 * longest,
                       strips.data() + std::int64_t(k) * column_block * h,
                       strengths.data() + std::int64_t(k) * column_block * h,
                       outs.data() + std::int64_t(k) * column_block * h};
    };

    // Runs `chunks` blocks of a round on the host's threads, each with a free scratch set.
    ScratchSlots slots(sets);
    auto run_round = [&](int chunks, auto&& block) {
        auto body = [&](int chunk, int, int) -> int {
            const int k = slots.take();
            block(scratch(k), chunk);
            slots.give(k);
            return ok;
        };
        return host.iterate(chunks, IterateCallback::of(body));
    };

    // Pass 1: rounds of blocks of rows.
    const std::int64_t total1 = std::int64_t(h) * (passes + 1);
    const std::int64_t round_rows = std::int64_t(sets) * blocks_per_round * row_block;
    for (std::int64_t y0 = 0; y0 < h; y0 += round_rows) {
        const std::int64_t y1 = std::min<std::int64_t>(h, y0 + round_rows);
        const int chunks = int((y1 - y0 + row_block - 1) / row_block);
        int status = run_round(chunks, [&](const Scratch& use, int chunk) {
            const std::int64_t first = y0 + std::int64_t(chunk) * row_block;
            blur_rows(use, first, std::min(y1, first + row_block));
        });
        if (status == ok)
            status = report_lines(host, y0, y1, std::int64_t(h) * pass, total1);
        if (status != ok)
            return status;
    }

    // Pass 2: rounds of blocks of neighbouring columns, only those the output shows.
    const std::int64_t total2 = std::int64_t(w) * (passes + 1);
    const std::int64_t round_columns = std::int64_t(sets) * blocks_per_round * column_block;
    for (std::int64_t x0 = 0; x0 < w; x0 += round_columns) {
        const std::int64_t x1 = std::min<std::int64_t>(w, x0 + round_columns);
        const std::int64_t from = std::max(x0, window_.x_begin);
        const std::int64_t to = std::min(x1, window_.x_end);
        if (from < to) {
            const int chunks = int((to - from + column_block - 1) / column_block);
            const int status = run_round(chunks, [&](const Scratch& use, int chunk) {
                const std::int64_t first = from + std::int64_t(chunk) * column_block;
                blur_columns(use, first, std::min(to, first + column_block));
            });
            if (status != ok)
                return status;
        }
        const int status = report_lines(host, x0, x1, std::int64_t(w) * (pass + 1), total2);
        if (status != ok)
            return status;
    }
    return ok;
}

template <class View>
double AbberationBlurFilter<View>::strength(std::int64_t x, std::int64_t y) const
{
    const std::int64_t lx = x + (std::int64_t(source_.x) - layer_.x);
    const std::int64_t ly = y + (std::int64_t(source_.y) - layer_.y);
    if (!layer_.valid || lx < 0 || lx >= layer_.width || ly < 0 || ly >= layer_.height)
        return 1.0;
    const double s =
        std::fabs(offset_layer_value(layer_.row(ly)[lx], settings_.offset_channel) - focus_);
    return s > 0.0 ? (s < 1.0 ? s : 1.0) : 0.0;
}

template <class View>
void AbberationBlurFilter<View>::blur_rows(const Scratch& scratch, std::int64_t first,
                                           std::int64_t end) const
{
    const int w = source_.width;
    AbberationLine line(scratch.p, scratch.pp, scratch.s, scratch.ss, row_entries_);
    for (std::int64_t y = first; y < end; ++y) {
        loader_.load_row(source_.row(y), w, scratch.line);
        if (folded_)
            line.fold(scratch.line, row_index_, w, settings_.outside_x, margin_);
        else
            line.build(scratch.line, row_index_);
        Work* out = work_.row(y);
        double radii[finish_run];
        double mixes[4 * finish_run];
        for (std::int64_t x0 = window_.x_begin; x0 < window_.x_end; x0 += finish_run) {
            const int count = int(std::min<std::int64_t>(finish_run, window_.x_end - x0));
            for (int j = 0; j < count; ++j)
                radii[j] = radius_x_ * strength(x0 + j, y);
            line.mix_run(double(margin_ + x0), radii, count, settings_.invert_gradient_x, mixes);
            keep_pixels_of_no_box(radius_x_, scratch.line + 4 * x0, radii, count, mixes);
            for (int j = 0; j < count; ++j) {
                double* m = mixes + 4 * j;
                if constexpr (Max != 1)
                    for (int i = 0; i < 3; ++i)
                        m[i] = m[i] > 0.0 ? (m[i] < Max ? m[i] : double(Max)) : 0.0;
                Work& o = out[x0 + j];
                o.r = static_cast<float>(m[0]);
                o.g = static_cast<float>(m[1]);
                o.b = static_cast<float>(m[2]);
                o.a = static_cast<float>(m[3]);
            }
        }
    }
}

template <class View>
void AbberationBlurFilter<View>::blur_columns(const Scratch& scratch, std::int64_t x0,
                                              std::int64_t x1) const
{
    const int h = source_.height;
    const int k = int(x1 - x0);
    // The strip and the strengths gathered row by row, so the column walks below read nothing
    // of the work image or the layer a row apart. Rows lie a whole image row apart, which the
    // processor does not foresee: the rows a few ahead are fetched while one is copied.
    const std::int64_t layer_x0 = std::max<std::int64_t>(0, x0 + (std::int64_t(source_.x) - layer_.x));
    const std::int64_t layer_x1 =
        std::min<std::int64_t>(layer_.width, x1 + (std::int64_t(source_.x) - layer_.x));
    for (int y = 0; y < h; ++y) {
        const std::int64_t ahead = std::int64_t(y) + fetch_ahead;
        if (ahead < h)
            prefetch_span(work_.row(ahead) + x0, work_.row(ahead) + x1);
        const std::int64_t layer_y = ahead + (std::int64_t(source_.y) - layer_.y);
        if (layer_.valid && ahead < window_.y_end && layer_y >= 0 && layer_y < layer_.height &&
            layer_x0 < layer_x1)
            prefetch_span(layer_.row(layer_y) + layer_x0, layer_.row(layer_y) + layer_x1);
        std::copy(work_.row(y) + x0, work_.row(y) + x1, scratch.strip + std::int64_t(y) * k);
        if (y >= window_.y_begin && y < window_.y_end)
            for (int i = 0; i < k; ++i)
                scratch.strengths[std::int64_t(y) * k + i] = strength(x0 + i, y);
    }
    AbberationLine line(scratch.p, scratch.pp, scratch.s, scratch.ss, column_entries_);
    for (int i = 0; i < k; ++i) {
        for (int y = 0; y < h; ++y) {
            const Work& v = scratch.strip[std::int64_t(y) * k + i];
            double* q = scratch.line + 4 * std::int64_t(y);
            q[0] = v.r;
            q[1] = v.g;
            q[2] = v.b;
            q[3] = v.a;
        }
        if (folded_)
            line.fold(scratch.line, column_index_, h, settings_.outside_y, margin_);
        else
            line.build(scratch.line, column_index_);
        double radii[finish_run];
        double mixes[4 * finish_run];
        for (std::int64_t y0 = window_.y_begin; y0 < window_.y_end; y0 += finish_run) {
            const int count = int(std::min<std::int64_t>(finish_run, window_.y_end - y0));
            for (int j = 0; j < count; ++j)
                radii[j] = radius_y_ * scratch.strengths[(y0 + j) * k + i];
            line.mix_run(double(margin_ + y0), radii, count, settings_.invert_gradient_y, mixes);
            keep_pixels_of_no_box(radius_y_, scratch.line + 4 * y0, radii, count, mixes);
            finish_span(mixes, scratch.out + y0 * k + i, k, count);
        }
    }
    for (std::int64_t y = window_.y_begin; y < window_.y_end; ++y)
        std::copy(scratch.out + y * k, scratch.out + y * k + k,
                  output_.row(y + window_.offset_y) + x0 + window_.offset_x);
}

template <class View>
void AbberationBlurFilter<View>::keep_pixels_of_no_box(double radius, const double* values,
                                                      const double* radii, int count,
                                                      double* mixes) const
{
    // A box of radius 0 is the pixel itself: its segments and the whole box close on the centre,
    // and every average widens to the pixel's own interval. The sums give that up to their
    // rounding, which grows with the line's total: a faint pixel in a bright line (a colour at
    // alpha 1 of 65535 beside opaque white) would come back a code low once divided by its
    // alpha. At float that rounding stays in the last places, as at every radius.
    if constexpr (Max != 1) {
        if (radius > 0.0 && !layer_.valid)
            return;  // every pixel's radius is the pass's
        for (int j = 0; j < count; ++j)
            if (radii[j] == 0.0)
                std::copy(values + 4 * j, values + 4 * j + 4, mixes + 4 * j);
    }
}

template <class View>
void AbberationBlurFilter<View>::finish(const double* mix, Pixel& target) const
{
    // The encode picks between the overlapping branches by the factor the store multiplies by,
    // as the plain blur's does: the mix's alpha's. Where the colours then raise alpha the factor
    // follows them; those are colours above their alpha, no stored straight colour coming back.
    double a = mix[3];
    double f = output_colour_factor<Max>(output_.premultiplied, a);
    double c[3];
    for (int i = 0; i < 3; ++i) {
        double v = mix[i];
        if constexpr (Max == 1) {
            v = v > 0.0 ? v : 0.0;
            c[i] = settings_.gamma_correction ? rec709_encode(v) : v;
        } else {
            v = v > 0.0 ? (v < Max ? v : double(Max)) : 0.0;
            c[i] = settings_.gamma_correction ? codes_.encode(v, f) : v;
        }
    }
    const double largest = std::max(std::max(c[0], c[1]), c[2]);
    if (a < largest) {
        a = largest < Max ? largest : double(Max);
        f = output_colour_factor<Max>(output_.premultiplied, a);
    }
    if (f != 1.0)
        for (double& v : c)
            v = v * f;
    if constexpr (Max == 1) {
        target.r = store_component<float>(c[0]);
        target.g = store_component<float>(c[1]);
        target.b = store_component<float>(c[2]);
        target.a = store_component<float>(a);
    } else {
        target.r = store_component<Component>(c[0]);
        target.g = store_component<Component>(c[1]);
        target.b = store_component<Component>(c[2]);
        target.a = store_component<Component>(a);
    }
}

template <class View>
void AbberationBlurFilter<View>::finish_span(const double* mixes, Pixel* target,
                                             std::int64_t stride, int count) const
{
    if constexpr (Max == 1) {
        if (settings_.gamma_correction) {
            float stored[4 * finish_run];
            unsigned char undecided[finish_run];
            store_raised_rec709_encodes(mixes, output_.premultiplied, stored, undecided, count);
            for (int j = 0; j < count; ++j) {
                Pixel& p = target[j * stride];
                if (undecided[j] != 0) {
                    finish(mixes + 4 * j, p);
                    continue;
                }
                p.r = stored[4 * j];
                p.g = stored[4 * j + 1];
                p.b = stored[4 * j + 2];
                p.a = stored[4 * j + 3];
            }
            return;
        }
    }
    for (int j = 0; j < count; ++j)
        finish(mixes + 4 * j, target[j * stride]);
}

