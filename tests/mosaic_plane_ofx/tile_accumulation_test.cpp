// TileAccumulation with a pass of made-up runs: every run added once into its cell, blocks whose
// records run out going on in later rounds, more cells than a block keeps recent, the same bits on
// any number of workers, and the host's failures.

#include "mosaic_plane_ofx/tile_accumulation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/common/fake_host.h"

namespace {

constexpr int grid_width = 100;
constexpr int grid_height = 31;
constexpr int untouched_row = 30;  // no run reaches it

// Row `row` has runs_in(row) runs; run k goes to a cell that jumps about the grid, so a block's
// rows reach hundreds of cells, some of which share a recent place. `whole` makes every sum a
// whole number, so the cells' double sums are exact in any order.
struct MadeUpRuns {
    std::int64_t row_count = 40;
    bool whole = false;
    int failing_row = -1;
    std::atomic<int> calls{0};

    static int runs_in(std::int64_t row) { return row % 7 == 2 ? 600 : 20 + int(row % 5) * 9; }
    static TileCell cell_of(std::int64_t row, int k)
    {
        // Every third run goes back to the row's first cell, so most cells get several runs.
        const int m = k % 3 == 0 ? 0 : k;
        return TileCell{int((m * 37 + row * 11) % grid_width),
                        int((m * 7 + row * 3) % untouched_row)};
    }
    TileSums sums_of(std::int64_t row, int k) const
    {
        if (whole) {
            const double v = double(1 + (row * 131 + k * 17) % 1000);
            return TileSums{v * 65535, v * 3, v, v * 9, double(1 + k % 4)};
        }
        const double v = 1.0 + row * 0.37 + k * 0.011;
        return TileSums{v * 1e3, v / 7.0, v * v, 0.1 * v, double(1 + k % 4)};
    }

    std::int64_t rows() const { return row_count; }
    int map_row(std::int64_t row, RowPosition& from, TileRunSink& sink, int)
    {
        ++calls;
        if (row == failing_row)
            return 42;
        for (std::int64_t k = from.x; k < runs_in(row); ++k) {
            if (!sink.add(cell_of(row, int(k)), sums_of(row, int(k)))) {
                from = RowPosition{k, 0};
                return 0;
            }
        }
        from = RowPosition::end();
        return 0;
    }
};

TileSums stale_cell() { return TileSums{77.0, 77.0, 77.0, 77.0, 77.0}; }

bool same_cells(const std::vector<TileSums>& a, const std::vector<TileSums>& b, int row)
{
    return std::memcmp(&a[std::size_t(row) * grid_width], &b[std::size_t(row) * grid_width],
                       grid_width * sizeof(TileSums)) == 0;
}

struct Accumulated {
    std::vector<TileSums> grid = std::vector<TileSums>(grid_width * grid_height, stale_cell());
    std::vector<unsigned char> rows_in_use = std::vector<unsigned char>(grid_height, 0);
    int status = -1;
    int iterate_calls = 0;
};

// The made-up runs through a TileAccumulation on `workers` workers; capacity 0 is the default.
Accumulated accumulate(MadeUpRuns& runs, int workers, std::int64_t capacity)
{
    Accumulated result;
    FakeHost host(workers);
    {
        TileAccumulation accumulation(host, TileGrid{result.grid.data(), grid_width, grid_height},
                                      result.rows_in_use.data(), runs.rows(), capacity);
        EXPECT_TRUE(accumulation);
        result.status = accumulation.run(runs);
    }
    result.iterate_calls = host.iterate_calls();
    EXPECT_EQ(host.outstanding_allocations(), 0);  // the buffers went with the owner
    return result;
}

// Records a block holds in the tests that make rounds: fewer than the long rows' runs.
constexpr std::int64_t small_capacity = 150;

TEST(TileAccumulation, AddsEveryRunOnceIntoItsCell)
{
    MadeUpRuns runs;
    runs.whole = true;
    // The plain loop: every run added into its cell (whole numbers: exact in any order).
    std::vector<TileSums> expected(grid_width * grid_height);
    for (std::int64_t row = 0; row < runs.row_count; ++row)
        for (int k = 0; k < MadeUpRuns::runs_in(row); ++k) {
            const TileCell c = MadeUpRuns::cell_of(row, k);
            add_sums(expected[std::size_t(c.row) * grid_width + c.column], runs.sums_of(row, k));
        }
    for (std::int64_t capacity : {std::int64_t{0}, small_capacity, std::int64_t{1}}) {
        SCOPED_TRACE(::testing::Message() << "capacity " << capacity);
        const Accumulated result = accumulate(runs, 4, capacity);
        ASSERT_EQ(result.status, 0);
        for (int row = 0; row < untouched_row; ++row) {
            EXPECT_EQ(result.rows_in_use[row], 1) << row;
            EXPECT_TRUE(same_cells(result.grid, expected, row)) << "grid row " << row;
        }
        // A row no run reaches is neither cleared nor marked.
        EXPECT_EQ(result.rows_in_use[untouched_row], 0);
        EXPECT_EQ(result.grid[std::size_t(untouched_row) * grid_width].r, 77.0);
        // One round (a map and an add step) at the default capacity; a block whose records run
        // out goes on in further rounds.
        if (capacity == 0)
            EXPECT_EQ(result.iterate_calls, 2);
        else
            EXPECT_GT(result.iterate_calls, 2);
    }
}

TEST(TileAccumulation, TheSameBitsOnAnyNumberOfWorkers)
{
    for (std::int64_t capacity : {std::int64_t{0}, small_capacity}) {
        SCOPED_TRACE(::testing::Message() << "capacity " << capacity);
        MadeUpRuns runs;
        const Accumulated first = accumulate(runs, 1, capacity);
        ASSERT_EQ(first.status, 0);
        for (int workers : {2, 3, 5, 8, 16, 64}) {
            MadeUpRuns again;
            const Accumulated result = accumulate(again, workers, capacity);
            ASSERT_EQ(result.status, 0);
            EXPECT_EQ(std::memcmp(result.grid.data(), first.grid.data(),
                                  first.grid.size() * sizeof(TileSums)),
                      0)
                << workers << " workers";
        }
        // The sums in the serial order, to the rounding of a few hundred additions.
        std::vector<TileSums> serial(grid_width * grid_height);
        for (std::int64_t row = 0; row < runs.row_count; ++row)
            for (int k = 0; k < MadeUpRuns::runs_in(row); ++k) {
                const TileCell c = MadeUpRuns::cell_of(row, k);
                add_sums(serial[std::size_t(c.row) * grid_width + c.column], runs.sums_of(row, k));
            }
        for (int i = 0; i < untouched_row * grid_width; ++i) {
            EXPECT_NEAR(first.grid[i].r, serial[i].r, 1e-12 * std::fabs(serial[i].r)) << i;
            EXPECT_EQ(first.grid[i].weight, serial[i].weight) << i;
        }
    }
}

TEST(TileAccumulation, AFailingRowEndsTheRunWithItsStatus)
{
    MadeUpRuns runs;
    runs.failing_row = 17;
    const Accumulated result = accumulate(runs, 4, 0);
    EXPECT_EQ(result.status, 42);
    EXPECT_EQ(result.iterate_calls, 1);  // no add step after the failing map step
}

TEST(TileAccumulation, NoMemoryForTheRecordsIsOutOfMemory)
{
    for (int failing = 1; failing <= 5; ++failing) {
        SCOPED_TRACE(failing);
        FakeHost host(4);
        host.fail_allocation(failing);
        std::vector<TileSums> grid(grid_width * grid_height);
        std::vector<unsigned char> rows_in_use(grid_height, 0);
        MadeUpRuns runs;
        TileAccumulation accumulation(host, TileGrid{grid.data(), grid_width, grid_height},
                                      rows_in_use.data(), runs.rows());
        EXPECT_FALSE(accumulation);
        EXPECT_EQ(accumulation.run(runs), host.status_out_of_memory());
        EXPECT_EQ(runs.calls.load(), 0);
    }
}

}  // namespace
