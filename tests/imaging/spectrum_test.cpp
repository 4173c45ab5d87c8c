// The spectrum of a ray: its four tables as defined, the reset past a ray's end, the segment
// means against hand-computed values, and the break points' clamp.

#include "imaging/spectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/pixel_rgb.h"

namespace {

using Arith = ArithPixel<1>;

// The tables written out from their definitions, one channel of one ray at a time.
struct PlainTables {
    std::vector<double> s, C, D, U, V;  // s, U and V from position -2, C and D from 0
};

PlainTables plain_tables(const std::vector<double>& samples)
{
    const int e = int(samples.size());
    PlainTables t;
    t.s.assign(e + 4, 0.0);
    for (int j = 0; j < e; ++j)
        t.s[j + 2] = samples[j];
    t.s[0] = t.s[1] = samples.front();
    t.s[e + 2] = t.s[e + 3] = samples.back();
    t.C.assign(e + 3, 0.0);
    t.D.assign(e + 3, 0.0);
    for (int j = 1; j <= e + 2; ++j) {
        t.C[j] = t.C[j - 1] + t.s[j + 1];
        t.D[j] = t.D[j - 1] + t.C[j];
    }
    t.U.assign(e + 5, 0.0);
    t.V.assign(e + 5, 0.0);
    for (int k = e + 2; k >= 0; --k) {
        t.U[k] = t.U[k + 1] + t.s[k];
        t.V[k] = t.V[k + 1] + t.U[k];
    }
    return t;
}

bool same(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(SpectrumTables, BuiltAsDefinedAndResetPastEveryRaysEnd)
{
    // One set of arrays for a long ray and then shorter ones, as a trace task reuses them: each
    // ray's tables are its own, whatever the longer ray left behind.
    const int longest = 29;
    std::vector<Arith> s(longest + 6), C(longest + 6), D(longest + 6), U(longest + 6),
        V(longest + 6);
    for (int e : {longest, 1, 2, 7, 13}) {
        SCOPED_TRACE(e);
        std::vector<double> samples(e);
        for (int j = 0; j < e; ++j)
            samples[j] = std::sin(0.7 * j + e) * 3.0 + 0.1 * j;
        for (int j = 0; j < e; ++j) {
            s[j + 2].r = samples[j];
            s[j + 2].g = -samples[j];
            s[j + 2].b = 2.0 * samples[j];
            s[j + 2].a = 0.5;
        }
        const SpectrumTables<Arith> t =
            build_spectrum_tables(s.data(), e, C.data(), D.data(), U.data(), V.data());
        const PlainTables r = plain_tables(samples);
        for (int j = 0; j <= e + 2; ++j) {
            ASSERT_TRUE(same(t.C[j].r, r.C[j])) << "C " << j;
            ASSERT_TRUE(same(t.D[j].r, r.D[j])) << "D " << j;
            ASSERT_EQ(t.C[j].g, -r.C[j]) << "C green " << j;
        }
        for (int k = 0; k <= e + 4; ++k) {
            ASSERT_TRUE(same(t.U[k].r, r.U[k])) << "U " << k;
            ASSERT_TRUE(same(t.V[k].r, r.V[k])) << "V " << k;
        }
        EXPECT_EQ(t.U[e + 3].b, 0.0);
        EXPECT_EQ(t.V[e + 4].a, 0.0);
    }
}

TEST(ChannelSpectrum, SegmentMeansMatchHandComputedValues)
{
    // Samples s_j = j on a ray of 8 positions.
    const int e = 8;
    std::vector<Arith> s(e + 4), C(e + 6), D(e + 6), U(e + 6), V(e + 6);
    for (int j = 0; j < e; ++j)
        s[j + 2].r = j;
    const SpectrumTables<Arith> t =
        build_spectrum_tables(s.data(), e, C.data(), D.data(), U.data(), V.data());
    const ChannelSpectrum<Arith> red{t.C, t.D, t.U, t.V, e, &Arith::r};
    struct Case {
        const char* what;
        double value, expected;
    };
    const Case cases[] = {
        // The step function holds s_j on (j - 1, j]: the mean over [2, 4] is (3 + 4) / 2.
        {"mean over [2, 4]", red.mean(2, 4), 3.5},
        {"mean over a point widens backwards", red.mean(5, 5), 5.0},
        // Fall(2, 4): whole steps weigh 2 and 1, so (2 x 3 + 1 x 4) / 3.
        {"fall over [2, 4]", red.fall(2, 4), 10.0 / 3.0},
        // Just below a whole length the steps weigh alike.
        {"fall over [2, 3.999999]", red.fall(2, 3.999999), 3.5},
        // Rise(2, 4): the step function of Chi holds s_j on (j, j + 1]; weights 1 and 2 on s_2,
        // s_3.
        {"rise over [2, 4]", red.rise(2, 4), 8.0 / 3.0},
        {"rise over a point widens forwards", red.rise(5, 5), 5.0},
        // A segment from between e - 1 and e that widens a hair short of one position: the mean
        // over the single position the tables cover, not a darkened end.
        {"rise at the ray's end", red.rise(7.25, 7.25), 7.0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(c.value, c.expected, 1e-4) << c.what;
    // Arguments far outside the ray read only inside the tables.
    EXPECT_TRUE(std::isfinite(red.mean(-50.0, 400.0)));
    EXPECT_TRUE(std::isfinite(red.rise(-1e300, 1e300)));
}

TEST(SpectrumBreak, BreakPointsAreClampedOnTheirOwn)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(spectrum_break(-3.0, 8.0), 0.0);
    EXPECT_EQ(spectrum_break(nan, 8.0), 0.0);
    EXPECT_EQ(spectrum_break(7.5, 8.0), 7.5);  // between e - 1 and e: kept
    EXPECT_EQ(spectrum_break(8.0, 8.0), 7.0);
    EXPECT_EQ(spectrum_break(1e300, 8.0), 7.0);
}

}  // namespace
