// The Rec. 709 transfer's variants: the formulas' branches, the integer depths' tables (every
// code back as itself), and the float depth's span decode and bracketed encodes.

#include "imaging/rec709_transfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "imaging/pixel_rgb.h"

namespace {

constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Both tables of full scale Max, filled in one go.
template <int Max>
struct CodeTables {
    CodeTables() : decode(Max + 1), encode(rec709_encode_table_size)
    {
        fill_rec709_decode_table(decode.data(), Max, 0, Max + 1);
        fill_rec709_encode_table(encode.data(), Max, 0, rec709_encode_table_size);
    }
    Rec709CodeTables<Max> codes() const { return {decode.data(), encode.data()}; }
    std::vector<float> decode;
    std::vector<float> encode;
};

template <int Max>
using Code = std::conditional_t<Max == 255, unsigned char, unsigned short>;

// The codes c (0 .. Max) whose decoded value, also a hair off either way (the rounding of a
// mean of equal values), does not store as c after the encode; the first few in `first`.
template <int Max>
int codes_not_back(std::vector<int>& first)
{
    const CodeTables<Max> tables;
    const Rec709CodeTables<Max> codes = tables.codes();
    int count = 0;
    for (int c = 0; c <= Max; ++c) {
        const double m = codes.decode(c);
        bool back = true;
        for (double hair : {1.0, 1.0 - 0x1p-40, 1.0 + 0x1p-40})
            back = back && store_component<Code<Max>>(codes.encode(m * hair, 1.0)) == c;
        if (!back && count++ < 5)
            first.push_back(c);
    }
    return count;
}

}  // namespace

TEST(Rec709Transfer, TheFormulasBranches)
{
    // Encode: 0.018 is on the power branch, which starts slightly above 0.081.
    EXPECT_NEAR(rec709_encode(0.018), 0.0812479, 1e-7);
    EXPECT_GT(rec709_encode(0.018), 0.081);
    EXPECT_DOUBLE_EQ(rec709_encode(0.0179), 0.08055);
    EXPECT_DOUBLE_EQ(rec709_encode(1.0), 1.0);
    EXPECT_EQ(rec709_encode(0.0), 0.0);
    EXPECT_EQ(rec709_encode(-0.1), -0.1 * 4.5);
    // Decode: 0.081 is on the linear branch (strict test) and multiplies by 1/4.5.
    EXPECT_EQ(rec709_decode(0.081), 0.081 * 0.2222222222222222);
    EXPECT_DOUBLE_EQ(rec709_decode(0.081), 0.018);
    EXPECT_DOUBLE_EQ(rec709_decode(1.0), 1.0);
    EXPECT_EQ(rec709_decode(0.5),
              std::pow((0.5 + 0.099) * 0.9099181073703367, 2.2222222222222223));
    // NaN takes the linear branch and stays NaN; nothing traps.
    EXPECT_TRUE(std::isnan(rec709_encode(nan_value)));
    EXPECT_TRUE(std::isnan(rec709_decode(nan_value)));
    // The two are inverse on the power branch.
    for (double x : {0.02, 0.1, 0.5, 0.9}) {
        SCOPED_TRACE(x);
        EXPECT_NEAR(rec709_decode(rec709_encode(x)), x, 1e-12);
    }
}

TEST(Rec709CodeTables, EveryCodeComesBackAsItself)
{
    std::vector<int> first8, first16;
    EXPECT_EQ(codes_not_back<255>(first8), 0) << ::testing::PrintToString(first8);
    EXPECT_EQ(codes_not_back<65535>(first16), 0) << ::testing::PrintToString(first16);
}

// A straight colour r of alpha a enters the sums as r x a / max (between codes) and leaves divided
// by alpha: every colour at every alpha at 8 bits, and at 16 bits every alpha with colours that
// put the premultiplied value among the codes where the branches overlap, and a spread of others.
TEST(Rec709CodeTables, AStraightColourComesBackThroughItsPremultipliedValue)
{
    auto check = [](const auto& codes, auto max_tag, int a, int r) {
        constexpr int Max = decltype(max_tag)::value;
        const double f = a * ArithPixel<Max>::inverse_full_scale;
        const double scale = (1.0 / a) * Max;
        const double c = codes.encode(codes.decode(r * f), scale) * scale;
        return store_component<Code<Max>>(c) == r;
    };
    const CodeTables<255> tables8;
    const Rec709CodeTables<255> codes8 = tables8.codes();
    int wrong = 0;
    for (int a = 1; a <= 255; ++a)
        for (int r = 0; r <= 255; ++r)
            if (!check(codes8, std::integral_constant<int, 255>{}, a, r) && wrong++ < 5)
                ADD_FAILURE() << "8 bits: colour " << r << " alpha " << a;
    const CodeTables<65535> tables16;
    const Rec709CodeTables<65535> codes16 = tables16.codes();
    for (int a = 1; a <= 65535; a += 97)
        for (int r = 0; r <= 65535; r += 61) {
            // r itself and the colours whose premultiplied value lies near code 5309, the first
            // of the power branch.
            const int near = int(5309.0 * 65535 / a) + (r % 61) - 30;
            for (int colour : {r, near})
                if (colour >= 0 && colour <= 65535 &&
                    !check(codes16, std::integral_constant<int, 65535>{}, a, colour) &&
                    wrong++ < 5)
                    ADD_FAILURE() << "16 bits: colour " << colour << " alpha " << a;
        }
    EXPECT_EQ(wrong, 0);
}

// Where the branches overlap a linear value below 0.018 has a second encode on the power branch:
// every 16-bit code on the power branch that decodes below 0.018 finds itself there, every code
// on the linear branch whose decode lies in the overlap finds the power branch's value, and no
// code outside the overlap (none at all at 8 bits) has a second encode.
TEST(Rec709Transfer, ThePowerPreimageIsTheSecondEncodeExactlyWhereTheBranchesOverlap)
{
    std::vector<int> power_codes, linear_codes;
    for (int max : {255, 65535})
        for (int c = 0; c <= max; ++c) {
            const double x = rec709_decode(c / double(max));
            double e = -1.0;
            const bool second = x < 0.018 && rec709_power_preimage(x, e);
            if (!second)
                continue;
            SCOPED_TRACE(::testing::Message() << "code " << c << " of " << max);
            EXPECT_GT(e, 0.081);
            EXPECT_NEAR(rec709_decode(e), x, 1e-15);
            (c / double(max) > 0.081 ? power_codes : linear_codes).push_back(c);
            if (c / double(max) > 0.081)
                EXPECT_NEAR(e * max, c, 1e-9);
        }
    std::vector<int> expected_power, expected_linear;
    for (int c = 5309; c <= 5324; ++c)
        expected_power.push_back(c);
    for (int c = 5293; c <= 5308; ++c)
        expected_linear.push_back(c);
    EXPECT_EQ(power_codes, expected_power);
    EXPECT_EQ(linear_codes, expected_linear);
    double e = 0.0;
    EXPECT_FALSE(rec709_power_preimage(0.0179, e));
    EXPECT_FALSE(rec709_power_preimage(0.018, e));
    EXPECT_FALSE(rec709_power_preimage(std::numeric_limits<double>::quiet_NaN(), e));
}

// The decode table holds the formula's value of each code; the encode stays within a hair of
// the formula wherever m has one preimage (away from the branches' overlap), and ends at full
// scale.
TEST(Rec709CodeTables, TheTablesFollowTheFormulas)
{
    const CodeTables<65535> tables;
    const Rec709CodeTables<65535> codes = tables.codes();
    for (int c : {0, 1, 5308, 5309, 30000, 65535})
        EXPECT_EQ(tables.decode[c], float(65535.0 * rec709_decode(c / 65535.0))) << c;
    EXPECT_EQ(codes.encode(65535.0, 1.0), 65535.0);
    EXPECT_EQ(codes.encode(1e300, 1.0), 65535.0);
    EXPECT_EQ(codes.encode(-3.0, 1.0), 0.0);
    double worst = 0.0;
    std::uint64_t state = 7;
    for (int i = 0; i < 200000; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        const double m = double(state >> 11) * 0x1p-53 * 65535.0;
        if (m > 0.0179 * 65535 && m < 0.0181 * 65535)
            continue;
        const double exact = 65535.0 * rec709_encode(m / 65535.0);
        worst = std::max(worst, std::fabs(codes.encode(m, 1.0) - exact) / exact);
    }
    EXPECT_LT(worst, 0x1p-22);
}

// The bracket of the float encode holds the exact encode through the library's pow and through
// pow_span, is narrow enough to decide a float store almost always, and the span form gives the
// scalar's bracket (or the whole line where the scalar declines).
TEST(Rec709Transfer, TheEncodeBracketHoldsBothPowersAndDecidesAlmostEveryFloat)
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
TEST(Rec709Transfer, TheEncodeStoresDecidedFromBracketsAreTheExactStores)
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
TEST(Rec709Transfer, TheRaisedStoresDecidedFromBracketsAreTheExactFinish)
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
TEST(Rec709Transfer, TheSpanDecodeGivesEveryPixelItsOwnColoursDecode)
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
