// The per-pixel passes the radial blur, the volumetric light and the highlight bloom run around
// their rays, each alone: the colour-range selection, the Rec. 709 linearise, the sub-pixel
// shift and the composite, at 1920 x 1080 and 3840 x 2160, float and 8-bit, on 1 and 8 workers,
// beside a memcpy of the same host frame in the same run. Bytes processed count the host frame's
// bytes once per frame, so a pass reads directly against the memcpy of its depth.
//
// The composite runs in four settings (case 0 to 3): "encode" is the radial blur's defaults (a
// gamma of 1 with gamma correction: the Rec. 709 encode alone, "(none) replace"); "powers" a
// gamma of 2.2 with the encode and "screen"; "full" adds channel control and colour bias;
// "dark" is "powers" without contrast over a black effect image (the unlit parts of a frame).

#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "bench/common/pool_bench_host.h"
#include "imaging/composite_filter.h"
#include "imaging/hsl_range_selection_filter.h"
#include "imaging/linearize_filter.h"
#include "imaging/subpixel_shift_filter.h"

namespace {

// A work image of the host frame's values (channel units of the depth), premultiplied.
template <class Pixel>
std::vector<WorkPixelOf<Pixel>> work_copy(const Frame<Pixel>& frame)
{
    std::vector<WorkPixelOf<Pixel>> work(frame.pixels.size());
    for (std::size_t i = 0; i < work.size(); ++i) {
        const Pixel& p = frame.pixels[i];
        work[i].r = float(p.r);
        work[i].g = float(p.g);
        work[i].b = float(p.b);
        work[i].a = float(p.a);
    }
    return work;
}

template <class Pixel>
PixelArray<WorkPixelOf<Pixel>> work_view_of(std::vector<WorkPixelOf<Pixel>>& work,
                                            const Frame<Pixel>& frame)
{
    PixelArray<WorkPixelOf<Pixel>> v =
        work_view<WorkPixelOf<Pixel>>(work.data(), frame.width, frame.height);
    v.premultiplied = true;
    return v;
}

// The highlight bloom's defaults: lightness from 200 up, soft ramps on all three ranges.
SelectionSettings selection_case()
{
    SelectionSettings s;
    s.enabled = true;
    s.hue_start = 0.1;
    s.hue_end = 0.8;
    s.hue_climax = 0.2;
    s.hue_soften = 0.5;
    s.saturation_soften = 1.0;
    s.lightness_start = 200 * selection_per_255;
    s.lightness_soften = 2.0;
    return s;
}

template <class Pixel>
void BM_Selection(benchmark::State& state)
{
    const int width = int(state.range(0));
    PoolBenchHost host(int(state.range(1)));
    Frame<Pixel>& source = bench_frame<Pixel>(width, 0);
    std::vector<WorkPixelOf<Pixel>> work = work_copy(source);
    const auto target = work_view_of(work, source);
    const SelectionSettings settings = selection_case();
    for (auto _ : state) {
        if (select_hsl_range(host, source.view(), target, source.view(), settings) !=
            host.status_ok())
            state.SkipWithError("selection failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

template <class Pixel>
void BM_Linearize(benchmark::State& state)
{
    const int width = int(state.range(0));
    PoolBenchHost host(int(state.range(1)));
    Frame<Pixel>& source = bench_frame<Pixel>(width, 0);
    const std::vector<WorkPixelOf<Pixel>> original = work_copy(source);
    std::vector<WorkPixelOf<Pixel>> work = original;
    const auto view = work_view_of(work, source);
    for (auto _ : state) {
        // In place: decoding decoded values would drift into denormals; the refill is outside
        // the time.
        state.PauseTiming();
        work = original;
        state.ResumeTiming();
        if (LinearizeFilter<WorkPixelOf<Pixel>>(host, view).render(0, 1) != host.status_ok())
            state.SkipWithError("linearise failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

// Shifts back and forth by the same offsets (one in each walk direction per two frames), so the
// picture stays a picture.
template <class Pixel>
void BM_SubpixelShift(benchmark::State& state)
{
    const int width = int(state.range(0));
    PoolBenchHost host(int(state.range(1)));
    Frame<Pixel>& source = bench_frame<Pixel>(width, 0);
    std::vector<WorkPixelOf<Pixel>> work = work_copy(source);
    const auto view = work_view_of(work, source);
    double sign = 1.0;
    for (auto _ : state) {
        if (SubpixelShiftFilter<WorkPixelOf<Pixel>>(host, view, 0.37 * sign, 0.21 * sign)
                .render(0, 1) != host.status_ok())
            state.SkipWithError("shift failed");
        sign = -sign;
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

CompositeSettings composite_case(int which)
{
    CompositeSettings c;
    c.rec709_encode = true;
    c.sample_offset_x = -0.37;
    c.sample_offset_y = -0.21;
    if (which >= 1) {
        c.inverse_gamma = 1.0 / 2.2;
        c.blend_mode = blend_mode_screen;
        c.contrast = 0.1;
        c.light_color.high = RgbColor{1.0, 0.9, 0.7};
    }
    if (which == 3)
        c.contrast = 0.0;  // which would lift black
    if (which == 2) {
        c.channel_control.enabled = true;
        c.channel_control.red = 0.9;
        c.color_bias.enabled = true;
        c.color_bias.hue = 0.1;
        c.color_bias.saturation = 0.2;
        c.color_bias.lightness = 0.05;
    }
    return c;
}

template <class Pixel>
void BM_Composite(benchmark::State& state)
{
    const int width = int(state.range(1));
    PoolBenchHost host(int(state.range(2)));
    Frame<Pixel>& source = bench_frame<Pixel>(width, 0);
    Frame<Pixel>& output = bench_frame<Pixel>(width, 1);
    std::vector<WorkPixelOf<Pixel>> work = work_copy(source);
    const int which = int(state.range(0));
    if (which == 3)
        work.assign(work.size(), WorkPixelOf<Pixel>{});
    const auto work_image = work_view_of(work, source);
    CompositeSettings settings = composite_case(which);
    std::vector<float> table(gamma_table_size);
    fill_gamma_table(table.data(), settings.inverse_gamma, settings.rec709_encode,
                     Pixel::max_value);
    settings.gamma_table = table.data();
    for (auto _ : state) {
        if (CompositeFilter<Pixel>(host, source.view(), work_image, output.view(), settings)
                .render(0, 1) != host.status_ok())
            state.SkipWithError("composite failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

// Every pass at both depths over widths x workers (x the composite's cases); a quick run (CI's
// smoke run) takes the 1080p frame on 8 workers.
void register_benchmarks(bool quick)
{
    const std::vector<int> widths = bench_values(quick, {1920, 3840}, {1920});
    const std::vector<int> workers = bench_values(quick, {1, 8}, {8});
    const std::vector<int> cases = {0, 1, 2, 3};
    register_memcpy<PixelFloat>("BM_Memcpy<PixelFloat>", widths);
    register_memcpy<Pixel8>("BM_Memcpy<Pixel8>", widths);
    const std::vector<std::string> frame = {"w", "workers"};
    register_each_combination("BM_Selection<PixelFloat>", BM_Selection<PixelFloat>, frame,
                              {widths, workers});
    register_each_combination("BM_Selection<Pixel8>", BM_Selection<Pixel8>, frame,
                              {widths, workers});
    register_each_combination("BM_Linearize<PixelFloat>", BM_Linearize<PixelFloat>, frame,
                              {widths, workers});
    register_each_combination("BM_Linearize<Pixel8>", BM_Linearize<Pixel8>, frame,
                              {widths, workers});
    register_each_combination("BM_SubpixelShift<PixelFloat>", BM_SubpixelShift<PixelFloat>,
                              frame, {widths, workers});
    register_each_combination("BM_SubpixelShift<Pixel8>", BM_SubpixelShift<Pixel8>, frame,
                              {widths, workers});
    const std::vector<std::string> composite = {"case", "w", "workers"};
    register_each_combination("BM_Composite<PixelFloat>", BM_Composite<PixelFloat>, composite,
                              {cases, widths, workers});
    register_each_combination("BM_Composite<Pixel8>", BM_Composite<Pixel8>, composite,
                              {cases, widths, workers});
}

}  // namespace

int main(int argc, char** argv) { return run_benchmarks(argc, argv, register_benchmarks); }
