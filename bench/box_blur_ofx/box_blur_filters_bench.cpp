// The box blur's filters on 1920 x 1080 and 3840 x 2160 frames, 8-bit and float, several radii,
// on 1 and 8 workers, each beside a memcpy of the same frame: the plain blur with gamma
// correction on and off, the masked blur (a noise layer, so every pixel has its own box) and the
// aberration blur with gamma correction on.
//
// The layer filters also report their two stages (counters pass0_ms and pass1_ms: the masked
// blur's table and output, the aberration blur's row and column passes) from the times of their
// progress reports: each reports its first stage in the first half of the progress range. The
// plain blur interleaves its column and row sums band by band, so it has one figure.
//
// Every case also reports work_ms, the processor time of all its workers a frame.
//
// A run shorter than Google Benchmark's default minimum time (CI's smoke run) measures the
// 1080p frame at one radius of each filter: the whole table takes minutes.

#include <cstdint>
#include <ctime>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pass_timing_host.h"
#include "bench/common/pool_bench_host.h"
#include "box_blur_ofx/abberation_blur_filter.h"
#include "box_blur_ofx/box_blur_filter.h"
#include "box_blur_ofx/masked_box_blur_filter.h"

namespace {

// The processor time of the whole process (every worker) so far, in milliseconds.
double process_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) * 1e-6;
}

// Counter work_ms: the processor time of all workers a frame took (on a shared machine the
// workers may get fewer processors than they are, so the time a frame takes on 8 workers reads
// best beside the work it is).
class FrameWork {
public:
    explicit FrameWork(benchmark::State& state) : state_(state), start_(process_cpu_ms()) {}
    ~FrameWork()
    {
        if (state_.iterations() > 0)
            state_.counters["work_ms"] =
                benchmark::Counter((process_cpu_ms() - start_) / double(state_.iterations()));
    }

private:
    benchmark::State& state_;
    double start_;
};

template <class Pixel>
void BM_BoxBlurFilter(benchmark::State& state)
{
    Frame<Pixel>& source = bench_frame<Pixel>(static_cast<int>(state.range(0)), 0);
    Frame<Pixel>& output = bench_frame<Pixel>(static_cast<int>(state.range(0)), 1);
    BoxBlurFilterSettings settings;
    settings.radius_x = settings.radius_y = double(state.range(1));
    settings.gamma_correction = state.range(2) != 0;
    PoolBenchHost host(static_cast<int>(state.range(3)));
    FrameWork work(state);
    for (auto _ : state) {
        BoxBlurFilter<PixelArray<Pixel>> filter(host, source.view(), output.view(), settings);
        benchmark::DoNotOptimize(filter.render(0, 1));
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

// The masked and the aberration blur: same frames, a noise layer of the frame's size read by
// its luminance (range(3) 0: no layer, the aberration's whole radius everywhere), gamma
// correction on.
template <template <class> class Filter, class Pixel>
void BM_LayerFilter(benchmark::State& state)
{
    Frame<Pixel>& source = bench_frame<Pixel>(static_cast<int>(state.range(0)), 0);
    Frame<Pixel>& output = bench_frame<Pixel>(static_cast<int>(state.range(0)), 1);
    BoxBlurFilterSettings settings;
    settings.radius_x = settings.radius_y = double(state.range(1));
    settings.offset_channel = 1;
    PassTimingHost host(static_cast<int>(state.range(2)), 2, equal_stages(2));
    FrameWork work(state);
    const PixelArray<Pixel> layer = state.range(3) != 0 ? source.view() : PixelArray<Pixel>{};
    time_stages(state, host, pass_names(2), source.bytes(), [&] {
        Filter<PixelArray<Pixel>> filter(host, source.view(), output.view(), layer, settings);
        return filter.render(0, 1);
    });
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

void register_benchmarks(bool quick)
{
    using Case = void (*)(benchmark::State&);
    const std::vector<int> widths = bench_values(quick, {1920, 3840}, {1920});
    for (int width : widths) {
        register_memcpy<Pixel8>("BM_Memcpy<Pixel8>", {width});
        register_memcpy<PixelFloat>("BM_Memcpy<PixelFloat>", {width});
    }

    const std::pair<const char*, Case> plain[] = {
        {"BM_BoxBlurFilter<Pixel8>", BM_BoxBlurFilter<Pixel8>},
        {"BM_BoxBlurFilter<PixelFloat>", BM_BoxBlurFilter<PixelFloat>}};
    for (const auto& [name, run] : plain)
        register_each_combination(name, run, {"width", "radius", "gamma", "workers"},
                                  {widths, bench_values(quick, {5, 20, 200}, {20}),
                                   bench_values(quick, {1, 0}, {1}), {1, 8}});

    const std::pair<const char*, Case> layered[] = {
        {"BM_MaskedBoxBlurFilter8", BM_MaskedBoxBlurFilter8},
        {"BM_MaskedBoxBlurFilterFloat", BM_MaskedBoxBlurFilterFloat},
        {"BM_AbberationBlurFilter8", BM_AbberationBlurFilter8},
        {"BM_AbberationBlurFilterFloat", BM_AbberationBlurFilterFloat}};
    for (const auto& [name, run] : layered)
        register_each_combination(name, run, {"width", "radius", "workers", "layer"},
                                  {widths, bench_values(quick, {5, 20, 50}, {5}), {1, 8},
                                   {1}});
    const std::pair<const char*, Case> unlayered[] = {
        {"BM_AbberationBlurFilter8", BM_AbberationBlurFilter8},
        {"BM_AbberationBlurFilterFloat", BM_AbberationBlurFilterFloat}};
    for (const auto& [name, run] : unlayered)
        register_each_combination(name, run, {"width", "radius", "workers", "layer"},
                                  {widths, bench_values(quick, {20}, {20}), {1, 8}, {0}});
}

}  // namespace

int main(int argc, char** argv)
{
    return run_benchmarks(argc, argv, register_benchmarks);
}
