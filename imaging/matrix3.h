#pragma once
// Matrix3 and Vec3: the 3 x 3 matrices and row vectors with which the mosaic plane and the zoom
// rotator orient their virtual plane and carry sample points between image and plane space.
//
// Vectors are rows and stand to the left: v.multiply(m) is v := v m, and m.multiply(n) is
// m := m n, so a point carried by p.multiply(q) goes through p first and then through q. Every
// sum is formed in the order its terms are written below and nothing is fused (the project
// compiles without contraction), because both passes of the mosaic plane must map a sample to
// the same double bit for bit.
//
// Nothing is normalised, re-orthogonalised or checked: the callers build their few matrices from
// rotations on the stack, and no operation allocates or makes a virtual call.

#include <cassert>

class Matrix3 {
public:
    Matrix3(double e00, double e01, double e02, double e10, double e11, double e12, double e20,
            double e21, double e22)
        : m00(e00), m01(e01), m02(e02), m10(e10), m11(e11), m12(e12), m20(e20), m21(e21), m22(e22)
    {
    }
    virtual ~Matrix3() = default;
    Matrix3(const Matrix3&) = default;
    Matrix3& operator=(const Matrix3&) = default;

    // this := this x other. Every element of this is read before the first is written; other
    // must be another object.
    Matrix3& multiply(const Matrix3& other)
    {
        const Matrix3 a = *this;
        const Matrix3& b = other;
        m00 = a.m00 * b.m00 + a.m01 * b.m10 + a.m02 * b.m20;
        m01 = a.m00 * b.m01 + a.m01 * b.m11 + a.m02 * b.m21;
        m02 = a.m00 * b.m02 + a.m01 * b.m12 + a.m02 * b.m22;
        m10 = a.m10 * b.m00 + a.m11 * b.m10 + a.m12 * b.m20;
        m11 = a.m10 * b.m01 + a.m11 * b.m11 + a.m12 * b.m21;
        m12 = a.m10 * b.m02 + a.m11 * b.m12 + a.m12 * b.m22;
        m20 = a.m20 * b.m00 + a.m21 * b.m10 + a.m22 * b.m20;
        m21 = a.m20 * b.m01 + a.m21 * b.m11 + a.m22 * b.m21;
        m22 = a.m20 * b.m02 + a.m21 * b.m12 + a.m22 * b.m22;
        return *this;
    }

    // The adjugate times the reciprocal of the determinant (one division, nine products). Only
    // rotations are inverted, whose determinant is 1; a singular matrix gives infinite or NaN
    // elements, which debug builds stop at.
    Matrix3 inverse() const
    {
        const double c00 = m11 * m22 - m12 * m21;
        const double c01 = m02 * m21 - m01 * m22;
        const double c02 = m01 * m12 - m02 * m11;
        const double c10 = m12 * m20 - m10 * m22;
        const double c11 = m00 * m22 - m02 * m20;
        const double c12 = m02 * m10 - m00 * m12;
        const double c20 = m10 * m21 - m11 * m20;
        const double c21 = m01 * m20 - m00 * m21;
        const double c22 = m00 * m11 - m01 * m10;
        const double determinant = (m12 * c21 + m11 * c11) + m10 * c01;
        assert(determinant != 0.0 && "Matrix3::inverse of a singular matrix");
        const double r = 1.0 / determinant;
        return Matrix3(c00 * r, c01 * r, c02 * r, c10 * r, c11 * r, c12 * r, c20 * r, c21 * r,
                       c22 * r);
    }

    double m00, m01, m02;
    double m10, m11, m12;
    double m20, m21, m22;
};

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    // (x, y, z) := (x, y, z) x m.
    Vec3& multiply(const Matrix3& m)
    {
        const double ox = x;
        const double oy = y;
        const double oz = z;
        x = ox * m.m00 + oy * m.m10 + oz * m.m20;
        y = ox * m.m01 + oy * m.m11 + oz * m.m21;
        z = ox * m.m02 + oy * m.m12 + oz * m.m22;
        return *this;
    }
};
