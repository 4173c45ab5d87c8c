/*
 * Tests the row splitting helpers chunk_rows and rest_last_rows, the progress_count clamp,
 * run_item_chunks, and the row protocol of QuorvaneFilter against a FakeHost. A filter's render
 * calls set_pass first, then iterate_chunks, which has the host run render_chunk once per chunk.
 * Inside a chunk, run_rows turns the chunk index and chunk count into a row range, runs the work
 * for each row and reports progress. That progress is counted per row, across a window of steps or
 * through a shared StepProgress. The tests check which rows each chunk gets, the done and total
 * values the host receives, and how a failing row or an abort ends the pass.
 */
#include "imaging/quorvane_filter.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"

namespace {

// A row filter that only counts: each row records how often it ran.
class CountingFilter : public QuorvaneFilter {
public:
    // Holds one counter per row. They are atomic because rows run on several host workers at once.
    CountingFilter(QuorvaneHost& host, int rows) : QuorvaneFilter(host), runs_(rows) {}

    // Passes the row count as the chunk count, so chunk k gets exactly row k. set_pass must come
    // before iterate_chunks so that progress is offset by the pass.
    int render(int pass, int passes) override
    {
        set_pass(pass, passes);
        return iterate_chunks(*this, static_cast<int>(runs_.size()),
                              &CountingFilter::render_chunk);
    }

    // The host supplies the chunk index, the chunk count and the worker id. The work lambda
    // returns nothing, and run_rows still reports one progress step per row.
    virtual int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        return run_rows(static_cast<std::ptrdiff_t>(runs_.size()), thread_index,
                        thread_iterations, threadID, [this](std::ptrdiff_t y) { ++runs_[y]; });
    }

    int runs(int row) const { return runs_[row]; }
    // Counts rows that ran at least once, so the abort test can see how far a pass got.
    int rows_run() const
    {
        int total = 0;
        for (const auto& r : runs_)
            total += r > 0 ? 1 : 0;
        return total;
    }

private:
    std::vector<std::atomic<int>> runs_;
};

}  // namespace

// For each case the ranges must follow each other with no gap, cover all the rows and differ by at
// most one row. The {5, 8} case has more chunks than rows, so some ranges are empty.
TEST(ChunkRows, BandsTileTheRowsOnce)
{
    struct Case {
        std::ptrdiff_t rows;
        int chunks;
    };
    const Case cases[] = {{100, 100}, {100, 7}, {5, 8}, {1080, 8}, {1, 1}, {3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows in " << c.chunks << " chunks");
        std::ptrdiff_t next = 0;
        for (int k = 0; k < c.chunks; ++k) {
            const RowRange r = chunk_rows(c.rows, k, c.chunks);
            EXPECT_EQ(r.begin, next);
            EXPECT_GE(r.end, r.begin);
            EXPECT_LE(r.end - r.begin, c.rows / c.chunks + 1);
            next = r.end;
        }
        EXPECT_EQ(next, c.rows);
    }
    // One chunk per row gives row k to chunk k.
    EXPECT_EQ(chunk_rows(100, 42, 100).begin, 42);
    EXPECT_EQ(chunk_rows(100, 42, 100).end, 43);
    // Very tall images split without overflow.
    const RowRange tall = chunk_rows(PTRDIFF_MAX / 4, 3, 4);
    EXPECT_EQ(tall.end, PTRDIFF_MAX / 4);
}

// Zero chunks, a negative index, an index equal to the chunk count, and zero or negative rows must
// each give an empty range.
TEST(ChunkRows, NonsenseArgumentsGiveNoRows)
{
    const RowRange cases[] = {chunk_rows(10, 0, 0), chunk_rows(10, -1, 4), chunk_rows(10, 4, 4),
                              chunk_rows(0, 0, 1), chunk_rows(-5, 0, 1)};
    for (const RowRange& r : cases)
        EXPECT_EQ(r.end - r.begin, 0);
}

// Each chunk gets rows / chunks rows and the last one also gets the remainder. For 10 rows in 4
// chunks that is 2, 2, 2 and 10 - 6 = 4.
TEST(RestLastRows, EqualBandsAndTheRestInTheLastChunk)
{
    struct Case {
        std::ptrdiff_t rows;
        int chunks;
        std::vector<std::ptrdiff_t> sizes;
    };
    const Case cases[] = {{10, 4, {2, 2, 2, 4}}, {3, 8, {0, 0, 0, 0, 0, 0, 0, 3}},
                          {8, 8, {1, 1, 1, 1, 1, 1, 1, 1}}, {1, 1, {1}}, {7, 2, {3, 4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.rows << " rows in " << c.chunks << " chunks");
        std::ptrdiff_t next = 0;
        for (int k = 0; k < c.chunks; ++k) {
            const RowRange r = rest_last_rows(c.rows, k, c.chunks);
            EXPECT_EQ(r.begin, next);
            EXPECT_EQ(r.end - r.begin, c.sizes[std::size_t(k)]) << "chunk " << k;
            next = r.end;
        }
        EXPECT_EQ(next, c.rows);
    }
    for (const RowRange& r : {rest_last_rows(10, 0, 0), rest_last_rows(10, 4, 4),
                              rest_last_rows(0, 0, 1), rest_last_rows(10, -1, 4)})
        EXPECT_EQ(r.end - r.begin, 0);
}

// Expects 64-bit counts clamped into [0, INT_MAX].
TEST(ProgressCount, HeldWithinInt)
{
    EXPECT_EQ(progress_count(299), 299);
    EXPECT_EQ(progress_count(std::int64_t{INT_MAX} * 3), INT_MAX);
    EXPECT_EQ(progress_count(-1), 0);
}

// With zero rows, render returns the ok status without asking the host to iterate or reporting any
// progress.
TEST(RowProtocol, HeightZeroSucceedsWithoutRows)
{
    FakeHost host(4);
    CountingFilter filter(host, 0);
    EXPECT_EQ(filter.render(0, 1), host.status_ok());
    EXPECT_EQ(host.iterate_calls(), 0);
    EXPECT_EQ(host.progress_calls(), 0);
}

// Progress continues across passes. For pass 2 of 4 over 100 rows, done runs from 2 * 100 = 200 to
// 299 with a total of 4 * 100 = 400. The done values are sorted because workers report out of
// order.
TEST(RowProtocol, ProgressCountsContinuouslyAcrossPasses)
{
    struct Case {
        int pass, passes;
        int first_done, total;
    };
    const Case cases[] = {{2, 4, 200, 400}, {0, 4, 0, 400}, {0, 1, 0, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "pass " << c.pass << " of " << c.passes);
        FakeHost host(3);
        host.record_progress(true);
        CountingFilter filter(host, 100);
        ASSERT_EQ(filter.render(c.pass, c.passes), host.status_ok());
        std::vector<int> done;
        for (const auto& call : host.progress_record()) {
            EXPECT_EQ(call.total, c.total);
            EXPECT_GE(call.threadID, 0);
            EXPECT_LT(call.threadID, 3);
            done.push_back(call.done);
        }
        std::sort(done.begin(), done.end());
        ASSERT_EQ(done.size(), 100u);
        for (int k = 0; k < 100; ++k)
            EXPECT_EQ(done[k], c.first_done + k);
    }
}

// Whatever the worker count, each row runs once, reports once, and one render makes a single
// iterate call.
TEST(RowProtocol, EveryRowRunsOnceOnSeveralWorkers)
{
    for (int workers : {1, 4, 8}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        FakeHost host(workers);
        CountingFilter filter(host, 1000);
        ASSERT_EQ(filter.render(0, 1), host.status_ok());
        for (int row = 0; row < 1000; ++row)
            ASSERT_EQ(filter.runs(row), 1) << "row " << row;
        EXPECT_EQ(host.progress_calls(), 1000);
        EXPECT_EQ(host.iterate_calls(), 1);
    }
}

// When the host aborts at the fifth progress report, render returns the host's status_abort rather
// than ok.
TEST(RowProtocol, AbortEndsThePassWithTheHostsStatus)
{
    FakeHost host(1);
    host.abort_at_progress(5);
    CountingFilter filter(host, 100);
    EXPECT_EQ(filter.render(0, 1), QuorvaneHost::status_abort);
    // On one worker the fifth row's progress stops the job: no row after it starts.
    EXPECT_EQ(filter.rows_run(), 5);

    FakeHost threaded(4);
    threaded.abort_at_progress(10);
    CountingFilter many(threaded, 1000);
    EXPECT_EQ(many.render(0, 1), QuorvaneHost::status_abort);
    // With several workers, rows already running may finish after the abort, so the test only
    // requires that not all rows ran.
    EXPECT_LT(many.rows_run(), 1000);
}

// The chunks of a pass over 10 rows in 4 chunks, each counted by one of the ways run_rows
// reports: row_done, a window of steps after other steps, or a shared step count; with the
// near-equal or the rest-last split.
class ChunkedFilter : public QuorvaneFilter {
public:
    // Selects which run_rows overload reports progress: one step per row, a fixed window of steps,
    // or a shared StepProgress.
    enum Report { rows_done, window, shared };

    ChunkedFilter(QuorvaneHost& host, Report report, bool rest_last, int failing_row = -1)
        : QuorvaneFilter(host), report_(report), rest_last_(rest_last), failing_row_(failing_row)
    {
    }

    // The shared count is started at rows + 5 = 15 steps. In pass 1 of 2 that gives a total of 30,
    // with rows counted from step 15.
    int render(int pass, int passes) override
    {
        set_pass(pass, passes);
        steps_.start(rows + 5);
        return iterate_chunks(*this, 4, &ChunkedFilter::render_chunk);
    }

    // The split function is a template argument, so the choice between the two splits is made once
    // per chunk, not per row.
    int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        return rest_last_ ? chunk<rest_last_rows>(thread_index, thread_iterations, threadID)
                          : chunk<chunk_rows>(thread_index, thread_iterations, threadID);
    }

    std::vector<std::vector<int>> chunks() const { return chunks_; }
    static constexpr int rows = 10;

private:
    template <RowRange (*Split)(std::ptrdiff_t, int, int)>
    int chunk(int thread_index, int thread_iterations, int threadID)
    {
        // A row that fails ends its chunk with its own status, before its progress report.
        auto work = [&](std::ptrdiff_t y) -> int {
            chunks_[thread_index].push_back(int(y));
            return y == failing_row_ ? 77 : host().status_ok();
        };
        switch (report_) {
        case rows_done:
            return run_rows<Split>(rows, thread_index, thread_iterations, threadID, work);
        case window:
            // The window gives the rows steps 5 to 14 of 15. In pass 1 of 2 that makes done run 20
            // to 29 with a total of 30.
            return run_rows<Split>(rows, thread_index, thread_iterations, threadID, 5, rows + 5,
                                   work);
        default:
            return run_rows<Split>(rows, thread_index, thread_iterations, threadID, steps_, work);
        }
    }

    Report report_;
    bool rest_last_;
    int failing_row_;
    StepProgress steps_;
    // One row list per chunk, indexed by thread_index; there are four because render asks for four
    // chunks.
    std::vector<std::vector<int>> chunks_ = std::vector<std::vector<int>>(4);
};

TEST(RowProtocol, RunRowsSplitsAndReportsEachWay)
{
    struct Case {
        const char* what;
        ChunkedFilter::Report report;
        bool rest_last;
        std::vector<std::vector<int>> chunks;
        int first_done, total;  // of pass 1 of 2
    };
    // The near-equal split of 10 rows into 4 chunks gives 2, 3, 2, 3 rows. The rest-last split
    // gives 2, 2, 2, 4.
    const std::vector<std::vector<int>> even = {{0, 1}, {2, 3, 4}, {5, 6}, {7, 8, 9}};
    const std::vector<std::vector<int>> rest = {{0, 1}, {2, 3}, {4, 5}, {6, 7, 8, 9}};
    const Case cases[] = {
        {"rows", ChunkedFilter::rows_done, false, even, 10, 20},
        {"rows, rest last", ChunkedFilter::rows_done, true, rest, 10, 20},
        {"a window after 5 steps", ChunkedFilter::window, true, rest, 20, 30},
        {"a shared count", ChunkedFilter::shared, false, even, 15, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHost host(1);
        host.record_progress(true);
        ChunkedFilter filter(host, c.report, c.rest_last);
        ASSERT_EQ(filter.render(1, 2), host.status_ok());
        EXPECT_EQ(filter.chunks(), c.chunks);
        std::vector<int> done;
        for (const auto& call : host.progress_record()) {
            EXPECT_EQ(call.total, c.total);
            done.push_back(call.done);
        }
        std::sort(done.begin(), done.end());
        ASSERT_EQ(done.size(), 10u);
        for (int k = 0; k < 10; ++k)
            EXPECT_EQ(done[k], c.first_done + k);
    }

    // A failing row's status ends its chunk (the host then starts no other).
    FakeHost host(1);
    // Row 3 fails in the second chunk: rows 0, 1 and 2 report progress, row 3 returns 77 before
    // its report, and render hands back 77.
    ChunkedFilter failing(host, ChunkedFilter::rows_done, false, 3);
    EXPECT_EQ(failing.render(0, 1), 77);
    EXPECT_EQ(host.progress_calls(), 3);
}

// Items are handed out in runs of at most per_chunk, each starting at a multiple of per_chunk. For
// example, 10 items by 3 give 4 runs of 3, 3, 3 and 1, and 0 items give no run. Each item must be
// seen exactly once.
TEST(RunItemChunks, ConsecutiveRunsCoverEveryItemOnce)
{
    struct Case {
        std::int64_t count, per_chunk;
        int runs;
    };
    for (const Case& c : {Case{10, 3, 4}, Case{9, 3, 3}, Case{1, 8, 1}, Case{0, 4, 0}}) {
        SCOPED_TRACE(::testing::Message() << c.count << " items by " << c.per_chunk);
        FakeHost host(4);
        std::vector<std::atomic<int>> seen(static_cast<std::size_t>(c.count));
        std::atomic<int> runs{0};
        ASSERT_EQ(run_item_chunks(host, c.count, c.per_chunk,
                                  [&](std::int64_t first, std::int64_t end) {
                                      EXPECT_LE(end - first, c.per_chunk);
                                      EXPECT_EQ(first % c.per_chunk, 0);
                                      for (std::int64_t i = first; i < end; ++i)
                                          ++seen[std::size_t(i)];
                                      ++runs;
                                  }),
                  host.status_ok());
        EXPECT_EQ(runs.load(), c.runs);
        for (const auto& s : seen)
            EXPECT_EQ(s.load(), 1);
    }
}
