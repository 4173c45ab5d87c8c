#pragma once
// The mosaic plane's geometry: where on the virtual plane a sub-sample of a pixel lands, and
// which tile of the tile grid it falls into, if any.
//
// The plane passes through the "origin" point and is seen by a camera at depth f above the
// centre of the frame; a grid of tiles lies on it, turned, stretched and sheared. Every pass of
// FakeResolutionFilter maps its samples with MosaicPlaneMapping::cell, and both of its passes must
// find the same cell for the same sample bit for bit (the average pass finds a tile only where
// the accumulate pass put something), so every value below is formed in the order written and
// the hoisted parts (per sample row, per sample column, per frame) are the same doubles whichever
// pass or loop computes them.
//
// The frame is the source image: w x h pixels, pixel (x, y) centred at (x, y), y downwards,
// origin_x and origin_y measured from its corner. Distances are scaled to full-resolution square
// pixels by kx = pixel_scale_x and ky = pixel_scale_y: W = w kx, H = h ky, f = (H + W) x
// focal_factor.
//
// One sample, at (px, py) (sample_position):
//   ray      dx = (px kx - 0.5 W) / f, dy = (py ky - 0.5 H) / f (RayTerms::d)
//            Ax = (origin_x - px) kx, Ay = (origin_y - py) ky (RayTerms::a)
//   plane    den = (dy n.y + n.z) + dx n.x; none when den is 0 or NaN
//            t = -(Ax n.x + n.y Ay) / den; none unless f > 1 + t (hits behind the image count)
//            P = (t dx + Ax, dy t + Ay, t) M^-1
//   tiles    U0 = r P.x + rox, V0 = r P.y + roy
//            U1 = ((U0 so1 + V0 so2) - rox) ax, V1 = ((U0 co1 + V0 co2) + roy) ay
//            d = (V1 - origin_y) cs + (U1 - origin_x) ss
//            U2 = (U1 + oox) + (ss2 shear) d, V2 = (V1 + ooy) + (shear cs2) d, each snapped
//   cell     tx = trunc(U2), one less when U2 < 0 (so -2.0 is tile -3); column = tx + w / 2,
//            likewise the row; a cell only inside the w x h grid. The range is tested in double
//            before anything becomes an int, so a huge, infinite or NaN coordinate is no cell.
// n, M^-1 come from the plane tilt (plane_tilt.h), so1.. from the orientation angle, ss.. from
// the shear axis, r is the tile frequency (tiles per scaled pixel), rox, roy the rotation
// offsets, oox, ooy the origin offsets plus one half, ax, ay the aspect factors (aspect a > 0:
// ax = 1 - a, ay = 1 / ax; otherwise ay = 1 + a, ax = 1 / ay, so an aspect of +-1 gives no cell).
//
// Snapped: U2 within boundary_tolerance(w) of a whole number becomes that number, V2 likewise
// with h (boundary_snap.h: w x 2^-44). Tiles a whole number of pixels wide put samples exactly on
// tile borders, but U2 and V2 come out of terms of many tiles, and of cos(pi/2) times a
// coordinate, a rounding error to either side: unsnapped, the samples of one border column fall
// into one tile or the other row by row.
//
// The offset layer changes one of frequency, orientation, plane and z axis per pixel by a value v
// (turn_for): "size" r / (v + 1), "rotation" o + v, "plane" p + v, "axis" (and any other choice)
// z + v. Only the changed part is rebuilt; the rest is copied from the frame's own turn, which
// gives the same doubles a full rebuild would.

#include <cmath>
#include <cstdint>

#include "imaging/boundary_snap.h"
#include "imaging/plane_tilt.h"
#include "mosaic_plane_ofx/mosaic_plane_values.h"

// The parameters' defaults, from which a default settings record takes what it holds as read, so
// that no default stands twice; the angles start unturned and the pixel scales at 1.
inline constexpr MosaicPlaneValues mosaic_plane_defaults{};

// The eye's height over the picture as a share of the scaled W + H: fixed, not a parameter.
constexpr double mosaic_focal_factor = 0.5;

// The settings of one frame as the render entry converts them: angles in radians with the
// entry's signs, the rest as read. MosaicPlaneMapping completes them.
struct MosaicPlaneSettings {
    double origin_x = mosaic_plane_defaults.origin_x;  // pixels from the source's corner
    double origin_y = mosaic_plane_defaults.origin_y;
    double orientation = 0.0;  // -"orientation"
    double plane = 0.0;        // "plane"
    double z_axis = 0.0;       // -"z axis"
    double shear_axis = 0.0;   // "share axis"
    double resolution = mosaic_plane_defaults.resolution;  // tile size in scaled pixels
    double aspect = mosaic_plane_defaults.aspect;
    double focal_factor = mosaic_focal_factor;
    double rotation_offset_x = mosaic_plane_defaults.rotation_offset_x;
    double rotation_offset_y = mosaic_plane_defaults.rotation_offset_y;
    double origin_offset_x = mosaic_plane_defaults.origin_offset_x;
    double origin_offset_y = mosaic_plane_defaults.origin_offset_y;
    double shear_strength = mosaic_plane_defaults.shear_strength;
    int antialias = mosaic_plane_defaults.antialias;  // sub-samples along each axis, 1 .. 999
    double pixel_scale_x = 1.0;
    double pixel_scale_y = 1.0;
    double offset_scale = mosaic_plane_defaults.offset_scale;
    int alter = mosaic_plane_defaults.alter;  // any value beyond the options turns the axis
};

// The largest "antialis" the parameter accepts; the render entry keeps a faulty host's value
// within 1 .. this, so N x N sub-samples stay countable and the per-pixel tables small.
constexpr int mosaic_max_antialias = 999;

// The tile frequency that stands for a "resolution" of 0 or below: tiles of 0.001 pixels.
constexpr double mosaic_finest_resolution = 0.001;

// The ray of one sample along one axis: d the direction component, a the offset from the origin.
// This and the two shares below are plain values without default members: the passes keep
// tables of up to mosaic_max_antialias of them on the stack for every row, and only the entries
// they fill are read (brace-initialised, they are zero).
struct RayTerms {
    double d;
    double a;
};

// A sample row's and a sample column's share of the plane intersection under one turn: the
// row's dy n.y + n.z and n.y Ay, the column's dx n.x and Ax n.x, so that a sample adds them as
// den = (dy n.y + n.z) + dx n.x and Ax n.x + n.y Ay, the sums written above, term for term.
struct SampleRow {
    RayTerms ray;
    double den;
    double num;
};
struct SampleColumn {
    RayTerms ray;
    double den;
    double num;
};

#if defined(__GNUC__)
#define QV_MOSAIC_INLINE inline __attribute__((always_inline))
#else
#define QV_MOSAIC_INLINE inline
#endif

// A cell of the tile grid, or none (column -1).
struct TileCell {
    int column = -1;
    int row = -1;
    bool hit() const { return column >= 0; }
    friend bool operator==(TileCell p, TileCell q)
    {
        return p.column == q.column && p.row == q.row;
    }
    friend bool operator!=(TileCell p, TileCell q) { return !(p == q); }
};

// The part of the frame the offset layer may vary per pixel.
struct PlaneTurn {
    AngleTerms orientation;
    PlaneTilt tilt;
    double frequency;
};

class MosaicPlaneMapping {
public:
    // Completes `settings` for a frame of width x height pixels: orientation and z axis gain a
    // quarter turn, the frequency is 1 / resolution (1 / 0.001 for 0 or below; NaN stays NaN)
    // and the origin offsets gain one half.
    MosaicPlaneMapping(const MosaicPlaneSettings& settings, int width, int height)
        : s_(settings), width_(width > 0 ? width : 0), height_(height > 0 ? height : 0),
          n_(settings.antialias < 1 ? 1 : settings.antialias),
          step_(1.0 / n_), offset_(0.5 * step_ - 0.5),
          scaled_width_(width_ * settings.pixel_scale_x),
          scaled_height_(height_ * settings.pixel_scale_y),
          focal_((scaled_height_ + scaled_width_) * settings.focal_factor),
          origin_offset_x_(settings.origin_offset_x + 0.5),
          origin_offset_y_(settings.origin_offset_y + 0.5),
          shear_(angle_terms(settings.shear_axis)),
          shear_u_(shear_.sin_quarter * settings.shear_strength),
          shear_v_(settings.shear_strength * shear_.cos_quarter),
          orientation_(settings.orientation + plane_half_pi),
          z_axis_(settings.z_axis + plane_half_pi),
          frequency_(1.0 / (settings.resolution <= 0.0 ? mosaic_finest_resolution
                                                       : settings.resolution)),
          turn_{angle_terms(orientation_), make_plane_tilt(settings.plane, z_axis_), frequency_},
          snap_u_(boundary_tolerance(width_)), snap_v_(boundary_tolerance(height_))
    {
        if (settings.aspect > 0.0) {
            aspect_x_ = 1.0 - settings.aspect;
            aspect_y_ = 1.0 / aspect_x_;
        } else {
            aspect_y_ = 1.0 + settings.aspect;
            aspect_x_ = 1.0 / aspect_y_;
        }
    }

    const MosaicPlaneSettings& settings() const { return s_; }
    int width() const { return width_; }
    int height() const { return height_; }
    int antialias() const { return n_; }
    std::int64_t samples_per_pixel() const { return std::int64_t(n_) * n_; }

    // The frame's own turn, and the turn of a pixel whose offset value is v.
    const PlaneTurn& turn() const { return turn_; }
    PlaneTurn turn_for(double v) const
    {
        PlaneTurn t = turn_;
        switch (s_.alter) {
        case mosaic_alter_size:
            t.frequency = frequency_ / (v + 1.0);
            break;
        case mosaic_alter_rotation:
            t.orientation = angle_terms(orientation_ + v);
            break;
        case mosaic_alter_plane:
            t.tilt = make_plane_tilt(s_.plane + v, z_axis_);
            break;
        default:  // mosaic_alter_axis, and any value beyond the options
            t.tilt = make_plane_tilt(s_.plane, z_axis_ + v);
            break;
        }
        return t;
    }

    // Position of sub-sample k (0 .. N - 1) of pixel p along one axis: (p + off) + k step.
    double sample_position(std::int64_t pixel, int k) const
    {
        return (static_cast<double>(pixel) + offset_) + k * step_;
    }

    RayTerms column_ray(double px) const
    {
        return RayTerms{(px * s_.pixel_scale_x - 0.5 * scaled_width_) / focal_,
                        (s_.origin_x - px) * s_.pixel_scale_x};
    }
    RayTerms row_ray(double py) const
    {
        return RayTerms{(py * s_.pixel_scale_y - 0.5 * scaled_height_) / focal_,
                        (s_.origin_y - py) * s_.pixel_scale_y};
    }

    SampleRow sample_row(const PlaneTurn& turn, RayTerms row) const
    {
        const Vec3& n = turn.tilt.normal;
        return SampleRow{row, row.d * n.y + n.z, n.y * row.a};
    }
    SampleColumn sample_column(const PlaneTurn& turn, RayTerms column) const
    {
        const Vec3& n = turn.tilt.normal;
        return SampleColumn{column, column.d * n.x, column.a * n.x};
    }

    // The tile coordinates (U2, V2) of the samples on `row` and on the columns whose four parts
    // are given, and whether their rays meet the plane (den neither 0 nor NaN, f > 1 + t), under
    // `turn`: for one sample (D = double) or for a few side by side (D a vector of doubles, see
    // map_cells), in one arithmetic, so a sample mapped alone or among others gives the same bits.
    // Forced inline: it is the inner loop of both passes, and the per-frame values it reads stay
    // in registers there. It works every step through and decides at the end (a parallel ray, a
    // NaN or an infinity only carries on into a coordinate no grid holds), so the samples of a
    // loop, which do not wait for each other, overlap in the processor.
    template <class D>
    struct TilePosition {
        D u;
        D v;
        decltype(D{} != D{}) meets;
    };
    template <class D>
    QV_MOSAIC_INLINE TilePosition<D> tile_position(const PlaneTurn& turn, const D& column_d,
                                                   const D& column_a, const D& column_den,
                                                   const D& column_num,
                                                   const SampleRow& row) const
    {
        const D den = row.den + column_den;
        const D t = -(column_num + row.num) / den;
        const decltype(D{} != D{}) meets = (den != 0.0) & (den == den) & (1.0 + t < focal_);
        // P = (t dx + Ax, dy t + Ay, t) M^-1, as Vec3::multiply forms it.
        const Matrix3& m = turn.tilt.inverse;
        const D px = t * column_d + column_a;
        const D py = row.ray.d * t + row.ray.a;
        const D x = px * m.m00 + py * m.m10 + t * m.m20;
        const D y = px * m.m01 + py * m.m11 + t * m.m21;
        const double rox = s_.rotation_offset_x;
        const double roy = s_.rotation_offset_y;
        const D u0 = turn.frequency * x + rox;
        const D v0 = turn.frequency * y + roy;
        const AngleTerms& o = turn.orientation;
        const D u1 = (u0 * o.sin + v0 * o.sin_quarter - rox) * aspect_x_;
        const D v1 = (u0 * o.cos + v0 * o.cos_quarter + roy) * aspect_y_;
        const D d = (v1 - s_.origin_y) * shear_.cos + (u1 - s_.origin_x) * shear_.sin;
        TilePosition<D> p{u1 + origin_offset_x_ + shear_u_ * d,
                          v1 + origin_offset_y_ + shear_v_ * d, meets};
        snap_to_boundary(p.u, snap_u_);
        snap_to_boundary(p.v, snap_v_);
        return p;
    }

    // The cell of the sample on this column and row, under `turn`.
    QV_MOSAIC_INLINE TileCell cell(const PlaneTurn& turn, const SampleColumn& column,
                                   const SampleRow& row) const
    {
        const TilePosition<double> p =
            tile_position(turn, column.ray.d, column.ray.a, column.den, column.num, row);
        const int column_index = grid_index(p.u, width_);
        const int row_index = grid_index(p.v, height_);
        if (!p.meets || column_index < 0 || row_index < 0)
            return TileCell{};
        return TileCell{column_index, row_index};
    }

    // The cell of sub-sample (i, j) of frame pixel (x, y); the loops of the passes hoist the
    // rows and columns, this is the same arithmetic in one call.
    TileCell cell(const PlaneTurn& turn, std::int64_t x, std::int64_t y, int i, int j) const
    {
        return cell(turn, sample_column(turn, column_ray(sample_position(x, i))),
                    sample_row(turn, row_ray(sample_position(y, j))));
    }

    // Tile coordinate -> grid index along an axis of `size` cells, or -1 outside the grid. The
    // index is tx + size / 2 for the tile tx = trunc(c), one less when c < 0; it lies in the grid
    // exactly when c < size - size / 2 (c >= 0, -0.0 included) or c > -(size / 2) (c < 0, where
    // trunc rounds up), which a NaN never is. Inside, c fits an int and truncates as C does.
    static QV_MOSAIC_INLINE int grid_index(double coordinate, int size)
    {
        const int below = size / 2;
        const bool inside = coordinate >= 0.0 ? coordinate < static_cast<double>(size - below)
                                              : coordinate > -static_cast<double>(below);
        if (!inside)
            return -1;
        return static_cast<int>(coordinate) - (coordinate < 0.0 ? 1 : 0) + below;
    }

private:
    MosaicPlaneSettings s_;
    int width_;
    int height_;
    int n_;
    double step_;
    double offset_;
    double scaled_width_;
    double scaled_height_;
    double focal_;
    double origin_offset_x_;
    double origin_offset_y_;
    AngleTerms shear_;
    double shear_u_;
    double shear_v_;
    double orientation_;
    double z_axis_;
    double frequency_;
    PlaneTurn turn_;
    double snap_u_;  // boundary_tolerance(w)
    double snap_v_;  // boundary_tolerance(h)
    double aspect_x_ = 1.0;
    double aspect_y_ = 1.0;
};

// The sample columns of a run of pixels, one array per part of SampleColumn, as map_cells reads
// them: contiguous, so a vector load takes the same part of neighbouring columns.
struct SampleColumnLanes {
    double* d = nullptr;    // ray.d
    double* a = nullptr;    // ray.a
    double* den = nullptr;
    double* num = nullptr;

    void set(std::int64_t k, const SampleColumn& c) const
    {
        d[k] = c.ray.d;
        a[k] = c.ray.a;
        den[k] = c.den;
        num[k] = c.num;
    }
};

// cells[k] = mapping.cell(turn, column k of `columns`, row) for k = 0 .. count - 1, the same
// cells to the bit (tile_position's arithmetic), four samples at a time in vector lanes.
void map_cells(const MosaicPlaneMapping& mapping, const PlaneTurn& turn, const SampleRow& row,
               const SampleColumnLanes& columns, std::int64_t first, int count, TileCell* cells);
