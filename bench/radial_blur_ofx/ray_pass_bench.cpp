// The radial blur's two ray passes on a 1920 x 1080 float work image, origin at the centre and at
// a corner, on 1 and 8 workers, beside a memcpy of the same bytes.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/pool_bench_host.h"
#include "radial_blur_ofx/radial_blur_filter.h"
#include "radial_blur_ofx/volumetric_abberation_filter.h"

namespace {

constexpr int frame_width = 1920;
constexpr int frame_height = 1080;
using Work = WorkPixel<1>;
using View = PixelArray<Work>;
using Host = PixelArray<PixelFloat>;

std::vector<Work> test_frame()
{
    std::vector<Work> pixels(std::size_t(frame_width) * frame_height);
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

RadialRaySettings settings(bool corner)
{
    RadialRaySettings s;
    s.origin_x = corner ? 0 : frame_width / 2;
    s.origin_y = corner ? 0 : frame_height / 2;
    s.start = 0.5;
    s.strength = 0.3;
    s.holdout_radius = 20.0;
    return s;
}

constexpr std::int64_t frame_bytes = std::int64_t(frame_width) * frame_height * sizeof(Work);

template <class Filter>
void BM_RayPass(benchmark::State& state)
{
    const bool corner = state.range(0) != 0;
    PoolBenchHost host(static_cast<int>(state.range(1)));
    const std::vector<Work> source = test_frame();
    std::vector<Work> image = source;
    View view = work_view<Work>(image.data(), frame_width, frame_height);
    for (auto _ : state) {
        state.PauseTiming();
        image = source;
        state.ResumeTiming();
        Filter filter(host, view, view, Host{}, settings(corner));
        benchmark::DoNotOptimize(filter.render(4, 6));
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
    state.SetLabel(corner ? "corner" : "centre");
}

void BM_RadialBlurFilter(benchmark::State& state) { BM_RayPass<RadialBlurFilter<View, Host>>(state); }
void BM_VolumetricAbberationFilter(benchmark::State& state)
{
    BM_RayPass<VolumetricAbberationFilter<View, Host>>(state);
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<Work> source = test_frame();
    std::vector<Work> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(Work));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}

void origins_and_workers(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"corner", "workers"});
    for (int corner : {0, 1})
        for (int workers : {1, 8})
            b->Args({corner, workers});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadialBlurFilter)->Apply(origins_and_workers);
BENCHMARK(BM_VolumetricAbberationFilter)->Apply(origins_and_workers);

}  // namespace

BENCHMARK_MAIN();
