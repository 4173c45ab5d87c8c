// The highlight bloom's streak passes on float work images of 1920 x 1080 and 3840 x 2160, with
// 7 (the default) and 30 directions, on 1 and 8 workers, beside a memcpy of the same bytes.
// A run shorter than Google Benchmark's default minimum time (CI's smoke run) measures the
// 1080p cases with 7 directions only: the whole table takes about a minute.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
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

// Whether the command line asks for a short run (--benchmark_min_time below the default).
bool quick_run(int argc, char** argv)
{
    const std::string flag = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, flag.size(), flag) == 0)
            return std::strtod(arg.c_str() + flag.size(), nullptr) < 0.1;
    }
    return false;
}

void register_benchmarks(bool quick)
{
    for (int height : {1080, 2160}) {
        if (quick && height != 1080)
            continue;
        benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy)
            ->ArgNames({"height"})
            ->Args({height})
            ->Unit(benchmark::kMillisecond);
    }
    for (int height : {1080, 2160})
        for (int streaks : {7, 30})
            for (int workers : {1, 8}) {
                if (quick && (height != 1080 || streaks != 7))
                    continue;
                benchmark::RegisterBenchmark("BM_HighlightFilter", BM_HighlightFilter)
                    ->ArgNames({"height", "streaks", "workers"})
                    ->Args({height, streaks, workers})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
}

}  // namespace

int main(int argc, char** argv)
{
    register_benchmarks(quick_run(argc, argv));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
