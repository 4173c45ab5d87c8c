// The mosaic's pass (accumulate and average) on 1920 x 1080 and 3840 x 2160 frames, float and
// 8-bit, "antialis" 1 and 3, with and without an offset layer, on 1 and 8 workers, each beside a
// memcpy of the same frame.

#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/pool_bench_host.h"
#include "mosaic_plane_ofx/fake_resolution_filter.h"

namespace {

// A frame of noise, opaque; the offset layer reads the same kind of frame.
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

// The frames of one depth and width (source, output), made once for every benchmark.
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

// The plug-in's defaults ("resolution" 15, the origin in the middle), the layer varying the
// tile size by up to a third.
template <class Pixel>
void BM_FakeResolutionFilter(benchmark::State& state)
{
    Frame<Pixel>& source = frame<Pixel>(static_cast<int>(state.range(0)), 0);
    Frame<Pixel>& output = frame<Pixel>(static_cast<int>(state.range(0)), 1);
    MosaicPlaneSettings settings;
    settings.origin_x = source.width / 2;
    settings.origin_y = source.height / 2;
    settings.antialias = static_cast<int>(state.range(1));
    settings.offset_scale = 0.3;
    const bool layer = state.range(2) != 0;
    PoolBenchHost host(static_cast<int>(state.range(3)));
    for (auto _ : state) {
        FakeResolutionFilter<PixelArray<Pixel>, PixelArray<Pixel>> filter(
            host, source.view(), output.view(), layer ? source.view() : PixelArray<Pixel>{},
            settings);
        benchmark::DoNotOptimize(layer ? filter.render_offset(0, 1) : filter.render(0, 1));
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

void frames(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width"})->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
}

void filter_cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width", "antialis", "layer", "workers"});
    for (int width : {1920, 3840})
        for (int antialias : {1, 3})
            for (int layer : {0, 1})
                for (int workers : {1, 8})
                    b->Args({width, antialias, layer, workers});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_Memcpy, Pixel8)->Apply(frames);
BENCHMARK_TEMPLATE(BM_Memcpy, PixelFloat)->Apply(frames);
BENCHMARK_TEMPLATE(BM_FakeResolutionFilter, PixelFloat)->Apply(filter_cases);
BENCHMARK_TEMPLATE(BM_FakeResolutionFilter, Pixel8)->Apply(filter_cases);

}  // namespace

BENCHMARK_MAIN();
