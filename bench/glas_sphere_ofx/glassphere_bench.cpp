// The glass sphere's render (settings, depth dispatch, renderer) at 1920 x 1080 and 3840 x 2160,
// float and 8-bit, "antialias" 1 (the default) and 5, on 1 and 8 workers, beside a memcpy of the
// same frame in the same run. The parameters are the defaults with the sphere at the centre: off
// the sphere a row copies the source, on it a pixel takes one sub-sample (or 25) with two powers
// each and a shade with one more.

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pool_bench_host.h"
#include "glas_sphere_ofx/glassphere_render.h"

namespace {

// Arguments: frame width (1920 or 3840), workers, antialias.
template <class Pixel>
void BM_Glassphere(benchmark::State& state)
{
    const int width = int(state.range(0));
    PoolBenchHost host(int(state.range(1)));
    Frame<Pixel>& source = bench_frame<Pixel>(width, 0);
    Frame<Pixel>& output = bench_frame<Pixel>(width, 1);
    const ImageDescriptor source_image = source.descriptor();
    const ImageDescriptor output_image = output.descriptor();
    GlassphereValues values;  // the parameters' defaults
    values.origin_x = source.width * 0.5;
    values.origin_y = source.height * 0.5;
    values.antialias = int(state.range(2));
    const LayerMap layers;
    for (auto _ : state) {
        if (render_glassphere(host, values, source_image, output_image, layers) !=
            host.status_ok())
            state.SkipWithError("render failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * output.bytes());
}

void glassphere_cases(benchmark::internal::Benchmark* b)
{
    for (int width : {1920, 3840})
        for (int antialias : {1, 5})
            for (int workers : {1, 8})
                b->Args({width, workers, antialias});
    b->ArgNames({"width", "workers", "antialias"});
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Memcpy, PixelFloat)->Apply(bench_frame_widths);
BENCHMARK_TEMPLATE(BM_Memcpy, Pixel8)->Apply(bench_frame_widths);
BENCHMARK_TEMPLATE(BM_Glassphere, PixelFloat)->Apply(glassphere_cases);
BENCHMARK_TEMPLATE(BM_Glassphere, Pixel8)->Apply(glassphere_cases);
BENCHMARK_MAIN();
