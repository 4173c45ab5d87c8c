#include "volumetrics_ofx/volumetrics_smooth_filter.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"
#include "tests/common/fake_host.h"
#include "tests/volumetrics_ofx/volumetrics_ray_pass_fixture.h"

namespace {

using Filter = VolumetricsSmoothFilter<View>;

// The sweep as the pass's order states it, without clipping: every ring walked over its whole
// perimeter, group after group, the eight positions of a group in their order, positions outside
// passed over; the end test after every group; after the last group the skip rule, then one
// progress count. Stops after `ring_limit` progress counts when it is positive (an abort).
struct PlainSweep {
    int progress = 0;
};

PlainSweep plain_sweep(Image& image, const VolumetricsRaySettings& settings, int ring_limit = 0)
{
    FakeHost host;
    Filter filter(host, image.view(), settings);
    const long long W = image.width, H = image.height;
    const long long ox = settings.origin_x - image.left, oy = settings.origin_y - image.top;
    std::vector<float> weights(std::size_t(W * H), 1.0f);
    PlainSweep sweep;
    for (long long r = 1;;) {
        for (long long i = 0; i <= r; ++i) {
            const long long positions[8][2] = {
                {ox + i, oy - r}, {ox - i, oy + r}, {ox + r, oy + i}, {ox - r, oy - i},
                {ox - i, oy - r}, {ox + i, oy + r}, {ox + r, oy - i}, {ox - r, oy + i}};
            for (int k = 0; k < 8; ++k) {
                if (k >= 4 && !(i > 0 && i < r))
                    continue;
                const long long x = positions[k][0], y = positions[k][1];
                if (x >= 0 && x < W && y >= 0 && y < H)
                    filter.propagate_pixel(int(x), int(y), weights.data());
            }
            if (oy - r < 0 && oy + r >= H && ox - r < 0 && ox + r >= W)
                return sweep;
        }
        ++r;
        while (ox + r + 1 < 0 || ox - r - 1 >= W || oy + r + 1 < 0 || oy - r - 1 >= H)
            ++r;
        ++sweep.progress;
        if (sweep.progress == ring_limit)
            return sweep;
    }
}

// The pass computes exactly the bits of the plain ring order, zeros' signs included, whatever the
// origin: inside (walked by quarters, along rows), on the border and in the corners, outside each
// side and beyond each corner (rings clipped; a pixel's neighbour can lie on its own ring, so the
// order within a ring shows), on frames wide, tall, one pixel wide or high, and placed away from
// the frame's origin. It runs on the calling thread, reports progress once per ring (origin
// outside; along the rows it walks when inside), and leaves the origin pixel as it was.
TEST(VolumetricsSmoothFilter, SweepEqualsThePlainRingOrder)
{
    struct Case {
        int width, height, ox, oy;
        int left = 0, top = 0;
    };
    const Case cases[] = {
        {24, 17, 12, 8},  {24, 17, 5, 11},   {24, 17, 0, 0},    {24, 17, 23, 16},  {24, 17, 23, 0},
        {24, 17, 0, 16},  {24, 17, 9, 0},    {24, 17, 23, 7},   {24, 17, -1, 8},   {24, 17, -6, 4},
        {24, 17, 30, 8},  {24, 17, 12, -5},  {24, 17, 12, 25},  {24, 17, -7, -3},  {24, 17, 40, 30},
        {24, 17, 31, -9}, {24, 17, -5, 20},  {24, 17, -300, 50}, {24, 17, 10, 500}, {17, 24, 8, 3},
        {1, 1, 0, 0},     {1, 1, 3, -2},     {1, 12, 0, 5},     {1, 12, 4, 5},     {12, 1, 5, 0},
        {12, 1, 5, -3},   {2, 2, 1, 1},      {24, 17, 112, 58, 100, 50},
        {300, 41, 150, 20}, {300, 41, 70, 3}, {300, 41, 299, 40}, {41, 300, 20, 150},
        {300, 41, -20, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", origin " << c.ox
                                          << ", " << c.oy);
        Image input(c.width, c.height, c.left, c.top);
        input.pattern();
        Image expected = input;
        const PlainSweep sweep = plain_sweep(expected, settings_at(c.ox, c.oy));
        const int lx = c.ox - c.left, ly = c.oy - c.top;
        const bool inside = lx >= 0 && lx < c.width && ly >= 0 && ly < c.height;

        FakeHost host;
        const PassRun run = run_pass<Filter>(input, settings_at(c.ox, c.oy), host);
        ASSERT_EQ(run.status, host.status_ok());
        EXPECT_TRUE(run.image.same_bits(expected));
        // Signed values and signed zeros: the bits show which neighbours a share-0 read found
        // propagated.
        Image signed_input(c.width, c.height, c.left, c.top);
        signed_input.signed_pattern();
        if (inside && lx > 0 && ly > 0 && ly + 1 < c.height) {
            // The pixel below the origin reads the one left of it with share 0 before the ring
            // order has propagated that one, which turns its -0 into +0 here; the sign reaches
            // the pixel below's own zero.
            signed_input.at(lx, ly).r = -0.0f;
            signed_input.at(lx - 1, ly).r = -0.0f;
            signed_input.at(lx, ly - 1).r = -0.5f;
            signed_input.at(lx, ly + 1).r = -0.0f;
        }
        Image signed_expected = signed_input;
        plain_sweep(signed_expected, settings_at(c.ox, c.oy));
        FakeHost signed_host;
        EXPECT_TRUE(run_pass<Filter>(signed_input, settings_at(c.ox, c.oy), signed_host)
                        .image.same_bits(signed_expected));
        if (inside)
            EXPECT_EQ(host.progress_calls() > 0, c.width * c.height > 1);
        else
            EXPECT_EQ(host.progress_calls(), sweep.progress);
        EXPECT_EQ(host.iterate_calls(), 0);
        EXPECT_EQ(host.outstanding_allocations(), 0);
        if (inside) {
            EXPECT_EQ(std::memcmp(&run.image.at(lx, ly), &input.at(lx, ly), sizeof(Work)), 0);
        }
    }
}

// Origin (0, 0) on a 3 x 1 image: S / Wt along the row, with weights 1, 1 + k, 1 + k + k^2.
TEST(VolumetricsSmoothFilter, ThreePixelRowFollowsTheClosedForm)
{
    Image input(3, 1);
    const float s[3][4] = {{0.9f, 0.1f, 0.4f, 1.0f}, {0.2f, 0.7f, 0.3f, 0.5f},
                           {0.05f, 0.3f, 0.8f, 0.75f}};
    for (int x = 0; x < 3; ++x) {
        input.at(x, 0).r = s[x][0];
        input.at(x, 0).g = s[x][1];
        input.at(x, 0).b = s[x][2];
        input.at(x, 0).a = s[x][3];
    }
    FakeHost host;
    Image image = input;
    Filter filter(host, image.view(), settings_at(0, 0, 1.0));
    const double k = filter.decay();
    EXPECT_DOUBLE_EQ(k, std::pow(0.0009765625, 1.0 / 3.0));  // reach sqrt(10) x 1.25: 3 steps
    ASSERT_EQ(filter.render(0, 1), host.status_ok());
    for (int c = 0; c < 4; ++c) {
        SCOPED_TRACE(c);
        const double expected[3] = {s[0][c], (s[1][c] + k * s[0][c]) / (1 + k),
                                    (s[2][c] + k * s[1][c] + k * k * s[0][c]) / (1 + k + k * k)};
        const float got[3] = {(&image.at(0, 0).r)[c], (&image.at(1, 0).r)[c],
                              (&image.at(2, 0).r)[c]};
        for (int x = 0; x < 3; ++x)
            EXPECT_NEAR(got[x], expected[x], 1e-6) << "pixel " << x;
    }
}

// Light streams away from the origin: a single bright pixel next to it lights the pixels behind
// it on the same line and leaves those on the other side of the origin dark; a ray length of 0
// leaves the image practically as it was.
TEST(VolumetricsSmoothFilter, LightStreamsAwayFromTheOrigin)
{
    Image input(21, 11);
    input.at(12, 5).r = input.at(12, 5).a = 1.0f;
    FakeHost host;
    const PassRun run = run_pass<Filter>(input, settings_at(10, 5, 1.0), host);
    ASSERT_EQ(run.status, host.status_ok());
    Image out = run.image;
    EXPECT_GT(out.at(16, 5).r, 0.05f);
    EXPECT_GT(out.at(20, 5).r, 0.0f);
    EXPECT_EQ(out.at(8, 5).r, 0.0f);
    EXPECT_EQ(out.at(12, 0).r, 0.0f);

    const PassRun still = run_pass<Filter>(input, settings_at(10, 5, 0.0), host);
    for (int y = 0; y < 11; ++y)
        for (int x = 0; x < 21; ++x)
            EXPECT_NEAR(still.image.at(x, y).r, input.at(x, y).r, 2e-4);
}

// Origins a billion pixels out on every side: the rings that cannot reach the image cost
// nothing, nothing overflows, and a uniform picture stays uniform.
TEST(VolumetricsSmoothFilter, FarOriginsNeitherOverflowNorWalkEmptyRings)
{
    const int far = 1000000000;
    const int origins[][2] = {{-far, 8},  {far, 8},    {12, -far},  {12, far},
                              {-far, -far}, {far, far}, {far, -far}, {-far, far}};
    for (const auto& o : origins) {
        SCOPED_TRACE(::testing::Message() << "origin " << o[0] << ", " << o[1]);
        Image input(24, 17);
        for (Work& p : input.pixels)
            p.r = p.g = p.b = p.a = 0.5f;
        FakeHost host;
        const PassRun run = run_pass<Filter>(input, settings_at(o[0], o[1], 1.0), host);
        ASSERT_EQ(run.status, host.status_ok());
        EXPECT_LE(host.progress_calls(), 24 + 17 + 2);
        for (const Work& p : run.image.pixels) {
            ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.a));
            EXPECT_NEAR(p.r, 0.5f, 1e-5);
        }
    }
}

// The three depths' instantiations compute the same bits: nothing depends on the full scale.
TEST(VolumetricsSmoothFilter, EveryDepthComputesTheSameBits)
{
    Image input(13, 9);
    input.pattern();
    FakeHost host;
    const VolumetricsRaySettings settings = settings_at(4, 11);
    const Image reference = run_at_depth<VolumetricsSmoothFilter, 1>(input, settings, host);
    EXPECT_TRUE((run_at_depth<VolumetricsSmoothFilter, 255>(input, settings, host).same_bits(reference)));
    EXPECT_TRUE((run_at_depth<VolumetricsSmoothFilter, 65535>(input, settings, host).same_bits(reference)));
}

// No memory for the weights: the host's out-of-memory status, the image untouched. An abort: the
// host's status at once; with the origin outside, the first rings propagated and the others as
// they were. Either way nothing stays held.
TEST(VolumetricsSmoothFilter, FailuresReturnTheHostStatusAndReleaseTheWeights)
{
    Image input(15, 11);
    input.pattern();
    {
        FakeHost host;
        host.set_out_of_memory_status(8);
        host.fail_allocation(1);
        const PassRun run = run_pass<Filter>(input, settings_at(6, 4), host);
        EXPECT_EQ(run.status, host.status_out_of_memory());
        EXPECT_TRUE(run.image.same_bits(input));
        EXPECT_EQ(host.progress_calls(), 0);
    }
    for (const VolumetricsRaySettings& settings : {settings_at(6, 4), settings_at(-4, 13)}) {
        for (int k : {1, 2, 5, 14}) {
            SCOPED_TRACE(::testing::Message() << "origin " << settings.origin_x << ", abort at "
                                              << k);
            FakeHost host;
            host.abort_at_progress(k);
            const PassRun run = run_pass<Filter>(input, settings, host);
            EXPECT_EQ(run.status, QuorvaneHost::status_abort);
            EXPECT_EQ(host.progress_calls(), k);
            EXPECT_EQ(host.outstanding_allocations(), 0);
            if (settings.origin_x < 0) {
                Image expected = input;
                plain_sweep(expected, settings, k);
                EXPECT_TRUE(run.image.same_bits(expected));
            }
        }
    }
}

// Frames of width or height 0 succeed without asking for memory; the weights of a frame whose
// byte count passes 32 bits are asked for whole, and a refusal is the out-of-memory status.
TEST(VolumetricsSmoothFilter, SizesAreCountedIn64Bits)
{
    expect_sizes_counted_in_64_bits<Filter>(sizeof(float));
}

}  // namespace
