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
//   d <= -1 or NaN (a radius of 0): off the sphere, the output is S unchanged.
//   Otherwise n x n sub-samples, n = antialias, raised to at least 5 where |d| <= 1 (the rim), at
//   X = x - 0.5 + (i + 0.5) / n, Y = row - 0.5 + (j + 0.5) / n, rows of sub-samples first. A
//   sub-sample is covered when w = 1 - u^2 - v^2 > 0, (u, v) = the unit-sphere position turned
//   back into the image frame (a = p / rx, b = q / ry; u = cd a + sd b, v = -sd a + cd b); its
//   normal is (u, v, sqrt(w)). Covered sub-samples add their lighting (GlassphereShading) and a
//   refracted sample of the refraction image: e = refraction / z, position
//   (X - u e / pixel_scale_x, Y - v e / pixel_scale_y) in refraction-image pixels, mapped by
//   map_coordinate and read bilinearly; its alpha adds to the alpha sum, its colour times
//   alpha / M to the colour sums. "outside color" mode adds the outside colour (and alpha M) for
//   a position beyond the image.
//   No covered sub-sample: S unchanged. Else the averages (colour times As / M again when the
//   source is not premultiplied) are shaded; where fewer than n^2 sub-samples are covered the
//   shade is weighted by the coverage cov and the source shows through the rest
//   (A += sa (1 - cov), C += S.c sa / M (1 - cov), whatever the source's premultiplication) and
//   clamped again; alpha is raised to the largest colour (at most M); a straight output gets the
//   colours divided by alpha; the store truncates integers and rounds floats to single precision.
//
// Safety: nothing is read outside an image (S and every sample are bounds-checked or mapped into
// the image first); every stored value is clamped first, a NaN stored as 0, and float output is
// finite. A refraction image without pixels, or a NaN position, reads the outside colour in
// "outside color" mode and transparent black otherwise.
//
// Threads: each chunk writes its own output row; the views, the settings and the shading are
// only read. The filter allocates nothing and takes no lock.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "framework/log_file.h"
#include "framework/quorvane_host.h"
#include "glas_sphere_ofx/glassphere_settings.h"
#include "glas_sphere_ofx/glassphere_shading.h"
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

    MappedCoordinate map(double c) const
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

private:
    struct Sums {
        double r = 0.0, g = 0.0, b = 0.0, a = 0.0;
        double z = 0.0, lit = 0.0, trans = 0.0;
        std::int64_t count = 0;
    };

    static View readable(View view)
    {
        if (!view.valid || view.data == nullptr || view.empty())
            return View{};
        return view;
    }

    // (p, q): a frame position relative to the origin in full-resolution pixels, turned by the
    // ellipse's direction.
    void ellipse_position(double X, double Y, double& p, double& q) const
    {
        const double dx = (X - settings_.origin_x) * settings_.pixel_scale_x;
        const double dy = (Y - settings_.origin_y) * settings_.pixel_scale_y;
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

    // Adds the sub-sample at frame position (X, Y) to the sums when it lies on the sphere.
    void add_sub_sample(double X, double Y, Sums& sums) const
    {
        double p, q;
        ellipse_position(X, Y, p, q);
        const double a = p / settings_.radius_x;
        const double b = q / settings_.radius_y;
        const double u = cd_ * a + sd_ * b;
        const double v = -sd_ * a + cd_ * b;
        const double w = (1.0 - u * u) - v * v;
        if (!(w > 0.0))
            return;
        const double z = std::sqrt(w);
        ++sums.count;
        sums.z += z;
        const typename Shading::LightTerms light = shading_.light_sample(u, v, z);
        sums.lit += light.lit;
        sums.trans += light.trans;

        const double e = settings_.refraction / z;
        const double lx = (X - (u * e) / settings_.pixel_scale_x) - refraction_.x;
        const double ly = (Y - (v * e) / settings_.pixel_scale_y) - refraction_.y;
        const MappedCoordinate mx = axis_x_.map(lx);
        const MappedCoordinate my = axis_y_.map(ly);
        if (mx.inside && my.inside) {
            const Arith sample = refraction_.sample_bilinear(mx.position, my.position);
            const double weight = sample.a / M;
            sums.a += sample.a;
            sums.r += sample.r * weight;
            sums.g += sample.g * weight;
            sums.b += sample.b * weight;
        } else if (settings_.outside_assume == glassphere_outside_color) {
            sums.a += M;
            sums.r += settings_.outside_color.r * M;
            sums.g += settings_.outside_color.g * M;
            sums.b += settings_.outside_color.b * M;
        }
        // Otherwise (no position to read) the sub-sample adds transparent black.
    }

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
        if (covered_first < covered_end)
            std::copy(source_row + (covered_first + shift), source_row + (covered_end + shift),
                      out + covered_first);
        std::fill(out + covered_end, out + end, HostPixel{});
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
            return S;  // off the sphere, or a radius of 0
        int n = settings_.antialias;
        if (std::fabs(d) <= 1.0)
            n = std::max(n, rim_grid);

        Sums sums;
        for (int j = 0; j < n; ++j) {
            const double sy = (Y - 0.5) + (j + 0.5) / n;
            for (int i = 0; i < n; ++i)
                add_sub_sample((X - 0.5) + (i + 0.5) / n, sy, sums);
        }
        if (sums.count == 0)
            return S;

        const double count = static_cast<double>(sums.count);
        const double As = sums.a / count;
        RgbColor Cs{sums.r / count, sums.g / count, sums.b / count};
        if (!source_.premultiplied) {
            const double f = As / M;
            Cs.r *= f;
            Cs.g *= f;
            Cs.b *= f;
        }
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
            P.r += ((s.r * s.a) / M) * rest;
            P.g += ((s.g * s.a) / M) * rest;
            P.b += ((s.b * s.a) / M) * rest;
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
    double span_k1_ = 0.0;
    double span_k2_ = 0.0;
    double span_inverse_ab2_ = 0.0;
};
