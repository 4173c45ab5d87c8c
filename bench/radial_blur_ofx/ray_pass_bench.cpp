// The radial blur's two ray passes on a 1920 x 1080 float work image, origin at the centre and at
// a corner, on 1 and 8 workers, beside a memcpy of the same bytes. PerSidePlanes measures the
// other deterministic schedule (all four sides at once, each into its own accumulation image,
// merged in side order) against the paired schedule the passes use.

#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "framework/thread_pool.h"
#include "radial_blur_ofx/radial_blur_filter.h"
#include "radial_blur_ofx/volumetric_abberation_filter.h"

namespace {

constexpr int frame_width = 1920;
constexpr int frame_height = 1080;
using Work = WorkPixel<1>;
using View = PixelArray<Work>;
using Host = PixelArray<PixelFloat>;
using Cell = AccumPixel<1>;

// A host with a fixed number of workers and plain heap memory (no fill, no bookkeeping).
class BenchHost : public QuorvaneHost {
public:
    explicit BenchHost(int workers) { pool_.init(workers); }
    int iterate(int iterations, const IterateCallback& callback) override
    {
        return pool_.iterate(iterations, callback);
    }

private:
    ThreadPool pool_;
};

std::vector<Work> test_frame()
{
    std::vector<Work> pixels(std::size_t(frame_width) * frame_height);
    std::uint32_t state = 7u;
    for (Work& p : pixels) {
        state = state * 1664525u + 1013904223u;
        p.r = float(state >> 24) / 255.0f;
        p.g = float((state >> 16) & 255) / 255.0f;
        p.b = float((state >> 8) & 255) / 255.0f;
        p.a = 1.0f;
    }
    return pixels;
}

RadialRaySettings settings(bool corner)
{
    RadialRaySettings s;
    s.origin_x = corner ? 0 : frame_width / 2;
    s.origin_y = corner ? 0 : frame_height / 2;
    s.start = 0.5;
    s.strength = 0.3;
    s.holdout_radius = 20.0;
    return s;
}

constexpr std::int64_t frame_bytes = std::int64_t(frame_width) * frame_height * sizeof(Work);

template <class Filter>
void BM_RayPass(benchmark::State& state)
{
    const bool corner = state.range(0) != 0;
    BenchHost host(static_cast<int>(state.range(1)));
    const std::vector<Work> source = test_frame();
    std::vector<Work> image = source;
    View view = work_view<Work>(image.data(), frame_width, frame_height);
    for (auto _ : state) {
        state.PauseTiming();
        image = source;
        state.ResumeTiming();
        Filter filter(host, view, view, Host{}, settings(corner));
        benchmark::DoNotOptimize(filter.render(4, 6));
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
    state.SetLabel(corner ? "corner" : "centre");
}

void BM_RadialBlurFilter(benchmark::State& state) { BM_RayPass<RadialBlurFilter<View, Host>>(state); }
void BM_VolumetricAbberationFilter(benchmark::State& state)
{
    BM_RayPass<VolumetricAbberationFilter<View, Host>>(state);
}

// The per-side-images schedule, built from the plain pass's ray maths: four chunks at once, each
// side into its own cleared image, then every pixel summed in side order by row bands.
struct PerSidePlanes {
    RadialBlurFilter<View, Host>* filter;
    std::vector<std::vector<Cell>>* planes;
    View target;
    int render_side(int side, int, int)
    {
        std::vector<Cell>& plane = (*planes)[side];
        std::memset(static_cast<void*>(plane.data()), 0, plane.size() * sizeof(Cell));
        const PixelArray<Cell> view = work_view<Cell>(plane.data(), frame_width, frame_height);
        const SideTarget<Cell> sink(view, PixelArray<Cell>{}, 0, 0, 0, 0);
        const RadialRayFan& fan = filter->fan();
        std::vector<ArithPixel<1>> samples(fan.longest_ray() + 6), prefix(fan.longest_ray() + 6);
        const RadialBlurFilter<View, Host>::RayArrays arrays{samples.data(), prefix.data()};
        for (int j = 1; j <= fan.ray_count(side); ++j) {
            int bx = 0, by = 0;
            fan.border_pixel(side, j, bx, by);
            filter->trace_ray(fan.ray(bx, by), arrays, sink);
        }
        return 0;
    }
    int merge_band(int band, int bands, int)
    {
        const RowRange rows = chunk_rows(frame_height, band, bands);
        for (std::ptrdiff_t y = rows.begin; y < rows.end; ++y)
            for (int x = 0; x < frame_width; ++x) {
                const std::size_t k = std::size_t(y) * frame_width + x;
                Cell sum = (*planes)[0][k];
                for (int side = 1; side < 4; ++side) {
                    const Cell& c = (*planes)[side][k];
                    accumulate_cell(sum, c.r, c.g, c.b, c.a, c.weight);
                }
                normalize_cell(sum, target.pixel(x, y));
            }
        return 0;
    }
};

void BM_PerSidePlanes(benchmark::State& state)
{
    const bool corner = state.range(0) != 0;
    const int workers = static_cast<int>(state.range(1));
    BenchHost host(workers);
    const std::vector<Work> source = test_frame();
    std::vector<Work> image = source;
    View view = work_view<Work>(image.data(), frame_width, frame_height);
    std::vector<std::vector<Cell>> planes(4, std::vector<Cell>(std::size_t(frame_width) * frame_height));
    for (auto _ : state) {
        state.PauseTiming();
        image = source;
        state.ResumeTiming();
        RadialBlurFilter<View, Host> filter(host, view, view, Host{}, settings(corner));
        PerSidePlanes job{&filter, &planes, view};
        host.iterate(4, IterateCallback(job, &PerSidePlanes::render_side));
        host.iterate(workers * 4, IterateCallback(job, &PerSidePlanes::merge_band));
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
    state.SetLabel(corner ? "corner" : "centre");
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<Work> source = test_frame();
    std::vector<Work> target(source.size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size() * sizeof(Work));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}

void origins_and_workers(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"corner", "workers"});
    for (int corner : {0, 1})
        for (int workers : {1, 8})
            b->Args({corner, workers});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RadialBlurFilter)->Apply(origins_and_workers);
BENCHMARK(BM_VolumetricAbberationFilter)->Apply(origins_and_workers);
BENCHMARK(BM_PerSidePlanes)->Apply(origins_and_workers);

}  // namespace

BENCHMARK_MAIN();
