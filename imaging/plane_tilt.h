#pragma once
// The orientation of a virtual plane seen in perspective, shared by the mosaic plane and the zoom
// rotator: both tilt their plane by the "plane" angle about an axis that lies in the image and is
// turned by the "z axis" angle, and both turn their tiles and shear along angles given the same
// way. Building it in one place keeps the two effects' planes the same plane.
//
// make_plane_tilt(p, z), angles in radians:
//   cz = cos z, sz = sin z, s = cz / |cz| (the sign of cz: a finite angle's cosine is never 0)
//   A  = Ry Rx, with Ry rows (0, 0, s), (0, 1, 0), (-s, 0, 0)
//                    Rx rows (1, 0, 0), (0, |cz|, -sz), (0, sz, |cz|)
//   M  = A Rz A^-1 (A^-1 taken before Rz is applied), Rz rows (cos p, -sin p, 0),
//        (sin p, cos p, 0), (0, 0, 1): a turn by p about the axis (0, 0, 1) A^-1, which lies in
//        the image plane
//   M^-1, and the normal n = (0, 0, 1) M (the third row of M) with every component whose
//        magnitude is below plane_normal_epsilon set to 0, so that a plane facing the camera has
//        exactly n = (0, 0, 1) and rays meet it at exactly the image's depth.
// With p = 0, M is the identity to within rounding. A point q of the image goes into plane
// coordinates as q M^-1 (row vectors, matrix3.h).
//
// angle_terms(a): sin a, cos a, sin(a + pi/2), cos(a + pi/2), the four terms with which both
// effects turn tile coordinates and shear them along an axis.

#include <cmath>

#include "imaging/matrix3.h"

// Normal components smaller than this are rounding left over from the rotations and are dropped.
constexpr double plane_normal_epsilon = 1e-5;

// pi / 2 as the double nearest it.
constexpr double plane_half_pi = 1.5707963267948966;

struct PlaneTilt {
    Matrix3 matrix;   // M
    Matrix3 inverse;  // M^-1
    Vec3 normal;      // n
};

inline PlaneTilt make_plane_tilt(double plane, double z_axis)
{
    const double cz = std::cos(z_axis);
    const double sz = std::sin(z_axis);
    const double ac = std::fabs(cz);
    const double sign = cz / ac;
    const Matrix3 ry(0.0, 0.0, sign, 0.0, 1.0, 0.0, -sign, 0.0, 0.0);
    const Matrix3 rx(1.0, 0.0, 0.0, 0.0, ac, -sz, 0.0, sz, ac);
    Matrix3 axis = ry;
    axis.multiply(rx);
    const Matrix3 axis_inverse = axis.inverse();
    const Matrix3 rz(std::cos(plane), -std::sin(plane), 0.0, std::sin(plane), std::cos(plane), 0.0,
                     0.0, 0.0, 1.0);
    Matrix3 m = axis;
    m.multiply(rz).multiply(axis_inverse);
    const Matrix3 m_inverse = m.inverse();
    Vec3 n{0.0, 0.0, 1.0};
    n.multiply(m);
    if (std::fabs(n.x) < plane_normal_epsilon)
        n.x = 0.0;
    if (std::fabs(n.y) < plane_normal_epsilon)
        n.y = 0.0;
    if (std::fabs(n.z) < plane_normal_epsilon)
        n.z = 0.0;
    return PlaneTilt{m, m_inverse, n};
}

struct AngleTerms {
    double sin;          // sin a
    double cos;          // cos a
    double sin_quarter;  // sin(a + pi/2)
    double cos_quarter;  // cos(a + pi/2)
};

inline AngleTerms angle_terms(double angle)
{
    return AngleTerms{std::sin(angle), std::cos(angle), std::sin(angle + plane_half_pi),
                      std::cos(angle + plane_half_pi)};
}
