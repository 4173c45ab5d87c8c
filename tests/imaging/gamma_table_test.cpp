#include "imaging/gamma_table.h"

#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

std::vector<float> radial_table(double inverse_gamma, bool correction, double max)
{
    std::vector<float> table(gamma_table_size, -1.0f);
    fill_gamma_table(table.data(), inverse_gamma, correction, max);
    return table;
}

std::vector<float> power_table(double inverse_gamma, double max)
{
    std::vector<float> table(gamma_table_size, -1.0f);
    fill_gamma_power_table(table.data(), inverse_gamma, max);
    return table;
}

}  // namespace

TEST(GammaTable, EndsAreZeroAndFullScaleInEveryVariant)
{
    for (double max : {255.0, 65535.0}) {
        for (double inverse_gamma : {1.0, 1 / 2.2, 2.5, 1e-3, 1000.0}) {
            SCOPED_TRACE(::testing::Message() << "max " << max << ", 1/gamma " << inverse_gamma);
            for (bool correction : {false, true}) {
                const auto t = radial_table(inverse_gamma, correction, max);
                EXPECT_EQ(t[0], 0.0f);
                EXPECT_EQ(t[gamma_table_last], static_cast<float>(max));
            }
            const auto p = power_table(inverse_gamma, max);
            EXPECT_EQ(p[0], 0.0f);
            EXPECT_EQ(p[gamma_table_last], static_cast<float>(max));
        }
    }
}

TEST(GammaTable, PinnedEntries)
{
    // gamma 1, no correction, 8-bit: x x 255 in single precision; x(16384) = 0.50001526.
    EXPECT_EQ(radial_table(1.0, false, 255)[16384], 127.50389099121094f);
    // gamma 2.2 with correction at 16-bit, and without.
    EXPECT_EQ(radial_table(1 / 2.2, true, 65535)[1000], 28789.33203125f);
    EXPECT_EQ(radial_table(1 / 2.2, false, 65535)[1000], 13416.474609375f);
    // The two variants round differently: the radial blur's rounds pow to single before the
    // product, the power table rounds once after a double product.
    EXPECT_EQ(radial_table(1 / 2.2, false, 255)[6], 5.102394104003906f);
    EXPECT_EQ(power_table(1 / 2.2, 255)[6], 5.1023945808410645f);
}

TEST(GammaTable, GammaZeroMapsEverythingBelowFullScaleToZero)
{
    for (bool correction : {false, true}) {
        const auto t = radial_table(inf, correction, 255);
        for (int i = 0; i < gamma_table_last; ++i)
            ASSERT_EQ(t[i], 0.0f) << "entry " << i;
        EXPECT_EQ(t[gamma_table_last], 255.0f);
    }
    const auto p = power_table(inf, 65535);
    EXPECT_EQ(p[gamma_table_last - 1], 0.0f);
    EXPECT_EQ(p[gamma_table_last], 65535.0f);
}

TEST(GammaTable, CorrectionSwitchesOnThePoweredValue)
{
    // gamma 1: the powered value is the input; x(589) = 0.017975 is linear, x(590) = 0.018006
    // takes the power branch.
    const auto linear = radial_table(1.0, true, 255);
    EXPECT_EQ(linear[589], 20.626773834228516f);
    EXPECT_EQ(linear[590], 20.72503089904785f);
    // gamma 0.5 (1/gamma 2): t = x^2 stays below 0.018 up to x = 0.134, far beyond entry 590.
    const auto squared = radial_table(2.0, true, 255);
    const float x = 4000.0f * (1.0f / 32767.0f);
    const float t = static_cast<float>(std::pow(static_cast<double>(x), 2.0));
    ASSERT_LT(static_cast<double>(t), 0.018);
    EXPECT_EQ(squared[4000], t * 4.5f * 255.0f);
    // gamma 2 (1/gamma 0.5): t = sqrt(x) passes 0.018 already at entry 11.
    const auto root = radial_table(0.5, true, 255);
    EXPECT_EQ(root[10], 20.046306610107422f);  // linear: t x 4.5
    EXPECT_EQ(root[11], 21.086673736572266f);  // power branch
}

TEST(GammaTableIndex, ClampsBeforeIndexing)
{
    struct Case {
        double v;
        int index8;
        int index16;
    };
    const Case cases[] = {
        {0.0, 0, 0},
        {255.0, 32767, 127},
        {65535.0, 32767, 32767},
        {1.0, 128, 0},
        {2.0, 256, 0},
        {3.0, 385, 1},
        {-1.0, 0, 0},
        {-inf, 0, 0},
        {inf, 32767, 32767},
        {nan_value, 32767, 32767},  // NaN counts as "not at most full scale", as clamp does
        {1e300, 32767, 32767},
        {255.0000001, 32767, 127},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "value " << c.v);
        EXPECT_EQ(gamma_table_index<255>(c.v), c.index8);
        EXPECT_EQ(gamma_table_index<65535>(c.v), c.index16);
    }
    // The documented factors: 128.49803921568628 and 0.49999237048905165.
    EXPECT_EQ(gamma_table_index<255>(100.0), static_cast<int>(100.0 * 128.49803921568628));
    EXPECT_EQ(gamma_table_index<65535>(40001.0), static_cast<int>(40001.0 * 0.49999237048905165));

    const auto t = radial_table(1 / 2.2, false, 255);
    EXPECT_EQ(gamma_lookup<255>(t.data(), nan_value), 255.0);
    EXPECT_EQ(gamma_lookup<255>(t.data(), -3.0), 0.0);
}

TEST(GammaTable, OwnerTakesAndReturnsHostMemory)
{
    FakeHost host;
    {
        GammaTable table(host);
        ASSERT_TRUE(table);
        EXPECT_EQ(host.outstanding_bytes(), 131072u);
        fill_gamma_table(table.data(), 1.0, false, 65535);
        EXPECT_EQ(table.data()[gamma_table_last], 65535.0f);
        GammaTable moved(std::move(table));
        EXPECT_FALSE(table);
    }
    EXPECT_EQ(host.outstanding_allocations(), 0);
    host.fail_allocation(1);
    GammaTable missing(host);
    EXPECT_FALSE(missing);
}
