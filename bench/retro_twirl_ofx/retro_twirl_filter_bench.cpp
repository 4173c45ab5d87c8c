// The zoom rotator's render (settings, views, RetroTwirlFilter) at 1920 x 1080 and 3840 x 2160,
// float and 8-bit, on 1 and 8 workers, at the parameters' defaults with the origin at the centre
// ("antialias" 1) and with "antialias" 4, beside a memcpy of the output's bytes. A second set
// tilts the plane (60 degrees) so the falloff's power and the misses beyond the horizon count.

#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pool_bench_host.h"
#include "retro_twirl_ofx/retro_twirl_render.h"

namespace {

// A bench frame as the host hands an image to the render entry.
template <class Pixel>
ImageDescriptor describe(Frame<Pixel>& frame)
{
    ImageDescriptor d;
    d.data = frame.pixels.data();
    d.width = d.frame_width = frame.width;
    d.height = d.frame_height = frame.height;
    d.row_bytes = std::ptrdiff_t(frame.width) * std::ptrdiff_t(sizeof(Pixel));
    d.bits = pixel_bits<Pixel>();
    d.valid = true;
    d.premultiplied = true;
    return d;
}

// Arguments: width (the height is 9/16 of it), workers, antialias.
template <class Pixel>
void render_frames(benchmark::State& state, double plane)
{
    const int width = int(state.range(0));
    PoolBenchHost host(int(state.range(1)));
    Frame<Pixel>& source = bench_frame<Pixel>(width, 0);
    Frame<Pixel>& output = bench_frame<Pixel>(width, 1);
    const ImageDescriptor source_image = describe(source);
    const ImageDescriptor output_image = describe(output);
    RetroTwirlValues values;  // the parameters' defaults
    values.origin_x = source.width * 0.5;
    values.origin_y = source.height * 0.5;
    values.antialias = int(state.range(2));
    values.plane = plane;
    LayerMap layers;
    for (auto _ : state)
        benchmark::DoNotOptimize(
            render_retro_twirl(host, values, source_image, output_image, layers));
    state.SetBytesProcessed(state.iterations() * output.bytes());
}

template <class Pixel>
void BM_RetroTwirl(benchmark::State& state)
{
    render_frames<Pixel>(state, 0.0);
}

template <class Pixel>
void BM_RetroTwirlTilted(benchmark::State& state)
{
    render_frames<Pixel>(state, 60.0);
}

// Every size on 1 and 8 workers at "antialias" 1; at 4 (16 times the casts) the full frame on one
// worker is left to qvhost, so the smoke run in CI stays short.
void frame_args(benchmark::internal::Benchmark* b)
{
    for (int width : {1920, 3840})
        for (int antialias : {1, 4})
            for (int workers : {1, 8})
                if (antialias == 1 || workers == 8 || width == 1920)
                    b->Args({width, workers, antialias});
    b->ArgNames({"width", "workers", "antialias"});
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

}  // namespace

BENCHMARK_TEMPLATE(BM_RetroTwirl, PixelFloat)->Apply(frame_args);
BENCHMARK_TEMPLATE(BM_RetroTwirl, Pixel8)->Apply(frame_args);
BENCHMARK_TEMPLATE(BM_RetroTwirlTilted, PixelFloat)
    ->Args({1920, 8, 1})
    ->ArgNames({"width", "workers", "antialias"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(BM_Memcpy, PixelFloat)->Apply(bench_frame_widths)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Memcpy, Pixel8)->Apply(bench_frame_widths)->UseRealTime();
BENCHMARK_MAIN();
