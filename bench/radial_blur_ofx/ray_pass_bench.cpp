// The radial blur's two ray passes on a 1920 x 1080 float work image, origin at the centre and at
// a corner, on 1 and 8 workers, beside a memcpy of the same bytes.

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pool_bench_host.h"
#include "radial_blur_ofx/radial_blur_filter.h"
#include "radial_blur_ofx/volumetric_abberation_filter.h"

namespace {

constexpr int frame_width = 1920;
constexpr int frame_height = 1080;  // bench_frame's height for that width
using Work = WorkPixel<1>;
using View = PixelArray<Work>;
using Host = PixelArray<PixelFloat>;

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

template <class Filter>
void BM_RayPass(benchmark::State& state)
{
    const bool corner = state.range(0) != 0;
    PoolBenchHost host(static_cast<int>(state.range(1)));
    const Frame<Work>& source = bench_frame<Work>(frame_width, 0);
    Frame<Work>& image = bench_frame<Work>(frame_width, 1);
    const View view = image.view();
    for (auto _ : state) {
        // The filter reads and writes the same view, so each iteration first restores the image
        // from frame 0 outside the timed region; without this, later iterations would blur an
        // already blurred image.
        state.PauseTiming();
        image.pixels = source.pixels;
        state.ResumeTiming();
        Filter filter(host, view, view, Host{}, settings(corner));
        // The pass and pass count only place this run's progress reports; the returned status is
        // kept from being optimised away but never checked.
        benchmark::DoNotOptimize(filter.render(4, 6));
    }
    // Bytes count the source frame once per iteration, the same unit as the memcpy case.
    state.SetBytesProcessed(state.iterations() * source.bytes());
    state.SetLabel(corner ? "corner" : "centre");
}

void BM_RadialBlurFilter(benchmark::State& state) { BM_RayPass<RadialBlurFilter<View, Host>>(state); }
void BM_VolumetricAbberationFilter(benchmark::State& state)
{
    BM_RayPass<VolumetricAbberationFilter<View, Host>>(state);
}

void origins_and_workers(benchmark::internal::Benchmark* b)
{
    // The names follow the order BM_RayPass reads them: range(0) the corner flag, range(1) the
    // workers.
    b->ArgNames({"corner", "workers"});
    for (int corner : {0, 1})
        for (int workers : {1, 8})
            b->Args({corner, workers});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The memcpy reference copies the same Work frame of width 1920.
BENCHMARK_TEMPLATE(BM_Memcpy, Work)->Arg(frame_width)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadialBlurFilter)->Apply(origins_and_workers);
BENCHMARK(BM_VolumetricAbberationFilter)->Apply(origins_and_workers);

}  // namespace

BENCHMARK_MAIN();
