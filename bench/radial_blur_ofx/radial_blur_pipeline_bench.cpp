// The whole radial blur pipeline (selection, linearise, shift, rays, composite) at 1920 x 1080
// and 3840 x 2160, float and 8-bit, default parameters with the origin at the centre, on 1 and 8
// workers, beside a memcpy of the output's bytes. Each run also reports the share of every pass
// (counters pass0_ms .. pass5_ms): the host notes when the last progress step of each pass
// arrives, so a pass lasts from the previous pass's last step to its own.

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pass_timing_host.h"
#include "radial_blur_ofx/radial_blur_effect.h"

namespace {

constexpr int pipeline_passes = 6;

// An opaque frame of smooth gradients and sharp bars, in host pixels of the depth.
template <class Pixel>
std::vector<Pixel> test_frame(int width, int height)
{
    std::vector<Pixel> pixels(std::size_t(width) * height);
    const double max = Pixel::max_value;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Pixel& p = pixels[std::size_t(y) * width + x];
            const double u = double(x) / width;
            const double v = double(y) / height;
            const bool bar = ((x / 64) + (y / 64)) % 2 == 0;
            using C = typename Pixel::component;
            p.r = C(u * max);
            p.g = C(v * max);
            p.b = C((bar ? 0.9 : 0.2) * max);
            p.a = C(max);
        }
    }
    return pixels;
}

template <class Pixel>
ImageDescriptor describe(std::vector<Pixel>& pixels, int width, int height)
{
    ImageDescriptor d;
    d.data = pixels.data();
    d.width = width;
    d.height = height;
    d.row_bytes = std::ptrdiff_t(width) * sizeof(Pixel);
    d.bits = pixel_bits<Pixel>();
    d.frame_width = width;
    d.frame_height = height;
    d.valid = true;
    d.premultiplied = true;
    return d;
}

template <class Pixel>
void BM_Pipeline(benchmark::State& state)
{
    const int width = int(state.range(0));
    const int height = int(state.range(1));
    // A pass's reports run from pass x rows to (pass + 1) x rows of 6 x rows.
    PassTimingHost host(int(state.range(2)), pipeline_passes, equal_stages(pipeline_passes));
    std::vector<Pixel> source = test_frame<Pixel>(width, height);
    std::vector<Pixel> output(source.size());
    const ImageDescriptor source_image = describe(source, width, height);
    const ImageDescriptor output_image = describe(output, width, height);
    RadialBlurValues values;  // the parameters' defaults
    values.origin_x = width * 0.5;
    values.origin_y = height * 0.5;
    const RadialBlurSettings settings = radial_blur_settings(values, source_image);
    using View = PixelArray<Pixel>;
    const View source_view = view_from_descriptor<Pixel>(source_image);
    const View output_view = view_from_descriptor<Pixel>(output_image);

    std::vector<std::string> stages = pass_names(pipeline_passes);
    stages[1].clear();  // no pass reports as 1
    time_stages(state, host, stages, std::int64_t(output.size()) * sizeof(Pixel), [&] {
        RadialBlurEffect<View, View> effect(host, source_view, output_view, source_view,
                                            settings);
        return effect.render(0, 1);
    });
}

void frame_args(benchmark::internal::Benchmark* b)
{
    for (const auto& size : {std::pair<int, int>{1920, 1080}, std::pair<int, int>{3840, 2160}})
        for (int workers : {1, 8})
            b->Args({size.first, size.second, workers});
    b->ArgNames({"w", "h", "workers"});
    b->Unit(benchmark::kMillisecond);
    b->UseRealTime();
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Pipeline, PixelFloat)->Apply(frame_args);
BENCHMARK_TEMPLATE(BM_Pipeline, Pixel8)->Apply(frame_args);
BENCHMARK_TEMPLATE(BM_Memcpy, PixelFloat)->Apply(bench_frame_widths)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Memcpy, Pixel8)->Arg(1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
