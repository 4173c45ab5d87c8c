#pragma once
// PassTimingHost: the pool host of the pipeline benchmarks that also times each stage of a
// pipeline from its progress reports. `stage(done, total)` names the stage a report belongs to
// (0 .. stages - 1, or -1 for none); the host notes the time of each stage's latest report, so a
// stage lasts from the previous reporting stage's last report to its own last one. The reports
// come from any worker; the notes are atomic.
//
//     PassTimingHost host(8, 6, equal_stages(6));
//     host.start();
//     effect.render(0, 1);
//     const std::vector<double> ms = host.stage_ms();
//
// time_stages is the loop of every pipeline benchmark on it: a frame per iteration, then each
// stage's mean milliseconds as a counter and the frame's bytes as bytes processed.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/common/pool_bench_host.h"

class PassTimingHost : public PoolBenchHost {
public:
    using StageOf = std::function<int(int done, int total)>;

    PassTimingHost(int workers, int stages, StageOf stage)
        : PoolBenchHost(workers), stages_(stages), stage_(std::move(stage)),
          last_(new std::atomic<std::int64_t>[stages])
    {
        start();
    }

    int progress(int done, int total, int) override
    {
        const int stage = total > 0 ? stage_(done, total) : -1;
        if (stage >= 0 && stage < stages_) {
            const std::int64_t now = ticks();
            std::atomic<std::int64_t>& last = last_[stage];
            std::int64_t seen = last.load(std::memory_order_relaxed);
            while (now > seen && !last.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
            }
        }
        return status_ok();
    }

    // Forgets the notes and starts the clock.
    void start()
    {
        for (int s = 0; s < stages_; ++s)
            last_[s].store(0);
        start_ = ticks();
    }

    // Milliseconds of each stage since start(); a stage without reports takes 0 and moves no
    // boundary.
    std::vector<double> stage_ms() const
    {
        std::vector<double> ms(stages_, 0.0);
        std::int64_t previous = start_;
        for (int s = 0; s < stages_; ++s) {
            const std::int64_t end = last_[s].load();
            if (end == 0)
                continue;
            ms[s] = double(end - previous) * 1e-6;
            previous = end;
        }
        return ms;
    }

private:
    static std::int64_t ticks()
    {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    int stages_;
    StageOf stage_;
    std::unique_ptr<std::atomic<std::int64_t>[]> last_;
    std::int64_t start_ = 0;
};

// The stages of a pipeline whose `stages` passes report equal shares of one total: pass k reports
// from k / stages to (k + 1) / stages of it.
inline PassTimingHost::StageOf equal_stages(int stages)
{
    return [stages](int done, int total) {
        return std::min(stages - 1, int(std::int64_t(done) * stages / total));
    };
}

// The counter names "pass0_ms" .. of `stages` passes.
inline std::vector<std::string> pass_names(int stages)
{
    std::vector<std::string> names;
    for (int p = 0; p < stages; ++p)
        names.push_back("pass" + std::to_string(p) + "_ms");
    return names;
}

// Renders one frame with render() on `host` each iteration; then each stage's mean milliseconds
// is the counter named in `stage_names` (one name a stage; an empty name reports nothing), and
// `frame_bytes` a frame the bytes processed.
template <class Render>
void time_stages(benchmark::State& state, PassTimingHost& host,
                 const std::vector<std::string>& stage_names, std::int64_t frame_bytes,
                 Render&& render)
{
    std::vector<double> totals(stage_names.size(), 0.0);
    for (auto _ : state) {
        host.start();
        benchmark::DoNotOptimize(render());
        const std::vector<double> ms = host.stage_ms();
        for (std::size_t s = 0; s < totals.size(); ++s)
            totals[s] += ms[s];
    }
    for (std::size_t s = 0; s < totals.size(); ++s)
        if (!stage_names[s].empty())
            state.counters[stage_names[s]] =
                benchmark::Counter(totals[s] / double(state.iterations()));
    state.SetBytesProcessed(state.iterations() * frame_bytes);
}
