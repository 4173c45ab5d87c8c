#include "imaging/power_span.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/color_helpers.h"

namespace {

// Distance in units in the last place between two finite doubles of one sign.
std::int64_t ulps(double a, double b)
{
    std::int64_t ia, ib;
    std::memcpy(&ia, &a, sizeof ia);
    std::memcpy(&ib, &b, sizeof ib);
    return ia > ib ? ia - ib : ib - ia;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Values log-uniform over [2^low, 2^high], from a fixed generator.
std::vector<double> log_uniform(int count, double low, double high, std::uint64_t seed)
{
    std::vector<double> values(count);
    for (double& v : values) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        const double u = double(seed >> 11) * 0x1p-53;
        v = std::exp2(low + (high - low) * u);
    }
    return values;
}

TEST(PowSpan, WithinOneUnitOfTheLibraryPowOverWideRanges)
{
    struct Case {
        double low, high;  // log2 of the range of x
        double y;
    };
    const Case cases[] = {
        {-6, 0, 0.45},  // the Rec. 709 encode's range
        {-30, 30, 0.45},
        {-20, 20, 2.2222222222222223},
        {-40, 40, -1.3},
        {-60, 60, 0.5},
        {-100, 100, 3.0},
        {-1000, 1000, 0.001},
        {-0.01, 0.01, 700.0},  // x near 1, large y
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x in 2^[" << c.low << ", " << c.high << "], y "
                                          << c.y);
        const std::vector<double> x = log_uniform(200000, c.low, c.high, 17);
        std::vector<double> out(x.size());
        pow_span(x.data(), out.data(), int(x.size()), c.y);
        int differing = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double expected = std::pow(x[i], c.y);
            ASSERT_LE(ulps(out[i], expected), 1) << "x " << x[i];
            differing += out[i] != expected;
        }
        // Mostly the very bits: a value differs only near a rounding boundary.
        EXPECT_LT(differing, int(x.size() / 100));
    }
}

TEST(PowSpan, ValuesOutsideItsDomainGetTheLibraryPowExactly)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double denormal = std::numeric_limits<double>::denorm_min() * 12345.0;
    struct Case {
        double x, y;
    };
    const Case cases[] = {
        {0.0, 0.45},   {-0.0, 0.45}, {-2.0, 0.45}, {-2.0, 3.0}, {nan, 0.45},  {inf, 0.45},
        {-inf, 3.0},   {denormal, 0.45}, {1e300, 3.0}, {1e-300, 3.0}, {2.0, nan}, {2.0, inf},
        {0.5, -inf},   {1.0, nan},   {7.0, 0.0},  {0.0, -1.0}, {1e-200, -2.0},
        {0.0, inf},    {0.0, 3.0},   {-0.0, 3.0}, {0.0, 0.0},  {0.0, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "x " << c.x << ", y " << c.y);
        // In a span of ordinary values, at every position of a group of lanes.
        for (int at = 0; at < 5; ++at) {
            std::vector<double> x(5, 0.3);
            x[at] = c.x;
            std::vector<double> out(x.size());
            pow_span(x.data(), out.data(), int(x.size()), c.y);
            const double expected = std::pow(c.x, c.y);
            EXPECT_TRUE(same_bits(out[at], expected) ||
                        (std::isnan(out[at]) && std::isnan(expected)))
                << out[at] << " against " << expected;
            EXPECT_LE(ulps(out[at == 0 ? 1 : 0], std::pow(0.3, c.y)), 1);
        }
    }
}

TEST(PowSpan, EveryLengthAndInPlaceGiveTheBitsOfOneValueAtATime)
{
    // The lanes computed together and the values left over at the end of a span take the same
    // arithmetic: every span length, in place or not, gives each value's own bits.
    const std::vector<double> x = log_uniform(23, -8, 3, 5);
    std::vector<double> one(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        pow_span(&x[i], &one[i], 1, 0.45);
    for (int count = 0; count <= int(x.size()); ++count) {
        SCOPED_TRACE(count);
        std::vector<double> out(x.size(), -1.0);
        pow_span(x.data(), out.data(), count, 0.45);
        std::vector<double> in_place = x;
        pow_span(in_place.data(), in_place.data(), count, 0.45);
        for (int i = 0; i < int(x.size()); ++i) {
            EXPECT_TRUE(same_bits(out[i], i < count ? one[i] : -1.0)) << i;
            EXPECT_TRUE(same_bits(in_place[i], i < count ? one[i] : x[i])) << i;
        }
    }

    // Long spans, as the composites hand over, with values in and out of the domain among the
    // lanes and several exponents: every value still gets its own bits.
    std::vector<double> wide = log_uniform(4099, -320, 320, 11);
    const double specials[] = {0.0, -0.0, -1.5, 1.0, DBL_MIN, DBL_MAX, 5e-324,
                               std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
    for (std::size_t k = 0; k < sizeof specials / sizeof specials[0]; ++k)
        wide[k * 37 + 3] = specials[k];
    for (const double y : {0.45, 1.0 / 0.45, 2.2, -0.7}) {
        SCOPED_TRACE(y);
        std::vector<double> span_out(wide.size());
        pow_span(wide.data(), span_out.data(), int(wide.size()), y);
        for (std::size_t i = 0; i < wide.size(); ++i) {
            double alone = 0.0;
            pow_span(&wide[i], &alone, 1, y);
            ASSERT_TRUE(same_bits(span_out[i], alone)) << i << " " << wide[i];
        }
    }
}

TEST(Rec709EncodeSpan, MatchesTheScalarEncodeWithinThePowersUnit)
{
    std::vector<double> values = log_uniform(100000, -12, 1, 9);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The branch point and around it, 0, negatives, NaN and values above 1.
    for (double v : {0.018, std::nextafter(0.018, 0.0), std::nextafter(0.018, 1.0), 0.0, -0.0,
                     -0.5, nan, 1.0, 7.5})
        values.push_back(v);
    std::vector<double> out(values.size());
    rec709_encode_span(values.data(), out.data(), int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double expected = rec709_encode(values[i]);
        if (!(values[i] >= rec709_linear_threshold)) {
            EXPECT_TRUE(same_bits(out[i], expected) ||
                        (std::isnan(out[i]) && std::isnan(expected)))
                << values[i];
        } else {
            // The power's unit, carried through the gain; the offset's cancellation near the
            // branch point makes it several units of the result.
            const double term = std::pow(values[i], rec709_exponent) * rec709_gain;
            const double unit = std::nextafter(term, 2.0 * term) - term;
            ASSERT_LE(std::fabs(out[i] - expected), 2.0 * unit) << values[i];
        }
    }
}

// A lit span is raised where it stands, a span with dark values packed: a lit value's encode
// has the same bits either way.
TEST(Rec709EncodeSpan, ALitValueEncodesAlikeInALitSpanAndAmongDarkOnes)
{
    const std::vector<double> lit = log_uniform(6400, -1.7, 0.5, 13);
    std::vector<double> lit_out(lit.size());
    rec709_encode_span(lit.data(), lit_out.data(), int(lit.size()));
    std::vector<double> mixed;
    for (std::size_t i = 0; i < lit.size(); ++i) {
        mixed.push_back(lit[i]);
        if (i % 3 == 0)
            mixed.push_back(0.001 * double(i % 7));
    }
    std::vector<double> mixed_out(mixed.size());
    rec709_encode_span(mixed.data(), mixed_out.data(), int(mixed.size()));
    std::size_t k = 0;
    for (std::size_t i = 0; i < lit.size(); ++i) {
        ASSERT_GE(lit[i], rec709_linear_threshold);
        ASSERT_TRUE(same_bits(lit_out[i], mixed_out[k])) << lit[i];
        k += i % 3 == 0 ? 2 : 1;
    }
}

// Every float with bits in [first, last], widened and scaled as a work channel value of full
// scale 1/scale becomes.
void add_every_float(std::vector<double>& values, float first, float last, double scale)
{
    std::uint32_t bits, end;
    std::memcpy(&bits, &first, sizeof bits);
    std::memcpy(&end, &last, sizeof end);
    for (; bits <= end; ++bits) {
        float c;
        std::memcpy(&c, &bits, sizeof c);
        values.push_back(double(c) * scale);
    }
}

bool same_float_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(Rec709DecodeSpan, MatchesTheScalarDecodeWithinThePowersUnit)
{
    std::vector<double> values = log_uniform(100000, -12, 1, 11);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (double v : {0.081, std::nextafter(0.081, 0.0), std::nextafter(0.081, 1.0), 0.0, -0.0,
                     -0.5, nan, 1.0, 7.5})
        values.push_back(v);
    std::vector<double> out(values.size());
    rec709_decode_span(values.data(), out.data(), int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double expected = rec709_decode(values[i]);
        if (!(values[i] > rec709_encoded_threshold))
            EXPECT_TRUE(same_bits(out[i], expected) ||
                        (std::isnan(out[i]) && std::isnan(expected)))
                << values[i];
        else
            ASSERT_LE(ulps(out[i], expected), 1) << values[i];
    }
}


TEST(Rec709DecodeQuickSpan, WithinOneUnitOfTheLibraryDecodeOverDenseRunsAndEveryEdge)
{
    // Dense runs of every float: around the branch point, around 1 (and so around the power's
    // input 1), a long run of the power branch and one of large values; then log-uniform doubles
    // (the products of straight colours and alphas) over the power's whole domain and beyond it.
    std::vector<double> values;
    add_every_float(values, 0.0805f, 0.0815f, 1.0);
    add_every_float(values, 0.99f, 1.01f, 1.0);
    add_every_float(values, 0.25f, 0.25f + 0x1p-9f, 1.0);
    add_every_float(values, 3.0e5f, 3.0e5f + 0x1p-4f, 1.0);
    for (double v : log_uniform(400000, -4, 140, 23))
        values.push_back(v);
    for (double v : log_uniform(100000, 140, 1024, 29))
        values.push_back(v);
    const float inf = std::numeric_limits<float>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Edges: zeros, denormals, the branch point and its neighbours as double and float, the power
    // input at 1 and either side of it, the power's domain end (u = 1000, x = 2^450) either
    // side, float and double overflow, infinities, NaN, negatives.
    const double at_one = 1.0 / rec709_inverse_gain - rec709_offset;
    for (double v : {0.0, -0.0, 4.9e-324, 1e-310, DBL_MIN, 0.081, std::nextafter(0.081, 0.0),
                     std::nextafter(0.081, 1.0), double(0.081f),
                     double(std::nextafter(0.081f, 1.0f)), at_one, std::nextafter(at_one, 0.0),
                     std::nextafter(at_one, 2.0), 1.0, 0x1p450 * 0.9, 0x1p450 * 1.1, 1e300,
                     double(FLT_MAX), DBL_MAX, double(inf), -double(inf), nan, -nan, -0.5,
                     -DBL_MAX})
        values.push_back(v);

    std::vector<double> out(values.size());
    rec709_decode_quick_span(values.data(), out.data(), int(values.size()));
    int differing = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double expected = rec709_decode(values[i]);
        if (std::isnan(expected)) {
            ASSERT_TRUE(std::isnan(out[i])) << values[i];
            continue;
        }
        if (!(values[i] > rec709_encoded_threshold) || std::isinf(expected))
            ASSERT_TRUE(same_bits(out[i], expected)) << values[i];
        else
            ASSERT_LE(ulps(out[i], expected), 1) << values[i];
        differing += !same_bits(out[i], expected);
    }
    // Mostly the very bits: a value differs only near a rounding boundary.
    EXPECT_LT(differing, int(values.size() / 100));

    // Any length and any place in a span, in place or not: each value alone gives the same bits.
    for (int count : {1, 3, 7, 8, 9, 17, 64, 65, 300}) {
        SCOPED_TRACE(count);
        for (std::size_t first = 0; first + count <= values.size(); first += 7919) {
            std::vector<double> part(values.begin() + first, values.begin() + first + count);
            rec709_decode_quick_span(part.data(), part.data(), count);
            for (int k = 0; k < count; ++k)
                ASSERT_TRUE(same_bits(part[k], out[first + k]) ||
                            (std::isnan(part[k]) && std::isnan(out[first + k])))
                    << values[first + k];
        }
    }
}

// What the float decodes are checked over: dense runs of every float, at the scales of the three
// depths' work values (1, 1/255, 1/65535), around the branch point, around full scale and midway,
// and a long run of the power branch; and the edges: zeros, float denormals, the branch point and
// its neighbours as double and as float, 1, values whose power nears and passes the largest
// float, infinities, NaN, negatives.
std::vector<double> float_decode_inputs()
{
    std::vector<double> values;
    for (double scale : {1.0, 0.00392156862745098, 1.5259021896696422e-05}) {
        const float full = float(1.0 / scale + 0.5);
        add_every_float(values, 0.0805f * full, 0.0815f * full, scale);
        add_every_float(values, 0.99f * full, 1.01f * full, scale);
        add_every_float(values, 0.5f * full, 0.51f * full, scale);
    }
    add_every_float(values, 0.2f, 0.2f + 0x1p-10f, 1.0);
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (float c : {0.0f, -0.0f, std::numeric_limits<float>::denorm_min(), FLT_MIN, 0.081f,
                    std::nextafter(0.081f, 0.0f), std::nextafter(0.081f, 1.0f), 1.0f, 7.5f,
                    1e17f, 2e17f, 1e18f, 1e30f, FLT_MAX, inf, -inf, nan, -nan, -0.5f, -FLT_MAX})
        values.push_back(c);
    for (double v : {0.081, std::nextafter(0.081, 0.0), std::nextafter(0.081, 1.0)})
        values.push_back(v);
    return values;
}

TEST(Rec709DecodeToFloatSpan, GivesTheBitsOfTheLibraryDecodeRoundedToFloat)
{
    std::vector<double> values = float_decode_inputs();
    // Inputs whose power lies so near a float's rounding boundary that the estimate leaves the
    // float to the library's pow, each one where the estimate alone would store the float next to
    // the library's (found by a search over every float).
    for (std::uint32_t bits : {0x460fdb05u, 0x473718f7u, 0x47ccbea9u, 0x4a754514u}) {
        float c;
        std::memcpy(&c, &bits, sizeof c);
        values.push_back(c);
    }

    std::vector<float> out(values.size());
    rec709_decode_to_float_span(values.data(), out.data(), int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i)
        ASSERT_TRUE(same_float_bits(out[i], float(rec709_decode(values[i])))) << values[i];

    // Any length and any place in a span: each value alone gives the same bits.
    for (int count : {1, 3, 7, 8, 9, 17, 300}) {
        SCOPED_TRACE(count);
        for (std::size_t first = 0; first + count <= values.size(); first += 7919) {
            std::vector<float> part(count);
            rec709_decode_to_float_span(&values[first], part.data(), count);
            for (int k = 0; k < count; ++k)
                ASSERT_TRUE(same_float_bits(part[k], out[first + k])) << values[first + k];
        }
    }
}

// Inputs whose power lies so near a float's rounding boundary that the table estimate of
// rec709_decode_span_to_float leaves the float to pow_span's power, each one where the estimate
// alone would store the float next to it (found by a search over every float), with the scale of
// the depth it was found at.
struct OpenInput {
    std::uint32_t bits;
    double scale;
};
const OpenInput open_inputs[] = {
    {0x3e41ef09u, 1.0}, {0x3f2064beu, 1.0}, {0x406ccd48u, 1.0},
    {0x42427579u, 0.00392156862745098}, {0x440a39a0u, 0.00392156862745098},
    {0x45b5f3fau, 1.5259021896696422e-05}, {0x49109751u, 1.5259021896696422e-05},
};

double open_input(const OpenInput& input)
{
    float c;
    std::memcpy(&c, &input.bits, sizeof c);
    return double(c) * input.scale;
}

bool same_float_or_nans(float a, float b)
{
    return same_float_bits(a, b) || (std::isnan(a) && std::isnan(b));
}

TEST(Rec709DecodeSpanToFloat, GivesTheFloatOfRec709DecodeSpanAndSoOfTheLibraryDecode)
{
    std::vector<double> values = float_decode_inputs();
    for (const OpenInput& input : open_inputs)
        values.push_back(open_input(input));

    std::vector<float> out(values.size());
    rec709_decode_span_to_float(values.data(), out.data(), int(values.size()));
    std::vector<double> decoded(values.size());
    rec709_decode_span(values.data(), decoded.data(), int(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        ASSERT_TRUE(same_float_or_nans(out[i], float(decoded[i]))) << values[i];
        // pow_span's power is within a unit of the library's; at these inputs, as at every
        // float input of the three scales, it rounds to the library's float.
        ASSERT_TRUE(same_float_or_nans(out[i], float(rec709_decode(values[i])))) << values[i];
    }
}

TEST(Rec709DecodeSpanToFloat, AnySpanAndRunsOfEqualValuesGiveEachValuesOwnBits)
{
    // Runs of one value (groups of the decode's lanes taking the float of the value before them)
    // of every length at every place against a group's edges, of values the estimate decides,
    // values it leaves open (whose float is not known when the run starts), the linear branch,
    // NaN, signed zeros and infinity, between single values that break them.
    const double run_values[] = {0.5, open_input(open_inputs[1]), 0.05, -0.0, 0.0,
                                 std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(), 1e30,
                                 open_input(open_inputs[0])};
    std::vector<double> values;
    int length = 1;
    for (int round = 0; round < 3; ++round) {
        for (double v : run_values) {
            for (int k = 0; k < length; ++k)
                values.push_back(v);
            values.push_back(0.3 + 0.001 * length);
            length = length % 23 + 5;
        }
    }
    std::vector<float> alone(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        rec709_decode_span_to_float(&values[i], &alone[i], 1);
    for (int count : {1, 7, 8, 9, 16, 17, 255, 256, 257, int(values.size())}) {
        SCOPED_TRACE(count);
        for (std::size_t first = 0; first + count <= values.size(); first += 13) {
            std::vector<float> part(count);
            rec709_decode_span_to_float(&values[first], part.data(), count);
            for (int k = 0; k < count; ++k)
                ASSERT_TRUE(same_float_bits(part[k], alone[first + k]))
                    << "value " << values[first + k] << " at " << k;
        }
    }
}

}  // namespace
