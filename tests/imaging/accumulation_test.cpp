#include "imaging/accumulation.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"
#include "tests/common/ray_pass_fixture.h"

namespace {

// One splat as a ray of the made-up pass below emits it.
struct Splat {
    int x, y, x2, y2;
    double r, g, b, a, f;
};

// A made-up ray pass whose rays are fixed lists of splats: straight ones whose rows (or columns)
// step by one, ones that stay on one row, ones that jump about the image (their records are not
// in row order, so the add tasks must walk them whole), and empty sides. SideAccumulation must
// add them exactly as the plain sequential loop does.
class ListedRays {
public:
    ListedRays(int width, int height, const int (&rays_per_side)[ray_side_count])
        : width_(width), height_(height)
    {
        std::uint32_t state = 99u;
        auto next = [&state](std::uint32_t range) {
            state = state * 1664525u + 1013904223u;
            return static_cast<int>((state >> 8) % range);
        };
        for (int side = 0; side < ray_side_count; ++side) {
            for (int j = 0; j < rays_per_side[side]; ++j) {
                std::vector<Splat> ray;
                const int kind = next(4);
                const int length = 1 + next(2 * (width > height ? width : height));
                int x = next(width);
                int y = next(height);
                for (int i = 0; i < length; ++i) {
                    if (kind == 0)        // steep: a new row every splat
                        y = (y + 1) % height;
                    else if (kind == 1)   // flat: along one row
                        x = (x + 1) % width;
                    else if (kind == 2) { // jumping anywhere
                        x = next(width);
                        y = next(height);
                    } else if (i % 3 == 0) {  // a shallow slope: rows step now and then
                        x = (x + 1) % width;
                        y = y + 1 < height ? y + 1 : y;
                    }
                    const bool down = (i + j) % 2 == 0;
                    const int x2 = !down && x + 1 < width ? x + 1 : x;
                    const int y2 = down && y + 1 < height ? y + 1 : y;
                    const double f = double(next(1000)) / 999.0;
                    ray.push_back({x, y, x2, y2, 0.001 * next(1000), 0.37 * next(7), 1e-3 * i,
                                   0.5 + 0.25 * next(3), f});
                }
                rays_[side].push_back(ray);
            }
        }
    }

    int ray_count(int side) const { return static_cast<int>(rays_[side].size()); }
    int ray_length(int side, int ray) const
    {
        return static_cast<int>(rays_[side][ray - 1].size());
    }

    template <class Sink>
    void trace(int side, int ray, Sink&& sink) const
    {
        for (const Splat& s : rays_[side][ray - 1])
            sink.splat(s.x, s.y, s.x2, s.y2, s.r, s.g, s.b, s.a, s.f);
    }

    template <class Visit>
    void ray_cells(int side, int ray, Visit&& visit) const
    {
        for (const Splat& s : rays_[side][ray - 1])
            visit(s.x, s.y, s.x2, s.y2);
    }

    template <class Sink>
    int trace_side_ray(int side, int ray, int, Sink& out, int)
    {
        trace(side, ray, out);
        return 0;
    }

private:
    int width_;
    int height_;
    std::vector<std::vector<Splat>> rays_[ray_side_count];
};

CellBuffer accumulated(const ListedRays& rays, int width, int height, int px, int py, int workers)
{
    FakeHost host(workers);
    CellBuffer cells(width, height);
    ListedRays pass = rays;
    SideAccumulation<FloatCell> sides(host, cells.view(), px, py);
    EXPECT_TRUE(static_cast<bool>(sides));
    EXPECT_EQ(sides.run(pass), 0);
    return cells;
}

bool same_cells(const CellBuffer& a, const CellBuffer& b)
{
    return a.cells.size() == b.cells.size() &&
           std::memcmp(a.cells.data(), b.cells.data(), a.cells.size() * sizeof(FloatCell)) == 0;
}

TEST(SideAccumulation, AddsEveryRayInTheSequentialOrderWhateverItsShape)
{
    const int width = 90;
    const int height = 70;
    // Enough records for several batches per side; side 1 has no ray at all.
    const int rays_per_side[ray_side_count] = {1500, 0, 1200, 900};
    const ListedRays rays(width, height, rays_per_side);
    for (const auto& pivot : {std::pair<int, int>{45, 35}, {0, 0}, {89, 69}}) {
        SCOPED_TRACE(::testing::Message() << "pivot " << pivot.first << ", " << pivot.second);
        CellBuffer expected = sequential_accumulation(
            width, height, pivot.first, pivot.second,
            [&](int side, const PlainSink& sink) {
                for (int j = 1; j <= rays.ray_count(side); ++j)
                    rays.trace(side, j, sink);
            });
        for (int workers : {1, 2, 8}) {
            SCOPED_TRACE(::testing::Message() << workers << " workers");
            EXPECT_TRUE(same_cells(
                accumulated(rays, width, height, pivot.first, pivot.second, workers), expected));
        }
    }
}

TEST(SharedCells, CellsInsideTwoGroupsHullsAreSharedAndNoOthers)
{
    // Row by row, the cells each group splats into (its hull spans them) and the cells that must
    // come out shared; a group's own cells outside the others' hulls stay its own.
    struct Case {
        const char* name;
        std::vector<std::vector<int>> cells;  // per group: x of its splats on the row
        std::vector<int> shared;
    };
    const Case cases[] = {
        {"apart", {{1, 2}, {5, 6}}, {}},
        {"touching at one cell", {{1, 3}, {3, 6}}, {3}},
        {"one inside another", {{0, 9}, {4, 5}}, {4, 5}},
        {"three over one cell, out of order", {{7, 9}, {2, 8}, {8, 8}}, {7, 8}},
        {"gap inside a hull counts", {{0, 8}, {4}}, {4}},
        {"a single group", {{0, 3, 11}}, {}},
    };
    const int width = 12;
    FakeHost host(1);
    SharedCells map(host, width, 1, 3);
    ASSERT_TRUE(static_cast<bool>(map));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int groups = static_cast<int>(c.cells.size());
        for (int g = 0; g < groups; ++g) {
            map.clear_hulls(g);
            for (int x : c.cells[g])
                map.note(g, x, 0, x, 0);
        }
        map.find_shared(0, 1, groups);
        for (int x = 0; x < width; ++x) {
            const bool expected =
                std::find(c.shared.begin(), c.shared.end(), x) != c.shared.end();
            EXPECT_EQ(map.shared(x, 0), expected) << "x " << x;
        }
    }
}

TEST(SideAccumulation, AnEmptyImageRunsNothingAndMissingMemoryIsReported)
{
    const int rays_per_side[ray_side_count] = {3, 3, 3, 3};
    ListedRays rays(8, 6, rays_per_side);
    FakeHost host(2);
    SideAccumulation<FloatCell> empty(host, PixelArray<FloatCell>{}, 0, 0);
    EXPECT_TRUE(static_cast<bool>(empty));
    EXPECT_EQ(empty.run(rays), 0);

    // Every allocation of the helper in turn fails: it reports it, and frees what it had.
    CellBuffer cells(8, 6);
    for (int failing = 1; failing <= 12; ++failing) {
        SCOPED_TRACE(failing);
        FakeHost short_host(2);
        short_host.fail_allocation(failing);
        {
            SideAccumulation<FloatCell> sides(short_host, cells.view(), 3, 3);
            if (!sides) {
                EXPECT_EQ(sides.run(rays), short_host.status_out_of_memory());
            }
        }
        EXPECT_EQ(short_host.outstanding_allocations(), 0);
    }
}

}  // namespace
