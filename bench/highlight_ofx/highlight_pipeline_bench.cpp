// The whole highlight bloom pipeline (selection, streaks, composite) as the render entry runs it,
// at 1920 x 1080 and 3840 x 2160, float and 8-bit, the parameters' defaults (streak count 7) and
// streak count 30, on 1 and 8 workers, beside a memcpy of the same frame. Each run also reports
// the share of every pass (counters pass0_ms .. pass2_ms, PassTimingHost): 0 the selection, 1 the
// streaks, 2 the composite. A whole float frame
// works in the output itself, as in a host.
// A run shorter than Google Benchmark's default minimum time (CI's smoke run) measures the
// 1080p cases with 7 streaks only.

#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pass_timing_host.h"
#include "highlight_ofx/highlight_effect.h"

namespace {

constexpr int pipeline_passes = 3;

// Renders frame 0 into frame 1. The shared noise frames serve: every streak step costs the same
// whatever the pixels hold, and the default selection finds highlights in noise.
template <class Pixel>
void BM_Pipeline(benchmark::State& state)
{
    const int width = int(state.range(0));
    PassTimingHost host(int(state.range(2)), pipeline_passes, equal_stages(pipeline_passes));
    Frame<Pixel>& source = bench_frame<Pixel>(width, 0);
    Frame<Pixel>& output = bench_frame<Pixel>(width, 1);
    const ImageDescriptor source_image = source.descriptor();
    const ImageDescriptor output_image = output.descriptor();
    HighlightValues values;  // the parameters' defaults
    values.streak_count = int(state.range(1));
    const HighlightSettings settings = highlight_settings(values, output_image);
    using View = PixelArray<Pixel>;
    const View source_view = view_from_descriptor<Pixel>(source_image);
    const View output_view = view_from_descriptor<Pixel>(output_image);

    time_stages(state, host, pass_names(pipeline_passes), output.bytes(), [&] {
        HighlightEffect<View, View> effect(host, source_view, output_view, source_view,
                                           settings);
        return effect.render(0, 1);
    });
}

template <class Pixel>
void register_depth(const std::string& depth, bool quick)
{
    for (int width : bench_values(quick, {1920, 3840}, {1920})) {
        register_memcpy<Pixel>("BM_Memcpy/" + depth, {width});
        register_each_combination("BM_Pipeline/" + depth, BM_Pipeline<Pixel>,
                                  {"width", "streaks", "workers"},
                                  {{width}, bench_values(quick, {7, 30}, {7}), {1, 8}});
    }
}

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks(argc, argv, [](bool quick) {
        register_depth<PixelFloat>("float", quick);
        register_depth<Pixel8>("8bit", quick);
    });
}
