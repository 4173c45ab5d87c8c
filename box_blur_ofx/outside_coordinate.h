#pragma once
// Edge modes of the box blur: where a column or row index outside the image reads from.
//
// The mode is the 1-based value of "outside x assume" (columns) or "outside y assume" (rows),
// named by the shared block's values (framework/parameter_block_values.h):
//   1 "border color"    the nearest edge pixel continues outward;
//   2 "mirrored image"  the image reflected about its edges, the edge pixel repeated, period
//                       2 x size (size 5: -3, -2, -1 read 2, 1, 0 and 5, 6, 7 read 4, 3, 2);
//   3 "repeated image"  the image tiled, period size (size 5: -1 reads 4, 7 reads 2).
// Every distance from the image, on either side, follows the same rule. A mode the choices
// cannot produce reads as "border color"; a size below 1 maps everything to 0 (no division).
//
// map_outside_coordinate maps one index. fold_outside_range turns a whole run of indices into at
// most four runs inside the image, each with the number of times the run's indices are read, so
// a box however far it reaches beyond the image costs a bounded amount of work: the blurs sum a
// folded run with one multiplication per pixel (or, over a summed-area table, per run) instead of
// visiting every index. Indices are 64-bit, so a box bound never wraps.

#include <algorithm>
#include <cstdint>

#include "framework/parameter_block_values.h"

// The index inside [0, size) that `coordinate` reads under `mode`.
inline std::int64_t outside_index(std::int64_t coordinate, int size, int mode)
{
    if (coordinate >= 0 && coordinate < size)
        return coordinate;
    if (size < 1)
        return 0;
    const std::int64_t n = size;
    if (mode == outside_mirrored_image) {
        const std::int64_t period = 2 * n;
        std::int64_t m = coordinate % period;
        if (m < 0)
            m += period;
        return m < n ? m : period - 1 - m;
    }
    if (mode == outside_repeated_image) {
        std::int64_t m = coordinate % n;
        return m < 0 ? m + n : m;
    }
    return coordinate < 0 ? 0 : n - 1;
}

// Maps `coordinate` in place; true when it already lay inside [0, size) (and is unchanged).
template <class Index>
bool map_outside_coordinate(Index& coordinate, int size, int mode)
{
    const bool inside = coordinate >= 0 && coordinate < size;
    if (!inside)
        coordinate = static_cast<Index>(outside_index(coordinate, size, mode));
    return inside;
}

// Indices first .. last inside the image, each read `count` times.
struct OutsideRun {
    int first = 0;
    int last = -1;
    double count = 0.0;
};

// The indices a run maps to: at most four runs (border: below, inside, above; repeated: whole
// periods, then the rest in at most two pieces; mirrored: whole periods, then the rest in at most
// three pieces, forward, reflected, forward). The counts add up to the run's length.
struct FoldedRange {
    OutsideRun runs[4];
    int size = 0;
};

// Folds the indices first .. last (first <= last; an empty run gives no runs) into the image of
// `size` indices under `mode`.
inline FoldedRange fold_outside_range(std::int64_t first, std::int64_t last, int size, int mode)
{
    FoldedRange folded;
    auto add = [&folded](std::int64_t from, std::int64_t to, double count) {
        if (from <= to && count > 0)
            folded.runs[folded.size++] = OutsideRun{static_cast<int>(from), static_cast<int>(to),
                                                    count};
    };
    if (first > last || size < 1)
        return folded;
    const std::int64_t n = size;
    if (mode == outside_mirrored_image || mode == outside_repeated_image) {
        const std::int64_t period = mode == outside_mirrored_image ? 2 * n : n;
        const std::int64_t length = last - first + 1;
        const std::int64_t whole = length / period;
        // A whole period reads every index once (tiled) or twice (mirrored, there and back).
        add(0, n - 1, static_cast<double>(whole) * static_cast<double>(period / n));
        std::int64_t u = first % period;
        if (u < 0)
            u += period;
        for (std::int64_t rest = length - whole * period; rest > 0;) {
            // u runs through one period: [0, n) reads forward, [n, 2n) reads n - 1 down to 0.
            const std::int64_t piece = u < n ? std::min(rest, n - u) : std::min(rest, period - u);
            if (u < n)
                add(u, u + piece - 1, 1.0);
            else
                add(period - u - piece, period - 1 - u, 1.0);
            u += piece;
            if (u == period)
                u = 0;
            rest -= piece;
        }
        return folded;
    }
    if (first < 0)
        add(0, 0, static_cast<double>(std::min<std::int64_t>(last, -1) - first + 1));
    add(std::max<std::int64_t>(first, 0), std::min<std::int64_t>(last, n - 1), 1.0);
    if (last >= n)
        add(n - 1, n - 1, static_cast<double>(last - std::max<std::int64_t>(first, n) + 1));
    return folded;
}
