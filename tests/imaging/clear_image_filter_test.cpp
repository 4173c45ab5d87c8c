/*
 * Tests for clear_image over six pixel types and with one or several workers. The typed test fills
 * a padded image with nonzero values and checks three things: every pixel component, and the
 * weight where the type has one, ends at zero; the row padding keeps its value; and progress is
 * reported once per row with no allocation left open. Separate tests cover views whose rows run
 * bottom-up, an abort raised by the host partway through, and views with nothing to clear.
 */
#include "imaging/clear_image_filter.h"

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"
#include "tests/imaging/test_images.h"

namespace {

template <class Pixel>
class ClearImageFilterTest : public ::testing::Test {};
using ClearedPixels =
    ::testing::Types<AccumPixel<255>, AccumPixel<65535>, AccumPixel<1>, WorkPixel<255>,
                     WorkPixel<65535>, WorkPixel<1>>;
TYPED_TEST_SUITE(ClearImageFilterTest, ClearedPixels);

template <class Pixel>
Pixel stale_pixel()
{
    // Every channel is nonzero, and they mix signs and sizes, so a component the filter skips
    // still fails is_zero.
    Pixel p = make_pixel<Pixel>(1.5, -2, 3e9, 0.25);
    if constexpr (Pixel::has_weight)
        p.weight = 42.0f;
    return p;
}

template <class Pixel>
bool is_zero(const Pixel& p)
{
    bool zero = p.r == 0 && p.g == 0 && p.b == 0 && p.a == 0;
    if constexpr (Pixel::has_weight)
        zero = zero && p.weight == 0;
    return zero;
}

}  // namespace

TYPED_TEST(ClearImageFilterTest, ZeroesEveryComponentOfEveryPixelAndNothingElse)
{
    using Pixel = TypeParam;
    // Both the single-worker path and a split across several workers must give the same result.
    for (int workers : {1, 4}) {
        SCOPED_TRACE(::testing::Message() << workers << " workers");
        FakeHost host(workers);
        TestImage<Pixel> image(7, 5, stale_pixel<Pixel>(), RowOrder::top_down, 2);
        ASSERT_EQ(clear_image(host, image.view()), host.status_ok());
        for (int j = 0; j < 5; ++j) {
            for (int i = 0; i < 7; ++i)
                EXPECT_TRUE(is_zero(image.at(i, j))) << "pixel " << i << "," << j;
            // The padding must keep the value the test image gave it, which shows the filter
            // writes only width pixels per row.
            EXPECT_EQ(image.padding_after(j).r, 77) << "row padding of row " << j;
        }
        // One progress call per row, so a height of 5 gives 5.
        EXPECT_EQ(host.progress_calls(), 5);
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
}

TEST(ClearImageFilter, ClearsRowsThatRunBottomUp)
{
    FakeHost host(3);
    TestImage<WorkPixel<1>> image(4, 6, stale_pixel<WorkPixel<1>>(), RowOrder::bottom_up, 1);
    const PixelArray<WorkPixel<1>> view = image.view();
    // This guards that the view really has a negative stride, so the test covers bottom-up rows.
    ASSERT_LT(view.row_bytes, 0);
    ASSERT_EQ(clear_image(host, view, 1, 3), host.status_ok());
    for (int j = 0; j < 6; ++j) {
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(is_zero(image.at(i, j)));
        EXPECT_EQ(image.padding_after(j).r, 77);
    }
}

TEST(ClearImageFilter, AbortLeavesTheImagePartlyClearedAndReportsIt)
{
    FakeHost host(1);
    host.abort_at_progress(3);
    TestImage<AccumPixel<255>> image(4, 10, stale_pixel<AccumPixel<255>>());
    EXPECT_EQ(clear_image(host, image.view()), QuorvaneHost::status_abort);
    int cleared = 0;
    for (int j = 0; j < 10; ++j)
        cleared += is_zero(image.at(0, j)) ? 1 : 0;
    // The abort comes at the third progress call, so exactly three rows are zero; checking column
    // 0 counts them.
    EXPECT_EQ(cleared, 3);
}

TEST(ClearImageFilter, EmptyViewsSucceedWithoutWork)
{
    FakeHost host(2);
    EXPECT_EQ(clear_image(host, PixelArray<AccumPixel<1>>{}), host.status_ok());
    PixelArray<WorkPixel<1>> negative;
    negative.width = 5;
    // A negative height counts as empty, like the default view: the call succeeds and reports no
    // progress.
    negative.height = -3;
    EXPECT_EQ(clear_image(host, negative), host.status_ok());
    EXPECT_EQ(host.progress_calls(), 0);
}
