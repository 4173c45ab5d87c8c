// The mosaic's pass (accumulate and average) on 1920 x 1080 and 3840 x 2160 float frames, and on
// 8-bit 1920 x 1080, "antialis" 1 and 3, with and without an offset layer, and on 16-bit
// 1920 x 1080 with tiles of 40 pixels at "antialis" 3 (tiles of 14400 samples), on 1 and 8
// workers, each beside a memcpy of the same frame. The pass reports the frame's rows as it maps them and
// then the output's as it averages them, so the counters split a frame into pass0_ms (mapping
// every sample of the frame to its tile) and pass1_ms (adding the runs into the grid, then the
// average pass).

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pass_timing_host.h"
#include "mosaic_plane_ofx/fake_resolution_filter.h"

namespace {

// The plug-in's defaults ("resolution" 15 unless given, the origin in the middle); the layer (the
// source itself) varies the tile size by up to 30 percent.
template <class Pixel>
void BM_FakeResolutionFilter(benchmark::State& state)
{
    Frame<Pixel>& source = bench_frame<Pixel>(static_cast<int>(state.range(0)), 0);
    Frame<Pixel>& output = bench_frame<Pixel>(static_cast<int>(state.range(0)), 1);
    MosaicPlaneSettings settings;
    settings.origin_x = source.width / 2;
    settings.origin_y = source.height / 2;
    settings.antialias = static_cast<int>(state.range(1));
    settings.resolution = static_cast<double>(state.range(4));
    settings.offset_scale = 0.3;
    const bool layer = state.range(2) != 0;
    PassTimingHost host(static_cast<int>(state.range(3)), 2, equal_stages(2));
    time_stages(state, host, pass_names(2), source.bytes(), [&] {
        FakeResolutionFilter<PixelArray<Pixel>, PixelArray<Pixel>> filter(
            host, source.view(), output.view(), layer ? source.view() : PixelArray<Pixel>{},
            settings);
        return layer ? filter.render_offset(0, 1) : filter.render(0, 1);
    });
}

void cases(benchmark::internal::Benchmark* b, std::initializer_list<int> widths)
{
    b->ArgNames({"width", "antialis", "layer", "workers", "resolution"});
    for (int width : widths)
        for (int antialias : {1, 3})
            for (int layer : {0, 1})
                for (int workers : {1, 8})
                    b->Args({width, antialias, layer, workers, 15});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void float_cases(benchmark::internal::Benchmark* b) { cases(b, {1920, 3840}); }
void byte_cases(benchmark::internal::Benchmark* b) { cases(b, {1920}); }
void large_tile_cases(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width", "antialis", "layer", "workers", "resolution"});
    for (int workers : {1, 8})
        b->Args({1920, 3, 0, workers, 40});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_TEMPLATE(BM_Memcpy, Pixel8)->Apply(bench_frame_widths);
BENCHMARK_TEMPLATE(BM_Memcpy, Pixel16)->Apply(bench_frame_widths);
BENCHMARK_TEMPLATE(BM_Memcpy, PixelFloat)->Apply(bench_frame_widths);
BENCHMARK_TEMPLATE(BM_FakeResolutionFilter, PixelFloat)->Apply(float_cases);
BENCHMARK_TEMPLATE(BM_FakeResolutionFilter, Pixel8)->Apply(byte_cases);
BENCHMARK_TEMPLATE(BM_FakeResolutionFilter, Pixel16)->Apply(large_tile_cases);

}  // namespace

BENCHMARK_MAIN();
