// FakeResolutionFilter, host-less: the mosaic against a plain sequential loop written out here,
// the same bits on any number of workers, frames that are only partly covered, the offset layer,
// and the host's failures.

#include "mosaic_plane_ofx/fake_resolution_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/accumulation.h"
#include "tests/common/fake_host.h"
#include "tests/imaging/test_images.h"

namespace {

constexpr double degrees = 0.017453292519943295;

template <class Pixel>
using View = PixelArray<Pixel>;
template <class Pixel>
using Filter = FakeResolutionFilter<View<Pixel>, View<Pixel>>;

// A picture with different values per channel, no two neighbours alike, alpha from a quarter to
// full (fractions of full scale; integers rounded down).
template <class Pixel>
TestImage<Pixel> pattern(int width, int height, std::uint32_t seed = 7u)
{
    TestImage<Pixel> image(width, height, Pixel{}, RowOrder::bottom_up);
    std::uint32_t state = seed;
    const double max = Pixel::full_scale;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const double a = 0.25 + double((state >> 20) & 255) / 340.0;
            image.at(x, y) = make_pixel<Pixel>(double((state >> 8) & 1023) / 1023.0 * a * max,
                                               double((state >> 4) & 511) / 511.0 * a * max,
                                               double((state >> 12) & 255) / 255.0 * a * max,
                                               a * max);
        }
    return image;
}

template <class Pixel>
TestImage<Pixel> uniform(int width, int height, double r, double g, double b, double a)
{
    const double m = Pixel::full_scale;
    return TestImage<Pixel>(width, height, make_pixel<Pixel>(r * m, g * m, b * m, a * m),
                            RowOrder::bottom_up);
}

template <class Pixel>
TestImage<Pixel> stale(int width, int height)
{
    return TestImage<Pixel>(width, height, make_pixel<Pixel>(3, 2, 1, 4), RowOrder::bottom_up);
}

// A view placed at (x, y) of the shared frame.
template <class Pixel>
View<Pixel> placed(TestImage<Pixel>& image, int x, int y, bool premultiplied = true)
{
    View<Pixel> v = image.view(premultiplied);
    v.x = x;
    v.y = y;
    return v;
}

template <class Pixel>
bool same_pixels(const TestImage<Pixel>& a, const TestImage<Pixel>& b)
{
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(&a.at(0, y), &b.at(0, y), sizeof(Pixel) * a.width()) != 0)
            return false;
    return true;
}

MosaicPlaneSettings settings_at(double origin_x, double origin_y)
{
    MosaicPlaneSettings s;
    s.origin_x = origin_x;
    s.origin_y = origin_y;
    return s;
}

// A spread of plane settings, each a row of the tables below.
struct NamedSettings {
    const char* name;
    MosaicPlaneSettings settings;
};

std::vector<NamedSettings> settings_table(int width, int height)
{
    std::vector<NamedSettings> table;
    const MosaicPlaneSettings base = settings_at(width * 0.45, height * 0.55);
    auto add = [&](const char* name, auto change) {
        MosaicPlaneSettings s = base;
        change(s);
        table.push_back({name, s});
    };
    add("defaults", [](MosaicPlaneSettings& s) { s.resolution = 5; });
    add("antialias 3", [](MosaicPlaneSettings& s) { s.resolution = 4; s.antialias = 3; });
    add("antialias 2, turned", [](MosaicPlaneSettings& s) {
        s.resolution = 3.5; s.antialias = 2; s.orientation = -30 * degrees;
        s.rotation_offset_x = 0.7; s.rotation_offset_y = -1.2;
    });
    add("tilted and sheared", [](MosaicPlaneSettings& s) {
        s.resolution = 3; s.antialias = 2; s.plane = 50 * degrees; s.z_axis = -20 * degrees;
        s.shear_axis = 10 * degrees; s.shear_strength = 0.4; s.aspect = 0.3;
    });
    add("steep plane, render scale", [](MosaicPlaneSettings& s) {
        s.resolution = 6; s.plane = 80 * degrees; s.pixel_scale_x = 2; s.pixel_scale_y = 2;
        s.origin_offset_x = 0.3; s.origin_offset_y = -0.6; s.aspect = -0.4;
    });
    add("tiny tiles", [](MosaicPlaneSettings& s) { s.resolution = 0.3; s.antialias = 3; });
    add("large tiles, antialias 5", [](MosaicPlaneSettings& s) {
        s.resolution = 25; s.antialias = 5; s.orientation = 10 * degrees;
    });
    add("one tile over the frame", [](MosaicPlaneSettings& s) {
        s.resolution = 1000; s.antialias = 2; s.plane = 20 * degrees;
    });
    return table;
}

// The offset value of a layer pixel, as written in the filter's contract.
template <class Pixel>
double offset_value(const Pixel& p, double scale)
{
    return ((OffsetValue<Pixel>::constant * scale) * double(p.a)) * OffsetValue<Pixel>::sum(p);
}

// How the plain loop's cells add their runs: the serial order's float cells, each run one
// addition rounded to float; or double cells, rounded to float once when read, whose sums at 8
// and 16 bits are exact (whole numbers) whatever the order.
enum class CellSums { serial_float, exact_double };

// The plain sequential loop: the frame's rows top to bottom, each row's samples in pixel order
// grouped into runs of one cell (misses between them kept in the run), every run summed in double
// and added to its cell at its end; then every output pixel averaged in sample order. A pixel of
// the frame whose four corner samples land in one cell (N >= 3) has all its samples there.
// Returns the output. `layer` (may be empty) turns each pixel's plane.
template <class Pixel>
TestImage<Pixel> plain_loop(TestImage<Pixel>& source, View<Pixel> source_view, int out_x,
                            int out_y, int out_width, int out_height, View<Pixel> layer,
                            const MosaicPlaneSettings& settings,
                            CellSums cell_sums = CellSums::serial_float)
{
    using Arith = ArithPixelOf<Pixel>;
    using Cell = AccumPixelOf<Pixel>;
    const int w = source.width();
    const int h = source.height();
    const MosaicPlaneMapping m(settings, w, h);
    const int n = m.antialias();
    auto turn_at = [&](std::int64_t x, std::int64_t y) {
        if (layer.data == nullptr || layer.width <= 0 || layer.height <= 0)
            return m.turn();
        const std::int64_t lx = std::clamp<std::int64_t>(x + source_view.x - layer.x, 0, layer.width - 1);
        const std::int64_t ly = std::clamp<std::int64_t>(y + source_view.y - layer.y, 0, layer.height - 1);
        return m.turn_for(offset_value(layer.pixel(lx, ly), settings.offset_scale));
    };
    auto whole_cell = [&](const PlaneTurn& turn, std::int64_t x, std::int64_t y) {
        const int l = n - 1;
        const TileCell c = m.cell(turn, x, y, 0, 0);
        if (n < 3 || !c.hit() || m.cell(turn, x, y, l, 0) != c || m.cell(turn, x, y, 0, l) != c ||
            m.cell(turn, x, y, l, l) != c)
            return TileCell{};
        return c;
    };
    std::vector<Cell> grid(std::size_t(w) * h);
    std::vector<TileSums> exact_grid(cell_sums == CellSums::exact_double ? grid.size() : 0);
    auto add_run = [&](TileCell c, const TileSums& run) {
        const std::size_t i = std::size_t(c.row) * w + c.column;
        if (cell_sums == CellSums::serial_float) {
            accumulate_cell(grid[i], run.r, run.g, run.b, run.a, float(run.weight));
            return;
        }
        TileSums& e = exact_grid[i];
        e.r += run.r;
        e.g += run.g;
        e.b += run.b;
        e.a += run.a;
        e.weight += run.weight;
        grid[i].r = float(e.r);
        grid[i].g = float(e.g);
        grid[i].b = float(e.b);
        grid[i].a = float(e.a);
        grid[i].weight = float(e.weight);
    };
    for (int y = 0; y < h; ++y) {
        TileCell open;
        TileSums sums;
        for (int x = 0; x < w; ++x) {
            const Arith s = load_pixel(source.at(x, y));
            const PlaneTurn turn = turn_at(x, y);
            std::int64_t pending = 0;
            auto fold = [&] {
                if (pending == 0)
                    return;
                const double k = double(pending);
                sums.r += s.r * k;
                sums.g += s.g * k;
                sums.b += s.b * k;
                sums.a += s.a * k;
                sums.weight += k;
                pending = 0;
            };
            const TileCell whole = whole_cell(turn, x, y);
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const TileCell c = whole.hit() ? whole : m.cell(turn, x, y, i, j);
                    if (!c.hit())
                        continue;
                    if (c != open) {
                        fold();
                        if (open.hit())
                            add_run(open, sums);
                        open = c;
                        sums = TileSums{};
                    }
                    ++pending;
                }
            fold();
        }
        if (open.hit())
            add_run(open, sums);
    }

    TestImage<Pixel> out(out_width, out_height, Pixel{}, RowOrder::bottom_up);
    for (int y = 0; y < out_height; ++y)
        for (int x = 0; x < out_width; ++x) {
            const std::int64_t fx = x + out_x - source_view.x;
            const std::int64_t fy = y + out_y - source_view.y;
            Arith s;
            if (fx >= 0 && fx < w && fy >= 0 && fy < h)
                s = load_pixel(source.at(int(fx), int(fy)));
            const PlaneTurn turn = turn_at(fx, fy);
            const bool inside = fx >= 0 && fx < w && fy >= 0 && fy < h;
            const TileCell whole = inside ? whole_cell(turn, fx, fy) : TileCell{};
            std::int64_t hits = 0;
            double sa = 0, sr = 0, sg = 0, sb = 0;
            for (int j = 0; j < n; ++j)
                for (int i = 0; i < n; ++i) {
                    const TileCell c = whole.hit() ? whole : m.cell(turn, fx, fy, i, j);
                    if (!c.hit())
                        continue;
                    const Cell& cell = grid[std::size_t(c.row) * w + c.column];
                    if (cell.weight == 0.0f)
                        continue;
                    ++hits;
                    const double k = 1.0 / double(cell.weight);
                    sa += double(cell.a) * k;
                    sr += double(cell.r) * k;
                    sg += double(cell.g) * k;
                    sb += double(cell.b) * k;
                }
            const double inverse = hits ? 1.0 / double(hits) : 0.0;
            const double coverage = double(hits) / double(std::int64_t(n) * n);
            Arith o;
            o.a = s.a + (sa * inverse - s.a) * coverage;
            o.r = s.r + (sr * inverse - s.r) * coverage;
            o.g = s.g + (sg * inverse - s.g) * coverage;
            o.b = s.b + (sb * inverse - s.b) * coverage;
            store_pixel(out.at(x, y), o);
        }
    return out;
}

template <class Pixel>
int run_filter(FakeHost& host, View<Pixel> source, View<Pixel> output, View<Pixel> layer,
               const MosaicPlaneSettings& settings)
{
    Filter<Pixel> filter(host, source, output, layer, settings);
    return layer.data != nullptr ? filter.render_offset(0, 1) : filter.render(0, 1);
}

template <class Pixel>
class FakeResolutionFilterTest : public ::testing::Test {};
using AllDepths = ::testing::Types<Pixel8, Pixel16, PixelFloat>;
TYPED_TEST_SUITE(FakeResolutionFilterTest, AllDepths);

// The differences the grouping of the tile sums may make against the serial loop: one code at 8
// and 16 bits; at float 1e-5 of the value, or 1e-6 near 0.
template <class Pixel>
::testing::AssertionResult within_serial_bound(const TestImage<Pixel>& out,
                                               const TestImage<Pixel>& serial)
{
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x) {
            const Pixel& o = out.at(x, y);
            const Pixel& e = serial.at(x, y);
            const double got[] = {double(o.r), double(o.g), double(o.b), double(o.a)};
            const double want[] = {double(e.r), double(e.g), double(e.b), double(e.a)};
            for (int k = 0; k < 4; ++k) {
                const double allowed =
                    Pixel::max_value == 1 ? std::max(1e-5 * std::fabs(want[k]), 1e-6) : 1.0;
                if (!(std::fabs(got[k] - want[k]) <= allowed))
                    return ::testing::AssertionFailure()
                           << "pixel " << x << "," << y << " channel " << k << ": " << got[k]
                           << ", the serial loop " << want[k];
            }
        }
    return ::testing::AssertionSuccess();
}

// The pass sums a cell's runs in double, gathered per cell within blocks of rows, where the serial
// loop adds each run into float sums: the output keeps within the serial loop's rounding. At 8
// and 16 bits every sum is a whole number, exact in double whatever the order, so the output is
// that of the exact sums, bit for bit.
TYPED_TEST(FakeResolutionFilterTest, MatchesTheSerialLoopWithinItsRoundingAndTheExactSums)
{
    using Pixel = TypeParam;
    struct Size {
        int width, height;
    };
    for (const Size f : {Size{37, 29}, Size{61, 18}}) {
        TestImage<Pixel> source = pattern<Pixel>(f.width, f.height);
        TestImage<Pixel> layer = pattern<Pixel>(11, 13, 99u);
        for (const NamedSettings& row : settings_table(f.width, f.height)) {
            for (bool with_layer : {false, true}) {
                SCOPED_TRACE(::testing::Message() << f.width << "x" << f.height << ", " << row.name
                                                  << (with_layer ? ", layer" : ""));
                MosaicPlaneSettings s = row.settings;
                s.alter = 1 + (s.antialias % 4);
                s.offset_scale = 0.6;
                FakeHost host(3);
                TestImage<Pixel> output = stale<Pixel>(f.width, f.height);
                const View<Pixel> layer_view = with_layer ? placed(layer, 5, 3) : View<Pixel>{};
                ASSERT_EQ(run_filter<Pixel>(host, placed(source, 0, 0), placed(output, 0, 0),
                                            layer_view, s),
                          host.status_ok());
                EXPECT_TRUE(within_serial_bound(
                    output, plain_loop(source, placed(source, 0, 0), 0, 0, f.width, f.height,
                                       layer_view, s)));
                if (Pixel::max_value != 1) {
                    EXPECT_TRUE(same_pixels(
                        output, plain_loop(source, placed(source, 0, 0), 0, 0, f.width, f.height,
                                           layer_view, s, CellSums::exact_double)));
                }
                EXPECT_EQ(host.outstanding_allocations(), 0);
            }
        }
    }
}

TYPED_TEST(FakeResolutionFilterTest, AUniformPictureComesBack)
{
    using Pixel = TypeParam;
    const double unit = Pixel::max_value == 1 ? 1e-6 : 1.0;
    for (const NamedSettings& row : settings_table(40, 30)) {
        for (bool premultiplied : {true, false}) {
            SCOPED_TRACE(::testing::Message() << row.name << " premultiplied " << premultiplied);
            TestImage<Pixel> source = uniform<Pixel>(40, 30, 0.8, 0.4, 0.2, 0.6);
            TestImage<Pixel> output = stale<Pixel>(40, 30);
            FakeHost host(4);
            ASSERT_EQ(run_filter<Pixel>(host, placed(source, 0, 0, premultiplied),
                                        placed(output, 0, 0, premultiplied), View<Pixel>{},
                                        row.settings),
                      host.status_ok());
            for (int y = 0; y < 30; ++y)
                for (int x = 0; x < 40; ++x) {
                    const Pixel& o = output.at(x, y);
                    const Pixel& s = source.at(x, y);
                    ASSERT_NEAR(double(o.r), double(s.r), unit) << x << "," << y;
                    ASSERT_NEAR(double(o.g), double(s.g), unit) << x << "," << y;
                    ASSERT_NEAR(double(o.b), double(s.b), unit) << x << "," << y;
                    ASSERT_NEAR(double(o.a), double(s.a), unit) << x << "," << y;
                }
        }
    }
}

// A tile of 40 x 40 pixels of 3 x 3 samples sums 14400 samples, past 2^24 at 16 bits: added run
// by run into float sums it came out up to 2^-18 low, and a uniform colour came back as two or
// three codes. An opaque colour comes back whole, in every pixel.
template <class Pixel>
void expect_uniform_colour_kept()
{
    struct Case {
        const char* name;
        double resolution;
        int antialias;
    };
    const Case cases[] = {{"resolution 40, antialis 3", 40, 3},
                          {"one tile, antialis 9", 1000, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.name << ", " << Pixel::max_value);
        TestImage<Pixel> source = uniform<Pixel>(320, 180, 200 / 255.0, 17 / 255.0, 90 / 255.0, 1);
        TestImage<Pixel> output = stale<Pixel>(320, 180);
        MosaicPlaneSettings s = settings_at(160, 90);
        s.resolution = c.resolution;
        s.antialias = c.antialias;
        FakeHost host(4);
        ASSERT_EQ(run_filter<Pixel>(host, placed(source, 0, 0), placed(output, 0, 0),
                                    View<Pixel>{}, s),
                  host.status_ok());
        EXPECT_TRUE(same_pixels(output, source));
    }
}

TEST(FakeResolutionFilter, AUniformColourStaysUniformInTilesOfManySamples)
{
    expect_uniform_colour_kept<Pixel8>();
    expect_uniform_colour_kept<Pixel16>();
}

TYPED_TEST(FakeResolutionFilterTest, TheSameBitsOnOneToSixtyFourWorkers)
{
    using Pixel = TypeParam;
    TestImage<Pixel> source = pattern<Pixel>(64, 24);
    TestImage<Pixel> layer = pattern<Pixel>(64, 24, 5u);
    std::vector<NamedSettings> table = settings_table(64, 24);
    // Tiles of a twentieth of a pixel, each met by a sample: the 64 x 24 cells all lie within a
    // few frame rows, more than a block's records hold (8 x (64 / 4 + 64)), and more than its
    // recent cells (1024). The block goes on in further rounds.
    MosaicPlaneSettings tiny = settings_at(31.5, 12.5);
    tiny.resolution = 0.05;
    tiny.antialias = 24;
    table.push_back({"more cells than a block holds", tiny});
    for (const NamedSettings& row : table) {
        for (bool with_layer : {false, true}) {
            SCOPED_TRACE(::testing::Message() << row.name << (with_layer ? ", layer" : ""));
            MosaicPlaneSettings s = row.settings;
            s.alter = 3;
            s.offset_scale = 0.3;
            const View<Pixel> layer_view = with_layer ? placed(layer, 0, 0) : View<Pixel>{};
            TestImage<Pixel> first = stale<Pixel>(64, 24);
            for (int workers : {1, 2, 3, 5, 8, 16, 64}) {
                FakeHost host(workers);
                TestImage<Pixel> output = stale<Pixel>(64, 24);
                ASSERT_EQ(run_filter<Pixel>(host, placed(source, 0, 0), placed(output, 0, 0),
                                            layer_view, s),
                          host.status_ok());
                if (workers == 1)
                    first = output;
                else
                    EXPECT_TRUE(same_pixels(output, first)) << workers << " workers";
                // Two host rounds (map, add) a round of the accumulation, one for the average.
                if (row.settings.antialias == 24 && !with_layer) {
                    EXPECT_GE(host.iterate_calls(), 5) << workers << " workers";
                }
            }
            if (row.settings.antialias == 24 && !with_layer) {
                EXPECT_TRUE(within_serial_bound(
                    first, plain_loop(source, placed(source, 0, 0), 0, 0, 64, 24,
                                      View<Pixel>{}, s)));
            }
        }
    }
}

TYPED_TEST(FakeResolutionFilterTest, APartOfTheFrameGetsThePixelsOfTheWholeFrame)
{
    using Pixel = TypeParam;
    TestImage<Pixel> source = pattern<Pixel>(48, 36);
    for (const NamedSettings& row : settings_table(48, 36)) {
        SCOPED_TRACE(row.name);
        FakeHost host(4);
        TestImage<Pixel> whole = stale<Pixel>(48, 36);
        // The frame sits at (10, -4) of the shared frame; so does the whole output.
        ASSERT_EQ(run_filter<Pixel>(host, placed(source, 10, -4), placed(whole, 10, -4),
                                    View<Pixel>{}, row.settings),
                  host.status_ok());
        TestImage<Pixel> part = stale<Pixel>(13, 7);
        ASSERT_EQ(run_filter<Pixel>(host, placed(source, 10, -4), placed(part, 10 + 21, -4 + 17),
                                    View<Pixel>{}, row.settings),
                  host.status_ok());
        for (int y = 0; y < 7; ++y)
            EXPECT_EQ(std::memcmp(&part.at(0, y), &whole.at(21, y + 17), sizeof(Pixel) * 13), 0)
                << "row " << y;
    }
}

TYPED_TEST(FakeResolutionFilterTest, PixelsBeyondTheSourceAreTransparentBlackAndEmptyCellsMiss)
{
    using Pixel = TypeParam;
    TestImage<Pixel> source = uniform<Pixel>(12, 12, 1.0, 1.0, 1.0, 1.0);
    // The output reaches 12 pixels past the source's right and bottom edges. With 1-pixel tiles
    // and the origin at the source's corner, half of the grid's cells lie beyond the source and
    // collect nothing: the pixels there meet only empty cells, which count as misses.
    MosaicPlaneSettings s = settings_at(11.5, 11.5);
    s.resolution = 1.0;
    s.antialias = 2;
    TestImage<Pixel> output = stale<Pixel>(24, 24);
    FakeHost host(2);
    ASSERT_EQ(run_filter<Pixel>(host, placed(source, 0, 0), placed(output, 0, 0), View<Pixel>{},
                                s),
              host.status_ok());
    // The grid's 12 x 12 cells take samples from x in (6, 18] (columns grow leftwards) and y in
    // [5, 17); the source fills those up to 12. A pixel beyond the source shows hits / 4 of the
    // white tiles over transparent black; inside it, every mix of white is white.
    const double full = Pixel::full_scale;
    auto axis_hits = [](int c, double low, double high, bool low_open) {
        int hits = 0;
        for (double p : {c - 0.25, c + 0.25})
            hits += (low_open ? p > low && p <= high : p >= low && p < high);
        return hits;
    };
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x) {
            const bool inside = x < 12 && y < 12;
            const int hits = axis_hits(x, 6, 12, true) * axis_hits(y, 5, 12, false);
            EXPECT_NEAR(double(output.at(x, y).a), inside ? full : full * hits / 4,
                        Pixel::max_value == 1 ? 1e-6 : 1.0)
                << x << "," << y;
        }
}

TYPED_TEST(FakeResolutionFilterTest, ALayerThatChangesNothingGivesThePlainMosaic)
{
    using Pixel = TypeParam;
    TestImage<Pixel> source = pattern<Pixel>(30, 20);
    MosaicPlaneSettings s = settings_at(14, 9);
    s.resolution = 4;
    s.antialias = 2;
    FakeHost host(4);
    TestImage<Pixel> plain = stale<Pixel>(30, 20);
    ASSERT_EQ(run_filter<Pixel>(host, placed(source, 0, 0), placed(plain, 0, 0), View<Pixel>{}, s),
              host.status_ok());

    TestImage<Pixel> transparent = uniform<Pixel>(30, 20, 1.0, 1.0, 1.0, 0.0);
    TestImage<Pixel> white = uniform<Pixel>(3, 2, 1.0, 1.0, 1.0, 1.0);
    TestImage<Pixel> empty(0, 0);
    struct Case {
        const char* name;
        TestImage<Pixel>* layer;
        double scale;
        int alter;
    };
    const Case cases[] = {{"transparent layer", &transparent, 1.0, 1},
                          {"scale 0", &white, 0.0, 2},
                          {"layer without pixels", &empty, 1.0, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MosaicPlaneSettings with = s;
        with.offset_scale = c.scale;
        with.alter = c.alter;
        TestImage<Pixel> output = stale<Pixel>(30, 20);
        View<Pixel> layer_view = c.layer->view(true);
        if (c.layer == &empty)
            layer_view.data = reinterpret_cast<Pixel*>(&output.at(0, 0));  // data, no pixels
        ASSERT_EQ(run_filter<Pixel>(host, placed(source, 0, 0), placed(output, 0, 0), layer_view,
                                    with),
                  host.status_ok());
        EXPECT_TRUE(same_pixels(output, plain));
    }
}

// v = 1 exactly needs the float layer.
TEST(FakeResolutionFilter, ALayerReadsItsNearestPixelAndSizeOneDoublesTheTiles)
{
    using Pixel = PixelFloat;
    TestImage<Pixel> source = pattern<Pixel>(60, 40);
    MosaicPlaneSettings s = settings_at(29, 19);
    s.resolution = 15;
    FakeHost host(4);
    // A white 1 x 1 layer far from the frame: every pixel reads it (v = 1/3 x 1 x 3 = 1) and its
    // tiles grow to 30 pixels.
    TestImage<Pixel> dot = uniform<Pixel>(1, 1, 1.0, 1.0, 1.0, 1.0);
    TestImage<Pixel> modulated = stale<Pixel>(60, 40);
    ASSERT_EQ(run_filter<Pixel>(host, placed(source, 0, 0), placed(modulated, 0, 0),
                                placed(dot, 500, -300), s),
              host.status_ok());
    MosaicPlaneSettings larger = s;
    larger.resolution = 30;
    TestImage<Pixel> expected = stale<Pixel>(60, 40);
    ASSERT_EQ(run_filter<Pixel>(host, placed(source, 0, 0), placed(expected, 0, 0),
                                View<Pixel>{}, larger),
              host.status_ok());
    EXPECT_TRUE(same_pixels(modulated, expected));
}

TEST(FakeResolutionFilter, AWhiteTileOfNinetyThousandSamplesStaysWhite)
{
    TestImage<Pixel8> source = uniform<Pixel8>(100, 100, 1.0, 1.0, 1.0, 1.0);
    TestImage<Pixel8> output = stale<Pixel8>(100, 100);
    MosaicPlaneSettings s = settings_at(50, 50);
    s.resolution = 100;  // one tile holds all 100 x 100 pixels x 9 samples
    s.antialias = 3;
    FakeHost host(4);
    ASSERT_EQ(run_filter<Pixel8>(host, placed(source, 0, 0), placed(output, 0, 0),
                                 View<Pixel8>{}, s),
              host.status_ok());
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x) {
            ASSERT_EQ(output.at(x, y).r, 255) << x << "," << y;
            ASSERT_EQ(output.at(x, y).a, 255) << x << "," << y;
        }
}

TEST(FakeResolutionFilter, FloatValuesPassUnclampedAndAllMissesKeepTheSource)
{
    TestImage<PixelFloat> source(8, 8, make_pixel<PixelFloat>(-0.5, 2.5, 0.25, 1.0),
                                 RowOrder::bottom_up);
    source.at(0, 0) = make_pixel<PixelFloat>(3.5, -2.0, 0.0, 1.0);
    TestImage<PixelFloat> output = stale<PixelFloat>(8, 8);
    MosaicPlaneSettings s = settings_at(3, 3);
    s.resolution = 100;  // one tile: the mean of the whole picture
    FakeHost host(2);
    ASSERT_EQ(run_filter<PixelFloat>(host, placed(source, 0, 0), placed(output, 0, 0),
                                     View<PixelFloat>{}, s),
              host.status_ok());
    EXPECT_FLOAT_EQ(output.at(5, 5).r, (63 * -0.5f + 3.5f) / 64);
    EXPECT_FLOAT_EQ(output.at(5, 5).g, (63 * 2.5f - 2.0f) / 64);

    s.aspect = 1.0;  // every sample misses
    ASSERT_EQ(run_filter<PixelFloat>(host, placed(source, 0, 0), placed(output, 0, 0),
                                     View<PixelFloat>{}, s),
              host.status_ok());
    EXPECT_TRUE(same_pixels(output, source));
}

TEST(FakeResolutionFilter, OutOfMemoryAndAbortLeaveNothingHeld)
{
    TestImage<PixelFloat> source = pattern<PixelFloat>(40, 30);
    MosaicPlaneSettings s = settings_at(20, 15);
    s.resolution = 3;
    FakeHost plain_host(4);
    TestImage<PixelFloat> expected = stale<PixelFloat>(40, 30);
    ASSERT_EQ(run_filter<PixelFloat>(plain_host, placed(source, 0, 0), placed(expected, 0, 0),
                                     View<PixelFloat>{}, s),
              plain_host.status_ok());
    // Each allocation refused in turn: the render either reports it and leaves the output as it
    // was, or (for memory it can do without) renders the same picture.
    int refused = 0;
    for (int failing = 1; failing <= 8; ++failing) {
        SCOPED_TRACE(failing);
        FakeHost host(4);
        host.set_out_of_memory_status(8);
        host.fail_allocation(failing);
        TestImage<PixelFloat> output = stale<PixelFloat>(40, 30);
        const int status = run_filter<PixelFloat>(host, placed(source, 0, 0),
                                                  placed(output, 0, 0), View<PixelFloat>{}, s);
        if (status == 8) {
            ++refused;
            EXPECT_TRUE(same_pixels(output, stale<PixelFloat>(40, 30)));
        } else {
            EXPECT_EQ(status, host.status_ok());
            EXPECT_TRUE(same_pixels(output, expected));
        }
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
    EXPECT_GE(refused, 3);  // the grid, the pixel summaries, the record buffers
    for (int step : {1, 20, 45, 60}) {
        SCOPED_TRACE(step);
        FakeHost host(4);
        host.abort_at_progress(step);
        TestImage<PixelFloat> output = stale<PixelFloat>(40, 30);
        EXPECT_EQ(run_filter<PixelFloat>(host, placed(source, 0, 0), placed(output, 0, 0),
                                         View<PixelFloat>{}, s),
                  QuorvaneHost::status_abort);
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
}

// A host that records every block asked for and refuses the large ones.
class RecordingHost : public FakeHost {
public:
    RecordingHost() : FakeHost(2) {}
    void* allocate(std::uint64_t bytes) override
    {
        asked.push_back(bytes);
        return bytes > (std::uint64_t(1) << 30) ? nullptr : FakeHost::allocate(bytes);
    }
    std::vector<std::uint64_t> asked;
};

TEST(FakeResolutionFilter, TheTileGridOfAHugeFrameIsAskedForInFullAndRefusedAsOutOfMemory)
{
    // 50000 x 50000 cells of 40 bytes: 1e11 bytes, which a 32-bit product would wrap to about
    // 1.2e9, a block far too short. The pass asks for the whole and, refused, reads nothing.
    PixelFloat one_pixel;
    PixelArray<PixelFloat> huge;
    huge.width = huge.height = 50000;
    huge.row_bytes = std::ptrdiff_t(50000) * sizeof(PixelFloat);
    huge.data = &one_pixel;  // never read: the grid comes first
    huge.valid = true;
    TestImage<PixelFloat> output = stale<PixelFloat>(4, 4);
    RecordingHost host;
    host.set_out_of_memory_status(8);
    EXPECT_EQ(run_filter<PixelFloat>(host, huge, placed(output, 0, 0), View<PixelFloat>{},
                                     settings_at(10, 10)),
              8);
    ASSERT_FALSE(host.asked.empty());
    EXPECT_EQ(host.asked.front(), std::uint64_t(50000) * 50000 * sizeof(TileSums));
    EXPECT_TRUE(same_pixels(output, stale<PixelFloat>(4, 4)));
    EXPECT_EQ(host.outstanding_allocations(), 0);
}

TEST(FakeResolutionFilter, EmptyAndThinFramesRender)
{
    struct Case {
        int width, height;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {1, 17}, {23, 1}, {0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
        TestImage<Pixel16> source = pattern<Pixel16>(c.width, c.height);
        TestImage<Pixel16> output = stale<Pixel16>(c.width, c.height);
        MosaicPlaneSettings s = settings_at(0.3 * c.width, 0.6 * c.height);
        s.antialias = 3;
        s.resolution = 0.7;
        FakeHost host(8);
        EXPECT_EQ(run_filter<Pixel16>(host, placed(source, 0, 0), placed(output, 0, 0),
                                      View<Pixel16>{}, s),
                  host.status_ok());
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
    // No source pixels at all: the output is transparent black.
    TestImage<PixelFloat> output = stale<PixelFloat>(4, 3);
    FakeHost host(2);
    EXPECT_EQ(run_filter<PixelFloat>(host, View<PixelFloat>{}, placed(output, 0, 0),
                                     View<PixelFloat>{}, settings_at(2, 1)),
              host.status_ok());
    EXPECT_TRUE(same_pixels(output, TestImage<PixelFloat>(4, 3, PixelFloat{}, RowOrder::bottom_up)));
}

}  // namespace
