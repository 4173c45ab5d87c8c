#pragma once
// QuorvaneFilter: the base of every image pass, and the row-chunk protocol they share.
//
// A pass is built on the caller's stack with its host, its views (by value) and a copy of its
// settings; the caller then calls render(pass, passes) once and compares the result with
// host.status_ok(), stopping its own sequence at the first difference and handing that status
// up unchanged. pass and passes place the pass inside the caller's sequence for progress: the
// caller numbers its passes 0 .. passes - 1, so a sequence reports one continuous count.
//
// A pass that runs in chunks declares, after render, its own virtual
//     int render_chunk(int thread_index, int thread_iterations, int threadID);
// and hands it to the host with iterate_chunks. The host runs every chunk 0 .. count - 1 once,
// on as many threads as it likes and in any order, and stops handing out chunks once one has
// returned anything but status_ok. A row filter runs one chunk per row of the view it writes;
// after each row it returns row_done, the host's progress status for
//     done = row + rows x pass,  total = rows x passes,
// so an abort request (status 15) or a failure already recorded by another chunk ends the pass.
// A chunk writes only its own rows and only reads everything else, so chunks need no lock.
//
// The maths of a pass (a row, a ray) is a plain member function that knows nothing of chunks;
// chunking, progress and statuses live here. Inner loops make no virtual calls: the one virtual
// call is render_chunk, once per chunk.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/quorvane_host.h"

// Half-open range of rows [begin, end).
struct RowRange {
    std::ptrdiff_t begin = 0;
    std::ptrdiff_t end = 0;
};

// Rows of chunk `chunk` when `rows` rows are split into `chunks` near-equal bands: chunk k gets
// [rows x k / chunks, rows x (k + 1) / chunks), so the bands tile 0 .. rows - 1 exactly once and
// one chunk per row (chunks = rows) gives row k to chunk k. Formed in 64 bits. Out-of-range
// arguments (chunks <= 0, chunk outside 0 .. chunks - 1, rows <= 0) give an empty range.
inline RowRange chunk_rows(std::ptrdiff_t rows, int chunk, int chunks)
{
    RowRange range;
    if (rows <= 0 || chunks <= 0 || chunk < 0 || chunk >= chunks)
        return range;
    const std::int64_t total = rows;
    range.begin = static_cast<std::ptrdiff_t>(total * chunk / chunks);
    range.end = static_cast<std::ptrdiff_t>(total * (chunk + 1) / chunks);
    return range;
}

// Rows of chunk `chunk` when every chunk gets a band of rows / chunks rows (integer division) and
// the last chunk also the rows left over: chunk k gets [k q, (k + 1) q), the last one
// [(chunks - 1) q, rows). 10 rows in 4 chunks give 2, 2, 2 and 4 rows; with fewer rows than
// chunks every chunk but the last is empty. The zoom rotator and the glass sphere deal their rows
// out this way. Out-of-range arguments give an empty range, as for chunk_rows.
inline RowRange rest_last_rows(std::ptrdiff_t rows, int chunk, int chunks)
{
    RowRange range;
    if (rows <= 0 || chunks <= 0 || chunk < 0 || chunk >= chunks)
        return range;
    const std::ptrdiff_t band = rows / chunks;
    range.begin = band * chunk;
    range.end = chunk == chunks - 1 ? rows : range.begin + band;
    return range;
}

// Runs work(first, end) for the items [0, count) in consecutive runs of `per_chunk` items, one run
// per host iteration (more items to a run when the runs would exceed an int), and returns
// iterate's status. Each run must touch only its own items. For passes that hand blocks of lines
// to the workers and report progress themselves (the box blur's).
template <class Work>
int run_item_chunks(QuorvaneHost& host, std::int64_t count, std::int64_t per_chunk, Work&& work)
{
    if (count <= 0)
        return host.status_ok();
    per_chunk = std::max<std::int64_t>(per_chunk, (count + INT_MAX - 1) / INT_MAX);
    const std::int64_t chunks = (count + per_chunk - 1) / per_chunk;
    auto body = [&](int chunk, int, int) -> int {
        const std::int64_t first = std::int64_t(chunk) * per_chunk;
        work(first, std::min(count, first + per_chunk));
        return host.status_ok();
    };
    return host.iterate(static_cast<int>(chunks), IterateCallback::of(body));
}

// A progress count formed in 64 bits and held within int, the type progress takes, so a very
// tall image in a long sequence of passes cannot wrap to a negative position.
inline int progress_count(std::int64_t value)
{
    if (value > INT_MAX)
        return INT_MAX;
    if (value < 0)
        return 0;
    return static_cast<int>(value);
}

// The pass a render entry runs a filter as when the filter is the whole frame's work: pass 0 of 1.
constexpr int frame_pass = 0;
constexpr int frame_passes = 1;

class StepProgress;

class QuorvaneFilter {
public:
    explicit QuorvaneFilter(QuorvaneHost& host) : host_(&host) {}
    virtual ~QuorvaneFilter() = default;

    // Runs the whole pass; returns host().status_ok() or the first failing status unchanged.
    virtual int render(int pass, int passes) = 0;

    QuorvaneHost& host() const { return *host_; }
    int pass() const { return pass_; }
    int passes() const { return passes_; }

    // A filter that runs filters of its own (an effect's pipeline) reports them as stages of the
    // pass it was given: stage k of `stages` is pass pass() x stages + k of passes() x stages.
    // Run as the frame's only pass (0 of 1), stage k is pass k of `stages`; run as one pass of
    // several, its stages report in place.
    int stage_pass(int stage, int stages) const { return pass_ * stages + stage; }
    int stage_passes(int stages) const { return passes_ * stages; }

protected:
    QuorvaneFilter(const QuorvaneFilter&) = default;
    QuorvaneFilter& operator=(const QuorvaneFilter&) = default;

    void set_pass(int pass, int passes)
    {
        pass_ = pass;
        passes_ = passes;
    }

    // Runs (self.*member)(chunk, count, worker) for every chunk 0 .. count - 1 on the host's
    // threads and returns what iterate returns. A count of 0 or less runs nothing and succeeds.
    // The member may be virtual (dispatched on self's dynamic type) or a plain member function.
    template <class Filter, class Owner>
    int iterate_chunks(Filter& self, int count, int (Owner::*member)(int, int, int))
    {
        if (count <= 0)
            return host_->status_ok();
        return host_->iterate(count, IterateCallback(self, member));
    }

    // The protocol's ending of one row: the host's progress status for row `row` of `rows` in
    // this filter's pass. The caller returns it (or goes on to its next row when it is ok).
    int row_done(std::ptrdiff_t row, std::ptrdiff_t rows, int threadID) const
    {
        return step_done(row, rows, threadID);
    }

    // The progress status for step `step` of `steps` in this filter's pass: done = step + steps x
    // pass, total = steps x passes, formed in 64 bits. row_done with rows as the steps; a pass
    // whose steps are the rows of two images in turn counts them as one list.
    int step_done(std::int64_t step, std::int64_t steps, int threadID) const
    {
        return host_->progress(progress_count(step + steps * pass_),
                               progress_count(steps * passes_), threadID);
    }

    // A row filter's render_chunk, written once: works the rows of chunk thread_index of
    // thread_iterations over `rows` rows with work_row(row), reporting row_done after each and
    // returning the first status that is not ok (else ok). Split deals the rows out: chunk_rows
    // (near-equal bands; one chunk per row works exactly that row) or rest_last_rows. A work_row
    // that returns an int (a long row that asks the host in between) ends the chunk with any
    // status it returns that is not ok. Filters call it from their render_chunk:
    //     return run_rows(target_.height, thread_index, thread_iterations, threadID,
    //                     [this](std::ptrdiff_t y) { copy_row(y); });
    template <RowRange (*Split)(std::ptrdiff_t, int, int) = chunk_rows, class RowWork>
    int run_rows(std::ptrdiff_t rows, int thread_index, int thread_iterations, int threadID,
                 RowWork&& work_row) const
    {
        return work_rows(Split(rows, thread_index, thread_iterations), work_row,
                         [&](std::ptrdiff_t row) { return row_done(row, rows, threadID); });
    }

    // run_rows for rows that are steps first .. first + rows - 1 of `steps` in the pass (rows
    // that follow other steps of the same pass): row r reports step_done(first + r, steps).
    template <RowRange (*Split)(std::ptrdiff_t, int, int) = chunk_rows, class RowWork>
    int run_rows(std::ptrdiff_t rows, int thread_index, int thread_iterations, int threadID,
                 std::int64_t first, std::int64_t steps, RowWork&& work_row) const
    {
        return work_rows(Split(rows, thread_index, thread_iterations), work_row,
                         [&](std::ptrdiff_t row) {
                             return step_done(first + row, steps, threadID);
                         });
    }

    // run_rows with each row counted as one step of `progress` instead of row_done: for a pass
    // whose rows are only some of its steps (the rays' normalisation after the rays).
    template <RowRange (*Split)(std::ptrdiff_t, int, int) = chunk_rows, class RowWork>
    int run_rows(std::ptrdiff_t rows, int thread_index, int thread_iterations, int threadID,
                 StepProgress& progress, RowWork&& work_row) const;

private:
    // The rows of `range` in order: work_row(row) (ending the chunk with a failing status it
    // returns), then report(row), the first status that is not ok ending the chunk.
    template <class RowWork, class Report>
    int work_rows(RowRange range, RowWork& work_row, Report&& report) const
    {
        const int ok = host_->status_ok();
        for (std::ptrdiff_t row = range.begin; row < range.end; ++row) {
            if constexpr (std::is_same<decltype(work_row(row)), int>::value) {
                const int status = work_row(row);
                if (status != ok)
                    return status;
            } else {
                work_row(row);
            }
            const int status = report(row);
            if (status != ok)
                return status;
        }
        return ok;
    }

    QuorvaneHost* host_;
    int pass_ = 0;
    int passes_ = 1;
};

// The progress of a pass whose steps (rays, rows of bands) finish in any order on several
// workers: one count shared by them, raised by one per finished step and reported as
//     done = count + steps x pass,  total = steps x passes
// in the filter's pass, so every report gets its own count and the last one reaches the window's
// end whatever the order. start() before the pass's first step; step() from any worker.
class StepProgress {
public:
    void start(std::int64_t steps)
    {
        steps_ = steps;
        done_.store(0, std::memory_order_relaxed);
    }

    // Counts one finished step of `filter`'s pass and returns the host's progress status.
    int step(const QuorvaneFilter& filter, int threadID)
    {
        const std::int64_t done = done_.fetch_add(1, std::memory_order_relaxed);
        return filter.host().progress(progress_count(done + steps_ * filter.pass()),
                                      progress_count(steps_ * filter.passes()), threadID);
    }

    std::int64_t steps() const { return steps_; }

private:
    std::int64_t steps_ = 0;
    std::atomic<std::int64_t> done_{0};
};

template <RowRange (*Split)(std::ptrdiff_t, int, int), class RowWork>
int QuorvaneFilter::run_rows(std::ptrdiff_t rows, int thread_index, int thread_iterations,
                             int threadID, StepProgress& progress, RowWork&& work_row) const
{
    return work_rows(Split(rows, thread_index, thread_iterations), work_row,
                     [&](std::ptrdiff_t) { return progress.step(*this, threadID); });
}
