// The highlight bloom's streak passes on float work images of 1920 x 1080 and 3840 x 2160, with
// 7 (the default) and 30 directions, on 1 and 8 workers, beside a memcpy of the same bytes.

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/pool_bench_host.h"
#include "highlight_ofx/highlight_filter.h"

namespace {

using Work = WorkPixel<1>;
using View = PixelArray<Work>;

int frame_width(int height) { return height * 16 / 9; }

// Sparse highlights on a dim ground, as the selection leaves them.
std::vector<Work> test_frame(int width, int height)
{
    std::vector<Work> pixels(std::size_t(width) * height);
    std::uint32_t state = 7u;
    for (Work& p : pixels) {
        state = state * 1664525u + 1013904223u;
        const bool bright = (state >> 26) == 0;
        p.r = bright ? float((state >> 16) & 255) / 255.0f : 0.0f;
        p.g = bright ? float((state >> 8) & 255) / 255.0f : 0.0f;
        p.b = bright ? 1.0f : 0.0f;
        p.a = bright ? 1.0f : 0.0f;
    }
    return pixels;
}

std::int64_t frame_bytes(int height)
{
    return std::int64_t(frame_width(height)) * height * std::int64_t(sizeof(Work));
}

void BM_HighlightFilter(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const int width = frame_width(height);
    HighlightStreakSettings settings;
    settings.streak_count = static_cast<int>(state.range(1));
    PoolBenchHost host(static_cast<int>(state.range(2)));
    const std::vector<Work> source = test_frame(width, height);
    std::vector<Work> image = source;
    const View view = work_view<Work>(image.data(), width, height);
    for (auto _ : state) {
        state.PauseTiming();
        image = source;
        state.ResumeTiming();
        HighlightFilter<View> filter(host, view, settings);
        benchmark::DoNotOptimize(filter.render(1, 3));
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes(height));
}

void BM_Memcpy(benchmark::State& state)
{
    const int height = static_cast<int>(state.range(0));
    const std::vector<Work> source = test_frame(frame_width(height), height);
    std::vector<Work> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(Work));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes(height));
}

void frames(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"height"});
    for (int height : {1080, 2160})
        b->Args({height});
    b->Unit(benchmark::kMillisecond);
}

void frames_counts_and_workers(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"height", "streaks", "workers"});
    for (int height : {1080, 2160})
        for (int streaks : {7, 30})
            for (int workers : {1, 8})
                b->Args({height, streaks, workers});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Memcpy)->Apply(frames);
BENCHMARK(BM_HighlightFilter)->Apply(frames_counts_and_workers);

}  // namespace

BENCHMARK_MAIN();
