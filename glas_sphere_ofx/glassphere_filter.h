#pragma once
// GlassphereFilter<View>: draws the glass sphere over the source, one output row per chunk on the
// host's threads. One view type serves the source, the output and the refraction image (the
// "refraction layer" or the source itself); the host delivers every clip at one depth.
//
// Geometry, in the render frame shared by all images (a pixel's centre is its frame column and
// row), for a point (X, Y):
//   dx = (X - origin_x) x pixel_scale_x, dy = (Y - origin_y) x pixel_scale_y  (full-resolution
//   square pixels); p = cos(dir) dx - sin(dir) dy, q = sin(dir) dx + cos(dir) dy.
// The sphere is the ellipse (p / rx)^2 + (q / ry)^2 < 1; a positive "direction" turns the
// "radius x" axis clockwise on the screen. The rim distance of a pixel centre,
//   d = (R - sqrt((p ex)^2 + (q ey)^2)) x ratio, with R, ratio, ex, ey from the longer semi-axis,
// is positive inside and, along the minor axis, the distance to the rim in full-resolution
// pixels. Positions are formed in the frame, not in the output's own columns, so a render window
// anywhere gives exactly the pixels of the full frame there.
//
// Per output pixel:
//   S = the source pixel at the same frame position, transparent black where the source has none.
//   d <= -1 or NaN (a radius of 0): off the sphere, the output is S unchanged (through the
//   store's rule: a float that is not finite made finite).
//   Otherwise n x n sub-samples, n = antialias, raised to at least 5 where |d| <= 1 (the rim), at
//   X = x - 0.5 + (i + 0.5) / n, Y = row - 0.5 + (j + 0.5) / n, rows of sub-samples first. A
//   sub-sample is covered when w = 1 - u^2 - v^2 > 0, (u, v) = the unit-sphere position turned
//   back into the image frame (a = p / rx, b = q / ry; u = cd a + sd b, v = -sd a + cd b); its
//   normal is (u, v, sqrt(w)). Covered sub-samples add their lighting (GlassphereShading) and a
//   refracted sample of the refraction image: e = refraction / z, position
//   (X - u e / pixel_scale_x, Y - v e / pixel_scale_y) in refraction-image pixels, mapped by
//   map_coordinate and read bilinearly; its alpha adds to the alpha sum and its colour, weighted
//   by its alpha once, to the colour sums: a premultiplied picture's colour as it is, a straight
//   one's times alpha / M. "outside color" mode adds the outside colour (and alpha M) for a
//   position beyond the image.
//   No covered sub-sample: S unchanged. Else the averages are shaded; where fewer than n^2
//   sub-samples are covered the shade is weighted by the coverage cov and the source shows
//   through the rest (A += sa (1 - cov), C += S.c (1 - cov), S.c again weighted by its alpha
//   once: times sa / M when the source is straight) and clamped again; alpha is raised to the
//   largest colour (at most M); a straight output gets the colours divided by alpha; the store
//   truncates integers and rounds floats to single precision. So clear, unlit glass (no
//   refraction, no light, white material, transparency 1) shows a uniform picture as it is,
//   translucent or not.
//
// Safety: nothing is read outside an image (S and every sample are bounds-checked or mapped into
// the image first); every stored value is clamped first, a NaN stored as 0, and float output is
// finite, a source pixel passed through unchanged included (NaN as 0, infinities as the largest
// float of their sign). A refraction image without pixels, or a NaN position, reads the outside
// colour in "outside color" mode and transparent black otherwise.
//
// Work: a row computes only the columns within the chord of a region that holds every pixel
// that can be on the sphere, and copies the others. On a processor with AVX2 (and "antialias"
// at most max_grid) a pixel forms its sub-samples four at a time in lanes, each lane the plain
// loop's IEEE steps (add_grid_wide); the powers and the sums stay one sub-sample at a time in
// grid order, so either way gives the same bits.
//
// Threads: each chunk writes its own output row; the views, the settings and the shading are
// only read. The filter allocates nothing and takes no lock.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/log_file.h"
#include "framework/quorvane_host.h"
#include "glas_sphere_ofx/glassphere_settings.h"
#include "glas_sphere_ofx/glassphere_shading.h"
#include "imaging/channel_quad.h"
#include "imaging/double_lanes.h"
#include "imaging/outside_fold.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

// A refracted position on one axis of the refraction image, and whether it may be read there.
struct MappedCoordinate {
    double position = 0.0;
    bool inside = false;
};

// One axis of the refraction image (`size` pixels) read by "outside assume" (1 border, 2 mirror,
// 3 repeat, 4 outside colour). In the first three modes every position folds into [0, size)
// (imaging/outside_fold.h, the mirror's copies counted by the quotient c / size); in mode 4 a
// position outside [0, size) stays unread. A NaN position, or an axis without pixels, is never
// read.
class RefractionAxis {
public:
    RefractionAxis(int size, int outside_assume)
        : fold_(size > 0 ? size : 1, FoldParity::quotient), readable_(size > 0),
          outside_color_(outside_assume == glassphere_outside_color),
          mode_(outside_assume == glassphere_outside_mirror_image   ? OutsideMode::mirror
                : outside_assume == glassphere_outside_repeat_image ? OutsideMode::repeat
                                                                    : OutsideMode::border)
    {
    }

    QV_GLASSPHERE_INLINE MappedCoordinate map(double c) const
    {
        if (!readable_ || std::isnan(c))
            return MappedCoordinate{};
        if (outside_color_)
            return MappedCoordinate{c, c >= 0.0 && c < fold_.length()};
        return MappedCoordinate{fold_.fold(c, mode_), true};
    }

private:
    AxisFold fold_;
    bool readable_;
    bool outside_color_;
    OutsideMode mode_;
};

// Position c along an axis of `size` pixels, as RefractionAxis maps it.
inline MappedCoordinate map_coordinate(double c, int size, int outside_assume)
{
    return RefractionAxis(size, outside_assume).map(c);
}

// What a pixel's covered sub-samples add up to: their colours (alpha-weighted) and alphas, the z
// of their normals, their lighting terms and their number. The colour sums come first, r, g, b,
// a in this order: they load and store as a quad.
struct GlassphereSums {
    double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
    double z = 0.0, lit = 0.0, trans = 0.0;
    std::int64_t count = 0;
};

template <class View>
class GlassphereFilter : public QuorvaneFilter {
public:
    using HostPixel = typename View::pixel_type;
    static constexpr int Max = HostPixel::max_value;
    static constexpr double M = Max;
    using Arith = ArithPixelOf<HostPixel>;
    using Shading = GlassphereShading<Max>;

    // Views that are not valid are read as images without pixels.
    GlassphereFilter(QuorvaneHost& host, View source, View output, View refraction_image,
                     const GlassphereSettings& settings)
        : QuorvaneFilter(host), source_(readable(source)), output_(readable(output)),
          refraction_(readable(refraction_image)), settings_(settings), shading_(settings),
          axis_x_(refraction_.width, settings.outside_assume),
          axis_y_(refraction_.height, settings.outside_assume)
    {
        const double rx = settings_.radius_x;
        const double ry = settings_.radius_y;
        if (ry <= rx) {
            rim_radius_ = rx;
            ratio_ = ry / rx;
            ex_ = 1.0;
            ey_ = rx / ry;
        } else {
            rim_radius_ = ry;
            ratio_ = rx / ry;
            ex_ = ry / rx;
            ey_ = 1.0;
        }
        cd_ = std::cos(settings_.direction);
        sd_ = std::sin(settings_.direction);
        prepare_row_spans();
        outside_.r = settings_.outside_color.r * M;
        outside_.g = settings_.outside_color.g * M;
        outside_.b = settings_.outside_color.b * M;
        outside_.a = M;
        refraction_x_ = refraction_.x;
        refraction_y_ = refraction_.y;
        reciprocal_scale_x_ = exact_reciprocal(settings_.pixel_scale_x);
        reciprocal_scale_y_ = exact_reciprocal(settings_.pixel_scale_y);
        interior_grid_.fill(settings_.antialias);
        rim_grid_.fill(std::max(settings_.antialias, rim_grid));
#if QV_WIDE_CHANNEL_QUAD
        wide_ = wide_channel_quads() && interior_grid_.count > 0 && rim_grid_.count > 0;
#endif
    }

    // One row per chunk; returns the host's status (abort ends the frame after the current row).
    int render(int pass, int passes) override
    {
        LogScope log("GlassphereFilter<C_Image>::render()\n");
        set_pass(pass, passes);
        return iterate_chunks(*this, output_.height, &GlassphereFilter::render_chunk);
    }

    // Chunk thread_index of thread_iterations renders the rows rest_last_rows deals it (one row
    // each when render hands out a chunk per row).
    int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        return run_rows<rest_last_rows>(output_.height, thread_index, thread_iterations, threadID,
                                        [this](std::ptrdiff_t row) { render_row(row); });
    }

    const Shading& shading() const { return shading_; }

    // Whether pixels take their sub-samples four at a time (a processor with AVX2 and an
    // "antialias" of at most max_grid). use_plain_loop makes every pixel take them one at a
    // time, with the same bits; tests compare the two.
    bool uses_lanes() const { return wide_; }
    void use_plain_loop() { wide_ = false; }

    // The sums of the n x n sub-samples of the pixel at frame position (X, Y), as the pixel adds
    // them.
    GlassphereSums pixel_sums(double X, double Y, int n) const
    {
        GlassphereSums sums;
#if QV_WIDE_CHANNEL_QUAD
        if (wide_) {
            if (const SubSampleGrid* grid = grid_of(n)) {
                add_grid_wide(X, Y, *grid, sums);
                return sums;
            }
        }
#endif
        add_grid(X, Y, n, sums);
        return sums;
    }

private:
    static View readable(View view)
    {
        if (!view.valid || view.data == nullptr || view.empty())
            return View{};
        return view;
    }

    // The sub-sample positions of an n x n grid (n up to max_grid), rows of sub-samples first:
    // sub-sample k lies at (x - 0.5 + x_offset[k], row - 0.5 + y_offset[k]) of its pixel, the
    // offsets (i + 0.5) / n of its column i and row j, computed once per frame. The lists run
    // on to a whole number of lanes (the extra entries are never added). count 0: n is beyond
    // the lists' room (or below 1), and its pixels take the plain loop.
    static constexpr int max_grid = 20;  // the largest "antialias"
    static constexpr int max_grid_cells = max_grid * max_grid;
    static constexpr int grid_room = max_grid_cells + 3;
    struct SubSampleGrid {
        int n = 0;
        int count = 0;
        double x_offset[grid_room] = {};
        double y_offset[grid_room] = {};

        void fill(int size)
        {
            n = size;
            count = size >= 1 && size <= max_grid ? size * size : 0;
            for (int k = 0; k < count; ++k) {
                x_offset[k] = ((k % size) + 0.5) / size;
                y_offset[k] = ((k / size) + 0.5) / size;
            }
        }
    };

    // The grid of n x n sub-samples, if the lists hold it.
    const SubSampleGrid* grid_of(int n) const
    {
        if (n == interior_grid_.n && interior_grid_.count > 0)
            return &interior_grid_;
        if (n == rim_grid_.n && rim_grid_.count > 0)
            return &rim_grid_;
        return nullptr;
    }

    // A frame position relative to the origin in full-resolution pixels, turned by the
    // ellipse's direction: (p, q). D is a double or lanes of doubles (each lane the same steps).
    template <class D>
    QV_GLASSPHERE_INLINE void ellipse_position(D X, D Y, D& p, D& q) const
    {
        const D dx = (X - settings_.origin_x) * settings_.pixel_scale_x;
        const D dy = (Y - settings_.origin_y) * settings_.pixel_scale_y;
        p = cd_ * dx - sd_ * dy;
        q = sd_ * dx + cd_ * dy;
    }

    double rim_distance(double X, double Y) const
    {
        double p, q;
        ellipse_position(X, Y, p, q);
        const double px = p * ex_;
        const double qy = q * ey_;
        return (rim_radius_ - std::sqrt(px * px + qy * qy)) * ratio_;
    }

    // The unit-sphere position (u, v) of a frame position, turned back into the image frame, and
    // w = 1 - u^2 - v^2: the position is on the sphere when w > 0, its normal (u, v, sqrt(w)).
    template <class D>
    struct UnitPoint {
        D u, v, w;
    };
    template <class D>
    QV_GLASSPHERE_INLINE UnitPoint<D> unit_point(D X, D Y) const
    {
        D p, q;
        ellipse_position(X, Y, p, q);
        const D a = p / settings_.radius_x;
        const D b = q / settings_.radius_y;
        UnitPoint<D> point;
        point.u = cd_ * a + sd_ * b;
        point.v = -sd_ * a + cd_ * b;
        point.w = (1.0 - point.u * point.u) - point.v * point.v;
        return point;
    }

    // Where a sub-sample at (X, Y) with the normal (u, v, z) reads the refraction image, in its
    // pixels: (lx, ly).
    template <class D>
    QV_GLASSPHERE_INLINE void refracted_position(D X, D Y, D u, D v, D z, D& lx, D& ly) const
    {
        const D e = settings_.refraction / z;
        const D across = u * e;
        const D up = v * e;
        lx = (X - (reciprocal_scale_x_ != 0.0 ? across * reciprocal_scale_x_
                                               : across / settings_.pixel_scale_x)) -
             refraction_x_;
        ly = (Y - (reciprocal_scale_y_ != 0.0 ? up * reciprocal_scale_y_
                                               : up / settings_.pixel_scale_y)) -
             refraction_y_;
    }

    // 1 / s when s is a power of two whose reciprocal is a normal double, else 0. Then a
    // product by it and the quotient by s round the same exact value: the same bits, and the
    // refracted positions (at pixel scales 1, 2, 0.5) take no division.
    static double exact_reciprocal(double s)
    {
        int exponent = 0;
        if (!(s > 0.0) || !std::isfinite(s) || std::frexp(s, &exponent) != 0.5)
            return 0.0;
        const double r = 1.0 / s;
        return std::fpclassify(r) == FP_NORMAL ? r : 0.0;
    }

    // Adds the sub-sample at frame position (X, Y) to the sums when it lies on the sphere.
    void add_sub_sample(double X, double Y, GlassphereSums& sums) const
    {
        const UnitPoint<double> point = unit_point(X, Y);
        if (!(point.w > 0.0))
            return;
        const double z = std::sqrt(point.w);
        ++sums.count;
        sums.z += z;
        const typename Shading::LightTerms light = shading_.light_sample(point.u, point.v, z);
        sums.lit += light.lit;
        sums.trans += light.trans;
        double lx, ly;
        refracted_position(X, Y, point.u, point.v, z, lx, ly);
        ChannelQuad colour = ChannelQuad::load(sums);
        add_refraction(lx, ly, colour);
        colour.store(sums);
    }

    // Adds the refraction image's sample at (lx, ly) of a covered sub-sample to the colour sums
    // (r, g, b, a side by side; Quad as PixelArray::sample_bilinear_quad takes it, each channel
    // the same steps).
    template <class Quad>
    QV_GLASSPHERE_INLINE void add_refraction(double lx, double ly, Quad& colour) const
    {
        const MappedCoordinate mx = axis_x_.map(lx);
        const MappedCoordinate my = axis_y_.map(ly);
        if (mx.inside && my.inside) {
            add_sample(refraction_.template sample_bilinear_quad<Quad>(mx.position, my.position),
                       colour);
        } else if (settings_.outside_assume == glassphere_outside_color) {
            colour = colour + Quad::of(outside_.r, outside_.g, outside_.b, outside_.a);
        }
        // Otherwise (no position to read) the sub-sample adds transparent black.
    }

    // Adds a sample of the refraction image to the colour sums.
    template <class Quad>
    QV_GLASSPHERE_INLINE void add_sample(const Quad& sample, Quad& colour) const
    {
        // Premultiplied colours already carry their alpha; straight ones take it here.
        if (source_.premultiplied) {
            colour = colour + sample;
        } else {
            const double weight = sample.a() / M;
            colour = colour + sample * Quad::of(weight, weight, weight, 1.0);
        }
    }

    // The n x n sub-samples of the pixel at (X, Y), one at a time.
    void add_grid(double X, double Y, int n, GlassphereSums& sums) const
    {
        for (int j = 0; j < n; ++j) {
            const double sy = (Y - 0.5) + (j + 0.5) / n;
            for (int i = 0; i < n; ++i)
                add_sub_sample((X - 0.5) + (i + 0.5) / n, sy, sums);
        }
    }

#if QV_WIDE_CHANNEL_QUAD
    // add_grid on a processor with AVX2, a block of sub-samples at a time in three loops: the
    // positions, normals, powers' bases and refracted positions of four sub-samples at a time in
    // lanes (each lane add_sub_sample's steps), noting the covered ones; their powers; then the
    // covered ones added in grid order, as add_sub_sample adds them. A refracted position
    // inside the refraction image is read where it lies in every outside mode, so for those the
    // lanes also form the bilinear sample's pixel and weights (PixelArray::sample_bilinear_quad's
    // steps). The sums have the same bits.
    __attribute__((target("avx2"))) void add_grid_wide(double X, double Y,
                                                       const SubSampleGrid& grid,
                                                       GlassphereSums& sums) const
    {
        constexpr int lanes = double_lane_count;
        constexpr int block = 8 * lanes;
        // Entries by position in the block. Each group of lanes writes its entries before they
        // are read; a group wholly off the sphere writes only the ones the terms read.
        struct Block {
            double z[block], nl[block], specular[block], back[block];
            std::int64_t takes_specular[block], takes_back[block];
            double spec_power[block], back_power[block], lit[block], trans[block];
            double lx[block], ly[block];
            double w00[block], w10[block], w11[block], w01[block];
            int x0[block], y0[block];
            std::int64_t in_image[block];
            int covered[block];  // the positions on the sphere, in grid order
        } b;
        const double left_edge = X - 0.5;
        const double top_edge = Y - 0.5;
        const DoubleLanes left = {left_edge, left_edge, left_edge, left_edge};
        const DoubleLanes top = {top_edge, top_edge, top_edge, top_edge};
        const DoubleLanes zero = {0.0, 0.0, 0.0, 0.0};
        const double width = refraction_.width;
        const double height = refraction_.height;
        const DoubleLanes image_width = {width, width, width, width};
        const DoubleLanes image_height = {height, height, height, height};
        const bool takes_powers = shading_.takes_powers();
        const bool transmits = shading_.transmits();
        WideChannelQuad colour = WideChannelQuad::load(sums);
        for (int first = 0; first < grid.count; first += block) {
            const int end = std::min(grid.count, first + block);
            int covered = 0;
            // The sub-samples' geometry, four at a time.
            for (int k = first; k < end; k += lanes) {
                const int at = k - first;
                std::memcpy(b.spec_power + at, &zero, sizeof zero);
                std::memcpy(b.back_power + at, &zero, sizeof zero);
                DoubleLanes x_offset, y_offset;
                std::memcpy(&x_offset, grid.x_offset + k, sizeof x_offset);
                std::memcpy(&y_offset, grid.y_offset + k, sizeof y_offset);
                const DoubleLanes sx = left + x_offset;
                const DoubleLanes sy = top + y_offset;
                const UnitPoint<DoubleLanes> point = unit_point(sx, sy);
                const MaskLanes on_sphere = point.w > zero;
                if ((on_sphere[0] | on_sphere[1] | on_sphere[2] | on_sphere[3]) == 0) {
                    std::memcpy(b.nl + at, &zero, sizeof zero);
                    continue;
                }
                // Lanes off the sphere take the square root of a negative (NaN); they are not
                // added.
                const DoubleLanes z = __builtin_ia32_sqrtpd256(point.w);
                const typename Shading::template HalfVector<DoubleLanes> H =
                    shading_.half_vector(point.u, point.v, z);
                const DoubleLanes length = __builtin_ia32_sqrtpd256(H.length_squared);
                const typename Shading::template PowerBases<DoubleLanes> bases =
                    shading_.power_bases(H, length);
                const MaskLanes takes_specular =
                    shading_.takes_specular(H.nl, length) & on_sphere;
                const MaskLanes takes_back = (length > zero) & on_sphere;
                DoubleLanes lx, ly;
                refracted_position(sx, sy, point.u, point.v, z, lx, ly);
                const MaskLanes in_image = (lx >= zero) & (lx < image_width) & (ly >= zero) &
                                           (ly < image_height);
                const DoubleLanes read_x = in_image ? lx : zero;
                const DoubleLanes read_y = in_image ? ly : zero;
                const IntLanes x0 = __builtin_convertvector(read_x, IntLanes);
                const IntLanes y0 = __builtin_convertvector(read_y, IntLanes);
                const BilinearWeights<DoubleLanes> w =
                    bilinear_weights(read_x - __builtin_convertvector(x0, DoubleLanes),
                                     read_y - __builtin_convertvector(y0, DoubleLanes));
                std::memcpy(b.z + at, &z, sizeof z);
                std::memcpy(b.nl + at, &H.nl, sizeof z);
                std::memcpy(b.specular + at, &bases.specular, sizeof z);
                std::memcpy(b.back + at, &bases.back, sizeof z);
                std::memcpy(b.takes_specular + at, &takes_specular, sizeof takes_specular);
                std::memcpy(b.takes_back + at, &takes_back, sizeof takes_back);
                std::memcpy(b.lx + at, &lx, sizeof z);
                std::memcpy(b.ly + at, &ly, sizeof z);
                std::memcpy(b.w00 + at, &w.w00, sizeof z);
                std::memcpy(b.w10 + at, &w.w10, sizeof z);
                std::memcpy(b.w11 + at, &w.w11, sizeof z);
                std::memcpy(b.w01 + at, &w.w01, sizeof z);
                std::memcpy(b.x0 + at, &x0, sizeof x0);
                std::memcpy(b.y0 + at, &y0, sizeof y0);
                std::memcpy(b.in_image + at, &in_image, sizeof in_image);
                if ((on_sphere[0] & on_sphere[1] & on_sphere[2] & on_sphere[3]) != 0 &&
                    k + lanes <= end) {
                    for (int l = 0; l < lanes; ++l)  // well inside the sphere: all four
                        b.covered[covered + l] = at + l;
                    covered += lanes;
                } else {
                    for (int l = 0; l < lanes && k + l < end; ++l)
                        if (on_sphere[l] != 0)
                            b.covered[covered++] = at + l;
                }
            }
            // The powers the terms need, one at a time (0 for the others).
            if (takes_powers) {
                for (int c = 0; c < covered; ++c) {
                    const int i = b.covered[c];
                    if (b.takes_specular[i] != 0)
                        b.spec_power[i] = shading_.power(b.specular[i]);
                    if (transmits && b.takes_back[i] != 0)
                        b.back_power[i] = shading_.power(b.back[i]);
                }
            }
            // The terms, four at a time.
            for (int at = 0; at < end - first; at += lanes) {
                DoubleLanes nl, spec, back;
                std::memcpy(&nl, b.nl + at, sizeof nl);
                std::memcpy(&spec, b.spec_power + at, sizeof spec);
                std::memcpy(&back, b.back_power + at, sizeof back);
                const typename Shading::template Terms<DoubleLanes> terms =
                    shading_.light_terms(nl, spec, back);
                std::memcpy(b.lit + at, &terms.lit, sizeof nl);
                std::memcpy(b.trans + at, &terms.trans, sizeof nl);
            }
            // The covered sub-samples added in grid order.
            for (int c = 0; c < covered; ++c) {
                const int i = b.covered[c];
                ++sums.count;
                sums.z += b.z[i];
                sums.lit += b.lit[i];
                sums.trans += b.trans[i];
                if (b.in_image[i] != 0)
                    add_sample(refraction_.template sample_bilinear_at<WideChannelQuad>(
                                   b.x0[i], b.y0[i], b.w00[i], b.w10[i], b.w11[i], b.w01[i]),
                               colour);
                else
                    add_refraction(b.lx[i], b.ly[i], colour);
            }
        }
        colour.store(sums);
    }
#endif

    // The source pixel at frame column fx of a source row (null: the row lies off the source).
    HostPixel source_pixel(const HostPixel* source_row, std::ptrdiff_t fx) const
    {
        const std::ptrdiff_t sx = fx - source_.x;
        if (source_row == nullptr || sx < 0 || sx >= source_.width)
            return HostPixel{};
        return source_row[sx];
    }

    // The region where a pixel centre can have a rim distance above -1 is an ellipse turned like
    // the sphere, with the semi-axes (in full-resolution pixels)
    //   rx + rx / ry and ry + 1 (ry <= rx), or rx + 1 and ry + ry / rx (ry > rx).
    // Grown by span_margin on each semi-axis, it holds every such centre with room to spare for
    // rounding, so a row's columns outside its chord are off the sphere without computing their
    // distance; inside the chord each pixel is decided as always. Degenerate or non-finite
    // geometry (a radius of 0, an infinite pixel scale) leaves every column to the per-pixel test.
    void prepare_row_spans()
    {
        const double rx = settings_.radius_x;
        const double ry = settings_.radius_y;
        const double a = (ry <= rx ? rx + rx / ry : rx + 1.0) + span_margin;
        const double b = (ry <= rx ? ry + 1.0 : ry + ry / rx) + span_margin;
        // (p / a)^2 + (q / b)^2 = k1 dx^2 + 2 k2 dx dy + k3 dy^2, and k2^2 - k1 k3 = -1 / (ab)^2:
        // a row's chord is dx = (-k2 dy +- sqrt(k1 - dy^2 / (ab)^2)) / k1.
        const double ca = cd_ / a;
        const double sb = sd_ / b;
        span_k1_ = ca * ca + sb * sb;
        span_k2_ = cd_ * sd_ * (1.0 / (b * b) - 1.0 / (a * a));
        span_inverse_ab2_ = 1.0 / (a * a * b * b);
        spans_ = std::isfinite(a) && std::isfinite(b) && a > 0.0 && b > 0.0 &&
                 std::isfinite(span_k1_) && span_k1_ > 0.0 && std::isfinite(span_k2_) &&
                 std::isfinite(span_inverse_ab2_) && std::isfinite(settings_.origin_x) &&
                 std::isfinite(settings_.origin_y) && std::isfinite(settings_.pixel_scale_x) &&
                 std::isfinite(settings_.pixel_scale_y) && settings_.pixel_scale_x != 0.0 &&
                 settings_.pixel_scale_y != 0.0;
    }

    // Output columns [first, end) of the row at frame position Y that may lie on the sphere.
    void sphere_columns(double Y, std::ptrdiff_t& first, std::ptrdiff_t& end) const
    {
        first = 0;
        end = output_.width;
        if (!spans_)
            return;
        const double dy = (Y - settings_.origin_y) * settings_.pixel_scale_y;
        const double room = span_k1_ - dy * dy * span_inverse_ab2_;
        if (!(room >= 0.0)) {
            end = 0;  // the row passes beside the grown ellipse
            return;
        }
        const double centre = -dy * span_k2_ / span_k1_;
        const double half = std::sqrt(room) / span_k1_;
        const double x0 = settings_.origin_x + (centre - half) / settings_.pixel_scale_x;
        const double x1 = settings_.origin_x + (centre + half) / settings_.pixel_scale_x;
        const double left = std::floor(std::min(x0, x1)) - 1.0 - output_.x;
        const double right = std::ceil(std::max(x0, x1)) + 2.0 - output_.x;
        if (std::isnan(left) || std::isnan(right))
            return;
        const double width = static_cast<double>(output_.width);
        first = static_cast<std::ptrdiff_t>(std::min(std::max(left, 0.0), width));
        end = static_cast<std::ptrdiff_t>(std::min(std::max(right, 0.0), width));
        if (end < first)
            end = first;
    }

    // Output columns [first, end) of a row take the source pixels at the same frame positions,
    // transparent black where the source has none.
    void copy_source(HostPixel* out, const HostPixel* source_row, std::ptrdiff_t first,
                     std::ptrdiff_t end) const
    {
        if (first >= end)
            return;
        // shift: the source column of output column 0. [covered_first, covered_end): the columns
        // of [first, end) the source has.
        const std::ptrdiff_t shift = output_.x - source_.x;
        std::ptrdiff_t covered_first = end;
        std::ptrdiff_t covered_end = end;
        if (source_row != nullptr) {
            covered_first = std::min(std::max(first, -shift), end);
            covered_end = std::max(std::min(end, source_.width - shift), covered_first);
        }
        std::fill(out + first, out + covered_first, HostPixel{});
        if (covered_first < covered_end) {
            std::copy(source_row + (covered_first + shift), source_row + (covered_end + shift),
                      out + covered_first);
            if constexpr (Max == 1)
                keep_finite(out + covered_first, out + covered_end);
        }
        std::fill(out + covered_end, out + end, HostPixel{});
    }

    // Float pixels [first, end) copied from the source, through passed_through. Where the
    // compiler has vectors, only the blocks that hold a component that is not finite go through
    // it: a pixel is tested by its bits (an exponent field of all ones is an infinity or a NaN),
    // its four components side by side, so a finite row costs little more than its copy.
    static void keep_finite(HostPixel* first, HostPixel* end)
    {
#if defined(__GNUC__)
        static_assert(sizeof(HostPixel) == 4 * sizeof(std::uint32_t), "four float components");
        constexpr std::uint32_t exponent_field = 0x7f800000u;
        typedef std::uint32_t Words __attribute__((vector_size(4 * sizeof(std::uint32_t))));
        const Words field = {exponent_field, exponent_field, exponent_field, exponent_field};
        // Blocks of pixels: a branch per block, not per pixel.
        constexpr std::ptrdiff_t block = 16;
        for (HostPixel* p = first; p < end; p += block) {
            const std::ptrdiff_t pixels = std::min(block, end - p);
            Words non_finite = {0u, 0u, 0u, 0u};
            for (std::ptrdiff_t k = 0; k < pixels; ++k) {
                Words w;
                std::memcpy(&w, p + k, sizeof w);
                non_finite |= (Words)((w & field) == field);
            }
            if ((non_finite[0] | non_finite[1] | non_finite[2] | non_finite[3]) != 0u)
                for (std::ptrdiff_t k = 0; k < pixels; ++k)
                    p[k] = passed_through(p[k]);
        }
#else
        for (HostPixel* p = first; p < end; ++p)
            *p = passed_through(*p);
#endif
    }

    // A source pixel the output takes unchanged, through the store's rule: an integer pixel as
    // it is, a float one with NaN as 0 and infinities as the largest float of their sign
    // (store_pixel), so no non-finite source value reaches the output; finite floats keep their
    // bits.
    static HostPixel passed_through(const HostPixel& S)
    {
        if constexpr (Max == 1) {
            HostPixel pixel;
            store_pixel(pixel, load_pixel(S));
            return pixel;
        } else {
            return S;
        }
    }

    void render_row(std::ptrdiff_t row) const
    {
        HostPixel* out = output_.row(row);
        const std::ptrdiff_t frame_row = row + output_.y;
        const std::ptrdiff_t source_y = frame_row - source_.y;
        const HostPixel* source_row =
            source_y >= 0 && source_y < source_.height ? source_.row(source_y) : nullptr;
        const double Y = static_cast<double>(frame_row);
        std::ptrdiff_t first, end;
        sphere_columns(Y, first, end);
        copy_source(out, source_row, 0, first);
        for (std::ptrdiff_t x = first; x < end; ++x) {
            const std::ptrdiff_t frame_column = x + output_.x;
            const HostPixel S = source_pixel(source_row, frame_column);
            out[x] = shade_or_copy(S, static_cast<double>(frame_column), Y);
        }
        copy_source(out, source_row, end, output_.width);
    }

    HostPixel shade_or_copy(const HostPixel& S, double X, double Y) const
    {
        const double d = rim_distance(X, Y);
        if (!(d > -1.0))
            return passed_through(S);  // off the sphere, or a radius of 0
        int n = settings_.antialias;
        if (std::fabs(d) <= 1.0)
            n = std::max(n, rim_grid);

        const GlassphereSums sums = pixel_sums(X, Y, n);
        if (sums.count == 0)
            return passed_through(S);

        const double count = static_cast<double>(sums.count);
        const double As = sums.a / count;
        const RgbColor Cs{sums.r / count, sums.g / count, sums.b / count};
        Arith P = shading_.shade_pixel(As, Cs, sums.z / count, sums.lit / count,
                                       sums.trans / count);

        const std::int64_t grid = static_cast<std::int64_t>(n) * n;
        if (sums.count < grid) {
            const double cov = count / static_cast<double>(grid);
            const double rest = 1.0 - cov;
            const Arith s = load_pixel(S);
            P.r *= cov;
            P.g *= cov;
            P.b *= cov;
            P.a *= cov;
            P.a += s.a * rest;
            if (source_.premultiplied) {
                P.r += s.r * rest;
                P.g += s.g * rest;
                P.b += s.b * rest;
            } else {
                P.r += ((s.r * s.a) / M) * rest;
                P.g += ((s.g * s.a) / M) * rest;
                P.b += ((s.b * s.a) / M) * rest;
            }
            Shading::clamp_all(P);
        }

        const double top = std::max(P.r, std::max(P.g, P.b));
        if (P.a < top)
            P.a = std::min(top, M);
        if (!output_.premultiplied && P.a > 0.0) {
            const double f = M / P.a;
            P.r *= f;
            P.g *= f;
            P.b *= f;
        }
        return stored(P);
    }

    // The store of every plug-in (store_pixel): integers clamped into [0, M] (NaN as 0) and
    // truncated but for the rounding noise just below a whole code, floats made finite.
    static HostPixel stored(const Arith& P)
    {
        HostPixel pixel;
        store_pixel(pixel, P);
        return pixel;
    }

    // Sub-samples per axis on the rim, at least.
    static constexpr int rim_grid = 5;
    // How far (full-resolution pixels) the region that may be on the sphere is grown before rows
    // skip the columns beyond it: far more than any rounding of the chord.
    static constexpr double span_margin = 2.0;

    View source_;
    View output_;
    View refraction_;
    GlassphereSettings settings_;
    Shading shading_;
    RefractionAxis axis_x_;
    RefractionAxis axis_y_;
    double rim_radius_ = 0.0;
    double ratio_ = 0.0;
    double ex_ = 1.0;
    double ey_ = 1.0;
    double cd_ = 1.0;
    double sd_ = 0.0;
    bool spans_ = false;  // rows may skip columns beyond the grown ellipse
    Arith outside_;       // what a sub-sample beyond the image adds in "outside color" mode
    double refraction_x_ = 0.0;  // the refraction image's corner in the frame
    double refraction_y_ = 0.0;
    double reciprocal_scale_x_ = 0.0;  // exact_reciprocal of the pixel scales
    double reciprocal_scale_y_ = 0.0;
    SubSampleGrid interior_grid_;  // n = antialias
    SubSampleGrid rim_grid_;       // n = the larger of antialias and rim_grid
    bool wide_ = false;            // pixels take add_grid_wide
    double span_k1_ = 0.0;
    double span_k2_ = 0.0;
    double span_inverse_ab2_ = 0.0;
};
