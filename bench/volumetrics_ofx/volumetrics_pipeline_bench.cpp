// The whole volumetric light pipeline (selection, shift, rays, composite) at 1920 x 1080 and
// 3840 x 2160, float and 8-bit, straight and smooth, default parameters with the origin a little
// off the centre, on 1 and 8 workers, beside a memcpy of the output's bytes (BM_Memcpy, the same
// frames). Each run also reports every stage's share (counters selection_ms, shift_ms, rays_ms,
// composite_ms): the host notes when the last progress report of each stage arrives, so a stage
// lasts from the previous stage's last report to its own. The effect reports the selection, the
// shift and the composite as rows of five fifths of the frame (total 5 x rows); every other
// report comes from the ray pass, in its own units.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pass_timing_host.h"
#include "volumetrics_ofx/volumetrics_effect.h"

namespace {

enum Stage { selection_stage, shift_stage, ray_stage, composite_stage, stage_count };

// range(0) the width (the height 9/16 of it), range(1) the workers, range(2) the mode.
template <class Pixel>
void BM_Pipeline(benchmark::State& state)
{
    const int width = int(state.range(0));
    Frame<Pixel>& source = bench_frame<Pixel>(width, 0);
    Frame<Pixel>& output = bench_frame<Pixel>(width, 1);
    const int height = source.height;
    const int rows = height;
    PassTimingHost host(int(state.range(1)), stage_count, [rows](int done, int total) {
        if (total != 5 * rows)
            return int(ray_stage);
        if (done < rows)
            return int(selection_stage);
        return done < 3 * rows ? int(shift_stage) : int(composite_stage);
    });

    const ImageDescriptor source_image = source.descriptor();
    const ImageDescriptor output_image = output.descriptor();
    VolumetricsValues values;  // the parameters' defaults
    values.mode = int(state.range(2));
    // Off the pixel grid, as a dragged origin is: the shift does its work.
    values.origin_x = width * 0.5 + 0.3;
    values.origin_y = height * 0.5 - 0.2;
    const VolumetricsSettings settings =
        volumetrics_settings(values, source_image, output_image);
    using View = PixelArray<Pixel>;
    const View source_view = view_from_descriptor<Pixel>(source_image);
    const View output_view = view_from_descriptor<Pixel>(output_image);

    time_stages(state, host, {"selection_ms", "shift_ms", "rays_ms", "composite_ms"},
                output.bytes(), [&] {
                    VolumetricsEffect<View, View> effect(host, source_view, output_view,
                                                         source_view, settings);
                    return effect.render(0, 1);
                });
}

void pipeline_args(benchmark::internal::Benchmark* b)
{
    for (int mode : {volumetrics_mode_straight, volumetrics_mode_smooth})
        for (int width : {1920, 3840})
            for (int workers : {1, 8})
                b->Args({width, workers, mode});
    b->ArgNames({"width", "workers", "mode"});
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Pipeline, PixelFloat)->Apply(pipeline_args);
BENCHMARK_TEMPLATE(BM_Pipeline, Pixel8)->Apply(pipeline_args);
BENCHMARK_TEMPLATE(BM_Memcpy, PixelFloat)->Apply(bench_frame_widths);
BENCHMARK_TEMPLATE(BM_Memcpy, Pixel8)->Apply(bench_frame_widths);
BENCHMARK_MAIN();
