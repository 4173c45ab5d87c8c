#pragma once
// RotatorFrame: the zoom rotator's plane, and the ray cast that carries a sample of the output
// onto it and from there into the mapped image (the "alternative layer", else the source).
//
// The picture lies on a plane through the "origin" point, scaled by 1 / "size", turned, stretched
// by "aspect", sheared, repeated in tiles around its central copy, and tilted by "plane" about an
// axis in the image turned by "z axis". An eye sits above the middle of the mapped image at the
// height f = (H ky + W kx) x 0.5 (W, H the mapped image's size, kx, ky the pixel scales); the ray
// from the eye through a sample meets the plane at the depth t (0 in the image, negative behind
// it, growing towards the eye).
//
// The frame holds what every sample shares, computed once from the completed settings
// (retro_twirl_settings.h) and the mapped image's size; a filter builds one per chunk of rows.
// cast(sx, sy) then does, in this order, each sum grouped as written:
//   1. dy = (sy ky + H ky (-0.5)) / f, dx = (sx kx + W kx (-0.5)) / f
//   2. den = (dy n.y + n.z) + dx n.x; exactly 0 (a ray along the plane) or NaN: miss
//   3. Ax = (origin_x - sx) kx, Ay = (origin_y - sy) ky
//   4. t = -(n.y Ay + n.x Ax) / den
//   5. miss unless t < max_depth and f > 1.01 t: hits at or beyond the eye, within a hundredth of
//      f in front of it, or 700 scaled pixels or more in front of the image miss
//   6. P = (dx t + Ax, dy t + Ay, t); Q = P M^-1 (plane_tilt.h)
//   7. U0 = rx - Q.x r; V0 = r Q.y + ry (r the inverse size, guarded below; rx, ry the pivot)
//   8. U1 = (so1 U0 + so2 V0 - rx) fx; V1 = (co1 U0 + co2 V0 - ry) fy (the turn, its flip back
//      to downward rows, the aspect, and the way back from scaled to image pixels)
//   9. d = (kc ky)(V1 - origin_y) + (ks kx)(U1 - origin_x)
//  10. U = (U1 + ex) + (ss2 shear) d, snapped; miss unless -W repeat_x <= -0.5 W + U < W repeat_x
//  11. V = (V1 + ey) + (shear cs2) d, snapped; miss unless -H repeat_y <= -0.5 H + V < H repeat_y
// and map(sx, sy) folds U and V into the image by the two outside modes (outside_fold.h), so a
// hit always lies in [0, W) x [0, H).
//
// Snapped: U within boundary_tolerance(W) of a whole number becomes that number, V likewise with
// H (boundary_snap.h: W x 2^-44). Unturned at "size" 1 or 0.5 the samples lie on whole
// positions, but U and V come out of terms of hundreds of pixels, and of cos(pi/2) times a
// coordinate, a rounding error to either side: at the image's first column or row, -1e-13 would
// fold to the opposite edge, and inside, a bilinear sample would start from the pixel before.
// Snapped before the tile test and the fold, a position on a seam is on it for both.
//
// The tiled area is half open, like each copy in it: a copy's first column and row (U or V a
// whole multiple of W or H) belong to it and its far edge to the next copy, so at "repeat" 0 the
// central copy is the whole picture, 0 <= U < W, and at "repeat" -0.5 the area is empty. The
// test is written so that a coordinate that is not a number misses: only a position that
// compares as inside the tiled area is sampled. (A NaN arises where an infinite scale meets
// a zero plane coordinate, for example at "size" 0.)
//
// Frame values:
//   r       1 / "size"; a magnitude below 1e-5 (or NaN) becomes 1e-5, an infinity stays
//   ks, kc  sin s / kx, cos s / ky; ss2, cs2 = sin, cos of s + pi/2 (s the shear axis)
//   rx, ry  kx rotation_offset_x W, ky rotation_offset_y H: the pivot in scaled pixels
//   ex, ey  (0.5 + origin_offset_x) W, (0.5 + origin_offset_y) H: where the origin lands
//   ax, ay  "aspect" a > 0: ax = max(1 - a, 0.001), ay = 1 / ax; else ay = max(1 + a, 0.001),
//           ax = 1 / ay (so an aspect of +-1 squeezes to a thousandth instead of dividing by 0);
//           fx = ax / kx, fy = ay / ky
//   so1, co1, so2, co2  sin, cos of the orientation o and of o + pi/2
//   M, M^-1, n  make_plane_tilt(plane, z_axis)
// A mapped image narrower or lower than one pixel has nothing to sample: every sample misses.
//
// Pure computation: no allocation, no state changed by a cast; one frame may serve any number of
// samples on one thread. cast and map are forced inline: kept as calls, they cost the filter's
// loop its registers.
//
// What depends on a sample's row only (steps 1 and 3 in y and their products with n) is a Row,
// what depends on its column only (the same in x) a column's terms: the filter forms each once
// for the many samples that share it (a row of samples, a column of sub-samples down a row of
// pixels) and casts with map_columns, a block of columns on one row four at a time in vector
// lanes. Each term is the double a lone cast forms, and a lone cast takes the same arithmetic
// (cast_lanes, written once for a double or a vector of doubles), so every sample has the same
// bits however it is cast: alone, in a lane, or in the filter's AVX2 build.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/boundary_snap.h"
#include "imaging/double_lanes.h"
#include "imaging/matrix3.h"
#include "imaging/outside_fold.h"
#include "imaging/plane_tilt.h"
#include "retro_twirl_ofx/retro_twirl_settings.h"

// Where a sample lands: (u, v) in pixels of the mapped image (column from its left edge, row from
// its top row) and the depth t of the hit in scaled pixels.
struct RotatorHit {
    double u = 0.0;
    double v = 0.0;
    double t = 0.0;
};

// The smallest inverse size the plane is drawn with: a larger picture than 100000 times its
// size is as good as a uniform colour, and the guard keeps a "size" of +-infinity from zeroing
// every position.
constexpr double rotator_min_inverse_size = 0.00001;
// The narrowest squeeze of "aspect": 1 - |aspect| is kept at least this large.
constexpr double rotator_min_aspect_factor = 0.001;
// How far in front of the eye a hit must lie: f > 1.01 t.
constexpr double rotator_eye_margin = 1.01;

// The most sample columns map_columns casts at once; a multiple of the vector lanes' four.
constexpr int rotator_column_block = 64;

// The samples of a block of columns on one row as map_columns leaves them: whether each hits
// (all bits set, or 0 for a miss), and the folded position (u, v) and depth t of a hit (0, 0 and
// 0 for a miss, so that every entry is a position inside the image). To a whole number of
// vectors: past the block's columns, the entries are those of copies of its last column.
struct RotatorSamples {
    double u[rotator_column_block];
    double v[rotator_column_block];
    double t[rotator_column_block];
    std::int64_t hit[rotator_column_block];
};

// The terms of up to rotator_column_block sample columns, each part in an array of its own (a
// vector load takes the same part of four neighbouring columns): the direction dx, the offset Ax
// from the origin, and their products with n.x, dx n.x and n.x Ax. Filled by set_columns.
struct RotatorColumns {
    double dx[rotator_column_block];
    double ax[rotator_column_block];
    double den_x[rotator_column_block];
    double num_x[rotator_column_block];
};

class RotatorFrame {
public:
    // `settings` completed (retro_twirl_settings.h); width and height of the mapped image.
    RotatorFrame(const RetroTwirlSettings& settings, int width, int height)
        : empty_(width < 1 || height < 1),
          width_(width),
          height_(height),
          kx_(settings.pixel_scale_x),
          ky_(settings.pixel_scale_y),
          origin_x_(settings.origin_x),
          origin_y_(settings.origin_y),
          max_depth_(settings.max_depth),
          shear_(settings.shear_strength),
          tilt_(make_plane_tilt(settings.plane, settings.z_axis)),
          fold_x_(width < 1 ? 1 : width),
          fold_y_(height < 1 ? 1 : height),
          outside_x_(settings.outside_x),
          outside_y_(settings.outside_y)
    {
        const double r = settings.inverse_size;
        inverse_size_ = std::fabs(r) < rotator_min_inverse_size || std::isnan(r)
                            ? rotator_min_inverse_size
                            : r;

        const AngleTerms shear = angle_terms(settings.shear_axis);
        const double ks = shear.sin / kx_;
        const double kc = shear.cos / ky_;
        shear_x_ = ks * kx_;
        shear_y_ = kc * ky_;
        shear_u_ = shear.sin_quarter * shear_;
        shear_v_ = shear_ * shear.cos_quarter;

        pivot_x_ = kx_ * settings.rotation_offset_x * width_;
        pivot_y_ = ky_ * settings.rotation_offset_y * height_;
        centre_x_ = (0.5 + settings.origin_offset_x) * width_;
        centre_y_ = (0.5 + settings.origin_offset_y) * height_;

        const double a = settings.aspect;
        double ax;
        double ay;
        if (a > 0.0) {
            ax = larger(1.0 - a, rotator_min_aspect_factor);
            ay = 1.0 / ax;
        } else {
            ay = larger(1.0 + a, rotator_min_aspect_factor);
            ax = 1.0 / ay;
        }
        stretch_x_ = ax / kx_;
        stretch_y_ = ay / ky_;

        const AngleTerms turn = angle_terms(settings.orientation);
        so1_ = turn.sin;
        co1_ = turn.cos;
        so2_ = turn.sin_quarter;
        co2_ = turn.cos_quarter;

        focal_ = (height_ * ky_ + width_ * kx_) * settings.focal_factor;
        eye_x_ = width_ * kx_ * -0.5;
        eye_y_ = height_ * ky_ * -0.5;
        half_width_ = -0.5 * width_;
        half_height_ = -0.5 * height_;
        tiles_x_ = width_ * settings.repeat_x;
        tiles_y_ = height_ * settings.repeat_y;
        snap_x_ = boundary_tolerance(width_);
        snap_y_ = boundary_tolerance(height_);
    }

    // True when the mapped image has no pixel to read: every sample misses.
    bool empty() const { return empty_; }

    // The part of a cast that depends on the sample's row only (steps 1, 2 and 3 in y, and
    // n.y Ay of step 4), computed once for a row of samples: the same doubles as cast forms.
    struct Row {
        double sy = 0.0;
        double dy = 0.0;
        double ay = 0.0;
        double den_y = 0.0;  // dy n.y + n.z
        double ny_ay = 0.0;  // n.y Ay
    };

    Row row(double sy) const
    {
        const Vec3& n = tilt_.normal;
        Row r;
        r.sy = sy;
        r.dy = (sy * ky_ + eye_y_) / focal_;
        r.ay = (origin_y_ - sy) * ky_;
        r.den_y = r.dy * n.y + n.z;
        r.ny_ay = n.y * r.ay;
        return r;
    }

    // A column's terms (steps 1 and 3 in x, and their products with n.x in steps 2 and 4), for
    // one sample (D = double) or a few side by side (D = DoubleLanes).
    template <class D>
    struct ColumnLanes {
        D dx;
        D ax;
        D den_x;  // dx n.x
        D num_x;  // n.x Ax
    };
    template <class D>
    [[gnu::always_inline]] inline ColumnLanes<D> column_lanes(const D& sx) const
    {
        const Vec3& n = tilt_.normal;
        const D dx = (sx * kx_ + eye_x_) / focal_;
        const D ax = (origin_x_ - sx) * kx_;
        return ColumnLanes<D>{dx, ax, dx * n.x, n.x * ax};
    }

    // Steps 1 to 11 for samples on one row, one (D = double) or a few side by side (D a vector
    // of doubles), in one arithmetic, so a sample cast alone or among others gives the same bits:
    // the unfolded position (u, v), the depth t and whether it hits. Every step is worked through
    // and the misses decided at the end (a miss only carries a NaN or an infinity on, which its
    // mask drops). A plane facing the camera has den exactly 1, and t = depth / 1 is depth to the
    // bit.
    template <class D>
    struct CastLanes {
        D u;
        D v;
        D t;
        decltype(D{} < D{}) hit;
    };
    template <class D>
    [[gnu::always_inline]] inline CastLanes<D> cast_lanes(const Row& row,
                                                          const ColumnLanes<D>& column) const
    {
        using Mask = decltype(D{} < D{});
        const D den = row.den_y + column.den_x;
        const D depth = -(row.ny_ay + column.num_x);
        const D t = depth / den;
        // Q = P M^-1, as Vec3::multiply forms it.
        const Matrix3& m = tilt_.inverse;
        const D px = column.dx * t + column.ax;
        const D py = row.dy * t + row.ay;
        const D qx = px * m.m00 + py * m.m10 + t * m.m20;
        const D qy = px * m.m01 + py * m.m11 + t * m.m21;
        const D u0 = pivot_x_ - qx * inverse_size_;
        const D v0 = inverse_size_ * qy + pivot_y_;
        const D u1 = (so1_ * u0 + so2_ * v0 - pivot_x_) * stretch_x_;
        const D v1 = (co1_ * u0 + co2_ * v0 - pivot_y_) * stretch_y_;
        const D d = shear_y_ * (v1 - origin_y_) + shear_x_ * (u1 - origin_x_);
        D u = (u1 + centre_x_) + shear_u_ * d;
        D v = (v1 + centre_y_) + shear_v_ * d;
        snap_to_boundary(u, snap_x_);
        snap_to_boundary(v, snap_y_);
        // -L <= c < L as c < L and -c <= L: the same for every c and L, NaN included.
        const D cu = half_width_ + u;
        const D cv = half_height_ + v;
        const Mask hit = (den != 0.0) & (den == den) & (t < max_depth_) &
                         (rotator_eye_margin * t < focal_) & (cu < tiles_x_) & (-cu <= tiles_x_) &
                         (cv < tiles_y_) & (-cv <= tiles_y_);
        return CastLanes<D>{u, v, t, hit};
    }

    // Steps 1 to 11: the unfolded position and depth of the sample (sx, row.sy), or false for a
    // miss. Positions are measured from the source's corner, like the origin.
    [[gnu::always_inline]] inline bool cast(const Row& row, double sx, RotatorHit& hit) const
    {
        if (empty_)
            return false;
        const CastLanes<double> c = cast_lanes(row, column_lanes(sx));
        if (!c.hit)
            return false;
        hit.u = c.u;
        hit.v = c.v;
        hit.t = c.t;
        return true;
    }

    bool cast(double sx, double sy, RotatorHit& hit) const { return cast(row(sy), sx, hit); }

    // cast, then U and V folded into the image: 0 <= u < width, 0 <= v < height on a hit.
    [[gnu::always_inline]] inline bool map(const Row& row, double sx, RotatorHit& hit) const
    {
        if (!cast(row, sx, hit))
            return false;
        hit.u = fold_x_.fold(hit.u, outside_x_);
        hit.v = fold_y_.fold(hit.v, outside_y_);
        return true;
    }

    bool map(double sx, double sy, RotatorHit& hit) const { return map(row(sy), sx, hit); }

    // The terms of the sample columns sx[0 .. count - 1] (1 <= count <= rotator_column_block),
    // and after them, to a whole number of vectors, those of the last one again.
    [[gnu::always_inline]] inline void set_columns(const double* sx, int count,
                                                   RotatorColumns& columns) const
    {
#if QV_DOUBLE_LANES
        for (int c = 0; c < count; c += double_lane_count) {
            const int last = count - 1;
            const DoubleLanes x = {sx[c], sx[c + 1 < count ? c + 1 : last],
                                   sx[c + 2 < count ? c + 2 : last],
                                   sx[c + 3 < count ? c + 3 : last]};
            const ColumnLanes<DoubleLanes> t = column_lanes(x);
            std::memcpy(columns.dx + c, &t.dx, sizeof t.dx);
            std::memcpy(columns.ax + c, &t.ax, sizeof t.ax);
            std::memcpy(columns.den_x + c, &t.den_x, sizeof t.den_x);
            std::memcpy(columns.num_x + c, &t.num_x, sizeof t.num_x);
        }
#else
        for (int c = 0; c < count; ++c) {
            const ColumnLanes<double> t = column_lanes(sx[c]);
            columns.dx[c] = t.dx;
            columns.ax[c] = t.ax;
            columns.den_x[c] = t.den_x;
            columns.num_x[c] = t.num_x;
        }
#endif
    }

    // map for the samples on `row` and the first `count` columns of `columns`, the same bits as
    // map, four casts and folds at a time in vector lanes (a position beyond the copies next to
    // the image folded alone).
    [[gnu::always_inline]] inline void map_columns(const Row& row, const RotatorColumns& columns,
                                                   int count, RotatorSamples& samples) const
    {
        if (empty_) {
            for (int c = 0; c < count; ++c) {
                samples.hit[c] = 0;
                samples.u[c] = samples.v[c] = samples.t[c] = 0.0;
            }
            return;
        }
#if QV_DOUBLE_LANES
        const DoubleLanes zero = {0.0, 0.0, 0.0, 0.0};
        for (int c = 0; c < count; c += double_lane_count) {
            ColumnLanes<DoubleLanes> column;
            std::memcpy(&column.dx, columns.dx + c, sizeof column.dx);
            std::memcpy(&column.ax, columns.ax + c, sizeof column.ax);
            std::memcpy(&column.den_x, columns.den_x + c, sizeof column.den_x);
            std::memcpy(&column.num_x, columns.num_x + c, sizeof column.num_x);
            const CastLanes<DoubleLanes> lanes = cast_lanes(row, column);
            const DoubleLanes u = lanes.hit ? lanes.u : zero;
            const DoubleLanes v = lanes.hit ? lanes.v : zero;
            const DoubleLanes t = lanes.hit ? lanes.t : zero;
            MaskLanes rest_u;
            MaskLanes rest_v;
            const DoubleLanes folded_u = fold_x_.fold_lanes(u, outside_x_, rest_u);
            const DoubleLanes folded_v = fold_y_.fold_lanes(v, outside_y_, rest_v);
            std::memcpy(samples.u + c, &folded_u, sizeof folded_u);
            std::memcpy(samples.v + c, &folded_v, sizeof folded_v);
            std::memcpy(samples.t + c, &t, sizeof t);
            std::memcpy(samples.hit + c, &lanes.hit, sizeof lanes.hit);
            // The lanes in farther copies, one at a time.
            const MaskLanes rest = rest_u | rest_v;
            if ((rest[0] | rest[1] | rest[2] | rest[3]) != 0) {
                for (int l = 0; l < double_lane_count; ++l) {
                    if (rest[l] != 0) {
                        samples.u[c + l] = fold_x_.fold(u[l], outside_x_);
                        samples.v[c + l] = fold_y_.fold(v[l], outside_y_);
                    }
                }
            }
        }
#else
        for (int c = 0; c < count; ++c) {
            const CastLanes<double> lane = cast_lanes(
                row, ColumnLanes<double>{columns.dx[c], columns.ax[c], columns.den_x[c],
                                         columns.num_x[c]});
            samples.hit[c] = lane.hit ? -1 : 0;
            samples.u[c] = lane.hit ? fold_x_.fold(lane.u, outside_x_) : 0.0;
            samples.v[c] = lane.hit ? fold_y_.fold(lane.v, outside_y_) : 0.0;
            samples.t[c] = lane.hit ? lane.t : 0.0;
        }
#endif
    }

    // For the tests: the frame values the Part's examples name.
    double inverse_size() const { return inverse_size_; }
    double focal_length() const { return focal_; }
    double stretch_x() const { return stretch_x_; }
    double stretch_y() const { return stretch_y_; }
    const Vec3& normal() const { return tilt_.normal; }

private:
    // max(a, b) as the aspect rule takes it: b unless a is larger.
    static double larger(double a, double b) { return a > b ? a : b; }

    bool empty_;
    double width_;
    double height_;
    double kx_;
    double ky_;
    double origin_x_;
    double origin_y_;
    double max_depth_;
    double shear_;
    PlaneTilt tilt_;
    AxisFold fold_x_;
    AxisFold fold_y_;
    OutsideMode outside_x_;
    OutsideMode outside_y_;

    double inverse_size_ = 0.0;
    double shear_x_ = 0.0;  // ks kx
    double shear_y_ = 0.0;  // kc ky
    double shear_u_ = 0.0;  // ss2 shear
    double shear_v_ = 0.0;  // shear cs2
    double pivot_x_ = 0.0;
    double pivot_y_ = 0.0;
    double centre_x_ = 0.0;
    double centre_y_ = 0.0;
    double stretch_x_ = 0.0;
    double stretch_y_ = 0.0;
    double so1_ = 0.0;
    double co1_ = 0.0;
    double so2_ = 0.0;
    double co2_ = 0.0;
    double focal_ = 0.0;
    double eye_x_ = 0.0;  // W kx (-0.5)
    double eye_y_ = 0.0;  // H ky (-0.5)
    double half_width_ = 0.0;   // -0.5 W
    double half_height_ = 0.0;  // -0.5 H
    double tiles_x_ = 0.0;      // W repeat_x
    double tiles_y_ = 0.0;      // H repeat_y
    double snap_x_ = 0.0;       // boundary_tolerance(W)
    double snap_y_ = 0.0;       // boundary_tolerance(H)
};
