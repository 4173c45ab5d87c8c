// The box blur's filters on 1920 x 1080 and 3840 x 2160 frames, 8-bit and float, several radii,
// on 1 and 8 workers, each beside a memcpy of the same frame: the plain blur with gamma
// correction on and off, the masked blur (a noise layer, so every pixel has its own box) and the
// aberration blur with gamma correction on.

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pool_bench_host.h"
#include "box_blur_ofx/abberation_blur_filter.h"
#include "box_blur_ofx/box_blur_filter.h"
#include "box_blur_ofx/masked_box_blur_filter.h"

namespace {

template <class Pixel>
void BM_BoxBlurFilter(benchmark::State& state)
{
    Frame<Pixel>& source = bench_frame<Pixel>(static_cast<int>(state.range(0)), 0);
    Frame<Pixel>& output = bench_frame<Pixel>(static_cast<int>(state.range(0)), 1);
    BoxBlurFilterSettings settings;
    settings.radius_x = settings.radius_y = double(state.range(1));
    settings.gamma_correction = state.range(2) != 0;
    PoolBenchHost host(static_cast<int>(state.range(3)));
    for (auto _ : state) {
        BoxBlurFilter<PixelArray<Pixel>> filter(host, source.view(), output.view(), settings);
        benchmark::DoNotOptimize(filter.render(0, 1));
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

// The masked and the aberration blur: same frames, a noise layer of the frame's size read by
// its luminance, gamma correction on.
template <template <class> class Filter, class Pixel>
void BM_LayerFilter(benchmark::State& state)
{
    Frame<Pixel>& source = bench_frame<Pixel>(static_cast<int>(state.range(0)), 0);
    Frame<Pixel>& output = bench_frame<Pixel>(static_cast<int>(state.range(0)), 1);
    BoxBlurFilterSettings settings;
    settings.radius_x = settings.radius_y = double(state.range(1));
    settings.offset_channel = 1;
    PoolBenchHost host(static_cast<int>(state.range(2)));
    for (auto _ : state) {
        Filter<PixelArray<Pixel>> filter(host, source.view(), output.view(), source.view(),
                                         settings);
        benchmark::DoNotOptimize(filter.render(0, 1));
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

void BM_MaskedBoxBlurFilter8(benchmark::State& s)
{
    BM_LayerFilter<MaskedBoxBlurFilter, Pixel8>(s);
}
void BM_MaskedBoxBlurFilterFloat(benchmark::State& s)
{
    BM_LayerFilter<MaskedBoxBlurFilter, PixelFloat>(s);
}
void BM_AbberationBlurFilter8(benchmark::State& s)
{
    BM_LayerFilter<AbberationBlurFilter, Pixel8>(s);
}
void BM_AbberationBlurFilterFloat(benchmark::State& s)
{
    BM_LayerFilter<AbberationBlurFilter, PixelFloat>(s);
}

void layer_cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width", "radius", "workers"});
    for (int width : {1920, 3840})
        for (int radius : {5, 50})
            for (int workers : {1, 8})
                b->Args({width, radius, workers});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void filter_cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width", "radius", "gamma", "workers"});
    for (int width : {1920, 3840})
        for (int radius : {5, 20, 200})
            for (int gamma : {1, 0})
                for (int workers : {1, 8})
                    b->Args({width, radius, gamma, workers});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_Memcpy, Pixel8)->Apply(bench_frame_widths);
BENCHMARK_TEMPLATE(BM_Memcpy, PixelFloat)->Apply(bench_frame_widths);
BENCHMARK_TEMPLATE(BM_BoxBlurFilter, Pixel8)->Apply(filter_cases);
BENCHMARK_TEMPLATE(BM_BoxBlurFilter, PixelFloat)->Apply(filter_cases);
BENCHMARK(BM_MaskedBoxBlurFilter8)->Apply(layer_cases);
BENCHMARK(BM_MaskedBoxBlurFilterFloat)->Apply(layer_cases);
BENCHMARK(BM_AbberationBlurFilter8)->Apply(layer_cases);
BENCHMARK(BM_AbberationBlurFilterFloat)->Apply(layer_cases);

}  // namespace

BENCHMARK_MAIN();
