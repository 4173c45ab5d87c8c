// LinearizeFilter against the decode written out from its definition: tables and repeated
// values give the per-value bits at every depth and worker count, and without memory for the
// table every value is computed.

#include "imaging/linearize_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/common/fake_host.h"

namespace {

// The decode as the pass defines it, written out independently with the maths library's pow. At
// float the pass raises through pow_span, whose float is the library's at every float input
// (tests/imaging/power_span_test.cpp).
template <int Max>
float reference_linearize(float c)
{
    double v = Max == 255 ? c * 0.00392156862745098 : Max == 65535 ? c * 1.5259021896696422e-05 : c;
    if (v > 0.081)
        v = std::pow((v + 0.099) * 0.9099181073703367, 2.2222222222222223);
    else
        v = v * 0.2222222222222222;
    const float f = float(v);
    return Max == 1 ? f : f * float(Max);
}

template <int Max>
void check_linearize_pass(int workers)
{
    using Work = WorkPixel<Max>;
    // Every whole value, values between them, out of range, NaN and infinity, repeated runs.
    std::vector<float> inputs;
    const int whole = Max == 1 ? 1 : Max;
    for (int i = 0; i <= whole; i += (Max == 65535 ? 7 : 1))
        inputs.push_back(float(i));
    for (float c : {0.5f, 17.25f, -1.0f, -0.0f, float(Max) + 1.0f, float(Max) * 0.3333f,
                    1e30f, std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::infinity(), 0.081f, 0.0810001f})
        inputs.push_back(c);
    // At float, values whose power lies so near a float's rounding boundary that the span
    // decode's estimate leaves them to the exact power.
    for (std::uint32_t bits : {0x3e41ef09u, 0x3f2064beu, 0x406ccd48u}) {
        float c;
        std::memcpy(&c, &bits, sizeof c);
        inputs.push_back(c);
    }
    inputs.push_back(inputs.back());
    inputs.push_back(inputs.back());
    const int width = 13;
    const int height = int((inputs.size() + width - 1) / width);
    std::vector<Work> pixels(std::size_t(width) * height);
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        const float c = inputs[k % inputs.size()];
        pixels[k].r = c;
        pixels[k].g = inputs[(k * 7) % inputs.size()];
        pixels[k].b = c;
        pixels[k].a = 0.75f;
    }
    const std::vector<Work> before = pixels;
    FakeHost host(workers);
    PixelArray<Work> view = work_view<Work>(pixels.data(), width, height);
    ASSERT_EQ(LinearizeFilter<Work>(host, view).render(2, 6), host.status_ok());
    for (std::size_t k = 0; k < pixels.size(); ++k) {
        const float r = reference_linearize<Max>(before[k].r);
        const float g = reference_linearize<Max>(before[k].g);
        ASSERT_EQ(std::memcmp(&pixels[k].r, &r, sizeof r), 0) << "input " << before[k].r;
        ASSERT_EQ(std::memcmp(&pixels[k].g, &g, sizeof g), 0) << "input " << before[k].g;
        ASSERT_EQ(pixels[k].a, 0.75f);
    }
    EXPECT_EQ(host.outstanding_allocations(), 0);
}

TEST(LinearizeFilter, TablesAndRepeatsGiveTheBitsOfThePerValueDecode)
{
    for (int workers : {1, 4}) {
        SCOPED_TRACE(workers);
        check_linearize_pass<255>(workers);
        check_linearize_pass<65535>(workers);
        check_linearize_pass<1>(workers);
    }
}

// Rows wider than the pass's spans, each channel in runs of equal values (some crossing a span's
// edge, some one pixel long) that mix whole values, fractions, -0 and NaN: a repeated value takes
// the result of the one before it only where the bits agree, whole values their table entry.
template <int Max>
void check_runs(int workers)
{
    using Work = WorkPixel<Max>;
    const float values[] = {float(Max) * 0.5f, float(Max) * 0.5f + 0.25f, 0.0f, -0.0f,
                            float(Max), std::numeric_limits<float>::quiet_NaN(),
                            float(Max) * 0.3f, 1.0f, float(Max) * 0.0123f};
    const int lengths[] = {1, 63, 2, 1, 70, 5, 1, 1, 130};
    const int width = 211;
    const int height = 3;
    std::vector<Work> pixels(std::size_t(width) * height);
    for (int c = 0; c < 3; ++c) {
        std::size_t at = 0;
        for (int run = 0; at < pixels.size(); ++run) {
            const float v = values[(run + c) % 9];
            for (int n = 0; n < lengths[(run + 2 * c) % 9] && at < pixels.size(); ++n, ++at) {
                float& channel = c == 0 ? pixels[at].r : (c == 1 ? pixels[at].g : pixels[at].b);
                channel = v;
            }
        }
    }
    const std::vector<Work> before = pixels;
    FakeHost host(workers);
    ASSERT_EQ(LinearizeFilter<Work>(host, work_view<Work>(pixels.data(), width, height))
                  .render(2, 6),
              host.status_ok());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const float in[3] = {before[i].r, before[i].g, before[i].b};
        const float out[3] = {pixels[i].r, pixels[i].g, pixels[i].b};
        for (int c = 0; c < 3; ++c) {
            const float expected = reference_linearize<Max>(in[c]);
            ASSERT_EQ(std::memcmp(&out[c], &expected, sizeof expected), 0)
                << "pixel " << i << " channel " << c << " input " << in[c];
        }
    }
}

TEST(LinearizeFilter, RunsOfEqualValuesAcrossSpansGiveThePerValueBits)
{
    for (int workers : {1, 3}) {
        SCOPED_TRACE(workers);
        check_runs<255>(workers);
        check_runs<65535>(workers);
        check_runs<1>(workers);
    }
}

TEST(LinearizeFilter, WithoutMemoryForTheTableComputesEveryValue)
{
    using Work = WorkPixel<65535>;
    std::vector<Work> pixels(40);
    for (std::size_t k = 0; k < pixels.size(); ++k)
        pixels[k].r = pixels[k].g = pixels[k].b = float(k * 1500);
    FakeHost host(2);
    host.fail_allocation(1);
    ASSERT_EQ(LinearizeFilter<Work>(host, work_view<Work>(pixels.data(), 8, 5)).render(2, 6),
              host.status_ok());
    for (std::size_t k = 0; k < pixels.size(); ++k)
        EXPECT_EQ(pixels[k].r, reference_linearize<65535>(float(k * 1500)));
}

}  // namespace
