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
// frame rendered since. Nothing here relies on that geometry any more.)
//
// How that order runs on any number of workers, lock-free. Tracing a ray (sampling, running
// sums, window values) is the expensive part and touches no shared cell; adding is cheap but
// must keep the order. So the rays go in batches, one side after the other in side order, and
// each batch in two stages:
//   - trace: the batch's rays are cut into runs of neighbouring rays, one per task, and every
//     ray writes its splats as records (value, split fraction, the two cells) into its own
//     stretch of a batch buffer, noting where each row and each column of its records starts.
//     Any worker, any order.
//   - add: the image is cut into bands of rows (or of columns, when the batch's records crowd
//     into a few rows, as rays along the origin's own row do), each holding about the same
//     number of records, one band per task. A band's task walks the batch's rays in order and
//     adds, in position order, every record half whose cell lies in its band. No two tasks share
//     a cell, and each cell gets its additions in the sequential order.
// Batch k + 1 traces while batch k adds (two buffers, one host iterate per batch), so workers
// stay busy; the strips are added on the calling thread between iterates. A band task finds a
// ray's records for its band from the row (or column) table at once when the ray's rows run
// monotonically, one at a time, as a straight ray's do; it walks all the records of any other
// ray.
//
// Measured on 1920 x 1080 float (bench/radial_blur_ofx): the earlier schedule of two sides side
// by side ran no faster on 8 workers than on 1 for an origin in a corner (one side per phase
// holds nearly all the rays), and its per-side walks missed the cache on every position of a
// steep ray; here every worker traces, and each add task keeps to its own band of cells.
//
// One addition ("accumulate_cell"): each colour channel is read from the stored float, the
// increment added in double and the sum stored rounded to float; the weight increment, already a
// float, is added in single precision. Adding a strip cell into an image cell is the same
// operation with the strip cell's five floats as increments.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "framework/quorvane_host.h"
#include "imaging/host_array.h"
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

// One splat of a ray position, as a trace task records it for the add tasks: the value
// (r, g, b, a) split between the first cell, which gets the value times 1 - f and the weight
// 1 - f, and the second cell, the next one along the ray's minor axis (or the first cell again at
// the last row or column), which gets the value times f and the weight f. 48 bytes: the second
// cell is the first one plus 0 or 1 in each coordinate, kept in the top bit of each.
struct SplatRecord {
    static constexpr std::uint32_t coordinate_mask = 0x7fffffffu;

    double r, g, b, a;
    double f;
    std::uint32_t x;  // column of the first cell; top bit: the second cell is one column further
    std::uint32_t y;  // row of the first cell; top bit: the second cell is one row further

    int column() const { return static_cast<int>(x & coordinate_mask); }
    int row() const { return static_cast<int>(y & coordinate_mask); }
    int column2() const { return static_cast<int>((x & coordinate_mask) + (x >> 31)); }
    int row2() const { return static_cast<int>((y & coordinate_mask) + (y >> 31)); }
};

// Adds one split splat through add(x, y, r, g, b, a, weight) of `sink`: the arithmetic every ray
// pass splats with, whatever the sink.
template <class Sink>
inline void add_split(const Sink& sink, int x, int y, int x2, int y2, double r, double g, double b,
                      double a, double f)
{
    const double k = 1.0 - f;
    sink.add(x, y, r * k, g * k, b * k, a * k, static_cast<float>(k));
    sink.add(x2, y2, r * f, g * f, b * f, a * f, static_cast<float>(f));
}

// Where one side's additions go: the shared image, except inside the side's band (its two
// shared rows or columns), which goes to the side's strip. A side without a strip has an empty
// band. A small value record; it checks no bounds: callers add only at (x, y) inside the image.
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

    void splat(int x, int y, int x2, int y2, double r, double g, double b, double a, double f) const
    {
        add_split(*this, x, y, x2, y2, r, g, b, a, f);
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

    // (x, y) lies in the image and (x2, y2) is (x, y) plus 0 or 1 in each coordinate.
    void splat(int x, int y, int x2, int y2, double r, double g, double b, double a, double f)
    {
        if (count_ >= capacity_)
            return;
        rows_.note(y, count_);
        columns_.note(x, count_);
        records_[count_++] = SplatRecord{
            r, g, b, a, f,
            static_cast<std::uint32_t>(x) | (static_cast<std::uint32_t>(x2 != x) << 31),
            static_cast<std::uint32_t>(y) | (static_cast<std::uint32_t>(y2 != y) << 31)};
    }

    int count() const { return count_; }
    const RecordLineTable& rows() const { return rows_; }
    const RecordLineTable& columns() const { return columns_; }

private:
    SplatRecord* records_;
    RecordLineTable rows_;
    RecordLineTable columns_;
    int capacity_;
    int count_ = 0;
};

// The accumulation of one ray pass over its (already cleared) image: owns the strips and the
// batch buffers for the duration of the pass and runs the four sides in the order above.
//
//     SideAccumulation<Cell> sides(host, accumulation_view, pivot_x, pivot_y, longest_ray);
//     if (!sides) return host.status_out_of_memory();
//     // per-task work arrays for sides.tracer_slots() tasks, then:
//     status = sides.run(pass);
//
// `pass` provides, for side 0 .. 3 and ray 1 .. ray_count(side):
//     int ray_count(int side) const;
//     int ray_length(int side, int ray) const;   // positions: at most that many splats
//     template <class Sink>
//     int trace_side_ray(int side, int ray, int slot, Sink& out, int threadID);
// trace_side_ray traces one ray with the work arrays of `slot` (0 .. tracer_slots() - 1, never
// used by two tasks at once), splats into `out` in position order and returns a status (the
// progress status after the ray); anything but ok stops the pass. Rays of one task come in
// increasing ray order. The pivot is clamped into the image here. An empty image runs nothing.
template <class Cell>
class SideAccumulation {
public:
    static constexpr std::int64_t min_batch_records = 1 << 16;
    static constexpr std::int64_t max_batch_records = 1 << 19;
    static constexpr int max_tracer_slots = 64;
    // Cells of one add band, about: within a core's second-level cache. Fewer, larger bands
    // leave each band a longer stretch of every ray it meets.
    static constexpr std::int64_t band_cache_bytes = 1024 * 1024;
    // How many records ahead an add task fetches the records (about the latency of a transfer
    // from the core that wrote them) and the cell of a record (its record is fetched by then).
    static constexpr int record_fetch_distance = 16;
    static constexpr int cell_fetch_distance = 6;

    SideAccumulation(QuorvaneHost& host, PixelArray<Cell> image, int pivot_x, int pivot_y,
                     int longest_ray)
        : host_(host), image_(image),
          pivot_x_(clamp_index(pivot_x, image.width)),
          pivot_y_(clamp_index(pivot_y, image.height)),
          workers_(worker_count(host)),
          tracer_slots_(std::min(4 * workers_, int(max_tracer_slots))),
          bands_(band_count(image, workers_)),
          capacity_(batch_capacity(image, longest_ray)),
          row_strip_(host, image.width > 0 ? image.width : 0, image.height > 0 ? 2 : 0),
          column_strip_(host, image.width > 0 ? 2 : 0, image.height > 0 ? image.height : 0),
          records_{HostArray<SplatRecord>(host, batched() ? capacity_ : 0),
                   HostArray<SplatRecord>(host, batched() ? capacity_ : 0)},
          row_starts_{HostArray<std::int32_t>(host, batched() ? capacity_ : 0),
                      HostArray<std::int32_t>(host, batched() ? capacity_ : 0)},
          column_starts_{HostArray<std::int32_t>(host, batched() ? capacity_ : 0),
                         HostArray<std::int32_t>(host, batched() ? capacity_ : 0)},
          band_edges_{HostArray<int>(host, batched() ? bands_ + 1 : 0),
                      HostArray<int>(host, batched() ? bands_ + 1 : 0)},
          line_load_{HostArray<double>(host, batched() ? std::int64_t(image.height) + 1 : 0),
                     HostArray<double>(host, batched() ? std::int64_t(image.width) + 1 : 0)},
          ray_capacity_(batch_ray_capacity(image, capacity_)),
          rays_{HostArray<BatchRay>(host, batched() ? ray_capacity_ : 0),
                HostArray<BatchRay>(host, batched() ? ray_capacity_ : 0)}
    {
        if (*this && !image_.empty()) {
            clear(row_strip_.view());
            clear(column_strip_.view());
        }
    }

    SideAccumulation(const SideAccumulation&) = delete;
    SideAccumulation& operator=(const SideAccumulation&) = delete;

    // False when the host had no memory for the strips or the batch buffers (the image is not
    // empty).
    explicit operator bool() const
    {
        if (image_.empty())
            return true;
        if (!batched())
            return row_strip_ && column_strip_;
        return (row_strip_ && column_strip_ && records_[0] && records_[1] && row_starts_[0] &&
                row_starts_[1] && column_starts_[0] && column_starts_[1] && band_edges_[0] &&
                band_edges_[1] && line_load_[0] && line_load_[1] && rays_[0] && rays_[1]);
    }

    int pivot_x() const { return pivot_x_; }
    int pivot_y() const { return pivot_y_; }

    // How many trace tasks may run at once: the slots of per-task work arrays the pass keeps.
    int tracer_slots() const { return batched() ? tracer_slots_ : 1; }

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
    // first failing status of an iterate unchanged (the image is then left part-accumulated).
    template <class Pass>
    int run(Pass& pass)
    {
        const int ok = host_.status_ok();
        if (image_.empty() || !*this)
            return image_.empty() ? ok : host_.status_out_of_memory();
        if (workers_ == 1)
            return run_in_order(pass);
        Job<Pass> job{this, &pass, nullptr, nullptr};
        Cursor cursor;
        Batch batches[2];
        int filling = 0;
        bool row_strip_added = false;
        bool tracing = fill_batch(pass, cursor, batches[filling], filling);
        job.trace = tracing ? &batches[filling] : nullptr;
        job.add = nullptr;
        while (job.trace != nullptr || job.add != nullptr) {
            // The row strip goes in once sides 0 and 2 are done, before side 1 adds.
            if (!row_strip_added && job.add != nullptr && job.add->rank >= 2) {
                add_strip(row_strip_.view(), 0, pivot_y_);
                row_strip_added = true;
            }
            const int tasks = (job.trace != nullptr ? job.trace->tasks : 0) +
                              (job.add != nullptr ? bands_ : 0);
            const int status = host_.iterate(tasks, IterateCallback(job, &Job<Pass>::run_task));
            if (status != ok)
                return status;
            // The batch just traced adds next; the other buffer takes the next batch.
            job.add = job.trace;
            job.trace = nullptr;
            if (job.add != nullptr)
                plan_bands(*job.add);
            if (job.add != nullptr) {
                filling = 1 - filling;
                if (fill_batch(pass, cursor, batches[filling], filling))
                    job.trace = &batches[filling];
            }
        }
        if (!row_strip_added)
            add_strip(row_strip_.view(), 0, pivot_y_);
        add_strip(column_strip_.view(), pivot_x_, 0);
        return ok;
    }

private:
    // Whether the rays go in batches on several workers (else in order on the calling thread,
    // with no batch buffers).
    bool batched() const { return workers_ > 1 && !image_.empty(); }

    // With one worker there is nothing to share: every ray splats straight into its side's
    // target, in the sequential order itself, on the calling thread.
    template <class Pass>
    int run_in_order(Pass& pass)
    {
        const int ok = host_.status_ok();
        for (int rank = 0; rank < ray_side_count; ++rank) {
            const int side = side_order[rank];
            if (rank == 2)
                add_strip(row_strip_.view(), 0, pivot_y_);
            SideTarget<Cell> out = target(side);
            const int rays = pass.ray_count(side);
            for (int ray = 1; ray <= rays; ++ray) {
                const int status = pass.trace_side_ray(side, ray, 0, out, 0);
                if (status != ok)
                    return status;
            }
        }
        add_strip(column_strip_.view(), pivot_x_, 0);
        return ok;
    }

    // Sides in the order their additions reach a pixel.
    static constexpr int side_order[ray_side_count] = {ray_side_top, ray_side_bottom,
                                                       ray_side_right, ray_side_left};

    // The lines (rows or columns) a ray's records reach.
    struct LineSpan {
        int first;     // line of the first record
        int last;      // line of the last record
        bool ordered;  // the line table holds the first record of every line
    };

    struct BatchRay {
        int ray;     // 1 .. ray_count(side)
        int offset;  // first record (and table entry) in the batch buffer
        int length;  // capacity of its stretch (its positions)
        int count;   // records written
        LineSpan rows;
        LineSpan columns;
    };

    struct Batch {
        int rank = 0;  // index into side_order
        int side = 0;
        int buffer = 0;
        int ray_total = 0;
        int tasks = 0;
        int task_begin[max_tracer_slots + 1] = {};  // first batch ray of every trace task
        BatchRay* rays = nullptr;
        SplatRecord* records = nullptr;
        std::int32_t* row_starts = nullptr;
        std::int32_t* column_starts = nullptr;
        bool by_columns = false;  // the add bands are bands of columns, not of rows
        int* band_edges = nullptr;  // first line of every band, and the end: bands + 1 entries
    };

    // Where the next batch starts.
    struct Cursor {
        int rank = 0;
        int ray = 1;
    };

    template <class Pass>
    struct Job {
        SideAccumulation* owner;
        Pass* pass;
        Batch* trace;  // batch whose rays the first tasks trace, or null
        Batch* add;    // batch whose records the band tasks add, or null

        int run_task(int index, int, int threadID)
        {
            const int trace_tasks = trace != nullptr ? trace->tasks : 0;
            if (index < trace_tasks)
                return owner->trace_task(*pass, *trace, index, threadID);
            return owner->add_band(*add, index - trace_tasks);
        }
    };

    static int worker_count(QuorvaneHost& host)
    {
        int count = 1;
        host.thread_count(&count, 0);
        return count < 1 ? 1 : (count > max_tracer_slots ? int(max_tracer_slots) : count);
    }

    // Bands of rows for the add tasks: at least four per worker, so uneven bands even out, and
    // small enough that a band's cells stay in a core's own cache while its task adds.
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

    // Records per batch buffer. Every batch ends in a wait for all workers, and a worker that the
    // system has put aside holds up the others, so a frame goes in a few dozen batches: about a
    // 32nd of the fan's positions (the border pixels times the longest ray bounds them) per
    // batch, within [min_batch_records, max_batch_records], never less than the longest ray and
    // never more than the whole fan.
    static int batch_capacity(const PixelArray<Cell>& image, int longest_ray)
    {
        const std::int64_t longest = std::max(1, longest_ray);
        const std::int64_t fan = (2 * std::int64_t(std::max(0, image.width)) +
                                  2 * std::int64_t(std::max(0, image.height))) * longest;
        std::int64_t capacity = std::min<std::int64_t>(
            std::max<std::int64_t>(fan / 32, min_batch_records), max_batch_records);
        capacity = std::max(std::min(capacity, fan), longest);
        return static_cast<int>(std::min<std::int64_t>(capacity, INT32_MAX / 2));
    }

    // Rays per batch: as many as a fan with one ray per border pixel has (a batch ends early
    // should a pass have more), and never more than records.
    static int batch_ray_capacity(const PixelArray<Cell>& image, int capacity)
    {
        const std::int64_t border =
            2 * std::int64_t(std::max(0, image.width)) + 2 * std::int64_t(std::max(0, image.height));
        return static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(capacity, border)));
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

    // Gathers the next rays of the current side into `batch` (whole rays, up to the buffer's
    // capacity) and splits them into trace tasks of about equal positions. False when no ray
    // is left.
    template <class Pass>
    bool fill_batch(const Pass& pass, Cursor& cursor, Batch& batch, int buffer) const
    {
        while (cursor.rank < ray_side_count &&
               cursor.ray > pass.ray_count(side_order[cursor.rank])) {
            ++cursor.rank;
            cursor.ray = 1;
        }
        if (cursor.rank >= ray_side_count)
            return false;
        batch.rank = cursor.rank;
        batch.side = side_order[cursor.rank];
        batch.buffer = buffer;
        batch.rays = rays_[buffer].data();
        batch.records = records_[buffer].data();
        batch.row_starts = row_starts_[buffer].data();
        batch.column_starts = column_starts_[buffer].data();
        batch.band_edges = band_edges_[buffer].data();
        const int last_ray = pass.ray_count(batch.side);
        int used = 0;
        int n = 0;
        while (cursor.ray <= last_ray) {
            const int length = std::max(1, pass.ray_length(batch.side, cursor.ray));
            if (n > 0 && (length > capacity_ - used || n >= ray_capacity_))
                break;
            batch.rays[n] = BatchRay{cursor.ray, used, std::min(length, capacity_ - used), 0,
                                     LineSpan{0, 0, true}, LineSpan{0, 0, true}};
            used += batch.rays[n].length;
            ++n;
            ++cursor.ray;
            if (used >= capacity_)
                break;
        }
        batch.ray_total = n;
        // Trace tasks: consecutive runs of rays of about used / tasks positions each.
        const int tasks = std::max(1, std::min(tracer_slots_, n));
        batch.tasks = tasks;
        int ray = 0;
        for (int t = 0; t < tasks; ++t) {
            batch.task_begin[t] = ray;
            const std::int64_t end_offset = std::int64_t(used) * (t + 1) / tasks;
            while (ray < n && (batch.rays[ray].offset < end_offset || ray == batch.task_begin[t]))
                ++ray;
            if (t == tasks - 1)
                ray = n;
        }
        batch.task_begin[tasks] = n;
        return true;
    }

    template <class Pass>
    int trace_task(Pass& pass, Batch& batch, int task, int threadID) const
    {
        const int ok = host_.status_ok();
        for (int k = batch.task_begin[task]; k < batch.task_begin[task + 1]; ++k) {
            BatchRay& ray = batch.rays[k];
            SplatRecorder out(batch.records + ray.offset, batch.row_starts + ray.offset,
                              batch.column_starts + ray.offset, ray.length);
            const int status = pass.trace_side_ray(batch.side, ray.ray, task, out, threadID);
            ray.count = out.count();
            ray.rows = LineSpan{out.rows().first(), out.rows().last(), out.rows().ordered()};
            ray.columns =
                LineSpan{out.columns().first(), out.columns().last(), out.columns().ordered()};
            if (status != ok)
                return status;
        }
        return ok;
    }

    // The add bands of a traced batch: bands of rows, cut so that each holds about the same
    // number of records (a ray's records counted evenly over the rows it crosses); bands of
    // columns instead when one row holds more than half a worker's share (rays along the origin's
    // own row would leave all their adds to one band) and the columns spread them better. Rows
    // are preferred: an x-major ray leaves a long stretch of records in a band of rows, but only
    // a band's width of them in a band of columns.
    void plan_bands(Batch& batch) const
    {
        double* rows = line_load_[0].data();
        double* columns = line_load_[1].data();
        const int height = image_.height;
        const int width = image_.width;
        std::fill(rows, rows + height + 1, 0.0);
        std::fill(columns, columns + width + 1, 0.0);
        double total = 0;
        for (int k = 0; k < batch.ray_total; ++k) {
            const BatchRay& ray = batch.rays[k];
            if (ray.count <= 0)
                continue;
            total += ray.count;
            spread_load(rows, height, ray.rows, ray.count);
            spread_load(columns, width, ray.columns, ray.count);
        }
        const double row_peak = running_peak(rows, height);
        const double column_peak = running_peak(columns, width);
        batch.by_columns = row_peak > total / (2 * workers_) && column_peak < row_peak;
        const double* load = batch.by_columns ? columns : rows;
        const int lines = batch.by_columns ? width : height;
        const int bands = std::min(bands_, lines);
        int* edges = batch.band_edges;
        // Cut where the running load passes each band's share; every band keeps a line or more
        // while lines remain.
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
        for (int band = bands + 1; band <= bands_; ++band)
            edges[band] = lines;
    }

    // Adds `count` spread evenly over the lines of `span` to a difference array of `lines` + 1.
    static void spread_load(double* load, int lines, const LineSpan& span, int count)
    {
        const int low = std::max(0, std::min(span.first, span.last));
        const int high = std::min(lines - 1, std::max(span.first, span.last));
        if (low > high)
            return;
        const double each = double(count) / double(high - low + 1);
        load[low] += each;
        load[high + 1] -= each;
    }

    // Turns a difference array into the load of each line and returns the largest.
    static double running_peak(double* load, int lines)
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

    // Adds, ray after ray and record after record, every half of a record of `batch` whose cell
    // lies in band `band` of rows (or of columns).
    int add_band(const Batch& batch, int band) const
    {
        if (batch.by_columns)
            add_band_on<true>(batch, band);
        else
            add_band_on<false>(batch, band);
        return host_.status_ok();
    }

    template <bool Columns>
    void add_band_on(const Batch& batch, int band) const
    {
        const int l0 = batch.band_edges[band];
        const int l1 = batch.band_edges[band + 1];
        if (l0 >= l1)
            return;
        const unsigned width = static_cast<unsigned>(l1 - l0);
        const std::int32_t* starts = Columns ? batch.column_starts : batch.row_starts;
        const SideTarget<Cell> target = this->target(batch.side);
        // The rays in groups: first the stretch of every ray of the group is found and its first
        // records are fetched ahead, then the records are added in order. A band takes only a
        // short stretch of most rays, which another core has just written: fetched one after the
        // other, every stretch would wait for memory on its own.
        constexpr int group = 32;
        const SplatRecord* begins[group];
        const SplatRecord* ends[group];
        for (int k0 = 0; k0 < batch.ray_total; k0 += group) {
            const int k_end = std::min(batch.ray_total, k0 + group);
            int found = 0;
            for (int k = k0; k < k_end; ++k) {
                const BatchRay& ray = batch.rays[k];
                if (ray.count <= 0)
                    continue;
                const LineSpan& span = Columns ? ray.columns : ray.rows;
                const SplatRecord* first = batch.records + ray.offset;
                const SplatRecord* begin = first;
                const SplatRecord* end = first + ray.count;
                if (span.ordered) {
                    // A record's second cell lies on its first cell's line or the next: the
                    // records of this band are those on lines l0 - 1 .. l1 - 1, one stretch.
                    const int low = std::min(span.first, span.last);
                    const int high = std::max(span.first, span.last);
                    if (high < l0 - 1 || low >= l1)
                        continue;
                    const std::int32_t* line_starts = starts + ray.offset;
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
                    if (static_cast<unsigned>(line - l0) < width) {
                        const double k1 = 1.0 - s->f;
                        accumulate_cell(target.cell(s->column(), s->row()), s->r * k1, s->g * k1,
                                        s->b * k1, s->a * k1, static_cast<float>(k1));
                    }
                    const int line2 = Columns ? s->column2() : s->row2();
                    if (static_cast<unsigned>(line2 - l0) < width) {
                        const double f = s->f;
                        accumulate_cell(target.cell(s->column2(), s->row2()), s->r * f, s->g * f,
                                        s->b * f, s->a * f, static_cast<float>(f));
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
                accumulate_cell(target[sx], add.r, add.g, add.b, add.a, add.weight);
            }
        }
    }

    QuorvaneHost& host_;
    PixelArray<Cell> image_;
    int pivot_x_;
    int pivot_y_;
    int workers_;
    int tracer_slots_;
    int bands_;
    int capacity_;
    WorkImage<Cell> row_strip_;     // rows py, py + 1 of side 2, W cells each
    WorkImage<Cell> column_strip_;  // columns px, px + 1 of side 3, H cells each
    HostArray<SplatRecord> records_[2];  // the two batch buffers
    HostArray<std::int32_t> row_starts_[2];
    HostArray<std::int32_t> column_starts_[2];
    HostArray<int> band_edges_[2];
    HostArray<double> line_load_[2];  // per row, per column: the load of the batch being planned
    int ray_capacity_;
    HostArray<BatchRay> rays_[2];
};
