#pragma once
// The geometry of the highlight bloom's streaks: for each of N directions, the far point all its
// rays converge on, which border sides start rays, the ray from every start pixel towards the far
// point, and the two constants (splat weight and keep factor) its steps use. Plain functions on
// plain values; the streak pass (highlight_filter.h) samples and splats along what they give.
//
// Coordinates are columns x (0 on the left) and rows y (0 at the top) of the work image, w x h.
//
// Direction i of N: theta = 2 pi i / N + angle (angle in radians, already negated by the render
// entry), far point D = (sin theta x step_y x 999999, cos theta x step_x x 999999), each
// truncated toward zero. The x coordinate takes the row step and the y coordinate the column
// step; published renders were made that way (it only shows with non-square pixels), so it
// stays. A step is weighted w = min(2, 2 step / (radius N)) and the light a ray carries is kept
// by k = 1 - min(1, step / radius) per step, with step_y for row steps and step_x for column
// steps; radius 0 gives w = 2 and k = 0 (no streak).
//
// Sides and their start pixels S, k = 1, 2, ...: the ray fan's sides and border pixels
// (RayFan, imaging/ray_fan.h) with D as the origin:
//   side 0 top     (k, 0)             k up to w - 1   no ray when Dy < 0
//   side 1 right   (w - 1, k)         k up to h - 1   no ray when Dx >= w
//   side 2 bottom  (w - 1 - k, h - 1) k up to w - 1   no ray when Dy >= h
//   side 3 left    (0, h - 1 - k)     k up to h - 1   no ray when Dx < 0
// and its corner rule: a side whose preceding side starts no ray begins with that side's corner
// (k = 0 of the table). D lies beyond a corner of the image for nearly every direction, and the
// far corner of the two sides facing away from it was otherwise no ray's start and on no ray's
// way: it lost that direction's streak (a seventh of the light of a uniform frame's corner at
// seven streaks, radius 0), and a frame one pixel wide or high lost it at its ends and a frame of
// one pixel every streak. So every border pixel starts exactly one ray (two sides share a frame
// one pixel wide or high; a frame of one pixel has one ray).
//
// A ray runs from E = D clamped into the image to its start pixel S. With ddx = S.x - Dx and
// ddy = S.y - Dy it steps rows when |ddx| <= |ddy| (x = S.x + (y - S.y) ddx / ddy at row y),
// else columns (y = Dy + (x - Dx) ddy / ddx at column x), one step per row or column from E's to
// S's, both included. The coordinate across the stepping axis (the minor one) is what the pass
// samples and splats at. A step samples and splats when its minor coordinate t lies on the image's
// pixels or outside them by less than a whole pixel (streak_minor_inside: the ray fan's truncate
// bound, imaging/ray_fan.h), on every side alike: t0 = t truncated toward zero and f = t - t0,
// held at 0 below the first pixel (streak_minor_split), so a step less than a pixel outside reads
// the edge pixel alone and splats wholly onto it, before the first pixel as past the last (whose
// next pixel is itself). A step a whole pixel or more outside takes no sample and splats nothing.
//
// Where a plain reading of the geometry would go wrong, and what this file does instead:
//   - D is formed in double and brought within streak_far_point_limit before the conversion to int
//     (at render scales below about 1/2147 the product leaves int): both coordinates are scaled
//     by one factor, so the direction is kept. A non-finite coordinate (from a step that is not
//     finite) is taken as the limit with its sign, NaN as 0.
//   - A start pixel equal to D (possible only when D lies inside the image, on its border) has
//     no direction: its ray is the one step on S (slope 0 rather than 0 / 0), so the pixel keeps
//     its own light as every start pixel does; in a frame of one pixel it is the only ray.
//   - A step a hair before the first pixel took no sample while one a hair past the last still
//     read the last pixel, so with the rays nearly parallel to the left column or the top row
//     (a hair's "angle" off the axis) the whole streak along that edge came and went with the
//     sign of the angle, and a picture and its mirror at mirrored angles streaked differently at
//     the left and top edges. So the bound is the same on both sides (above): a ray that enters
//     the frame across its left column or top row reads the edge pixel and carries its light on,
//     as one entering across the right column or bottom row always did, and a picture and
//     its mirror at mirrored angles give mirrored streaks, borders included, to within what
//     D's missing the mirror of the mirrored D by the frame's width or height does: it moves
//     the rays by about a thousandth of a pixel over a few dozen pixels, and on an exact
//     diagonal it turns some rays from row steps to column steps.
//   - The last step lies on S, but a column step's coordinate is formed from D, so there it is
//     S.y give or take a rounding (about 1e-10): for S on the first row it can fall a hair
//     above the image. A top corner, or a pixel of a frame one or two pixels high, that no other
//     ray passes within a pixel of then lost the direction's streak while such a step took no
//     sample. So a last step whose coordinate falls off the pixels takes S's own
//     (StreakRay::step_minor), exactly S's where the bound above would read and splat S's pixel
//     alike; every other coordinate is the formula's, bit for bit.
//   - The walk counts its steps from E's and S's indices, so it stops at S and never steps past
//     the image, whatever the rounding of the minor coordinate.
//   - Differences of coordinates are formed in 64 bits.
//
// Guarantees the pass relies on: every step's major index (the row of a row step, the column of
// a column step) lies in the image; a ray has between 1 and max(w, h) steps, and its last one
// splats onto S; the minor coordinate changes monotonically along a ray (never decreasing or
// never increasing), so the steps that sample form one run, and the steps before it, taken
// while the ray's carried light is still 0, change nothing; within that run a coordinate below
// 0 lies in (-1, 0) and truncates to the first pixel.

#include <cmath>
#include <cstdint>

#include "imaging/ray_fan.h"

// The streak settings, read once by the render entry; the pass keeps a copy.
struct HighlightStreakSettings {
    double radius = 20.0;  // fall-off length in full-resolution, square-pixel units
    int streak_count = 7;  // directions N
    double angle = 0.0;    // radians, the parameter negated
    double step_x = 1.0;   // length of one column step: pixel aspect / render scale x
    double step_y = 1.0;   // length of one row step: 1 / render scale y
};

// The constants of one direction.
struct StreakDirection {
    int far_x = 0;  // D
    int far_y = 0;
    double weight_row = 0;  // w and k of a row step
    double keep_row = 0;
    double weight_column = 0;  // w and k of a column step
    double keep_column = 0;
};

// Whether a step at minor coordinate t samples and splats: t truncated toward zero lies in
// 0 .. size - 1 (the ray fan's bound; NaN does not).
inline bool streak_minor_inside(double t, int size) { return truncates_inside(t, size); }

// Where a step at minor coordinate t (streak_minor_inside) reads and splats: m, t truncated
// toward zero, the pixel of its first half, and f, the share of the next pixel, held at 0 below
// the first pixel: there the step reads and splats the edge pixel alone, as past the last pixel
// (split_minor's truncate rule, but for that f).
inline MinorSplit streak_minor_split(double t, int size)
{
    MinorSplit split = split_minor<true>(t, size);
    split.f = split.f > 0.0 ? split.f : 0.0;
    return split;
}

// One ray from its start pixel towards D, ready to walk. Step i (0 .. steps - 1) lies on major
// index major_start + i x major_step; its minor coordinate is step_minor(i): minor_at(major),
// but S's own on the last step when that falls off the pixels (see the top of this header).
struct StreakRay {
    bool row_steps = true;  // steps rows (minor: the column), else columns (minor: the row)
    int major_start = 0;    // E's row (row steps) or column (column steps)
    int major_step = 1;     // +1 or -1, towards S
    int steps = 0;          // 1 .. max(w, h) from streak_ray
    int minor_size = 0;     // w for row steps, h for column steps
    double minor_origin = 0;        // S.x (row steps) or Dy (column steps)
    std::int64_t major_anchor = 0;  // S.y (row steps) or Dx (column steps)
    double slope = 0;               // ddx / ddy (row steps) or ddy / ddx (column steps)
    int start_minor = 0;            // S.x (row steps) or S.y (column steps)

    double minor_at(int major) const
    {
        return minor_origin + static_cast<double>(major - major_anchor) * slope;
    }
    int major_of(int step) const { return major_start + step * major_step; }
    double step_minor(int step) const
    {
        const double t = minor_at(major_of(step));
        return step == steps - 1 && !(t >= 0.0 && t < minor_size)
                   ? static_cast<double>(start_minor)
                   : t;
    }
};

// The steps of a ray that sample and splat (streak_minor_inside): [first, end).
struct StreakSpan {
    int first = 0;
    int end = 0;
};

// D is kept within this many pixels of the image origin: any sum with an image coordinate then
// stays far inside int, and a point 2^30 pixels away sends rays parallel to within a pixel over
// any image a host can hand us.
constexpr double streak_far_point_limit = 1073741824.0;  // 2^30

// The distance factor of the far point.
constexpr double streak_far_distance = 999999.0;

// Whether side `side` starts rays for far point (far_x, far_y) on a w x h image.
inline bool streak_side_runs(int side, int far_x, int far_y, int width, int height)
{
    return RayFan(width, height, far_x, far_y).side_runs(side);
}

// The number of rays side `side` starts.
inline int streak_ray_count(int side, int far_x, int far_y, int width, int height)
{
    return RayFan(width, height, far_x, far_y).ray_count(side);
}

// Start pixel S of ray k (1 .. streak_ray_count) of side `side`.
inline void streak_start_pixel(int side, int k, int far_x, int far_y, int width, int height,
                               int& sx, int& sy)
{
    RayFan(width, height, far_x, far_y).border_pixel(side, k, sx, sy);
}

// The far point of the direction at angle theta: D in double, brought within the limit (see the
// top of this header), truncated toward zero.
inline void streak_far_point(double theta, double step_x, double step_y, int& far_x, int& far_y)
{
    double dx = std::sin(theta) * step_y * streak_far_distance;
    double dy = std::cos(theta) * step_x * streak_far_distance;
    const auto settle = [](double value) {
        if (value != value)
            return 0.0;
        if (std::isinf(value))
            return std::copysign(streak_far_point_limit, value);
        return value;
    };
    if (std::isinf(dx) || std::isinf(dy)) {
        // An infinite coordinate dominates the direction; a finite one beside it is 0 there.
        dx = std::isinf(dx) ? settle(dx) : 0.0;
        dy = std::isinf(dy) ? settle(dy) : 0.0;
    } else {
        dx = settle(dx);
        dy = settle(dy);
        const double largest = std::fmax(std::fabs(dx), std::fabs(dy));
        if (largest > streak_far_point_limit) {
            const double scale = streak_far_point_limit / largest;
            dx = std::fmin(std::fmax(dx * scale, -streak_far_point_limit), streak_far_point_limit);
            dy = std::fmin(std::fmax(dy * scale, -streak_far_point_limit), streak_far_point_limit);
        }
    }
    far_x = static_cast<int>(dx);
    far_y = static_cast<int>(dy);
}

// Direction i (0 .. N - 1) of the settings.
inline StreakDirection streak_direction(const HighlightStreakSettings& settings, int i)
{
    constexpr double two_pi = 6.283185307179586476925286766559;
    const double n = settings.streak_count;
    const double theta = two_pi * i / n + settings.angle;
    StreakDirection d;
    streak_far_point(theta, settings.step_x, settings.step_y, d.far_x, d.far_y);
    const double radius = settings.radius;
    d.weight_row = std::fmin(2.0, 2.0 * settings.step_y / (radius * n));
    d.keep_row = 1.0 - std::fmin(1.0, settings.step_y / radius);
    d.weight_column = std::fmin(2.0, 2.0 * settings.step_x / (radius * n));
    d.keep_column = 1.0 - std::fmin(1.0, settings.step_x / radius);
    return d;
}

// The ray from start pixel (sx, sy) towards far point (far_x, far_y) on a w x h image; one step,
// on S, when S is D.
inline StreakRay streak_ray(int sx, int sy, int far_x, int far_y, int width, int height)
{
    StreakRay ray;
    const std::int64_t ddx = std::int64_t(sx) - far_x;
    const std::int64_t ddy = std::int64_t(sy) - far_y;
    const int ex = far_x < 0 ? 0 : (far_x > width - 1 ? width - 1 : far_x);
    const int ey = far_y < 0 ? 0 : (far_y > height - 1 ? height - 1 : far_y);
    const std::int64_t adx = ddx < 0 ? -ddx : ddx;
    const std::int64_t ady = ddy < 0 ? -ddy : ddy;
    ray.row_steps = adx <= ady;
    // In the terms of the stepping (major) axis and the one across it (minor).
    const bool rows = ray.row_steps;
    const std::int64_t major_delta = rows ? ddy : ddx;
    const std::int64_t minor_delta = rows ? ddx : ddy;
    ray.major_start = rows ? ey : ex;
    ray.major_step = major_delta < 0 ? -1 : 1;
    ray.steps = ((rows ? sy : sx) - ray.major_start) * ray.major_step + 1;
    ray.minor_size = rows ? width : height;
    ray.minor_origin = rows ? sx : far_y;
    ray.major_anchor = rows ? sy : far_x;
    // S on D: its one step lies on S.
    ray.slope = major_delta == 0
                    ? 0.0
                    : static_cast<double>(minor_delta) / static_cast<double>(major_delta);
    ray.start_minor = rows ? sx : sy;
    return ray;
}

// The run of steps of `ray` that sample and splat. The minor coordinate is monotonic along the
// ray, so the run is found by bisection on step_minor, step by step: the steps it leaves out
// splat nothing, and those before it carry no light yet.
inline StreakSpan streak_inside_span(const StreakRay& ray)
{
    StreakSpan span;
    const int n = ray.steps;
    if (n <= 0)
        return span;
    const auto minor = [&ray](int step) { return ray.step_minor(step); };
    const double t_first = minor(0);
    const double t_last = minor(n - 1);
    const int size = ray.minor_size;
    // The steps outside the run lie beyond the last pixel on one side of it and before the
    // first on the other: rising, the run starts at the first step inside or beyond and ends at
    // the first beyond; falling, it starts at the first step not beyond and ends at the first
    // neither inside nor beyond.
    const bool rising = t_last >= t_first;
    // First step (0 .. n) at whose minor coordinate pred holds, pred being false then true along
    // the steps.
    const auto first_true = [n, &minor](auto pred) {
        int low = 0;
        int high = n;
        while (low < high) {
            const int mid = low + (high - low) / 2;
            if (pred(minor(mid)))
                high = mid;
            else
                low = mid + 1;
        }
        return low;
    };
    const auto inside = [size](double t) { return streak_minor_inside(t, size); };
    const auto beyond = [size](double t) { return !(t < size); };
    if (rising) {
        span.first = first_true([&](double t) { return inside(t) || beyond(t); });
        span.end = first_true(beyond);
    } else {
        span.first = first_true([&](double t) { return !beyond(t); });
        span.end = first_true([&](double t) { return !inside(t) && !beyond(t); });
    }
    if (span.end < span.first)
        span.end = span.first;
    return span;
}
