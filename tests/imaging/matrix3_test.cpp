// Matrix3 and Vec3: the row-vector convention, the operand order of the product and the inverse.

#include "imaging/matrix3.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

Matrix3 identity() { return Matrix3(1, 0, 0, 0, 1, 0, 0, 0, 1); }

// Turns by t about the x and the z axis, in the row-vector convention (v' = v R).
Matrix3 about_x(double t)
{
    return Matrix3(1, 0, 0, 0, std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t));
}
Matrix3 about_z(double t)
{
    return Matrix3(std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0, 0, 0, 1);
}

// The textbook product a b, each element summed over k = 0, 1, 2.
Matrix3 product(const Matrix3& a, const Matrix3& b)
{
    const double (*ea)[3] = reinterpret_cast<const double(*)[3]>(&a.m00);
    const double (*eb)[3] = reinterpret_cast<const double(*)[3]>(&b.m00);
    double e[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            e[i][j] = ea[i][0] * eb[0][j] + ea[i][1] * eb[1][j] + ea[i][2] * eb[2][j];
    return Matrix3(e[0][0], e[0][1], e[0][2], e[1][0], e[1][1], e[1][2], e[2][0], e[2][1],
                   e[2][2]);
}

void expect_near(const Matrix3& a, const Matrix3& b, double tolerance)
{
    const double* ea = &a.m00;
    const double* eb = &b.m00;
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(ea[k], eb[k], tolerance) << "element " << k / 3 << k % 3;
}

void expect_equal(const Matrix3& a, const Matrix3& b)
{
    const double* ea = &a.m00;
    const double* eb = &b.m00;
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(ea[k], eb[k]) << "element " << k / 3 << k % 3;
}

TEST(Matrix3, ElementsAreStoredRowByRow)
{
    const Matrix3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    EXPECT_EQ(m.m01, 2);
    EXPECT_EQ(m.m10, 4);
    EXPECT_EQ(m.m22, 9);
}

TEST(Matrix3, ARowVectorPicksTheRowOfItsOne)
{
    const Matrix3 m(1, 2, 3, 4, 5, 6, 7, 8, 9);
    Vec3 first{1, 0, 0};
    first.multiply(m);
    EXPECT_EQ(first.x, 1);
    EXPECT_EQ(first.y, 2);
    EXPECT_EQ(first.z, 3);
    Vec3 third{0, 0, 1};
    Vec3& same = third.multiply(m);
    EXPECT_EQ(&same, &third);  // transformed in place, returned for chaining
    EXPECT_EQ(third.x, 7);
    EXPECT_EQ(third.y, 8);
    EXPECT_EQ(third.z, 9);
    Vec3 mixed{1, -1, 2};
    mixed.multiply(m);
    EXPECT_EQ(mixed.x, 1 - 4 + 14);
    EXPECT_EQ(mixed.y, 2 - 5 + 16);
    EXPECT_EQ(mixed.z, 3 - 6 + 18);
}

TEST(Matrix3, MultiplyPutsThisOnTheLeft)
{
    const Matrix3 a = about_x(0.3);
    const Matrix3 b = about_z(1.1);
    Matrix3 ab = a;
    Matrix3& result = ab.multiply(b);
    EXPECT_EQ(&result, &ab);
    expect_equal(ab, product(a, b));
    // Rotations about different axes do not commute, so the order shows.
    const Matrix3 ba = product(b, a);
    EXPECT_GT(std::fabs(ab.m01 - ba.m01) + std::fabs(ab.m12 - ba.m12), 0.1);

    // Chained calls build left to right, and a point goes through the left factor first.
    const Matrix3 c = about_x(-0.7);
    Matrix3 abc = a;
    abc.multiply(b).multiply(c);
    expect_equal(abc, product(product(a, b), c));
    Vec3 once{0.2, 0.5, -0.9};
    once.multiply(abc);
    Vec3 stepwise{0.2, 0.5, -0.9};
    stepwise.multiply(a).multiply(b).multiply(c);
    EXPECT_NEAR(once.x, stepwise.x, 1e-15);
    EXPECT_NEAR(once.y, stepwise.y, 1e-15);
    EXPECT_NEAR(once.z, stepwise.z, 1e-15);
}

TEST(Matrix3, InverseUndoesTheMatrix)
{
    expect_equal(identity().inverse(), identity());

    // A rotation's inverse is the rotation back, its transpose.
    const Matrix3 r = about_z(0.8);
    expect_near(r.inverse(), about_z(-0.8), 1e-15);

    Matrix3 m = about_x(0.4);
    m.multiply(about_z(-2.0));
    Matrix3 back = m;
    back.multiply(m.inverse());
    expect_near(back, identity(), 1e-15);

    // Not only rotations: the adjugate over the determinant.
    const Matrix3 general(2, 0, 1, 1, 3, 0, 0, 1, 4);
    Matrix3 g = general;
    g.multiply(general.inverse());
    expect_near(g, identity(), 1e-15);
}

TEST(Matrix3, TheInverseOfASingularMatrixIsNotFinite)
{
#ifdef NDEBUG
    const Matrix3 inverse = Matrix3(0, 0, 0, 0, 0, 0, 0, 0, 0).inverse();
    const double* e = &inverse.m00;
    for (int k = 0; k < 9; ++k)
        EXPECT_FALSE(std::isfinite(e[k])) << k;
#else
    EXPECT_DEATH((void)Matrix3(0, 0, 0, 0, 0, 0, 0, 0, 0).inverse(), "singular");
#endif
}

}  // namespace
