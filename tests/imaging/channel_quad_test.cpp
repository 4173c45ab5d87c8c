// ChannelQuad: every operation gives, channel by channel, the bits of the plain double (or float)
// operation the ray passes wrote before, NaN, infinities, signed zeros and subnormals included.

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "imaging/accumulation.h"
#include "imaging/channel_quad.h"
#include "imaging/pixel_rgb.h"
#include "imaging/ray_fan.h"

namespace {

using Work = WorkPixel<1>;
using Arith = ArithPixel<1>;
using Cell = AccumPixel<1>;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

constexpr float inf = std::numeric_limits<float>::infinity();
const float nan_value = std::numeric_limits<float>::quiet_NaN();

// Rows of four channels: ordinary values, the non-finite ones, signed zeros, subnormals and
// values whose sums round.
const float channel_rows[][4] = {
    {0.25f, -1.5f, 3.0e7f, 1.0f},
    {nan_value, inf, -inf, 0.5f},
    {-0.0f, 0.0f, 1.0e-40f, -1.0e-42f},
    {16777217.0f, 0.1f, 1.0f / 3.0f, 65535.0f},
};

#if QV_WIDE_CHANNEL_QUAD
// A sample, sums, differences and products, and an addition into a cell, in `Quad`, each into
// `out` (four doubles a step) and `cell`; written once, as the ray traces are.
template <class Quad>
QV_QUAD_INLINE void quad_steps(const Work& p, const Work& q, double s, Arith* out, Cell& cell)
{
    (Quad::widen_finite(p) * (1.0 - s) + Quad::widen_finite(q) * s).store(out[0]);
    const Quad a = Quad::widen(p);
    const Quad b = Quad::widen(q);
    (a + b).store(out[1]);
    (a - b).store(out[2]);
    (s * (a * b)).store(out[3]);
    accumulate_cell(cell, a * s, 0.1f);
}

// The wide steps as a ray trace built for AVX2 runs them.
__attribute__((target("avx2"))) void wide_steps(const Work& p, const Work& q, double s,
                                                  Arith* out, Cell& cell)
{
    quad_steps<WideChannelQuad>(p, q, s, out, cell);
}

// WideChannelQuad, where the processor runs it, gives the bits of ChannelQuad in every step.
void expect_wide_quad_agrees(const Work& p, const Work& q, double s)
{
    if (!wide_channel_quads())
        return;
    Arith wide[4] = {};
    Arith narrow[4] = {};
    Cell wide_cell{q.r, q.g, q.b, q.a, 0.75f};
    Cell narrow_cell = wide_cell;
    wide_steps(p, q, s, wide, wide_cell);
    quad_steps<ChannelQuad>(p, q, s, narrow, narrow_cell);
    for (int k = 0; k < 4; ++k) {
        const double* w = &wide[k].r;
        const double* n = &narrow[k].r;
        for (int c = 0; c < 4; ++c)
            EXPECT_TRUE(same_bits(w[c], n[c])) << "wide step " << k << " channel " << c;
    }
    const float* wc = &wide_cell.r;
    const float* nc = &narrow_cell.r;
    for (int c = 0; c < 5; ++c)
        EXPECT_TRUE(same_bits(wc[c], nc[c])) << "wide cell channel " << c;
}
#endif

TEST(ChannelQuad, WidenAndArithmeticMatchTheChannelByChannelCode)
{
    const double scales[] = {0.0, 0.3, 1.0 - 0.3, -2.5, 1e-300};
    for (const auto& p : channel_rows) {
        for (const auto& q : channel_rows) {
            for (double s : scales) {
                SCOPED_TRACE(::testing::Message() << p[0] << "," << q[0] << " scale " << s);
                const Work wp{p[0], p[1], p[2], p[3]};
                const Work wq{q[0], q[1], q[2], q[3]};
                Arith out{};
                // The sample of RaySource: finite_or_zero per channel, then p g + q f.
                (ChannelQuad::widen_finite(wp) * (1.0 - s) + ChannelQuad::widen_finite(wq) * s)
                    .store(out);
                const double got[4] = {out.r, out.g, out.b, out.a};
                for (int c = 0; c < 4; ++c) {
                    const double want =
                        finite_or_zero(p[c]) * (1.0 - s) + finite_or_zero(q[c]) * s;
                    EXPECT_TRUE(same_bits(got[c], want)) << "channel " << c;
                }
                // Sums, differences and products of widened (not cleaned) values.
                const ChannelQuad a = ChannelQuad::widen(wp);
                const ChannelQuad b = ChannelQuad::widen(wq);
                Arith sum{}, difference{}, product{};
                (a + b).store(sum);
                (a - b).store(difference);
                (a * b * s).store(product);
                const double* sums = &sum.r;
                const double* differences = &difference.r;
                const double* products = &product.r;
                for (int c = 0; c < 4; ++c) {
                    const double x = p[c];
                    const double y = q[c];
                    EXPECT_TRUE(same_bits(sums[c], x + y)) << "channel " << c;
                    EXPECT_TRUE(same_bits(differences[c], x - y)) << "channel " << c;
                    EXPECT_TRUE(same_bits(products[c], x * y * s)) << "channel " << c;
                }
#if QV_WIDE_CHANNEL_QUAD
                expect_wide_quad_agrees(wp, wq, s);
#endif
            }
        }
    }
}

#if QV_WIDE_CHANNEL_QUAD
// The 8- and 16-bit pixels' channels widened as a build for AVX2 does it.
template <class WholePixel>
__attribute__((target("avx2"))) void widen_whole_wide(const WholePixel& p, Arith& out)
{
    WideChannelQuad::widen_whole(p).store(out);
}
#endif

// The pixel of components c (red, green, blue, alpha) widened by both quads: each channel its
// component as a double.
template <class WholePixel>
void expect_whole_widened(const int (&c)[4])
{
    SCOPED_TRACE(::testing::Message() << sizeof(typename WholePixel::component) * 8 << " bits: "
                                      << c[0] << "," << c[1] << "," << c[2] << "," << c[3]);
    using Component = typename WholePixel::component;
    WholePixel pixel;
    pixel.r = static_cast<Component>(c[0]);
    pixel.g = static_cast<Component>(c[1]);
    pixel.b = static_cast<Component>(c[2]);
    pixel.a = static_cast<Component>(c[3]);
    Arith narrow{};
    ChannelQuad::widen_whole(pixel).store(narrow);
    const double* n = &narrow.r;
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(n[k], double(c[k])) << "channel " << k;
#if QV_WIDE_CHANNEL_QUAD
    if (wide_channel_quads()) {
        Arith wide{};
        widen_whole_wide(pixel, wide);
        const double* w = &wide.r;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(w[k], double(c[k])) << "wide channel " << k;
    }
#endif
}

// An 8- or 16-bit pixel's channels, widened together, are each component as a double: the top
// bit of a byte or a 16-bit word set or not, and in every place of the pixel.
TEST(ChannelQuad, WholeComponentsWidenToTheirValues)
{
    const int bytes[][4] = {{0, 0, 0, 0}, {255, 0, 128, 127}, {1, 254, 255, 129}, {200, 7, 0, 255}};
    const int words[][4] = {
        {0, 0, 0, 0}, {65535, 0, 32768, 32767}, {1, 65534, 65535, 32769}, {40000, 7, 0, 65535}};
    for (const auto& b : bytes)
        expect_whole_widened<Pixel8>(b);
    for (const auto& w : words)
        expect_whole_widened<Pixel16>(w);
}

TEST(ChannelQuad, AccumulateCellMatchesTheScalarAddition)
{
    const double increments[][4] = {
        {0.1, -0.2, 1e-9, 3.0},
        {1e300, -1e300, 0.0, -0.0},
        {std::nan(""), 1.0 / 3.0, 2.0e-45, 16777216.5},
    };
    for (const auto& start : channel_rows) {
        for (const auto& add : increments) {
            SCOPED_TRACE(::testing::Message() << start[0] << " + " << add[0]);
            Cell quad{start[0], start[1], start[2], start[3], 0.75f};
            Cell plain = quad;
            accumulate_cell(quad, ChannelQuad::of(add[0], add[1], add[2], add[3]), 0.1f);
            accumulate_cell(plain, add[0], add[1], add[2], add[3], 0.1f);
            EXPECT_TRUE(same_bits(quad.r, plain.r));
            EXPECT_TRUE(same_bits(quad.g, plain.g));
            EXPECT_TRUE(same_bits(quad.b, plain.b));
            EXPECT_TRUE(same_bits(quad.a, plain.a));
            EXPECT_TRUE(same_bits(quad.weight, plain.weight));
        }
    }
}

}  // namespace
