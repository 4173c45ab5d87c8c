#include "imaging/hsl_range_selection_filter.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/fake_host.h"
#include "tests/imaging/test_images.h"

namespace {

// ---- settings from the block's values ----

TEST(SelectionSettings, FromTheBlocksValuesInFractionsAndTurns)
{
    SelectionValues v;
    v.enable = true;
    v.lightness = SelectionRangeValues{255.0, 51.0, -0.5, 2.0, 180.0};
    v.hue.end = 127.5;
    v.saturation.offset = -90.0;
    const SelectionSettings s = selection_settings(v, false);
    EXPECT_TRUE(s.enabled);
    EXPECT_FALSE(s.selection_only);
    EXPECT_EQ(s.lightness_start, 255.0 * 0.00392156862745098);  // a product, not 255 / 255
    EXPECT_EQ(s.lightness_end, 51.0 * 0.00392156862745098);
    EXPECT_EQ(s.lightness_climax, -0.5);
    EXPECT_EQ(s.lightness_soften, 2.0);
    EXPECT_EQ(s.lightness_offset, 0.5);
    EXPECT_EQ(s.hue_start, 0.0);
    EXPECT_EQ(s.hue_end, 127.5 * 0.00392156862745098);
    EXPECT_EQ(s.saturation_offset, -90.0 * 0.002777777777777778);

    // "selection only" whether or not the selection is enabled.
    v.enable = false;
    const SelectionSettings only = selection_settings(v, true);
    EXPECT_TRUE(only.selection_only);
    EXPECT_FALSE(only.enabled);

    // The highlight bloom's defaults: on, lightness from 200 / 255; its offset display range
    // changes nothing here (255 degrees are 255 / 360 of a turn).
    SelectionValues highlight = selection_defaults(SelectionVariant::highlight);
    highlight.hue.offset = 255.0;
    const SelectionSettings h = selection_settings(highlight, false);
    EXPECT_TRUE(h.enabled);
    EXPECT_EQ(h.lightness_start, 200.0 * 0.00392156862745098);
    EXPECT_EQ(h.hue_offset, 255.0 * 0.002777777777777778);
}

// ---- ranges ----

TEST(SelectionRange, PreparationMovesLoIntoTheFirstTurn)
{
    struct Case {
        const char* what;
        double start, end, offset;
        bool wrap;
        double lo, hi, inverse_width;
    };
    const double big = std::numeric_limits<double>::max();
    const Case cases[] = {
        {"defaults", 0.0, 1.0, 0.0, true, 0.0, 1.00001, 1 / 1.00001},
        {"defaults, float lightness", 0.0, 1.0, 0.0, false, 0.0, 1.0, 1.0},
        {"red on both sides of 0", 0.0, 21.25 / 255, 350.0 / 360, true, 350.0 / 360,
         350.0 / 360 + 1.0 / 12, 12.0},
        {"start above end", 0.5, 0.25, 0.0, true, 0.25, 0.5, 4.0},
        // lo exactly -1 wraps by two turns, to 1.
        {"lo exactly -1", 0.0, 0.25, -1.0, true, 1.0, 1.25, 4.0},
        {"lo -0.5", 0.0, 0.25, -0.5, true, 0.5, 0.75, 4.0},
        {"several turns up", 0.25, 0.5, 3.0, true, 0.25, 0.5, 4.0},
        {"more than a turn", 0.2, 1.9, 0.0, true, 0.2, 1.20001, 1 / 1.00001},
        {"empty", 0.3, 0.3, 0.0, true, 0.3, 0.3, 1.0},
        {"float lightness is a plain interval", 0.5, 1.5, -1.25, false, -0.75, 0.25, 1.0},
        // No integer conversion of the turns: the largest offset stays defined.
        {"largest offset", 0.0, 0.0, big, true, 0.0, 0.0, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SelectionRange r = prepare_selection_range(c.start, c.end, 1.0, 0.0, c.offset, c.wrap);
        EXPECT_NEAR(r.lo, c.lo, 1e-12);
        EXPECT_NEAR(r.hi, c.hi, 1e-12);
        EXPECT_NEAR(r.inverse_width, c.inverse_width, 1e-9);
    }
}

TEST(SelectionRange, UpperEndCountsOnlyForValuesThatDidNotWrap)
{
    // lo 0.5, hi 1.2: values from 0.5 up, and below 0.5 those whose next turn is below 1.2.
    const SelectionRange r = prepare_selection_range(0.5, 1.2, 1.0, 0.0, 0.0, true);
    struct Case {
        double q;
        bool inside;
        double tested;
    };
    const Case cases[] = {
        {0.5, true, 0.5},  {1.0, true, 1.0},   {1.2, true, 1.2},  {1.25, false, 1.25},
        {0.1, true, 1.1},  {0.2, false, 1.2},  {0.4, false, 1.4}, {-0.0, true, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.q);
        double q = c.q;
        EXPECT_EQ(selection_range_contains(r, q), c.inside);
        EXPECT_DOUBLE_EQ(q, c.tested);
    }
    // After lo = -1 wrapped to 1, every value of [0, 1) is tested one turn up: the range's own
    // upper end, 0.25 + 1 = 1.25, is outside.
    const SelectionRange shifted = prepare_selection_range(0.0, 0.25, 1.0, 0.0, -1.0, true);
    for (double q0 : {0.0, 0.1, 0.2499}) {
        double q = q0;
        EXPECT_TRUE(selection_range_contains(shifted, q)) << q0;
    }
    double upper = 0.25;
    EXPECT_FALSE(selection_range_contains(shifted, upper));
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(selection_range_contains(shifted, nan));
}

TEST(SelectionRange, RampRisesToThePeakAndFallsToHi)
{
    struct Case {
        double climax, soften, x, factor;
    };
    const Case cases[] = {
        {-1.0, 1.0, 0.0, 1.0},  {-1.0, 1.0, 1.0, 0.0},   {-1.0, 1.0, 0.25, 0.75},
        {0.0, 2.0, 0.5, 1.0},   {0.0, 2.0, 0.25, 0.25},  {0.0, 2.0, 0.75, 0.25},
        {1.0, 1.0, 0.0, 0.0},   {1.0, 1.0, 1.0, 1.0},    {1.0, 3.0, 0.5, 0.125},
        {0.0, 0.0, 0.1, 1.0},   {0.0, -2.0, 0.1, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "climax " << c.climax << " soften " << c.soften
                                          << " x " << c.x);
        // A range from 0 to 0.5 (inverse width 2), not wrapped.
        const SelectionRange r = prepare_selection_range(0.0, 0.5, c.climax, c.soften, 0.0, false);
        EXPECT_NEAR(selection_range_factor(r, c.x * 0.5), c.factor, 1e-12);
    }
}

TEST(SelectionRange, TheRampBaseStaysWithinZeroAndOneSoNoSoftenGivesNaN)
{
    // Float lightness from 180/255 turned by 200 degrees: lo 1.26, hi 1.56, not wrapped. A
    // lightness of 0.1 is tested one turn up, 1.1, inside (below hi) yet below lo: its ramp base
    // is negative, and soften 2.5 raised it to NaN, which every ray then spread over the frame.
    const SelectionRange above_one =
        prepare_selection_range(180.0 / 255, 1.0, 1.0, 2.5, 200.0 / 360, false);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* what;
        SelectionRange range;
        double q;      // as tested, after any turn up
        double factor;
    };
    const Case cases[] = {
        {"below lo after the turn", above_one, 1.1, 0.0},
        {"at lo", above_one, above_one.lo, 0.0},
        {"at hi", above_one, above_one.hi, 1.0},
        {"climax not a number", prepare_selection_range(0.0, 0.5, nan, 1.5, 0.0, false), 0.2,
         0.0},
        {"climax far below -1", prepare_selection_range(0.0, 0.5, -5.0, 1.5, 0.0, false), 0.0,
         std::pow(1.0 / 3.0, 1.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const double factor = selection_range_factor(c.range, c.q);
        EXPECT_NEAR(factor, c.factor, 1e-12);
        EXPECT_TRUE(factor >= 0.0 && factor <= 1.0) << factor;
    }
    for (double soften : {1.5, 2.0, 2.5, 3.0, 1e300})
        for (double q = 1.0; q < 1.56; q += 0.01) {
            SelectionRange r = above_one;
            r.soften = soften;
            const double factor = selection_range_factor(r, q);
            EXPECT_TRUE(factor >= 0.0 && factor <= 1.0) << "soften " << soften << " q " << q;
        }
}

// ---- the filter ----

template <class Pixel>
using WorkOf = WorkPixelOf<Pixel>;

template <class Pixel>
class SelectionFilterTest : public ::testing::Test {};
using AllDepths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
TYPED_TEST_SUITE(SelectionFilterTest, AllDepths);

// A channel value given as a fraction f of full scale, exact at every depth for the fractions
// used here (multiples of 1/255 at 8 bits scale to exact 16-bit values by 257).
template <class Pixel>
double units(double fraction_of_255)
{
    if (Pixel::max_value == 1)
        return fraction_of_255 / 255.0;
    return fraction_of_255 * (Pixel::max_value / 255);
}

template <class Pixel>
Pixel pixel255(double r, double g, double b, double a)
{
    return make_pixel<Pixel>(units<Pixel>(r), units<Pixel>(g), units<Pixel>(b), units<Pixel>(a));
}

// What the output must hold for a source pixel at weight w: every channel times the alpha
// fraction, then times w (or the grey weight in the "selection only" view), rounded to single.
template <class Pixel>
void expect_weighted(const WorkOf<Pixel>& out, const Pixel& src, double w, bool selection_only)
{
    const double max = Pixel::max_value;
    const double f = double(src.a) * ArithPixelOf<Pixel>::inverse_full_scale;
    const double scale = selection_only ? 1.0 : w;
    if (selection_only) {
        EXPECT_EQ(out.r, static_cast<float>(w * max));
        EXPECT_EQ(out.g, static_cast<float>(w * max));
        EXPECT_EQ(out.b, static_cast<float>(w * max));
    } else {
        EXPECT_EQ(out.r, static_cast<float>(double(src.r) * f * scale));
        EXPECT_EQ(out.g, static_cast<float>(double(src.g) * f * scale));
        EXPECT_EQ(out.b, static_cast<float>(double(src.b) * f * scale));
    }
    EXPECT_EQ(out.a, static_cast<float>(double(src.a) * f * scale));
}

template <class Pixel>
int run_selection(FakeHost& host, TestImage<Pixel>& source, TestImage<WorkOf<Pixel>>& output,
                  TestImage<Pixel>& selection, const SelectionSettings& settings,
                  int selection_x = 0, int selection_y = 0)
{
    PixelArray<Pixel> selection_view = selection.view(false);
    selection_view.x = selection_x;
    selection_view.y = selection_y;
    return select_hsl_range(host, source.view(false), output.view(true), selection_view,
                            settings);
}

TYPED_TEST(SelectionFilterTest, DefaultsSelectEveryPixel)
{
    using Pixel = TypeParam;
    // Colours, greys, alpha 0 and full scale; bottom-up host memory as a host hands it over.
    const Pixel colours[] = {
        pixel255<Pixel>(255, 0, 0, 255),   pixel255<Pixel>(0, 0, 0, 255),
        pixel255<Pixel>(255, 255, 255, 255), pixel255<Pixel>(51, 153, 204, 102),
        pixel255<Pixel>(90, 90, 90, 0),    pixel255<Pixel>(255, 102, 0, 51),
    };
    const int n = sizeof colours / sizeof colours[0];
    TestImage<Pixel> source(n, 2, Pixel{}, RowOrder::bottom_up);
    for (int i = 0; i < n; ++i) {
        source.at(i, 0) = colours[i];
        source.at(i, 1) = colours[n - 1 - i];
    }
    for (bool selection_only : {false, true}) {
        SCOPED_TRACE(selection_only ? "selection only" : "weighted source");
        FakeHost host(3);
        TestImage<WorkOf<Pixel>> output(n, 2);
        SelectionSettings settings;
        settings.enabled = true;
        settings.selection_only = selection_only;
        ASSERT_EQ(run_selection(host, source, output, source, settings), host.status_ok());
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < n; ++i) {
                SCOPED_TRACE(::testing::Message() << "pixel " << i << "," << j);
                expect_weighted(output.at(i, j), source.at(i, j), 1.0, selection_only);
            }
    }
}

// Float light outside [0, 1] is tested as the nearer end of it (light above full scale as full
// scale), so a range that ends at 255 takes the brightest light; NaN lies in no range. The light
// written on is the source's own, never clamped.
TEST(SelectionFilter, FloatRangeTestTakesLightAboveFullScaleAsFullScale)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    SelectionSettings highlight;  // the highlight bloom's range: lightness 200 .. 255
    highlight.enabled = true;
    highlight.lightness_start = 200.0 * selection_per_255;
    SelectionSettings above_one = highlight;  // a float range lying wholly above full scale
    above_one.lightness_start = 1.2;
    above_one.lightness_end = 1.5;
    SelectionSettings ramp = highlight;  // a rising ramp, squared: 1 at full scale
    ramp.lightness_soften = 2.0;
    struct Case {
        const char* what;
        double rgb[3];
        const SelectionSettings* settings;
        double w;
    };
    const Case cases[] = {
        {"white", {1.0, 1.0, 1.0}, &highlight, 1.0},
        {"superwhite grey", {3.94, 3.94, 3.94}, &highlight, 1.0},
        {"superwhite colour (saturation below 0)", {2.0, 1.0, 1.0}, &highlight, 1.0},
        {"infinite grey", {inf, inf, inf}, &highlight, 1.0},
        {"superwhite, rising ramp at full scale", {3.0, 3.0, 3.0}, &ramp, 1.0},
        {"grey 0.898, rising ramp", {229.0 / 255, 229.0 / 255, 229.0 / 255}, &ramp,
         std::pow((229.0 / 255 - 200.0 * selection_per_255) / (1.0 - 200.0 * selection_per_255),
                  2.0)},
        {"grey below the range", {0.5, 0.5, 0.5}, &highlight, 0.0},
        {"below zero", {-2.0, -2.0, -2.0}, &highlight, 0.0},
        {"minus infinity", {-inf, -inf, -inf}, &highlight, 0.0},
        {"not a number", {nan, nan, nan}, &highlight, 0.0},
        {"superwhite under a range above full scale", {1.3, 1.3, 1.3}, &above_one, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestImage<PixelFloat> source(1, 1, make_pixel<PixelFloat>(c.rgb[0], c.rgb[1], c.rgb[2], 1.0));
        for (bool selection_only : {false, true}) {
            FakeHost host(1);
            TestImage<WorkOf<PixelFloat>> output(1, 1);
            SelectionSettings settings = *c.settings;
            settings.selection_only = selection_only;
            ASSERT_EQ(run_selection(host, source, output, source, settings), host.status_ok());
            const WorkOf<PixelFloat>& out = output.at(0, 0);
            if (selection_only) {
                EXPECT_NEAR(out.r, c.w, 1e-6);  // the grey's float lightness moves the ramp
            } else if (c.w == 0.0) {
                EXPECT_EQ(out.a, 0.0f);
            } else {
                // The light itself goes on at the weight, superwhite and all.
                // (The work image keeps it finite: infinity is held as the largest float.)
                const float light = std::isinf(c.rgb[1]) ? std::numeric_limits<float>::max()
                                                         : static_cast<float>(c.rgb[1]);
                if (c.w == 1.0)
                    EXPECT_EQ(out.g, light);
                else
                    EXPECT_NEAR(out.g, light * c.w, 1e-6);
                EXPECT_NEAR(out.a, c.w, 1e-6);
            }
        }
    }
}

// For a picture within [0, 1] float and 16 bits select the same pixels; light above full scale
// is selected at float where the 16-bit picture, which holds it as full scale, selects it.
TEST(SelectionFilter, FloatSelectsThe16BitPixelsOfTheSamePicture)
{
    SelectionSettings settings;
    settings.enabled = true;
    settings.lightness_start = 200.0 * selection_per_255;
    settings.selection_only = true;
    // Greys and colours about the range's low end and at full scale, as 16-bit values.
    const int values[] = {0, 30000, 40000, 51000, 51800, 60000, 65534, 65535};
    const int n = sizeof values / sizeof values[0];
    TestImage<Pixel16> source16(n, 3);
    TestImage<PixelFloat> source_float(n + 1, 3);
    for (int i = 0; i < n; ++i) {
        const int v = values[i];
        const int rows[3][3] = {{v, v, v}, {65535, v, v}, {v, 65535, 0}};
        for (int j = 0; j < 3; ++j) {
            source16.at(i, j) = make_pixel<Pixel16>(rows[j][0], rows[j][1], rows[j][2], 65535);
            source_float.at(i, j) = make_pixel<PixelFloat>(
                rows[j][0] / 65535.0, rows[j][1] / 65535.0, rows[j][2] / 65535.0, 1.0);
        }
    }
    // Last column: a grey above full scale, which 16 bits hold as white, over the 16-bit white
    // and the two colours of the column before.
    source_float.at(n, 0) = make_pixel<PixelFloat>(3.94, 3.94, 3.94, 1.0);
    source_float.at(n, 1) = source_float.at(n - 1, 1);
    source_float.at(n, 2) = source_float.at(n - 1, 2);
    FakeHost host(1);
    TestImage<WorkOf<Pixel16>> out16(n, 3);
    TestImage<WorkOf<PixelFloat>> out_float(n + 1, 3);
    ASSERT_EQ(run_selection(host, source16, out16, source16, settings), host.status_ok());
    ASSERT_EQ(run_selection(host, source_float, out_float, source_float, settings),
              host.status_ok());
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i <= n; ++i) {
            SCOPED_TRACE(::testing::Message() << "pixel " << i << "," << j);
            const bool selected16 = out16.at(i < n ? i : n - 1, j).r > 0;
            EXPECT_EQ(out_float.at(i, j).r > 0, selected16);
        }
}

TYPED_TEST(SelectionFilterTest, HueRangeWrapsAcrossRed)
{
    using Pixel = TypeParam;
    // Hue 0 .. 21.25 (1/12 turn) turned by 350 degrees: hues from 0.9722 up and below 0.0556.
    SelectionSettings settings;
    settings.enabled = true;
    settings.hue_end = 21.25 / 255;
    settings.hue_offset = 350.0 / 360;
    struct Case {
        const char* what;
        double rgb[3];  // 8-bit values
        double w;
    };
    const Case cases[] = {
        {"red (hue 0)", {255, 0, 0}, 1},
        {"red toward magenta (hue 0.99)", {255, 0, 15}, 1},
        {"red toward yellow (hue 0.03)", {255, 45, 0}, 1},
        {"orange (hue 0.08)", {255, 125, 0}, 0},
        {"magenta-red (hue 0.95)", {255, 0, 75}, 0},
        {"cyan (hue 0.5)", {0, 255, 255}, 0},
        // Greys have hue 0, which this range contains.
        {"grey", {128, 128, 128}, 1},
        {"black", {0, 0, 0}, 1},
    };
    const int n = sizeof cases / sizeof cases[0];
    TestImage<Pixel> source(n, 1);
    for (int i = 0; i < n; ++i)
        source.at(i, 0) =
            pixel255<Pixel>(cases[i].rgb[0], cases[i].rgb[1], cases[i].rgb[2], 255);
    FakeHost host(2);
    TestImage<WorkOf<Pixel>> output(n, 1);
    ASSERT_EQ(run_selection(host, source, output, source, settings), host.status_ok());
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE(cases[i].what);
        expect_weighted(output.at(i, 0), source.at(i, 0), cases[i].w, false);
    }

    // A hue range that leaves out 0 rejects every grey.
    settings.hue_offset = 0.5;
    TestImage<WorkOf<Pixel>> shifted(n, 1);
    ASSERT_EQ(run_selection(host, source, shifted, source, settings), host.status_ok());
    expect_weighted(shifted.at(6, 0), source.at(6, 0), 0.0, false);
    expect_weighted(shifted.at(5, 0), source.at(5, 0), 1.0, false);  // cyan now inside
}

TYPED_TEST(SelectionFilterTest, RampsOfTheThreeRangesMultiply)
{
    using Pixel = TypeParam;
    // Lightness 0 .. 0.8 with a triangle squared (climax 0, soften 2): grey 0.4 (the middle)
    // weighs 1, grey 0.2 (a quarter) 0.25. Saturation range with a falling ramp (climax -1,
    // soften 1): saturation 0 weighs 1.
    SelectionSettings settings;
    settings.enabled = true;
    settings.lightness_end = 0.8;
    settings.lightness_climax = 0.0;
    settings.lightness_soften = 2.0;
    settings.saturation_climax = -1.0;
    settings.saturation_soften = 1.0;
    TestImage<Pixel> source(3, 1);
    source.at(0, 0) = pixel255<Pixel>(102, 102, 102, 255);
    source.at(1, 0) = pixel255<Pixel>(51, 51, 51, 255);
    source.at(2, 0) = pixel255<Pixel>(255, 255, 255, 255);  // lightness 1: outside
    FakeHost host(1);
    TestImage<WorkOf<Pixel>> output(3, 1);
    settings.selection_only = true;
    ASSERT_EQ(run_selection(host, source, output, source, settings), host.status_ok());
    const double max = Pixel::max_value;
    EXPECT_NEAR(output.at(0, 0).r, max, 1e-6 * max);
    EXPECT_NEAR(output.at(1, 0).r, 0.25 * max, 1e-6 * max);
    EXPECT_EQ(output.at(2, 0).r, 0.0f);
    EXPECT_EQ(output.at(2, 0).a, static_cast<float>(max));  // alpha stays A x f
}

TYPED_TEST(SelectionFilterTest, SelectionPlacedThroughTheSharedFrame)
{
    using Pixel = TypeParam;
    // 4 x 3 source; a 2 x 2 selection at frame position (1, 1): output pixels (1..2, 1..2) read
    // it, every other output pixel lies outside it and gets w = 0.
    const Pixel src = pixel255<Pixel>(200, 100, 50, 153);
    TestImage<Pixel> source(4, 3, src, RowOrder::bottom_up);
    // A hue range around green: the selection's green pixels select, its red one does not.
    SelectionSettings settings;
    settings.enabled = true;
    settings.hue_start = 0.25;
    settings.hue_end = 0.45;
    TestImage<Pixel> selection(2, 2, pixel255<Pixel>(0, 255, 0, 255), RowOrder::bottom_up);
    selection.at(1, 1) = pixel255<Pixel>(255, 0, 0, 255);
    for (bool selection_only : {false, true}) {
        SCOPED_TRACE(selection_only ? "selection only" : "weighted source");
        settings.selection_only = selection_only;
        FakeHost host(2);
        TestImage<WorkOf<Pixel>> output(4, 3);
        ASSERT_EQ(run_selection(host, source, output, selection, settings, 1, 1),
                  host.status_ok());
        for (int j = 0; j < 3; ++j)
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(::testing::Message() << "pixel " << i << "," << j);
                const bool green = i >= 1 && i <= 2 && j >= 1 && j <= 2 && !(i == 2 && j == 2);
                // Outside the selection: (0, 0, 0, 0), or (0, 0, 0, A^2/Max) when showing it.
                expect_weighted(output.at(i, j), src, green ? 1.0 : 0.0, selection_only);
            }
    }
}

TYPED_TEST(SelectionFilterTest, SourceReadThroughTheSharedFrame)
{
    using Pixel = TypeParam;
    // A 3 x 2 source at frame position (2, 1) under a 6 x 4 output window at (1, 0), a window at
    // (3, 2) inside it and one beyond it: every output pixel takes the source pixel at its own
    // frame position, transparent black where the source has none, in every view.
    TestImage<Pixel> source(3, 2, Pixel{}, RowOrder::bottom_up);
    for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 3; ++i)
            source.at(i, j) = pixel255<Pixel>(40 + 60 * i, 90 + 50 * j, 30 * i + 20 * j, 102 + 51 * i);
    struct Window {
        int x, y, width, height;
    } windows[] = {{1, 0, 6, 4}, {3, 2, 2, 1}, {-4, -3, 3, 2}};
    for (bool enabled : {false, true}) {
        for (bool selection_only : {false, true}) {
            SelectionSettings settings;
            settings.enabled = enabled;
            settings.selection_only = selection_only;
            for (const Window& w : windows) {
                SCOPED_TRACE(::testing::Message() << "enabled " << enabled << " selection only "
                                                  << selection_only << " window at " << w.x
                                                  << "," << w.y);
                FakeHost host(2);
                TestImage<WorkOf<Pixel>> output(w.width, w.height,
                                                make_pixel<WorkOf<Pixel>>(9, 9, 9, 9));
                PixelArray<Pixel> source_view = source.view(false);
                source_view.x = 2;
                source_view.y = 1;
                PixelArray<WorkOf<Pixel>> output_view = output.view(true);
                output_view.x = w.x;
                output_view.y = w.y;
                ASSERT_EQ(select_hsl_range(host, source_view, output_view, source_view, settings),
                          host.status_ok());
                for (int j = 0; j < w.height; ++j)
                    for (int i = 0; i < w.width; ++i) {
                        SCOPED_TRACE(::testing::Message() << "pixel " << i << "," << j);
                        const int sx = i + w.x - 2;
                        const int sy = j + w.y - 1;
                        const WorkOf<Pixel>& p = output.at(i, j);
                        if (sx < 0 || sx >= 3 || sy < 0 || sy >= 2) {
                            EXPECT_EQ(p.r, 0.0f);
                            EXPECT_EQ(p.a, 0.0f);
                        } else if (!enabled && selection_only) {
                            EXPECT_EQ(p.r, static_cast<float>(Pixel::max_value));
                            EXPECT_EQ(p.a, static_cast<float>(Pixel::max_value));
                        } else {
                            // The selection is the source itself: every pixel selected.
                            expect_weighted(p, source.at(sx, sy), 1.0, selection_only);
                        }
                    }
            }
        }
    }
}

TYPED_TEST(SelectionFilterTest, OutputBeyondTheSourceIsTransparentInEveryView)
{
    using Pixel = TypeParam;
    const Pixel src = pixel255<Pixel>(200, 100, 50, 255);
    TestImage<Pixel> source(2, 1, src);
    const double max = Pixel::max_value;
    for (bool enabled : {false, true})
        for (bool selection_only : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "enabled " << enabled << " selection only "
                                              << selection_only);
            SelectionSettings settings;
            settings.enabled = enabled;
            settings.selection_only = selection_only;
            FakeHost host(2);
            // Output one column wider and one row taller than the source, pre-filled.
            TestImage<WorkOf<Pixel>> output(3, 2, make_pixel<WorkOf<Pixel>>(9, 9, 9, 9));
            ASSERT_EQ(run_selection(host, source, output, source, settings), host.status_ok());
            for (int i = 0; i < 2; ++i) {
                const WorkOf<Pixel>& p = output.at(i, 0);
                if (!enabled && selection_only) {
                    // Selection off, shown: full scale over the source.
                    EXPECT_EQ(p.r, static_cast<float>(max));
                    EXPECT_EQ(p.a, static_cast<float>(max));
                } else {
                    expect_weighted(p, src, 1.0, selection_only);
                }
            }
            for (const auto& [i, j] : {std::pair{2, 0}, std::pair{0, 1}, std::pair{2, 1}}) {
                const WorkOf<Pixel>& p = output.at(i, j);
                EXPECT_EQ(p.r, 0.0f);
                EXPECT_EQ(p.g, 0.0f);
                EXPECT_EQ(p.b, 0.0f);
                EXPECT_EQ(p.a, 0.0f);
            }
        }
}

TEST(SelectionFilter, StraightSelectionIsPremultipliedBeforeItsHueIsTaken)
{
    // (255, 128, 0, 128) straight becomes (128, 64, 0): hue 0.5/6 = 0.08333 turns, where the
    // straight colour has 128/255/6 = 0.08366. A hue range ending between the two tells them
    // apart.
    SelectionSettings settings;
    settings.enabled = true;
    settings.hue_end = 0.0835;
    TestImage<Pixel8> source(1, 1, make_pixel<Pixel8>(10, 20, 30, 255));
    TestImage<Pixel8> selection(1, 1, make_pixel<Pixel8>(255, 128, 0, 128));
    FakeHost host(1);
    for (bool premultiplied : {false, true}) {
        SCOPED_TRACE(premultiplied ? "marked premultiplied" : "straight");
        TestImage<WorkPixel<255>> output(1, 1);
        ASSERT_EQ(select_hsl_range(host, source.view(), output.view(true),
                                   selection.view(premultiplied), settings),
                  host.status_ok());
        EXPECT_EQ(output.at(0, 0).r, premultiplied ? 0.0f : 10.0f);
    }

    // The float depth premultiplies in single precision, without truncation: the straight
    // (1, 0.5, 0, 0.5) becomes (0.5, 0.25, 0), lightness 0.25 instead of 0.5.
    TestImage<PixelFloat> fsource(1, 1, make_pixel<PixelFloat>(0.5f, 0.5f, 0.5f, 1.0f));
    TestImage<PixelFloat> fselection(1, 1, make_pixel<PixelFloat>(1.0f, 0.5f, 0.0f, 0.5f));
    SelectionSettings lightness;
    lightness.enabled = true;
    lightness.lightness_end = 0.3;
    for (bool premultiplied : {false, true}) {
        SCOPED_TRACE(premultiplied ? "float, marked premultiplied" : "float, straight");
        TestImage<WorkPixel<1>> foutput(1, 1);
        ASSERT_EQ(select_hsl_range(host, fsource.view(), foutput.view(true),
                                   fselection.view(premultiplied), lightness),
                  host.status_ok());
        EXPECT_EQ(foutput.at(0, 0).r, premultiplied ? 0.0f : 0.5f);
    }
}

TEST(SelectionFilter, HostOutputViewStoresTruncated)
{
    // Straight into the host's 8-bit output: (255, 100, 51, 128) x 128/255 is
    // (128, 50.2, 25.6, 64.25), stored (128, 50, 25, 64).
    SelectionSettings settings;
    settings.enabled = true;
    TestImage<Pixel8> source(2, 1, make_pixel<Pixel8>(255, 100, 51, 128), RowOrder::bottom_up);
    TestImage<Pixel8> output(2, 1, make_pixel<Pixel8>(9, 9, 9, 9), RowOrder::bottom_up, 1);
    FakeHost host(2);
    ASSERT_EQ(select_hsl_range(host, source.view(), output.view(), source.view(), settings),
              host.status_ok());
    for (int i = 0; i < 2; ++i) {
        const Pixel8& p = output.at(i, 0);
        EXPECT_EQ(p.r, 128);
        EXPECT_EQ(p.g, 50);
        EXPECT_EQ(p.b, 25);
        EXPECT_EQ(p.a, 64);
    }
    EXPECT_EQ(output.padding_after(0).r, TestImage<Pixel8>::padding_marker().r);

    // 16-bit selection-only with the selection off writes full scale.
    settings.enabled = false;
    settings.selection_only = true;
    TestImage<Pixel16> source16(1, 1, make_pixel<Pixel16>(1, 2, 3, 4));
    TestImage<Pixel16> output16(1, 1);
    ASSERT_EQ(select_hsl_range(host, source16.view(), output16.view(), source16.view(), settings),
              host.status_ok());
    EXPECT_EQ(output16.at(0, 0).r, 65535);
    EXPECT_EQ(output16.at(0, 0).a, 65535);
}

TEST(SelectionFilter, MissingImagesNeitherCrashNorWriteOutside)
{
    SelectionSettings settings;
    settings.enabled = true;
    TestImage<Pixel8> source(2, 2, make_pixel<Pixel8>(200, 100, 50, 255));
    FakeHost host(2);

    // No selection data: weight 0 everywhere.
    TestImage<WorkPixel<255>> output(2, 2, make_pixel<WorkPixel<255>>(9, 9, 9, 9));
    ASSERT_EQ(select_hsl_range(host, source.view(), output.view(true), PixelArray<Pixel8>{},
                               settings),
              host.status_ok());
    EXPECT_EQ(output.at(1, 1).r, 0.0f);
    EXPECT_EQ(output.at(1, 1).a, 0.0f);

    // No source data: a source of no pixels.
    TestImage<WorkPixel<255>> output2(2, 2, make_pixel<WorkPixel<255>>(9, 9, 9, 9));
    ASSERT_EQ(select_hsl_range(host, PixelArray<Pixel8>{}, output2.view(true), source.view(),
                               settings),
              host.status_ok());
    EXPECT_EQ(output2.at(0, 0).a, 0.0f);

    // No output data: nothing written, success.
    PixelArray<WorkPixel<255>> nowhere;
    nowhere.width = 5;
    nowhere.height = 5;
    EXPECT_EQ(select_hsl_range(host, source.view(), nowhere, source.view(), settings),
              host.status_ok());

    // A source of negative width has no columns: every output pixel is 0 and nothing is
    // written before the start of an output row (the padding of the row above stays).
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "enabled" : "not enabled");
        settings.enabled = enabled;
        PixelArray<Pixel8> backwards = source.view();
        backwards.width = -3;
        TestImage<WorkPixel<255>> padded(2, 2, make_pixel<WorkPixel<255>>(9, 9, 9, 9),
                                         RowOrder::top_down, 3);
        ASSERT_EQ(select_hsl_range(host, backwards, padded.view(true), source.view(), settings),
                  host.status_ok());
        EXPECT_EQ(padded.at(1, 1).a, 0.0f);
        EXPECT_EQ(padded.padding_after(0).r, 77.0f);
    }
    settings.enabled = true;

    // Zero-sized output: nothing runs.
    const int calls = host.progress_calls();
    EXPECT_EQ(select_hsl_range(host, source.view(), PixelArray<WorkPixel<255>>{}, source.view(),
                               settings),
              host.status_ok());
    EXPECT_EQ(host.progress_calls(), calls);
}

// Deterministic pseudo-random pixels for the threaded comparison.
std::uint32_t next_random(std::uint32_t& state)
{
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

TEST(SelectionFilter, ThreadedRowsEqualOneWorkerAndReportProgressPerRow)
{
    const int w = 37, h = 29;
    TestImage<Pixel16> source(w, h, Pixel16{}, RowOrder::bottom_up);
    std::uint32_t state = 12345;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i)
            source.at(i, j) = make_pixel<Pixel16>(next_random(state) % 65536,
                                                  next_random(state) % 65536,
                                                  next_random(state) % 65536,
                                                  next_random(state) % 65536);
    SelectionSettings settings;
    settings.enabled = true;
    settings.hue_start = 0.1;
    settings.hue_end = 0.7;
    settings.hue_climax = 0.3;
    settings.hue_soften = 1.5;
    settings.saturation_start = 0.2;
    settings.saturation_soften = 0.5;
    settings.lightness_offset = 0.25;
    settings.lightness_soften = 1.0;
    settings.lightness_climax = -0.5;

    FakeHost serial(1);
    TestImage<WorkPixel<65535>> expected(w, h);
    ASSERT_EQ(select_hsl_range(serial, source.view(), expected.view(true), source.view(), settings),
              serial.status_ok());

    FakeHost threaded(4);
    threaded.record_progress(true);
    TestImage<WorkPixel<65535>> output(w, h);
    ASSERT_EQ(select_hsl_range(threaded, source.view(), output.view(true), source.view(),
                               settings, 2, 3),
              threaded.status_ok());
    int selected = 0;
    for (int j = 0; j < h; ++j)
        for (int i = 0; i < w; ++i) {
            const WorkPixel<65535>& a = output.at(i, j);
            const WorkPixel<65535>& b = expected.at(i, j);
            ASSERT_TRUE(a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a) << i << "," << j;
            selected += a.a > 0;
        }
    EXPECT_GT(selected, 0);  // the ranges neither select everything nor nothing
    EXPECT_LT(selected, w * h);

    // One progress call per row, at done = row + rows x pass of rows x passes.
    const std::vector<FakeHost::ProgressCall> calls = threaded.progress_record();
    ASSERT_EQ(static_cast<int>(calls.size()), h);
    std::vector<bool> seen(h, false);
    for (const FakeHost::ProgressCall& c : calls) {
        EXPECT_EQ(c.total, h * 3);
        const int row = c.done - h * 2;
        ASSERT_TRUE(row >= 0 && row < h) << c.done;
        seen[row] = true;
    }
    for (int j = 0; j < h; ++j)
        EXPECT_TRUE(seen[j]) << j;
}

TEST(SelectionFilter, AbortEndsThePassWithTheHostsStatus)
{
    TestImage<Pixel8> source(8, 40, make_pixel<Pixel8>(10, 20, 30, 255));
    TestImage<WorkPixel<255>> output(8, 40);
    FakeHost host(3);
    host.abort_at_progress(5);
    SelectionSettings settings;
    settings.enabled = true;
    EXPECT_EQ(select_hsl_range(host, source.view(), output.view(true), source.view(), settings),
              QuorvaneHost::status_abort);
    EXPECT_LT(host.progress_calls(), 40);
}

}  // namespace
