// The edge modes: the mapping of any index, and the folding of a run of indices into counts.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "box_blur_ofx/outside_coordinate.h"

namespace {

TEST(OutsideCoordinate, SizeFiveMapsAsTheTableSays)
{
    // Indices on both sides of a size-5 image, several periods away. Mirroring repeats the edge
    // pixel, so with a period of 10, -1 maps to 0 and -6 maps to 4. Repeating has a period of 5,
    // so -1 maps to 4 and 5 maps to 0.
    const int indices[] = {-12, -11, -10, -6, -5, -4, -1, 5, 6, 9, 10, 12};
    struct Case {
        int mode;
        int expected[12];
    } cases[] = {
        {outside_border_color, {0, 0, 0, 0, 0, 0, 0, 4, 4, 4, 4, 4}},
        {outside_mirrored_image, {1, 0, 0, 4, 4, 3, 0, 4, 3, 0, 0, 2}},
        {outside_repeated_image, {3, 4, 0, 4, 0, 1, 4, 0, 1, 4, 0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        for (int i = 0; i < 12; ++i) {
            int coordinate = indices[i];
            // An outside index returns false and has its coordinate rewritten in place. An inside
            // one returns true and is left unchanged.
            EXPECT_FALSE(map_outside_coordinate(coordinate, 5, c.mode));
            EXPECT_EQ(coordinate, c.expected[i]) << "index " << indices[i];
        }
        for (int inside = 0; inside < 5; ++inside) {
            int coordinate = inside;
            EXPECT_TRUE(map_outside_coordinate(coordinate, 5, c.mode));
            EXPECT_EQ(coordinate, inside);
        }
    }
}

TEST(OutsideCoordinate, SizeOneAndFarIndicesStayInsideWithoutOverflow)
{
    // With size 1 every index maps to 0 in every mode. Indices near 2^40, and the 32-bit limits,
    // must reduce into 0 .. 6 without overflowing.
    const std::int64_t far = std::int64_t(1) << 40;
    for (int mode : {outside_border_color, outside_mirrored_image, outside_repeated_image}) {
        const std::int64_t near[] = {-7, -1, 1, 7};
        for (std::int64_t c : {-far, near[0], near[1], near[2], near[3], far})
            EXPECT_EQ(outside_index(c, 1, mode), 0) << mode << " " << c;
        for (std::int64_t c : {-far - 3, far + 5, std::int64_t(-2147483647) - 1,
                               std::int64_t(2147483647)}) {
            const std::int64_t mapped = outside_index(c, 7, mode);
            EXPECT_GE(mapped, 0);
            EXPECT_LT(mapped, 7);
        }
    }
    // Modes the choices cannot produce read as border colour; no size divides by zero.
    EXPECT_EQ(outside_index(-3, 5, 0), 0);
    EXPECT_EQ(outside_index(9, 5, 7), 4);
    EXPECT_EQ(outside_index(9, 0, outside_repeated_image), 0);
    EXPECT_EQ(outside_index(-9, 0, outside_mirrored_image), 0);
}

// Counts per index, by visiting every index of the run.
std::vector<double> visited_counts(std::int64_t first, std::int64_t last, int size, int mode)
{
    // The reference is one mapped lookup per index of the run, so its cost grows with the run's
    // length.
    std::vector<double> counts(size, 0.0);
    for (std::int64_t c = first; c <= last; ++c)
        counts[outside_index(c, size, mode)] += 1.0;
    return counts;
}

std::vector<double> folded_counts(std::int64_t first, std::int64_t last, int size, int mode)
{
    std::vector<double> counts(size, 0.0);
    // The fold must describe any run with at most four index ranges inside 0 .. size - 1. Each
    // range carries a count of how many times each of its indices is read.
    const FoldedRange folded = fold_outside_range(first, last, size, mode);
    EXPECT_LE(folded.size, 4);
    for (int k = 0; k < folded.size; ++k) {
        EXPECT_LE(0, folded.runs[k].first);
        EXPECT_LE(folded.runs[k].first, folded.runs[k].last);
        EXPECT_LT(folded.runs[k].last, size);
        for (int c = folded.runs[k].first; c <= folded.runs[k].last; ++c)
            counts[c] += folded.runs[k].count;
    }
    return counts;
}

TEST(OutsideCoordinate, AFoldedRunReadsEveryIndexAsOftenAsVisitingItDoes)
{
    for (int mode : {outside_border_color, outside_mirrored_image, outside_repeated_image})
        for (int size : {1, 2, 5, 7})
            for (std::int64_t first = -40; first <= 30; first += 3)
                for (int length : {1, 2, 4, 5, 9, 14, 15, 33, 70}) {
                    const std::int64_t last = first + length - 1;
                    SCOPED_TRACE(::testing::Message() << "mode " << mode << " size " << size
                                                      << " run " << first << ".." << last);
                    EXPECT_EQ(folded_counts(first, last, size, mode),
                              visited_counts(first, last, size, mode));
                }
    // A run whose first index is past its last folds into no ranges at all.
    EXPECT_EQ(fold_outside_range(3, 2, 5, outside_repeated_image).size, 0);
}

TEST(OutsideCoordinate, AHugeRunFoldsIntoAFewCountsThatAddUp)
{
    // A run of 2^31 - 1 indices over a 1920-wide image. Visiting each would take seconds, but the
    // fold must cover every read, so count times range length summed over the ranges equals the
    // run's length. The sum is exact in double.
    const std::int64_t half = std::int64_t(1) << 30;
    for (int mode : {outside_border_color, outside_mirrored_image, outside_repeated_image}) {
        const FoldedRange folded = fold_outside_range(1 - half, half - 1, 1920, mode);
        double total = 0.0;
        for (int k = 0; k < folded.size; ++k)
            total += folded.runs[k].count * (folded.runs[k].last - folded.runs[k].first + 1);
        EXPECT_EQ(total, double(2 * half - 1)) << mode;
    }
}

}  // namespace
