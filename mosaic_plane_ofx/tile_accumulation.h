#pragma once
// TileAccumulation: the mosaic plane's accumulate pass adds every sample that lands in a tile into
// that tile's cell, on all the host's threads, without a lock, and with the same bits whatever
// the number of threads.
//
// What is added. Consecutive samples of a frame row (in pixel order x, then sub-sample rows j,
// then columns i) that land in the same cell form a run, whose sums are formed first, in double
// (a pixel's value times the number of its samples in the run). Misses between two samples of a
// cell do not end its run. The runs of a block of rows are gathered per cell into records (below),
// and each record is added to its cell as one addition.

// How the cells sum. A cell holds its sums in double (TileSums, 40 bytes) and every run is added
// into them in double; the cell's float sums are these rounded once, when the average pass reads
// them. A cell's sums in float, as each addition rounds, drift with the number of additions
// (each one up to 2^-24 of the sum): a tile of 40 x 40 pixels of 3 x 3 samples took about 50
// runs and came out 2^-18 low, 0.2 of a code at 16 bits, beyond the integer store's allowance
// for rounding noise (2^-19, imaging/pixel_rgb.h). Summed in double instead, the worst case for
// any tile size:
//   - 8 and 16 bits: every contribution is a whole number (a code times a sample count) and so
//     is every partial sum, exact in double while it stays below 2^53, i.e. up to 2^37 samples of
//     full scale in one cell (a whole 1920 x 1080 frame in one tile at "antialis" 256). The sums
//     are then exact whatever the order of the additions, and a cell's float value is the exact
//     sum rounded once (within 2^-24, the weight likewise, exactly below 2^24 samples): a mean of
//     equal values lands within 2^-23 of them. Beyond 2^53 each addition rounds by at most 2^-53
//     of the sum, so k runs drift at most k 2^-53: even 2^30 runs into one cell stay within 2^-23.
//   - float: each addition rounds by at most 2^-53 of the partial sum, so with contributions of
//     one sign a cell of k runs is within k 2^-53 + 2^-24 of the exact sum (and of the plain
//     loop's float sums within their own drift, k 2^-24).
// The grid is twice the size of a grid of float sums (40 bytes a cell instead of 20), the price
// of a drift bounded for every tile size; only the grid rows some run reaches are ever written.
//
// The order of the additions into a cell is fixed by the frame and the settings, never by the
// worker count or timing (at float depth the double sums round, so the order shows in the last
// bits):
//   - the frame's rows go in blocks of block_rows rows (the last one shorter); each block has a
//     buffer of `capacity` records (block_capacity: a quarter of one per pixel, plus some);
//   - round after round, every block that is not done maps its rows on from where it stopped,
//     into records (cell, sums) in its own buffer: a run whose cell is among the block's recent
//     cells (1024 places, by a hash of the cell; a cell that lands on another's place takes it) is
//     added into that cell's record, any other run starts a record. A block stops when its rows
//     are done, or when a run needs a record and the buffer is full; its next round starts with
//     that run's first sample. Each block is one task; nothing shared is written;
//   - then the round's records are added: the cells are split into add bands (by the cell's
//     column in groups of 1024 plus its row, so any frame's records spread over them), one task
//     per band, which walks the blocks in order and adds, in record order, the records whose cell
//     is in its band. No two tasks touch one cell.
// So a cell gets its runs round by round, in each round block by block, summed row by row into
// the block's records: where a record starts and where a buffer fills depend only on the block's
// rows, the capacity and the hash. A block makes about one record per cell it reaches (a few
// hundred at the default tile size, against thousands of runs), so a usual frame takes one round;
// tiles of a pixel or two, or a plane seen at a slant, take a few, each a map step and an add step
// on the host's workers.
//
// The grid is cleared a row of cells at a time, when a round first adds into the row: each add
// task zeroes its own band's cells of the row before it adds. Tiles cover only part of the grid
// (about w / 15 x h / 15 of its w x h cells at the default size), so most of it is never written,
// and the pages the host gave for it are never touched. `rows_in_use` (one byte a grid row, all 0
// when given) tells afterwards which rows hold cells: a cell of any other row has weight 0.
//
// The pass provides:
//     std::int64_t rows() const;  // frame rows to accumulate
//     int map_row(std::int64_t row, RowPosition& from, TileRunSink& sink, int threadID);
// map_row adds the runs of row `row` from `from` in order with sink.add (false when the buffer
// is full: it then stops, leaving `from` at the first sample of the run it could not add) and
// sets `from` to RowPosition::end() when the row is done; it returns a status (its progress
// report), and anything but ok stops the accumulation.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/quorvane_host.h"
#include "imaging/channel_quad.h"
#include "imaging/host_buffer.h"
#include "mosaic_plane_ofx/mosaic_plane_mapping.h"

// Where a row's mapping stands: pixel x, sample index (j N + i) within it.
struct RowPosition {
    std::int64_t x = 0;
    std::int64_t sample = 0;

    static RowPosition end() { return RowPosition{-1, 0}; }
    bool at_end() const { return x < 0; }
};

// The sums of a run, or of a cell of the tile grid: the four channels times their samples, added
// up, and the number of samples.
struct TileSums {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 0.0;
    double weight = 0.0;
};

// One addition of a run's sums into a cell's, in double.
inline void add_sums(TileSums& cell, const TileSums& run)
{
    (ChannelQuad::load(cell) + ChannelQuad::load(run)).store(cell);
    cell.weight += run.weight;
}

// The tile grid: width x height cells, row after row.
struct TileGrid {
    TileSums* cells = nullptr;
    int width = 0;
    int height = 0;

    TileSums* row(std::int64_t r) const { return cells + r * width; }
    TileSums& at(std::int64_t column, std::int64_t r) const { return cells[r * width + column]; }
};

// The records of one block's round, written into that block's buffer. A run whose cell has a
// record among the block's recent cells is added into that record; any other run starts a record.
class TileRunSink {
public:
    TileRunSink(TileCell* cells, TileSums* sums, unsigned char* bands, std::int64_t capacity,
                int band_mask)
        : cells_(cells), sums_(sums), run_bands_(bands), capacity_(capacity),
          band_mask_(band_mask)
    {
    }

    // Adds one run; false, adding nothing, when it needs a record and the buffer is full.
    bool add(TileCell cell, const TileSums& sums)
    {
        const int place = recent_place(cell);
        if (recent_[place] == cell) {
            add_sums(sums_[recent_record_[place]], sums);
            return true;
        }
        return add_record(cell, sums, place);
    }

    std::int64_t count() const { return count_; }
    std::uint64_t bands() const { return bands_; }
    // The grid rows of the records (first > last when there are none).
    int first_row() const { return first_row_; }
    int last_row() const { return last_row_; }

    // The add band of a cell among band_mask + 1 bands (a power of two): cells go by groups of
    // 1024 along a row (40 KB), so that the bands that clear and add into a fresh row seldom
    // share a page or a cache line (groups of 16 had every band fault in the same pages).
    static constexpr int band_group_shift = 10;
    static int band_of(TileCell cell, int band_mask)
    {
        return ((cell.column >> band_group_shift) + cell.row) & band_mask;
    }

    // The recent cells a block keeps a record for, by a hash of the cell (Fibonacci hashing of
    // its row and column): 1024 places hold every cell a block of rows reaches at tiles of a few
    // pixels or more.
    static constexpr int recent_bits = 10;
    static int recent_place(TileCell cell)
    {
        const std::uint64_t key =
            std::uint64_t(std::uint32_t(cell.row)) << 32 | std::uint32_t(cell.column);
        return static_cast<int>((key * 0x9E3779B97F4A7C15ull) >> (64 - recent_bits));
    }

private:
    // A new record for `cell`, in its recent place. Kept out of line: the mapping loops that add
    // runs stay small enough to be inlined whole.
    [[gnu::noinline]] bool add_record(TileCell cell, const TileSums& sums, int place)
    {
        if (count_ >= capacity_)
            return false;
        const int band = band_of(cell, band_mask_);
        cells_[count_] = cell;
        sums_[count_] = sums;
        run_bands_[count_] = static_cast<unsigned char>(band);
        recent_[place] = cell;
        recent_record_[place] = count_;
        ++count_;
        bands_ |= std::uint64_t{1} << band;
        first_row_ = cell.row < first_row_ ? cell.row : first_row_;
        last_row_ = cell.row > last_row_ ? cell.row : last_row_;
        return true;
    }

    TileCell* cells_;
    TileSums* sums_;
    unsigned char* run_bands_;  // each record's add band, so an add task scans a byte a record
    std::int64_t capacity_;
    int band_mask_;
    std::int64_t count_ = 0;
    std::uint64_t bands_ = 0;
    int first_row_ = INT32_MAX;
    int last_row_ = -1;
    TileCell recent_[1 << recent_bits];  // no cell at first
    std::int64_t recent_record_[1 << recent_bits];
};

// Where a block of frame rows stands, and its records of the current round.
struct TileBlockState {
    std::int64_t row = 0;  // the next frame row to map (end when done)
    std::int64_t end = 0;  // past the block's last row
    RowPosition from;      // where that row goes on
    std::int64_t count = 0;
    std::uint64_t bands = 0;
    int first_row = INT32_MAX;
    int last_row = -1;
};

class TileAccumulation {
public:
    // Frame rows a block maps: a block is a task, and small ones even out the workers' shares (a
    // 1920 x 1080 frame is 135 of them).
    static constexpr int block_rows = 8;
    // Records a block's buffer holds: a quarter of one per pixel, and 64 a row more (about 12
    // bytes a frame pixel). Tiles of a few pixels or more make far fewer (a block reaches one or
    // two rows of tiles, w / 15 cells each at the default size), so a usual frame takes one
    // round.
    static std::int64_t block_capacity(int width)
    {
        return block_rows * (std::int64_t(std::max(width, 0)) / 4 + 64);
    }
    static constexpr int max_bands = 64;

    // `grid` is the tile grid, not cleared; `rows_in_use` one byte per grid row, all 0; `rows` the
    // frame rows the pass maps; `capacity` the records a block's buffer holds (0: block_capacity).
    TileAccumulation(QuorvaneHost& host, TileGrid grid, unsigned char* rows_in_use,
                     std::int64_t rows, std::int64_t capacity = 0)
        : host_(host), grid_(grid), rows_in_use_(rows_in_use), rows_(rows > 0 ? rows : 0),
          capacity_(capacity > 0 ? capacity : block_capacity(grid.width)),
          blocks_(static_cast<int>((rows_ + block_rows - 1) / block_rows)),
          bands_(band_count(host)),
          cells_(host, blocks_ * capacity_),
          sums_(host, blocks_ * capacity_),
          run_bands_(host, blocks_ * capacity_),
          states_(host, blocks_),
          fresh_rows_(host, std::max(grid.height, 1))
    {
    }

    TileAccumulation(const TileAccumulation&) = delete;
    TileAccumulation& operator=(const TileAccumulation&) = delete;

    // False when the host had no memory for the records (and there is something to map).
    explicit operator bool() const
    {
        return rows_ == 0 || (cells_ && sums_ && run_bands_ && states_ && fresh_rows_);
    }

    // Maps and adds every row of the pass. status_ok, or the first failing status unchanged (the
    // grid then holds the adds of the rounds before it).
    template <class Pass>
    int run(Pass& pass)
    {
        const int ok = host_.status_ok();
        if (rows_ == 0)
            return ok;
        if (!*this)
            return host_.status_out_of_memory();
        for (int b = 0; b < blocks_; ++b) {
            states_[b] = TileBlockState{};
            states_[b].row = std::int64_t(b) * block_rows;
            states_[b].end = std::min(rows_, states_[b].row + block_rows);
        }
        Round<Pass> round{*this, pass};
        while (std::any_of(states_.data(), states_.data() + blocks_,
                           [](const TileBlockState& s) { return s.row < s.end; })) {
            int status = host_.iterate(blocks_, IterateCallback(round, &Round<Pass>::map));
            if (status != ok)
                return status;
            round.fresh = mark_fresh_rows();
            status = host_.iterate(bands_, IterateCallback(round, &Round<Pass>::add));
            for (int k = 0; k < round.fresh; ++k)
                rows_in_use_[fresh_rows_[k]] = 1;
            if (status != ok)
                return status;
        }
        return ok;
    }

private:
    template <class Pass>
    struct Round {
        TileAccumulation& owner;
        Pass& pass;
        int fresh = 0;  // grid rows this round adds into first

        int map(int block, int, int threadID) { return owner.map_block(pass, block, threadID); }
        int add(int band, int, int) { return owner.add_band(fresh, band); }
    };

    // Block `block` maps its rows on from where it stopped, until they are done or its buffer is
    // full.
    template <class Pass>
    int map_block(Pass& pass, int block, int threadID)
    {
        const int ok = host_.status_ok();
        TileBlockState& state = states_[block];
        const std::int64_t offset = std::int64_t(block) * capacity_;
        TileRunSink sink(cells_.data() + offset, sums_.data() + offset,
                         run_bands_.data() + offset, capacity_, bands_ - 1);
        int status = ok;
        while (state.row < state.end) {
            status = pass.map_row(state.row, state.from, sink, threadID);
            if (status != ok || !state.from.at_end())
                break;  // failed, or full: the row goes on in the next round
            state.from = RowPosition{};
            ++state.row;
        }
        state.count = sink.count();
        state.bands = sink.bands();
        state.first_row = sink.first_row();
        state.last_row = sink.last_row();
        return status;
    }

    // The grid rows the round's runs reach that no round has added into yet, listed in
    // fresh_rows_ (marked 2 until the adds are done); their number.
    int mark_fresh_rows()
    {
        int fresh = 0;
        for (int block = 0; block < blocks_; ++block) {
            const TileBlockState& state = states_[block];
            for (int row = state.first_row; row <= state.last_row; ++row) {
                if (rows_in_use_[row] == 0) {
                    rows_in_use_[row] = 2;
                    fresh_rows_[fresh++] = row;
                }
            }
        }
        return fresh;
    }

    // Band `band`'s cells of the round's fresh rows to zero, then its adds.
    int add_band(int fresh, int band) const
    {
        const int mask = bands_ - 1;
        const std::int64_t group = std::int64_t{1} << TileRunSink::band_group_shift;
        for (int k = 0; k < fresh; ++k) {
            const int row = fresh_rows_[k];
            TileSums* cells = grid_.row(row);
            for (std::int64_t g = 0; g * group < grid_.width; ++g) {
                if (((g + row) & mask) != band)
                    continue;
                const std::int64_t end = std::min<std::int64_t>((g + 1) * group, grid_.width);
                std::memset(static_cast<void*>(cells + g * group), 0,
                            std::size_t(end - g * group) * sizeof(TileSums));
            }
        }
        const std::uint64_t bit = std::uint64_t{1} << band;
        for (int block = 0; block < blocks_; ++block) {
            const TileBlockState& state = states_[block];
            if ((state.bands & bit) == 0)
                continue;
            const std::int64_t offset = std::int64_t(block) * capacity_;
            const TileCell* cells = cells_.data() + offset;
            const TileSums* sums = sums_.data() + offset;
            const unsigned char* run_bands = run_bands_.data() + offset;
            for (std::int64_t k = 0; k < state.count; ++k)
                if (run_bands[k] == band)
                    add_sums(grid_.at(cells[k].column, cells[k].row), sums[k]);
        }
        return host_.status_ok();
    }

    // The least power of two that gives every worker a band, at most max_bands. Which band a
    // cell is in changes nothing in its sums.
    static int band_count(QuorvaneHost& host)
    {
        int workers = 1;
        host.thread_count(&workers, 0);
        int bands = 1;
        while (bands < workers && bands < max_bands)
            bands *= 2;
        return bands;
    }

    QuorvaneHost& host_;
    TileGrid grid_;
    unsigned char* rows_in_use_;
    std::int64_t rows_;
    std::int64_t capacity_;
    int blocks_;
    int bands_;
    HostBuffer<TileCell> cells_;
    HostBuffer<TileSums> sums_;
    HostBuffer<unsigned char> run_bands_;
    HostBuffer<TileBlockState> states_;
    HostBuffer<int> fresh_rows_;
};
