// Throughput of the imaging core's row passes over one 1920x1080 float RGBA frame (16 bytes a
// pixel, 33 MB), at 1 and 8 workers, beside a plain memcpy of the same bytes measured in the
// same run: the copy and the clear are bound by memory, so memcpy is the ceiling they are read
// against. Bytes processed count the frame's bytes once per iteration for every benchmark.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/bench_frames.h"
#include "imaging/clear_image_filter.h"
#include "imaging/copy_image_filter.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"
#include "tests/common/fake_host.h"

namespace {

constexpr int frame_width = 1920;
constexpr int frame_height = 1080;
constexpr std::int64_t frame_bytes =
    std::int64_t{frame_width} * frame_height * static_cast<std::int64_t>(sizeof(PixelFloat));

using Work = WorkPixel<1>;

// A work frame with a smooth gradient, so no pass sees denormals or NaN.
std::vector<Work> gradient_frame()
{
    std::vector<Work> frame(static_cast<std::size_t>(frame_width) * frame_height);
    for (int j = 0; j < frame_height; ++j)
        for (int i = 0; i < frame_width; ++i) {
            Work& p = frame[static_cast<std::size_t>(j) * frame_width + i];
            p.r = static_cast<float>(i) / frame_width;
            p.g = static_cast<float>(j) / frame_height;
            p.b = 0.5f;
            p.a = 1.0f;
        }
    return frame;
}

// The host's bottom-up output image as the render entry sees it.
PixelArray<PixelFloat> host_output(std::vector<PixelFloat>& memory)
{
    ImageDescriptor d;
    d.data = memory.data();
    d.width = frame_width;
    d.height = frame_height;
    d.row_bytes = std::ptrdiff_t{frame_width} * static_cast<std::ptrdiff_t>(sizeof(PixelFloat));
    d.bits = 32;
    d.valid = true;
    return view_from_descriptor<PixelFloat>(d);
}

// Samples every output pixel half a pixel off the grid, the access pattern of the effects'
// sub-pixel shifts; one row per chunk like the shared filters.
class BilinearShiftPass : public QuorvaneFilter {
public:
    BilinearShiftPass(QuorvaneHost& host, PixelArray<Work> source, PixelArray<Work> target)
        : QuorvaneFilter(host), source_(source), target_(target)
    {
    }
    int render(int pass, int passes) override
    {
        set_pass(pass, passes);
        return iterate_chunks(*this, target_.height, &BilinearShiftPass::render_chunk);
    }
    virtual int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        return run_rows(target_.height, thread_index, thread_iterations, threadID,
                        [this](std::ptrdiff_t y) { shift_row(y); });
    }

private:
    void shift_row(std::ptrdiff_t y) const
    {
        Work* out = target_.row(y);
        const double sy = static_cast<double>(y) + 0.37;
        for (int i = 0; i < target_.width; ++i)
            store_pixel(out[i], source_.sample_bilinear(i + 0.61, sy));
    }
    PixelArray<Work> source_, target_;
};

void BM_CopyImage(benchmark::State& state)
{
    FakeHost host(static_cast<int>(state.range(0)));
    std::vector<Work> source = gradient_frame();
    std::vector<PixelFloat> output(source.size());
    PixelArray<Work> source_view = work_view<Work>(source.data(), frame_width, frame_height);
    source_view.premultiplied = true;
    const PixelArray<PixelFloat> target = host_output(output);
    for (auto _ : state) {
        if (copy_image(host, source_view, target, 0) != host.status_ok())
            state.SkipWithError("copy failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}

void BM_ClearImage(benchmark::State& state)
{
    FakeHost host(static_cast<int>(state.range(0)));
    std::vector<Work> frame = gradient_frame();
    const PixelArray<Work> view = work_view<Work>(frame.data(), frame_width, frame_height);
    for (auto _ : state) {
        if (clear_image(host, view) != host.status_ok())
            state.SkipWithError("clear failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}

void BM_SampleBilinear(benchmark::State& state)
{
    FakeHost host(static_cast<int>(state.range(0)));
    std::vector<Work> source = gradient_frame();
    std::vector<Work> target(source.size());
    const PixelArray<Work> from = work_view<Work>(source.data(), frame_width, frame_height);
    const PixelArray<Work> to = work_view<Work>(target.data(), frame_width, frame_height);
    for (auto _ : state) {
        if (BilinearShiftPass(host, from, to).render(0, 1) != host.status_ok())
            state.SkipWithError("sampling failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}

}  // namespace

BENCHMARK_TEMPLATE(BM_Memcpy, PixelFloat)->Arg(1920)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CopyImage)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ClearImage)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SampleBilinear)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
