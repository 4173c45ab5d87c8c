// SectorAccumulation's geometry (every splat of every ray inside its sector's runs, for frames
// and origins of every kind), its rounds, the memory it takes, and the exact float sums it adds
// sectors with. The ray passes' own tests check the frames they render with it.

#include "imaging/sector_accumulation.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/ray_fan.h"
#include "tests/common/fake_host.h"
#include "tests/common/ray_pass_fixture.h"

namespace {

// The ray protocol of a fan of rays (ray_fan.h) for the geometry alone, with either minor rule.
struct FanGeometry {
    RayFan fan;
    int width;
    int height;
    bool truncate;

    int ray_count(int side) const { return fan.ray_count(side); }
    FanRay ray(int side, int j) const
    {
        int bx = 0, by = 0;
        fan.border_pixel(side, j, bx, by);
        return fan.ray(bx, by);
    }
    int ray_length(int side, int j) const { return ray(side, j).count; }
    void border_pixel(int side, int j, int& x, int& y) const { fan.border_pixel(side, j, x, y); }
    RayPoint ray_origin() const { return RayPoint{double(fan.origin_x()), double(fan.origin_y())}; }
    SplatReach splat_reach() const
    {
        const bool inside = fan.origin_x() >= 0 && fan.origin_x() < width && fan.origin_y() >= 0 &&
                            fan.origin_y() < height;
        return SplatReach{(inside ? 0.0 : 1.0) + 1.0 / 1024, truncate};
    }
};

using Frame = RayFrame;

// Frames of every shape with origins inside, on every edge and corner, just outside, beyond the
// corners, far away and at the fan's limit, then many drawn at random.
std::vector<Frame> frames_of_every_kind()
{
    std::vector<Frame> frames = {
        {24, 17, 12, 8},   {24, 17, 0, 0},     {24, 17, 23, 16},  {24, 17, 23, 0},
        {24, 17, 0, 16},   {24, 17, 9, 0},     {24, 17, -6, 4},   {24, 17, 30, 20},
        {24, 17, 11, -40}, {24, 17, -900, 700}, {24, 17, 3000000, -7000000},
        {24, 17, -3000000, 7000000}, {24, 17, 7000000, 3000000}, {24, 17, 1LL << 40, 5},
        {40, 3, 13, 1},    {3, 40, 1, 27},     {1, 12, 0, 5},     {12, 1, 5, 0},
        {1, 1, 0, 0},      {2, 2, 5, -5},      {300, 7, -50, 3},  {7, 300, 3, 1000},
        {600, 3, 300, 1},  {3, 600, -2, 250},
    };
    for (const RayFrame& frame : random_ray_frames(2024u, 300, 70))
        frames.push_back(frame);
    return frames;
}

TEST(SectorAccumulation, EverySplatOfEveryRayLiesInItsSectorsRuns)
{
    for (const Frame& c : frames_of_every_kind())
        for (bool truncate : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " origin " << c.ox
                                              << "," << c.oy << (truncate ? " truncate" : " floor"));
            FakeHost host(1);
            const FanGeometry pass{RayFan(c.width, c.height, c.ox, c.oy), c.width, c.height, truncate};
            SectorAccumulation<FloatCell> sectors(host, c.width, c.height);
            ASSERT_EQ(sectors.plan(pass), 0);
            for (int side = 0; side < ray_side_count; ++side)
                for (int j = 1; j <= pass.ray_count(side); ++j) {
                    const int sector = sectors.sector_of(side, j);
                    ASSERT_GE(sector, 0);
                    const FanRay ray = pass.ray(side, j);
                    const int minor = ray.x_major ? c.height : c.width;
                    bool inside = true;
                    const auto visit = [&](int, int x, int y, int x2, int y2, double) {
                        inside = inside && sectors.reaches(sector, x, y) &&
                                 sectors.reaches(sector, x2, y2);
                    };
                    if (truncate)
                        walk_fan_splats<true>(ray, minor, visit);
                    else
                        walk_fan_splats<false>(ray, minor, visit);
                    ASSERT_TRUE(inside) << "side " << side << " ray " << j;
                }
        }
}

TEST(SectorAccumulation, SectorsAndRoundsFollowTheFrameAlone)
{
    struct Case {
        Frame frame;
        int sectors;      // at most
        bool several_rounds;
    };
    // A usual frame takes every sector in one round; one far longer than wide, whose long sides'
    // sectors each cross much of it, goes in rounds within the budget; a frame of few rays has a
    // sector a ray at most.
    const Case cases[] = {{{640, 360, 320, 180}, 64, false},
                          {{640, 360, -4000, 90}, 64, false},
                          {{4000, 4, 2000, 2}, 64, true},
                          {{4, 4000, 2, 2000}, 64, true},
                          {{3, 3, 1, 1}, 8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.frame.width << "x" << c.frame.height);
        const FanGeometry pass{RayFan(c.frame.width, c.frame.height, c.frame.ox, c.frame.oy),
                               c.frame.width, c.frame.height, false};
        FakeHost host(1);
        SectorAccumulation<FloatCell> sectors(host, c.frame.width, c.frame.height);
        ASSERT_EQ(sectors.plan(pass), 0);
        EXPECT_LE(sectors.sector_count(), c.sectors);
        EXPECT_GE(sectors.sector_count(), std::min(c.sectors, 4));
        EXPECT_EQ(sectors.round_count() > 1, c.several_rounds);
        // The cells the sectors take stay within the frame's budget, whatever the shape.
        const std::uint64_t frame_bytes =
            std::uint64_t(c.frame.width) * c.frame.height * sizeof(FloatCell);
        EXPECT_LE(host.peak_bytes(),
                  std::max<std::uint64_t>(
                      4 * frame_bytes,
                      SectorAccumulation<FloatCell>::min_round_cells * sizeof(FloatCell) * 2));
    }
}

// add_cells adds as accumulate_cell does, bit for bit, on operands of every kind: the double sum
// of two floats rounded to float is their float sum.
TEST(SectorAccumulation, CellsAddAsPlainFloatsWithTheBitsOfTheDoubleSum)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float tiny = std::numeric_limits<float>::denorm_min();
    std::vector<float> values = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, 1e-30f, -3e38f, 3e38f, tiny,
                                 -tiny, 1.0f + 0x1p-23f, 0x1p-24f, 0x1p-25f, 16777216.0f, inf};
    std::uint32_t state = 7u;
    for (int k = 0; k < 4000; ++k) {
        state = state * 1664525u + 1013904223u;
        std::uint32_t bits = state;
        if ((bits & 0x7f800000u) == 0x7f800000u)
            bits ^= 0x40000000u;  // finite
        float v;
        std::memcpy(&v, &bits, sizeof v);
        values.push_back(v);
    }
    const std::size_t n = values.size() / 5 * 5;
    std::vector<FloatCell> sums(n / 5);
    std::vector<FloatCell> cells(n / 5);
    for (std::size_t k = 0; k < n / 5; ++k) {
        // Each value against its neighbour three along, in every channel and the weight.
        const float* v = values.data() + 5 * k;
        sums[k] = FloatCell{v[0], v[1], v[2], v[3], v[4]};
        const std::size_t j = (5 * k + 3) % (n - 5);
        const float* u = values.data() + j;
        cells[k] = FloatCell{u[0], u[1], u[2], u[3], u[4]};
    }
    std::vector<FloatCell> expected = sums;
    for (std::size_t k = 0; k < cells.size(); ++k)
        accumulate_cell(expected[k], cells[k].r, cells[k].g, cells[k].b, cells[k].a,
                        cells[k].weight);
    add_cells(sums.data(), cells.data(), std::ptrdiff_t(cells.size()));
    EXPECT_EQ(std::memcmp(sums.data(), expected.data(), n * sizeof(float)), 0);
}

}  // namespace
