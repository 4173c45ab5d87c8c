#pragma once
// Deterministic, lock-free accumulation for the ray passes whose four border sides add into one
// shared accumulation image (the radial blur, the volumetric light, the highlight bloom).
//
// Such a pass traces rays between every pixel of one image border side and a point where all its
// rays converge (the origin, or a far point), and adds ("splats") every ray position into an
// accumulation image of five floats per pixel: R, G, B, A and a weight. Two requirements meet
// here:
//   - no addition may be lost or torn when two rays reach one pixel, and no lock is taken per
//     pixel;
//   - a frame renders bit-identically on every run and with any number of host threads, so that
//     re-renders on other machines compare equal and caches keyed on the inputs hit. Float
//     additions do not commute in their rounding, so every pixel must receive its additions in
//     one fixed order, whatever thread runs which ray when.
//
// Sides are numbered 0 top row, 1 right column, 2 bottom row, 3 left column, and the pivot
// (px, py) is the convergence point clamped into the image.
//
// The order, fixed and independent of the worker count: every pixel receives, in this order,
// side 0's additions, side 2's (on rows py and py + 1 the sum of side 2's additions formed in a
// private strip of two rows that starts at zero, added in once side 2 is done), side 1's, and
// side 3's (on columns px and px + 1 likewise through a strip of two columns). Within one side
// the additions come in the side's own ray order, and along a ray in position order. The result
// is that of a plain sequential loop: trace 0, trace 2 into the row strip's rows, add the strip,
// trace 1, trace 3 into the column strip's columns, add the strip; test it against exactly that
// loop. (The strips come from an earlier schedule that ran sides 0 and 2, then 1 and 3, side by
// side, relying on the top and bottom sides sharing only rows py and py + 1 and the left and
// right sides only columns px and px + 1; they stay because they fix the rounding of every
// frame rendered since. Nothing here relies on that geometry for its order.)
//
// How that order runs on any number of workers, lock-free. The sides run in two phases, sides 0
// and 2 together, then sides 1 and 3 (each phase's strip added when it is done), and the rays of
// each side are cut into groups of neighbouring rays, one task each, of about equal positions:
// a phase's tasks are the groups of both its sides. A group's rays fan out over a wedge of the
// image that no other group enters except along its two edges and near the convergence point,
// where all the rays meet; the two sides of a phase meet only on the strip's lines, where the
// second side adds into its strip. So a phase runs in three stages:
//   - mark: every group walks the cells its rays will splat into (the pass's geometry alone, no
//     sampling) and notes its hull on every row; a cell inside the hulls of two groups (of
//     either side) is shared (SharedCells). The map does not depend on which group came first.
//   - trace: every group traces its rays in order and adds every half-splat whose cell it owns
//     straight into the image: nobody else touches that cell, so the group's own order is the
//     cell's order. A splat with a half on a shared cell is written as a record (value, split
//     fraction, the two cells) into the group's record blocks instead, noting where each row and
//     column of the ray's records starts.
//   - replay: the image is cut into bands of rows (or of columns, when the records crowd into a
//     few rows, as rays along the pivot's own row do) of about equal records, one task each. A
//     band's task walks the first side's rays in order, then the second side's, and adds, in
//     position order, every record half whose cell is shared and lies in its band. Each shared
//     cell so gets its additions in side, ray and position order, and no group has added to it
//     directly.
// Most cells are owned, so most splats never leave the core that computed them; the records (a
// few rays' width along every group edge, and the rays near the pivot) are a small part of the
// frame. Two sides at once halve the rounds of the workers and give each round twice the tasks
// to even out. The second phase's mark (its hulls and an owner map of its own) runs in the
// rounds of the first phase's trace and replay, its tasks after theirs, so that it fills the
// workers their last tasks leave idle and costs no round of its own. The strips are added on
// the calling thread between phases. A replay task
// finds a ray's records for its band from the row (or column) table at once when the ray's rows
// run monotonically, as a straight ray's do; it walks all the records of any other ray.
//
// With one worker nothing is shared: every ray splats straight into its side's target, in the
// sequential order itself, on the calling thread.
//
// One addition ("accumulate_cell"): each colour channel is read from the stored float, the
// increment added in double and the sum stored rounded to float; the weight increment, already a
// float, is added in single precision. Adding a strip cell into an image cell is the same
// operation with the strip cell's five floats as increments.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framework/quorvane_host.h"
#include "imaging/channel_quad.h"
#include "imaging/host_buffer.h"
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

// Asks the processor to fetch the cache line at `address` ahead of its use; a hint only.
inline void prefetch_line(const void* address)
{
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}

// Cutting lines (rows or columns) of work into bands of about equal work, as the ray passes
// cut their bands. spread_line_load adds `amount` spread evenly over lines low .. high (either
// order, clamped into 0 .. lines - 1; nothing when they miss it) to a difference array of
// lines + 1 entries; running_line_peak turns such an array into the load of each line and returns
// the largest; cut_line_bands cuts lines 0 .. lines - 1 of those loads (summing to `total`) into
// `bands` (1 .. lines) runs, edges[b] .. edges[b + 1] - 1, where the running load passes each
// band's share, every band keeping a line or more.
inline void spread_line_load(double* load, int lines, int low, int high, double amount)
{
    const int from = std::max(0, std::min(low, high));
    const int to = std::min(lines - 1, std::max(low, high));
    if (from > to)
        return;
    const double each = amount / double(to - from + 1);
    load[from] += each;
    load[to + 1] -= each;
}

inline double running_line_peak(double* load, int lines)
{
    double running = 0;
    double peak = 0;
    for (int line = 0; line < lines; ++line) {
        running += load[line];
        load[line] = running;
        peak = std::max(peak, running);
    }
    return peak;
}

inline void cut_line_bands(const double* load, int lines, int bands, double total, int* edges)
{
    edges[0] = 0;
    double running = 0;
    int line = 0;
    for (int band = 1; band < bands; ++band) {
        const double share = total * band / bands;
        while (line < lines - (bands - band) && running + load[line] <= share)
            running += load[line++];
        if (line <= edges[band - 1])
            running += load[line++];
        edges[band] = line;
    }
    edges[bands] = lines;
}

// One splat of a ray position, as a trace task records it for the add tasks: the value
// (r, g, b, a) and its weight w split between the first cell, which gets the value times 1 - f
// and the weight w (1 - f), and the second cell, the next one along the ray's minor axis (or the
// first cell again at the last row or column), which gets the value times f and the weight w f.
// Most passes splat a weight of 1 (the coverage alone); the volumetric light splats its running
// weight sum. The two weights are kept as the floats they are added as. 56 bytes: the second
// cell is the first one plus 0 or 1 in each coordinate, kept in the top bit of each.
struct SplatRecord {
    static constexpr std::uint32_t coordinate_mask = 0x7fffffffu;

    double r, g, b, a;
    double f;
    std::uint32_t x;  // column of the first cell; top bit: the second cell is one column further
    std::uint32_t y;  // row of the first cell; top bit: the second cell is one row further
    float weight;     // of the first cell, single(w (1 - f))
    float weight2;    // of the second cell, single(w f)

    int column() const { return static_cast<int>(x & coordinate_mask); }
    int row() const { return static_cast<int>(y & coordinate_mask); }
    int column2() const { return static_cast<int>((x & coordinate_mask) + (x >> 31)); }
    int row2() const { return static_cast<int>((y & coordinate_mask) + (y >> 31)); }
};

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

// Where one side's additions go: the shared image, except inside the side's band (its two
// shared rows or columns), which goes to the side's strip. A side without a strip has an empty
// band; built with Banded = false it has none at all and skips the band check on every addition
// (the same cells, the same additions). A small value record; it checks no bounds: callers add
// only at (x, y) inside the image.
template <class Cell, bool Banded = true>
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
        if constexpr (Banded) {
            const unsigned sx = static_cast<unsigned>(x - band_x_);
            const unsigned sy = static_cast<unsigned>(y - band_y_);
            if (sx < band_width_ && sy < band_height_)
                return strip_.pixel(sx, sy);
        }
        return image_.pixel(x, y);
    }

    template <class Quad>
    QV_QUAD_INLINE void add(int x, int y, const Quad& value, float weight) const
    {
        accumulate_cell(cell(x, y), value, weight);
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

private:
    PixelArray<Cell> image_;
    PixelArray<Cell> strip_;
    int band_x_ = 0;
    int band_y_ = 0;
    unsigned band_width_ = 0;
    unsigned band_height_ = 0;
};

// The first record of every row (or column) a ray's records reach, in the ray's order, so that
// an add task finds the records of its band at once. The rows and the columns of a straight
// ray's records run monotonically and move by at most one per record (an x-major ray's row, a
// y-major ray's column, moves by less than a pixel per position): then the table holds one entry
// per row from the first record's row to the last one's, which a stretch of the ray's capacity
// always has room for. A ray whose rows do otherwise is marked unordered, and the add tasks walk
// all its records.
class RecordLineTable {
public:
    RecordLineTable(std::int32_t* starts, int capacity) : starts_(starts), capacity_(capacity) {}

    // Record `index` lies on line `line`; records come in order from index 0.
    void note(int line, int index)
    {
        if (line == last_)
            return;
        if (line == last_ + direction_ && k_ + 1 < capacity_) {
            starts_[++k_] = index;  // the usual step: the next line
            last_ = line;
            return;
        }
        change(line, index);
    }

    int first() const { return first_; }
    int last() const { return last_ == INT32_MIN ? first_ : last_; }
    // Table entries written (a ray whose records skip lines has more entries than records).
    int entries() const { return last_ == INT32_MIN ? 0 : k_ + 1; }
    bool ordered() const { return ordered_; }

private:
    // The rare part of note(): a new line (or the first record).
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void change(int line, int index)
    {
        if (index == 0) {
            first_ = line;
            last_ = line;
            k_ = 0;
            starts_[0] = 0;
            return;
        }
        if (direction_ == 0)
            direction_ = line > last_ ? 1 : -1;
        const std::int64_t to = (std::int64_t(line) - first_) * direction_;
        if (to <= k_ || to >= capacity_) {
            ordered_ = false;
        } else {
            for (std::int64_t k = k_ + 1; k <= to; ++k)
                starts_[k] = index;
            k_ = static_cast<int>(to);
        }
        last_ = line;
    }

    std::int32_t* starts_;
    int capacity_;
    int first_ = 0;
    int last_ = INT32_MIN;  // no line yet: the first record always takes change()
    int k_ = 0;             // table entry of the last line
    int direction_ = 0;
    bool ordered_ = true;
};

// A sink that writes splats as records into one ray's stretch of a batch buffer, with the row
// and the column tables of the stretch. A ray never splats more than its position count, which
// is the stretch's capacity; a splat beyond it is dropped rather than written past the stretch.
class SplatRecorder {
public:
    SplatRecorder(SplatRecord* records, std::int32_t* row_starts, std::int32_t* column_starts,
                  int capacity)
        : records_(records), rows_(row_starts, capacity), columns_(column_starts, capacity),
          capacity_(capacity)
    {
    }

    // (x, y) lies in the image and (x2, y2) is (x, y) plus 0 or 1 in each coordinate. Forced
    // inline: it takes a quad of either width (a wide one never crosses a call).
    template <class Quad>
    QV_QUAD_INLINE void splat(int x, int y, int x2, int y2, const Quad& value, double f,
                              double w = 1.0)
    {
        if (count_ >= capacity_)
            return;
        rows_.note(y, count_);
        columns_.note(x, count_);
        SplatRecord& record = records_[count_++];
        value.store(record);
        record.f = f;
        record.x = static_cast<std::uint32_t>(x) | (static_cast<std::uint32_t>(x2 != x) << 31);
        record.y = static_cast<std::uint32_t>(y) | (static_cast<std::uint32_t>(y2 != y) << 31);
        record.weight = static_cast<float>(w * (1.0 - f));
        record.weight2 = static_cast<float>(w * f);
    }

    int count() const { return count_; }
    // How much of the stretch the records and the two tables take.
    int extent() const { return std::max(count_, std::max(rows_.entries(), columns_.entries())); }
    const RecordLineTable& rows() const { return rows_; }
    const RecordLineTable& columns() const { return columns_; }

private:
    SplatRecord* records_;
    RecordLineTable rows_;
    RecordLineTable columns_;
    int capacity_;
    int count_ = 0;
};

// Which cells of the image more than one group of a side's rays may splat into. Every group
// notes its hull on every row: the leftmost and the rightmost cell its splats reach there. A cell
// inside the hulls of two groups is shared, any other is reached by one group at most. The hulls
// are a superset of the cells the groups reach (a cell counted shared that only one group reaches
// merely goes the slower way), and for the wedge of straight rays a group covers, which meets a
// row in one run of cells, they are exact but for rounding. Each group widens only its own hulls,
// so the noting runs on any number of threads without sharing a cache line; the shared cells
// are then found row by row and kept as one bit per cell, small enough to stay in a core's cache
// while the trace tasks read it.
class SharedCells {
public:
    SharedCells(QuorvaneHost& host, int width, int height, int groups)
        : width_(width > 0 && height > 0 ? width : 0), height_(width > 0 && height > 0 ? height : 0),
          groups_(groups > 0 ? groups : 0), words_per_row_((std::int64_t(width_) + 63) / 64),
          bits_(host, words_per_row_ * height_), hulls_(host, std::int64_t(groups_) * height_)
    {
    }

    explicit operator bool() const { return width_ == 0 || (bits_ && hulls_); }

    int height() const { return height_; }

    // Group `group` starts over with empty hulls on every row.
    void clear_hulls(int group) const
    {
        Hull* hulls = hulls_.data() + std::int64_t(group) * height_;
        std::fill(hulls, hulls + height_, Hull{INT32_MAX, INT32_MIN});
    }

    // Group `group` splats into (x, y) and (x2, y2), the second cell the first one plus 0 or 1
    // in each coordinate.
    void note(int group, int x, int y, int x2, int y2) const
    {
        Hull* hulls = hulls_.data() + std::int64_t(group) * height_;
        if (y2 == y) {
            widen(hulls[y], x, x2);
        } else {
            widen(hulls[y], x, x);
            widen(hulls[y2], x2, x2);
        }
    }

    // Finds the shared cells of rows first .. end - 1 from the hulls of groups 0 .. groups - 1.
    void find_shared(int first, int end, int groups) const
    {
        Hull row_hulls[max_groups];
        for (int y = first; y < end; ++y) {
            int n = 0;
            for (int g = 0; g < groups; ++g) {
                const Hull& hull = hulls_.data()[std::int64_t(g) * height_ + y];
                if (hull.low <= hull.high)
                    row_hulls[n++] = hull;
            }
            std::uint64_t* bits = bits_.data() + y * words_per_row_;
            std::fill(bits, bits + words_per_row_, std::uint64_t(0));
            // By left end (the groups come mostly in that order already): the cells of a hull
            // that an earlier hull also covers run from its left end to the farthest right end
            // of the earlier ones.
            std::sort(row_hulls, row_hulls + n,
                      [](const Hull& a, const Hull& b) { return a.low < b.low; });
            int reach = INT32_MIN;
            for (int k = 0; k < n; ++k) {
                const int from = row_hulls[k].low;
                const int to = std::min(row_hulls[k].high, reach);
                for (int x = from; x <= to; ++x)
                    bits[x >> 6] |= std::uint64_t(1) << (x & 63);
                reach = std::max(reach, row_hulls[k].high);
            }
        }
    }

    bool shared(int x, int y) const
    {
        return (bits_.data()[y * words_per_row_ + (x >> 6)] >> (x & 63)) & 1u;
    }

    static constexpr int max_groups = 128;

private:
    struct Hull {
        std::int32_t low;
        std::int32_t high;
    };

    static void widen(Hull& hull, int low, int high)
    {
        hull.low = std::min(hull.low, std::int32_t(low));
        hull.high = std::max(hull.high, std::int32_t(high));
    }

    int width_;
    int height_;
    int groups_;
    std::int64_t words_per_row_;
    HostBuffer<std::uint64_t> bits_;
    HostBuffer<Hull> hulls_;  // groups_ x height_, one row of hulls per group
};

// Room for the records of a trace task: the records and the row and column tables of a
// SplatRecorder, side by side.
struct RecordBlock {
    SplatRecord* records = nullptr;
    std::int32_t* row_starts = nullptr;
    std::int32_t* column_starts = nullptr;
};

// Record blocks handed out to the trace tasks of a side, each taken from the host the first time
// it is handed out and kept until the owner goes, so later sides reuse them. take() may run on
// several threads at once; reuse() only between the sides' iterates.
class RecordBlocks {
public:
    RecordBlocks(QuorvaneHost& host, int records_per_block, std::int64_t blocks)
        : host_(&host), records_per_block_(records_per_block),
          count_(blocks > 0 ? blocks : 0), slots_(host, count_)
    {
    }
    RecordBlocks(const RecordBlocks&) = delete;
    RecordBlocks& operator=(const RecordBlocks&) = delete;

    explicit operator bool() const { return count_ == 0 || static_cast<bool>(slots_); }
    int records_per_block() const { return records_per_block_; }

    // The next block; false when the host has no memory for it (or, should a caller take more
    // than it said, none is left).
    bool take(RecordBlock& block)
    {
        const std::int64_t k = next_.fetch_add(1, std::memory_order_relaxed);
        if (k >= count_)
            return false;
        HostBuffer<unsigned char>& slot = slots_[k];
        if (!slot)
            slot = HostBuffer<unsigned char>(
                *host_, std::int64_t(records_per_block_) * std::int64_t(block_record_bytes));
        if (!slot)
            return false;
        block.records = reinterpret_cast<SplatRecord*>(slot.data());
        block.row_starts = reinterpret_cast<std::int32_t*>(block.records + records_per_block_);
        block.column_starts = block.row_starts + records_per_block_;
        return true;
    }

    void reuse() { next_.store(0, std::memory_order_relaxed); }

private:
    static constexpr std::uint64_t block_record_bytes =
        sizeof(SplatRecord) + 2 * sizeof(std::int32_t);

    QuorvaneHost* host_;
    int records_per_block_;
    std::int64_t count_;
    HostBuffer<HostBuffer<unsigned char>> slots_;  // each taken when first handed out
    std::atomic<std::int64_t> next_{0};
};

// The sink of a trace task: each half of a splat goes straight into the side's target when its
// cell is not shared, and a splat with a shared half is recorded whole for the replay (which adds
// only its shared halves). Each cell is either shared or not for the whole side, so its additions
// all take one way and keep their order.
template <class Target>
class OwnedSink {
public:
    OwnedSink(const Target& target, const SharedCells& shared, SplatRecorder& records)
        : target_(target), shared_(shared), records_(records)
    {
    }

    // Forced inline: it runs once per ray position, and left to itself the compiler keeps it a
    // call.
    template <class Quad>
    QV_QUAD_INLINE void splat(int x, int y, int x2, int y2, const Quad& value, double f,
                              double w = 1.0)
    {
        const bool first_shared = shared_.shared(x, y);
        const bool second_shared = shared_.shared(x2, y2);
        if (!first_shared && !second_shared) {
            target_.splat(x, y, x2, y2, value, f, w);
            return;
        }
        if (!first_shared) {
            const double k = 1.0 - f;
            target_.add(x, y, value * k, static_cast<float>(w * k));
        }
        if (!second_shared)
            target_.add(x2, y2, value * f, static_cast<float>(w * f));
        records_.splat(x, y, x2, y2, value, f, w);
    }
    QV_QUAD_INLINE void splat(int x, int y, int x2, int y2, double r, double g, double b, double a,
                              double f, double w = 1.0)
    {
        splat(x, y, x2, y2, ChannelQuad::of(r, g, b, a), f, w);
    }

private:
    const Target& target_;
    const SharedCells& shared_;
    SplatRecorder& records_;
};

// The accumulation of one ray pass over its (already cleared) image: owns the strips, the owner
// map and the record blocks for the duration of the pass and runs the four sides in the order
// above.
//
//     SideAccumulation<Cell> sides(host, accumulation_view, pivot_x, pivot_y);
//     if (!sides) return host.status_out_of_memory();
//     // per-task work arrays for sides.tracer_slots() tasks, then:
//     status = sides.run(pass);
//
// `pass` provides, for side 0 .. 3 and ray 1 .. ray_count(side):
//     int ray_count(int side) const;
//     int ray_length(int side, int ray) const;   // positions: at most that many splats
//     template <class Visit>
//     void ray_cells(int side, int ray, Visit&& visit) const;
//     template <class Sink>
//     int trace_side_ray(int side, int ray, int slot, Sink& out, int threadID);
// ray_cells calls visit(x, y, x2, y2) with the two cells of every splat the ray will make, in
// any order, from the ray's geometry alone; it must name exactly the cells trace_side_ray splats
// into (a cell it leaves out breaks the order). trace_side_ray traces one ray with the work
// arrays of `slot` (0 .. tracer_slots() - 1, never used by two tasks at once), calls
// out.splat(x, y, x2, y2, value, f[, w]) in position order, the value as four doubles r, g, b, a
// or as a ChannelQuad (imaging/channel_quad.h) (add_split: value times 1 - f and
// weight w (1 - f) into (x, y), value times f and weight w f into (x2, y2), which is (x, y) plus
// 0 or 1 in each coordinate; w is 1 unless given) and returns a status (the progress status
// after the ray); anything but ok stops the pass. Rays of one task come in increasing ray order.
// The pivot is clamped into the image here. An empty image runs nothing.
template <class Cell>
class SideAccumulation {
public:
    // Trace groups per worker: a few even out rays of unequal cost; every group edge sends its
    // splats through records, so no more than that.
    static constexpr int groups_per_worker = 2;
    static constexpr int max_tracer_slots = 64;
    // Trace groups of a phase at most (two sides of at most max_tracer_slots groups each).
    static constexpr int max_phase_groups = 2 * max_tracer_slots;
    // Cells of one replay band, about: within a core's second-level cache. Fewer, larger bands
    // leave each band a longer stretch of every ray it meets.
    static constexpr std::int64_t band_cache_bytes = 1024 * 1024;
    // How many records ahead a replay task fetches the records (about the latency of a transfer
    // from the core that wrote them) and the cell of a record (its record is fetched by then).
    static constexpr int record_fetch_distance = 16;
    static constexpr int cell_fetch_distance = 6;
    // Records per block at least, so that small frames still take few blocks.
    static constexpr int min_block_records = 1 << 12;

    static_assert(max_phase_groups <= SharedCells::max_groups, "hulls for every trace task");

    SideAccumulation(QuorvaneHost& host, PixelArray<Cell> image, int pivot_x, int pivot_y)
        : host_(host), image_(image),
          pivot_x_(clamp_index(pivot_x, image.width)),
          pivot_y_(clamp_index(pivot_y, image.height)),
          workers_(worker_count(host)),
          groups_(std::min(groups_per_worker * workers_, int(max_tracer_slots))),
          bands_(band_count(image, workers_)),
          row_strip_(host, image.width > 0 ? image.width : 0, image.height > 0 ? 2 : 0),
          column_strip_(host, image.width > 0 ? 2 : 0, image.height > 0 ? image.height : 0),
          shared_cells_{SharedCells(host, shared() ? image.width : 0,
                                    shared() ? image.height : 0, phase_groups()),
                        SharedCells(host, shared() ? image.width : 0,
                                    shared() ? image.height : 0, phase_groups())},
          band_edges_(host, shared() ? bands_ + 1 : 0),
          line_load_{HostBuffer<double>(host, shared() ? std::int64_t(image.height) + 1 : 0),
                     HostBuffer<double>(host, shared() ? std::int64_t(image.width) + 1 : 0)}
    {
        if (*this && !image_.empty()) {
            clear(row_strip_.view());
            clear(column_strip_.view());
        }
    }

    SideAccumulation(const SideAccumulation&) = delete;
    SideAccumulation& operator=(const SideAccumulation&) = delete;

    // False when the host had no memory for the strips or the owner map (the image is not
    // empty).
    explicit operator bool() const
    {
        if (image_.empty())
            return true;
        if (!shared())
            return row_strip_ && column_strip_;
        return row_strip_ && column_strip_ && shared_cells_[0] && shared_cells_[1] &&
               band_edges_ && line_load_[0] &&
               line_load_[1];
    }

    int pivot_x() const { return pivot_x_; }
    int pivot_y() const { return pivot_y_; }

    // How many trace tasks may run at once: the slots of per-task work arrays the pass keeps.
    int tracer_slots() const { return shared() ? phase_groups() : 1; }

    // The destination of side `side` (0 .. 3): the image, or the side's strip on its band.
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

    // Traces and adds every ray of the four sides in the order above. Returns status_ok, or the
    // first failing status unchanged (the image is then left part-accumulated): an iterate's,
    // or out of memory for the per-side arrays or the record blocks.
    template <class Pass>
    int run(Pass& pass)
    {
        const int ok = host_.status_ok();
        if (image_.empty() || !*this)
            return image_.empty() ? ok : host_.status_out_of_memory();
        if (!shared())
            return run_in_order(pass);

        // The per-phase arrays, sized for the larger phase; a block holds two of the longest
        // rays' records or more, so a task that starts a new block for every ray that might
        // not fit leaves each block at least half full and the phase never needs more blocks
        // than groups plus twice its positions over a block.
        std::int64_t most_rays = 0;
        std::int64_t most_positions = 0;
        std::int64_t longest = 1;
        for (const auto& sides : phase_sides) {
            std::int64_t rays = 0;
            std::int64_t positions = 0;
            for (int side : sides) {
                const int count = std::max(0, pass.ray_count(side));
                rays += count;
                for (int ray = 1; ray <= count; ++ray) {
                    const std::int64_t length = std::max(1, pass.ray_length(side, ray));
                    positions += length;
                    longest = std::max(longest, length);
                }
            }
            most_rays = std::max(most_rays, rays);
            most_positions = std::max(most_positions, positions);
        }
        const int block_records = static_cast<int>(std::min<std::int64_t>(
            std::max<std::int64_t>(2 * longest, min_block_records), INT32_MAX / 4));
        HostBuffer<BatchRay> rays[phase_count] = {HostBuffer<BatchRay>(host_, most_rays),
                                                  HostBuffer<BatchRay>(host_, most_rays)};
        RecordBlocks blocks(host_, block_records,
                            phase_groups() + 2 * (most_positions / block_records) + 1);
        if ((most_rays > 0 && (!rays[0] || !rays[1])) || !blocks)
            return host_.status_out_of_memory();

        Phase phases[phase_count];
        for (int p = 0; p < phase_count; ++p) {
            phases[p].rays = rays[p].data();
            phases[p].blocks = &blocks;
            phases[p].cells = &shared_cells_[p];
            plan_groups(pass, phases[p], phase_sides[p]);
        }
        // A lone group shares no cell: it splats straight in and leaves nothing to replay.
        const auto shares = [](const Phase& phase) { return phase.tasks > 1; };
        const int slices = std::min(workers_, shared_cells_[0].height());
        Round<Pass> mark{this, &pass};
        if (shares(phases[0]))
            mark.add(Work::note, &phases[0], phases[0].tasks);
        int status = run_round(mark);
        Round<Pass> find{this, &pass};
        if (shares(phases[0]))
            find.add(Work::find, &phases[0], slices);
        if (status == ok)
            status = run_round(find);
        // Every later phase's cells are marked and found beside the rounds of the one before:
        // its hulls and its map are its own, and its tasks fill the workers a round's last,
        // longest tasks leave idle.
        for (int p = 0; p < phase_count && status == ok; ++p) {
            Phase& phase = phases[p];
            Phase* next = p + 1 < phase_count && shares(phases[p + 1]) ? &phases[p + 1] : nullptr;
            blocks.reuse();
            Round<Pass> trace{this, &pass};
            trace.add(Work::trace, &phase, phase.tasks);
            if (next)
                trace.add(Work::note, next, next->tasks);
            status = run_round(trace);
            if (status != ok)
                break;
            Round<Pass> replay{this, &pass};
            if (shares(phase)) {
                plan_bands(phase);
                replay.add(Work::replay, &phase, bands_);
            }
            if (next)
                replay.add(Work::find, next, slices);
            status = run_round(replay);
            if (status == ok)
                add_phase_strip(p);
        }
        return status;
    }

private:
    // Whether the rays go in groups on several workers (else in order on the calling thread,
    // with no owner map or records).
    bool shared() const { return workers_ > 1 && !image_.empty(); }

    template <class Pass>
    int run_in_order(Pass& pass)
    {
        const int ok = host_.status_ok();
        for (int p = 0; p < phase_count; ++p) {
            for (int side : phase_sides[p]) {
                const int status = with_target(side, [&](auto out) {
                    const int rays = pass.ray_count(side);
                    for (int ray = 1; ray <= rays; ++ray) {
                        const int traced = pass.trace_side_ray(side, ray, 0, out, 0);
                        if (traced != ok)
                            return traced;
                    }
                    return ok;
                });
                if (status != ok)
                    return status;
            }
            add_phase_strip(p);
        }
        return ok;
    }

    // Whether side `side` adds into a strip on its band (the second side of each phase).
    static bool has_strip(int side) { return side == ray_side_bottom || side == ray_side_left; }

    // run(target) with the destination of side `side`: its SideTarget, or for a side without a
    // strip the image alone, which spares the band check on every addition.
    template <class Run>
    int with_target(int side, Run&& run) const
    {
        if (has_strip(side))
            return run(target(side));
        return run(SideTarget<Cell, false>(image_, PixelArray<Cell>{}, 0, 0, 0, 0));
    }

    // The strip of phase p's second side, added into the image once the phase is done.
    void add_phase_strip(int p) const
    {
        if (p == 0)
            add_strip(row_strip_.view(), 0, pivot_y_);
        else
            add_strip(column_strip_.view(), pivot_x_, 0);
    }

    // Sides in the order their additions reach a pixel, in two phases whose groups run
    // together; each phase's strip is added when it is done.
    static constexpr int phase_count = 2;
    static constexpr int sides_per_phase = 2;
    static constexpr int phase_sides[phase_count][sides_per_phase] = {
        {ray_side_top, ray_side_bottom}, {ray_side_right, ray_side_left}};

    // Trace groups of a phase at most: groups_ for each of its sides.
    int phase_groups() const { return sides_per_phase * groups_; }

    // The lines (rows or columns) a ray's records reach.
    struct LineSpan {
        int first;     // line of the first record
        int last;      // line of the last record
        bool ordered;  // the line table holds the first record of every line
    };

    struct BatchRay {
        int ray;     // 1 .. ray_count(side)
        int length;  // positions: room for that many records
        int count;   // records written
        const SplatRecord* records;
        const std::int32_t* row_starts;
        const std::int32_t* column_starts;
        LineSpan rows;
        LineSpan columns;
    };

    // The phase being run: its sides' rays one side after the other, their groups (each of one
    // side) and the replay bands.
    struct Phase {
        int sides[sides_per_phase] = {};
        int side_begin[sides_per_phase + 1] = {};  // first ray (index into rays) of every side
        int tasks = 0;
        int group_begin[max_phase_groups + 1] = {};  // first ray (index into rays) of every group
        int group_side[max_phase_groups] = {};       // the side (index into sides) of every group
        BatchRay* rays = nullptr;
        RecordBlocks* blocks = nullptr;
        const SharedCells* cells = nullptr;  // the phase's owner map
        bool by_columns = false;  // the replay bands are bands of columns, not of rows
    };

    // The work of one round of the workers: up to two parts, each some tasks of one kind on
    // one phase, the first part's tasks handed out first.
    enum class Work { note, find, trace, replay };
    struct Part {
        Work work;
        Phase* phase;
        int tasks;
    };

    template <class Pass>
    struct Round {
        SideAccumulation* owner;
        Pass* pass;
        Part parts[2] = {};
        int count = 0;

        void add(Work work, Phase* phase, int tasks)
        {
            if (tasks > 0)
                parts[count++] = Part{work, phase, tasks};
        }
        int tasks() const
        {
            int total = 0;
            for (int k = 0; k < count; ++k)
                total += parts[k].tasks;
            return total;
        }

        int task(int index, int, int threadID)
        {
            int k = 0;
            while (k + 1 < count && index >= parts[k].tasks)
                index -= parts[k++].tasks;
            const Part& part = parts[k];
            Phase& phase = *part.phase;
            switch (part.work) {
            case Work::note:
                return owner->note_hulls(*pass, phase, index);
            case Work::find: {
                const std::int64_t height = phase.cells->height();
                phase.cells->find_shared(int(height * index / part.tasks),
                                         int(height * (index + 1) / part.tasks), phase.tasks);
                return owner->host_.status_ok();
            }
            case Work::trace:
                return owner->trace_group(*pass, phase, index, threadID);
            case Work::replay:
                return owner->replay_band(phase, index);
            }
            return owner->host_.status_ok();
        }
    };

    template <class Pass>
    int run_round(Round<Pass>& round)
    {
        const int tasks = round.tasks();
        if (tasks == 0)
            return host_.status_ok();
        return host_.iterate(tasks, IterateCallback(round, &Round<Pass>::task));
    }

    static int worker_count(QuorvaneHost& host)
    {
        int count = 1;
        host.thread_count(&count, 0);
        return count < 1 ? 1 : (count > max_tracer_slots ? int(max_tracer_slots) : count);
    }

    // Bands of rows for the replay tasks: at least four per worker, so uneven bands even out,
    // and small enough that a band's cells stay in a core's own cache while its task adds.
    static int band_count(const PixelArray<Cell>& image, int workers)
    {
        if (image.height <= 0)
            return 1;
        const std::int64_t row_bytes = std::int64_t(image.width) * std::int64_t(sizeof(Cell));
        const std::int64_t rows_per_band =
            std::max<std::int64_t>(1, band_cache_bytes / std::max<std::int64_t>(1, row_bytes));
        const std::int64_t bands =
            std::max<std::int64_t>(4 * workers, (image.height + rows_per_band - 1) / rows_per_band);
        return static_cast<int>(std::min<std::int64_t>(bands, image.height));
    }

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

    // Cuts the rays of each side of the phase into groups of neighbouring rays of about equal
    // positions, one per trace task: groups_ a side (fewer when it has fewer rays).
    template <class Pass>
    void plan_groups(const Pass& pass, Phase& phase, const int (&sides)[sides_per_phase]) const
    {
        phase.tasks = 0;
        int k = 0;
        for (int s = 0; s < sides_per_phase; ++s) {
            const int side = sides[s];
            phase.sides[s] = side;
            phase.side_begin[s] = k;
            const int n = std::max(0, pass.ray_count(side));
            std::int64_t total = 0;
            for (int ray = 1; ray <= n; ++ray) {
                const int length = std::max(1, pass.ray_length(side, ray));
                phase.rays[k + ray - 1] = BatchRay{ray, length, 0, nullptr, nullptr, nullptr,
                                                   LineSpan{0, 0, true}, LineSpan{0, 0, true}};
                total += length;
            }
            const int tasks = std::min(groups_, n);
            int ray = k;
            const int end = k + n;
            std::int64_t offset = 0;  // positions of the side's rays before `ray`
            for (int t = 0; t < tasks; ++t) {
                const int group = phase.tasks + t;
                phase.group_begin[group] = ray;
                phase.group_side[group] = s;
                const std::int64_t end_offset = total * (t + 1) / tasks;
                while (ray < end && (offset < end_offset || ray == phase.group_begin[group]))
                    offset += phase.rays[ray++].length;
            }
            phase.tasks += tasks;
            k = end;
            phase.group_begin[phase.tasks] = k;
        }
        phase.side_begin[sides_per_phase] = k;
    }

    template <class Pass>
    int note_hulls(const Pass& pass, const Phase& phase, int group) const
    {
        const SharedCells& cells = *phase.cells;
        cells.clear_hulls(group);
        const int side = phase.sides[phase.group_side[group]];
        for (int k = phase.group_begin[group]; k < phase.group_begin[group + 1]; ++k) {
            pass.ray_cells(side, phase.rays[k].ray, [&](int x, int y, int x2, int y2) {
                cells.note(group, x, y, x2, y2);
            });
        }
        return host_.status_ok();
    }

    template <class Pass>
    int trace_group(Pass& pass, Phase& phase, int group, int threadID) const
    {
        const int side = phase.sides[phase.group_side[group]];
        return with_target(side, [&](const auto& target) {
            return trace_group_into(pass, phase, group, threadID, target);
        });
    }

    template <class Pass, class Target>
    int trace_group_into(Pass& pass, Phase& phase, int group, int threadID,
                         const Target& target) const
    {
        const int ok = host_.status_ok();
        const int side = phase.sides[phase.group_side[group]];
        if (phase.tasks == 1) {
            for (int k = phase.group_begin[0]; k < phase.group_begin[1]; ++k) {
                const int status = pass.trace_side_ray(side, phase.rays[k].ray, 0, target,
                                                       threadID);
                if (status != ok)
                    return status;
            }
            return ok;
        }
        const int room = phase.blocks->records_per_block();
        RecordBlock block;
        int used = room;  // no block yet
        for (int k = phase.group_begin[group]; k < phase.group_begin[group + 1]; ++k) {
            BatchRay& ray = phase.rays[k];
            if (room - used < ray.length) {
                if (!phase.blocks->take(block))
                    return host_.status_out_of_memory();
                used = 0;
            }
            SplatRecorder records(block.records + used, block.row_starts + used,
                                  block.column_starts + used, ray.length);
            OwnedSink<Target> sink(target, *phase.cells, records);
            const int status = pass.trace_side_ray(side, ray.ray, group, sink, threadID);
            ray.count = records.count();
            ray.records = block.records + used;
            ray.row_starts = block.row_starts + used;
            ray.column_starts = block.column_starts + used;
            ray.rows = LineSpan{records.rows().first(), records.rows().last(),
                                records.rows().ordered()};
            ray.columns = LineSpan{records.columns().first(), records.columns().last(),
                                   records.columns().ordered()};
            used += records.extent();
            if (status != ok)
                return status;
        }
        return ok;
    }

    // The replay bands of a traced phase: bands of rows, cut so that each holds about the same
    // number of records (a ray's records counted evenly over the rows it crosses); bands of
    // columns instead when one row holds more than half a worker's share (rays along the pivot's
    // own row would leave all their records to one band) and the columns spread them better.
    // Rows are preferred: an x-major ray leaves a long stretch of records in a band of rows, but
    // only a band's width of them in a band of columns.
    void plan_bands(Phase& phase) const
    {
        double* rows = line_load_[0].data();
        double* columns = line_load_[1].data();
        const int height = image_.height;
        const int width = image_.width;
        std::fill(rows, rows + height + 1, 0.0);
        std::fill(columns, columns + width + 1, 0.0);
        double total = 0;
        for (int k = 0; k < phase.side_begin[sides_per_phase]; ++k) {
            const BatchRay& ray = phase.rays[k];
            if (ray.count <= 0)
                continue;
            total += ray.count;
            spread_line_load(rows, height, ray.rows.first, ray.rows.last, ray.count);
            spread_line_load(columns, width, ray.columns.first, ray.columns.last, ray.count);
        }
        const double row_peak = running_line_peak(rows, height);
        const double column_peak = running_line_peak(columns, width);
        phase.by_columns = row_peak > total / (2 * workers_) && column_peak < row_peak;
        const double* load = phase.by_columns ? columns : rows;
        const int lines = phase.by_columns ? width : height;
        const int bands = std::min(bands_, lines);
        int* edges = band_edges_.data();
        cut_line_bands(load, lines, bands, total, edges);
        for (int band = bands + 1; band <= bands_; ++band)
            edges[band] = lines;
    }

    // Adds, side after side of the phase, ray after ray and record after record, every shared
    // half of a record whose cell lies in band `band` of rows (or of columns).
    int replay_band(const Phase& phase, int band) const
    {
        for (int s = 0; s < sides_per_phase; ++s) {
            if (phase.by_columns)
                replay_band_on<true>(phase, s, band);
            else
                replay_band_on<false>(phase, s, band);
        }
        return host_.status_ok();
    }

    template <bool Columns>
    void replay_band_on(const Phase& phase, int side_index, int band) const
    {
        const int l0 = band_edges_.data()[band];
        const int l1 = band_edges_.data()[band + 1];
        if (l0 >= l1)
            return;
        const unsigned width = static_cast<unsigned>(l1 - l0);
        const SharedCells& cells = *phase.cells;
        const SideTarget<Cell> target = this->target(phase.sides[side_index]);
        // The rays in groups: first the stretch of every ray of the group is found and its first
        // records are fetched ahead, then the records are added in order. A band takes only a
        // short stretch of most rays, which another core has just written: fetched one after the
        // other, every stretch would wait for memory on its own.
        constexpr int group = 32;
        const SplatRecord* begins[group];
        const SplatRecord* ends[group];
        const int k_begin = phase.side_begin[side_index];
        const int k_total = phase.side_begin[side_index + 1];
        for (int k0 = k_begin; k0 < k_total; k0 += group) {
            const int k_end = std::min(k_total, k0 + group);
            int found = 0;
            for (int k = k0; k < k_end; ++k) {
                const BatchRay& ray = phase.rays[k];
                if (ray.count <= 0)
                    continue;
                const LineSpan& span = Columns ? ray.columns : ray.rows;
                const SplatRecord* first = ray.records;
                const SplatRecord* begin = first;
                const SplatRecord* end = first + ray.count;
                if (span.ordered) {
                    // A record's second cell lies on its first cell's line or the next: the
                    // records of this band are those on lines l0 - 1 .. l1 - 1, one stretch.
                    const int low = std::min(span.first, span.last);
                    const int high = std::max(span.first, span.last);
                    if (high < l0 - 1 || low >= l1)
                        continue;
                    const std::int32_t* line_starts = Columns ? ray.column_starts : ray.row_starts;
                    const int from = std::max(low, l0 - 1);
                    const int to = std::min(high, l1 - 1);
                    const bool ascending = span.last >= span.first;
                    // Table entries, in the ray's order, of the first and the last wanted line.
                    const int k_first = ascending ? from - span.first : span.first - to;
                    const int k_last = ascending ? to - span.first : span.first - from;
                    begin = first + line_starts[k_first];
                    if (k_last < high - low)
                        end = first + line_starts[k_last + 1];
                }
                const char* ahead = reinterpret_cast<const char*>(begin);
                const char* stop = reinterpret_cast<const char*>(std::min(end, begin + 8));
                for (; ahead < stop; ahead += 64)
                    prefetch_line(ahead);
                begins[found] = begin;
                ends[found] = end;
                ++found;
            }
            for (int g = 0; g < found; ++g) {
                for (const SplatRecord* s = begins[g]; s != ends[g]; ++s) {
                    // Fetch ahead the records, and the cell of a record a few further on: a
                    // steep ray's records each land on a new row of cells (a new page, mostly).
                    if (ends[g] - s > record_fetch_distance) {
                        prefetch_line(s + record_fetch_distance);
                        const SplatRecord* next = s + cell_fetch_distance;
                        prefetch_line(&target.cell(next->column(), next->row()));
                    }
                    const int line = Columns ? s->column() : s->row();
                    if (static_cast<unsigned>(line - l0) < width &&
                        cells.shared(s->column(), s->row())) {
                        accumulate_cell(target.cell(s->column(), s->row()),
                                        ChannelQuad::load(*s) * (1.0 - s->f), s->weight);
                    }
                    const int line2 = Columns ? s->column2() : s->row2();
                    if (static_cast<unsigned>(line2 - l0) < width &&
                        cells.shared(s->column2(), s->row2())) {
                        accumulate_cell(target.cell(s->column2(), s->row2()),
                                        ChannelQuad::load(*s) * s->f, s->weight2);
                    }
                }
            }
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
                accumulate_cell(target[sx], ChannelQuad::widen(add), add.weight);
            }
        }
    }

    QuorvaneHost& host_;
    PixelArray<Cell> image_;
    int pivot_x_;
    int pivot_y_;
    int workers_;
    int groups_;
    int bands_;
    WorkImage<Cell> row_strip_;     // rows py, py + 1 of side 2, W cells each
    WorkImage<Cell> column_strip_;  // columns px, px + 1 of side 3, H cells each
    SharedCells shared_cells_[phase_count];  // the owner map of every phase
    HostBuffer<int> band_edges_;       // first line of every replay band, and the end
    HostBuffer<double> line_load_[2];  // per row, per column: the load of the side being planned
};
