// The highlight bloom's streak passes on float work images of 1920 x 1080 and 3840 x 2160, with
// 7 (the default) and 30 directions, on 1 and 8 workers, beside a memcpy of the same bytes.
// A run shorter than Google Benchmark's default minimum time (CI's smoke run) measures the
// 1080p cases with 7 directions only: the whole table takes about a minute.

#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pool_bench_host.h"
#include "highlight_ofx/highlight_filter.h"

namespace {

using Work = WorkPixel<1>;

// Streaks of frame 0 into frame 1 (the pass only reads its work image). Every step costs the
// same whatever the pixels hold, so the shared noise frames serve.
void BM_HighlightFilter(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    HighlightStreakSettings settings;
    settings.streak_count = static_cast<int>(state.range(1));
    PoolBenchHost host(static_cast<int>(state.range(2)));
    Frame<Work>& source = bench_frame<Work>(width, 0);
    Frame<Work>& streaks = bench_frame<Work>(width, 1);
    for (auto _ : state) {
        HighlightFilter<PixelArray<Work>> filter(host, source.view(), streaks.view(), settings);
        benchmark::DoNotOptimize(filter.render(1, 3));
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

void register_benchmarks(bool quick)
{
    const std::vector<int> widths = bench_values(quick, {1920, 3840}, {1920});
    register_memcpy<Work>("BM_Memcpy", widths);
    register_each_combination("BM_HighlightFilter", BM_HighlightFilter,
                              {"width", "streaks", "workers"},
                              {widths, bench_values(quick, {7, 30}, {7}), {1, 8}});
}

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks(argc, argv, register_benchmarks);
}
