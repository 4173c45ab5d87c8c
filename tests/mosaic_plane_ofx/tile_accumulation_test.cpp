// TileAccumulation with a pass of made-up runs: rows that fill their segments, batches that end
// early, and the same cells as the sequential loop on any number of workers.

#include "mosaic_plane_ofx/tile_accumulation.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "tests/common/fake_host.h"

namespace {

using Cell = AccumPixel<255>;
constexpr int grid_width = 8;   // segments of 4 x 8 + 64 = 96 runs
constexpr int grid_height = 5;

// Row `row` has runs_in(row) runs; run k goes to a cell that jumps about the grid, with sums no
// two runs share, so any change of order shows in the float sums.
struct MadeUpRuns {
    std::int64_t row_count = 40;
    int failing_row = -1;
    std::atomic<int> calls_of_long_row{0};

    static int runs_in(std::int64_t row) { return row % 7 == 2 ? 300 : 20 + int(row % 5) * 9; }
    static TileCell cell_of(std::int64_t row, int k)
    {
        return TileCell{int((k * 5 + row) % grid_width), int((k * 3 + row * 2) % grid_height)};
    }
    static TileRunSums sums_of(std::int64_t row, int k)
    {
        const double v = 1.0 + row * 0.37 + k * 0.011;
        return TileRunSums{v * 1e3, v / 7.0, v * v, 0.1 * v, double(1 + k % 4)};
    }

    std::int64_t rows() const { return row_count; }
    int map_row(std::int64_t row, RowPosition& from, TileRunSink& sink, int)
    {
        if (row == failing_row)
            return 42;
        if (row == 2)
            ++calls_of_long_row;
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

Cell stale_cell()
{
    Cell c;
    c.r = c.g = c.b = c.a = c.weight = 77.0f;
    return c;
}

std::vector<Cell> sequential(const MadeUpRuns& runs)
{
    std::vector<Cell> grid(grid_width * grid_height);
    for (std::int64_t row = 0; row < runs.row_count; ++row)
        for (int k = 0; k < MadeUpRuns::runs_in(row); ++k) {
            const TileCell c = MadeUpRuns::cell_of(row, k);
            const TileRunSums s = MadeUpRuns::sums_of(row, k);
            accumulate_cell(grid[c.row * grid_width + c.column], s.r, s.g, s.b, s.a,
                            float(s.weight));
        }
    return grid;
}

TEST(TileAccumulation, AddsEveryRunInTheSequentialOrderOnAnyNumberOfWorkers)
{
    MadeUpRuns reference;
    const std::vector<Cell> expected = sequential(reference);
    // The whole frame in one batch, and lanes with room for one segment only (a batch of a row
    // per lane, rows that overflow their lane's rest mapped again in the next batch).
    for (std::int64_t buffer_bytes : {TileAccumulation<Cell>::batch_buffer_bytes, std::int64_t{1}})
    for (int workers : {1, 2, 3, 4, 8}) {
        SCOPED_TRACE(testing::Message() << workers << " workers, buffer " << buffer_bytes);
        FakeHost host(workers);
        // Stale cells: the accumulation clears each row as it first adds into it.
        std::vector<Cell> grid(grid_width * grid_height, stale_cell());
        std::vector<unsigned char> rows_in_use(grid_height, 0);
        PixelArray<Cell> view = work_view<Cell>(grid.data(), grid_width, grid_height);
        MadeUpRuns runs;
        {
            TileAccumulation<Cell> accumulation(host, view, rows_in_use.data(), runs.rows(),
                                                buffer_bytes);
            ASSERT_TRUE(accumulation);
            ASSERT_EQ(accumulation.run(runs), host.status_ok());
        }
        EXPECT_EQ(std::memcmp(grid.data(), expected.data(), grid.size() * sizeof(Cell)), 0);
        EXPECT_EQ(rows_in_use, std::vector<unsigned char>(grid_height, 1));
        // 300 runs in segments of 96: the long row is mapped in four segments.
        EXPECT_GE(runs.calls_of_long_row.load(), 4);
        EXPECT_EQ(host.outstanding_allocations(), 0);  // the buffers went with the owner
    }
}

TEST(TileAccumulation, AFailingRowEndsTheRunWithItsStatus)
{
    FakeHost host(4);
    std::vector<Cell> grid(grid_width * grid_height);
    MadeUpRuns runs;
    runs.failing_row = 17;
    std::vector<unsigned char> rows_in_use(grid_height, 0);
    TileAccumulation<Cell> accumulation(
        host, work_view<Cell>(grid.data(), grid_width, grid_height), rows_in_use.data(),
        runs.rows());
    EXPECT_EQ(accumulation.run(runs), 42);
}

TEST(TileAccumulation, NoMemoryForTheBatchBufferIsOutOfMemory)
{
    FakeHost host(4);
    host.fail_allocation(2);
    std::vector<Cell> grid(grid_width * grid_height);
    MadeUpRuns runs;
    std::vector<unsigned char> rows_in_use(grid_height, 0);
    TileAccumulation<Cell> accumulation(
        host, work_view<Cell>(grid.data(), grid_width, grid_height), rows_in_use.data(),
        runs.rows());
    EXPECT_FALSE(accumulation);
    EXPECT_EQ(accumulation.run(runs), host.status_out_of_memory());
}

}  // namespace
