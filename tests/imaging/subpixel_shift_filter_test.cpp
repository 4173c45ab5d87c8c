// SubpixelShiftFilter against the in-place walk written out from its definition, in both sum
// orders: bands on any number of workers give the walk's bits, in the processor's build and the
// baseline one; every row reported once; offsets it must not take, no memory and an abort.

#include "imaging/subpixel_shift_filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tests/common/fake_host.h"

namespace {

using FloatWork = WorkPixel<1>;

// The in-place walk as defined, one pixel at a time on one thread, the four terms summed in
// `order`.
void reference_shift(std::vector<FloatWork>& image, int w, int h, double dx, double dy,
                     ShiftSumOrder order)
{
    // Rows and columns are stored top-down with no padding, so pixel (x, y) is at y * w + x.
    auto at = [&](int x, int y) -> FloatWork& { return image[std::size_t(y) * w + x]; };
    for (int k = 0; k < h; ++k) {
        // A non-negative dy walks rows top to bottom and a negative one bottom to top, so the two
        // source rows a pixel reads have not yet been overwritten in place; x follows the same
        // rule with dx.
        const int y = dy >= 0 ? k : h - 1 - k;
        const double sy = y + dy;
        const int y0 = int(sy);
        const double ty = sy - y0;
        // On the last row the lower tap falls back to the same row. For example, with h = 7, dy =
        // 0.2 and y = 6, both y0 and y1 are 6, so a 1-high picture only ever mixes within its row.
        const int y1 = y0 == h - 1 ? y0 : y0 + 1;
        for (int j = 0; j < w; ++j) {
            const int x = dx >= 0 ? j : w - 1 - j;
            const double sx = x + dx;
            const int x0 = int(sx);
            const double tx = sx - x0;
            const int x1 = x0 == w - 1 ? x0 : x0 + 1;
            // The four taps are copied before anything is written, because with non-negative
            // offsets p00 is the very pixel that `out` refers to.
            const FloatWork p00 = at(x0, y0), p10 = at(x1, y0), p01 = at(x0, y1), p11 = at(x1, y1);
            // Each channel is summed in double and rounded to float once. The two orders add the
            // same four terms in a different sequence, which can round differently, so each order
            // needs its own expected bits.
            auto mix = [&](float a00, float a10, float a01, float a11) {
                if (order == ShiftSumOrder::lower_right_first)
                    return float(double(a11) * tx * ty + double(a10) * tx * (1 - ty) +
                                 double(a00) * (1 - tx) * (1 - ty) + double(a01) * (1 - tx) * ty);
                return float(double(a00) * (1 - tx) * (1 - ty) + double(a10) * tx * (1 - ty) +
                             double(a01) * (1 - tx) * ty + double(a11) * tx * ty);
            };
            FloatWork& out = at(x, y);
            out.r = mix(p00.r, p10.r, p01.r, p11.r);
            out.g = mix(p00.g, p10.g, p01.g, p11.g);
            out.b = mix(p00.b, p10.b, p01.b, p11.b);
            out.a = mix(p00.a, p10.a, p01.a, p11.a);
        }
    }
}

// A picture of distinct values in [0, 1] per channel.
std::vector<FloatWork> varied_picture(int w, int h)
{
    std::vector<FloatWork> image(std::size_t(w) * h);
    // Seeding from the size gives each frame size a different picture from the same linear
    // congruential generator.
    std::uint32_t state = 99u + w * 31u + h;
    for (FloatWork& p : image) {
        state = state * 1664525u + 1013904223u;
        // The channels take different bit fields of the state: red the top 12 bits, green bits 8
        // to 19, blue the low 8 bits and alpha bits 12 to 19, each scaled into [0, 1].
        p.r = float(state >> 20) / 4095.0f;
        p.g = float((state >> 8) & 4095) / 4095.0f;
        p.b = float(state & 255) / 255.0f;
        p.a = float((state >> 12) & 255) / 255.0f;
    }
    return image;
}

template <ShiftSumOrder Order>
void check_bands_against_the_walk()
{
    // The offsets span both limits of half a pixel, zero, and both signs, so both walk directions
    // are exercised along each axis.
    const double offsets[] = {-0.5, -0.3125, -0.01, 0.0, 0.2, 0.4999, 0.5};
    // The sizes include frames one pixel wide or high, so the clamp on the last row and the last
    // column is exercised on its own and with the other.
    const int sizes[][2] = {{9, 7}, {1, 6}, {6, 1}, {1, 1}, {17, 23}, {2, 2}};
    for (const auto& size : sizes) {
        for (double dx : offsets) {
            for (double dy : offsets) {
                const int w = size[0];
                const int h = size[1];
                const std::vector<FloatWork> image = varied_picture(w, h);
                std::vector<FloatWork> expected = image;
                reference_shift(expected, w, h, dx, dy, Order);
                // The picture is shifted again for each worker count from the same copy, so
                // however the rows are split into bands, the bits must match the single walk.
                for (int workers : {1, 3, 8}) {
                    SCOPED_TRACE(::testing::Message() << w << "x" << h << " dx " << dx << " dy "
                                                      << dy << " workers " << workers);
                    std::vector<FloatWork> shifted = image;
                    FakeHost host(workers);
                    using Shift = SubpixelShiftFilter<FloatWork, Order>;
                    ASSERT_EQ(Shift(host, work_view<FloatWork>(shifted.data(), w, h), dx, dy)
                                  .render(3, 6),
                              host.status_ok());
                    ASSERT_EQ(std::memcmp(shifted.data(), expected.data(),
                                          shifted.size() * sizeof(FloatWork)),
                              0);
                    // Whatever the filter allocated for the pass has been given back by the time
                    // render returns.
                    EXPECT_EQ(host.outstanding_allocations(), 0);
                }
            }
        }
    }
}

TEST(SubpixelShiftFilter, BandsOnAnyWorkerCountGiveTheInPlaceWalkBitForBitInEitherOrder)
{
    // Both sum orders run, because each has its own expected bits.
    check_bands_against_the_walk<ShiftSumOrder::lower_right_first>();
    check_bands_against_the_walk<ShiftSumOrder::upper_left_first>();
}

// The filter above runs the build the processor takes (AVX2 where it has it); the baseline
// build of a row must give the same bits.
TEST(SubpixelShiftFilter, BaselineRowGivesTheBitsOfTheRowThisProcessorRuns)
{
    const int w = 37;
    const std::vector<FloatWork> image = varied_picture(w, 2);
    for (double dx : {-0.5, -0.3125, -0.01, 0.0, 0.2, 0.4999, 0.5}) {
        for (double ty : {0.0, 0.21, 0.79}) {
            SCOPED_TRACE(::testing::Message() << "dx " << dx << " ty " << ty);
            std::vector<FloatWork> taken(w), baseline(w);
            using Shift = SubpixelShiftFilter<FloatWork>;
            // Row 0 is mixed with row 1 at vertical fraction ty, once by the build this processor
            // selects and once by the ChannelQuad build.
            Shift::shift_row(image.data(), image.data() + w, taken.data(), w, dx, ty);
            Shift::shift_row_with<ChannelQuad>(image.data(), image.data() + w, baseline.data(),
                                               w, dx, ty);
            EXPECT_EQ(std::memcmp(taken.data(), baseline.data(), w * sizeof(FloatWork)), 0);
        }
    }
}

TEST(SubpixelShiftFilter, ReportsEveryRowOnceInItsWindow)
{
    for (double dy : {-0.25, 0.25}) {
        std::vector<FloatWork> image(5 * 11);
        FakeHost host(4);
        // Recording keeps every progress call so the test can check which rows were reported.
        host.record_progress(true);
        ASSERT_EQ(SubpixelShiftFilter<FloatWork>(host, work_view<FloatWork>(image.data(), 5, 11),
                                                   0.1, dy)
                      .render(3, 6),
                  host.status_ok());
        std::vector<int> seen;
        for (const auto& call : host.progress_record()) {
            // With 11 rows, render(3, 6) reports against a total of 6 x 11 = 66, one call per row,
            // with done running from 3 x 11 = 33 to 43. The values are sorted because the workers
            // may finish their rows in any order.
            EXPECT_EQ(call.total, 66);
            seen.push_back(call.done);
        }
        std::sort(seen.begin(), seen.end());
        std::vector<int> expected;
        for (int k = 0; k < 11; ++k)
            expected.push_back(33 + k);
        EXPECT_EQ(seen, expected);
    }
}

TEST(SubpixelShiftFilter, OffsetsOutsideHalfAPixelAndFailuresLeaveThePictureAsItWas)
{
    const std::vector<FloatWork> image = varied_picture(6, 9);
    const auto untouched = [&image](const std::vector<FloatWork>& p) {
        return std::memcmp(p.data(), image.data(), p.size() * sizeof(FloatWork)) == 0;
    };
    // Offsets of 0.75, one just past -0.5, and NaN are all refused. The call still returns the
    // host's ok status, but it writes nothing and reports no progress.
    for (double bad : {0.75, -0.5000001, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(bad);
        std::vector<FloatWork> p = image;
        FakeHost host(3);
        EXPECT_EQ(SubpixelShiftFilter<FloatWork>(host, work_view<FloatWork>(p.data(), 6, 9), bad,
                                                 0.25)
                      .render(0, 1),
                  host.status_ok());
        EXPECT_TRUE(untouched(p));
        EXPECT_EQ(host.progress_calls(), 0);
    }
    // No memory for the band edges: nothing written, the host's status.
    std::vector<FloatWork> p = image;
    FakeHost host(3);
    // The allocation for the band edges is made to fail, so the pass must stop before writing any
    // pixel.
    host.fail_allocation(1);
    EXPECT_EQ(SubpixelShiftFilter<FloatWork>(host, work_view<FloatWork>(p.data(), 6, 9), 0.2, 0.3)
                  .render(0, 1),
              host.status_out_of_memory());
    EXPECT_TRUE(untouched(p));
    // An abort ends the pass with the host's status and gives the memory back.
    FakeHost aborting(3);
    // The host aborts at the second progress call, so the pass has already started its bands when
    // the abort arrives.
    aborting.abort_at_progress(2);
    EXPECT_EQ(SubpixelShiftFilter<FloatWork>(aborting, work_view<FloatWork>(p.data(), 6, 9), 0.2,
                                             -0.3)
                  .render(0, 1),
              QuorvaneHost::status_abort);
    EXPECT_EQ(aborting.outstanding_allocations(), 0);
}

}  // namespace
