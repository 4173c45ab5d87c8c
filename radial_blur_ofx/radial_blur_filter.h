#pragma once
// RadialBlurFilter: the ray pass of the radial blur in its "normal" mode.
//
// Blurs the float work image along straight rays from the origin pixel to every pixel of the
// image border (imaging/ray_fan.h). Along each ray it takes one sample per position (linear
// between the two pixels that straddle the ray on the minor axis), keeps the running sums of the
// samples, and at every position averages the samples over a window whose length grows with the
// distance from the origin beyond the holdout radius, times the strength. The average is added
// ("splatted") into an accumulation image of five floats per pixel, split between the two pixels
// that straddle the ray together with the matching coverage weight. At the end every
// accumulation pixel is divided by its weight and the result replaces `target` (the pipeline
// passes the work image as both `source` and `target`).
//
// Arithmetic, pinned so every machine renders the same bits (built without contraction):
//   - sample s_i = p (1 - f) + q f per channel in double, m = floor(u), f = u - m;
//   - prefix sums C(0) = 0, C(j) = C(j - 1) + s_(j-1) up to C(e), C(e + 1) = C(e) + s_(e-1);
//   - K = max(0, (d0 / step - holdout / step + i) x strength); window start M = i + (-0.5 -
//     start) K, end N0 = M + K, length L = N0 - M; ends clamped into [0, e) (an end between
//     e - 1 and e is kept), the start moved to (O - 1) + (N - O) when the window is not longer
//     than one position; value Phi(N) - Phi(O), times 1 / L when L > 1, with Phi the linear
//     interpolation of C one entry ahead;
//   - splat through accumulate_cell (imaging/accumulation.h): v (1 - f) and weight 1 - f into the
//     pixel at m, v f and weight f into the next pixel (the same one on the last row or column).
//
// Where a plain reading of the pass would go wrong, and what this file does instead:
//   - Every sample is defined: a position whose minor index lies outside the image takes its
//     sample from the nearest edge pixel (the samples go straight into the running sums, so no
//     sum reads a stale or unwritten slot).
//   - Every index is clamped before a float-to-int conversion and the walk never leaves the
//     image (imaging/ray_fan.h), whatever the origin or the parameters.
//   - The accumulation image's byte count is formed in 64 bits; a frame too large for it gives
//     the out-of-memory status, never a short block.
//   - A frame of width or height 0 succeeds and renders nothing (so do views without pixels).
//   - A position whose minor coordinate lies a rounding hair below the first row or column
//     (minor_edge_tolerance, imaging/ray_fan.h) splats onto it: the rays to the corners end there,
//     and no other ray reaches a corner pixel, which stayed black in a uniform picture.
//
// Threads, progress, allocation and normalisation: FanRayPass (imaging/ray_pass.h), whose
// sectors (imaging/sector_accumulation.h) make a frame bit-identical with any number of workers.
// The log gets one line per side as the rays start, from the calling thread.
//
// C_Image is the float work view of the render depth, C_ImageSelection the host view of that
// depth; the selection is never read (every sample weighs 1: the pipeline has already applied
// the selection to the work image).

#include <cstddef>
#include <cstring>
#include <sstream>
#include <type_traits>

#include "framework/log_file.h"
#include "imaging/accumulation.h"
#include "imaging/pixel_array.h"
#include "imaging/ray_fan.h"
#include "imaging/ray_pass.h"
#include "radial_blur_ofx/radial_ray_settings.h"

template <class C_Image, class C_ImageSelection>
class RadialBlurFilter
    : public FanRayPass<RadialBlurFilter<C_Image, C_ImageSelection>, C_Image> {
    using Base = FanRayPass<RadialBlurFilter, C_Image>;
    friend Base;
    friend RayPass<RadialBlurFilter, C_Image>;

public:
    using WorkPixel = typename Base::WorkPixel;
    using Arith = typename Base::Arith;
    using Cell = typename Base::Cell;

    RadialBlurFilter(QuorvaneHost& host, C_Image source, C_Image target,
                     C_ImageSelection, const RadialRaySettings& settings)
        : Base(host, source, target, settings.origin_x, settings.origin_y), settings_(settings)
    {
    }

    int render(int pass, int passes) override
    {
        LogScope log("RadialBlurFilter<C_Image, C_ImageSelection>::render()\n");
        return this->render_rays(pass, passes);
    }

    // The per-ray work array of one trace task: the prefix sums, max(W, H) + 6 entries. Entry 0
    // must be 0; every ray writes the entries it reads.
    struct RayArrays {
        Arith* prefix;
    };

    // The maths of one ray: samples, prefix sums, window values and splats into `sink`, which
    // takes splat(x, y, x2, y2, value, f) with the value as a ChannelQuad
    // (imaging/accumulation.h). Knows nothing of tasks or progress.
    template <class Sink>
    void trace_ray(const FanRay& ray, const RayArrays& arrays, Sink&& sink) const
    {
        trace_ray_in<ChannelQuad>(ray, arrays, sink);
    }

#if QV_WIDE_CHANNEL_QUAD
    // The same maths built for AVX2, the channels in WideChannelQuads (the sink's splat takes
    // either quad): the same bits. FanRayPass takes it where the processor runs it
    // (wide_channel_quads()).
    static constexpr bool wide_trace = true;
    template <class Sink>
    __attribute__((target("avx2"))) void trace_ray_wide(const FanRay& ray,
                                                        const RayArrays& arrays,
                                                        Sink&& sink) const
    {
        trace_ray_in<WideChannelQuad>(ray, arrays, sink);
    }
#endif

    // The positions of `ray` that splat, in order: visit(i, x, y, x2, y2, f) with the two cells
    // and the split fraction; a position outside the image (beyond the edge tolerance) is left
    // out. The geometry alone: reads no pixel.
    template <class Visit>
    QV_RAY_INLINE void walk_splats(const FanRay& ray, Visit&& visit) const;

private:
    using Base::source_;

    // The body of both traces, the channels carried in `Quad`.
    template <class Quad, class Sink>
    QV_QUAD_INLINE void trace_ray_in(const FanRay& ray, const RayArrays& arrays,
                                     Sink&& sink) const;

    // floor(x) of a window end x, which lies in [-1, e]: the end is clamped there first.
    static int window_floor(double x)
    {
        const int t = static_cast<int>(x);
        return t > x ? t - 1 : t;
    }

    // What the window value of one position reads: the table entries k + 1, k + 2 of both ends
    // (floor kn of the end N, ko of the start O), the fractions f and 1 - f of each, and the
    // scale (1 / L when the window is longer than one position, else 1: a product by 1 keeps
    // every bit).
    struct WindowTerms {
        int kn, ko;
        double fn, gn, fo, go, scale;
    };
    static QV_RAY_INLINE WindowTerms window_terms(const RayWindow& window, int i, double lead,
                                                  double last, double ends);
#if QV_DOUBLE_LANES
    // window_terms of four positions first .. first + 3 side by side, each lane with the scalar
    // steps (the trace built for AVX2 takes them four at a time).
    struct WindowBlock {
        int kn[4], ko[4];
        double fn[4], gn[4], fo[4], go[4], scale[4];
    };
    static QV_RAY_INLINE void window_block(const RayWindow& window, int first, double lead,
                                           double last, double ends, WindowBlock& block);
#endif

    static constexpr int arrays_per_slot = 1;
    static constexpr bool truncates_minor = false;  // split_minor's floor rule
    RayArrays slot_arrays(int slot) const { return RayArrays{this->work_arrays().row(slot)}; }

    // One line per side as the rays start, from the calling thread.
    void log_sides() const
    {
        for (int side = 0; side < ray_side_count; ++side) {
            std::ostringstream line;
            line << "RadialBlurFilter<C_Image, C_ImageSelection>::render_chunk(thread_index("
                 << side << "), thread_iterations(" << ray_side_count << "), threadID(0))\n";
            LogScope side_log(line.str());
        }
    }

    RadialRaySettings settings_;
};

// ---- implementation ----

template <class C_Image, class C_ImageSelection>
template <class Quad, class Sink>
QV_QUAD_INLINE void RadialBlurFilter<C_Image, C_ImageSelection>::trace_ray_in(
    const FanRay& ray, const RayArrays& arrays, Sink&& sink) const
{
    const int e = ray.count;
    RaySource<C_Image> walk(source_, ray);
    const int minor_size = walk.minor_size;

    // Samples, walking the minor coordinate by repeated addition, summed as they come into the
    // prefix sums C(1) .. C(e), then C(e + 1) = C(e) + s_(e-1); C(0) is never written and stays 0.
    Arith* c = arrays.prefix;
    double u = ray.minor_start;
    Quad sum = Quad::load(c[0]);
    Quad sample = Quad::zero();
    for (int i = 0; i < e; ++i) {
        sample = walk.template sample<Quad>(split_minor<false>(u, minor_size));
        sum = sum + sample;
        sum.store(c[i + 1]);
        u += ray.minor_step;
        walk.advance();
    }
    (sum + sample).store(c[e + 1]);

    // Window value at each position that splats, on a second walk of the same positions. The
    // wide trace forms the window's terms four positions at a time.
    const RayWindow window(settings_, ray);
    const double last = e - 1;
    const double ends = e;
    const double lead = -0.5 - settings_.start;
#if QV_WIDE_CHANNEL_QUAD
    constexpr bool in_blocks = std::is_same_v<Quad, WideChannelQuad>;
    WindowBlock block;
    int block_first = 0;
    int block_end = 0;
#else
    constexpr bool in_blocks = false;
#endif
    walk_splats(ray, [&](int i, int x, int y, int x2, int y2, double f) QV_RAY_INLINE {
        WindowTerms t;
#if QV_WIDE_CHANNEL_QUAD
        if constexpr (in_blocks) {
            if (i >= block_end) {
                window_block(window, i, lead, last, ends, block);
                block_first = i;
                block_end = i + 4;
            }
            const int k = i - block_first;
            t = WindowTerms{block.kn[k], block.ko[k], block.fn[k], block.gn[k],
                            block.fo[k], block.go[k], block.scale[k]};
        }
#endif
        if constexpr (!in_blocks)
            t = window_terms(window, i, lead, last, ends);
        const Quad n1 = Quad::load(c[t.kn + 1]);
        const Quad n2 = Quad::load(c[t.kn + 2]);
        const Quad o1 = Quad::load(c[t.ko + 1]);
        const Quad o2 = Quad::load(c[t.ko + 2]);
        const Quad v = ((t.gn * n1 + t.fn * n2) - (t.go * o1 + t.fo * o2)) * t.scale;
        sink.splat(x, y, x2, y2, v, f);
    });
}

template <class C_Image, class C_ImageSelection>
QV_RAY_INLINE inline typename RadialBlurFilter<C_Image, C_ImageSelection>::WindowTerms
RadialBlurFilter<C_Image, C_ImageSelection>::window_terms(const RayWindow& window, int i,
                                                          double lead, double last, double ends)
{
    const double K = window.length(i);
    const double M = i + lead * K;
    const double N0 = M + K;
    const double L = N0 - M;
    double O = M > 0 ? M : 0.0;
    if (!(O < ends))
        O = last;
    double N = N0 > 0 ? N0 : 0.0;
    if (!(N < ends))
        N = last;
    if (!(N - O > 1.0))
        O = (O - 1.0) + (N - O);

    // Phi(x) = (1 - f) C(k + 1) + f C(k + 2), k = floor(x); x lies in [-1, e - 1 + 1), so the
    // conversion truncates it toward zero and one below that is the floor of a negative x;
    // neither end is ever -0 (the clamps above give +0).
    const int kn = window_floor(N);
    const double fn = N - kn;
    const int ko = window_floor(O);
    const double fo = O - ko;
    return WindowTerms{kn, ko, fn, 1.0 - fn, fo, 1.0 - fo, L > 1.0 ? 1.0 / L : 1.0};
}

#if QV_DOUBLE_LANES
template <class C_Image, class C_ImageSelection>
QV_RAY_INLINE inline void RadialBlurFilter<C_Image, C_ImageSelection>::window_block(
    const RayWindow& window, int first, double lead, double last, double ends,
    WindowBlock& block)
{
    const DoubleLanes zero = {0.0, 0.0, 0.0, 0.0};
    const DoubleLanes one = {1.0, 1.0, 1.0, 1.0};
    const DoubleLanes at_last = {last, last, last, last};
    const double i0 = first;
    const DoubleLanes i = {i0, i0 + 1.0, i0 + 2.0, i0 + 3.0};
    const DoubleLanes K = window.length(i);
    const DoubleLanes M = i + lead * K;
    const DoubleLanes N0 = M + K;
    const DoubleLanes L = N0 - M;
    DoubleLanes O = M > zero ? M : zero;
    O = O < ends ? O : at_last;
    DoubleLanes N = N0 > zero ? N0 : zero;
    N = N < ends ? N : at_last;
    const DoubleLanes span = N - O;
    O = span > one ? O : (O - 1.0) + span;
    // window_floor in lanes: the truncation, one less where it lies above, as a whole double
    // (converted to int exactly).
    const auto floor_lanes = [&](DoubleLanes x, IntLanes& k) QV_RAY_INLINE {
        const DoubleLanes t = __builtin_convertvector(__builtin_convertvector(x, IntLanes),
                                                      DoubleLanes);
        const DoubleLanes floor = t > x ? t - 1.0 : t;
        k = __builtin_convertvector(floor, IntLanes);
        return x - floor;
    };
    IntLanes kn;
    IntLanes ko;
    const DoubleLanes fn = floor_lanes(N, kn);
    const DoubleLanes fo = floor_lanes(O, ko);
    const DoubleLanes gn = 1.0 - fn;
    const DoubleLanes go = 1.0 - fo;
    const DoubleLanes scale = L > one ? 1.0 / L : one;
    std::memcpy(block.kn, &kn, sizeof block.kn);
    std::memcpy(block.ko, &ko, sizeof block.ko);
    std::memcpy(block.fn, &fn, sizeof block.fn);
    std::memcpy(block.gn, &gn, sizeof block.gn);
    std::memcpy(block.fo, &fo, sizeof block.fo);
    std::memcpy(block.go, &go, sizeof block.go);
    std::memcpy(block.scale, &scale, sizeof block.scale);
}
#endif

template <class C_Image, class C_ImageSelection>
template <class Visit>
QV_RAY_INLINE inline void RadialBlurFilter<C_Image, C_ImageSelection>::walk_splats(
    const FanRay& ray, Visit&& visit) const
{
    walk_fan_splats<false>(ray, ray.x_major ? source_.height : source_.width, visit);
}
