// The transfer tables' pinned entries and the loaded pixel built on them.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "box_blur_ofx/transfer_tables.h"
#include "imaging/color_helpers.h"
#include "imaging/pixel_rgb.h"

namespace {

struct Tables {
    Tables(double max, bool gamma) : decode(transfer_table_size), encode(transfer_table_size)
    {
        fill_transfer_tables(decode.data(), encode.data(), max, gamma);
    }
    std::vector<float> decode;
    std::vector<float> encode;
};

TEST(TransferTables, PinnedEntries)
{
    for (double max : {255.0, 65535.0, 1.0})
        for (bool gamma : {false, true}) {
            const Tables t(max, gamma);
            EXPECT_EQ(t.decode[0], 0.0f);
            EXPECT_EQ(t.encode[0], 0.0f);
        }
    const Tables plain8(255.0, false);
    EXPECT_EQ(plain8.decode[32767], 254.99221801757812f);
    EXPECT_EQ(plain8.encode[32767], 254.99221801757812f);
    const Tables gamma8(255.0, true);
    EXPECT_EQ(gamma8.decode[32767], 254.98426818847656f);
    EXPECT_EQ(gamma8.encode[32767], 254.99615478515625f);
    const Tables plain16(65535.0, false);
    EXPECT_EQ(plain16.decode[32767], 65533.0f);
    // The power branches start at entries 2655 (decode) and 590 (encode).
    const Tables gamma1(1.0, true);
    EXPECT_EQ(gamma1.decode[2654], float(2654 * 6.781684027777777e-06));
    EXPECT_EQ(gamma1.decode[2655], float(rec709_decode(2655 / 32768.0)));
    EXPECT_EQ(gamma1.encode[589], float(589 * 0.0001373291015625));
    EXPECT_EQ(gamma1.encode[590], float(rec709_encode(590 / 32768.0)));
}

TEST(TransferTables, EightBitValuesLoseOneCodeThroughBothTablesWithoutGammaCorrection)
{
    const Tables t(255.0, false);
    EXPECT_EQ(int(gamma_lookup<255>(t.encode.data(), gamma_lookup<255>(t.decode.data(), 0.0))),
              0);
    for (int v = 1; v <= 255; ++v) {
        const double there = gamma_lookup<255>(t.decode.data(), v);
        EXPECT_EQ(int(gamma_lookup<255>(t.encode.data(), there)), v - 1) << v;
    }
}

TEST(TransferTables, TheLoaderPremultipliesThenLinearises)
{
    const Tables t(255.0, true);
    const LinearLoader<Pixel8> straight(t.decode.data(), false, true);
    const LinearLoader<Pixel8> premultiplied(t.decode.data(), true, true);
    Pixel8 p;
    p.r = 200;
    p.g = 0;
    p.b = 255;
    p.a = 128;
    double out[4];
    straight.load(p, out);
    EXPECT_EQ(out[0], double(t.decode[int(200.0 * (128.0 * (1.0 / 255.0)) * (32767.0 / 255.0))]));
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[3], 128.0);
    premultiplied.load(p, out);
    EXPECT_EQ(out[0], double(t.decode[int(200.0 * (32767.0 / 255.0))]));
    EXPECT_EQ(out[2], double(t.decode[32767]));

    const LinearLoader<PixelFloat> linear(nullptr, false, true);
    PixelFloat f;
    f.r = 0.5f;
    f.g = -0.25f;  // negative values take the linear branch
    f.b = 0.0f;
    f.a = 0.5f;
    linear.load(f, out);
    EXPECT_EQ(out[0], rec709_decode(0.25));
    EXPECT_EQ(out[1], -0.125 * 0.2222222222222222);
    EXPECT_EQ(out[3], 0.5);
}

}  // namespace
