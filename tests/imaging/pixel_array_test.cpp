/*
 * Checks how PixelArray views lay out and address image memory, and how they sample it.
 * view_from_descriptor turns a host ImageDescriptor, whose rows run bottom-up, into a top-down
 * view: it points data at the host's last row and negates row_bytes, and it clears both data and
 * valid when the image cannot be read. work_view and work_image_bytes describe packed top-down
 * work memory. WorkImage takes that memory from a FakeHost and gives it back when it is destroyed
 * or moved from. The sample_bilinear tests pin the weights, the exact order of the sums, the range
 * of positions that read anything, and check that the ChannelQuad and WideChannelQuad forms return
 * the same bits.
 */
#include "imaging/pixel_array.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"
#include "tests/imaging/test_images.h"

namespace {

// NaN positions are sampled to show that they read nothing, and that the quad forms treat them
// exactly as the scalar form does.
constexpr double nan_value = std::numeric_limits<double>::quiet_NaN();

// Signed distance in bytes from `from` to `to`, negative when `to` lies below `from`; it lets the
// tests compare addresses without reading through them.
std::ptrdiff_t byte_offset(const void* from, const void* to)
{
    return static_cast<const unsigned char*>(to) - static_cast<const unsigned char*>(from);
}

// Every SampleBilinearTest runs once for each of the three types in FloatViewPixels; all of them
// take fractional values such as 0.125 and 1e8.
template <class Pixel>
class SampleBilinearTest : public ::testing::Test {};
using FloatViewPixels = ::testing::Types<WorkPixel<255>, WorkPixel<65535>, PixelFloat>;
TYPED_TEST_SUITE(SampleBilinearTest, FloatViewPixels);

}  // namespace

// A default view has no pixels and a null pointer, yet pixel_bytes already follows from the pixel
// type (8 bytes for Pixel16) and pixel_aspect starts at 1.
TEST(PixelArray, DefaultViewIsEmptyAndNotValid)
{
    const PixelArray<Pixel16> v;
    EXPECT_EQ(v.width, 0);
    EXPECT_EQ(v.height, 0);
    EXPECT_EQ(v.row_bytes, 0);
    EXPECT_EQ(v.pixel_bytes, 8);
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 0);
    EXPECT_EQ(v.pixel_aspect, 1.0);
    EXPECT_EQ(v.data, nullptr);
    EXPECT_FALSE(v.valid);
    EXPECT_FALSE(v.premultiplied);
}

// The descriptor's 10 rows of 4096 bytes are stored bottom-up. The view starts at the highest row,
// at 9 × 4096 = 36864 bytes, and steps down with row_bytes -4096. Position, aspect and
// premultiplied flags pass through unchanged.
TEST(PixelArray, HostViewStartsAtTheTopRowAndStepsDown)
{
    std::vector<unsigned char> memory(4096 * 10);
    ImageDescriptor d;
    d.data = memory.data();
    d.width = 100;
    d.height = 10;
    d.row_bytes = 4096;
    d.bits = 32;
    d.x = -7;
    d.y = 12;
    d.pixel_aspect = 2.0;
    d.valid = true;
    d.premultiplied = true;
    const PixelArray<PixelFloat> v = view_from_descriptor<PixelFloat>(d);
    EXPECT_EQ(v.width, 100);
    EXPECT_EQ(v.height, 10);
    EXPECT_EQ(v.row_bytes, -4096);
    // A 32-bit depth gives four 4-byte channels, so each pixel is 16 bytes.
    EXPECT_EQ(v.pixel_bytes, 16);
    EXPECT_EQ(v.x, -7);
    EXPECT_EQ(v.y, 12);
    EXPECT_EQ(v.pixel_aspect, 2.0);
    EXPECT_EQ(byte_offset(memory.data(), v.data), 36864);
    EXPECT_TRUE(v.valid);
    EXPECT_TRUE(v.premultiplied);
    // Row 0 is the host's highest row, the last row the host's lowest.
    EXPECT_EQ(byte_offset(memory.data(), v.row(9)), 0);
    // Row 1 lies one row below the start: 36864 - 4096 = 8 × 4096, and column 3 adds 3 × 16 bytes.
    EXPECT_EQ(byte_offset(memory.data(), &v.pixel(3, 1)), 8 * 4096 + 3 * 16);
}

// A view is valid only when the descriptor is valid, has data, matches the view's depth (8 bits
// for Pixel8), has no negative size, and has rows at least width × 4 bytes apart in either
// direction. Padded rows pass, since 3 pixels use 12 of 16 bytes. Rows 8 bytes apart overlap
// 16-byte rows and fail. A zero-sized image passes even with row_bytes 0.
TEST(PixelArray, HostViewValidOnlyWhenItCanReadTheImage)
{
    std::vector<unsigned char> memory(64 * 4);
    struct Case {
        const char* name;
        void* data;
        bool valid;
        int width, height, bits;
        std::ptrdiff_t row_bytes;
        bool expected;
    };
    const Case cases[] = {
        {"readable", memory.data(), true, 4, 4, 8, 16, true},
        {"bottom-up rows of the host", memory.data(), true, 4, 4, 8, -16, true},
        {"padded rows", memory.data(), true, 3, 4, 8, 16, true},
        {"valid flag with null data", nullptr, true, 4, 4, 8, 16, false},
        {"not valid", memory.data(), false, 4, 4, 8, 16, false},
        {"other depth than the view's", memory.data(), true, 4, 4, 16, 16, false},
        {"depth 0", memory.data(), true, 4, 4, 0, 16, false},
        {"negative width", memory.data(), true, -4, 4, 8, 16, false},
        {"negative height", memory.data(), true, 4, -4, 8, 16, false},
        {"overlapping rows", memory.data(), true, 4, 4, 8, 8, false},
        {"zero size is readable", memory.data(), true, 0, 0, 8, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageDescriptor d;
        d.data = c.data;
        d.valid = c.valid;
        d.width = c.width;
        d.height = c.height;
        d.bits = c.bits;
        d.row_bytes = c.row_bytes;
        // Each case starts from a fresh descriptor, so fields the table does not set keep their
        // defaults.
        const PixelArray<Pixel8> v = view_from_descriptor<Pixel8>(d);
        EXPECT_EQ(v.valid, c.expected);
        if (!c.expected) {
            EXPECT_EQ(v.data, nullptr);  // so nothing writes through it
        }
    }
}

// Every row and pixel offset has to be formed in 64 bits. Rows of 40000 × 16 = 640000 bytes put
// row 60000 at 38.4e9 bytes, which would wrap in a 32-bit int.
TEST(PixelArray, RowAddressesDoNotWrapOnLargeImages)
{
    // A 40000-pixel-wide float image: row 60000 lies 38.4e9 bytes from row 0, far beyond int.
    // Only addresses are formed, from an address no image occupies; nothing is read.
    PixelFloat* const anchor = reinterpret_cast<PixelFloat*>(std::uintptr_t{1} << 44);
    // A work view is packed, so row_bytes is width × 16 and rows run upward in memory from data.
    PixelArray<PixelFloat> v = work_view<PixelFloat>(anchor, 40000, 70000);
    EXPECT_EQ(v.row_bytes, 640000);
    EXPECT_EQ(byte_offset(v.data, v.row(60000)), std::ptrdiff_t{60000} * 640000);
    EXPECT_EQ(byte_offset(v.data, &v.pixel(39999, 60000)),
              std::ptrdiff_t{60000} * 640000 + std::ptrdiff_t{39999} * 16);
    // Bottom-up: the top row of a tall host image lies (height - 1) x row bytes up.
    ImageDescriptor d;
    d.data = anchor;
    d.width = 40000;
    d.height = 70000;
    d.row_bytes = 640000;
    d.bits = 32;
    d.valid = true;
    const PixelArray<PixelFloat> h = view_from_descriptor<PixelFloat>(d);
    // The host view starts 69999 × 640000 ≈ 44.8e9 bytes above the descriptor's data, so the
    // bottom-up start must also be computed in 64 bits.
    EXPECT_EQ(byte_offset(anchor, h.data), std::ptrdiff_t{69999} * 640000);
    EXPECT_EQ(byte_offset(anchor, h.row(69999)), 0);
}

// The byte count is a 64-bit product of width, height and pixel size: 100000 × 100000 × 20 (an
// AccumPixel) is 2e11. A zero width gives 0. A negative width gives the unallocatable_bytes
// sentinel rather than a wrapped count.
TEST(PixelArray, WorkImageBytesAreSixtyFourBit)
{
    EXPECT_EQ(work_image_bytes<AccumPixel<255>>(100000, 100000), 200000000000u);
    EXPECT_EQ(work_image_bytes<WorkPixel<1>>(1920, 1080), 1920u * 1080u * 16u);
    EXPECT_EQ(work_image_bytes<WorkPixel<1>>(0, 1080), 0u);
    EXPECT_EQ(work_image_bytes<WorkPixel<1>>(-1, 10), unallocatable_bytes);
}

// A work view has no padding: 6 pixels × 16 bytes per row, and pixel (2, 3) is element 3 × 6 + 2 =
// 20 of the block. A null block gives an invalid view.
TEST(PixelArray, WorkViewIsPackedTopDown)
{
    std::vector<WorkPixel<255>> block(6 * 4);
    const PixelArray<WorkPixel<255>> v = work_view<WorkPixel<255>>(block.data(), 6, 4);
    EXPECT_EQ(v.row_bytes, 6 * 16);
    EXPECT_EQ(v.pixel_aspect, 1.0);
    EXPECT_TRUE(v.valid);
    EXPECT_EQ(&v.pixel(2, 3), &block[3 * 6 + 2]);
    EXPECT_FALSE(work_view<WorkPixel<255>>(nullptr, 6, 4).valid);
}

// Each WorkImage takes exactly one block of width × height × pixel size from the host, here 7 × 3
// × 20 = 420 bytes. Moving it hands the block over without a second allocation. The moved-from
// image tests false, so the block is released once, and the host never sees a release of a block
// it did not hand out.
TEST(WorkImage, TakesAndReturnsHostMemoryOnEveryPath)
{
    FakeHost host;
    {
        WorkImage<AccumPixel<255>> image(host, 7, 3);
        ASSERT_TRUE(image);
        EXPECT_EQ(host.outstanding_bytes(), 7u * 3u * 20u);
        EXPECT_EQ(image.view().row_bytes, 7 * 20);
        WorkImage<AccumPixel<255>> moved(std::move(image));
        EXPECT_FALSE(image);
        EXPECT_TRUE(moved);
        EXPECT_EQ(host.outstanding_allocations(), 1);
    }
    EXPECT_EQ(host.outstanding_allocations(), 0);
    EXPECT_EQ(host.unknown_releases(), 0);

    // When the host refuses the allocation, the image tests false and its view is invalid, so
    // callers can check either one.
    host.fail_allocation(1);
    WorkImage<WorkPixel<1>> missing(host, 8, 8);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.view().valid);

    // A size whose byte count cannot be formed never reaches allocate as a short block.
    WorkImage<WorkPixel<1>> negative(host, -8, 8);
    EXPECT_FALSE(negative);
    // No pixels, no block.
    const int calls = host.allocation_calls();
    WorkImage<WorkPixel<1>> empty(host, 0, 8);
    EXPECT_FALSE(empty);
    EXPECT_EQ(host.allocation_calls(), calls);
    EXPECT_EQ(host.outstanding_allocations(), 0);
}

TYPED_TEST(SampleBilinearTest, PinnedPositions)
{
    using Pixel = TypeParam;
    // 1 x 2: (0.5, 0.25) mixes the two rows 3:1; the column fraction has no neighbour.
    TestImage<Pixel> column(1, 2);
    column.at(0, 0) = make_pixel<Pixel>(4, 8, 12, 16);
    column.at(0, 1) = make_pixel<Pixel>(8, 0, 4, 0);
    // The column has width 1, so the right neighbour is the pixel itself. Only the row fraction
    // matters: 0.75 of row 0 plus 0.25 of row 1.
    auto s = column.view().sample_bilinear(0.5, 0.25);
    EXPECT_EQ(s.r, 0.75 * 4 + 0.25 * 8);
    EXPECT_EQ(s.g, 0.75 * 8);
    EXPECT_EQ(s.b, 0.75 * 12 + 0.25 * 4);
    EXPECT_EQ(s.a, 0.75 * 16);

    // -0.25 truncates to column 0 with fraction -0.25: 1.25 x pixel 0 - 0.25 x pixel 1.
    TestImage<Pixel> row(3, 1);
    row.at(0, 0) = make_pixel<Pixel>(4, 4, 4, 4);
    row.at(1, 0) = make_pixel<Pixel>(8, 0, 2, 4);
    // Extrapolation left of column 0: g = 1.25 × 4 - 0.25 × 0 = 5, b = 1.25 × 4 - 0.25 × 2 = 4.5,
    // and a = 5 - 1 = 4.
    s = row.view().sample_bilinear(-0.25, 0);
    EXPECT_EQ(s.r, 1.25 * 4 - 0.25 * 8);
    EXPECT_EQ(s.g, 5.0);
    EXPECT_EQ(s.b, 4.5);
    EXPECT_EQ(s.a, 4.0);

    // (2.5, 3.5) on 3 x 4: the last column and row fall back to themselves.
    TestImage<Pixel> block(3, 4, make_pixel<Pixel>(1, 1, 1, 1));
    block.at(2, 3) = make_pixel<Pixel>(0.5, 0.25, 0.125, 1.5);
    // At (2.5, 3.5) the neighbours in both directions fall back to pixel (2, 3). Its four weights
    // of 0.25 each add back to exactly its own values.
    s = block.view().sample_bilinear(2.5, 3.5);
    EXPECT_EQ(s.r, 0.5);
    EXPECT_EQ(s.g, 0.25);
    EXPECT_EQ(s.b, 0.125);
    EXPECT_EQ(s.a, 1.5);

    // Whole positions read the pixel itself.
    block.at(1, 2) = make_pixel<Pixel>(9, 8, 7, 6);
    // Both fractions are 0, so pixel (1, 2) gets weight 1 and its neighbours get 0.
    s = block.view().sample_bilinear(1, 2);
    EXPECT_EQ(s.r, 9.0);
    EXPECT_EQ(s.a, 6.0);
}

// The sum's grouping is part of the contract. Any change to the order of additions, or of the
// factors within a weight, changes the last bit and fails this test.
TYPED_TEST(SampleBilinearTest, SumsInTheFixedOrder)
{
    using Pixel = TypeParam;
    // Values chosen so the grouping ((P w00 + R w10) + BR w11) + B w01 differs in the last bit
    // from other groupings.
    TestImage<Pixel> image(2, 2);
    image.at(0, 0) = make_pixel<Pixel>(1e8, 0.1f, 3, 1);
    image.at(1, 0) = make_pixel<Pixel>(0.3f, 1e8, 3, 1);
    image.at(1, 1) = make_pixel<Pixel>(-1e8, 0.7f, 3, 1);
    image.at(0, 1) = make_pixel<Pixel>(0.9f, -1e8, 3, 1);
    const double x = 0.3, y = 0.6;
    const double fx = x, fy = y;
    // The weights are written with the same factor order as the sampler, because (1 - fx) × fy and
    // fy × (1 - fx) are both exact here only if formed identically.
    const double w00 = (1 - fy) * (1 - fx), w10 = (1 - fy) * fx, w11 = fy * fx,
                 w01 = (1 - fx) * fy;
    const auto& P = image.at(0, 0);
    const auto& R = image.at(1, 0);
    const auto& BR = image.at(1, 1);
    const auto& B = image.at(0, 1);
    const auto s = image.view().sample_bilinear(x, y);
    EXPECT_EQ(s.r, ((double(P.r) * w00 + double(R.r) * w10) + double(BR.r) * w11) +
                       double(B.r) * w01);
    EXPECT_EQ(s.g, ((double(P.g) * w00 + double(R.g) * w10) + double(BR.g) * w11) +
                       double(B.g) * w01);
    // The fixture tells groupings apart: a row-by-row order gives another red.
    EXPECT_NE(s.r, ((double(P.r) * w00 + double(R.r) * w10) + double(B.r) * w01) +
                       double(BR.r) * w11);
}

#if QV_WIDE_CHANNEL_QUAD
// The sample four channels side by side in one vector, as code built for AVX2 takes it.
template <class Pixel>
__attribute__((target("avx2"))) void wide_sample(const PixelArray<Pixel>& view, double x,
                                                 double y, ArithPixelOf<Pixel>& out)
{
    // The target attribute confines AVX2 instructions to this function. The caller may run it only
    // after wide_channel_quads() reports support. store writes the quad's four lanes into out's
    // channels.
    view.template sample_bilinear_quad<WideChannelQuad>(x, y).store(out);
}
#endif

// Bits are compared with memcmp, so NaN results and signed zeros must match exactly, not just
// compare equal.
TEST(SampleBilinear, FourChannelsSideBySideKeepTheBitsAtEveryDepth)
{
    // Odd values at every depth, positions inside, on the last column and row, between -1 and 0
    // and beyond: the quad forms (the SSE2 pairs and, where the processor has AVX2, one vector)
    // give sample_bilinear's bits.
    auto check = [](auto tag) {
        using Pixel = typename decltype(tag)::type;
        TestImage<Pixel> image(5, 4);
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 5; ++i)
                image.at(i, j) = make_pixel<Pixel>((37 * i + 11 * j) % 251, (13 * i * j) % 241,
                                                   (7 + 29 * i) % 255, (200 + 3 * j) % 256);
        // Only the PixelFloat image gets extreme green values, because they are large enough for a
        // changed grouping to show in the last bit.
        if constexpr (Pixel::max_value == 1)
            image.at(2, 1).g = 1e8f, image.at(3, 1).g = -0.3f;
        const PixelArray<Pixel> view = image.view();
        // The positions cover an interior point, the exact last pixel (4, 3), points near the
        // right and bottom edges, a point in (-1, 0), a point one past the width, and NaN.
        for (const auto& [x, y] : {std::pair{0.3, 0.6}, {4.0, 3.0}, {3.7, 2.9}, {-0.4, 1.5},
                                   {2.999, -0.001}, {5.0, 1.0}, {nan_value, 1.0}}) {
            SCOPED_TRACE(::testing::Message() << pixel_bits<Pixel>() << " bits at " << x << ","
                                              << y);
            const auto plain = view.sample_bilinear(x, y);
            ArithPixelOf<Pixel> pairs;
            view.template sample_bilinear_quad<ChannelQuad>(x, y).store(pairs);
            EXPECT_EQ(std::memcmp(&plain, &pairs, sizeof plain), 0);
#if QV_WIDE_CHANNEL_QUAD
            if (wide_channel_quads()) {
                ArithPixelOf<Pixel> wide;
                wide_sample(view, x, y, wide);
                EXPECT_EQ(std::memcmp(&plain, &wide, sizeof plain), 0);
            }
#endif
            // Against the channel-by-channel sums, where the position is inside.
            if (x >= 0 && x < 5 && y >= 0 && y < 4) {
                const int x0 = int(x), y0 = int(y);
                // The neighbour falls back to the pixel itself on the last column or row, as in
                // the sampler.
                const int x1 = x0 == 4 ? x0 : x0 + 1, y1 = y0 == 3 ? y0 : y0 + 1;
                const double fx = x - x0, fy = y - y0;
                const double expected =
                    ((double(image.at(x0, y0).g) * ((1 - fy) * (1 - fx)) +
                      double(image.at(x1, y0).g) * ((1 - fy) * fx)) +
                     double(image.at(x1, y1).g) * (fy * fx)) +
                    double(image.at(x0, y1).g) * ((1 - fx) * fy);
                EXPECT_EQ(plain.g, expected);
            }
        }
    };
    check(PixelTag<Pixel8>{});
    check(PixelTag<Pixel16>{});
    check(PixelTag<PixelFloat>{});
    check(PixelTag<WorkPixel<255>>{});
}

// The host image is stored bottom-up but addressed with row 0 on top, so both images sample
// identically at (0.5, 1.25): r = 0.5 + 10 × 1.25 = 13 and g = 1.25.
TEST(SampleBilinear, ReadsHostRowsTopDown)
{
    // The same picture in host (bottom-up) memory samples as it does top-down.
    TestImage<PixelFloat> host_image(2, 3, PixelFloat{}, RowOrder::bottom_up);
    TestImage<PixelFloat> work_image(2, 3);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 2; ++i) {
            const PixelFloat p = make_pixel<PixelFloat>(i + 10 * j, j, i, 1);
            host_image.at(i, j) = p;
            work_image.at(i, j) = p;
        }
    const auto a = host_image.view().sample_bilinear(0.5, 1.25);
    const auto b = work_image.view().sample_bilinear(0.5, 1.25);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, 1.25);
    EXPECT_EQ(a.r, 0.5 + 12.5);
}

// At (0.25, 0.5) the weights are w00 = 0.375, w10 = 0.125, w11 = 0.125 and w01 = 0.375. Green and
// alpha are 255 on the top row and 0 on the bottom row, so both mix to 255 × 0.5 = 127.5.
TEST(SampleBilinear, IntegerHostViewsMixTheirStoredValues)
{
    // 8- and 16-bit host pixels are read as stored (channel units, no scaling to a fraction),
    // with the same weights and grouping as the float views.
    TestImage<Pixel8> bytes(2, 2, Pixel8{}, RowOrder::bottom_up);
    bytes.at(0, 0) = make_pixel<Pixel8>(0, 255, 10, 255);
    bytes.at(1, 0) = make_pixel<Pixel8>(100, 255, 30, 255);
    bytes.at(0, 1) = make_pixel<Pixel8>(200, 0, 50, 0);
    bytes.at(1, 1) = make_pixel<Pixel8>(40, 0, 70, 0);
    const auto b = bytes.view().sample_bilinear(0.25, 0.5);
    EXPECT_EQ(b.r, ((0 * 0.375 + 100 * 0.125) + 40 * 0.125) + 200 * 0.375);
    EXPECT_EQ(b.g, 127.5);
    EXPECT_EQ(b.a, 127.5);

    TestImage<Pixel16> shorts(3, 1, make_pixel<Pixel16>(65535, 0, 1, 65535));
    shorts.at(1, 0) = make_pixel<Pixel16>(0, 65535, 3, 65535);
    // Only column 1 differs from the fill. At x = 0.75 the mix is 0.25 of pixel 0 and 0.75 of
    // pixel 1, so b = 1 × 0.25 + 3 × 0.75 = 2.5.
    const auto s = shorts.view().sample_bilinear(0.75, 0);
    EXPECT_EQ(s.r, 65535 * 0.25);
    EXPECT_EQ(s.g, 65535 * 0.75);
    EXPECT_EQ(s.b, 2.5);
    EXPECT_EQ(s.a, 65535.0);
}

// Positions at or below -1, at or beyond the width or height, NaN, or huge return an all-zero
// pixel rather than extrapolating. Positions in (-1, 0) still extrapolate, as PinnedPositions
// shows.
TEST(SampleBilinear, PositionsOutsideTheContractReadNothing)
{
    TestImage<WorkPixel<255>> image(3, 2, make_pixel<WorkPixel<255>>(5, 5, 5, 5));
    const auto view = image.view();
    const double positions[][2] = {{-1.0, 0}, {3.0, 0}, {0, -1.0}, {0, 2.0},
                                   {nan_value, 0}, {0, nan_value}, {1e300, 0}, {-1e300, 1}};
    for (const auto& p : positions) {
        SCOPED_TRACE(::testing::Message() << p[0] << "," << p[1]);
        const auto s = view.sample_bilinear(p[0], p[1]);
        EXPECT_EQ(s.r, 0.0);
        EXPECT_EQ(s.a, 0.0);
    }
    // (2.999, 1.999) is still inside, and it reads the fill value.
    EXPECT_EQ(view.sample_bilinear(2.999, 1.999).r, 5.0);

    // An empty view has no pixel to extrapolate from, even for positions in (-1, 0).
    struct Empty { int width, height; };
    const Empty empties[] = {{0, 2}, {3, 0}, {0, 0}};
    for (const Empty& e : empties) {
        SCOPED_TRACE(::testing::Message() << "empty " << e.width << "x" << e.height);
        // The empty view copies the real one and then changes only the size and the pointer, so
        // just the emptiness decides the result.
        PixelArray<WorkPixel<255>> empty = view;
        empty.width = e.width;
        empty.height = e.height;
        empty.data = nullptr;  // any read would fault
        const auto s = empty.sample_bilinear(-0.5, -0.5);
        EXPECT_EQ(s.r, 0.0);
        EXPECT_EQ(s.a, 0.0);
    }
}
