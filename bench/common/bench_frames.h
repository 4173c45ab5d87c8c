#pragma once
// Full frames for the effects' benchmarks: 1920 x 1080 and 3840 x 2160 pictures of opaque noise
// at each depth, made once for every benchmark of a program that reads or writes them, and the
// memcpy of the same frame each figure is reported beside.
//
//     Frame<PixelFloat>& source = bench_frame<PixelFloat>(1920, 0);  // 0 and 1: two frames
//     BENCHMARK_TEMPLATE(BM_Memcpy, PixelFloat)->Apply(bench_frame_widths);

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "framework/image_descriptor.h"
#include "imaging/pixel_array.h"

// A frame of noise, opaque, in host memory order (top-down rows, positive row bytes: the passes
// read either way at the same speed).
template <class Pixel>
struct Frame {
    explicit Frame(int frame_width)
        : width(frame_width), height(frame_width * 9 / 16), pixels(std::size_t(width) * height)
    {
        std::uint32_t state = 7u;
        constexpr double max = Pixel::max_value;
        for (Pixel& p : pixels) {
            state = state * 1664525u + 1013904223u;
            p.r = typename Pixel::component(double(state >> 24) / 255.0 * max);
            p.g = typename Pixel::component(double((state >> 16) & 255) / 255.0 * max);
            p.b = typename Pixel::component(double((state >> 8) & 255) / 255.0 * max);
            p.a = typename Pixel::component(max);
        }
    }
    PixelArray<Pixel> view()
    {
        PixelArray<Pixel> v = work_view<Pixel>(pixels.data(), width, height);
        v.premultiplied = true;
        return v;
    }
    // The frame as the render action describes a host image to a render entry (its rows read
    // bottom-up from there; on noise the order does not matter), premultiplied.
    ImageDescriptor descriptor()
    {
        ImageDescriptor d;
        d.data = pixels.data();
        d.width = d.frame_width = width;
        d.height = d.frame_height = height;
        d.row_bytes = std::ptrdiff_t(width) * std::ptrdiff_t(sizeof(Pixel));
        d.bits = pixel_bits<Pixel>();
        d.valid = true;
        d.premultiplied = true;
        return d;
    }
    std::int64_t bytes() const { return std::int64_t(pixels.size()) * sizeof(Pixel); }

    int width;
    int height;
    std::vector<Pixel> pixels;
};

// Frame `which` (0 or 1) of one depth and width (1920 or 3840).
template <class Pixel>
Frame<Pixel>& bench_frame(int width, int which)
{
    static Frame<Pixel> hd[2] = {Frame<Pixel>(1920), Frame<Pixel>(1920)};
    static Frame<Pixel> uhd[2] = {Frame<Pixel>(3840), Frame<Pixel>(3840)};
    return width == 1920 ? hd[which] : uhd[which];
}

// Copies frame 0 into frame 1: the bound every figure of the same bytes stands beside.
template <class Pixel>
void BM_Memcpy(benchmark::State& state)
{
    Frame<Pixel>& source = bench_frame<Pixel>(static_cast<int>(state.range(0)), 0);
    Frame<Pixel>& target = bench_frame<Pixel>(static_cast<int>(state.range(0)), 1);
    for (auto _ : state) {
        std::memcpy(target.pixels.data(), source.pixels.data(), std::size_t(source.bytes()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * source.bytes());
}

// The widths BM_Memcpy runs at.
inline void bench_frame_widths(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"width"})->Arg(1920)->Arg(3840)->Unit(benchmark::kMillisecond);
}

// Whether the command line asks for a short run (--benchmark_min_time below the default): CI's
// smoke run, for which a benchmark registers only a few of its cases.
inline bool quick_run(int argc, char** argv)
{
    const std::string flag = "--benchmark_min_time=";
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.compare(0, flag.size(), flag) == 0)
            return std::strtod(arg.c_str() + flag.size(), nullptr) < 0.1;
    }
    return false;
}

// The values of one argument: all of them, or (a quick run) the few CI's smoke run measures.
inline std::vector<int> bench_values(bool quick, std::vector<int> all, std::vector<int> smoke)
{
    return quick ? smoke : all;
}

// Registers `run` as `name` once for every combination of the argument values in `axes` (one
// list an argument, named in `arg_names`; the first argument varies slowest), in milliseconds of
// real time, as the workers of a pool spend it.
inline void register_each_combination(const std::string& name,
                                      void (*run)(benchmark::State&),
                                      const std::vector<std::string>& arg_names,
                                      const std::vector<std::vector<int>>& axes)
{
    for (const std::vector<int>& values : axes)
        if (values.empty())
            return;
    std::vector<std::size_t> at(axes.size(), 0);
    for (;;) {
        std::vector<std::int64_t> args;
        for (std::size_t a = 0; a < axes.size(); ++a)
            args.push_back(axes[a][at[a]]);
        benchmark::RegisterBenchmark(name.c_str(), run)
            ->ArgNames(arg_names)
            ->Args(args)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        std::size_t a = axes.size();
        while (a > 0 && ++at[a - 1] == axes[a - 1].size())
            at[--a] = 0;
        if (a == 0)
            return;
    }
}

// BM_Memcpy of one depth, registered as `name` at each width.
template <class Pixel>
void register_memcpy(const std::string& name, const std::vector<int>& widths)
{
    for (int width : widths)
        benchmark::RegisterBenchmark(name.c_str(), BM_Memcpy<Pixel>)
            ->ArgNames({"width"})
            ->Arg(width)
            ->Unit(benchmark::kMillisecond);
}

// The main of a benchmark that registers its own cases: register_cases(quick), quick from
// quick_run, then Google Benchmark's run of them.
//
//     int main(int argc, char** argv) { return run_benchmarks(argc, argv, register_benchmarks); }
template <class Register>
int run_benchmarks(int argc, char** argv, Register&& register_cases)
{
    register_cases(quick_run(argc, argv));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
