#pragma once
// VolumetricAbberationFilter: the ray pass of the radial blur in its "abberative" mode.
//
// Traces the same fan of rays as RadialBlurFilter (radial_ray_fan.h), grows the same window along
// each ray and splats into the same kind of accumulation image, normalised the same way. What it
// splats differs: the window is cut into five equal segments and each colour channel takes its
// own weighted mean of them, so blue comes mostly from the part of the window nearer the origin,
// red from the part farther out and green from the middle; "invert gradient" mirrors that. Alpha
// is the plain mean over the whole window. The streaks fan out into colour fringes.
//
// Per ray (e positions, samples s_0 .. s_(e-1)), four tables, each formed per channel by adding
// one value to its neighbour entry in the order given:
//   samples  s(-2) = s(-1) = s_0 and s(e) = s(e + 1) = s_(e-1) around the ray's own samples;
//   C(0) = 0, C(j) = C(j - 1) + s(j - 1) up to C(e + 2);   D(0) = 0, D(j) = D(j - 1) + C(j);
//   U(e + 2) = U(e + 1) = 0, U(j) = U(j + 1) + s(j) down to U(-2);   V likewise from U.
// Phi, Psi, Chi and Omega interpolate C, D, U and V linearly, so a segment's plain mean, its
// falling-ramp mean and its rising-ramp mean cost a fixed number of table reads whatever the
// window length (integrate_spectrum). A window cut by the ends of the ray is averaged over the
// part that lies on the ray, so positions near the ends keep their brightness.
//
// Sampling takes m = u truncated toward zero (for u in (-1, 0) m is 0 and f = u is negative, so
// the sample and the splat reach a hair beyond pixel 0; the two splat weights still sum to 1).
//
// Faults of the original design mended here:
//   - U and V are reset past the end of every ray (entries e + 1 and e + 2), not only when the
//     chunk starts, so a short ray after a longer one never reads the longer ray's sums.
//   - A position whose minor index lies outside the image takes its sample from the nearest edge
//     pixel, so no table entry is stale or unwritten; the five arrays are cleared at the start.
//   - Every table read is kept inside its array, every index is clamped before conversion, and
//     the walk never leaves the image, whatever the origin or the parameters.
//   - The accumulation image's byte count is 64-bit (out of memory, never a short block); a frame
//     of width or height 0 succeeds and renders nothing.
//
// Threads, progress, allocation and normalisation: RadialRayPass (radial_ray_pass.h), whose
// batched, band-owned adds of SideAccumulation make every render bit-identical with any number of
// workers. This pass writes nothing to the log.

#include <cmath>
#include <cstddef>

#include "imaging/accumulation.h"
#include "imaging/pixel_array.h"
#include "radial_blur_ofx/radial_ray_fan.h"
#include "radial_blur_ofx/radial_ray_pass.h"

template <class C_Image, class C_ImageSelection>
class VolumetricAbberationFilter
    : public RadialRayPass<VolumetricAbberationFilter<C_Image, C_ImageSelection>, C_Image,
                           C_ImageSelection> {
    using Base = RadialRayPass<VolumetricAbberationFilter, C_Image, C_ImageSelection>;
    friend Base;

public:
    using WorkPixel = typename Base::WorkPixel;
    using Arith = typename Base::Arith;
    using Cell = typename Base::Cell;

    VolumetricAbberationFilter(QuorvaneHost& host, C_Image source, C_Image target,
                               C_ImageSelection selection, const RadialRaySettings& settings)
        : Base(host, source, target, selection, settings)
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

    // The tables of one ray as integrate_spectrum reads them.
    struct SpectrumTables {
        const Arith* C;  // C(j) = C[j]
        const Arith* D;  // D(j) = D[j]
        const Arith* U;  // U(j) = U[j + 2]
        const Arith* V;  // V(j) = V[j + 2]
    };

    // The value splatted at position i of a ray of e positions with window length K: the segment
    // means of every channel. Reads the tables only.
    static Arith integrate_spectrum(double i, int e, double K, double start,
                                    const SpectrumTables& tables, bool invert_gradient);

    // The maths of one ray into `sink` (splat(x, y, x2, y2, r, g, b, a, f), imaging/
    // accumulation.h); knows nothing of tasks or progress.
    template <class Sink>
    void trace_ray(const RadialRay& ray, const RayArrays& arrays, Sink&& sink) const;

    // The positions of `ray` that splat, in order: visit(i, x, y, x2, y2, f) with the two cells
    // and the split fraction. The geometry alone: reads no pixel.
    template <class Visit>
    void walk_splats(const RadialRay& ray, Visit&& visit) const;

private:
    using Base::settings_;
    using Base::source_;

    static constexpr int arrays_per_slot = 5;
    RayArrays slot_arrays(int slot) const
    {
        const int first = arrays_per_slot * slot;
        return RayArrays{this->work_arrays_.row(first), this->work_arrays_.row(first + 1),
                         this->work_arrays_.row(first + 2), this->work_arrays_.row(first + 3),
                         this->work_arrays_.row(first + 4)};
    }

    void log_sides() const {}  // this pass writes nothing to the log
};

// ---- the segment means, on one channel ----

// The spectrum's helpers are forced inline: each call fixes its channel by a member pointer, and
// only inlined into integrate_spectrum do those become plain offsets (a build left to itself
// keeps fall and rise as calls that read the channel through the pointer, half the pass's time).
#if defined(__GNUC__)
#define QV_SPECTRUM_INLINE inline __attribute__((always_inline))
#else
#define QV_SPECTRUM_INLINE inline
#endif

namespace abberation_detail {

// Linear interpolation of one channel of a table: (1 - f) t(k + shift) + f t(k + shift + 1) with
// k = floor(x), f = x - k. The callers' arguments lie in [-1, e + 2); k is kept inside the table
// all the same, so a rounding at the very end can never read past it.
template <class Arith>
QV_SPECTRUM_INLINE double interpolate(const Arith* table, double Arith::*channel, double x, int shift,
                          int lowest_k, int highest_k)
{
    double k = floor_position(x);
    const double f = x - k;
    if (!(k >= lowest_k))
        k = lowest_k;
    if (k > highest_k)
        k = highest_k;
    const int index = static_cast<int>(k) + shift;
    return (1.0 - f) * (table[index].*channel) + f * (table[index + 1].*channel);
}

template <class Arith>
struct ChannelSpectrum {
    const Arith* C;
    const Arith* D;
    const Arith* U;
    const Arith* V;
    int e;
    double Arith::*channel;

    // Phi(x) = (1 - f) C(k + 1) + f C(k + 2); Psi likewise on D.
    QV_SPECTRUM_INLINE double phi(double x) const { return interpolate(C, channel, x, 1, -1, e); }
    QV_SPECTRUM_INLINE double psi(double x) const { return interpolate(D, channel, x, 1, -1, e); }
    // Chi(x) = (1 - f) U(k) + f U(k + 1); Omega likewise on V (stored from position -2).
    QV_SPECTRUM_INLINE double chi(double x) const { return interpolate(U, channel, x, 2, -2, e + 1); }
    QV_SPECTRUM_INLINE double omega(double x) const { return interpolate(V, channel, x, 2, -2, e + 1); }

    // Plain mean over [a, b], a segment shorter than one position widened backwards to length 1.
    QV_SPECTRUM_INLINE double mean(double a, double b) const
    {
        const double from = b - a > 1.0 ? a : (a - 1.0) + (b - a);
        return (phi(b) - phi(from)) / (b - from);
    }

    // Mean under a ramp that falls from a towards b.
    QV_SPECTRUM_INLINE double fall(double a, double b) const
    {
        const double w = b - a >= 1.0 ? a : (a - 1.0) + (b - a);
        const double L = b - w;
        const double n = trunc_position(L);
        const double r = L - n;
        const double S = b - r;
        return (((psi(S) - psi(w)) + (w - S) * phi(w)) + r * mean(S, S + 1.0)) /
               (n * (n + 1.0) / 2.0 + r);
    }

    // Mean under a ramp that rises from a towards b, a segment shorter than one position widened
    // forwards to length 1.
    //
    // When the widened length Q - a comes out a hair below 1 in double arithmetic (n = 0, r
    // close to 1), the formula becomes the mean over [S - 1, S + 1]. For a segment starting
    // between e - 1 and e that reaches U and V at e + 2, past the copies of the last sample,
    // where the tables hold 0: a uniform ray would darken at its end. That one case takes the
    // mean over the single position [a, a + 1] instead, which the tables cover.
    QV_SPECTRUM_INLINE double rise(double a, double b) const
    {
        const double Q = b - a >= 1.0 ? b : a + 1.0;
        const double n = trunc_position(Q - a);
        if (n == 0.0 && a > e - 1)
            return chi(a) - chi(a + 1.0);
        const double r = (Q - a) - n;
        const double S = r + a;
        return (((omega(S) - omega(Q)) + (S - Q) * chi(Q)) + r * (chi(S - 1.0) - chi(S + 1.0)) / 2.0) /
               (n * (n + 1.0) / 2.0 + r);
    }
};

// A break point clamped on its own: below 0 (or NaN) to 0, at or past e to e - 1; a value
// between e - 1 and e is kept.
inline double clamp_break(double p, double e)
{
    double c = p > 0 ? p : 0.0;
    if (!(c < e))
        c = e - 1.0;
    return c;
}

}  // namespace abberation_detail

#undef QV_SPECTRUM_INLINE

// ---- implementation ----

template <class C_Image, class C_ImageSelection>
typename VolumetricAbberationFilter<C_Image, C_ImageSelection>::Arith
VolumetricAbberationFilter<C_Image, C_ImageSelection>::integrate_spectrum(
    double i, int e, double K, double start, const SpectrumTables& tables, bool invert_gradient)
{
    using abberation_detail::clamp_break;
    using Spectrum = abberation_detail::ChannelSpectrum<Arith>;
    const double d = i + (-0.5 - start) * K;
    const double ends = e;
    const double p0 = clamp_break(d, ends);
    const double p1 = clamp_break(d + 0.2 * K, ends);
    const double p2 = clamp_break(d + 0.4 * K, ends);
    const double p3 = clamp_break(d + 0.6 * K, ends);
    const double p4 = clamp_break(d + 0.8 * K, ends);
    const double p5 = clamp_break(d + K, ends);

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
void VolumetricAbberationFilter<C_Image, C_ImageSelection>::trace_ray(const RadialRay& ray,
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
    s[0] = s[2];
    s[1] = s[2];
    s[e + 2] = s[e + 1];
    s[e + 3] = s[e + 1];

    // C(j) and D(j) for j = 1 .. e + 2 (C(0) = D(0) = 0 are never written).
    Arith* C = arrays.prefix;
    Arith* D = arrays.prefix2;
    for (int j = 1; j <= e + 2; ++j) {
        const Arith& add = s[j + 1];  // sample of position j - 1
        C[j].r = C[j - 1].r + add.r;
        C[j].g = C[j - 1].g + add.g;
        C[j].b = C[j - 1].b + add.b;
        C[j].a = C[j - 1].a + add.a;
        D[j].r = D[j - 1].r + C[j].r;
        D[j].g = D[j - 1].g + C[j].g;
        D[j].b = D[j - 1].b + C[j].b;
        D[j].a = D[j - 1].a + C[j].a;
    }
    // U(j) and V(j) at index j + 2, from j = e down to -2; the two entries past the end are reset
    // for this ray, whatever a longer ray left there.
    Arith* U = arrays.suffix;
    Arith* V = arrays.suffix2;
    U[e + 3] = Arith{};
    U[e + 4] = Arith{};
    V[e + 3] = Arith{};
    V[e + 4] = Arith{};
    for (int k = e + 2; k >= 0; --k) {
        const Arith& add = s[k];  // sample of position k - 2
        U[k].r = U[k + 1].r + add.r;
        U[k].g = U[k + 1].g + add.g;
        U[k].b = U[k + 1].b + add.b;
        U[k].a = U[k + 1].a + add.a;
        V[k].r = V[k + 1].r + U[k].r;
        V[k].g = V[k + 1].g + U[k].g;
        V[k].b = V[k + 1].b + U[k].b;
        V[k].a = V[k + 1].a + U[k].a;
    }

    const SpectrumTables tables{C, D, U, V};
    const double base =
        ray.entry_distance / ray.step_length - settings_.holdout_radius / ray.step_length;
    walk_splats(ray, [&](int i, int x, int y, int x2, int y2, double f) QV_RAY_INLINE {
        const double scaled = (base + i) * settings_.strength;
        const double K = scaled > 0 ? scaled : 0.0;  // NaN gives 0
        const Arith v =
            integrate_spectrum(i, e, K, settings_.start, tables, settings_.invert_gradient);
        sink.splat(x, y, x2, y2, v.r, v.g, v.b, v.a, f);
    });
}

template <class C_Image, class C_ImageSelection>
template <class Visit>
void VolumetricAbberationFilter<C_Image, C_ImageSelection>::walk_splats(const RadialRay& ray,
                                                                        Visit&& visit) const
{
    const int minor_size = ray.x_major ? source_.height : source_.width;
    double u = ray.minor_start;
    int major = ray.major_start;
    for (int i = 0; i < ray.count; ++i) {
        const MinorSplit split = split_minor<true>(u, minor_size);
        if (split.inside) {
            const int next = split.m < minor_size - 1 ? split.m + 1 : split.m;
            if (ray.x_major)
                visit(i, major, split.m, major, next, split.f);
            else
                visit(i, split.m, major, next, major, split.f);
        }
        u += ray.minor_step;
        major += ray.major_step;
    }
}
