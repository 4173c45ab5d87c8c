#pragma once
// VolumetricAbberationFilter: the ray pass of the radial blur in its "abberative" mode.
//
// Traces the same fan of rays as RadialBlurFilter (imaging/ray_fan.h), grows the same window along
// each ray and splats into the same kind of accumulation image, normalised the same way. What it
// splats differs: the window is cut into five equal segments and each colour channel takes its
// own weighted mean of them, so blue comes mostly from the part of the window nearer the origin,
// red from the part farther out and green from the middle; "invert gradient" mirrors that. Alpha
// is the plain mean over the whole window. The streaks fan out into colour fringes.
//
// Per ray, the spectrum's four tables of running sums over its samples (imaging/spectrum.h), so a
// segment's plain mean, its falling-ramp mean and its rising-ramp mean cost a fixed number of
// table reads whatever the window length (integrate_spectrum). A window cut by the ends of the
// ray is averaged over the part that lies on the ray, so positions near the ends keep their
// brightness.
//
// Sampling takes m = u truncated toward zero (for u in (-1, 0) m is 0 and f = u is negative, so
// the sample and the splat reach a hair beyond pixel 0; the two splat weights still sum to 1).
//
// Where a plain reading of the pass would go wrong, and what this file does instead:
//   - U and V are reset past the end of every ray (entries e + 1 and e + 2), not only when the
//     chunk starts, so a short ray after a longer one never reads the longer ray's sums.
//   - A position whose minor index lies outside the image takes its sample from the nearest edge
//     pixel, so no table entry is stale or unwritten; the five arrays are cleared at the start.
//   - Every table read is kept inside its array, every index is clamped before conversion, and
//     the walk never leaves the image, whatever the origin or the parameters.
//   - The accumulation image's byte count is 64-bit (out of memory, never a short block); a frame
//     of width or height 0 succeeds and renders nothing.
//
// Threads, progress, allocation and normalisation: FanRayPass (imaging/ray_pass.h), whose
// sectors (imaging/sector_accumulation.h) make every render bit-identical with any number of
// workers. This pass writes nothing to the log.

#include <cmath>
#include <cstddef>

#include "imaging/accumulation.h"
#include "imaging/pixel_array.h"
#include "imaging/ray_fan.h"
#include "imaging/ray_pass.h"
#include "imaging/spectrum.h"
#include "radial_blur_ofx/radial_ray_settings.h"

template <class C_Image, class C_ImageSelection>
class VolumetricAbberationFilter
    : public FanRayPass<VolumetricAbberationFilter<C_Image, C_ImageSelection>, C_Image> {
    using Base = FanRayPass<VolumetricAbberationFilter, C_Image>;
    friend Base;
    friend RayPass<VolumetricAbberationFilter, C_Image>;

public:
    using WorkPixel = typename Base::WorkPixel;
    using Arith = typename Base::Arith;
    using Cell = typename Base::Cell;

    VolumetricAbberationFilter(QuorvaneHost& host, C_Image source, C_Image target,
                               C_ImageSelection, const RadialRaySettings& settings)
        : Base(host, source, target, settings.origin_x, settings.origin_y), settings_(settings)
    {
    }

    int render(int pass, int passes) override { return this->render_rays(pass, passes); }

    // The five per-ray arrays of a trace task, max(W, H) + 6 entries each. samples, u and v start
    // at position -2 (entry k holds position k - 2); prefix and prefix2 at position 0.
    struct RayArrays {
        Arith* samples;
        Arith* prefix;
        Arith* prefix2;
        Arith* suffix;
        Arith* suffix2;
    };

    // The value splatted at position i of a ray of e positions with window length K: the segment
    // means of every channel. Reads the tables only.
    static Arith integrate_spectrum(double i, int e, double K, double start,
                                    const SpectrumTables<Arith>& tables, bool invert_gradient);

    // The maths of one ray into `sink` (splat(x, y, x2, y2, r, g, b, a, f), imaging/
    // accumulation.h); knows nothing of tasks or progress.
    template <class Sink>
    void trace_ray(const FanRay& ray, const RayArrays& arrays, Sink&& sink) const;

    // The positions of `ray` that splat, in order: visit(i, x, y, x2, y2, f) with the two cells
    // and the split fraction. The geometry alone: reads no pixel.
    template <class Visit>
    void walk_splats(const FanRay& ray, Visit&& visit) const;

private:
    using Base::source_;

    static constexpr int arrays_per_slot = 5;
    static constexpr bool truncates_minor = true;  // split_minor's truncate rule
    RayArrays slot_arrays(int slot) const
    {
        const int first = arrays_per_slot * slot;
        return RayArrays{this->work_arrays().row(first), this->work_arrays().row(first + 1),
                         this->work_arrays().row(first + 2), this->work_arrays().row(first + 3),
                         this->work_arrays().row(first + 4)};
    }

    void log_sides() const {}  // this pass writes nothing to the log

    RadialRaySettings settings_;
};

// ---- implementation ----

template <class C_Image, class C_ImageSelection>
typename VolumetricAbberationFilter<C_Image, C_ImageSelection>::Arith
VolumetricAbberationFilter<C_Image, C_ImageSelection>::integrate_spectrum(
    double i, int e, double K, double start, const SpectrumTables<Arith>& tables,
    bool invert_gradient)
{
    using Spectrum = ChannelSpectrum<Arith>;
    const double d = i + (-0.5 - start) * K;
    const double ends = e;
    const double p0 = spectrum_break(d, ends);
    const double p1 = spectrum_break(d + 0.2 * K, ends);
    const double p2 = spectrum_break(d + 0.4 * K, ends);
    const double p3 = spectrum_break(d + 0.6 * K, ends);
    const double p4 = spectrum_break(d + 0.8 * K, ends);
    const double p5 = spectrum_break(d + K, ends);

    const Spectrum red{tables.C, tables.D, tables.U, tables.V, e, &Arith::r};
    const Spectrum green{tables.C, tables.D, tables.U, tables.V, e, &Arith::g};
    const Spectrum blue{tables.C, tables.D, tables.U, tables.V, e, &Arith::b};
    const Spectrum alpha{tables.C, tables.D, tables.U, tables.V, e, &Arith::a};

    // Weights of each channel's segment means sum to 2 (red), 3 (green) and 2.5 (blue).
    Arith v;
    if (!invert_gradient) {
        v.r = 0.5 * ((0.5 * red.fall(p0, p1) + 0.5 * red.rise(p3, p4)) + red.mean(p4, p5));
        v.g = 0.3333333333333333 * (((0.5 * green.rise(p1, p2) + green.mean(p2, p3)) +
                                     green.mean(p3, p4)) + 0.5 * green.fall(p4, p5));
        v.b = 0.4 * ((blue.mean(p0, p1) + blue.mean(p1, p2)) + 0.5 * blue.fall(p2, p3));
    } else {
        v.r = 0.5 * ((red.mean(p0, p1) + 0.5 * red.fall(p1, p2)) + 0.5 * red.rise(p4, p5));
        v.g = 0.3333333333333333 * (((0.5 * green.rise(p0, p1) + green.mean(p1, p2)) +
                                     green.mean(p2, p3)) + 0.5 * green.fall(p3, p4));
        v.b = 0.4 * ((0.5 * blue.rise(p2, p3) + blue.mean(p3, p4)) + blue.mean(p4, p5));
    }
    v.a = alpha.mean(p0, p5);
    return v;
}

template <class C_Image, class C_ImageSelection>
template <class Sink>
void VolumetricAbberationFilter<C_Image, C_ImageSelection>::trace_ray(const FanRay& ray,
                                                                      const RayArrays& arrays,
                                                                      Sink&& sink) const
{
    const int e = ray.count;
    RaySource<C_Image> walk(source_, ray);
    const int minor_size = walk.minor_size;

    // Samples of positions -2 .. e + 1 at s[0] .. s[e + 3].
    Arith* s = arrays.samples;
    double u = ray.minor_start;
    for (int i = 0; i < e; ++i) {
        walk.sample(split_minor<true>(u, minor_size), s[i + 2]);
        u += ray.minor_step;
        walk.advance();
    }
    const SpectrumTables<Arith> tables = build_spectrum_tables(
        s, e, arrays.prefix, arrays.prefix2, arrays.suffix, arrays.suffix2);
    const RayWindow window(settings_, ray);
    walk_splats(ray, [&](int i, int x, int y, int x2, int y2, double f) QV_RAY_INLINE {
        const double K = window.length(i);
        const Arith v =
            integrate_spectrum(i, e, K, settings_.start, tables, settings_.invert_gradient);
        sink.splat(x, y, x2, y2, v.r, v.g, v.b, v.a, f);
    });
}

template <class C_Image, class C_ImageSelection>
template <class Visit>
void VolumetricAbberationFilter<C_Image, C_ImageSelection>::walk_splats(const FanRay& ray,
                                                                        Visit&& visit) const
{
    walk_fan_splats<true>(ray, ray.x_major ? source_.height : source_.width, visit);
}
