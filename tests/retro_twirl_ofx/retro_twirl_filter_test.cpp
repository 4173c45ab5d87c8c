// RetroTwirlFilter on a host-less FakeHost: the outside colour and its premultiplication, the
// coverage and falloff blends, the bilinear sample at the last column and row, stopping on an
// abort inside a row, and the same bits on any number of workers.

#include "retro_twirl_ofx/retro_twirl_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "retro_twirl_ofx/retro_twirl_render.h"
#include "tests/common/fake_host.h"
#include "tests/imaging/test_images.h"

namespace {

// The output starts as this marker, so a pixel the filter did not write shows.
template <class Pixel>
Pixel stale()
{
    return make_pixel<Pixel>(7, 7, 7, 7);
}

// Settings of a frame whose source and output both have their corner at the frame's origin.
RetroTwirlSettings settings_for(const RetroTwirlValues& values, double render_scale = 1.0)
{
    ImageDescriptor frame;
    frame.render_scale_x = frame.render_scale_y = render_scale;
    return retro_twirl_settings(values, frame, frame);
}

// An output view placed at (x, y) of the shared frame.
template <class Pixel>
PixelArray<Pixel> placed(TestImage<Pixel>& image, int x, int y, bool premultiplied)
{
    PixelArray<Pixel> view = image.view(premultiplied);
    view.x = x;
    view.y = y;
    return view;
}

template <class Pixel>
int run(FakeHost& host, TestImage<Pixel>& source, PixelArray<Pixel> output,
        const RetroTwirlSettings& settings)
{
    return RetroTwirlFilter<Pixel>(host, source.view(), output, settings).render(0, 1);
}

template <class Pixel>
double value(const Pixel& p, int channel)
{
    const double c[4] = {double(p.r), double(p.g), double(p.b), double(p.a)};
    return c[channel];
}

template <class Pixel>
double code_tolerance()
{
    return Pixel::max_value == 1 ? 1e-6 : 1.0;
}

template <class Pixel>
class RetroTwirlFilterTest : public ::testing::Test {};
using AllDepths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
TYPED_TEST_SUITE(RetroTwirlFilterTest, AllDepths);

TYPED_TEST(RetroTwirlFilterTest, EveryMissShowsTheOutsideColourPremultipliedWhenTheOutputIs)
{
    using Pixel = TypeParam;
    const double max = Pixel::max_value;
    struct Case {
        double colour[4];  // red, green, blue, alpha
        bool premultiplied;
        double expected[4];  // channel units, before the store
    } cases[] = {
        {{0, 0, 0, 1}, true, {0, 0, 0, max}},
        {{0, 0, 0, 1}, false, {0, 0, 0, max}},
        {{1, 0, 0, 0.5}, true, {0.5 * max, 0, 0, 0.5 * max}},
        {{1, 0, 0, 0.5}, false, {max, 0, 0, 0.5 * max}},
        {{0.25, 0.5, 1, 0}, true, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "colour " << c.colour[0] << "," << c.colour[3]
                                          << " premultiplied " << c.premultiplied);
        RetroTwirlValues values;
        values.repeat_x = -0.5;  // nothing passes the tile test
        for (int k = 0; k < 4; ++k)
            values.outside_color[k] = c.colour[k];
        values.antialias = 2;
        FakeHost host(3);
        TestImage<Pixel> source(5, 4, make_pixel<Pixel>(max, max, max, max),
                                ::RowOrder::bottom_up);
        TestImage<Pixel> output(6, 5, stale<Pixel>(), ::RowOrder::bottom_up);
        ASSERT_EQ(run(host, source, placed(output, 0, 0, c.premultiplied), settings_for(values)),
                  host.status_ok());
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 6; ++x)
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(value(output.at(x, y), k),
                              value(make_pixel<Pixel>(c.expected[0], c.expected[1],
                                                      c.expected[2], c.expected[3]),
                                    k))
                        << x << "," << y << " channel " << k;
    }
}

TEST(RetroTwirlFilter, IntegerStoresClampAnOutsideColourBeyondFullScale)
{
    RetroTwirlValues values;
    values.repeat_y = -0.5;
    values.outside_color[0] = 2.0;
    values.outside_color[1] = -1.0;
    values.outside_color[2] = 0.5;
    values.outside_color[3] = 3.0;
    FakeHost host(2);
    TestImage<Pixel8> source(3, 3, make_pixel<Pixel8>(9, 9, 9, 9), ::RowOrder::bottom_up);
    TestImage<Pixel8> output(2, 2, stale<Pixel8>(), ::RowOrder::bottom_up);
    ASSERT_EQ(run(host, source, placed(output, 0, 0, false), settings_for(values)), 0);
    // 510, -255, 127.5 and 765 would wrap to 254, 1, 127 and 253 in eight bits.
    EXPECT_EQ(output.at(1, 1).r, 255);
    EXPECT_EQ(output.at(1, 1).g, 0);
    EXPECT_EQ(output.at(1, 1).b, 127);
    EXPECT_EQ(output.at(1, 1).a, 255);

    TestImage<Pixel16> source16(3, 3, make_pixel<Pixel16>(9, 9, 9, 9), ::RowOrder::bottom_up);
    TestImage<Pixel16> output16(2, 2, stale<Pixel16>(), ::RowOrder::bottom_up);
    ASSERT_EQ(run(host, source16, placed(output16, 0, 0, true), settings_for(values)), 0);
    EXPECT_EQ(output16.at(0, 0).r, 65535);  // 2 x 3 x 65535 before the clamp
    EXPECT_EQ(output16.at(0, 0).g, 0);
}

TYPED_TEST(RetroTwirlFilterTest, EdgePixelsBlendWithTheOutsideColourByTheirCoverage)
{
    using Pixel = TypeParam;
    const double max = Pixel::max_value;
    // A 4 x 4 picture at its own size, only its central copy: output pixel (0, 0) sees one of
    // its four sub-samples (at +0.25, +0.25) hit, (1, 0) two, (1, 1) all four; the pixels left
    // of and above the picture none.
    RetroTwirlValues values;
    values.origin_x = 2.0;
    values.origin_y = 2.0;
    values.size = 1.0;
    values.repeat_x = 0.0;
    values.repeat_y = 0.0;
    values.antialias = 2;
    values.outside_color[0] = 0.2;  // O = (0.2, 0, 0, 1)
    const double colour[4] = {0.6 * max, 0.4 * max, 0.2 * max, max};
    const double outside[4] = {0.2 * max, 0, 0, max};
    FakeHost host(2);
    TestImage<Pixel> source(4, 4, make_pixel<Pixel>(colour[0], colour[1], colour[2], colour[3]),
                            ::RowOrder::bottom_up);
    TestImage<Pixel> output(3, 3, stale<Pixel>(), ::RowOrder::bottom_up);
    // The output's corner one pixel up and left of the picture's.
    ASSERT_EQ(run(host, source, placed(output, -1, -1, false), settings_for(values)), 0);
    struct Expect {
        int x, y;
        double coverage;
    } expects[] = {{0, 0, 0.0}, {2, 0, 0.0}, {0, 2, 0.0}, {1, 1, 0.25}, {2, 1, 0.5}, {1, 2, 0.5},
                   {2, 2, 1.0}};
    for (const Expect& e : expects)
        for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(::testing::Message() << e.x << "," << e.y << " channel " << k);
            const double expected = (colour[k] - outside[k]) * e.coverage + outside[k];
            EXPECT_NEAR(value(output.at(e.x, e.y), k), expected, code_tolerance<Pixel>());
        }
}

TEST(RetroTwirlFilter, FalloffFadesTheMeanTowardsTheOutsideColourByTheMeanDepth)
{
    // A uniform picture on a plane tilted back by 60 degrees; O opaque black. The sample at
    // (50, 20) lies about 108 scaled pixels behind the image.
    RetroTwirlValues tilted;
    tilted.origin_x = 50.0;
    tilted.origin_y = 50.0;
    tilted.plane = 60.0;
    RotatorHit hit;
    ASSERT_TRUE(RotatorFrame(completed(settings_for(tilted)), 100, 100).map(50.0, 20.0, hit));
    const double depth = -hit.t;
    ASSERT_NEAR(depth, 108.166, 1e-3);

    const float grey = 0.75f;
    struct Case {
        const char* what;
        double falloff, curve, factor;
    } cases[] = {
        {"no falloff", 0.0, 1.5, 1.0},
        {"flat curve", 0.2, 0.0, 1.0},
        {"a tenth of the way: 0.9^1.5", 0.1 / (0.005 * depth), 1.5, std::pow(0.9, 1.5)},
        {"linear curve", 0.1 / (0.005 * depth), 1.0, 0.9},
        {"past the full fade", 2.0, 1.5, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RetroTwirlValues values = tilted;
        values.distance_falloff = c.falloff;
        values.falloff_curve = c.curve;
        FakeHost host(1);
        TestImage<PixelFloat> source(100, 100, make_pixel<PixelFloat>(grey, grey, grey, 1.0f),
                                     ::RowOrder::bottom_up);
        TestImage<PixelFloat> output(1, 1, stale<PixelFloat>(), ::RowOrder::bottom_up);
        ASSERT_EQ(run(host, source, placed(output, 50, 20, true), settings_for(values)), 0);
        EXPECT_NEAR(output.at(0, 0).r, grey * c.factor, 1e-6);
        EXPECT_EQ(output.at(0, 0).a, 1.0f);
    }

    // Facing the camera every depth is 0: nothing fades, whatever the falloff.
    RetroTwirlValues facing;
    facing.origin_x = 50.0;
    facing.origin_y = 50.0;
    facing.distance_falloff = 2.0;
    FakeHost host(1);
    TestImage<PixelFloat> source(100, 100, make_pixel<PixelFloat>(grey, grey, grey, 1.0f),
                                 ::RowOrder::bottom_up);
    TestImage<PixelFloat> output(1, 1, stale<PixelFloat>(), ::RowOrder::bottom_up);
    ASSERT_EQ(run(host, source, placed(output, 10, 90, true), settings_for(facing)), 0);
    EXPECT_EQ(output.at(0, 0).r, grey);
}

TEST(RetroTwirlFilter, TheLastColumnAndRowReuseThemselvesInsteadOfWrapping)
{
    // Column 0 and row 0 white, the rest black; "repeated image". Half a pixel to the right of
    // the last column (and below the last row) the sample must stay black: wrapping would mix
    // in half of the white edge.
    const int w = 100;
    const int h = 40;
    TestImage<PixelFloat> source(w, h, make_pixel<PixelFloat>(0, 0, 0, 1), ::RowOrder::bottom_up);
    for (int x = 0; x < w; ++x)
        source.at(x, 0) = make_pixel<PixelFloat>(1, 1, 1, 1);
    for (int y = 0; y < h; ++y)
        source.at(0, y) = make_pixel<PixelFloat>(1, 1, 1, 1);
    RetroTwirlValues values;
    values.origin_x = w / 2;
    values.origin_y = h / 2;
    values.size = 1.0;
    values.origin_offset_x = 0.5 / w;  // U = column + 0.5, V = row + 0.5
    values.origin_offset_y = 0.5 / h;
    FakeHost host(2);
    TestImage<PixelFloat> output(w, h, stale<PixelFloat>(), ::RowOrder::bottom_up);
    ASSERT_EQ(run(host, source, placed(output, 0, 0, true), settings_for(values)), 0);
    EXPECT_EQ(output.at(w - 1, 10).r, 0.0f);   // u = 99.5
    EXPECT_EQ(output.at(30, h - 1).r, 0.0f);   // v = 39.5
    EXPECT_EQ(output.at(w - 1, h - 1).r, 0.0f);
    EXPECT_NEAR(output.at(0, 10).r, 0.5f, 1e-6);  // between the white column and the next
}

TEST(RetroTwirlFilter, AMappedImageWithoutPixelsGivesTheOutsideColour)
{
    RetroTwirlValues values;
    values.outside_color[1] = 1.0;
    const RetroTwirlSettings settings = settings_for(values);
    FakeHost host(2);
    TestImage<Pixel8> output(4, 3, stale<Pixel8>(), ::RowOrder::bottom_up);
    // A view that is not valid (no data) and views of zero width or height.
    TestImage<Pixel8> wide(5, 1, make_pixel<Pixel8>(200, 0, 0, 255), ::RowOrder::bottom_up);
    PixelArray<Pixel8> views[3] = {PixelArray<Pixel8>{}, wide.view(), wide.view()};
    views[0].width = 5;
    views[0].height = 5;
    views[1].height = 0;
    views[2].width = 0;
    for (const PixelArray<Pixel8>& mapped : views) {
        ASSERT_EQ(RetroTwirlFilter<Pixel8>(host, mapped, placed(output, 0, 0, false), settings)
                      .render(0, 1),
                  0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                EXPECT_EQ(output.at(x, y).r, 0);
                EXPECT_EQ(output.at(x, y).g, 255);
                EXPECT_EQ(output.at(x, y).a, 255);
            }
    }
}

TEST(RetroTwirlFilter, AnAbortStopsTheFrameInsideAPixelOfAMillionSubSamples)
{
    RetroTwirlValues values;
    values.antialias = 999;
    const RetroTwirlSettings settings = settings_for(values);
    TestImage<PixelFloat> source(8, 8, make_pixel<PixelFloat>(1, 1, 1, 1), ::RowOrder::bottom_up);
    TestImage<PixelFloat> output(3, 1, stale<PixelFloat>(), ::RowOrder::bottom_up);
    FakeHost host(1);
    host.abort_at_progress(2);
    EXPECT_EQ(run(host, source, placed(output, 0, 0, true), settings), FakeHost::status_abort);
    // The host was asked twice inside the first pixel; nothing was written.
    EXPECT_EQ(host.progress_calls(), 2);
    for (int x = 0; x < 3; ++x)
        EXPECT_EQ(output.at(x, 0).r, stale<PixelFloat>().r) << x;

    // Not aborted, the host hears from the row at least once every 2^16 sub-samples.
    RetroTwirlValues fewer;
    fewer.antialias = 300;
    FakeHost counting(1);
    TestImage<PixelFloat> row(2, 1, stale<PixelFloat>(), ::RowOrder::bottom_up);
    ASSERT_EQ(run(counting, source, placed(row, 0, 0, true), settings_for(fewer)), 0);
    EXPECT_GE(counting.progress_calls(), 2 * 300 * 300 / (1 << 16) + 1);
    EXPECT_NEAR(row.at(1, 0).r, 1.0f, 1e-6);
}

TEST(RetroTwirlFilter, EveryRowIsReportedOnceAndEmptyOutputsSucceed)
{
    RetroTwirlValues values;
    TestImage<Pixel8> source(6, 6, make_pixel<Pixel8>(1, 2, 3, 4), ::RowOrder::bottom_up);
    FakeHost host(4);
    host.record_progress(true);
    TestImage<Pixel8> output(5, 10, stale<Pixel8>(), ::RowOrder::bottom_up);
    ASSERT_EQ(RetroTwirlFilter<Pixel8>(host, source.view(), placed(output, 0, 0, false),
                                       settings_for(values))
                  .render(2, 3),
              0);
    std::vector<int> seen(10, 0);
    for (const FakeHost::ProgressCall& call : host.progress_record()) {
        EXPECT_EQ(call.total, 30);
        ASSERT_TRUE(call.done >= 20 && call.done < 30) << call.done;
        ++seen[std::size_t(call.done - 20)];
    }
    for (int row = 0; row < 10; ++row)
        EXPECT_EQ(seen[std::size_t(row)], 1) << row;

    FakeHost quiet(4);
    for (const auto& size : {std::pair<int, int>{0, 4}, {4, 0}}) {
        TestImage<Pixel8> empty(size.first, size.second, stale<Pixel8>(), ::RowOrder::bottom_up);
        PixelArray<Pixel8> view = empty.view();
        EXPECT_EQ(run(quiet, source, view, settings_for(values)), 0);
    }
    EXPECT_EQ(quiet.progress_calls(), 0);
}

TEST(RetroTwirlFilter, AnyNumberOfWorkersGivesTheSameBits)
{
    // Everything at once: tilt, turn, shear, aspect, offsets, sub-samples, the three outside
    // modes and a picture of another size than the output.
    RetroTwirlValues values;
    values.origin_x = 15.3;
    values.origin_y = 9.8;
    values.orientation = 33.0;
    values.size = 0.6;
    values.repeat_x = 1.5;
    values.repeat_y = 2.0;
    values.plane = 35.0;
    values.z_axis = 20.0;
    values.shear_axis = 10.0;
    values.shear_strength = 0.3;
    values.aspect = 0.2;
    values.origin_offset_x = 0.1;
    values.rotation_offset_y = -0.2;
    values.antialias = 3;
    values.outside_color[2] = 0.5;
    TestImage<Pixel16> source(29, 17, {}, ::RowOrder::bottom_up);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 29; ++x)
            source.at(x, y) = make_pixel<Pixel16>(x * 2000, y * 3000, (x * y * 97) % 65536, 65535);
    for (int outside = 1; outside <= 3; ++outside) {
        SCOPED_TRACE(outside);
        values.outside_x = outside;
        values.outside_y = 4 - outside;
        std::vector<std::vector<Pixel16>> results;
        for (int workers : {1, 2, 8, 8}) {
            FakeHost host(workers);
            TestImage<Pixel16> output(37, 23, stale<Pixel16>(), ::RowOrder::bottom_up);
            ASSERT_EQ(run(host, source, placed(output, -3, 2, true), settings_for(values)), 0);
            std::vector<Pixel16> pixels;
            for (int y = 0; y < 23; ++y)
                for (int x = 0; x < 37; ++x)
                    pixels.push_back(output.at(x, y));
            results.push_back(pixels);
        }
        for (std::size_t r = 1; r < results.size(); ++r)
            EXPECT_EQ(std::memcmp(results[0].data(), results[r].data(),
                                  results[0].size() * sizeof(Pixel16)),
                      0)
                << "run " << r;
    }
}

// The filter as a plain loop over every pixel and every sub-sample in order, one channel at a
// time: each sample cast alone (RotatorFrame::map), read bilinearly, summed, faded and blended as
// the filter's header writes it.
template <class Pixel>
std::vector<Pixel> plain_loop(const PixelArray<Pixel>& source, const PixelArray<Pixel>& output,
                              const RetroTwirlSettings& settings)
{
    using Arith = ArithPixelOf<Pixel>;
    const RetroTwirlSettings s = completed(settings);
    const RotatorFrame frame(s, source.width, source.height);
    double o[4] = {s.outside_color.r * Arith::full_scale, s.outside_color.g * Arith::full_scale,
                   s.outside_color.b * Arith::full_scale, s.outside_alpha * Arith::full_scale};
    if (output.premultiplied) {
        const double f = o[3] * Arith::inverse_full_scale;
        for (int k = 0; k < 3; ++k)
            o[k] = o[k] * f;
    }
    const int n = s.antialias;
    const double step = 1.0 / n;
    const double off = 0.5 * step - 0.5;
    std::vector<Pixel> pixels;
    for (int r = 0; r < output.height; ++r)
        for (int k = 0; k < output.width; ++k) {
            const double X = double(k + output.x - s.frame_x);
            const double Y = double(r + output.y - s.frame_y);
            double sum[4] = {0, 0, 0, 0};
            double depth = 0.0;
            int hits = 0;
            for (int i = 0; i < n; ++i)
                for (int j = 0; j < n; ++j) {
                    RotatorHit hit;
                    if (!frame.map(j * step + (X + off), (Y + off) + i * step, hit))
                        continue;
                    depth = depth + hit.t;
                    ++hits;
                    const int x0 = int(hit.u);
                    const int y0 = int(hit.v);
                    const double fx = hit.u - x0;
                    const double fy = hit.v - y0;
                    const int x1 = x0 == source.width - 1 ? x0 : x0 + 1;
                    const int y1 = y0 == source.height - 1 ? y0 : y0 + 1;
                    for (int c = 0; c < 4; ++c)
                        sum[c] = (((value(source.pixel(x1, y1), c) * (fy * fx) +
                                    value(source.pixel(x0, y1), c) * (fy * (1.0 - fx))) +
                                   sum[c]) +
                                  value(source.pixel(x0, y0), c) * ((1.0 - fy) * (1.0 - fx))) +
                                 value(source.pixel(x1, y0), c) * ((1.0 - fy) * fx);
                }
            double faded[4] = {0, 0, 0, 0};
            if (hits > 0) {
                double e = (-s.falloff / hits) * depth;
                e = e > 0.0 ? e : 0.0;
                e = e < 1.0 ? e : 1.0;
                const double g = e == 0.0 ? 1.0 : std::pow(1.0 - e, s.falloff_curve);
                for (int c = 0; c < 4; ++c)
                    faded[c] = (sum[c] * (1.0 / hits) - o[c]) * g + o[c];
            }
            const double coverage = double(hits) / double(n * n);
            Arith out;
            out.r = (faded[0] - o[0]) * coverage + o[0];
            out.g = (faded[1] - o[1]) * coverage + o[1];
            out.b = (faded[2] - o[2]) * coverage + o[2];
            out.a = (faded[3] - o[3]) * coverage + o[3];
            Pixel p;
            store_pixel(p, out);
            pixels.push_back(p);
        }
    return pixels;
}

// The filter casts a row's samples in blocks and sums many pixels side by side; every pixel must
// still come out with the bits of the plain loop, at every depth, in both builds (the baseline
// and the one this processor runs), for sub-sample counts that fill a block evenly or not at all
// (a pixel of more than 64 sub-samples across takes several blocks), on a tilted, turned and
// sheared plane that fades, misses and folds by every mode, in an output window.
TYPED_TEST(RetroTwirlFilterTest, EveryPixelHasTheBitsOfAPlainLoopInBothBuilds)
{
    using Pixel = TypeParam;
    RetroTwirlValues values;
    values.origin_x = 12.7;
    values.origin_y = 8.2;
    values.orientation = 21.0;
    values.size = 0.45;
    values.repeat_x = 1.2;
    values.repeat_y = 0.7;
    values.plane = 48.0;
    values.z_axis = 15.0;
    values.shear_axis = 30.0;
    values.shear_strength = 0.25;
    values.aspect = -0.15;
    values.distance_falloff = 1.4;
    values.falloff_curve = 2.2;
    values.outside_color[0] = 0.3;
    values.outside_color[3] = 0.6;
    TestImage<Pixel> source(23, 14, {}, ::RowOrder::bottom_up);
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 23; ++x)
            source.at(x, y) = make_pixel<Pixel>((x * 37 + y * 11) % 256 / 255.0 * Pixel::max_value,
                                                (y * 53 + x) % 256 / 255.0 * Pixel::max_value,
                                                (x * y * 7) % 256 / 255.0 * Pixel::max_value,
                                                (200 + x + y) % 256 / 255.0 * Pixel::max_value);
    struct Case {
        int antialias;
        int outside_x, outside_y;
        int width, height;
    } cases[] = {{1, 3, 2, 31, 19}, {2, 2, 1, 31, 19}, {3, 1, 3, 31, 19}, {4, 3, 3, 31, 19},
                 {5, 2, 2, 17, 9},  {9, 1, 2, 17, 9},  {65, 3, 1, 5, 3},   {70, 2, 3, 4, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "antialias " << c.antialias);
        values.antialias = c.antialias;
        values.outside_x = c.outside_x;
        values.outside_y = c.outside_y;
        const RetroTwirlSettings settings = settings_for(values);
        for (bool baseline : {false, true}) {
            SCOPED_TRACE(baseline ? "baseline build" : "this processor's build");
            FakeHost host(3);
            TestImage<Pixel> output(c.width, c.height, stale<Pixel>(), ::RowOrder::bottom_up);
            const PixelArray<Pixel> view = placed(output, -2, 3, true);
            RetroTwirlFilter<Pixel> filter(host, source.view(), view, settings);
            if (baseline)
                filter.take_baseline_build();
            ASSERT_EQ(filter.render(0, 1), host.status_ok());
            const std::vector<Pixel> expected = plain_loop(source.view(), view, settings);
            for (int y = 0; y < c.height; ++y)
                for (int x = 0; x < c.width; ++x)
                    ASSERT_EQ(std::memcmp(&view.pixel(x, y), &expected[y * c.width + x],
                                          sizeof(Pixel)),
                              0)
                        << x << "," << y;
        }
    }
}

// The same comparison on a picture that shows the order of every addition: columns repeat +2^40,
// a small value, -2^40. Unturned at "size" 1 a pixel on a small column reads its left neighbour
// in its left sub-samples and its right one in its right sub-samples with the same weights, so
// its sum adds and cancels 2^40 and keeps the small value's bits only as far as the order of the
// additions lets it: summed in any other order than the plain loop's, its stored float differs.
TEST(RetroTwirlFilter, EveryPixelSumsItsSamplesInThePlainLoopsOrder)
{
    const int w = 30;
    const int h = 4;
    const double huge = std::ldexp(1.0, 40);
    TestImage<PixelFloat> source(w, h, {}, ::RowOrder::bottom_up);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double small = 0.1 + 0.037 * x + 0.011 * y;
            const double c = x % 3 == 0 ? huge : x % 3 == 1 ? small : -huge;
            source.at(x, y) = make_pixel<PixelFloat>(c, -c, small, 1.0);
        }
    RetroTwirlValues values;
    values.origin_x = w / 2;
    values.origin_y = h / 2;
    values.size = 1.0;
    for (int antialias : {2, 4, 6, 66}) {
        SCOPED_TRACE(::testing::Message() << "antialias " << antialias);
        values.antialias = antialias;
        const RetroTwirlSettings settings = settings_for(values);
        for (bool baseline : {false, true}) {
            SCOPED_TRACE(baseline ? "baseline build" : "this processor's build");
            FakeHost host(2);
            TestImage<PixelFloat> output(w, h, stale<PixelFloat>(), ::RowOrder::bottom_up);
            const PixelArray<PixelFloat> view = placed(output, 0, 0, true);
            RetroTwirlFilter<PixelFloat> filter(host, source.view(), view, settings);
            if (baseline)
                filter.take_baseline_build();
            ASSERT_EQ(filter.render(0, 1), host.status_ok());
            const std::vector<PixelFloat> expected = plain_loop(source.view(), view, settings);
            for (int y = 0; y < h; ++y)
                for (int x = 1; x < w - 1; x += 3) {
                    // The sum cancels: what is left is small, and carries the order's rounding.
                    ASSERT_LT(std::fabs(expected[y * w + x].r), 1e3) << x << "," << y;
                    ASSERT_EQ(std::memcmp(&view.pixel(x, y), &expected[y * w + x],
                                          sizeof(PixelFloat)),
                              0)
                        << x << "," << y;
                }
        }
    }
}

}  // namespace
