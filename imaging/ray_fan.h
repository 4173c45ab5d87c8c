#pragma once
// RayFan: one straight ray from an origin pixel to every pixel of the image border, the four
// border sides it is traced in, and how a ray of the fan is walked (FanRay) and sampled
// (RaySource). The radial blur's two ray passes walk and sample the fan (ray_pass.h); the
// volumetric light's straight rays take its sides and border pixels and their own walk.
//
// Coordinates are pixel indices of the source view, column 0 on the left, row 0 at the top; the
// origin (ox, oy) is relative to the view's top-left pixel and may lie anywhere, also far outside.
//
// Sides and their border pixels, j = 1, 2, ... (so every border pixel gets exactly one ray when
// all four sides run; a side facing away from an origin outside the image runs no ray):
//   side 0 top     (j, 0)             j up to W - 1   skipped when oy < 0
//   side 1 right   (W - 1, j)         j up to H - 1   skipped when ox >= W
//   side 2 bottom  (W - 1 - j, H - 1) j up to W - 1   skipped when oy >= H
//   side 3 left    (0, H - 1 - j)     j up to H - 1   skipped when ox < 0
// A side whose preceding side is skipped also runs j = 0, the corner that side's last ray would
// have reached: otherwise, for an origin beyond an image corner, the far corner on a skipped side
// (for one beyond the top-right corner, the bottom-right one) is left to the rays passing by, and
// when they pass at a whole pixel's distance no ray reaches it (a black corner in a uniform
// picture). The line from such an origin to that corner lies outside the image until the corner,
// so that ray has one position, on the corner. A frame of one pixel is its only border pixel,
// which no side reaches with j >= 1: with the origin on it (every side runs) side 0 runs its
// j = 0 corner, a ray of one position that keeps the pixel's own sample; with the origin outside,
// the side after the skipped ones already runs it. Either way the pixel ends exactly one ray.
//
// A ray starts at the origin when it lies inside the image, else where the ray enters the image
// (on the origin's row or column clamped into the image), and d0 is the distance from the origin
// to that entry point. It is x-major when |dx| > |dy|, else y-major (a diagonal is y-major). The
// major index steps by one per position from the entry point's major coordinate (truncated
// toward zero) until it has passed the border pixel's; the minor coordinate starts at the entry
// point's and grows by s per position by repeated addition (never as start + i x s), so every
// walk of one ray visits bit-identical positions.
//
// Guarantees the ray passes rely on:
//   - every position's major index lies in the image: the first one is clamped into it before
//     the conversion to int (an entry point a hair outside, or an absurd far origin, must not
//     start a walk outside the image), and the walk runs towards a border pixel;
//   - a ray has between 1 and max(W, H) positions;
//   - the minor coordinate moves monotonically away from the origin's row (top and bottom
//     sides) or column (left and right sides), so a side's splats keep to the rows or columns
//     the shared accumulation gives it (imaging/accumulation.h), with the origin clamped into
//     the image as the pivot;
//   - the origin is brought into +-ray_origin_limit before any arithmetic, so no integer
//     expression of it overflows; origins that far out send practically parallel rays already.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "imaging/channel_quad.h"

// Marks the per-position bodies the ray passes hand to their walks: left to itself the compiler
// keeps such a body a call per position, with its values spilled around every call.
#if defined(__GNUC__)
#define QV_RAY_INLINE __attribute__((always_inline))
#else
#define QV_RAY_INLINE
#endif

// Whether coordinate u, truncated toward zero, lies in 0 .. size - 1: u lies on the pixels of an
// axis of `size` or outside them by less than a whole pixel, on either side alike (a picture and
// its mirror are bounded the same way); NaN does not. Tested in double, so no far value is
// converted. The bound of split_minor's truncate rule and of where a fan ray enters the image.
inline bool truncates_inside(double u, int size) { return u > -1.0 && u < size; }

// One ray of the fan, ready to walk.
struct FanRay {
    bool x_major = false;
    int major_start = 0;      // major index of position 0, inside the image
    int major_step = 1;       // +1 or -1
    int count = 1;            // positions e, 1 .. max(W, H)
    double minor_start = 0;   // minor coordinate of position 0 (entry point's)
    double minor_step = 0;    // s: growth of the minor coordinate per position
    double entry_distance = 0;  // d0
    double step_length = 1;   // sqrt(s^2 + 1): distance between two positions
};

class RayFan {
public:
    // Far origins are brought into this range: 2^30 keeps every integer sum below 2^31 for any
    // image the host can hand us, and a ray from 2^30 pixels away is parallel to a pixel's width.
    static constexpr std::int64_t ray_origin_limit = std::int64_t(1) << 30;

    RayFan(int width, int height, std::int64_t origin_x, std::int64_t origin_y)
        : width_(width), height_(height), ox_(limit(origin_x)), oy_(limit(origin_y))
    {
    }

    int origin_x() const { return ox_; }
    int origin_y() const { return oy_; }

    // Whether side `side` runs any ray, and how many rays it has when it does.
    bool side_runs(int side) const
    {
        if (width_ <= 0 || height_ <= 0)
            return false;  // an empty frame has no border (and no corner to run)
        switch (side) {
        case 0: return oy_ >= 0;
        case 1: return ox_ < width_;
        case 2: return oy_ < height_;
        case 3: return ox_ >= 0;
        default: return false;
        }
    }

    int ray_count(int side) const
    {
        if (!side_runs(side))
            return 0;
        const int n = (side == 0 || side == 2) ? width_ - 1 : height_ - 1;
        return (n > 0 ? n : 0) + (runs_corner(side) ? 1 : 0);
    }

    // Border pixel of ray j (1 .. ray_count) of side `side`.
    void border_pixel(int side, int j, int& bx, int& by) const
    {
        if (runs_corner(side))
            --j;  // the first ray goes to the corner, j = 0
        switch (side) {
        case 0: bx = j; by = 0; break;
        case 1: bx = width_ - 1; by = j; break;
        case 2: bx = width_ - 1 - j; by = height_ - 1; break;
        default: bx = 0; by = height_ - 1 - j; break;
        }
    }

    FanRay ray(int bx, int by) const
    {
        const double ox = ox_;
        const double oy = oy_;
        // Steps from the origin to its clamped column and row; 0 when it lies inside that axis.
        const int gx = ox_ < 0 ? -ox_ : (ox_ >= width_ ? width_ - 1 - ox_ : 0);
        const int gy = oy_ < 0 ? -oy_ : (oy_ >= height_ ? height_ - 1 - oy_ : 0);
        const bool outside = gx != 0 || gy != 0;

        const double dx = static_cast<double>(bx) - ox;
        const double dy = static_cast<double>(by) - oy;
        const double sx = dy != 0 ? dx / std::fabs(dy) : dx;
        const double sy = dx != 0 ? dy / std::fabs(dx) : dy;

        // Candidate on the clamped row, candidate on the clamped column.
        const double agx = std::abs(gx);
        const double agy = std::abs(gy);
        const double hx = ox + agy * sx;
        const double hy = oy + gy;
        const double vx = ox + gx;
        const double vy = oy + agx * sy;

        const bool row_candidate_inside = truncates_inside(hx, width_);
        const bool column_nearer =
            vy >= 0 && vy < height_ &&
            std::fmin(std::fabs(ox - hx), std::fabs(oy - hy)) >
                std::fmin(std::fabs(oy - vy), std::fabs(ox - vx));
        double ex = hx;
        double ey = hy;
        if (!row_candidate_inside || column_nearer) {
            ex = vx;
            ey = vy;
        }

        FanRay ray;
        ray.entry_distance =
            outside ? std::sqrt((ey - oy) * (ey - oy) + (ex - ox) * (ex - ox)) : 0.0;
        ray.x_major = std::fabs(dx) > std::fabs(dy);
        const int stepx = dx < 0 ? -1 : 1;
        const int stepy = dy < 0 ? -1 : 1;
        const double entry_major = ray.x_major ? ex : ey;
        const int major_size = ray.x_major ? width_ : height_;
        const int border_major = ray.x_major ? bx : by;
        ray.major_step = ray.x_major ? stepx : stepy;
        ray.major_start = clamped_index(entry_major, major_size);
        const std::int64_t count =
            static_cast<std::int64_t>(border_major - ray.major_start) * ray.major_step + 1;
        ray.count = count > 1 ? static_cast<int>(count) : 1;
        ray.minor_start = ray.x_major ? ey : ex;
        ray.minor_step = ray.x_major ? sy : sx;
        ray.step_length = std::sqrt(ray.minor_step * ray.minor_step + 1.0);
        return ray;
    }

    // The largest number of positions of any ray.
    int longest_ray() const { return width_ > height_ ? width_ : height_; }

private:
    // Whether side `side` runs a ray to its j = 0 corner: it runs and the side before it, whose
    // last ray goes there, does not (an origin outside, beyond that side's far end); or the frame
    // is one pixel with the origin on it, where no side has a last ray (side 0 takes the pixel).
    bool runs_corner(int side) const
    {
        if (!side_runs(side))
            return false;
        if (!side_runs((side + ray_sides - 1) % ray_sides))
            return true;
        return side == 0 && width_ == 1 && height_ == 1 && side_runs(1) && side_runs(2);
    }

    static constexpr int ray_sides = 4;

    static int limit(std::int64_t value)
    {
        if (value > ray_origin_limit)
            return static_cast<int>(ray_origin_limit);
        if (value < -ray_origin_limit)
            return static_cast<int>(-ray_origin_limit);
        return static_cast<int>(value);
    }

    // A coordinate truncated toward zero into 0 .. size - 1, clamped first in double so that the
    // conversion is always defined; NaN gives 0.
    static int clamped_index(double value, int size)
    {
        if (!(value >= 0.0))
            return 0;
        if (value > size - 1)
            return size - 1;
        return static_cast<int>(value);
    }

    int width_;
    int height_;
    int ox_;
    int oy_;
};

// How a pass splits a minor coordinate u into the pixel index m and the fraction f that the
// sample and the splat interpolate with.
//   floor rule (the plain pass):    m = floor(u), inside when 0 <= u < size;
//   truncate rule (the chromatic):  m = u truncated toward zero, inside when -1 < u < size
//                                   (truncates_inside), so for u in (-1, 0) m is 0 and f = u
//                                   is negative (the highlight's streaks take f = 0 there).
// A position outside takes its sample from the nearest edge pixel (m clamped, f = 0), so every
// running sum is defined, and splats nothing (but see minor_edge_tolerance below).
struct MinorSplit {
    int m = 0;
    double f = 0.0;
    bool inside = false;
};

template <bool Truncate>
inline MinorSplit split_minor(double u, int size)
{
    MinorSplit split;
    const bool inside = Truncate ? truncates_inside(u, size) : (u >= 0.0 && u < size);
    if (inside) {
        // Inside, u > -1 (truncate) or u >= 0 (floor), so the conversion truncates u into
        // 0 .. size - 1, which is floor(u) for the floor rule.
        split.m = static_cast<int>(u);
        split.f = u - split.m;
        split.inside = true;
    } else {
        split.m = u >= size ? size - 1 : 0;  // NaN and the low side take the first pixel
    }
    return split;
}

// A channel as the rays take it: a NaN or an infinity counts as 0. One such pixel would otherwise
// enter the running sums of every ray through it and spread over each window that reaches it,
// and no normalisation could take it out again. Every pass that carries values along rays
// samples through this rule.
inline double finite_or_zero(float value)
{
    const double v = value;
    return v - v == 0.0 ? v : 0.0;  // v - v is NaN for NaN and for either infinity
}

// The source pixels under one ray, walked line by line: `line` starts on the line (column of an
// x-major ray, row of a y-major one) of the ray's first position and advance() moves it one
// position on. at(m) is the pixel at minor index m on the current line and next(m) the one after
// it (at(m) again on the last row or column); sample() blends the two,
// s = p (1 - f) + q f per channel in double, each channel through finite_or_zero. Minor indices
// come from split_minor (or a pass's own walk), which keeps them inside the image, so the walk
// trusts them.
template <class Image>
struct RaySource {
    using Pixel = typename Image::pixel_type;

    RaySource(const Image& source, const FanRay& ray)
        : RaySource(source, ray.x_major, ray.major_start, ray.major_step)
    {
    }

    // A walk that steps columns (x_major) or rows from major index major_start by major_step.
    RaySource(const Image& source, bool x_major, int major_start, int major_step)
        : major_bytes((x_major ? std::ptrdiff_t(sizeof(Pixel)) : source.row_bytes) * major_step),
          minor_bytes(x_major ? source.row_bytes : std::ptrdiff_t(sizeof(Pixel))),
          minor_size(x_major ? source.height : source.width),
          line(x_major ? reinterpret_cast<const unsigned char*>(source.data) +
                             major_start * std::ptrdiff_t(sizeof(Pixel))
                       : reinterpret_cast<const unsigned char*>(source.row(major_start)))
    {
    }

    const Pixel& at(int m) const
    {
        return *reinterpret_cast<const Pixel*>(line + m * minor_bytes);
    }
    const Pixel& next(int m) const { return m < minor_size - 1 ? at(m + 1) : at(m); }

    // In the quad type the caller carries its channels in (ChannelQuad or WideChannelQuad).
    template <class Quad = ChannelQuad>
    QV_QUAD_INLINE Quad sample(const MinorSplit& split) const
    {
        const double f = split.f;
        const double g = 1.0 - f;
        return Quad::widen_finite(at(split.m)) * g + Quad::widen_finite(next(split.m)) * f;
    }
    template <class Arith>
    void sample(const MinorSplit& split, Arith& out) const
    {
        sample(split).store(out);
    }

    void advance() { line += major_bytes; }

    const std::ptrdiff_t major_bytes;  // one position on, along the major axis
    const std::ptrdiff_t minor_bytes;  // one pixel on, along the minor axis
    const int minor_size;              // pixels across the minor axis
    const unsigned char* line;
};

// How far below 0 the minor coordinate of a position of a ray of `count` positions may lie and
// still splat onto the first row or column (floor rule). A ray whose exact end lies on the
// image's first row or column (the rays to the corners, from most origins) reaches it by repeated
// addition, and the rounding can leave it a hair below 0; splatting nothing there left the corner
// pixel unreached (a black corner in a uniform picture). The bound: each of the count additions
// rounds by at most half an ulp of a coordinate below 2^21 (2^-33), and the entry point of an
// origin up to ray_origin_limit (2^30) away is formed with a rounding of about 2^-23; twice the
// first plus 2^-20 for the second, so only positions within a few millionths of a pixel of the
// edge (on a frame of a few thousand pixels) move onto it.
inline double minor_edge_tolerance(int count)
{
    return (static_cast<double>(count) + 1.0) * 0x1p-32 + 0x1p-20;
}

// The positions of a fan ray that splat, in order: visit(i, x, y, x2, y2, f) with the two cells
// (the second one further along the minor axis, or the first again on the last row or column)
// and the split fraction, from the geometry alone. Truncate picks split_minor's rule; with the
// floor rule a position a rounding hair below the first row or column (minor_edge_tolerance)
// puts its whole splat onto it (m = 0, f = 0: its sample already came from there), so the ray's
// end pixel is reached. Positions outside the image are left out. Forced inline, like the
// bodies it runs: a trace built for AVX2 keeps the walk, and the wide quads of its body, in its
// own code.
template <bool Truncate, class Visit>
QV_RAY_INLINE inline void walk_fan_splats(const FanRay& ray, int minor_size, Visit&& visit)
{
    const double edge_tolerance = Truncate ? 0.0 : minor_edge_tolerance(ray.count);
    double u = ray.minor_start;
    int major = ray.major_start;
    for (int i = 0; i < ray.count; ++i) {
        MinorSplit split = split_minor<Truncate>(u, minor_size);
        bool on_edge = false;
        if constexpr (!Truncate) {
            on_edge = !split.inside && u < 0.0 && u >= -edge_tolerance;
            if (on_edge)
                split.inside = true;
        }
        if (split.inside) {
            const int next = split.m < minor_size - 1 && !on_edge ? split.m + 1 : split.m;
            if (ray.x_major)
                visit(i, major, split.m, major, next, split.f);
            else
                visit(i, split.m, major, next, major, split.f);
        }
        u += ray.minor_step;
        major += ray.major_step;
    }
}

// std::floor(x), exactly (the sign of a zero included), without the library call that a build
// for the baseline instruction set makes of it: the ray passes floor two or more table positions
// per ray position.
inline double floor_position(double x)
{
    if (x > -2147483648.0 && x < 2147483648.0) {  // NaN fails
        const double t = static_cast<double>(static_cast<int>(x));  // x truncated toward zero
        if (t == x)
            return x;
        return t > x ? t - 1.0 : t;
    }
    return std::floor(x);
}

// std::trunc(x), exactly (the sign of a zero included), likewise.
inline double trunc_position(double x)
{
    if (x > -2147483648.0 && x < 2147483648.0) {
        const double t = static_cast<double>(static_cast<int>(x));
        return t == 0.0 ? std::copysign(0.0, x) : t;
    }
    return std::trunc(x);
}
