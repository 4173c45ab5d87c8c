// RayPass and FanRayPass with a made-up pass of their own (each ray splats the running mean of its
// samples, keeping the sums in its work arrays or in none): one frame on 1 to 64 workers, within
// the rounding of the serial order of the sides, every allocation failing in turn, an abort at every step, the progress of
// every ray and row, and frames without pixels.

#include "imaging/ray_pass.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/common/fake_host.h"
#include "tests/common/ray_pass_fixture.h"

namespace {

// Splats, at every position of a fan ray inside the image, the mean of the ray's samples so far;
// with Arrays the running sums go through one work array per task, else they stay local.
template <int Arrays>
class TrailPass : public FanRayPass<TrailPass<Arrays>, FloatView> {
    using Base = FanRayPass<TrailPass, FloatView>;
    friend Base;
    friend RayPass<TrailPass, FloatView>;

public:
    using Arith = typename Base::Arith;
    struct RayArrays {
        Arith* sums;  // null without arrays
    };

    TrailPass(QuorvaneHost& host, FloatView image, int origin_x, int origin_y)
        : Base(host, image, image, origin_x, origin_y)
    {
    }

    int render(int pass, int passes) override { return this->render_rays(pass, passes); }

    template <class Sink>
    void trace_ray(const FanRay& ray, const RayArrays& arrays, Sink&& sink) const
    {
        RaySource<FloatView> walk(this->source_, ray);
        Arith local;
        Arith* sum = arrays.sums != nullptr ? arrays.sums : &local;
        *sum = Arith{};
        double u = ray.minor_start;
        int taken = 0;
        walk_splats(ray, [&](int i, int x, int y, int x2, int y2, double f) {
            for (; taken <= i; ++taken, u += ray.minor_step, walk.advance()) {
                Arith sample;
                walk.sample(split_minor<false>(u, walk.minor_size), sample);
                sum->r += sample.r;
                sum->g += sample.g;
                sum->b += sample.b;
                sum->a += sample.a;
            }
            const double n = 1.0 / taken;
            sink.splat(x, y, x2, y2, sum->r * n, sum->g * n, sum->b * n, sum->a * n, f);
        });
    }

    template <class Visit>
    void walk_splats(const FanRay& ray, Visit&& visit) const
    {
        walk_fan_splats<false>(ray, ray.x_major ? this->source_.height : this->source_.width,
                               visit);
    }

private:
    static constexpr int arrays_per_slot = Arrays;
    static constexpr bool truncates_minor = false;
    RayArrays slot_arrays(int slot) const
    {
        return RayArrays{Arrays > 0 ? this->work_arrays().row(slot) : nullptr};
    }
    void log_sides() const {}
};

// The pass in the serial order of the sides, through the pass's own ray maths.
template <int Arrays>
SerialFrame serial_trail(const WorkBuffer& input, int ox, int oy)
{
    FakeHost host(1);
    WorkBuffer image = input;
    TrailPass<Arrays> pass(host, image.view(), ox, oy);
    const RayFan& fan = pass.fan();
    std::vector<ArithPixel<1>> sums(1);
    const typename TrailPass<Arrays>::RayArrays arrays{sums.data()};
    return serial_frame(input.width, input.height, fan.origin_x(), fan.origin_y(),
                        [&](int side, const PlainSink& sink) {
                            trace_side_rays(fan, side, [&](const FanRay& ray) {
                                pass.trace_ray(ray, arrays, sink);
                            });
                        });
}

template <int Arrays>
int run_trail(WorkBuffer& image, int ox, int oy, FakeHost& host)
{
    return TrailPass<Arrays>(host, image.view(), ox, oy).render(1, 3);
}

template <int Arrays>
auto trail_from(int ox, int oy)
{
    return [ox, oy](WorkBuffer& image, FakeHost& host) {
        return run_trail<Arrays>(image, ox, oy, host);
    };
}

struct Frame {
    int width, height, ox, oy;
};
// With frames far longer than wide, whose sectors go in several rounds.
const Frame frames[] = {{23, 15, 11, 7}, {23, 15, -9, 30}, {9, 31, 4, 40}, {40, 3, 50, -2},
                        {1, 12, 0, 5},   {12, 1, 5, 0},    {30, 20, 1000000, -3000000},
                        {600, 3, 300, 1}, {3, 600, -2, 250}};

template <int Arrays>
void check_against_the_serial_order()
{
    for (const Frame& frame : frames) {
        WorkBuffer input(frame.width, frame.height);
        input.pattern();
        SCOPED_TRACE(::testing::Message() << frame.width << "x" << frame.height << " origin "
                                          << frame.ox << "," << frame.oy);
        expect_one_frame_near_the_serial_order(input, serial_trail<Arrays>(input, frame.ox, frame.oy),
                                               trail_from<Arrays>(frame.ox, frame.oy));
    }
}

TEST(RayPass, RendersOneFrameOnAnyWorkerCountNearTheSerialOrder)
{
    check_against_the_serial_order<1>();
    check_against_the_serial_order<0>();
}

template <int Arrays>
void check_failures()
{
    WorkBuffer input(23, 15);
    input.pattern();
    for (int workers : {1, 4}) {
        EXPECT_GT(
            expect_every_allocation_failure_handled(input, workers, trail_from<Arrays>(11, 7)), 2);
        // An abort at every step: the host's status, every block back, and the image untouched
        // until the normalisation starts writing it.
        FakeHost counting(workers);
        WorkBuffer counted = input;
        ASSERT_EQ(run_trail<Arrays>(counted, 11, 7, counting), counting.status_ok());
        const int steps = counting.progress_calls();
        const int before_rows = steps - input.height;
        for (int k = 1; k <= steps; ++k) {
            SCOPED_TRACE(::testing::Message() << "abort at " << k << ", " << workers
                                              << " workers");
            FakeHost host(workers);
            host.abort_at_progress(k);
            WorkBuffer image = input;
            EXPECT_EQ(run_trail<Arrays>(image, 11, 7, host), QuorvaneHost::status_abort);
            EXPECT_EQ(host.outstanding_allocations(), 0);
            if (k <= before_rows) {
                EXPECT_TRUE(image.same_bits(input));
            }
        }
    }
}

TEST(RayPass, FailuresReturnTheHostsStatusAndGiveEveryBlockBack)
{
    check_failures<1>();
    check_failures<0>();
}

TEST(RayPass, ReportsEveryRayAndRowOnceInItsWindow)
{
    const int w = 13, h = 9;
    WorkBuffer input(w, h);
    input.pattern();
    FakeHost host(4);
    host.record_progress(true);
    WorkBuffer image = input;
    ASSERT_EQ(run_trail<1>(image, 6, 4, host), host.status_ok());
    // The rays and the rows count 2W + 2H - 4 + H steps of the window 2W + 3H (pass 1 of 3),
    // each once; nothing else reports (the sectors clear their cells as they start).
    const int total = 2 * w + 3 * h;
    std::vector<int> seen(total, 0);
    for (const FakeHost::ProgressCall& call : host.progress_record()) {
        ASSERT_EQ(call.total, total * 3);
        ASSERT_GE(call.done, total);
        ASSERT_LT(call.done, total * 2);
        ++seen[call.done - total];
    }
    for (int k = 0; k < total; ++k)
        EXPECT_EQ(seen[k], k < 2 * w + 3 * h - 4 ? 1 : 0) << k;
}

TEST(RayPass, FramesWithoutPixelsSucceedWithoutMemory)
{
    for (const auto& size : {std::pair<int, int>{0, 5}, {7, 0}, {0, 0}}) {
        FakeHost host(4);
        WorkBuffer image(size.first, size.second);
        EXPECT_EQ(run_trail<1>(image, 1, 1, host), host.status_ok());
        EXPECT_EQ(host.allocation_calls(), 0);
        EXPECT_EQ(host.progress_calls(), 0);
    }
}

}  // namespace
