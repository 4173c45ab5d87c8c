// The volumetric light's ray passes on 1920 x 1080 and 3840 x 2160 float work images, origin at
// the centre and at a corner, beside a memcpy of the same bytes: the straight pass on 1 and 8
// workers, the smooth pass on the calling thread (its order is part of the result).

#include <cstdint>

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pool_bench_host.h"
#include "framework/quorvane_host.h"
#include "volumetrics_ofx/volumetrics_smooth_filter.h"
#include "volumetrics_ofx/volumetrics_straight_filter.h"

namespace {

using Work = WorkPixel<1>;
using View = PixelArray<Work>;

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
    const bool corner = state.range(1) != 0;
    const Frame<Work>& source = bench_frame<Work>(width, 0);
    Frame<Work>& image = bench_frame<Work>(width, 1);
    const View view = image.view();
    for (auto _ : state) {
        state.PauseTiming();
        image.pixels = source.pixels;
        state.ResumeTiming();
        Filter filter(host, view, settings(width, image.height, corner));
        benchmark::DoNotOptimize(filter.render(2, 5));
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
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

BENCHMARK_TEMPLATE(BM_Memcpy, Work)->Apply(bench_frame_widths);
BENCHMARK(BM_VolumetricsStraightFilter)->Apply(sizes_origins_and_workers);
BENCHMARK(BM_VolumetricsSmoothFilter)->Apply(sizes_and_origins);

}  // namespace

BENCHMARK_MAIN();
