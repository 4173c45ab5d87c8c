// The plane tilt both plane effects build: the normal, the axis it turns about, and the inverse.

#include "imaging/plane_tilt.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr double degrees = 0.017453292519943295;

TEST(PlaneTilt, APlaneAtZeroFacesTheCameraExactly)
{
    for (double z : {0.0, plane_half_pi, 1.0, -2.5}) {
        SCOPED_TRACE(z);
        const PlaneTilt tilt = make_plane_tilt(0.0, z);
        // Exactly: the rounding of the rotations is dropped from the normal.
        EXPECT_EQ(tilt.normal.x, 0.0);
        EXPECT_EQ(tilt.normal.y, 0.0);
        EXPECT_EQ(tilt.normal.z, 1.0);
        const double* m = &tilt.matrix.m00;
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(m[k], k % 4 == 0 ? 1.0 : 0.0, 1e-15) << k;
    }
}

TEST(PlaneTilt, TheZAxisAngleTurnsTheTiltAxisWithinTheImage)
{
    struct Case {
        double z;
        double nx, ny, nz;
    };
    const double s = std::sin(60 * degrees);
    const double c = std::cos(60 * degrees);
    // z = 0 tilts about the horizontal image axis, z = pi/2 about the vertical one.
    const Case cases[] = {{0.0, 0.0, s, c}, {plane_half_pi, s, 0.0, c}, {-plane_half_pi, -s, 0.0, c}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.z);
        const PlaneTilt tilt = make_plane_tilt(60 * degrees, k.z);
        EXPECT_NEAR(tilt.normal.x, k.nx, 1e-15);
        EXPECT_NEAR(tilt.normal.y, k.ny, 1e-15);
        EXPECT_NEAR(tilt.normal.z, k.nz, 1e-15);
        // The normal is the third row of M.
        EXPECT_EQ(tilt.normal.z, tilt.matrix.m22);
    }
}

TEST(PlaneTilt, TheAxisStaysAndTheInverseTurnsBack)
{
    const double p = 37 * degrees;
    const double z = 1.2;
    const PlaneTilt tilt = make_plane_tilt(p, z);
    // The turn is about (cos z, -sin z, 0), a line of the image plane.
    Vec3 axis{std::cos(z), -std::sin(z), 0.0};
    axis.multiply(tilt.matrix);
    EXPECT_NEAR(axis.x, std::cos(z), 1e-15);
    EXPECT_NEAR(axis.y, -std::sin(z), 1e-15);
    EXPECT_NEAR(axis.z, 0.0, 1e-15);
    // By the angle p: the normal leaves (0, 0, 1) by p.
    EXPECT_NEAR(tilt.normal.z, std::cos(p), 1e-15);

    Vec3 q{3.0, -4.0, 5.0};
    q.multiply(tilt.matrix).multiply(tilt.inverse);
    EXPECT_NEAR(q.x, 3.0, 1e-14);
    EXPECT_NEAR(q.y, -4.0, 1e-14);
    EXPECT_NEAR(q.z, 5.0, 1e-14);
}

TEST(PlaneTilt, NormalComponentsBelowTheEpsilonAreDropped)
{
    // A tilt of 5e-6 radians leaves components of about 5e-6 from the turn: dropped. One of
    // 2e-5 stays.
    const PlaneTilt slight = make_plane_tilt(5e-6, 0.0);
    EXPECT_EQ(slight.normal.y, 0.0);
    EXPECT_EQ(slight.normal.z, std::cos(5e-6));
    const PlaneTilt kept = make_plane_tilt(2e-5, 0.0);
    EXPECT_NEAR(kept.normal.y, 2e-5, 1e-12);
}

TEST(PlaneTilt, AngleTermsAddAQuarterTurn)
{
    const AngleTerms t = angle_terms(0.5);
    EXPECT_EQ(t.sin, std::sin(0.5));
    EXPECT_EQ(t.cos, std::cos(0.5));
    EXPECT_NEAR(t.sin_quarter, std::cos(0.5), 1e-15);
    EXPECT_NEAR(t.cos_quarter, -std::sin(0.5), 1e-15);
}

}  // namespace
