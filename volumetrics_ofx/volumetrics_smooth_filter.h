#pragma once
// VolumetricsSmoothFilter: the ray pass of the volumetric light in its "smooth" mode.
//
// Instead of casting rays, the light is propagated outward from the origin in one sweep over the
// float work image, in place: the pixels are visited in square rings of growing Chebyshev
// distance from the origin, and every pixel P blends its own light with the already propagated
// light of its neighbour N one step closer to the origin, weighted by N's accumulated weight and
// the decay k per step (volumetrics_rays.h). As sums, with S a pixel's weighted light and Wt its
// weight (1 at the start): S(P) = source(P) + k S(N), Wt(P) = 1 + k Wt(N), and the pixel ends as
// S / Wt, the exponentially weighted mean of the light along its path to the origin.
//
// Order. Ring r is walked in groups i = 0 .. r, group i in this order (0 < i < r for 5 to 8):
//   1 (ox + i, oy - r)   2 (ox - i, oy + r)   3 (ox + r, oy + i)   4 (ox - r, oy - i)
//   5 (ox - i, oy - r)   6 (ox + i, oy + r)   7 (ox + r, oy - i)   8 (ox - r, oy + i)
// so group 0 holds the four pixels on the axes, group r the four corners, and every pixel of the
// ring comes once. The origin pixel keeps its light. With the origin inside the image a pixel
// reads only pixels of inner rings; with it outside, a neighbour clamped at the border can lie on
// the same ring, and then this order decides what it holds. The order is part of the result, so
// the pass runs on the calling thread only. Positions outside the image are passed over: each
// ring edge is clipped to the image (the i range of each of the eight kinds is worked out once
// per ring), so an origin far outside costs no more than one inside.
//
// Moving on: the sweep ends once a ring lies outside the image on all four sides; after each
// other ring it skips every ring r' that even the ring after it would leave outside on one side
// (ox + r' + 1 < 0, ox - r' - 1 >= W, oy + r' + 1 < 0 or oy - r' - 1 >= H), then reports progress
// (pass, passes) with thread 0: one report per visited ring, the pass's abort check.
//
// Origin inside the image: the same bits, walked by quarters. A ring's edges cross the image in
// long strided walks (a column of a ring is a page per pixel), so instead, with the origin inside,
// each pixel's neighbours are these, whatever the ring order:
//   - above the origin, a vertical step (|dx| < r) reads the row below within ring r - 1's top
//     edge, its corners included; a top corner reads that ring's corner and, with share 0, the
//     pixel beside it on its own row;
//   - right (left) of the origin, a horizontal step reads the column before it within ring
//     r - 1's edge, corners included (a bottom corner's share-0 pixel too);
//   - below, a vertical step reads the row above within ring r - 1's bottom edge.
// The positions between a pixel and an origin inside lie inside, so no clamp moves them. A share
// is exactly 0 only on the axes and the diagonals through the origin; such a share-0 pixel lies on
// the pixel's own ring only for the top corners (the pixel beside them on their row, walked first
// in both orders) and around the origin itself, where the four pixels beside it read, with share
// 0, the one left of it or the one above it. So every pixel
// reads each neighbour in the state the ring order leaves it in, share 0 or not (a product with 0
// keeps the sign of the neighbour's value), and the quarters walk them in an order that has them
// ready too: the rows above upward (each row's corners last), the pixel right below the origin,
// the sides right and left of the origin by rows outward from its row (see walk_side), then the
// rows below downward, every pass along rows. Progress comes once per row (or pair of rows)
// walked.
//
// The pixel step (propagate_pixel), for P = (x, y), dx = ox - x, dy = oy - y:
//   - the step towards the origin on each axis: +1 when the origin lies ahead (dx > 0) and P is
//     not on the last column, -1 when it does not (dx <= 0) and P is not on the first, else 0
//     (the border blocks it, and P reads itself); likewise on rows;
//   - a vertical step (|dy| > |dx|) reads row y + sy at column position p = x + 0.5 + (sy dx) / dy,
//     a horizontal one (ties included) column x + sx at row position p = y + 0.5 + (sx dy) / dx;
//     t = trunc(p), the first pixel c0 = t clamped into the image, f = p - t - 0.5 (unclamped t);
//     f > 0 takes the next pixel as the second one, else f = -f and the previous one (each the
//     first one again at the border);
//   - per channel C = N0 g + N1 f with g = 1 - f, and Wn = w(N1) f + w(N0) g, in double;
//     P = single((C k) Wn + P); w(P) = w(P) + single(Wn k) in single precision;
//     P = single(P x (1 / w(P))), the reciprocal in double.
// |p - x - 0.5| (or |p - y - 0.5|) is at most 1 on both kinds of step, so t always lies within
// one pixel of the image and its conversion to int is defined.
//
// Memory: one host block, the weights, W x H floats, counted in 64 bits (a frame the host cannot
// hold gives the out-of-memory status, never a short block), released on every path. A frame of
// width or height 0 (or a view without pixels) succeeds at once and touches nothing. The origin is
// kept relative to the image in 64-bit integers, so an origin a billion pixels outside neither
// overflows nor walks the rings that cannot reach the image.
//
// Statuses: status_ok; status_out_of_memory when the weights cannot be had (the image is
// unchanged); the progress status that is not ok, returned at once (what was walked stays
// propagated, the rest keeps its light).

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"
#include "volumetrics_ofx/volumetrics_rays.h"

template <class C_Image>
class VolumetricsSmoothFilter : public QuorvaneFilter {
public:
    using WorkPixel = typename C_Image::pixel_type;

    VolumetricsSmoothFilter(QuorvaneHost& host, C_Image image, const VolumetricsRaySettings& settings)
        : QuorvaneFilter(host), image_(image),
          origin_x_(std::int64_t(settings.origin_x) - image.x),
          origin_y_(std::int64_t(settings.origin_y) - image.y),
          decay_(smooth_ray_decay(ray_reach(settings.ray_length, image.width, image.height)))
    {
    }

    int render(int pass, int passes) override;

    // The decay factor k per step.
    double decay() const { return decay_; }

    // The pixel step for (x, y) inside the image, not the origin; `weights` holds W x H floats,
    // row-major. Public so a test can walk the rings in its own, plain order.
    void propagate_pixel(int x, int y, float* weights) const;

private:
    // Walks the clipped rings from ring 1 outward, with a progress report after each.
    int walk_rings(float* weights);
    // The same result for an origin inside the image, walked by quarters (see the top).
    int walk_quarters(float* weights);
    // The pixels right (Direction 1) or left (-1) of the origin that step horizontally.
    template <int Direction>
    int walk_side(float* weights);
    // The pixels of ring r that lie inside the image, in the ring's order.
    void walk_ring(std::int64_t r, float* weights) const;
    // The pixel step with its axis known: a vertical one (|dy| > |dx|) or a horizontal one.
    template <bool Vertical>
    void step(int x, int y, float* weights) const;
    // Vertical steps of row y, columns first .. last; horizontal steps of column x, rows
    // first .. last. Each reads only the row (column) next to its own, so the steps of one call
    // are independent and the processor overlaps them. Forced inline: the side walks call
    // step_column pixel by pixel.
    void step_row(int y, int first, int last, float* weights) const;
    [[gnu::always_inline]] inline void step_column(int x, int first, int last,
                                                   float* weights) const;

    // The two neighbours of a step on the minor axis and the share f of the second one.
    struct Neighbours {
        int m0;
        int m1;
        double f;
    };
    // Both forced inline into the line loops: called once per pixel, they would otherwise pass
    // their pixels through memory.
    [[gnu::always_inline]] inline static Neighbours split_position(double p, int size);
    // Blends the neighbours' light (n0, n1, weights w0, w1, shares 1 - f and f) into out.
    [[gnu::always_inline]] inline void blend(WorkPixel& out, float& weight, const WorkPixel& n0, const WorkPixel& n1, float w0,
               float w1, double f) const;

    C_Image image_;
    std::int64_t origin_x_;  // the origin relative to the image's top-left pixel
    std::int64_t origin_y_;
    double decay_;
};

// ---- implementation ----

template <class C_Image>
int VolumetricsSmoothFilter<C_Image>::render(int pass, int passes)
{
    set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    if (image_.width <= 0 || image_.height <= 0 || image_.data == nullptr)
        return host.status_ok();
    const std::int64_t count = std::int64_t(image_.width) * image_.height;
    HostBuffer<float> weights(host, count);
    if (!weights)
        return host.status_out_of_memory();
    std::fill(weights.data(), weights.data() + count, 1.0f);
    const bool origin_inside = origin_x_ >= 0 && origin_x_ < image_.width && origin_y_ >= 0 &&
                               origin_y_ < image_.height;
    return origin_inside ? walk_quarters(weights.data()) : walk_rings(weights.data());
}

template <class C_Image>
int VolumetricsSmoothFilter<C_Image>::walk_quarters(float* weights)
{
    const int ok = host().status_ok();
    const int width = image_.width;
    const int height = image_.height;
    const int ox = static_cast<int>(origin_x_);  // inside the image
    const int oy = static_cast<int>(origin_y_);
    // Above the origin, row by row upward: the vertical steps of the row, then its corners.
    for (int y = oy - 1; y >= 0; --y) {
        const int r = oy - y;
        step_row(y, std::max(0, ox - r + 1), std::min(width - 1, ox + r - 1), weights);
        if (ox + r < width)
            step<false>(ox + r, y, weights);
        if (ox - r >= 0)
            step<false>(ox - r, y, weights);
        const int status = host().progress(pass(), passes(), 0);
        if (status != ok)
            return status;
    }
    // The pixel right below the origin reads, with share 0, the one left of the origin, which the
    // ring order reaches after it (see the top): it goes before the sides.
    if (oy + 1 < height)
        step<true>(ox, oy + 1, weights);
    int status = walk_side<1>(weights);
    if (status == ok)
        status = walk_side<-1>(weights);
    // Below the origin, row by row downward: vertical steps only.
    for (int y = oy + 2; y < height && status == ok; ++y) {
        const int r = y - oy;
        step_row(y, std::max(0, ox - r + 1), std::min(width - 1, ox + r - 1), weights);
        status = host().progress(pass(), passes(), 0);
    }
    return status;
}

template <class C_Image>
template <int Direction>
int VolumetricsSmoothFilter<C_Image>::walk_side(float* weights)
{
    const int ok = host().status_ok();
    const int height = image_.height;
    const int ox = static_cast<int>(origin_x_);
    const int oy = static_cast<int>(origin_y_);
    const int distances = Direction > 0 ? image_.width - 1 - ox : ox;
    if (distances <= 0)
        return ok;
    // Distance from the origin's column at which row y enters this side: the column at
    // distance r holds rows oy - r + 1 .. oy + r (its top corner went with the rows above).
    const auto entry = [oy](int y) { return y < oy ? oy - y + 1 : std::max(1, y - oy); };
    // A side pixel reads, in the column before it, its own row and the next one towards the
    // origin's row (the origin's row itself the row above, with share 0; a bottom corner two rows
    // up, likewise). So the rows go outward from the origin's row in pairs, each pair pixel by
    // pixel outward: rows oy and oy - 1 together, then oy - 1 - k with oy + k. The two rows of a
    // pair read nothing the other writes in the same column, and walking them side by side
    // overlaps their chains of arithmetic along the row.
    for (int k = 0;; ++k) {
        const int above = oy - 1 - k;
        const int below = k == 0 ? oy : oy + k;
        const bool above_in = above >= 0;
        const bool below_in = below < height;
        if (!above_in && !below_in)
            return ok;
        const int above_from = above_in ? entry(above) : distances + 1;
        const int below_from = below_in ? entry(below) : distances + 1;
        for (int r = std::min(above_from, below_from); r <= distances; ++r) {
            const int x = ox + Direction * r;
            if (r >= below_from)
                step_column(x, below, below, weights);
            if (r >= above_from)
                step_column(x, above, above, weights);
        }
        const int status = host().progress(pass(), passes(), 0);
        if (status != ok)
            return status;
    }
}

template <class C_Image>
int VolumetricsSmoothFilter<C_Image>::walk_rings(float* weights)
{
    const int ok = host().status_ok();
    const std::int64_t width = image_.width;
    const std::int64_t height = image_.height;
    const std::int64_t ox = origin_x_;
    const std::int64_t oy = origin_y_;
    for (std::int64_t r = 1;; ) {
        // A ring around the whole image holds no pixel of it, nor does any ring after it.
        if (oy - r < 0 && oy + r >= height && ox - r < 0 && ox + r >= width)
            return ok;
        walk_ring(r, weights);
        // The first ring from r + 1 on that is not skipped (each skip test holds below a bound).
        const std::int64_t next =
            std::max({r + 1, -ox - 1, ox - width, -oy - 1, oy - height});
        const int status = host().progress(pass(), passes(), 0);
        if (status != ok)
            return status;
        r = next;
    }
}

template <class C_Image>
void VolumetricsSmoothFilter<C_Image>::walk_ring(std::int64_t r, float* weights) const
{
    const std::int64_t width = image_.width;
    const std::int64_t height = image_.height;
    const std::int64_t ox = origin_x_;
    const std::int64_t oy = origin_y_;
    const std::int64_t top = oy - r;
    const std::int64_t bottom = oy + r;
    const std::int64_t left = ox - r;
    const std::int64_t right = ox + r;

    // The i range of each kind of position whose pixel lies inside the image; empty when lo > hi.
    struct Range {
        std::int64_t lo, hi;
        bool has(std::int64_t i) const { return i >= lo && i <= hi; }
    };
    const auto range = [](bool line_inside, std::int64_t lo, std::int64_t hi, std::int64_t from,
                          std::int64_t to) {
        return line_inside ? Range{std::max(lo, from), std::min(hi, to)} : Range{1, 0};
    };
    const bool top_in = top >= 0 && top < height;
    const bool bottom_in = bottom >= 0 && bottom < height;
    const bool right_in = right >= 0 && right < width;
    const bool left_in = left >= 0 && left < width;
    // Columns ox + i, columns ox - i, rows oy + i and rows oy - i inside the image.
    const std::int64_t plus_x_lo = -ox, plus_x_hi = width - 1 - ox;
    const std::int64_t minus_x_lo = ox - width + 1, minus_x_hi = ox;
    const std::int64_t plus_y_lo = -oy, plus_y_hi = height - 1 - oy;
    const std::int64_t minus_y_lo = oy - height + 1, minus_y_hi = oy;
    const Range kinds[8] = {
        range(top_in, plus_x_lo, plus_x_hi, 0, r),         // 1 top, right of the origin
        range(bottom_in, minus_x_lo, minus_x_hi, 0, r),    // 2 bottom, left
        range(right_in, plus_y_lo, plus_y_hi, 0, r),       // 3 right, below
        range(left_in, minus_y_lo, minus_y_hi, 0, r),      // 4 left, above
        range(top_in, minus_x_lo, minus_x_hi, 1, r - 1),   // 5 top, left
        range(bottom_in, plus_x_lo, plus_x_hi, 1, r - 1),  // 6 bottom, right
        range(right_in, minus_y_lo, minus_y_hi, 1, r - 1), // 7 right, above
        range(left_in, plus_y_lo, plus_y_hi, 1, r - 1),    // 8 left, below
    };
    std::int64_t first = r + 1;
    std::int64_t last = -1;
    for (const Range& kind : kinds) {
        if (kind.lo <= kind.hi) {
            first = std::min(first, kind.lo);
            last = std::max(last, kind.hi);
        }
    }
    // Every position below lies inside the image (its kind's range says so), so it fits an int.
    for (std::int64_t i = first; i <= last; ++i) {
        if (kinds[0].has(i))
            propagate_pixel(int(ox + i), int(top), weights);
        if (kinds[1].has(i))
            propagate_pixel(int(ox - i), int(bottom), weights);
        if (kinds[2].has(i))
            propagate_pixel(int(right), int(oy + i), weights);
        if (kinds[3].has(i))
            propagate_pixel(int(left), int(oy - i), weights);
        if (kinds[4].has(i))
            propagate_pixel(int(ox - i), int(top), weights);
        if (kinds[5].has(i))
            propagate_pixel(int(ox + i), int(bottom), weights);
        if (kinds[6].has(i))
            propagate_pixel(int(right), int(oy - i), weights);
        if (kinds[7].has(i))
            propagate_pixel(int(left), int(oy + i), weights);
    }
}

template <class C_Image>
void VolumetricsSmoothFilter<C_Image>::propagate_pixel(int x, int y, float* weights) const
{
    const std::int64_t dx = origin_x_ - x;
    const std::int64_t dy = origin_y_ - y;
    if ((dy < 0 ? -dy : dy) > (dx < 0 ? -dx : dx))
        step<true>(x, y, weights);
    else
        step<false>(x, y, weights);
}

template <class C_Image>
template <bool Vertical>
void VolumetricsSmoothFilter<C_Image>::step(int x, int y, float* weights) const
{
    if (Vertical)
        step_row(y, x, x, weights);
    else
        step_column(x, y, y, weights);
}

template <class C_Image>
void VolumetricsSmoothFilter<C_Image>::step_row(int y, int first, int last, float* weights) const
{
    const int width = image_.width;
    const std::int64_t dy = origin_y_ - y;
    const int s = dy > 0 ? (y < image_.height - 1 ? 1 : 0) : (y > 0 ? -1 : 0);
    const double divisor = double(dy);
    const WorkPixel* neighbours = image_.row(y + s);
    WorkPixel* pixels = image_.row(y);
    const float* neighbour_weights = weights + std::ptrdiff_t(y + s) * width;
    float* pixel_weights = weights + std::ptrdiff_t(y) * width;
    for (int x = first; x <= last; ++x) {
        const double p = (x + 0.5) + double(s * (origin_x_ - x)) / divisor;
        const Neighbours n = split_position(p, width);
        blend(pixels[x], pixel_weights[x], neighbours[n.m0], neighbours[n.m1],
              neighbour_weights[n.m0], neighbour_weights[n.m1], n.f);
    }
}

template <class C_Image>
void VolumetricsSmoothFilter<C_Image>::step_column(int x, int first, int last,
                                                   float* weights) const
{
    const std::ptrdiff_t width = image_.width;
    const std::int64_t dx = origin_x_ - x;
    const int s = dx > 0 ? (x < width - 1 ? 1 : 0) : (x > 0 ? -1 : 0);
    const double divisor = double(dx);
    const int nx = x + s;
    for (int y = first; y <= last; ++y) {
        const double p = (y + 0.5) + double(s * (origin_y_ - y)) / divisor;
        const Neighbours n = split_position(p, image_.height);
        blend(image_.pixel(x, y), weights[y * width + x], image_.pixel(nx, n.m0),
              image_.pixel(nx, n.m1), weights[n.m0 * width + nx], weights[n.m1 * width + nx],
              n.f);
    }
}

template <class C_Image>
typename VolumetricsSmoothFilter<C_Image>::Neighbours
VolumetricsSmoothFilter<C_Image>::split_position(double p, int size)
{
    const int t = static_cast<int>(p);  // p lies within one pixel of the image (see the top)
    const int m0 = std::min(std::max(t, 0), size - 1);
    const double e = (p - t) - 0.5;
    const bool ahead = e > 0;
    return Neighbours{m0, std::min(std::max(m0 + (ahead ? 1 : -1), 0), size - 1), ahead ? e : -e};
}

template <class C_Image>
void VolumetricsSmoothFilter<C_Image>::blend(WorkPixel& out, float& weight, const WorkPixel& n0,
                                             const WorkPixel& n1, float w0, float w1,
                                             double f) const
{
    // Everything is read before anything is written: a blocked step's neighbour is P itself.
    const double g = 1.0 - f;
    const double cr = double(n0.r) * g + double(n1.r) * f;
    const double cg = double(n0.g) * g + double(n1.g) * f;
    const double cb = double(n0.b) * g + double(n1.b) * f;
    const double ca = double(n0.a) * g + double(n1.a) * f;
    const double wn = double(w1) * f + double(w0) * g;
    const double k = decay_;
    const double r = double(static_cast<float>((cr * k) * wn + double(out.r)));
    const double gr = double(static_cast<float>((cg * k) * wn + double(out.g)));
    const double b = double(static_cast<float>((cb * k) * wn + double(out.b)));
    const double a = double(static_cast<float>((ca * k) * wn + double(out.a)));
    weight = weight + static_cast<float>(wn * k);
    const double scale = 1.0 / double(weight);
    out.r = static_cast<float>(r * scale);
    out.g = static_cast<float>(gr * scale);
    out.b = static_cast<float>(b * scale);
    out.a = static_cast<float>(a * scale);
}
