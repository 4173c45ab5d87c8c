// The Rec. 709 encode's power over the three channels of a 1920 x 1080 frame (6.2 million
// doubles in [0.018, 1]): pow_span against the maths library's pow one value at a time; and the
// float decode of as many values in [0, 1] (float inputs, as a float frame's), the library's bits
// (rec709_decode_to_float_span) against pow_span's (rec709_decode_span_to_float); each beside a
// memcpy of the same doubles.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "imaging/color_helpers.h"
#include "imaging/power_span.h"

namespace {

constexpr int frame_values = 1920 * 1080 * 3;

std::vector<double> encode_inputs()
{
    std::vector<double> values(frame_values);
    for (int i = 0; i < frame_values; ++i)
        values[i] = 0.018 + 0.982 * double((std::int64_t(i) * 7919) % frame_values) / frame_values;
    return values;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<double> values = encode_inputs();
    std::vector<double> out(values.size());
    for (auto _ : state) {
        std::memcpy(out.data(), values.data(), values.size() * sizeof(double));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(values.size() * sizeof(double)));
}

// Argument 0: the library pow, one value at a time; 1: pow_span over the whole span.
void BM_Power(benchmark::State& state)
{
    const bool span = state.range(0) != 0;
    const std::vector<double> values = encode_inputs();
    std::vector<double> out(values.size());
    for (auto _ : state) {
        if (span) {
            pow_span(values.data(), out.data(), int(values.size()), rec709_exponent);
        } else {
            for (std::size_t i = 0; i < values.size(); ++i)
                out[i] = std::pow(values[i], rec709_exponent);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(values.size() * sizeof(double)));
    state.SetLabel(span ? "pow_span" : "library pow");
}

// Argument 0: rec709_decode_to_float_span; 1: rec709_decode_span_to_float. Bytes processed are
// the doubles read.
void BM_DecodeToFloat(benchmark::State& state)
{
    const bool table_power = state.range(0) != 0;
    std::vector<double> values(frame_values);
    for (int i = 0; i < frame_values; ++i)
        values[i] = double(float(double((std::int64_t(i) * 7919) % frame_values) / frame_values));
    std::vector<float> out(values.size());
    for (auto _ : state) {
        if (table_power)
            rec709_decode_span_to_float(values.data(), out.data(), int(values.size()));
        else
            rec709_decode_to_float_span(values.data(), out.data(), int(values.size()));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * std::int64_t(values.size() * sizeof(double)));
    state.SetLabel(table_power ? "pow_span's float" : "library's float");
}

}  // namespace

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Power)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeToFloat)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
