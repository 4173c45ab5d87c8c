#include "volumetrics_ofx/volumetrics_straight_filter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"
#include "tests/common/ray_pass_fixture.h"
#include "tests/volumetrics_ofx/volumetrics_ray_pass_fixture.h"

namespace {

using Filter = VolumetricsStraightFilter<View>;
using Cell = AccumPixel<1>;

// The pass written out plainly: the four sides one after another in their own order (0, 1, 2,
// 3), each ray from the unclamped origin (a side after a skipped side also to its i = 0 corner),
// its running sums deposited straight into one accumulation image, then divided by the weights;
// and, per pixel, how far another order of its additions may move it (order_slack in
// tests/common/ray_pass_fixture.h: the weights have one sign, so only their count). The pass adds
// in sectors, so the two agree up to the rounding of the additions.
struct PlainFrame {
    Image image;
    std::vector<double> order_slack;
};

PlainFrame plain_straight(const Image& input, const VolumetricsRaySettings& settings)
{
    const int W = input.width, H = input.height;
    const long long ox = settings.origin_x - input.left, oy = settings.origin_y - input.top;
    const double k = straight_ray_decay(ray_reach(settings.ray_length, W, H));
    std::vector<Cell> cells(std::size_t(W) * H);
    std::vector<int> additions(std::size_t(W) * H, 0);
    auto deposit = [&](int x, int y, double r, double g, double b, double a, double w) {
        ++additions[std::size_t(y) * W + x];
        Cell& c = cells[std::size_t(y) * W + x];
        c.r = float(double(c.r) + r);
        c.g = float(double(c.g) + g);
        c.b = float(double(c.b) + b);
        c.a = float(double(c.a) + a);
        c.weight = c.weight + float(w);
    };
    const long long sx = std::clamp<long long>(ox, 0, W - 1);
    const long long sy = std::clamp<long long>(oy, 0, H - 1);
    for (int side = 0; side < 4; ++side) {
        const bool runs[4] = {oy >= 0, ox < W, oy < H, ox >= 0};
        if (!runs[side])
            continue;
        const int n = (side % 2 == 0) ? W - 1 : H - 1;
        // A side after a skipped one also ends a ray at the corner that side would have reached;
        // a frame of one pixel with the origin on it ends its one ray from side 0.
        const bool single = W == 1 && H == 1 && runs[0] && runs[1] && runs[2] && runs[3];
        for (int i = runs[(side + 3) % 4] && !(single && side == 0) ? 1 : 0; i <= n; ++i) {
            const long long ends[4][2] = {{i, 0}, {W - 1, i}, {W - 1 - i, H - 1}, {0, H - 1 - i}};
            const long long ex = ends[side][0], ey = ends[side][1];
            const long long dx = ex - ox, dy = ey - oy;
            const bool steep = std::llabs(dx) <= std::llabs(dy);
            double S[5] = {0, 0, 0, 0, 0};
            const long long from = steep ? sy : sx, to = steep ? ey : ex;
            const long long dir = (steep ? dy : dx) > 0 ? 1 : -1;
            for (long long m = from;; m += dir) {
                double p;
                if (dx == 0 && dy == 0)
                    p = double(ex);
                else if (steep)
                    p = double(ex) + double((m - ey) * dx) * (1.0 / double(dy));
                else
                    p = double(oy) + double((m - ox) * dy) * (1.0 / double(dx));
                for (double& s : S)
                    s *= k;
                const int extent = steep ? W : H;
                // A rounding hair below the first row or column lies on it.
                const double hair =
                    (std::fabs(double(ox)) + std::fabs(double(oy)) + W + H) * 0x1p-48;
                if (p < 0 && p > -hair)
                    p = 0;
                const double fl = std::floor(p);
                if (fl >= 0 && fl < extent) {
                    const int mi = int(fl);
                    const double f = p - mi, g = 1 - f;
                    const int mi1 = mi == extent - 1 ? mi : mi + 1;
                    const Work& p0 = steep ? input.at(mi, int(m)) : input.at(int(m), mi);
                    const Work& p1 = steep ? input.at(mi1, int(m)) : input.at(int(m), mi1);
                    const float v0[4] = {p0.r, p0.g, p0.b, p0.a};
                    const float v1[4] = {p1.r, p1.g, p1.b, p1.a};
                    for (int c = 0; c < 4; ++c) {
                        S[c] += v1[c] * f;
                        S[c] += v0[c] * g;
                    }
                    S[4] += float(f);
                    S[4] += float(g);
                    const int x0 = steep ? mi : int(m), y0 = steep ? int(m) : mi;
                    const int x1 = steep ? mi1 : int(m), y1 = steep ? int(m) : mi1;
                    deposit(x0, y0, S[0] * g, S[1] * g, S[2] * g, S[3] * g, float(S[4] * g));
                    deposit(x1, y1, S[0] * f, S[1] * f, S[2] * f, S[3] * f, float(S[4] * f));
                }
                if (m == to)
                    break;
            }
        }
    }
    PlainFrame out{Image(W, H, input.left, input.top), std::vector<double>(additions.size())};
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const std::size_t at = std::size_t(y) * W + x;
            normalize_cell(cells[at], out.image.at(x, y));
            out.order_slack[at] = std::max(1.0, std::sqrt(additions[at] / 64.0));
        }
    return out;
}

struct Case {
    int width, height, ox, oy;
    int left = 0, top = 0;
};
const Case shapes_and_origins[] = {
    {24, 17, 12, 8},   {24, 17, 5, 11},    {24, 17, 0, 0},     {24, 17, 23, 16},
    {24, 17, 23, 0},   {24, 17, 9, 0},     {24, 17, 0, 7},     {24, 17, -6, 4},
    {24, 17, 30, 8},   {24, 17, 12, -5},   {24, 17, 12, 25},   {24, 17, -7, -3},
    {24, 17, 40, 30},  {24, 17, 31, -9},   {24, 17, -5, 20},   {24, 17, -300, 500},
    {17, 24, 8, 3},    {1, 12, 0, 5},      {1, 12, 4, 5},      {12, 1, 5, 0},
    {12, 1, 5, -3},    {2, 2, 1, 1},       {1, 1, 0, 0},       {24, 17, 112, 58, 100, 50},
    {97, 61, 40, 25},  {97, 61, -20, 70},  {24, 17, 1000000000, -1000000000},
    {24, 17, -1000000000, 8}, {600, 3, 300, 1},  {3, 600, -2, 250},
};

// The rays, sums and deposits are those of the plain loop, up to the order of the additions, for
// origins inside, on the border, in the corners, outside each side, beyond each corner and a
// billion pixels away, on frames one pixel wide or high and far longer than wide (their sectors
// go in several rounds); the frame is the same bits with 1 to 64 workers and on a second run.
TEST(VolumetricsStraightFilter, MatchesThePlainLoopAndIsBitIdenticalAcrossWorkers)
{
    for (const Case& c : shapes_and_origins) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", origin " << c.ox
                                          << ", " << c.oy);
        Image input(c.width, c.height, c.left, c.top);
        input.pattern();
        const VolumetricsRaySettings settings = settings_at(c.ox, c.oy, 0.8);
        FakeHost one(1);
        const PassRun first = run_pass<Filter>(input, settings, one);
        ASSERT_EQ(first.status, one.status_ok());
        EXPECT_EQ(one.outstanding_allocations(), 0);
        const PlainFrame plain = plain_straight(input, settings);
        expect_within_order_bound(first.image, plain.image, &plain.order_slack);
        expect_bits_on_every_worker_count(input, first.image,
                                          [&settings](Image& image, FakeHost& host) {
                                              return Filter(host, image.view(), settings)
                                                  .render(2, 5);
                                          },
                                          {1, 2, 3, 4, 8, 64});
    }
}

// The sectors the rays go in hold every cell each ray deposits into (the sectors' additions check
// no bounds), for the table's frames and origins and many more drawn at random.
TEST(VolumetricsStraightFilter, EveryDepositLiesInItsSectorsRuns)
{
    std::vector<Case> cases(std::begin(shapes_and_origins), std::end(shapes_and_origins));
    for (const RayFrame& frame : random_ray_frames(4321u, 200, 60))
        cases.push_back({frame.width, frame.height, int(frame.ox), int(frame.oy)});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", origin " << c.ox
                                          << ", " << c.oy);
        Image image(c.width, c.height, c.left, c.top);
        FakeHost host;
        const Filter filter(host, image.view(), settings_at(c.ox, c.oy));
        SectorAccumulation<Cell> sectors(host, c.width, c.height);
        ASSERT_EQ(sectors.plan(filter), host.status_ok());
        for (int side = 0; side < ray_side_count; ++side)
            for (int j = 1; j <= filter.ray_count(side); ++j) {
                const int sector = sectors.sector_of(side, j);
                ASSERT_GE(sector, 0);
                const StraightRay ray = filter.side_ray(side, j);
                for (int step = 0, m = ray.major_start; step < ray.steps;
                     ++step, m += ray.major_step) {
                    const Filter::StepCells cells = filter.step_cells(ray, m);
                    if (cells.deposits) {
                        ASSERT_TRUE(sectors.reaches(sector, cells.x0, cells.y0) &&
                                    sectors.reaches(sector, cells.x1, cells.y1))
                            << "side " << side << " ray " << j << " step " << step;
                    }
                }
            }
    }
}

TEST(VolumetricsStraightFilter, TakesMemoryInProportionToTheFrame)
{
    expect_memory_in_proportion_to_the_frame<Image>([](Image& image, FakeHost& host) {
        return Filter(host, image.view(), settings_at(image.width / 2, image.height / 2))
            .render(2, 5);
    });
}

// A sink that keeps every splat.
struct Splat {
    int x0, y0, x1, y1;
    double r, f, w;
};
struct RecordingSink {
    std::vector<Splat> splats;
    void splat(int x, int y, int x2, int y2, double r, double, double, double, double f,
               double w)
    {
        splats.push_back({x, y, x2, y2, r, f, w});
    }
    void splat(int x, int y, int x2, int y2, const ChannelQuad& v, double f, double w)
    {
        splat(x, y, x2, y2, v.r(), v.g(), v.b(), v.a(), f, w);
    }
};

// Origin (2, 2) on 5 x 5: the ray to (3, 0) is steep and visits rows 2, 1, 0 at columns 2, 2.5
// and 3; the ray to (4, 1) is shallow and visits columns 2, 3, 4 at rows 2, 1.5 and 1. The
// running sums decay by k per step and take each sample's split.
TEST(VolumetricsStraightFilter, RaysWalkTheirStepsAsTheWorkedExampleSays)
{
    Image input(5, 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            input.at(x, y).r = float(10 * y + x);
    FakeHost host;
    Filter filter(host, input.view(), settings_at(2, 2, 1.0));
    const double k = filter.decay();

    RecordingSink steep;
    filter.trace_ray(filter.side_ray(ray_side_top, 3), steep);  // end pixel (3, 0)
    ASSERT_EQ(steep.splats.size(), 3u);
    const Splat s0 = steep.splats[0], s1 = steep.splats[1], s2 = steep.splats[2];
    EXPECT_EQ((std::vector<int>{s0.x0, s0.y0, s0.x1, s0.y1}), (std::vector<int>{2, 2, 3, 2}));
    EXPECT_EQ(s0.f, 0.0);
    EXPECT_EQ((std::vector<int>{s1.x0, s1.y0, s1.x1, s1.y1}), (std::vector<int>{2, 1, 3, 1}));
    EXPECT_EQ(s1.f, 0.5);
    EXPECT_EQ((std::vector<int>{s2.x0, s2.y0, s2.x1, s2.y1}), (std::vector<int>{3, 0, 4, 0}));
    EXPECT_EQ(s2.f, 0.0);
    EXPECT_DOUBLE_EQ(s0.r, 22.0);
    EXPECT_DOUBLE_EQ(s1.r, 22.0 * k + 12.5);
    EXPECT_DOUBLE_EQ(s2.r, (22.0 * k + 12.5) * k + 3.0);
    EXPECT_DOUBLE_EQ(s2.w, (1.0 * k + 1.0) * k + 1.0);

    RecordingSink shallow;
    filter.trace_ray(filter.side_ray(ray_side_right, 1), shallow);  // end pixel (4, 1)
    ASSERT_EQ(shallow.splats.size(), 3u);
    EXPECT_EQ(shallow.splats[0].y0, 2);
    EXPECT_EQ(shallow.splats[0].f, 0.0);
    EXPECT_EQ((std::vector<int>{shallow.splats[1].x0, shallow.splats[1].y0, shallow.splats[1].x1,
                                shallow.splats[1].y1}),
              (std::vector<int>{3, 1, 3, 2}));
    EXPECT_EQ(shallow.splats[1].f, 0.5);
    EXPECT_EQ(shallow.splats[2].y0, 1);
    EXPECT_EQ(shallow.splats[2].x0, 4);

    // The origin pixel's own ray is the pixel itself, whole.
    Filter corner(host, input.view(), settings_at(0, 2, 1.0));
    RecordingSink own;
    corner.trace_ray(corner.side_ray(ray_side_left, 2), own);  // end pixel (0, 2)
    ASSERT_EQ(own.splats.size(), 1u);
    EXPECT_EQ(own.splats[0].f, 0.0);
    EXPECT_DOUBLE_EQ(own.splats[0].r, 20.0);
    EXPECT_DOUBLE_EQ(own.splats[0].w, 1.0);
}

// Progress: one unit per ray and per normalised row from the shared counter, each value once, all
// inside 2W + 3H units of the pass's window; sides facing away from an origin outside report
// nothing.
TEST(VolumetricsStraightFilter, ProgressCountsEveryRayAndRowOnce)
{
    const int W = 24, H = 17;
    Image input(W, H);
    input.pattern();
    struct Origin {
        int ox, oy, rays;
    } origins[] = {{12, 8, 2 * (W - 1) + 2 * (H - 1)},
                   {-5, 8, 2 * (W - 1) + (H - 1) + 1},  // no left side; the top-left corner
                   {30, -4, (W - 1) + (H - 1) + 1}};    // no top, no right; bottom-right corner
    for (const Origin& o : origins) {
        SCOPED_TRACE(::testing::Message() << "origin " << o.ox << ", " << o.oy);
        FakeHost host(4);
        host.record_progress(true);
        const PassRun run = run_pass<Filter>(input, settings_at(o.ox, o.oy), host, 2, 5);
        ASSERT_EQ(run.status, host.status_ok());
        const std::vector<FakeHost::ProgressCall> calls = host.progress_record();
        ASSERT_EQ(int(calls.size()), o.rays + H);
        std::vector<int> rest;
        for (const FakeHost::ProgressCall& call : calls) {
            EXPECT_EQ(call.total, 5 * (2 * W + 3 * H));
            rest.push_back(call.done);
        }
        std::sort(rest.begin(), rest.end());
        for (int i = 0; i < o.rays + H; ++i)
            EXPECT_EQ(rest[i], 2 * (2 * W + 3 * H) + i);
    }
}

// A 1 x 1 frame with the origin on it is one ray of one step, the pixel's own light with weight 1
// (it became 0 while no side ran a ray there); a uniform frame stays uniform, every pixel reached,
// corners included, for origins inside, outside each side and beyond each corner (a side after a
// skipped one also takes the corner no ray would reach), and far outside (a billion pixels on each
// side: nothing overflows, and a ray has no more steps than the frame is long).
TEST(VolumetricsStraightFilter, UniformLightStaysUniformAndFarOriginsStayFinite)
{
    {
        Image dot(1, 1);
        dot.at(0, 0).r = 0.75f;
        dot.at(0, 0).g = 0.5f;
        dot.at(0, 0).b = 0.25f;
        dot.at(0, 0).a = 1.0f;
        FakeHost host;
        const PassRun run = run_pass<Filter>(dot, settings_at(0, 0), host);
        ASSERT_EQ(run.status, host.status_ok());
        EXPECT_EQ(run.image.at(0, 0).r, 0.75f);
        EXPECT_EQ(run.image.at(0, 0).g, 0.5f);
        EXPECT_EQ(run.image.at(0, 0).b, 0.25f);
        EXPECT_EQ(run.image.at(0, 0).a, 1.0f);
    }
    const int far = 1000000000;
    const int origins[][2] = {{12, 8},   {0, 0},     {12, -5},    {30, 8},   {12, 25},
                              {-5, 8},   {30, -5},   {-5, -5},    {30, 25},  {-5, 25},
                              {-far, 8}, {far, 8},   {12, -far},  {12, far}, {-far, -far},
                              {far, far}, {far, -far}, {-far, far}};
    for (const auto& o : origins) {
        SCOPED_TRACE(::testing::Message() << "origin " << o[0] << ", " << o[1]);
        Image input(24, 17);
        for (Work& p : input.pixels)
            p.r = p.g = p.b = p.a = 0.5f;
        FakeHost host(4);
        const PassRun run = run_pass<Filter>(input, settings_at(o[0], o[1], 1.0), host);
        ASSERT_EQ(run.status, host.status_ok());
        for (const Work& p : run.image.pixels) {
            ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.a));
            EXPECT_NEAR(p.r, 0.5f, 1e-5f);
            EXPECT_NEAR(p.a, 0.5f, 1e-5f);
        }
    }
}

// Every allocation failing in turn (the accumulation image, then the accumulation's own arrays,
// on one and on four workers) and an abort during the rays: the host's status, the
// image untouched, nothing held. An abort during the normalisation returns its status too.
TEST(VolumetricsStraightFilter, FailuresReturnTheHostStatusAndLeaveTheImage)
{
    Image input(23, 15);
    input.pattern();
    const VolumetricsRaySettings settings = settings_at(11, 7);
    const auto straight = [&settings](Image& image, FakeHost& host) {
        return Filter(host, image.view(), settings).render(2, 5);
    };
    for (int workers : {1, 4})
        EXPECT_GT(expect_every_allocation_failure_handled(input, workers, straight),
                  workers == 1 ? 3 : 5);
    const int rays = 2 * 22 + 2 * 14;
    for (int abort_at : {1, 2, rays / 2, rays + 3}) {
        SCOPED_TRACE(::testing::Message() << "abort at " << abort_at);
        for (int workers : {1, 4}) {
            FakeHost host(workers);
            host.abort_at_progress(abort_at);
            const PassRun run = run_pass<Filter>(input, settings, host);
            EXPECT_EQ(run.status, QuorvaneHost::status_abort);
            EXPECT_EQ(host.outstanding_allocations(), 0);
            if (abort_at <= rays) {
                EXPECT_TRUE(run.image.same_bits(input));
            }
        }
    }
}

// A NaN or an infinity in the light counts as 0 wherever a ray steps over it: the frame is the
// bits of the same light with those channels 0, and finite, so nothing runs along the rays.
TEST(VolumetricsStraightFilter, LightThatIsNotFiniteCountsAsZero)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Image input(23, 15);
    input.pattern();
    Image zeroed = input;
    input.at(9, 6).r = nan;
    input.at(14, 8).g = -inf;
    input.at(14, 8).a = nan;
    input.at(0, 0).b = inf;
    zeroed.at(9, 6).r = 0.0f;
    zeroed.at(14, 8).g = 0.0f;
    zeroed.at(14, 8).a = 0.0f;
    zeroed.at(0, 0).b = 0.0f;
    for (int workers : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        FakeHost host(workers);
        const PassRun run = run_pass<Filter>(input, settings_at(11, 7), host);
        const PassRun expected = run_pass<Filter>(zeroed, settings_at(11, 7), host);
        ASSERT_EQ(run.status, host.status_ok());
        EXPECT_TRUE(run.image.same_bits(expected.image));
        for (const Work& p : run.image.pixels)
            ASSERT_TRUE(std::isfinite(p.r) && std::isfinite(p.g) && std::isfinite(p.b) &&
                        std::isfinite(p.a));
    }
}

#if QV_WIDE_CHANNEL_QUAD
// Every deposit of a ray as its bits: the two cells, the split, the sums and the weight.
struct DepositRecord {
    std::vector<double> values;

    template <class Quad>
    void splat(int x, int y, int x2, int y2, const Quad& sums, double f, double w)
    {
        double channels[4];
        sums.store(channels);
        values.insert(values.end(), {double(x), double(y), double(x2), double(y2), f, w});
        values.insert(values.end(), channels, channels + 4);
    }
    bool same_bits(const DepositRecord& other) const
    {
        return values.size() == other.values.size() &&
               std::memcmp(values.data(), other.values.data(), values.size() * sizeof(double)) == 0;
    }
};

// The trace built for AVX2 deposits the bits of the baseline trace on every ray, with signed
// zeros, NaN and infinities in the light, for the table's frames and origins (the render takes
// only the one the processor runs, so the other is checked here).
TEST(VolumetricsStraightFilter, TheAvx2TraceDepositsTheBitsOfTheBaselineTrace)
{
    if (!wide_channel_quads())
        GTEST_SKIP() << "the processor runs no AVX2";
    for (const Case& c : shapes_and_origins) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", origin " << c.ox
                                          << ", " << c.oy);
        Image input(c.width, c.height, c.left, c.top);
        input.signed_pattern();
        input.at(c.width / 2, c.height / 2).r = std::numeric_limits<float>::quiet_NaN();
        input.at(0, c.height - 1).g = -std::numeric_limits<float>::infinity();
        FakeHost host(1);
        const Filter filter(host, input.view(), settings_at(c.ox, c.oy, 0.8));
        for (int side = 0; side < ray_side_count; ++side)
            for (int j = 1; j <= filter.ray_count(side); ++j) {
                DepositRecord plain, wide;
                filter.trace_ray(filter.side_ray(side, j), plain);
                filter.trace_ray_wide(filter.side_ray(side, j), wide);
                ASSERT_TRUE(wide.same_bits(plain)) << "side " << side << " ray " << j;
            }
    }
}
#endif

// Frames of width or height 0 succeed without asking for memory; the accumulation image of a
// frame whose byte count passes 32 bits is asked for whole, and a refusal is the out-of-memory
// status.
TEST(VolumetricsStraightFilter, SizesAreCountedIn64Bits)
{
    expect_sizes_counted_in_64_bits<Filter>(sizeof(Cell));
}

// The three depths' instantiations compute the same bits: nothing depends on the full scale.
TEST(VolumetricsStraightFilter, EveryDepthComputesTheSameBits)
{
    Image input(13, 9);
    input.pattern();
    FakeHost host(4);
    const VolumetricsRaySettings settings = settings_at(4, 11);
    const Image reference = run_at_depth<VolumetricsStraightFilter, 1>(input, settings, host);
    EXPECT_TRUE((run_at_depth<VolumetricsStraightFilter, 255>(input, settings, host).same_bits(reference)));
    EXPECT_TRUE((run_at_depth<VolumetricsStraightFilter, 65535>(input, settings, host).same_bits(reference)));
}

}  // namespace
