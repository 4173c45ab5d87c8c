#include "imaging/outside_fold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

TEST(OutsideFold, FoldsAHundredPixelAxisInEveryMode)
{
    const AxisFold axis(100);
    const double far = 100.0 - 0.0001;
    struct Case {
        double c, border, mirror, repeat;
    } cases[] = {
        {0.0, 0.0, 0.0, 0.0},        {99.5, 99.5, 99.5, 99.5},  {130.0, 99.0, 70.0, 30.0},
        {-30.0, 0.0, 30.0, 70.0},    {200.0, 99.0, 0.0, 0.0},   {-100.0, 0.0, far, 0.0},
        {100.0, 99.0, far, 0.0},     {250.0, 99.0, 50.0, 50.0}, {-150.0, 0.0, 50.0, 50.0},
        {-230.0, 0.0, 30.0, 70.0},   {-0.0, -0.0, -0.0, -0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.c);
        EXPECT_EQ(axis.fold(c.c, OutsideMode::border), c.border);
        EXPECT_EQ(axis.fold(c.c, OutsideMode::mirror), c.mirror);
        EXPECT_EQ(axis.fold(c.c, OutsideMode::repeat), c.repeat);
    }
}

TEST(OutsideFold, WholeMultiplesOfTheSizeFoldOntoTheCopiesSeamOnEitherSide)
{
    // c = kL is where copy k starts: the repeat shows the first pixel there on both sides of the
    // image (+0, as L + c gives at -L), and the mirror, counting copies by the quotient, the
    // first pixel at an even k and the far edge, by reflection, at an odd one. fold_lanes folds
    // -L and L itself and leaves the farther multiples to fold.
    for (int size : {1, 7, 30, 49, 64, 100, 210}) {
        const double L = size;
        const double far = L - 0.0001;
        for (FoldParity parity : {FoldParity::reciprocal, FoldParity::quotient}) {
            const AxisFold axis(size, parity);
            for (int k : {-7, -3, -2, -1, 1, 2, 3, 7}) {
                const double c = k * L;
                SCOPED_TRACE(::testing::Message() << "size " << size << ", parity " << int(parity)
                                                  << ", c = " << k << " L");
                const double repeated = axis.fold(c, OutsideMode::repeat);
                EXPECT_EQ(repeated, 0.0);
                EXPECT_FALSE(std::signbit(repeated));
                if (parity == FoldParity::quotient) {
                    EXPECT_EQ(axis.fold(c, OutsideMode::mirror), k % 2 == 0 ? 0.0 : far);
                }
#if QV_DOUBLE_LANES
                const DoubleLanes lanes = {c, c, c, c};
                for (OutsideMode mode : {OutsideMode::repeat, OutsideMode::mirror}) {
                    MaskLanes rest;
                    const DoubleLanes folded = axis.fold_lanes(lanes, mode, rest);
                    const bool near = k == -1 || k == 1;
                    EXPECT_EQ(rest[0] == 0, near) << "mode " << int(mode);
                    const double alone = axis.fold(c, mode);
                    if (near) {
                        EXPECT_EQ(std::memcmp(&folded[0], &alone, sizeof alone), 0)
                            << "mode " << int(mode) << ": " << folded[0] << " " << alone;
                    }
                }
#endif
            }
        }
    }
}

TEST(OutsideFold, TheMirrorCopyComesFromTheReciprocalOrTheQuotientAsAsked)
{
    // 49 x (1/49) rounds below 1: copy 0, so the far edge folds to the start; 49 / 49 is 1.
    EXPECT_EQ(AxisFold(49).fold(49.0, OutsideMode::mirror), 0.0);
    EXPECT_EQ(AxisFold(49, FoldParity::quotient).fold(49.0, OutsideMode::mirror), 49.0 - 0.0001);
    EXPECT_EQ(AxisFold(100).fold(100.0, OutsideMode::mirror), 100.0 - 0.0001);
    EXPECT_EQ(AxisFold(100, FoldParity::quotient).fold(102.0, OutsideMode::mirror), 98.0);
    EXPECT_EQ(AxisFold(100, FoldParity::quotient).fold(-3.0, OutsideMode::mirror), 3.0);
}

TEST(OutsideFold, CoordinatesFarBeyondTheIntRangeKeepTheirMirrorParity)
{
    const AxisFold axis(100);
    // Copy 2^33 + 1 (odd) and 2^33 + 2 (even): an int copy number would have overflowed.
    const double odd_copy = 100.0 * (8589934592.0 + 1.0) + 30.0;
    const double even_copy = 100.0 * (8589934592.0 + 2.0) + 30.0;
    EXPECT_EQ(axis.fold(odd_copy, OutsideMode::mirror), 70.0);
    EXPECT_EQ(axis.fold(even_copy, OutsideMode::mirror), 30.0);
    EXPECT_EQ(axis.fold(-odd_copy, OutsideMode::mirror), 70.0);
    EXPECT_EQ(axis.fold(-even_copy, OutsideMode::mirror), 30.0);
    EXPECT_EQ(axis.fold(even_copy, OutsideMode::repeat), 30.0);
}

TEST(OutsideFold, EveryCoordinateLandsInsideTheImage)
{
    const OutsideMode modes[] = {OutsideMode::border, OutsideMode::mirror, OutsideMode::repeat};
    for (int size : {1, 2, 7, 49, 100, 1921}) {
        const AxisFold axis(size);
        const double specials[] = {nan, inf, -inf, 1e300, -1e300, 4.9e-324, -4.9e-324,
                                   double(size), -double(size), double(size) - 1e-13};
        std::mt19937_64 random(size);
        std::uniform_real_distribution<double> spread(-1e6, 1e6);
        for (OutsideMode mode : modes) {
            SCOPED_TRACE(::testing::Message() << "size " << size << " mode " << int(mode));
            auto check = [&](double c) {
                const double folded = axis.fold(c, mode);
                EXPECT_TRUE(folded >= 0.0 && folded < size) << c << " -> " << folded;
                EXPECT_LT(int(folded), size) << c;
            };
            for (double c : specials)
                check(c);
            for (int i = 0; i < 2000; ++i)
                check(spread(random));
        }
    }
    // Not a number: the start in the border mode, the far edge in the others.
    EXPECT_EQ(AxisFold(100).fold(nan, OutsideMode::border), 0.0);
    EXPECT_EQ(AxisFold(100).fold(nan, OutsideMode::mirror), 100.0 - 0.0001);
    EXPECT_EQ(AxisFold(100).fold(nan, OutsideMode::repeat), 100.0 - 0.0001);
}

#if QV_DOUBLE_LANES
// fold_lanes folds the coordinates in the image and the copies next to it (-L < c < 2L) four at a
// time with fold's bits, and leaves every other one to fold: in every mode and both mirror
// parities, on small and odd sizes (where c x 1/L rounds across a whole number), at the copies'
// edges, exactly on -L, L and 2L, a hair beside them, and on NaN and the infinities.
TEST(OutsideFold, LanesFoldTheNearCopiesAsFoldDoesAndLeaveTheRest)
{
    const OutsideMode modes[] = {OutsideMode::border, OutsideMode::mirror, OutsideMode::repeat};
    for (int size : {1, 2, 7, 49, 100, 1921}) {
        const double L = size;
        std::vector<double> values = {0.0,       -0.0,           L,        -L,
                                      2.0 * L,   -2.0 * L,       L - 1e-9, -L + 1e-9,
                                      2 * L - 1e-9, 0.5 * L,     -0.5 * L, 1.5 * L,
                                      1e-300,    -1e-300,        nan,      inf,
                                      -inf,      1e300,          3.3 * L,  -7.7 * L};
        std::mt19937_64 random(size);
        std::uniform_real_distribution<double> spread(-1.5 * L, 2.5 * L);
        for (int i = 0; i < 400; ++i)
            values.push_back(spread(random));
        for (int k = -2 * size; k <= 4 * size; ++k)
            values.push_back(k * 0.5);
        while (values.size() % double_lane_count != 0)
            values.push_back(0.25);
        for (FoldParity parity : {FoldParity::reciprocal, FoldParity::quotient}) {
            const AxisFold axis(size, parity);
            for (OutsideMode mode : modes) {
                for (std::size_t i = 0; i < values.size(); i += double_lane_count) {
                    const DoubleLanes c = {values[i], values[i + 1], values[i + 2], values[i + 3]};
                    MaskLanes rest;
                    const DoubleLanes folded = axis.fold_lanes(c, mode, rest);
                    for (int l = 0; l < double_lane_count; ++l) {
                        SCOPED_TRACE(::testing::Message()
                                     << "size " << size << ", mode " << int(mode) << ", parity "
                                     << int(parity) << ", c " << std::hexfloat << c[l]);
                        const bool near = c[l] >= -L && c[l] < 2.0 * L;
                        EXPECT_EQ(rest[l] == 0, near);
                        if (near) {
                            const double alone = axis.fold(c[l], mode);
                            EXPECT_EQ(std::memcmp(&folded[l], &alone, sizeof alone), 0)
                                << folded[l] << " " << alone;
                        }
                    }
                }
            }
        }
    }
}
#endif

}  // namespace
