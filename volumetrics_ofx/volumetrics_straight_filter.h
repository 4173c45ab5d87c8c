#pragma once
// VolumetricsStraightFilter: the ray pass of the volumetric light in its "straight" mode.
//
// Turns the float work image (the selection-weighted light) into shafts streaming away from the
// origin, in place. One ray goes from the origin to every pixel of the image border; along it a
// running sum of the image decays by the factor k per pixel step (volumetrics_rays.h) and is
// deposited at every position the ray passes, split between the two pixels that straddle it.
// After all rays every pixel is divided by the weight deposited on it.
//
// Coordinates are pixel indices of the image (column 0 left, row 0 top); the origin (ox, oy) is
// relative to the image's top-left pixel, kept in 64-bit integers, and may lie anywhere.
//
// Sides and their end pixels, i = 1, 2, ... (clockwise from (1, 0), so with W, H >= 2 every
// border pixel ends exactly one ray when all four sides run):
//   side 0 top     (i, 0)             i up to W - 1   traced only when oy >= 0
//   side 1 right   (W - 1, i)         i up to H - 1   traced only when ox < W
//   side 2 bottom  (W - 1 - i, H - 1) i up to W - 1   traced only when oy < H
//   side 3 left    (0, H - 1 - i)     i up to H - 1   traced only when ox >= 0
// A side facing away from an origin outside the image is skipped whole. A side whose preceding
// side is skipped also runs i = 0, the corner that side's last ray would have reached (see the
// mended faults).
//
// One ray to E = (ex, ey), with dx = ex - ox, dy = ey - oy from the unclamped origin and the
// start (sx, sy) = the origin clamped into the image:
//   - steep (|dx| <= |dy|, ties included): one row per step from row sy to row ey, at column
//     p = ex + double((y - ey) dx) x (1 / dy) (the product in integers, the reciprocal in double);
//   - shallow: one column per step from column sx to column ex, at row
//     p = oy + double((x - ox) dy) x (1 / dx);
//   - E the origin itself: one steep step at p = ex.
// Every step first multiplies the five running sums (R, G, B, A in double, and the weight sum) by
// k; a position with p outside [0, extent of the minor axis) deposits nothing. Else i = floor(p),
// f = p - i, g = 1 - f, P0 the pixel at i, P1 the one at i + 1 (P0 again at the last index):
// S_c += P1.c f, then S_c += P0.c g; S_W += single(f), then S_W += single(g); and the sums go,
// value times g and weight single(S_W g), into P0's cell, then value times f and weight
// single(S_W f) into P1's (imaging/accumulation.h's weighted split).
//
// Normalisation: each pixel becomes its cell's R, G, B, A times 1 / weight (the reciprocal in
// double), or 0 where no ray deposited; every pixel of the image is overwritten.
//
// Sides, border pixels and the corner rule are the fan's (RayFan, imaging/ray_fan.h); the pixels
// under a step are read through RaySource, so a value that is not finite counts as 0 and cannot
// run along every ray through it.
//
// Memory, progress and normalisation: RayPass (imaging/ray_pass.h). The rays go in sectors of
// neighbouring rays of one side (imaging/sector_accumulation.h), each traced whole by one worker,
// straight from the origin, into cells of its own; each pixel's sum is its sectors' cells added
// in sector order. A frame is so bit-identical with any number of host threads, with no lock and
// no float added atomically; it differs from tracing the sides one after another into one image
// only in the order of the single-precision additions. The progress count is shared by all
// chunks and exact: one unit per ray, then one per normalised row, after the clear's three
// rows-worth of units (pass 3 x pass of 3 x passes), within 2W + 3H units of the window (pass,
// passes).
//
// Where a plain reading of the pass would go wrong, and what this file does instead:
//   - The accumulation image's byte count (W x H x 20) is formed in 64 bits; a frame the host
//     cannot hold gives the out-of-memory status, never a short block.
//   - A frame of width or height 0 (or a view without pixels) succeeds at once and touches
//     nothing.
//   - The ray products are 64-bit integers, so origins a billion pixels outside neither overflow
//     nor hang (a ray still has at most max(W, H) steps).
//   - Every position is tested in double before its conversion to int, so no index leaves the
//     image.
//   - A position a rounding hair below the first row or column (edge_tolerance) lies on it: the
//     shallow rays' last positions are formed through a reciprocal and come out a few units of
//     the last place off, and a far origin's end pixels on the top row or left column stayed
//     black.
//   - For an origin beyond a side, the corner that side's last ray ends at was reached by no ray
//     (the rays passing by miss it), so it stayed black in a uniform light; the next side, when
//     it runs, takes a ray to it first. The ray from such an origin reaches the image on that
//     corner's line, so it adds that corner and nothing another ray would not.
//
// Statuses: status_ok; status_out_of_memory (the sectors' cells or tables: the work image is
// then unchanged); the first failing progress status (an abort during
// the clear or the rays leaves the work image unchanged; during the normalisation, the rows done
// so far are replaced).

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "imaging/accumulation.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/ray_fan.h"
#include "imaging/ray_pass.h"
#include "volumetrics_ofx/volumetrics_rays.h"

// One ray of the straight pass, ready to walk.
struct StraightRay {
    bool steep = true;
    int major_start = 0;   // first row (steep) or column (shallow), inside the image
    int major_step = 1;    // +1 or -1
    int steps = 1;         // positions, 1 .. max(W, H)
    // Minor position at major index m: anchor + double((m - major_anchor) x delta) x inverse.
    double anchor = 0.0;
    std::int64_t major_anchor = 0;
    std::int64_t delta = 0;
    double inverse = 0.0;
};

template <class C_Image>
class VolumetricsStraightFilter : public RayPass<VolumetricsStraightFilter<C_Image>, C_Image> {
    using Base = RayPass<VolumetricsStraightFilter, C_Image>;
    friend Base;

public:
    using WorkPixel = typename C_Image::pixel_type;
    using Cell = AccumPixelOf<WorkPixel>;

    VolumetricsStraightFilter(QuorvaneHost& host, C_Image image,
                              const VolumetricsRaySettings& settings)
        : VolumetricsStraightFilter(host, image, std::int64_t(settings.origin_x) - image.x,
                                    std::int64_t(settings.origin_y) - image.y,
                                    settings.ray_length)
    {
    }

    int render(int pass, int passes) override { return this->render_rays(pass, passes); }

    // The decay factor k per step.
    double decay() const { return decay_; }

    // Ray 1 .. ray_count of side `side`: to the fan's border pixel of that ray (the corner first
    // when the side runs it).
    StraightRay side_ray(int side, int ray) const;
    // The maths of one ray: the running sums and their deposits into `sink`, which takes
    // splat(x, y, x2, y2, value, f, w) (imaging/accumulation.h). Knows nothing of tasks or
    // progress.
    template <class Sink>
    void trace_ray(const StraightRay& ray, Sink& sink) const
    {
        trace_ray_in<ChannelQuad>(ray, sink);
    }
#if QV_WIDE_CHANNEL_QUAD
    // The same maths built for AVX2, the channels in WideChannelQuads (imaging/channel_quad.h):
    // the same bits. trace_side_ray takes it where the processor runs it.
    template <class Sink>
    __attribute__((target("avx2"))) void trace_ray_wide(const StraightRay& ray, Sink& sink) const
    {
        trace_ray_in<WideChannelQuad>(ray, sink);
    }
#endif

    // The ray protocol of SectorAccumulation (imaging/sector_accumulation.h): the fan's sides
    // and border pixels, the rays' lines from the unclamped origin, each position on its line.
    int ray_count(int side) const { return fan_.ray_count(side); }
    int ray_length(int side, int ray) const { return side_ray(side, ray).steps; }
    void border_pixel(int side, int ray, int& x, int& y) const { fan_.border_pixel(side, ray, x, y); }
    RayPoint ray_origin() const { return RayPoint{double(origin_x_), double(origin_y_)}; }
    SplatReach splat_reach() const { return SplatReach{position_slack, false}; }
    template <class Sink>
    int trace_side_ray(int side, int ray, int, Sink& sink, int threadID)
    {
#if QV_WIDE_CHANNEL_QUAD
        if (wide_channel_quads()) {
            trace_ray_wide(side_ray(side, ray), sink);
            return this->ray_done(threadID);
        }
#endif
        trace_ray(side_ray(side, ray), sink);
        return this->ray_done(threadID);
    }

    // The cells of one step: deposits is false for a position outside the image (the cells are
    // then meaningless).
    struct StepCells {
        bool deposits;
        int x0, y0, x1, y1;
        double f;
    };
    StepCells step_cells(const StraightRay& ray, int m) const;

private:
    VolumetricsStraightFilter(QuorvaneHost& host, C_Image image, std::int64_t origin_x,
                              std::int64_t origin_y, double ray_length)
        : Base(host, image, image), fan_(image.width, image.height, origin_x, origin_y),
          origin_x_(origin_x), origin_y_(origin_y),
          decay_(straight_ray_decay(ray_reach(ray_length, image.width, image.height))),
          edge_tolerance_(edge_tolerance(origin_x, origin_y, image.width, image.height))
    {
    }

    // How far a position may lie off its ray's line: a few units of the last place of the
    // coordinates (and edge_tolerance), far below this.
    static constexpr double position_slack = 1.0 / 1024;

    static constexpr int arrays_per_slot = 0;
    void log_sides() const {}

    // The body of both traces, the channels carried in `Quad`.
    template <class Quad, class Sink>
    QV_QUAD_INLINE void trace_ray_in(const StraightRay& ray, Sink& sink) const;

    // The origin clamped into the image: where the rays start.
    int start_column() const { return clamp_into(origin_x_, image().width); }
    int start_row() const { return clamp_into(origin_y_, image().height); }
    static int clamp_into(std::int64_t value, int size)
    {
        return int(value < 0 ? 0 : (value >= size ? size - 1 : value));
    }
    const C_Image& image() const { return this->source_; }

    // How far below 0 a position may come out and still lie on the first row or column. A ray's
    // last position is its end pixel's exact coordinate, but a shallow ray forms it as
    // oy + double((ex - ox) dy) x (1 / dx), whose roundings leave it a few units of the last place
    // of the origin's coordinates off; on the first row (or column) a hair below 0 it deposited
    // nothing, and from a far origin, whose rays pass by parallel, no other ray reached that end
    // pixel (black pixels along the top row in a uniform light). Sixteen units of the last place of
    // the largest coordinate involved: far below any visible position.
    static double edge_tolerance(std::int64_t ox, std::int64_t oy, int width, int height)
    {
        const double reach = double(ox < 0 ? -ox : ox) + double(oy < 0 ? -oy : oy) + width + height;
        return reach * 0x1p-48;
    }

    RayFan fan_;             // the sides and their border pixels
    std::int64_t origin_x_;  // the origin relative to the image's top-left pixel
    std::int64_t origin_y_;
    double decay_;
    double edge_tolerance_;
};

// ---- implementation ----

template <class C_Image>
StraightRay VolumetricsStraightFilter<C_Image>::side_ray(int side, int index) const
{
    int ex = 0;
    int ey = 0;
    fan_.border_pixel(side, index, ex, ey);
    const std::int64_t dx = ex - origin_x_;
    const std::int64_t dy = ey - origin_y_;
    const int sx = start_column();
    const int sy = start_row();
    StraightRay ray;
    if (dx == 0 && dy == 0) {
        ray.major_start = ey;
        ray.anchor = ex;  // delta 0: the position is ex itself
        return ray;
    }
    ray.steep = (dx < 0 ? -dx : dx) <= (dy < 0 ? -dy : dy);
    if (ray.steep) {
        ray.major_start = sy;
        ray.major_step = dy > 0 ? 1 : -1;
        ray.steps = (ey - sy) * ray.major_step + 1;
        ray.anchor = ex;
        ray.major_anchor = ey;
        ray.delta = dx;
        ray.inverse = 1.0 / double(dy);
    } else {
        ray.major_start = sx;
        ray.major_step = dx > 0 ? 1 : -1;
        ray.steps = (ex - sx) * ray.major_step + 1;
        ray.anchor = double(origin_y_);
        ray.major_anchor = origin_x_;
        ray.delta = dy;
        ray.inverse = 1.0 / double(dx);
    }
    return ray;
}

template <class C_Image>
QV_RAY_INLINE inline typename VolumetricsStraightFilter<C_Image>::StepCells
VolumetricsStraightFilter<C_Image>::step_cells(const StraightRay& ray, int m) const
{
    const int extent = ray.steep ? image().width : image().height;
    double p = double((m - ray.major_anchor) * ray.delta) * ray.inverse + ray.anchor;
    // Tested in double before the conversion: NaN and far positions deposit nothing.
    if (!(p >= 0.0 && p < extent)) {
        if (!(p > -edge_tolerance_ && p < 0.0))
            return StepCells{false, 0, 0, 0, 0, 0.0};
        p = 0.0;  // a rounding hair before the first row or column: on it
    }
    const int i = static_cast<int>(p);  // floor, p being non-negative
    const int i1 = i < extent - 1 ? i + 1 : i;
    const double f = p - i;
    if (ray.steep)
        return StepCells{true, i, m, i1, m, f};
    return StepCells{true, m, i, m, i1, f};
}

template <class C_Image>
template <class Quad, class Sink>
QV_QUAD_INLINE void VolumetricsStraightFilter<C_Image>::trace_ray_in(const StraightRay& ray,
                                                                    Sink& sink) const
{
    const double k = decay_;
    Quad sums = Quad::zero();  // R, G, B, A
    double weight = 0.0;
    int m = ray.major_start;
    // A steep ray steps rows: its minor axis runs along them.
    RaySource<C_Image> source(image(), !ray.steep, m, ray.major_step);
    for (int step = 0; step < ray.steps; ++step, m += ray.major_step, source.advance()) {
        const StepCells c = step_cells(ray, m);
        sums = sums * k;
        weight *= k;
        if (!c.deposits)
            continue;
        const double f = c.f;
        const double g = 1.0 - f;
        const int i = ray.steep ? c.x0 : c.y0;
        // Per channel: the far pixel's share first, then the near one's.
        sums = sums + Quad::widen_finite(source.next(i)) * f;
        sums = sums + Quad::widen_finite(source.at(i)) * g;
        weight += static_cast<float>(f);
        weight += static_cast<float>(g);
        sink.splat(c.x0, c.y0, c.x1, c.y1, sums, f, weight);
    }
}
