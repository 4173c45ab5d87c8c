// The mosaic plane's mapping of sub-samples to tile cells, with the picture's own numbers: a
// 100 x 100 frame, the origin at pixel (50, 50), 15-pixel tiles.

#include "mosaic_plane_ofx/mosaic_plane_mapping.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

constexpr double degrees = 0.017453292519943295;

MosaicPlaneSettings centred()
{
    MosaicPlaneSettings s;
    s.origin_x = 50;
    s.origin_y = 50;
    return s;
}

TileCell cell_at(const MosaicPlaneMapping& m, int x, int y, int i = 0, int j = 0)
{
    return m.cell(m.turn(), x, y, i, j);
}

TEST(MosaicPlaneMapping, FacingPlaneTilesAreFifteenPixelSquaresCentredOnTheOrigin)
{
    const MosaicPlaneMapping m(centred(), 100, 100);
    // Columns grow towards the left of the picture, rows downwards; the origin's tile is the
    // grid's middle cell.
    for (int x = 43; x <= 57; ++x)
        EXPECT_EQ(cell_at(m, x, 50).column, 50) << x;
    EXPECT_EQ(cell_at(m, 42, 50).column, 51);
    EXPECT_EQ(cell_at(m, 58, 50).column, 49);
    EXPECT_EQ(cell_at(m, 27, 50).column, 52);
    for (int y = 43; y <= 57; ++y)
        EXPECT_EQ(cell_at(m, 50, y).row, 50) << y;
    EXPECT_EQ(cell_at(m, 50, 42).row, 49);
    EXPECT_EQ(cell_at(m, 50, 58).row, 51);
    // Every pixel of the picture finds a cell.
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_TRUE(cell_at(m, x, y).hit()) << x << "," << y;
}

TEST(MosaicPlaneMapping, TileIndicesTakeTheFloorAndNegativeWholeNumbersOneFurther)
{
    struct Case {
        double coordinate;
        int index;  // in a grid of 10, whose middle cell is tile 0
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {{0.5, 5},   {1.0, 6},  {0.0, 5},   {-0.0, 5},  {-0.5, 4},
                          {-1.0, 3},  {-2.0, 2}, {-4.5, 0},  {-5.0, -1}, {4.9, 9},
                          {5.0, -1},  {1e300, -1}, {-1e300, -1}, {inf, -1}, {-inf, -1},
                          {std::nan(""), -1}};
    for (const Case& c : cases)
        EXPECT_EQ(MosaicPlaneMapping::grid_index(c.coordinate, 10), c.index) << c.coordinate;
    // Odd sizes centre on size / 2.
    EXPECT_EQ(MosaicPlaneMapping::grid_index(0.5, 7), 3);
}

TEST(MosaicPlaneMapping, AnAspectOfPlusOrMinusOneMissesEverything)
{
    for (double aspect : {1.0, -1.0}) {
        MosaicPlaneSettings s = centred();
        s.aspect = aspect;
        const MosaicPlaneMapping m(s, 100, 100);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                ASSERT_FALSE(cell_at(m, x, y).hit()) << aspect << " " << x << "," << y;
    }
}

TEST(MosaicPlaneMapping, AspectStretchesOneTileAxisAndShrinksTheOther)
{
    MosaicPlaneSettings s = centred();
    s.aspect = 0.5;  // u halved, v doubled: tiles 30 pixels wide, 7.5 high
    const MosaicPlaneMapping m(s, 100, 100);
    EXPECT_EQ(cell_at(m, 36, 50).column, 50);
    EXPECT_EQ(cell_at(m, 35, 50).column, 51);
    EXPECT_EQ(cell_at(m, 50, 47).row, 50);
    EXPECT_EQ(cell_at(m, 50, 46).row, 49);
}

TEST(MosaicPlaneMapping, OffsetsShearAndOrientationMoveTheTiles)
{
    const MosaicPlaneMapping plain(centred(), 100, 100);

    // Half a tile of origin offset puts the origin on a column border (U2 = 1.0 there).
    MosaicPlaneSettings offset = centred();
    offset.origin_offset_x = 0.5;
    const MosaicPlaneMapping shifted(offset, 100, 100);
    EXPECT_EQ(cell_at(shifted, 50, 50).column, 51);
    EXPECT_EQ(cell_at(shifted, 51, 50).column, 50);

    // Shear 1 along axis 0 adds V1 - origin_y to u: the origin's sample gets U2 = -49.5, column
    // 0, and the rows above it leave the grid.
    MosaicPlaneSettings sheared = centred();
    sheared.shear_strength = 1.0;
    const MosaicPlaneMapping shear(sheared, 100, 100);
    EXPECT_EQ(cell_at(shear, 50, 50).column, 0);
    EXPECT_EQ(cell_at(shear, 50, 50).row, 50);
    EXPECT_FALSE(cell_at(shear, 50, 20).hit());

    // At orientation 0 the rotation offsets cancel; a quarter turn swaps the tile axes.
    MosaicPlaneSettings pivot = centred();
    pivot.rotation_offset_x = 2.0;
    pivot.rotation_offset_y = -3.0;
    const MosaicPlaneMapping pivoted(pivot, 100, 100);
    MosaicPlaneSettings turned_settings = centred();
    turned_settings.orientation = -90 * degrees;  // "orientation" 90 as the entry gives it
    const MosaicPlaneMapping turned(turned_settings, 100, 100);
    for (int y = 0; y < 100; y += 3)
        for (int x = 0; x < 100; x += 3) {
            ASSERT_EQ(cell_at(pivoted, x, y), cell_at(plain, x, y)) << x << "," << y;
            const TileCell expected{cell_at(plain, y, 50).column, cell_at(plain, 50, 100 - x).row};
            ASSERT_EQ(cell_at(turned, x, y), expected) << x << "," << y;
        }
}

TEST(MosaicPlaneMapping, ResolutionZeroLeavesOnlyATinyGridAroundTheOrigin)
{
    MosaicPlaneSettings s = centred();
    s.resolution = 0.0;  // tiles of 0.001 pixels: the grid spans a tenth of a pixel
    const MosaicPlaneMapping m(s, 100, 100);
    int hits = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            hits += cell_at(m, x, y).hit();
    EXPECT_EQ(hits, 1);
    EXPECT_EQ(cell_at(m, 50, 50), (TileCell{50, 50}));
}

TEST(MosaicPlaneMapping, ATiltedPlaneKeepsColumnBordersVerticalAndEndsAtItsHorizon)
{
    MosaicPlaneSettings s = centred();
    s.plane = 60 * degrees;  // about the vertical axis ("z axis" 0)
    const MosaicPlaneMapping m(s, 100, 100);
    const Vec3& n = m.turn().tilt.normal;
    EXPECT_NEAR(n.x, std::sin(60 * degrees), 1e-15);
    EXPECT_EQ(n.y, 0.0);
    int misses = 0;
    for (int x = 0; x < 100; ++x) {
        int column = -2;
        for (int y = 0; y < 100; ++y) {
            const TileCell c = cell_at(m, x, y);
            if (!c.hit()) {
                ++misses;
                continue;
            }
            if (column == -2)
                column = c.column;
            ASSERT_EQ(c.column, column) << x << "," << y;
        }
    }
    EXPECT_GT(misses, 0);
    // The row through the origin lies in the picture (t = 0): its tiles keep their size.
    EXPECT_EQ(cell_at(m, 50, 50), (TileCell{50, 50}));
}

TEST(MosaicPlaneMapping, SubSamplesSplitThePixelEvenly)
{
    MosaicPlaneSettings s = centred();
    s.antialias = 2;
    const MosaicPlaneMapping m(s, 100, 100);
    EXPECT_EQ(m.sample_position(10, 0), 9.75);
    EXPECT_EQ(m.sample_position(10, 1), 10.25);
    s.antialias = 1;
    EXPECT_EQ(MosaicPlaneMapping(s, 100, 100).sample_position(10, 0), 10.0);
    // Pixel 42 straddles the border between columns 50 and 51 with three samples a side.
    s.antialias = 3;
    s.origin_x = 49.5;  // the border at x = 42
    const MosaicPlaneMapping third(s, 100, 100);
    EXPECT_EQ(third.cell(third.turn(), 42, 50, 0, 0).column, 51);
    EXPECT_EQ(third.cell(third.turn(), 42, 50, 2, 0).column, 50);
}

// Tiles a whole number of pixels wide put whole columns and rows of samples exactly on tile
// borders (an odd frame's origin on a half pixel, "resolution" 10 on a whole one, sub-samples a
// third apart). Each must fall into the tile its exact position gives, row after row: unsnapped,
// rounding of the tile coordinates put about a quarter of them into the neighbouring tile. The
// exact tile comes from integers: with the plane facing the camera and no turn, sample px of
// pixel x is x + (2i + 1 - N) / 2N, and U2 = (origin_x - px) / R + 1/2, V2 = (py - origin_y) / R
// + 1/2.
TEST(MosaicPlaneMapping, SamplesOnTileBordersFallIntoTheTileOfTheirExactPosition)
{
    struct Case {
        int width, height, resolution, antialias;
    } cases[] = {{101, 61, 15, 1}, {100, 60, 10, 1}, {161, 91, 15, 3}, {120, 80, 4, 1}};
    // The tile of a / b (b > 0): truncated, one less below 0.
    auto tile_of = [](std::int64_t a, std::int64_t b) { return a / b - (a < 0 ? 1 : 0); };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", resolution "
                                          << c.resolution << ", antialis " << c.antialias);
        MosaicPlaneSettings s;
        s.origin_x = 0.5 * c.width;
        s.origin_y = 0.5 * c.height;
        s.resolution = c.resolution;
        s.antialias = c.antialias;
        const MosaicPlaneMapping m(s, c.width, c.height);
        const std::int64_t n = c.antialias;
        const std::int64_t b = 2 * n * c.resolution;
        int on_borders = 0;
        for (int y = 0; y < c.height; ++y)
            for (int j = 0; j < n; ++j)
                for (int x = 0; x < c.width; ++x)
                    for (int i = 0; i < n; ++i) {
                        // 2N (origin - px) + N R and 2N (py - origin) + N R, over 2N R.
                        const std::int64_t au = n * c.width - (2 * n * x + 2 * i + 1 - n) +
                                                n * c.resolution;
                        const std::int64_t av = (2 * n * y + 2 * j + 1 - n) - n * c.height +
                                                n * c.resolution;
                        on_borders += au % b == 0 || av % b == 0;
                        const TileCell expected{int(tile_of(au, b) + c.width / 2),
                                                int(tile_of(av, b) + c.height / 2)};
                        ASSERT_EQ(m.cell(m.turn(), x, y, i, j), expected)
                            << "pixel " << x << "," << y << " sample " << i << "," << j;
                    }
        EXPECT_GT(on_borders, c.width * c.height / 10);
    }
}

TEST(MosaicPlaneMapping, TheOffsetValueChangesOneOfTheFourInputs)
{
    for (int alter = 1; alter <= 5; ++alter) {
        SCOPED_TRACE(alter);
        MosaicPlaneSettings s = centred();
        s.alter = alter;
        s.plane = 30 * degrees;  // so that turning the axis shows in the normal
        const MosaicPlaneMapping m(s, 100, 100);
        const PlaneTurn& base = m.turn();
        const PlaneTurn t = m.turn_for(0.25);
        EXPECT_EQ(t.frequency != base.frequency, alter == 1);
        EXPECT_EQ(t.orientation.sin != base.orientation.sin, alter == 2);
        EXPECT_EQ(t.tilt.normal.x != base.tilt.normal.x, alter == 3 || alter >= 4);
        // v = 0 changes nothing at all.
        const PlaneTurn same = m.turn_for(0.0);
        EXPECT_EQ(same.frequency, base.frequency);
        EXPECT_EQ(same.orientation.cos_quarter, base.orientation.cos_quarter);
        EXPECT_EQ(same.tilt.inverse.m01, base.tilt.inverse.m01);
    }
    // "size": v = 1 doubles the tiles, v = -1 makes them vanish.
    const MosaicPlaneMapping m(centred(), 100, 100);
    EXPECT_EQ(m.turn_for(1.0).frequency, 1.0 / 30.0);
    EXPECT_EQ(m.cell(m.turn_for(1.0), 36, 50, 0, 0).column, 50);
    EXPECT_FALSE(m.cell(m.turn_for(-1.0), 50, 50, 0, 0).hit());
}

// map_cells maps many columns at once in vector lanes; every cell must be the one cell() finds,
// on the frame's own columns (tilted planes with their horizon, tiles finer than the samples,
// boundaries at exact whole numbers, aspect +-1) and on made-up columns of NaN, infinities and
// huge values, for every start and length of a run (the lanes' remainders included).
TEST(MosaicPlaneMapping, MapCellsFindsTheCellsCellFindsToTheBit)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<MosaicPlaneSettings> settings;
    settings.push_back(centred());
    MosaicPlaneSettings s = centred();
    s.antialias = 3;
    s.plane = 70 * degrees;
    s.z_axis = -25 * degrees;
    s.orientation = 33 * degrees;
    s.shear_axis = 10 * degrees;
    s.shear_strength = 0.7;
    s.aspect = -0.4;
    settings.push_back(s);
    s = centred();
    s.antialias = 2;
    s.resolution = 0.3;
    s.plane = -89.9 * degrees;
    settings.push_back(s);
    s = centred();
    s.resolution = 0.0;
    s.rotation_offset_x = 3.5;
    s.origin_offset_y = -7.25;
    settings.push_back(s);
    s = centred();
    s.aspect = 1.0;
    settings.push_back(s);
    s = centred();
    s.antialias = 4;
    s.resolution = 1e9;
    s.pixel_scale_x = 2.0;
    s.origin_x = 50.5;
    settings.push_back(s);

    for (const MosaicPlaneSettings& setting : settings) {
        const MosaicPlaneMapping m(setting, 37, 23);
        const int n = m.antialias();
        const std::int64_t count = std::int64_t(m.width()) * n;
        std::vector<double> d(count), a(count), den(count), num(count);
        const SampleColumnLanes lanes{d.data(), a.data(), den.data(), num.data()};
        std::vector<SampleColumn> columns(count);
        for (std::int64_t c = 0; c < count; ++c) {
            columns[c] = m.sample_column(
                m.turn(), m.column_ray(m.sample_position(c / n, int(c % n))));
            lanes.set(c, columns[c]);
        }
        std::vector<TileCell> cells(count);
        for (int y = -1; y <= m.height(); y += 3)
            for (int j = 0; j < n; ++j) {
                const SampleRow row = m.sample_row(m.turn(), m.row_ray(m.sample_position(y, j)));
                for (std::int64_t first : {std::int64_t{0}, std::int64_t{3}})
                    for (int length : {1, 2, 3, 4, 5, 7, int(count - first)}) {
                        map_cells(m, m.turn(), row, lanes, first, length, cells.data());
                        for (int k = 0; k < length; ++k)
                            ASSERT_EQ(cells[k], m.cell(m.turn(), columns[first + k], row))
                                << "y " << y << " j " << j << " column " << first + k;
                    }
            }
    }

    // Made-up columns: every part from a list of awkward values, on a few rows.
    const MosaicPlaneMapping m(settings[1], 37, 23);
    const double values[] = {0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, -1e300, inf, -inf, std::nan(""),
                             17.25, -3.75};
    std::vector<double> d, a, den, num;
    std::vector<SampleColumn> columns;
    std::uint32_t state = 1;
    for (int c = 0; c < 997; ++c) {
        double part[4];
        for (double& p : part) {
            state = state * 1664525u + 1013904223u;
            p = values[(state >> 24) % (sizeof values / sizeof values[0])] * (1.0 + c % 5);
        }
        d.push_back(part[0]);
        a.push_back(part[1]);
        den.push_back(part[2]);
        num.push_back(part[3]);
        columns.push_back(SampleColumn{RayTerms{part[0], part[1]}, part[2], part[3]});
    }
    std::vector<TileCell> cells(columns.size());
    const SampleColumnLanes lanes{d.data(), a.data(), den.data(), num.data()};
    for (double row_value : {0.0, 1.0, -2.5, inf, std::nan("")}) {
        const SampleRow row{RayTerms{row_value, -row_value}, 1.0 - row_value, row_value};
        map_cells(m, m.turn(), row, lanes, 0, int(columns.size()), cells.data());
        for (std::size_t k = 0; k < columns.size(); ++k)
            ASSERT_EQ(cells[k], m.cell(m.turn(), columns[k], row)) << row_value << " " << k;
    }
}

}  // namespace
