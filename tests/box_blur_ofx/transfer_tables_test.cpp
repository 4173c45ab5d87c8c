// The transfer tables' pinned entries and the loaded pixel built on them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "box_blur_ofx/transfer_tables.h"
#include "imaging/color_helpers.h"
#include "imaging/pixel_rgb.h"
#include "imaging/power_span.h"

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

// The bracket of the float encode holds the exact encode through the library's pow and through
// pow_span, is narrow enough to decide a float store almost always, and the span form gives the
// scalar's bracket (or the whole line where the scalar declines).
TEST(TransferTables, TheEncodeBracketHoldsBothPowersAndDecidesAlmostEveryFloat)
{
    std::vector<double> values = {0.018, std::nextafter(0.018, 1.0),  0.5,
                                  1.0,   2.0,                          std::nextafter(2.0, 0.0),
                                  1e30,  0x1.fffffffffffffp127};
    // Cell edges and random values over every exponent the cheap power covers.
    for (int k = -6; k <= 127; ++k)
        for (int j = 0; j < 256; j += 32)
            values.push_back(std::ldexp(1.0 + j / 256.0, k));
    std::uint64_t state = 12345;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double m = 1.0 + double(state >> 11) * 0x1p-53;
        values.push_back(std::ldexp(m, -6 + int((state >> 3) % 20)));
    }
    int undecided = 0;
    for (double c : values) {
        double low, high;
        ASSERT_TRUE(bracket_rec709_encode(c, low, high)) << c;
        double span;
        rec709_encode_span(&c, &span, 1);
        const double library = rec709_encode(c);
        EXPECT_LE(low, library) << c;
        EXPECT_GE(high, library) << c;
        EXPECT_LE(low, span) << c;
        EXPECT_GE(high, span) << c;
        EXPECT_LE(high - low, std::fabs(library) * 0x1p-37) << c;
        undecided += static_cast<float>(low) != static_cast<float>(high);
    }
    EXPECT_LT(undecided, int(values.size() / 1000));

    // The linear branch is exact; what the cheap power does not cover is declined.
    double low, high;
    ASSERT_TRUE(bracket_rec709_encode(0.01, low, high));
    EXPECT_EQ(low, 0.01 * 4.5);
    EXPECT_EQ(high, 0.01 * 4.5);
    for (double c : {HUGE_VAL, 0x1p128, std::nan("")}) {
        const bool bracketed = bracket_rec709_encode(c, low, high);
        EXPECT_TRUE(!bracketed || (std::isnan(low) && std::isnan(high))) << c;
    }

    values.push_back(0.001);
    values.push_back(-1.0);
    values.push_back(HUGE_VAL);
    values.push_back(0x1p200);
    const int n = int(values.size());
    std::vector<double> lows(n), highs(n);
    bracket_rec709_encodes(values.data(), lows.data(), highs.data(), n);
    for (int i = 0; i < n; ++i) {
        double l, h;
        if (bracket_rec709_encode(values[i], l, h)) {
            EXPECT_EQ(lows[i], l) << values[i];
            EXPECT_EQ(highs[i], h) << values[i];
        } else {
            EXPECT_EQ(lows[i], -HUGE_VAL) << values[i];
            EXPECT_EQ(highs[i], HUGE_VAL) << values[i];
        }
    }
}

// The stores decided from the brackets are the exact encode's stores, for both store rules, with
// and without a factor; the rest are flagged (NaN always).
TEST(TransferTables, TheEncodeStoresDecidedFromBracketsAreTheExactStores)
{
    const int count = 20000;
    std::vector<double> means(4 * count);
    std::vector<double> factors(count);
    std::uint64_t state = 777;
    auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * 0x1p-53;
    };
    for (int k = 0; k < count; ++k) {
        for (int i = 0; i < 4; ++i)
            means[4 * k + i] = next() * 1.5 - 0.1;
        factors[k] = k % 3 == 0 ? 1.0 : 1.0 / (next() + 0.01);
    }
    means[0] = std::nan("");
    means[5] = 1e300;
    means[6] = -1e300;
    for (double floor : {0.0, -double(FLT_MAX)}) {
        std::vector<float> stored(4 * count);
        std::vector<unsigned char> undecided(count);
        const int left = store_rec709_encodes(means.data(), factors.data(), floor, stored.data(),
                                              undecided.data(), count);
        int flagged = 0;
        for (int k = 0; k < count; ++k) {
            flagged += undecided[k] != 0;
            for (int i = 0; i < 3; ++i) {
                const double c = means[4 * k + i];
                if (undecided[k] & (1 << i))
                    continue;
                ASSERT_FALSE(std::isnan(c)) << k;
                double span;
                rec709_encode_span(&c, &span, 1);
                for (double exact : {rec709_encode(c), span}) {
                    double v = exact * factors[k];
                    v = v > floor ? v : floor;
                    v = v < double(FLT_MAX) ? v : double(FLT_MAX);
                    ASSERT_EQ(stored[4 * k + i], static_cast<float>(v)) << k << " " << i;
                }
            }
        }
        EXPECT_EQ(left, flagged);
        EXPECT_NE(undecided[0] & 1, 0);
        EXPECT_LT(flagged, count / 100);
    }
}

// The aberration's float stores decided from the brackets are the exact finish's (encodes through
// the library's pow, alpha raised to the largest encoded colour, the division by alpha, the finite
// stores), bit for bit, premultiplied or not, in spans of any length; the rest are flagged, among
// them pixels whose alpha lies within the bracket of their largest colour.
TEST(TransferTables, TheRaisedStoresDecidedFromBracketsAreTheExactFinish)
{
    const int count = 20003;
    std::vector<double> mixes(4 * count);
    std::uint64_t state = 4242;
    auto next = [&state]() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return double(state >> 11) * 0x1p-53;
    };
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < 4; ++i)
            mixes[4 * k + i] = next() * 1.4 - 0.1;
    const double nan = std::nan("");
    // Rows: NaN colour and alpha, huge and negative colours, alpha 0 and beyond 1, white at
    // alpha 1 (1 encodes exactly: decided), a colour far above alpha, alpha exactly the encoded
    // colour (within its bracket: flagged).
    const double rows[][4] = {{nan, 0.5, 0.5, 0.5},     {0.5, 0.5, 0.5, nan},
                              {1e300, 0.2, 0.1, 0.9},   {-1e300, -0.5, 0.3, 0.6},
                              {0.3, 0.2, 0.1, 0.0},     {0.3, 0.2, 0.1, 3.0},
                              {1.0, 1.0, 1.0, 1.0},     {0.9, 0.05, 0.02, 0.1},
                              {0.5, 0.25, 0.1, rec709_encode(0.5)}};
    for (std::size_t r = 0; r < sizeof rows / sizeof rows[0]; ++r)
        for (int i = 0; i < 4; ++i)
            mixes[4 * r + i] = rows[r][i];
    auto exact = [](const double* m, bool premultiplied, float* out) {
        double c[3];
        for (int i = 0; i < 3; ++i)
            c[i] = rec709_encode(m[i] > 0.0 ? m[i] : 0.0);
        double a = m[3];
        const double largest = std::max(std::max(c[0], c[1]), c[2]);
        if (a < largest)
            a = largest < 1.0 ? largest : 1.0;
        if (!premultiplied && a > 0.0)
            for (double& v : c)
                v = v * ((1.0 / a) * 1.0);
        auto finite = [](double v) {
            return v != v ? 0.0f : v > FLT_MAX ? FLT_MAX : v < -FLT_MAX ? -FLT_MAX : float(v);
        };
        out[0] = finite(c[0]);
        out[1] = finite(c[1]);
        out[2] = finite(c[2]);
        out[3] = finite(a);
    };
    for (bool premultiplied : {false, true})
        for (int n : {count, 1, 3, 5}) {
            SCOPED_TRACE(::testing::Message() << "premultiplied " << premultiplied << " count "
                                              << n);
            std::vector<float> stored(4 * n);
            std::vector<unsigned char> undecided(n);
            const int left = store_raised_rec709_encodes(mixes.data(), premultiplied,
                                                         stored.data(), undecided.data(), n);
            int flagged = 0;
            for (int k = 0; k < n; ++k) {
                flagged += undecided[k] != 0;
                if (undecided[k] != 0)
                    continue;
                float expected[4];
                exact(&mixes[4 * k], premultiplied, expected);
                for (int i = 0; i < 4; ++i)
                    ASSERT_EQ(std::memcmp(&stored[4 * k + i], &expected[i], sizeof(float)), 0)
                        << k << " " << i;
            }
            EXPECT_EQ(left, flagged);
            if (n == count) {
                EXPECT_NE(undecided[1], 0);  // NaN alpha
                EXPECT_EQ(undecided[6], 0);  // white at alpha 1
                EXPECT_NE(undecided[8], 0);  // alpha at the encoded colour
                EXPECT_LT(flagged, count / 100);
            }
        }
}

// The float decode of a span of pixels gives each pixel the decode of its own colour, whether
// it repeats its neighbour's (taken from the neighbour) or not, its alpha kept: runs of one
// colour under changing alpha, alternating colours, NaN (never equal to itself), dark and lit.
TEST(TransferTables, TheSpanDecodeGivesEveryPixelItsOwnColoursDecode)
{
    const double nan = std::nan("");
    const double colours[][3] = {{0.5, 0.25, 0.75}, {0.05, 0.5, 1.0}, {nan, 0.3, 0.3},
                                 {0.0, 0.0, 0.0},   {2.5, 0.081, 0.9}};
    std::vector<double> pixels;
    std::uint32_t state = 3;
    for (int i = 0; i < 300; ++i) {
        state = state * 1664525u + 1013904223u;
        const double* c = colours[(state >> 12) % 3 == 0 ? (i / 7) % 5 : (state >> 16) % 5];
        pixels.insert(pixels.end(), {c[0], c[1], c[2], double(i) / 300.0});
    }
    const int count = int(pixels.size() / 4);
    std::vector<double> decoded = pixels;
    decode_colours(decoded.data(), count);
    for (int i = 0; i < count; ++i) {
        double alone[4];
        std::memcpy(alone, &pixels[4 * i], sizeof alone);
        decode_colours(alone, 1);
        EXPECT_EQ(std::memcmp(alone, &decoded[4 * i], sizeof alone), 0) << i;
        EXPECT_EQ(decoded[4 * i + 3], pixels[4 * i + 3]) << i;
    }
}
