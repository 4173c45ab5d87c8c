/*
 * Tests copy_image and CopyImageFilter, which copy a work image into a host image at 8-bit, 16-bit
 * or float depth. Target pixel (i, j) takes source pixel (i + dx, j + dy), and target pixels with
 * no source pixel become black with alpha one. Integer targets clamp and truncate, and a mode
 * picks whether alpha stays premultiplied or is converted. Each test builds TestImage source and
 * target views, runs the copy through a FakeHost that sets the worker count and records progress
 * and aborts, and then reads the target back.
 */
#include "imaging/copy_image_filter.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"
#include "tests/imaging/test_images.h"

namespace {

template <class Pixel>
class CopyImageFilterTest : public ::testing::Test {};
using AllDepths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
TYPED_TEST_SUITE(CopyImageFilterTest, AllDepths);

// The filter reads the work pixel type that belongs to the host depth under test.
template <class Pixel>
using SourceOf = WorkPixelOf<Pixel>;

template <class Pixel>
void expect_pixel(const Pixel& p, double r, double g, double b, double a)
{
    using T = typename Pixel::component;
    EXPECT_EQ(p.r, static_cast<T>(r));
    EXPECT_EQ(p.g, static_cast<T>(g));
    EXPECT_EQ(p.b, static_cast<T>(b));
    EXPECT_EQ(p.a, static_cast<T>(a));
}

// Source pixel (i, j) of the offset test: distinct, in range at every depth.
template <class Pixel>
SourceOf<Pixel> source_value(int i, int j)
{
    const double m = Pixel::max_value;
    return make_pixel<SourceOf<Pixel>>(m * (i + 1) / 8, m * (j + 1) / 8, m / 2, m);
}

}  // namespace

TYPED_TEST(CopyImageFilterTest, UncoveredPixelsBecomeBlackWithAlphaOne)
{
    using Pixel = TypeParam;
    struct Case {
        int dx, dy;
    };
    // The first five offsets leave the image partly covered. At (9, 0), (0, -4) and (-6, 0) the
    // shift is at least a whole width or height, so every target pixel must come out black.
    const Case cases[] = {{0, 0}, {2, 0}, {-1, 1}, {0, -2}, {3, 3}, {9, 0}, {0, -4}, {-6, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "offset " << c.dx << "," << c.dy);
        FakeHost host(4);
        TestImage<SourceOf<Pixel>> source(6, 4);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 6; ++i)
                source.at(i, j) = source_value<Pixel>(i, j);
        // The target is a host image: bottom-up memory with padded rows.
        TestImage<Pixel> target(6, 4, make_pixel<Pixel>(9, 9, 9, 9), RowOrder::bottom_up, 1);
        ASSERT_EQ(copy_image(host, source.view(true), target.view(true), 0, c.dx, c.dy),
                  host.status_ok());
        for (int j = 0; j < 4; ++j) {
            for (int i = 0; i < 6; ++i) {
                SCOPED_TRACE(::testing::Message() << "pixel " << i << "," << j);
                // A source coordinate outside 0..5 by 0..3 marks the target pixel as uncovered.
                const int sx = i + c.dx, sy = j + c.dy;
                if (sx >= 0 && sx < 6 && sy >= 0 && sy < 4) {
                    const auto s = source_value<Pixel>(sx, sy);
                    expect_pixel(target.at(i, j), s.r, s.g, s.b, s.a);
                } else {
                    expect_pixel(target.at(i, j), 0, 0, 0, 1);  // alpha 1 in channel units
                }
            }
            // The padding after each row must still read 77, so the copy writes nothing past a
            // row's width.
            EXPECT_EQ(target.padding_after(j).r, 77);
        }
        // The filter reports progress once per row: four rows give four calls, whatever the number
        // of workers.
        EXPECT_EQ(host.progress_calls(), 4);
    }
}

TYPED_TEST(CopyImageFilterTest, IntegerTargetsClampAndTruncateFloatTargetsKeepValues)
{
    using Pixel = TypeParam;
    constexpr bool integer = !std::is_floating_point<typename Pixel::component>::value;
    const double m = Pixel::max_value;
    struct Case {
        double r, g, b, a;
    };
    // At 8 bits, -4 stores 0, 127.9 stores 127 and 300 stores 255. At 16 bits 300 fits and stays
    // 300, and float targets keep every value.
    const Case cases[] = {
        {-4.0, 127.9, 300.0, 300.0},
        {m + 1000, -0.5, 0.5, -7.0},
        {m * 0.5 + 0.75, 0, m, m},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.r << "," << c.g << "," << c.b << "," << c.a);
        FakeHost host(1);
        TestImage<SourceOf<Pixel>> source(1, 1, make_pixel<SourceOf<Pixel>>(c.r, c.g, c.b, c.a));
        TestImage<Pixel> target(1, 1);
        ASSERT_EQ(copy_image(host, source.view(), target.view(), 0), host.status_ok());
        // A float target holds the value rounded to float. An integer target clamps it to 0..m and
        // then truncates, so -0.5 stores 0.
        const auto stored = [&](double v) {
            if (!integer)
                return static_cast<double>(static_cast<float>(v));
            return std::trunc(v < 0 ? 0 : (v > m ? m : v));
        };
        expect_pixel(target.at(0, 0), stored(c.r), stored(c.g), stored(c.b), stored(c.a));
    }
}

TEST(CopyImageFilter, PinnedIntegerStores)
{
    FakeHost host(1);
    TestImage<WorkPixel<255>> source(3, 1);
    source.at(0, 0) = make_pixel<WorkPixel<255>>(127.9, -4.0, 255.0, 300.0);
    source.at(1, 0) = make_pixel<WorkPixel<255>>(0.99, 254.99, 1.0, -1.0);
    source.at(2, 0) = make_pixel<WorkPixel<255>>(std::numeric_limits<float>::quiet_NaN(), 0, 0, 0);
    TestImage<Pixel8> target(3, 1);
    ASSERT_EQ(copy_image(host, source.view(), target.view(), 0), host.status_ok());
    expect_pixel(target.at(0, 0), 127, 0, 255, 255);
    expect_pixel(target.at(1, 0), 0, 254, 1, 0);
    // NaN never reaches an undefined conversion: it is stored as 0.
    EXPECT_EQ(target.at(2, 0).r, 0);
}

TEST(CopyImageFilter, PremultiplyModes)
{
    struct Case {
        const char* name;
        int mode;
        bool source_premultiplied;
        bool target_flag_in;
        bool target_flag_out;
        double r, g, b, a;          // source pixel (8-bit units)
        double er, eg, eb, ea;      // target pixel
    };
    const Case cases[] = {
        {"mode 0 takes the source flag and never converts", 0, true, false, true,
         100, 50, 25, 200, 100, 50, 25, 200},
        {"mode 0, straight source", 0, false, true, false, 100, 50, 25, 200, 100, 50, 25, 200},
        {"mode 2 unpremultiplies", 2, true, true, false, 100, 50, 25, 200, 127, 63, 31, 200},
        {"mode 1 premultiplies", 1, false, false, true, 201, 101, 255, 127.5, 100, 50, 127,
         127},
        {"mode 1 with a premultiplied source copies", 1, true, false, true, 10, 20, 30, 40, 10,
         20, 30, 40},
        {"unpremultiply at alpha 0 keeps the colour", 2, true, true, false, 100, 50, 25, 0, 100,
         50, 25, 0},
        {"other modes keep the caller's flag", 7, true, false, false, 100, 50, 25, 200, 127, 63,
         31, 200},
        {"other modes keep the caller's flag (equal)", -1, true, true, true, 100, 50, 25, 200,
         100, 50, 25, 200},
        {"unpremultiplied colour above alpha stores full scale", 2, true, true, false, 250, 10,
         0, 100, 255, 25, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host(2);
        TestImage<WorkPixel<255>> source(2, 2, make_pixel<WorkPixel<255>>(c.r, c.g, c.b, c.a));
        TestImage<Pixel8> target(2, 2, Pixel8{}, RowOrder::bottom_up);
        CopyImageFilter<WorkPixel<255>, Pixel8> filter(host, source.view(c.source_premultiplied),
                                                       target.view(c.target_flag_in), c.mode);
        ASSERT_EQ(filter.render(0, 1), host.status_ok());
        EXPECT_EQ(filter.target().premultiplied, c.target_flag_out);
        // Every pixel of the 2 x 2 image is equal, so the one checked pixel stands for the whole
        // image.
        expect_pixel(target.at(1, 1), c.er, c.eg, c.eb, c.ea);
    }
}

TEST(CopyImageFilter, StraightIntoPremultipliedAt16Bit)
{
    FakeHost host(1);
    TestImage<WorkPixel<65535>> source(1, 1, make_pixel<WorkPixel<65535>>(65535, 0, 0, 32767.5));
    TestImage<Pixel16> target(1, 1);
    ASSERT_EQ(copy_image(host, source.view(false), target.view(), 1), host.status_ok());
    // 65535 * 32767.5 / 65535 = 32767.5 for red, truncated to 32767 like the alpha.
    expect_pixel(target.at(0, 0), 32767, 0, 0, 32767);
}

TEST(CopyImageFilter, FloatConversionsDivideAndMultiplyByAlpha)
{
    FakeHost host(1);
    TestImage<WorkPixel<1>> source(1, 1, make_pixel<WorkPixel<1>>(0.25, 0.5, 2.0, 0.5));
    TestImage<PixelFloat> straight(1, 1);
    // 0.25 / 0.5 = 0.5, 0.5 / 0.5 = 1 and 2 / 0.5 = 4.
    ASSERT_EQ(copy_image(host, source.view(true), straight.view(), 2), host.status_ok());
    expect_pixel(straight.at(0, 0), 0.5, 1.0, 4.0, 0.5);  // above 1 is kept on float targets
    TestImage<WorkPixel<1>> premultiplied(1, 1);
    // Mode 1 from a straight source multiplies by alpha 0.5, giving 0.125, 0.25 and 1.0.
    ASSERT_EQ(copy_image(host, source.view(false), premultiplied.view(), 1), host.status_ok());
    expect_pixel(premultiplied.at(0, 0), 0.125, 0.25, 1.0, 0.5);
}

TEST(CopyImageFilter, RowsWithoutDataAreSkippedWithoutProgress)
{
    FakeHost host(2);
    TestImage<WorkPixel<255>> source(3, 3, make_pixel<WorkPixel<255>>(1, 2, 3, 4));
    TestImage<Pixel8> target(3, 3, make_pixel<Pixel8>(9, 9, 9, 9));
    PixelArray<WorkPixel<255>> no_source = source.view();
    no_source.data = nullptr;
    // With a null source data pointer, every target pixel keeps its 9.
    EXPECT_EQ(copy_image(host, no_source, target.view(), 0), host.status_ok());
    expect_pixel(target.at(2, 2), 9, 9, 9, 9);

    // A host image that is not valid has no data: nothing is written through it.
    ImageDescriptor missing = target.descriptor();
    missing.valid = false;
    EXPECT_EQ(copy_image(host, source.view(), view_from_descriptor<Pixel8>(missing), 0),
              host.status_ok());
    expect_pixel(target.at(0, 0), 9, 9, 9, 9);
    // Neither call reports progress, because no row had data.
    EXPECT_EQ(host.progress_calls(), 0);
}

TEST(CopyImageFilter, ThreadedCopyEqualsARowByRowLoop)
{
    const int w = 37, h = 29;
    TestImage<WorkPixel<65535>> source(w, h);
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            source.at(i, j) = make_pixel<WorkPixel<65535>>(i * 1771.3, j * 2203.9,
                                                           (i * j) % 70000 - 100.0, (i + j) * 991.7);
    // The two targets differ in row order as well as in the number of workers, yet must hold equal
    // values.
    TestImage<Pixel16> single(w, h), threaded(w, h, Pixel16{}, RowOrder::bottom_up);
    FakeHost one(1), eight(8);
    ASSERT_EQ(copy_image(one, source.view(true), single.view(false), 2, 3, -2), one.status_ok());
    ASSERT_EQ(copy_image(eight, source.view(true), threaded.view(false), 2, 3, -2),
              eight.status_ok());
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            ASSERT_EQ(single.at(i, j).r, threaded.at(i, j).r);
            ASSERT_EQ(single.at(i, j).g, threaded.at(i, j).g);
            ASSERT_EQ(single.at(i, j).b, threaded.at(i, j).b);
            ASSERT_EQ(single.at(i, j).a, threaded.at(i, j).a);
        }
}

TEST(CopyImageFilter, AbortStopsThePass)
{
    FakeHost host(1);
    // The host answers the second progress report with an abort.
    host.abort_at_progress(2);
    TestImage<WorkPixel<1>> source(2, 6, make_pixel<WorkPixel<1>>(1, 1, 1, 1));
    TestImage<PixelFloat> target(2, 6);
    EXPECT_EQ(copy_image(host, source.view(), target.view(), 0, 0, 0, 1, 2),
              QuorvaneHost::status_abort);
    // Row 1 holds the copied value, while row 2 still reads zero because the pass stopped before
    // it.
    EXPECT_EQ(target.at(0, 1).r, 1.0f);
    EXPECT_EQ(target.at(0, 2).r, 0.0f);
}
