#pragma once
// Every way a pass can fail on a FakeHost, for the tests that check a pass gives every block back
// and hands the failure on: the pass runs once to count its allocations and progress steps, then
// again on a fresh host for each allocation failing in turn, and for an abort from each progress
// step on (every step of a short pass; about `abort_runs` steps spread evenly over a long one).
//
//     for_each_failure(4, [&](FakeHost& host) { return render(host, values, output); },
//                      [&](const FailureRun& run) {
//                          EXPECT_EQ(run.host.outstanding_allocations(), 0);
//                      });
//
// The whole render must succeed first (a failure there fails the test). Each run is traced with
// what failed, so a check's failure names it.

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"

enum class FailureKind { allocation, abort };

struct FailureRun {
    FakeHost& host;    // after the render
    FailureKind kind;
    int step;          // the allocation that failed, or the progress step the abort came from
    int status;        // the render's
};

template <class Render, class Check>
void for_each_failure(int workers, Render&& render, Check&& check, int abort_runs = 40)
{
    FakeHost counting(workers);
    ASSERT_EQ(render(counting), counting.status_ok());
    const int allocations = counting.allocation_calls();
    const int steps = counting.progress_calls();
    for (int k = 1; k <= allocations; ++k) {
        SCOPED_TRACE(::testing::Message() << "allocation " << k << " of " << allocations
                                          << " fails");
        FakeHost host(workers);
        host.fail_allocation(k);
        const int status = render(host);
        check(FailureRun{host, FailureKind::allocation, k, status});
    }
    for (int k = 1; k <= steps; k += 1 + steps / abort_runs) {
        SCOPED_TRACE(::testing::Message() << "abort from progress step " << k << " of " << steps);
        FakeHost host(workers);
        host.abort_at_progress(k);
        const int status = render(host);
        check(FailureRun{host, FailureKind::abort, k, status});
    }
}
