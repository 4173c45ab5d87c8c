#pragma once
// ChannelQuad: the four channels R, G, B, A of a pixel in double, as the ray passes' inner loops
// sample, scale and add them, four at a time.
//
// Every operation is the plain per-channel IEEE operation the scalar code performs (a sum, a
// difference, a product, the conversions between float and double, finite_or_zero), done on the
// four channels side by side: the bits are those of the channel-by-channel code, on every
// machine (built without contraction, like the rest). Where the processor has SSE2 (every x86-64
// one) the channels travel as two pairs of doubles; elsewhere as four doubles. WideChannelQuad
// (below) carries them in one vector of four doubles for the code built for AVX2.
//
// The pixel types it reads and writes keep R, G, B, A in that order at the start of the pixel
// (imaging/pixel_rgb.h): float work pixels, double arithmetic pixels, and the five floats of an
// accumulation cell.

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <type_traits>

#include "imaging/double_lanes.h"
#include "imaging/pixel_rgb.h"

#if defined(__GNUC__)
#define QV_QUAD_INLINE __attribute__((always_inline)) inline
#else
#define QV_QUAD_INLINE inline
#endif

#if defined(__SSE2__)

struct ChannelQuad {
    __m128d rg;
    __m128d ba;

    static QV_QUAD_INLINE ChannelQuad zero() { return {_mm_setzero_pd(), _mm_setzero_pd()}; }
    static QV_QUAD_INLINE ChannelQuad of(double r, double g, double b, double a)
    {
        return {_mm_set_pd(g, r), _mm_set_pd(a, b)};
    }
    double r() const { return _mm_cvtsd_f64(rg); }
    double g() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(rg, rg)); }
    double b() const { return _mm_cvtsd_f64(ba); }
    double a() const { return _mm_cvtsd_f64(_mm_unpackhi_pd(ba, ba)); }

    // The channels of an arithmetic pixel (four doubles).
    template <class Arith>
    static QV_QUAD_INLINE ChannelQuad load(const Arith& p)
    {
        const double* d = &p.r;
        return {_mm_loadu_pd(d), _mm_loadu_pd(d + 2)};
    }
    template <class Arith>
    QV_QUAD_INLINE void store(Arith& p) const
    {
        double* d = &p.r;
        _mm_storeu_pd(d, rg);
        _mm_storeu_pd(d + 2, ba);
    }
    // Four doubles R, G, B, A in memory (a row of running sums).
    static QV_QUAD_INLINE ChannelQuad load(const double* d)
    {
        return {_mm_loadu_pd(d), _mm_loadu_pd(d + 2)};
    }
    QV_QUAD_INLINE void store(double* d) const
    {
        _mm_storeu_pd(d, rg);
        _mm_storeu_pd(d + 2, ba);
    }

    // The channels of a pixel (a work pixel, the colour of an accumulation cell, a host pixel of
    // any depth), each converted to double (exactly); a float pixel's four at once.
    template <class FloatPixel>
    static QV_QUAD_INLINE ChannelQuad widen(const FloatPixel& p)
    {
        if constexpr (std::is_same<std::remove_cv_t<decltype(p.r)>, float>::value) {
            const __m128 f = _mm_loadu_ps(&p.r);
            return {_mm_cvtps_pd(f), _mm_cvtps_pd(_mm_movehl_ps(f, f))};
        } else {
            return of(double(p.r), double(p.g), double(p.b), double(p.a));
        }
    }

    // The channels of an 8- or 16-bit pixel, each converted to double (exactly).
    template <class WholePixel>
    static QV_QUAD_INLINE ChannelQuad widen_whole(const WholePixel& p)
    {
        return of(double(p.r), double(p.g), double(p.b), double(p.a));
    }

    // widen, with a channel that is not finite as 0 (finite_or_zero, imaging/ray_fan.h).
    template <class FloatPixel>
    static QV_QUAD_INLINE ChannelQuad widen_finite(const FloatPixel& p)
    {
        const ChannelQuad v = widen(p);
        const __m128d zero = _mm_setzero_pd();
        // v - v is 0 for a finite v and NaN for NaN and either infinity; NaN compares unequal.
        const __m128d keep_rg = _mm_cmpeq_pd(_mm_sub_pd(v.rg, v.rg), zero);
        const __m128d keep_ba = _mm_cmpeq_pd(_mm_sub_pd(v.ba, v.ba), zero);
        return {_mm_and_pd(v.rg, keep_rg), _mm_and_pd(v.ba, keep_ba)};
    }

    // Each channel rounded to float into the first four floats of `p`.
    template <class FloatPixel>
    QV_QUAD_INLINE void narrow(FloatPixel& p) const
    {
        _mm_storeu_ps(&p.r, _mm_movelh_ps(_mm_cvtpd_ps(rg), _mm_cvtpd_ps(ba)));
    }

    friend QV_QUAD_INLINE ChannelQuad operator+(ChannelQuad a, ChannelQuad b)
    {
        return {_mm_add_pd(a.rg, b.rg), _mm_add_pd(a.ba, b.ba)};
    }
    friend QV_QUAD_INLINE ChannelQuad operator-(ChannelQuad a, ChannelQuad b)
    {
        return {_mm_sub_pd(a.rg, b.rg), _mm_sub_pd(a.ba, b.ba)};
    }
    friend QV_QUAD_INLINE ChannelQuad operator*(ChannelQuad a, ChannelQuad b)
    {
        return {_mm_mul_pd(a.rg, b.rg), _mm_mul_pd(a.ba, b.ba)};
    }
    friend QV_QUAD_INLINE ChannelQuad operator*(ChannelQuad a, double s)
    {
        const __m128d k = _mm_set1_pd(s);
        return {_mm_mul_pd(a.rg, k), _mm_mul_pd(a.ba, k)};
    }
    friend QV_QUAD_INLINE ChannelQuad operator*(double s, ChannelQuad a) { return a * s; }
};

#else

struct ChannelQuad {
    double lanes[4];

    static QV_QUAD_INLINE ChannelQuad zero() { return {{0.0, 0.0, 0.0, 0.0}}; }
    static QV_QUAD_INLINE ChannelQuad of(double r, double g, double b, double a)
    {
        return {{r, g, b, a}};
    }
    double r() const { return lanes[0]; }
    double g() const { return lanes[1]; }
    double b() const { return lanes[2]; }
    double a() const { return lanes[3]; }

    template <class Arith>
    static QV_QUAD_INLINE ChannelQuad load(const Arith& p)
    {
        return of(p.r, p.g, p.b, p.a);
    }
    template <class Arith>
    QV_QUAD_INLINE void store(Arith& p) const
    {
        p.r = lanes[0];
        p.g = lanes[1];
        p.b = lanes[2];
        p.a = lanes[3];
    }
    static QV_QUAD_INLINE ChannelQuad load(const double* d) { return of(d[0], d[1], d[2], d[3]); }
    QV_QUAD_INLINE void store(double* d) const
    {
        for (int i = 0; i < 4; ++i)
            d[i] = lanes[i];
    }
    template <class FloatPixel>
    static QV_QUAD_INLINE ChannelQuad widen(const FloatPixel& p)
    {
        return of(double(p.r), double(p.g), double(p.b), double(p.a));
    }
    template <class WholePixel>
    static QV_QUAD_INLINE ChannelQuad widen_whole(const WholePixel& p)
    {
        return of(double(p.r), double(p.g), double(p.b), double(p.a));
    }
    template <class FloatPixel>
    static QV_QUAD_INLINE ChannelQuad widen_finite(const FloatPixel& p)
    {
        const auto finite = [](float value) {
            const double v = value;
            return v - v == 0.0 ? v : 0.0;
        };
        return of(finite(p.r), finite(p.g), finite(p.b), finite(p.a));
    }
    template <class FloatPixel>
    QV_QUAD_INLINE void narrow(FloatPixel& p) const
    {
        p.r = static_cast<float>(lanes[0]);
        p.g = static_cast<float>(lanes[1]);
        p.b = static_cast<float>(lanes[2]);
        p.a = static_cast<float>(lanes[3]);
    }

    template <class Op>
    static QV_QUAD_INLINE ChannelQuad each(const ChannelQuad& x, const ChannelQuad& y, Op op)
    {
        return of(op(x.lanes[0], y.lanes[0]), op(x.lanes[1], y.lanes[1]),
                  op(x.lanes[2], y.lanes[2]), op(x.lanes[3], y.lanes[3]));
    }
    friend QV_QUAD_INLINE ChannelQuad operator+(ChannelQuad x, ChannelQuad y)
    {
        return each(x, y, [](double p, double q) { return p + q; });
    }
    friend QV_QUAD_INLINE ChannelQuad operator-(ChannelQuad x, ChannelQuad y)
    {
        return each(x, y, [](double p, double q) { return p - q; });
    }
    friend QV_QUAD_INLINE ChannelQuad operator*(ChannelQuad x, ChannelQuad y)
    {
        return each(x, y, [](double p, double q) { return p * q; });
    }
    friend QV_QUAD_INLINE ChannelQuad operator*(ChannelQuad x, double s)
    {
        return x * of(s, s, s, s);
    }
    friend QV_QUAD_INLINE ChannelQuad operator*(double s, ChannelQuad x) { return x * s; }
};

#endif

// WideChannelQuad: the same four channels as one vector of four doubles (the compiler's vector
// extension), with ChannelQuad's operations and bits. Inside a function built for AVX2 a quad is
// one register and each operation one instruction; a ray trace built so (`target("avx2")`, taken
// where wide_channel_quads() says the processor runs it) carries its channels in these. Every
// operation is forced inline, so no such vector crosses a call: code built for the baseline
// never receives or returns one.
#if QV_DOUBLE_LANES && defined(__x86_64__)
#define QV_WIDE_CHANNEL_QUAD 1

struct WideChannelQuad {
    DoubleLanes lanes;

    static QV_QUAD_INLINE WideChannelQuad zero() { return {DoubleLanes{0.0, 0.0, 0.0, 0.0}}; }
    static QV_QUAD_INLINE WideChannelQuad of(double r, double g, double b, double a)
    {
        return {DoubleLanes{r, g, b, a}};
    }
    QV_QUAD_INLINE double a() const { return lanes[3]; }

    template <class Arith>
    static QV_QUAD_INLINE WideChannelQuad load(const Arith& p)
    {
        WideChannelQuad q;
        std::memcpy(&q.lanes, &p.r, sizeof q.lanes);
        return q;
    }
    // Stored channel by channel (one instruction all the same): a copy of bytes could alias
    // anything, and the compiler would read every value it holds in memory again after it.
    template <class Arith>
    QV_QUAD_INLINE void store(Arith& p) const
    {
        p.r = lanes[0];
        p.g = lanes[1];
        p.b = lanes[2];
        p.a = lanes[3];
    }
    // Four doubles R, G, B, A in memory (a row of running sums).
    static QV_QUAD_INLINE WideChannelQuad load(const double* d)
    {
        WideChannelQuad q;
        std::memcpy(&q.lanes, d, sizeof q.lanes);
        return q;
    }
    QV_QUAD_INLINE void store(double* d) const { std::memcpy(d, &lanes, sizeof lanes); }

    // Converted element by element: GCC 12 makes one instruction of that, but two halves and an
    // insertion of __builtin_convertvector.
    template <class FloatPixel>
    static QV_QUAD_INLINE WideChannelQuad widen(const FloatPixel& p)
    {
        return {DoubleLanes{double(p.r), double(p.g), double(p.b), double(p.a)}};
    }
    // The four components of an 8- or 16-bit pixel converted together (exactly): the bytes of
    // an 8-bit pixel shifted out of one 32-bit word in four lanes, 16-bit components widened to
    // ints. (GCC 12 converts a vector of four bytes element by element.)
    template <class WholePixel>
    static QV_QUAD_INLINE WideChannelQuad widen_whole(const WholePixel& p)
    {
        using Component = typename WholePixel::component;
        static_assert(sizeof(Component) == 1 || sizeof(Component) == 2, "8 or 16 bits");
        IntLanes c;
        if constexpr (sizeof(Component) == 1) {
            int word;
            std::memcpy(&word, &p.r, sizeof word);
            const IntLanes shifts = {0, 8, 16, 24};
            c = (IntLanes{word, word, word, word} >> shifts) & 255;
        } else {
            typedef Component Components __attribute__((vector_size(4 * sizeof(Component))));
            Components components;
            std::memcpy(&components, &p.r, sizeof components);
            c = __builtin_convertvector(components, IntLanes);
        }
        return {__builtin_convertvector(c, DoubleLanes)};
    }
    template <class FloatPixel>
    static QV_QUAD_INLINE WideChannelQuad widen_finite(const FloatPixel& p)
    {
        const DoubleLanes v = widen(p).lanes;
        const DoubleLanes zero = {0.0, 0.0, 0.0, 0.0};
        // v - v is 0 for a finite v and NaN for NaN and either infinity; NaN compares unequal.
        return {v - v == zero ? v : zero};
    }
    template <class FloatPixel>
    QV_QUAD_INLINE void narrow(FloatPixel& p) const
    {
        const FloatLanes f = __builtin_convertvector(lanes, FloatLanes);
        p.r = f[0];
        p.g = f[1];
        p.b = f[2];
        p.a = f[3];
    }

    friend QV_QUAD_INLINE WideChannelQuad operator+(WideChannelQuad a, WideChannelQuad b)
    {
        return {a.lanes + b.lanes};
    }
    friend QV_QUAD_INLINE WideChannelQuad operator-(WideChannelQuad a, WideChannelQuad b)
    {
        return {a.lanes - b.lanes};
    }
    friend QV_QUAD_INLINE WideChannelQuad operator*(WideChannelQuad a, WideChannelQuad b)
    {
        return {a.lanes * b.lanes};
    }
    friend QV_QUAD_INLINE WideChannelQuad operator*(WideChannelQuad a, double s)
    {
        return {a.lanes * DoubleLanes{s, s, s, s}};
    }
    friend QV_QUAD_INLINE WideChannelQuad operator*(double s, WideChannelQuad a) { return a * s; }
};

// Whether this processor runs the code built for AVX2 (asked once).
inline bool wide_channel_quads()
{
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}
#endif

// accumulate_cell (imaging/accumulation.h) with the colour increment as a quad (ChannelQuad or
// WideChannelQuad): each colour channel read from the stored float, the increment added in double
// and the sum stored rounded to float; the weight added in single precision.
template <class Cell, class Quad>
QV_QUAD_INLINE void accumulate_cell(Cell& cell, const Quad& increment, float weight)
{
    (Quad::widen(cell) + increment).narrow(cell);
    cell.weight = cell.weight + weight;
}
