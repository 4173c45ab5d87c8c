/*
 * Checks the ray helpers against fixed values: ray_reach turns a ray length and a frame size into
 * a reach in pixels, and the two decay functions turn a reach into a per-step factor, across
 * ordinary, degenerate and non-finite reaches.
 */
#include "volumetrics_ofx/volumetrics_rays.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace {

TEST(VolumetricsRays, ReachIsTheScaledDiagonal)
{
    // 1.25 times the 1920 x 1080 diagonal (about 2202.91) gives 2753.63.
    EXPECT_DOUBLE_EQ(ray_reach(1.0, 1920, 1080), 2753.633962602873);
    // Halving the ray length quarters the reach, so the length enters squared.
    EXPECT_DOUBLE_EQ(ray_reach(0.5, 1920, 1080), 2753.633962602873 / 4);
    EXPECT_EQ(ray_reach(0.0, 1920, 1080), 0.0);
    EXPECT_EQ(ray_reach(1.0, 0, 0), 0.0);
}

// The straight pass decays by 2^-10 over the reach itself, the smooth pass over the reach
// truncated to whole steps; both stop at 0.0001.
TEST(VolumetricsRays, DecayPerStep)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double reach;
        double straight;
        double smooth;
    };
    // Reach 1.5 truncates to one whole step, so the smooth factor is 2^-10 itself.
    const Case cases[] = {
        {"ray length 1 at 1080p", ray_reach(1.0, 1920, 1080), 0.9974859566543983,
         0.9974853784473995},
        {"ray length 0.5 at 1080p (n = 688)", ray_reach(0.5, 1920, 1080),
         std::pow(0.0009765625, 1.0 / (2753.633962602873 / 4)), 0.9899757672573298},
        {"ray length 0.3 on 2 x 2, below the floor", ray_reach(0.3, 2, 2), 0.0001, 0.0001},
        {"reach 1.5: one whole step", 1.5, std::pow(0.0009765625, 1.0 / 1.5), 0.0009765625},
        {"ray length 0", 0.0, 0.0001, 0.0001},
        {"negative", -3.0, 0.0001, 0.0001},
        {"NaN", nan, 0.0001, 0.0001},
        {"infinite: no decay", inf, 1.0, 1.0},
        {"beyond any int", 1e12, std::pow(0.0009765625, 1e-12), std::pow(0.0009765625, 1e-12)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(straight_ray_decay(c.reach), c.straight);
        EXPECT_DOUBLE_EQ(smooth_ray_decay(c.reach), c.smooth);
    }
    // Ties the 688 steps named in the second case to the truncated reach.
    EXPECT_EQ(static_cast<int>(std::trunc(ray_reach(0.5, 1920, 1080))), 688);
}

}  // namespace
