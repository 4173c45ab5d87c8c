// The volumetric light's ray passes on 1920 x 1080 and 3840 x 2160 float work images, origin at
// the centre and at a corner, beside a memcpy of the same bytes: the straight pass on 1 and 8
// workers, the smooth pass on the calling thread (its order is part of the result).

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/pool_bench_host.h"
#include "framework/quorvane_host.h"
#include "volumetrics_ofx/volumetrics_smooth_filter.h"
#include "volumetrics_ofx/volumetrics_straight_filter.h"

namespace {

using Work = WorkPixel<1>;
using View = PixelArray<Work>;

std::vector<Work> test_frame(int width, int height)
{
    std::vector<Work> pixels(std::size_t(width) * height);
    std::uint32_t state = 7u;
    for (Work& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p.r = float(state >> 24) / 255.0f;
        p.g = float((state >> 16) & 255) / 255.0f;
        p.b = float((state >> 8) & 255) / 255.0f;
        p.a = 1.0f;
    }
    return pixels;
}

std::int64_t frame_bytes(int width, int height)
{
    return std::int64_t(width) * height * std::int64_t(sizeof(Work));
}

VolumetricsRaySettings settings(int width, int height, bool corner)
{
    VolumetricsRaySettings s;
    s.ray_length = 1.0;
    s.origin_x = corner ? 0 : width / 2;
    s.origin_y = corner ? 0 : height / 2;
    return s;
}

// Runs Filter over a fresh copy of the frame on every iteration; range(0) is the width, range(1)
// the corner flag.
template <class Filter>
void run_ray_pass(benchmark::State& state, QuorvaneHost& host)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16;
    const bool corner = state.range(1) != 0;
    const std::vector<Work> source = test_frame(width, height);
    std::vector<Work> image = source;
    const View view = work_view<Work>(image.data(), width, height);
    for (auto _ : state) {
        state.PauseTiming();
        image = source;
        state.ResumeTiming();
        Filter filter(host, view, settings(width, height, corner));
        benchmark::DoNotOptimize(filter.render(2, 5));
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes(width, height));
    state.SetLabel(corner ? "corner" : "centre");
}

void BM_VolumetricsSmoothFilter(benchmark::State& state)
{
    QuorvaneHost host;  // heap memory, progress always ok; the pass never iterates
    run_ray_pass<VolumetricsSmoothFilter<View>>(state, host);
}

void BM_VolumetricsStraightFilter(benchmark::State& state)
{
    PoolBenchHost host(static_cast<int>(state.range(2)));
    run_ray_pass<VolumetricsStraightFilter<View>>(state, host);
}

void BM_Memcpy(benchmark::State& state)
{
    const int width = static_cast<int>(state.range(0));
    const int height = width * 9 / 16;
    const std::vector<Work> source = test_frame(width, height);
    std::vector<Work> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(Work));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes(width, height));
}

void frame_sizes(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width"});
    for (int width : {1920, 3840})
        b->Args({width});
    b->Unit(benchmark::kMillisecond);
}

void sizes_and_origins(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width", "corner"});
    for (int width : {1920, 3840})
        for (int corner : {0, 1})
            b->Args({width, corner});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void sizes_origins_and_workers(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width", "corner", "workers"});
    for (int width : {1920, 3840})
        for (int corner : {0, 1})
            for (int workers : {1, 8})
                b->Args({width, corner, workers});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Memcpy)->Apply(frame_sizes);
BENCHMARK(BM_VolumetricsStraightFilter)->Apply(sizes_origins_and_workers);
BENCHMARK(BM_VolumetricsSmoothFilter)->Apply(sizes_and_origins);

}  // namespace

BENCHMARK_MAIN();
