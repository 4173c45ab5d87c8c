#pragma once
// Fixtures of the radial blur's ray pass tests (tests/common/ray_pass_fixture.h has the images
// and the sequential loop): frames of many shapes and origins, the runs and the checks both ray
// passes (RadialBlurFilter, VolumetricAbberationFilter) go through alike.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "radial_blur_ofx/radial_ray_settings.h"
#include "tests/common/fake_host.h"
#include "tests/common/ray_pass_fixture.h"

// Frames of several shapes (square, wide, tall, one row or column short of square) with origins
// inside, on the border, in corners, outside and far outside, for the uniform checks of both
// passes. With most origins the rays to the image's corners end with their minor coordinate a
// rounding hair outside the image; for origins beyond a corner, the far corner on a side that
// runs no ray is left to the rays passing by.
struct UniformCase {
    int width, height;
    int ox, oy;
};
inline const UniformCase uniform_cases[] = {
    {24, 17, 12, 8},  {24, 17, 7, 5},    {24, 17, 0, 0},       {24, 17, 23, 16},
    {24, 17, 23, 3},  {24, 17, 9, 0},    {24, 17, -6, 4},      {24, 17, 30, 20},
    {24, 17, 11, -40}, {24, 17, -900, 700}, {24, 17, 3000000, -7000000},
    {24, 17, 40, 8},  {24, 17, -10, 8},  {24, 17, 12, -30},    {24, 17, 12, 50},
    {24, 17, 30, -3}, {24, 17, -3000000, 7000000}, {24, 17, 7000000, 3000000},
    {17, 17, 5, 11},  {17, 16, 8, 8},    {9, 31, 4, 13},       {31, 9, 29, 1},
    {40, 3, 13, 1},   {3, 40, 1, 27},    {1, 12, 0, 5},        {12, 1, 5, 0},
};

struct PassResult {
    int status;
    WorkBuffer image;
};

// Runs ray pass Filter in place over a copy of `input`, as the pipeline does (source = target),
// as pass 4 of 6, on `shared_host` or else on a fresh host with `workers` workers.
template <class Filter>
PassResult render_pass(const WorkBuffer& input, const RadialRaySettings& settings, int workers,
                       FakeHost* shared_host = nullptr)
{
    FakeHost local(workers);
    FakeHost& host = shared_host != nullptr ? *shared_host : local;
    WorkBuffer image = input;
    Filter filter(host, image.view(), image.view(), HostFloatView{}, settings);
    const int status = filter.render(4, 6);
    return {status, image};
}

// The run of ray pass Filter with `settings` that the common checks take: in place, as pass 4
// of 6.
template <class Filter>
auto run_pass_with(const RadialRaySettings& settings)
{
    return [settings](WorkBuffer& image, FakeHost& host) {
        return Filter(host, image.view(), image.view(), HostFloatView{}, settings).render(4, 6);
    };
}

inline RadialRaySettings settings_at(int ox, int oy, double start = 0.5, double strength = 0.3,
                                     bool invert = false)
{
    RadialRaySettings s;
    s.origin_x = ox;
    s.origin_y = oy;
    s.start = start;
    s.strength = strength;
    s.holdout_radius = 2.0;
    s.invert_gradient = invert;
    return s;
}

// Frames of odd sizes (square-ish, wide, tall, a row or column or three wide, and frames far
// longer than wide, which the sectors take in several rounds) with origins inside, on the edge,
// in corners, outside each side, beyond corners and far outside, with windows behind, ahead and
// centred and, for the chromatic pass, inverted: each renders one frame on 1 to 64 workers, within
// the rounding of the serial order (reference(input, settings), serial_frame).
struct SerialCase {
    int width, height;
    int ox, oy;
    double start;
    bool invert;
};
inline const SerialCase serial_cases[] = {
    {29, 17, 14, 8, 0.5, false},        {29, 17, 5, 13, -0.5, true},
    {29, 17, 22, 3, 0.0, false},        {29, 17, 0, 0, 0.5, false},
    {29, 17, 28, 16, 0.5, true},        {29, 17, 28, 9, 0.5, false},
    {29, 17, 12, 0, 0.0, false},        {29, 17, -7, 6, 0.5, false},
    {29, 17, 11, -5, 0.5, true},        {29, 17, 20, 30, -0.5, false},
    {29, 17, 40, -9, 0.5, false},       {29, 17, -3, 19, 0.0, true},
    {29, 17, 1000000, -3000000, 0.5, false},
    {29, 17, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 0.5, false},
    {31, 9, 15, 4, 0.5, false},         {31, 9, 40, 20, -0.5, true},
    {9, 31, 4, 15, 0.5, true},          {9, 31, -5, -5, 0.0, false},
    {53, 3, 26, 1, 0.5, false},         {3, 53, 0, 26, 0.5, true},
    {1, 12, 0, 5, 0.5, false},          {12, 1, 5, 0, 0.5, false},
    {301, 199, 150, 99, 0.5, false},    {301, 199, 120, 0, 0.0, true},
    {301, 199, -40, 60, 0.5, false},
    {2000, 3, 1000, 1, 0.5, false},     {3, 2000, 1, 700, -0.5, true},
};

template <class Filter, class Reference>
void expect_near_the_serial_order(Reference&& reference)
{
    for (const SerialCase& c : serial_cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " origin " << c.ox << ","
                                          << c.oy << " start " << c.start
                                          << (c.invert ? " inverted" : ""));
        WorkBuffer input(c.width, c.height);
        input.pattern();
        const RadialRaySettings settings = settings_at(c.ox, c.oy, c.start, 0.3, c.invert);
        const SerialFrame serial = reference(input, settings);
        expect_one_frame_near_the_serial_order(input, serial, run_pass_with<Filter>(settings));
    }
}

// A failure on the way: the k-th allocation finds no memory (0: none does), or the k-th progress
// call aborts (0: none does), and the status the pass must return.
struct FailureCase {
    const char* name;
    int fail_allocation;
    int abort_at;
    int expected;  // 1: the fake host's out-of-memory status
};

// Every allocation of the pass in turn finds no memory (the accumulation image first, the work
// arrays among the last), until the pass allocates no more than the host lets it; then each of
// `cases`. Every failure must leave the image untouched and give back every allocation.
template <class Filter>
void expect_failures_leave_image_untouched(std::initializer_list<FailureCase> cases)
{
    WorkBuffer input(23, 15);
    input.pattern();
    for (int workers : {1, 4}) {
        const int made = expect_every_allocation_failure_handled(
            input, workers, run_pass_with<Filter>(settings_at(11, 7)));
        // The accumulation image, the strips and the work arrays at least.
        EXPECT_GT(made, 4);
    }
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int workers : {1, 4}) {
            FakeHost host(workers);
            host.fail_allocation(c.fail_allocation);
            host.abort_at_progress(c.abort_at);
            const PassResult run = render_pass<Filter>(input, settings_at(11, 7), workers, &host);
            EXPECT_EQ(run.status, c.expected);
            EXPECT_TRUE(run.image.same_bits(input));
            EXPECT_EQ(host.outstanding_allocations(), 0);
        }
    }
}

// Frames of width or height 0 succeed and allocate nothing.
template <class Filter>
void expect_empty_frames_succeed_without_allocating(
    const RadialRaySettings& settings, std::initializer_list<std::pair<int, int>> sizes)
{
    for (const std::pair<int, int>& size : sizes) {
        FakeHost host(4);
        WorkBuffer image(size.first, size.second);
        Filter filter(host, image.view(), image.view(), HostFloatView{}, settings);
        EXPECT_EQ(filter.render(4, 6), host.status_ok());
        EXPECT_EQ(host.allocation_calls(), 0);
    }
}

// A NaN or an infinity in the work image counts as 0 wherever a ray samples it: the pass gives
// exactly the bits of the same image with those channels 0 (on 1 and 4 workers), so nothing
// non-finite spreads along the rays.
template <class Filter>
void expect_non_finite_pixels_count_as_zero(const RadialRaySettings& settings)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Bad {
        int x, y;
        float r, g, b, a;
    };
    const Bad bad[] = {{9, 6, nan, 0.5f, 0.5f, 1.0f},  {14, 8, inf, -inf, nan, nan},
                       {0, 0, 0.2f, 0.2f, -inf, 1.0f}, {22, 14, inf, inf, inf, inf}};
    WorkBuffer input(23, 15);
    input.pattern();
    WorkBuffer zeroed = input;
    auto zero = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    for (const Bad& b : bad) {
        input.at(b.x, b.y) = FloatWork{};
        input.at(b.x, b.y).r = b.r;
        input.at(b.x, b.y).g = b.g;
        input.at(b.x, b.y).b = b.b;
        input.at(b.x, b.y).a = b.a;
        zeroed.at(b.x, b.y) = input.at(b.x, b.y);
        zeroed.at(b.x, b.y).r = zero(b.r);
        zeroed.at(b.x, b.y).g = zero(b.g);
        zeroed.at(b.x, b.y).b = zero(b.b);
        zeroed.at(b.x, b.y).a = zero(b.a);
    }
    for (int workers : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        const PassResult run = render_pass<Filter>(input, settings, workers);
        const PassResult expected = render_pass<Filter>(zeroed, settings, workers);
        ASSERT_EQ(run.status, 0);
        EXPECT_TRUE(run.image.same_bits(expected.image));
        for (const FloatWork& p : run.image.pixels)
            ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) &&
                        std::isfinite(p.a));
    }
}
