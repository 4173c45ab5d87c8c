// The zoom rotator's plane: the Part's geometry cases on a 100 x 100 mapped image with the
// origin at pixel (50, 50), pixel scales 1, every angle, offset and strength 0, "aspect" 0,
// "size" 0.75, "repeat x/y" 5 and both outside modes "repeated image", unless a case says
// otherwise. The settings come through the render entry's conversion, as a render gets them.

#include "retro_twirl_ofx/rotator_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "retro_twirl_ofx/retro_twirl_render.h"

namespace {

constexpr double tolerance = 1e-9;

RetroTwirlValues centred_values()
{
    RetroTwirlValues v;
    v.origin_x = 50.0;
    v.origin_y = 50.0;
    return v;
}

ImageDescriptor image(int width, int height)
{
    ImageDescriptor d;
    d.width = d.frame_width = width;
    d.height = d.frame_height = height;
    d.bits = 32;
    d.valid = true;
    return d;
}

RotatorFrame frame_of(const RetroTwirlValues& values, int width = 100, int height = 100)
{
    const ImageDescriptor source = image(width, height);
    return RotatorFrame(completed(retro_twirl_settings(values, source, source)), width, height);
}

void expect_cast(const RotatorFrame& frame, double sx, double sy, double u, double v)
{
    SCOPED_TRACE(::testing::Message() << "sample " << sx << "," << sy);
    RotatorHit hit;
    ASSERT_TRUE(frame.cast(sx, sy, hit));
    EXPECT_NEAR(hit.u, u, tolerance);
    EXPECT_NEAR(hit.v, v, tolerance);
}

TEST(RotatorFrame, AFacingPlaneShowsThePictureAtItsSizeCentredOnTheOrigin)
{
    const RotatorFrame frame = frame_of(centred_values());
    EXPECT_EQ(frame.normal().x, 0.0);
    EXPECT_EQ(frame.normal().y, 0.0);
    EXPECT_EQ(frame.normal().z, 1.0);
    expect_cast(frame, 50.0, 50.0, 50.0, 50.0);
    expect_cast(frame, 51.0, 50.0, 50.0 + 4.0 / 3.0, 50.0);
    expect_cast(frame, 50.0, 51.0, 50.0, 50.0 + 4.0 / 3.0);
    // Every sample of a 100 x 100 output hits, in the image's plane.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            RotatorHit hit;
            ASSERT_TRUE(frame.map(x, y, hit)) << x << "," << y;
            ASSERT_EQ(hit.t, 0.0);
            ASSERT_TRUE(hit.u >= 0.0 && hit.u < 100.0 && hit.v >= 0.0 && hit.v < 100.0);
        }
}

TEST(RotatorFrame, SizeOrientationAndOffsetsMoveTheSampleAsTheParametersSay)
{
    struct Case {
        const char* what;
        void (*change)(RetroTwirlValues&);
        double sx, sy, u, v;
    } cases[] = {
        {"size 1 keeps every position", [](RetroTwirlValues& v) { v.size = 1.0; }, 13.0, 87.0,
         13.0, 87.0},
        {"size 1, fractional position", [](RetroTwirlValues& v) { v.size = 1.0; }, 70.25, 3.5,
         70.25, 3.5},
        {"orientation 90, right", [](RetroTwirlValues& v) { v.orientation = 90.0; }, 51.0, 50.0,
         50.0, 50.0 - 4.0 / 3.0},
        {"orientation 90, below", [](RetroTwirlValues& v) { v.orientation = 90.0; }, 50.0, 51.0,
         50.0 + 4.0 / 3.0, 50.0},
        {"size -0.75 turns half a turn", [](RetroTwirlValues& v) { v.size = -0.75; }, 51.0, 50.0,
         50.0 - 4.0 / 3.0, 50.0},
        {"rotation offset y at orientation 0",
         [](RetroTwirlValues& v) { v.rotation_offset_y = 0.1; }, 50.0, 50.0, 50.0, 30.0},
        {"rotation offset x at orientation 0",
         [](RetroTwirlValues& v) { v.rotation_offset_x = 0.1; }, 50.0, 50.0, 50.0, 50.0},
        {"origin offset x", [](RetroTwirlValues& v) { v.origin_offset_x = 0.25; }, 60.0, 50.0,
         75.0 + 40.0 / 3.0, 50.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RetroTwirlValues values = centred_values();
        c.change(values);
        expect_cast(frame_of(values), c.sx, c.sy, c.u, c.v);
    }
}

// Unturned at "size" 1 and 0.5 every pixel centre maps onto a whole position, but the cast forms
// it from terms of hundreds of pixels and of cos(pi/2) times a coordinate: unsnapped, the first
// column and row of a 1920 x 1080 frame come out about 1e-13 below 0 and fold to the opposite
// edge, and inner positions a hair below a whole number start their bilinear sample one pixel
// early. Every position must be the whole number, through map and through map_columns' lanes.
TEST(RotatorFrame, UnturnedPixelCentresMapOntoWholePositionsExactly)
{
    struct Case {
        int width, height;
        double size;
    } cases[] = {{1920, 1080, 1.0}, {1920, 1080, 0.5}, {64, 48, 1.0}, {64, 48, 0.5},
                 {30, 20, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", size " << c.size);
        RetroTwirlValues values;
        values.origin_x = 0.5 * c.width;
        values.origin_y = 0.5 * c.height;
        values.size = c.size;
        const RotatorFrame frame = frame_of(values, c.width, c.height);
        // size 1: (x, y) itself; size 0.5: twice as far from the centre, repeated.
        const int scale = c.size == 1.0 ? 1 : 2;
        auto expected = [scale](int p, int length) {
            const int unfolded = scale * (p - length / 2) + length / 2;
            return double((unfolded % length + length) % length);
        };
        std::vector<double> sx(c.width);
        for (int x = 0; x < c.width; ++x)
            sx[x] = x;
        RotatorColumns columns;
        RotatorSamples run;
        for (int y = 0; y < c.height; ++y) {
            const RotatorFrame::Row row = frame.row(y);
            const double v = expected(y, c.height);
            for (int x = 0; x < c.width; ++x) {
                RotatorHit hit;
                ASSERT_TRUE(frame.map(row, x, hit)) << x << "," << y;
                ASSERT_EQ(hit.u, expected(x, c.width)) << x << "," << y;
                ASSERT_EQ(hit.v, v) << x << "," << y;
            }
            for (int first = 0; first < c.width; first += rotator_column_block) {
                const int count = std::min(rotator_column_block, c.width - first);
                frame.set_columns(sx.data() + first, count, columns);
                frame.map_columns(row, columns, count, run);
                for (int k = 0; k < count; ++k) {
                    ASSERT_NE(run.hit[k], 0);
                    ASSERT_EQ(run.u[k], expected(first + k, c.width)) << first + k << "," << y;
                    ASSERT_EQ(run.v[k], v) << first + k << "," << y;
                }
            }
        }
    }
}

TEST(RotatorFrame, ATiltedPlaneRecedesAboveTheOriginAndComesCloserBelowIt)
{
    RetroTwirlValues values = centred_values();
    values.plane = 60.0;
    const RotatorFrame frame = frame_of(values);
    EXPECT_EQ(frame.normal().x, 0.0);
    EXPECT_NEAR(frame.normal().y, std::sin(60.0 * M_PI / 180.0), 1e-12);
    EXPECT_NEAR(frame.normal().z, 0.5, 1e-12);

    RotatorHit hit;
    ASSERT_TRUE(frame.cast(30.0, 50.0, hit));  // the origin's row stays in the image
    EXPECT_EQ(hit.t, 0.0);
    ASSERT_TRUE(frame.cast(50.0, 20.0, hit));
    EXPECT_NEAR(hit.t, -108.166, 1e-3);
    EXPECT_NEAR(hit.v, -116.533, 1e-3);
    ASSERT_TRUE(frame.map(50.0, 20.0, hit));  // folded into the image: repeated
    EXPECT_NEAR(hit.v, 100.0 - 16.533, 1e-3);
    ASSERT_TRUE(frame.cast(50.0, 60.0, hit));
    EXPECT_NEAR(hit.t, 14.763, 1e-3);
    EXPECT_NEAR(hit.v, 72.730, 1e-3);
    EXPECT_FALSE(frame.cast(50.0, 0.0, hit));  // beyond the tiles in y

    // "z axis" 90 tilts about the vertical line through the origin instead.
    values.z_axis = 90.0;
    const RotatorFrame turned = frame_of(values);
    EXPECT_NEAR(turned.normal().x, -std::sin(60.0 * M_PI / 180.0), 1e-12);
    EXPECT_EQ(turned.normal().y, 0.0);
    ASSERT_TRUE(turned.cast(50.0, 10.0, hit));
    EXPECT_EQ(hit.t, 0.0);
    ASSERT_TRUE(turned.cast(20.0, 50.0, hit));
    EXPECT_NEAR(hit.t, 34.194, 1e-3);
}

TEST(RotatorFrame, HitsAtOrPastTheEyeMiss)
{
    // The origin on the top edge and a steep plane: the rows below come up past the eye.
    RetroTwirlValues values = centred_values();
    values.origin_y = 0.0;
    values.plane = 80.0;
    const RotatorFrame frame = frame_of(values);
    RotatorHit hit;
    EXPECT_TRUE(frame.cast(50.0, 0.0, hit));
    for (double row : {60.0, 80.0, 100.0})
        EXPECT_FALSE(frame.cast(50.0, row, hit)) << row;
    // A plane on its edge: the rays run along it or meet it at the eye.
    values = centred_values();
    values.plane = 90.0;
    const RotatorFrame edge = frame_of(values);
    for (int y = 0; y < 100; y += 7)
        for (int x = 0; x < 100; x += 7) {
            if (edge.cast(x, y, hit)) {
                EXPECT_TRUE(std::isfinite(hit.u) && std::isfinite(hit.v));
                EXPECT_LT(hit.t, 100.0 / 1.01);
            }
        }
}

TEST(RotatorFrame, TheTileTestBoundsTheRepeatedAreaAndRejectsNaN)
{
    RotatorHit hit;
    // "repeat x" -0.5: nothing passes.
    RetroTwirlValues none = centred_values();
    none.repeat_x = -0.5;
    const RotatorFrame empty = frame_of(none);
    for (int y = -20; y < 120; y += 3)
        for (int x = -20; x < 120; x += 3)
            ASSERT_FALSE(empty.map(x, y, hit)) << x << "," << y;

    // "repeat x" 0: only the central copy, 0 <= U < W, its first column included.
    RetroTwirlValues central = centred_values();
    central.repeat_x = 0.0;
    central.size = 1.0;
    const RotatorFrame copy = frame_of(central);
    EXPECT_FALSE(copy.cast(-0.001, 50.0, hit));
    EXPECT_TRUE(copy.cast(0.0, 50.0, hit));
    EXPECT_TRUE(copy.cast(0.001, 50.0, hit));
    EXPECT_TRUE(copy.cast(99.999, 50.0, hit));
    EXPECT_FALSE(copy.cast(100.0, 50.0, hit));

    // "size" 0 makes the scale infinite: the origin's own sample becomes NaN (0 x infinity) and
    // misses like every other one.
    RetroTwirlValues zero = centred_values();
    zero.size = 0.0;
    const RotatorFrame infinite = frame_of(zero);
    EXPECT_FALSE(infinite.cast(50.0, 50.0, hit));
    for (int y = 0; y < 100; y += 9)
        for (int x = 0; x < 100; x += 9)
            EXPECT_FALSE(infinite.map(x, y, hit)) << x << "," << y;
}

TEST(RotatorFrame, AspectAndInverseSizeAreBounded)
{
    struct Aspect {
        double aspect, x, y;
    } aspects[] = {{0.0, 1.0, 1.0},   {0.5, 0.5, 2.0},     {-0.5, 2.0, 0.5},
                   {1.0, 0.001, 1000.0}, {-1.0, 1000.0, 0.001}};
    for (const Aspect& a : aspects) {
        SCOPED_TRACE(a.aspect);
        RetroTwirlValues values = centred_values();
        values.aspect = a.aspect;
        const RotatorFrame frame = frame_of(values);
        EXPECT_NEAR(frame.stretch_x(), a.x, 1e-12);
        EXPECT_NEAR(frame.stretch_y(), a.y, 1e-9);
    }
    struct Size {
        double size, inverse;
    } sizes[] = {{0.75, 1.0 / 0.75}, {1e7, 1e-5}, {-1e7, 1e-5}, {1e5, 1e-5},
                 {std::numeric_limits<double>::infinity(), 1e-5},
                 {0.0, std::numeric_limits<double>::infinity()},
                 {std::numeric_limits<double>::quiet_NaN(), 1e-5}};
    for (const Size& s : sizes) {
        SCOPED_TRACE(s.size);
        RetroTwirlValues values = centred_values();
        values.size = s.size;
        EXPECT_EQ(frame_of(values).inverse_size(), s.inverse);
    }
}

TEST(RotatorFrame, AMappedImageWithoutPixelsMissesEverywhere)
{
    for (const auto& size : {std::pair<int, int>{0, 100}, {100, 0}, {0, 0}}) {
        const RotatorFrame frame = frame_of(centred_values(), size.first, size.second);
        EXPECT_TRUE(frame.empty());
        RotatorHit hit;
        EXPECT_FALSE(frame.map(0.0, 0.0, hit));
        EXPECT_FALSE(frame.map(50.0, 50.0, hit));
    }
    EXPECT_FALSE(frame_of(centred_values(), 1, 1).empty());
}

// map_columns casts four samples at a time in vector lanes from the column terms set_columns
// forms; every sample must come out as map gives it alone, to the bit: on settings that hit,
// miss beyond the horizon and the tiles, fold by every mode and divide by zero (size 0), for
// blocks of every length (the lanes' padding included), on rows across the frame and beyond it,
// and on made-up positions of NaN, infinities and huge values.
TEST(RotatorFrame, MapColumnsMapsEverySampleAsMapDoesToTheBit)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<RetroTwirlValues> cases(1, centred_values());
    RetroTwirlValues v = centred_values();
    v.plane = 75.0;
    v.z_axis = 30.0;
    v.orientation = 21.0;
    v.shear_strength = 0.4;
    v.shear_axis = 12.0;
    v.aspect = 0.35;
    v.size = 0.3;
    v.repeat_x = 0.7;
    v.outside_x = 2;
    v.outside_y = 1;
    cases.push_back(v);
    v = centred_values();
    v.size = 0.0;
    v.rotation_offset_x = 0.25;
    cases.push_back(v);
    v = centred_values();
    v.plane = -89.0;
    v.size = -2.5;
    v.origin_offset_y = 0.4;
    v.outside_x = 1;
    v.outside_y = 2;
    cases.push_back(v);
    v = centred_values();
    v.size = 0.5;  // whole positions, snapped
    cases.push_back(v);

    const double special[] = {0.0, -0.0, 50.0, 1e300, -1e300, inf, -inf, std::nan("")};
    std::vector<double> sx;
    for (int k = 0; k < rotator_column_block; ++k)
        sx.push_back(k < 8 ? special[k] : -30.0 + 2.7 * k);
    std::vector<double> whole(rotator_column_block);
    for (int k = 0; k < rotator_column_block; ++k)
        whole[k] = k + 18;
    std::vector<double> rows = {-20.0, 0.0, 13.0, 40.0, 79.0, 130.0, 1e300, -inf, std::nan("")};
    for (const RetroTwirlValues& values : cases) {
        for (const int width : {100, 0}) {
            const RotatorFrame frame = frame_of(values, width, 80);
            for (const std::vector<double>* columns_x : {&sx, &whole}) {
                for (int count : {1, 2, 3, 4, 5, 7, 63, 64}) {
                    RotatorColumns columns;
                    frame.set_columns(columns_x->data(), count, columns);
                    for (double sy : rows) {
                        const RotatorFrame::Row row = frame.row(sy);
                        RotatorSamples samples;
                        frame.map_columns(row, columns, count, samples);
                        for (int k = 0; k < count; ++k) {
                            SCOPED_TRACE(::testing::Message() << "width " << width << ", row "
                                                              << sy << ", " << count
                                                              << " columns, column " << k);
                            RotatorHit alone;
                            const bool hit = frame.map(row, (*columns_x)[k], alone);
                            ASSERT_EQ(samples.hit[k], hit ? -1 : 0);
                            // A miss reads as position (0, 0), depth 0.
                            const RotatorHit mapped{samples.u[k], samples.v[k], samples.t[k]};
                            const RotatorHit expected = hit ? alone : RotatorHit{};
                            EXPECT_EQ(std::memcmp(&mapped, &expected, sizeof mapped), 0);
                        }
                    }
                }
            }
        }
    }
}

}  // namespace
