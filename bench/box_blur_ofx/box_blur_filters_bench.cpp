// The box blur's filters on 1920 x 1080 and 3840 x 2160 frames, 8-bit and float, several radii,
// on 1 and 8 workers, each beside a memcpy of the same frame: the plain blur with gamma
// correction on and off, the masked blur (a noise layer, so every pixel has its own box) and the
// aberration blur with gamma correction on.

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/pool_bench_host.h"
#include "box_blur_ofx/abberation_blur_filter.h"
#include "box_blur_ofx/box_blur_filter.h"
#include "box_blur_ofx/masked_box_blur_filter.h"

namespace {

// A frame of noise, opaque, in host memory order (top-down rows, positive row bytes: the filters
// read either way at the same speed).
template <class Pixel>
struct Frame {
    explicit Frame(int frame_width)
        : width(frame_width), height(frame_width * 9 / 16), pixels(std::size_t(width) * height)
    {
        std::uint32_t state = 7u;
        constexpr double max = Pixel::max_value;
        for (Pixel& p : pixels) {
            state = state * 1664525u + 1013904223u;
            p.r = typename Pixel::component(double(state >> 24) / 255.0 * max);
            p.g = typename Pixel::component(double((state >> 16) & 255) / 255.0 * max);
            p.b = typename Pixel::component(double((state >> 8) & 255) / 255.0 * max);
            p.a = typename Pixel::component(max);
        }
    }
    PixelArray<Pixel> view()
    {
        PixelArray<Pixel> v = work_view<Pixel>(pixels.data(), width, height);
        v.premultiplied = true;
        return v;
    }
    std::int64_t bytes() const { return std::int64_t(pixels.size()) * sizeof(Pixel); }

    int width;
    int height;
    std::vector<Pixel> pixels;
};

// The frames of one depth and width, made once for every benchmark that reads or writes them.
template <class Pixel>
Frame<Pixel>& frame(int width, int which)
{
    static Frame<Pixel> hd[2] = {Frame<Pixel>(1920), Frame<Pixel>(1920)};
    static Frame<Pixel> uhd[2] = {Frame<Pixel>(3840), Frame<Pixel>(3840)};
    return width == 1920 ? hd[which] : uhd[which];
}

template <class Pixel>
void BM_Memcpy(benchmark::State& state)
{
    Frame<Pixel>& source = frame<Pixel>(static_cast<int>(state.range(0)), 0);
    Frame<Pixel>& target = frame<Pixel>(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        std::memcpy(target.pixels.data(), source.pixels.data(), std::size_t(source.bytes()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

template <class Pixel>
void BM_BoxBlurFilter(benchmark::State& state)
{
    Frame<Pixel>& source = frame<Pixel>(static_cast<int>(state.range(0)), 0);
    Frame<Pixel>& output = frame<Pixel>(static_cast<int>(state.range(0)), 1);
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
    Frame<Pixel>& source = frame<Pixel>(static_cast<int>(state.range(0)), 0);
    Frame<Pixel>& output = frame<Pixel>(static_cast<int>(state.range(0)), 1);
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

void BM_MaskedBoxBlurFilter8(benchmark::State& s) { BM_LayerFilter<MaskedBoxBlurFilter, Pixel8>(s); }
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

void frames(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width"})->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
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

BENCHMARK_TEMPLATE(BM_Memcpy, Pixel8)->Apply(frames);
BENCHMARK_TEMPLATE(BM_Memcpy, PixelFloat)->Apply(frames);
BENCHMARK_TEMPLATE(BM_BoxBlurFilter, Pixel8)->Apply(filter_cases);
BENCHMARK_TEMPLATE(BM_BoxBlurFilter, PixelFloat)->Apply(filter_cases);
BENCHMARK(BM_MaskedBoxBlurFilter8)->Apply(layer_cases);
BENCHMARK(BM_MaskedBoxBlurFilterFloat)->Apply(layer_cases);
BENCHMARK(BM_AbberationBlurFilter8)->Apply(layer_cases);
BENCHMARK(BM_AbberationBlurFilterFloat)->Apply(layer_cases);

}  // namespace

BENCHMARK_MAIN();
