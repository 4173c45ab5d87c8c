#include "mosaic_plane_ofx/mosaic_plane_mapping.h"

#include <cstring>

#include "imaging/double_lanes.h"

namespace {

#if QV_DOUBLE_LANES
#define QV_MOSAIC_VECTORS 1
constexpr int lanes = double_lane_count;

// MosaicPlaneMapping::grid_index on four coordinates: the index, or -1 where the coordinate lies
// outside the grid (a coordinate outside is not converted: it might not fit an int).
QV_MOSAIC_INLINE IntLanes grid_lanes(DoubleLanes c, int size, MaskLanes& inside)
{
    const int below = size / 2;
    const MaskLanes nonnegative = c >= 0.0;
    inside = (nonnegative & (c < static_cast<double>(size - below))) |
             (~nonnegative & (c > -static_cast<double>(below)));
    const DoubleLanes zero = {0.0, 0.0, 0.0, 0.0};
    const DoubleLanes safe = inside ? c : zero;
    // trunc, one less below 0 (the mask is -1 there), moved by half the grid.
    return __builtin_convertvector(safe, IntLanes) +
           __builtin_convertvector(safe < 0.0, IntLanes) + below;
}

QV_MOSAIC_INLINE void lane_cells(const MosaicPlaneMapping& mapping, const PlaneTurn& turn,
                                 const SampleRow& row, const double* d, const double* a,
                                 const double* den, const double* num, TileCell* cells, int count)
{
    DoubleLanes vd, va, vden, vnum;
    std::memcpy(&vd, d, sizeof vd);
    std::memcpy(&va, a, sizeof va);
    std::memcpy(&vden, den, sizeof vden);
    std::memcpy(&vnum, num, sizeof vnum);
    const MosaicPlaneMapping::TilePosition<DoubleLanes> p =
        mapping.tile_position(turn, vd, va, vden, vnum, row);
    MaskLanes inside_u, inside_v;
    const IntLanes column = grid_lanes(p.u, mapping.width(), inside_u);
    const IntLanes row_index = grid_lanes(p.v, mapping.height(), inside_v);
    const IntLanes hit = __builtin_convertvector(p.meets & inside_u & inside_v, IntLanes);
    for (int k = 0; k < count; ++k)
        cells[k] = hit[k] ? TileCell{column[k], row_index[k]} : TileCell{};
}
#endif

}  // namespace

// The vector build for processors with AVX2 is picked by a resolver that runs while the program
// is being loaded, before ThreadSanitizer's runtime is ready for instrumented code; a
// ThreadSanitizer build keeps the baseline one (the same bits).
#if QV_MOSAIC_VECTORS && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void map_cells(const MosaicPlaneMapping& mapping, const PlaneTurn& turn, const SampleRow& row,
               const SampleColumnLanes& columns, std::int64_t first, int count, TileCell* cells)
{
    const double* d = columns.d + first;
    const double* a = columns.a + first;
    const double* den = columns.den + first;
    const double* num = columns.num + first;
    int k = 0;
#if QV_MOSAIC_VECTORS
    for (; k + lanes <= count; k += lanes)
        lane_cells(mapping, turn, row, d + k, a + k, den + k, num + k, cells + k, lanes);
    if (k < count) {
        // The last few columns, padded with the last one.
        double pd[lanes], pa[lanes], pden[lanes], pnum[lanes];
        for (int l = 0; l < lanes; ++l) {
            const int c = k + l < count ? k + l : count - 1;
            pd[l] = d[c];
            pa[l] = a[c];
            pden[l] = den[c];
            pnum[l] = num[c];
        }
        lane_cells(mapping, turn, row, pd, pa, pden, pnum, cells + k, count - k);
        k = count;
    }
#endif
    for (; k < count; ++k)
        cells[k] = mapping.cell(
            turn, SampleColumn{RayTerms{d[k], a[k]}, den[k], num[k]}, row);
}
