// Snapping a coordinate within rounding noise of a whole number onto it.

#include "imaging/boundary_snap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "imaging/double_lanes.h"

namespace {

// Used for the infinite cases, which must come back unchanged.
constexpr double inf = std::numeric_limits<double>::infinity();

// Compares the stored bits, so it tells -0.0 from 0.0, which == treats as equal.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(BoundarySnap, TheToleranceIsTwoToTheMinus44PerUnitOfSize)
{
    // The tolerance is an exact power of two, and scaling by one is exact, so exact equality holds
    // here.
    EXPECT_EQ(boundary_tolerance_per_size, std::ldexp(1.0, -44));
    EXPECT_EQ(boundary_tolerance(1920.0), 1920.0 * std::ldexp(1.0, -44));
}

TEST(BoundarySnap, OnlyCoordinatesWithinTheToleranceOfAWholeNumberMove)
{
    const double tolerance = boundary_tolerance(1920.0);  // about 1.1e-10
    struct Case {
        double c, snapped;
    } cases[] = {
        // The seams' rounding noise: to the edge, not past it.
        {-1.1368683772161603e-13, 0.0},
        {1920.0 - 2.2737367544323206e-13, 1920.0},
        {1e-13, 0.0},
        {959.99999999999989, 960.0},
        {-540.00000000000011, -540.0},
        {7.0 + 0.5e-10, 7.0},
        // Beyond the tolerance, or half-way: unchanged.
        {7.0 + 2e-10, 7.0 + 2e-10},
        {7.0 - 2e-10, 7.0 - 2e-10},
        {0.5, 0.5},
        {-2.5, -2.5},
        {1e-9, 1e-9},
        // Whole numbers stay; so do magnitudes where the rounding trick no longer holds.
        {3.0, 3.0},
        {-1e6, -1e6},
        {std::ldexp(1.0, 51) + 0.5, std::ldexp(1.0, 51) + 0.5},
        {std::ldexp(1.0, 52) + 1.0, std::ldexp(1.0, 52) + 1.0},
        {-std::ldexp(1.0, 53) - 2.0, -std::ldexp(1.0, 53) - 2.0},
        {1e300, 1e300},
        {-1e300, -1e300},
        {inf, inf},
        {-inf, -inf},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(::testing::Message() << std::hexfloat << k.c);
        // snap_to_boundary changes its argument in place, so each case works on a copy.
        double c = k.c;
        snap_to_boundary(c, tolerance);
        EXPECT_EQ(c, k.snapped);
    }
    // NaN cannot sit in the table, because EXPECT_EQ would fail on NaN == NaN, so it is checked
    // with isnan instead.
    double nan = std::nan("");
    snap_to_boundary(nan, tolerance);
    EXPECT_TRUE(std::isnan(nan));
}

#if QV_DOUBLE_LANES
TEST(BoundarySnap, LanesSnapEveryCoordinateAsTheScalarDoesToTheBit)
{
    // A fixed seed makes all 10000 rounds repeatable.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<int> whole(-5000, 5000);
    // The noise reaches 3e-10, while the tolerance for size 1000 is about 5.7e-11, so some lanes
    // snap and others do not.
    std::uniform_real_distribution<double> noise(-3e-10, 3e-10);
    const double tolerance = boundary_tolerance(1000.0);
    for (int round = 0; round < 10000; ++round) {
        DoubleLanes lanes;
        // Every seventh round, lane 1 is NaN, which checks that a NaN lane does not disturb the
        // lanes around it.
        for (int l = 0; l < double_lane_count; ++l)
            lanes[l] = round % 7 == 0 && l == 1 ? std::nan("") : whole(random) + noise(random);
        // The untouched copy lets the scalar path rerun on the same inputs.
        const DoubleLanes before = lanes;
        snap_to_boundary(lanes, tolerance);
        for (int l = 0; l < double_lane_count; ++l) {
            double c = before[l];
            snap_to_boundary(c, tolerance);
            // A NaN lane only has to stay NaN; its bits may differ from the scalar result.
            ASSERT_TRUE(same_bits(lanes[l], c) || (std::isnan(c) && std::isnan(lanes[l])))
                << std::hexfloat << before[l];
        }
    }
}
#endif

}  // namespace
