#pragma once
// TileAccumulation: the mosaic plane's accumulate pass adds every sample that lands in a tile into
// that tile's cell, on all the host's threads, without a lock, and with the same bits whatever
// the number of threads.
//
// Float additions round differently in another order, so each cell must get its additions in one
// fixed order. The order is that of a plain loop over the frame: rows top to bottom; within a row
// the samples in pixel order (x, then sub-sample rows j, then columns i); consecutive samples of a
// row that land in the same cell form a run, whose sums are formed first (in double, a pixel's
// value times the number of its samples in the run) and added to the cell as one addition
// (accumulate_cell: the stored float widened, the sum added, rounded back; the weight in float).
// Misses between two samples of a cell do not end its run. Rows are cut into segments of at most
// records_per_segment runs, always at the same places: a segment that fills up ends before its
// open run, and the next segment starts with that run's first sample.
//
// How that order runs in parallel. The rows go in batches, each a map step and an add step:
//   - map: the record buffer is split into one lane per worker, one task each. A lane takes the
//     batch's next unmapped row (one counter for the batch) while it has room for a full segment
//     left, maps it from where the row's previous segment stopped (the start, for a fresh row)
//     and writes its runs (cell, sums) after the lane's earlier rows, noting in the row's slot
//     where they lie and which add bands they fall into. Nothing shared is written but the
//     counter. Every row taken is mapped whole, so the batch's mapped rows are the rows before
//     the counter.
//   - add: the cells are split into add bands, by the cell's column in groups of 1024 plus its
//     row, so that the runs of any batch spread over them; one task per band walks the slots in
//     row order and adds, in record order, the runs whose cell is in its band. No two tasks touch
//     one cell, and every cell gets its runs in the plain loop's order.
// A row whose segment filled up ends its batch's adds after its own runs (rows after it, mapped
// or not, are mapped again in the next batch, which starts with that row's next segment). Where
// the segments of a row fall depends only on the row and records_per_segment, never on the lane,
// the batch or the worker count, so every split gives the plain loop's bits. Rows take only the
// runs they make (at the default tile size a few hundred, not the segment's thousands), so the
// lanes hold the whole frame of a usual setting and a frame takes one map and one add step: each
// step is a round of the host's workers, whose start and end cost more than the work itself on a
// loaded machine.
//
// The grid is cleared a row of cells at a time, when a batch first adds into the row: each add
// task zeroes its own band's cells of the row before it adds. Tiles cover only part of the grid
// (about w / 15 x h / 15 of its w x h cells at the default size), so most of it is never written,
// and the pages the host gave for it are never touched. `rows_in_use` (one byte a grid row, all 0
// when given) tells afterwards which rows hold cells: a cell of any other row has weight 0.
//
// The pass provides:
//     std::int64_t rows() const;  // frame rows to accumulate
//     int map_row(std::int64_t row, RowPosition& from, TileRunSink& sink, int threadID);
// map_row adds the runs of row `row` from `from` in order with sink.add (false when the segment
// is full: it then stops, leaving `from` at the first sample of the run it could not add) and
// sets `from` to RowPosition::end() when the row is done; it returns a status (its progress
// report), and anything but ok stops the accumulation.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/quorvane_host.h"
#include "imaging/accumulation.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "mosaic_plane_ofx/mosaic_plane_mapping.h"

// Where a row's mapping stands: pixel x, sample index (j N + i) within it.
struct RowPosition {
    std::int64_t x = 0;
    std::int64_t sample = 0;

    static RowPosition end() { return RowPosition{-1, 0}; }
    bool at_end() const { return x < 0; }
};

// The sums of one run: a pixel's four channels times its samples in the run, added up, and the
// number of samples.
struct TileRunSums {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;
    double weight = 0.0;
};

// The runs of one row segment, written into that segment's slot.
class TileRunSink {
public:
    TileRunSink(TileCell* cells, TileRunSums* sums, unsigned char* bands, int capacity,
                int band_mask)
        : cells_(cells), sums_(sums), run_bands_(bands), capacity_(capacity),
          band_mask_(band_mask)
    {
    }

    // Adds one run; false, adding nothing, when the segment is full.
    bool add(TileCell cell, const TileRunSums& sums)
    {
        if (count_ >= capacity_)
            return false;
        const int band = band_of(cell, band_mask_);
        cells_[count_] = cell;
        sums_[count_] = sums;
        run_bands_[count_] = static_cast<unsigned char>(band);
        ++count_;
        bands_ |= std::uint64_t{1} << band;
        first_row_ = cell.row < first_row_ ? cell.row : first_row_;
        last_row_ = cell.row > last_row_ ? cell.row : last_row_;
        return true;
    }

    int count() const { return count_; }
    std::uint64_t bands() const { return bands_; }
    // The grid rows of the runs added (first > last when there are none).
    int first_row() const { return first_row_; }
    int last_row() const { return last_row_; }

    // The add band of a cell among band_mask + 1 bands (a power of two): cells go by groups of
    // 1024 along a row (20 KB, five pages), so that the bands that clear and add into a fresh row
    // seldom share a page or a cache line (groups of 16 had every band fault in the same pages).
    static constexpr int band_group_shift = 10;
    static int band_of(TileCell cell, int band_mask)
    {
        return ((cell.column >> band_group_shift) + cell.row) & band_mask;
    }

private:
    TileCell* cells_;
    TileRunSums* sums_;
    unsigned char* run_bands_;  // each run's add band, so an add task scans a byte a run
    int capacity_;
    int band_mask_;
    int count_ = 0;
    std::uint64_t bands_ = 0;
    int first_row_ = INT32_MAX;
    int last_row_ = -1;
};

template <class Cell>
class TileAccumulation {
public:
    // Runs a segment holds: four per pixel of a row covers every row of tiles a few samples wide
    // or more (a row that crosses tile borders inside its pixels makes about two runs a pixel).
    static std::int64_t records_per_segment(int width) { return 4 * std::int64_t(width) + 64; }
    // About how much the record buffer may hold; every lane has room for at least one segment.
    static constexpr std::int64_t batch_buffer_bytes = std::int64_t(16) << 20;
    static constexpr int max_bands = 64;
    // Rows a batch takes at most (rows without runs cost no room).
    static constexpr int max_batch_rows = 4096;

    // `grid` is the tile grid, not cleared; `rows_in_use` one byte per grid row, all 0; `rows` the
    // frame rows the pass maps; `buffer_bytes` about how much the record buffer may hold.
    TileAccumulation(QuorvaneHost& host, PixelArray<Cell> grid, unsigned char* rows_in_use,
                     std::int64_t rows, std::int64_t buffer_bytes = batch_buffer_bytes)
        : host_(host), grid_(grid), rows_in_use_(rows_in_use), rows_(rows > 0 ? rows : 0),
          capacity_(static_cast<int>(std::min<std::int64_t>(records_per_segment(grid.width),
                                                            INT32_MAX))),
          workers_(worker_count(host)),
          bands_(band_count(workers_)),
          lanes_(workers_),
          lane_records_(lane_size(buffer_bytes, capacity_, lanes_)),
          slots_(static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(rows_, 1),
                                                         max_batch_rows))),
          cells_(host, rows_ == 0 ? 0 : lanes_ * lane_records_),
          sums_(host, rows_ == 0 ? 0 : lanes_ * lane_records_),
          run_bands_(host, rows_ == 0 ? 0 : lanes_ * lane_records_),
          slot_state_(host, slots_),
          fresh_rows_(host, std::max(grid.height, 1))
    {
    }

    TileAccumulation(const TileAccumulation&) = delete;
    TileAccumulation& operator=(const TileAccumulation&) = delete;

    // False when the host had no memory for the record buffer (and there is something to map).
    explicit operator bool() const
    {
        return rows_ == 0 || (cells_ && sums_ && run_bands_ && slot_state_ && fresh_rows_);
    }

    // Maps and adds every row of the pass. status_ok, or the first failing status unchanged (the
    // grid then holds the adds of the batches before it).
    template <class Pass>
    int run(Pass& pass)
    {
        const int ok = host_.status_ok();
        if (rows_ == 0)
            return ok;
        if (!*this)
            return host_.status_out_of_memory();
        std::int64_t next_row = 0;
        RowPosition resume;
        while (next_row < rows_) {
            Batch<Pass> batch(*this, pass, next_row, resume,
                              static_cast<int>(std::min<std::int64_t>(slots_, rows_ - next_row)));
            int status = host_.iterate(lanes_, IterateCallback(batch, &Batch<Pass>::map));
            if (status != ok)
                return status;
            // Every row taken was mapped; the batch's runs stand up to the first row that filled
            // its segment, that one included.
            const int mapped = std::min(batch.next_slot.load(), batch.rows);
            batch.committed = mapped;
            for (int k = 0; k < mapped; ++k) {
                if (!slot_state_.data()[k].end.at_end()) {
                    batch.committed = k + 1;
                    break;
                }
            }
            if (batch.committed == 0)  // only when the host ran no lane
                return host_.status_lock_failed;
            batch.fresh = mark_fresh_rows(batch.committed);
            status = host_.iterate(bands_, IterateCallback(batch, &Batch<Pass>::add));
            for (int k = 0; k < batch.fresh; ++k)
                rows_in_use_[fresh_rows_.data()[k]] = 1;
            if (status != ok)
                return status;
            const SlotState& last = slot_state_.data()[batch.committed - 1];
            if (last.end.at_end()) {
                next_row += batch.committed;
                resume = RowPosition{};
            } else {
                next_row += batch.committed - 1;
                resume = last.end;
            }
        }
        return ok;
    }

private:
    struct SlotState {
        std::int64_t offset;  // of the row's first run in the record buffer
        int count;
        std::uint64_t bands;
        int first_row;
        int last_row;
        RowPosition end;
    };

    template <class Pass>
    struct Batch {
        Batch(TileAccumulation& o, Pass& p, std::int64_t first, RowPosition from, int count)
            : owner(o), pass(p), first_row(first), first_from(from), rows(count)
        {
        }

        TileAccumulation& owner;
        Pass& pass;
        std::int64_t first_row;
        RowPosition first_from;  // where the batch's first row resumes
        int rows;
        std::atomic<int> next_slot{0};  // the next row a lane takes
        std::atomic<bool> filled{false};  // a row filled its segment: later rows are not kept
        int committed = 0;
        int fresh = 0;  // grid rows this batch adds into first

        int map(int lane, int, int threadID) { return owner.map_lane(pass, *this, lane, threadID); }
        int add(int band, int, int) { return owner.add_band(committed, fresh, band); }
    };

    // Lane `lane` maps the batch's next rows while it has room for a segment.
    template <class Pass>
    int map_lane(Pass& pass, Batch<Pass>& batch, int lane, int threadID)
    {
        const int ok = host_.status_ok();
        const std::int64_t begin = std::int64_t(lane) * lane_records_;
        const std::int64_t end = begin + lane_records_;
        for (std::int64_t offset = begin; end - offset >= capacity_;) {
            if (batch.filled.load(std::memory_order_relaxed))
                return ok;
            const int slot = batch.next_slot.fetch_add(1);
            if (slot >= batch.rows)
                return ok;
            TileRunSink sink(cells_.data() + offset, sums_.data() + offset,
                             run_bands_.data() + offset, capacity_, bands_ - 1);
            RowPosition from = slot == 0 ? batch.first_from : RowPosition{};
            const int status = pass.map_row(batch.first_row + slot, from, sink, threadID);
            slot_state_.data()[slot] = SlotState{offset,          sink.count(),    sink.bands(),
                                                 sink.first_row(), sink.last_row(), from};
            offset += sink.count();
            if (status != ok)
                return status;
            if (!from.at_end())
                batch.filled.store(true, std::memory_order_relaxed);
        }
        return ok;
    }

    // The grid rows the committed slots reach that no batch has added into yet, listed in
    // fresh_rows_ (marked 2 until the adds are done); their number.
    int mark_fresh_rows(int slots)
    {
        int fresh = 0;
        for (int slot = 0; slot < slots; ++slot) {
            const SlotState& state = slot_state_.data()[slot];
            for (int row = state.first_row; row <= state.last_row; ++row) {
                if (rows_in_use_[row] == 0) {
                    rows_in_use_[row] = 2;
                    fresh_rows_.data()[fresh++] = row;
                }
            }
        }
        return fresh;
    }

    // Band `band`'s cells of the batch's fresh rows to zero, then its adds.
    int add_band(int slots, int fresh, int band) const
    {
        const int mask = bands_ - 1;
        const std::int64_t group = std::int64_t{1} << TileRunSink::band_group_shift;
        for (int k = 0; k < fresh; ++k) {
            const int row = fresh_rows_.data()[k];
            Cell* cells = grid_.row(row);
            for (std::int64_t g = 0; g * group < grid_.width; ++g) {
                if (((g + row) & mask) != band)
                    continue;
                const std::int64_t end = std::min<std::int64_t>((g + 1) * group, grid_.width);
                std::memset(static_cast<void*>(cells + g * group), 0,
                            std::size_t(end - g * group) * sizeof(Cell));
            }
        }
        const std::uint64_t bit = std::uint64_t{1} << band;
        for (int slot = 0; slot < slots; ++slot) {
            const SlotState& state = slot_state_.data()[slot];
            if ((state.bands & bit) == 0)
                continue;
            const TileCell* cells = cells_.data() + state.offset;
            const TileRunSums* sums = sums_.data() + state.offset;
            const unsigned char* run_bands = run_bands_.data() + state.offset;
            for (int k = 0; k < state.count; ++k) {
                if (run_bands[k] != band)
                    continue;
                const TileRunSums& s = sums[k];
                accumulate_cell(grid_.pixel(cells[k].column, cells[k].row), s.r, s.g, s.b, s.a,
                                static_cast<float>(s.weight));
            }
        }
        return host_.status_ok();
    }

    static int worker_count(QuorvaneHost& host)
    {
        int count = 1;
        host.thread_count(&count, 0);
        return std::max(1, std::min(count, max_thread_count));
    }

    // The least power of two that gives every worker a band, at most max_bands.
    static int band_count(int workers)
    {
        int bands = 1;
        while (bands < workers && bands < max_bands)
            bands *= 2;
        return bands;
    }

    // Records a lane holds: its share of the buffer, and never less than a segment.
    static std::int64_t lane_size(std::int64_t buffer_bytes, int capacity, int lanes)
    {
        const std::int64_t record_bytes = sizeof(TileCell) + sizeof(TileRunSums) + 1;
        return std::max<std::int64_t>(buffer_bytes / record_bytes / lanes, capacity);
    }

    QuorvaneHost& host_;
    PixelArray<Cell> grid_;
    unsigned char* rows_in_use_;
    std::int64_t rows_;
    int capacity_;
    int workers_;
    int bands_;
    std::int64_t lanes_;
    std::int64_t lane_records_;
    int slots_;
    HostBuffer<TileCell> cells_;
    HostBuffer<TileRunSums> sums_;
    HostBuffer<unsigned char> run_bands_;
    HostBuffer<SlotState> slot_state_;
    HostBuffer<int> fresh_rows_;
};
