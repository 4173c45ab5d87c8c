#include "box_blur_ofx/abberation_line.h"

#include <algorithm>
#include <cstring>

#include "box_blur_ofx/outside_coordinate.h"

#include "imaging/double_lanes.h"

// The pixel-parallel mix needs the processor's gathers (AVX2): it is built for them alone and
// taken when the processor has them; elsewhere mix_run runs mix pixel by pixel (the same bits).
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define QV_LINE_LANES 1
#include <immintrin.h>
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

#if QV_LINE_LANES
namespace {

#if defined(__GNUC__) && !defined(__clang__)
// The lane helpers are all inlined: no vector crosses a call.
#define QV_LINE_INLINE inline __attribute__((always_inline))
#else
#define QV_LINE_INLINE inline
#endif

// Neighbouring pixels of a line side by side: every lane does what mix does for its pixel, with
// the same IEEE operations in the same order, so it has the same bits.
constexpr int lanes = double_lane_count;

// Positions are positive and below 2^29 here, so truncation toward zero in 32 bits is the
// 64-bit truncation of mix.
QV_LINE_INLINE DoubleLanes truncated(DoubleLanes s, IntLanes& i)
{
    i = __builtin_convertvector(s, IntLanes);
    return __builtin_convertvector(i, DoubleLanes);
}

// Entry i (each lane its own) of sum row x, channel ch.
QV_LINE_INLINE DoubleLanes gather(const double* x, IntLanes i, int ch)
{
    // The masked form with every lane on: the plain one starts from an undefined vector, which
    // this compiler reports as uninitialised.
    const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    return (DoubleLanes)_mm256_mask_i32gather_pd(_mm256_setzero_pd(), x + ch, (__m128i)(i * 4), all, 8);
}

struct Rows {
    const double* p;
    const double* pp;
    const double* s;
    const double* ss;
};

QV_LINE_INLINE DoubleLanes upper(const double* x, DoubleLanes s, int ch)
{
    IntLanes i;
    const DoubleLanes f = s - truncated(s, i);
    return (1.0 - f) * gather(x, i, ch) + f * gather(x, i + 1, ch);
}

QV_LINE_INLINE DoubleLanes lower(const double* x, DoubleLanes s, int ch)
{
    IntLanes j;
    const DoubleLanes g = truncated(s + 1.0, j) - s;
    return g * gather(x, j - 1, ch) + (1.0 - g) * gather(x, j, ch);
}

QV_LINE_INLINE DoubleLanes interval_average(const double* x, DoubleLanes a, DoubleLanes b, int ch)
{
    const DoubleLanes length = b - a;
    const auto widen = length <= 1.0;
    const DoubleLanes a1 = widen ? a + (length - 1.0) : a;
    const DoubleLanes length1 = widen ? b - a1 : length;
    return (upper(x, b, ch) - lower(x, a1, ch)) / length1;
}

QV_LINE_INLINE DoubleLanes falling_ramp_average(const Rows& r, DoubleLanes a, DoubleLanes b, int ch)
{
    const DoubleLanes length = b - a;
    const auto widen = length < 1.0;
    const DoubleLanes a1 = widen ? (length - 1.0) + a : a;
    const DoubleLanes length1 = widen ? b - a1 : length;
    IntLanes n;
    const DoubleLanes nd = truncated(length1, n);
    const DoubleLanes phi = length1 - nd;
    const DoubleLanes e = b - phi;
    const DoubleLanes whole = (nd + 1.0) * phi;
    // n (n + 1) is below 2^53, so the product of doubles is the integer product exactly.
    return ((((a1 - e) * lower(r.p, a1, ch) - lower(r.pp, a1, ch)) + upper(r.pp, e, ch)) +
            whole * interval_average(r.p, e, e + 1.0, ch)) /
           (whole + (nd * (nd + 1.0)) / 2.0);
}

QV_LINE_INLINE DoubleLanes rising_ramp_average(const Rows& r, DoubleLanes a, DoubleLanes b, int ch)
{
    const DoubleLanes u = b - a < 1.0 ? (a - b) + b + 1.0 : b;
    IntLanes n;
    const DoubleLanes nd = truncated(u - a, n);
    const DoubleLanes phi = (u - a) - nd;
    const DoubleLanes a1 = a + phi;
    const DoubleLanes whole = (nd + 1.0) * phi;
    return ((((a1 - u) * upper(r.s, u, ch) - upper(r.ss, u, ch)) + lower(r.ss, a1, ch)) -
            whole * interval_average(r.s, a1 - 1.0, a1 + 1.0, ch)) /
           (whole + (nd * (nd + 1.0)) / 2.0);
}

// The averages of segment k (the segment whose role it plays: 4 - k with the switch, when rising
// and falling also trade places).
template <bool Invert>
QV_LINE_INLINE DoubleLanes box(const Rows& rows, const DoubleLanes* t, int k, int ch)
{
    const int j = Invert ? 4 - k : k;
    return interval_average(rows.p, t[j], t[j + 1], ch);
}

template <bool Invert>
QV_LINE_INLINE DoubleLanes rising(const Rows& rows, const DoubleLanes* t, int k, int ch)
{
    const int j = Invert ? 4 - k : k;
    return Invert ? falling_ramp_average(rows, t[j], t[j + 1], ch)
                  : rising_ramp_average(rows, t[j], t[j + 1], ch);
}

template <bool Invert>
QV_LINE_INLINE DoubleLanes falling(const Rows& rows, const DoubleLanes* t, int k, int ch)
{
    const int j = Invert ? 4 - k : k;
    return Invert ? rising_ramp_average(rows, t[j], t[j + 1], ch)
                  : falling_ramp_average(rows, t[j], t[j + 1], ch);
}

// mix for the lanes' pixels. Every helper is inlined (no lambdas either): a vector passed to a
// function built for another instruction set would travel in other registers.
template <bool Invert>
QV_LINE_INLINE void mix_lanes(const Rows& rows, DoubleLanes c, DoubleLanes r, DoubleLanes* out)
{
    const DoubleLanes t0 = c - r;
    const DoubleLanes t[6] = {t0, t0 + r * 0.4, t0 + r * 0.8, t0 + r * 1.2000000000000002,
                        t0 + r * 1.6, t0 + (r + r)};
    out[0] = (0.5 * rising<Invert>(rows, t, 4, 0) + box<Invert>(rows, t, 0, 0) +
              0.5 * falling<Invert>(rows, t, 1, 0)) *
             0.5;
    out[1] = (0.5 * rising<Invert>(rows, t, 0, 1) + box<Invert>(rows, t, 1, 1) +
              box<Invert>(rows, t, 2, 1) + 0.5 * falling<Invert>(rows, t, 3, 1)) *
             0.3333333333333333;
    out[2] = (0.5 * rising<Invert>(rows, t, 2, 2) + box<Invert>(rows, t, 3, 2) +
              box<Invert>(rows, t, 4, 2)) *
             0.4;
    out[3] = interval_average(rows.p, t[0], t[5], 3);
}

void mix_lanes_run(const Rows& rows, double first_centre, const double* radii, int count,
                   bool invert, double* out)
{
    for (int j = 0; j < count; j += lanes) {
        // A last short group repeats its last pixel in the spare lanes and stores only its own.
        DoubleLanes c, r;
        for (int l = 0; l < lanes; ++l) {
            const int k = std::min(j + l, count - 1);
            c[l] = first_centre + double(k);
            r[l] = radii[k];
        }
        DoubleLanes mixed[4];
        if (invert)
            mix_lanes<true>(rows, c, r, mixed);
        else
            mix_lanes<false>(rows, c, r, mixed);
        for (int l = 0; l < lanes && j + l < count; ++l)
            for (int ch = 0; ch < 4; ++ch)
                out[4 * (j + l) + ch] = mixed[ch][l];
    }
}

}  // namespace
#pragma GCC pop_options
#endif

// The rows forward (P, PP) and backward (S, SS) in one loop: each is a chain of dependent
// additions, two side by side keep the processor busy while either waits. A sum row's entries
// get the additions of the two loops they stand for, in the same order (the same bits).
void AbberationLine::build(const double* values, const int* index)
{
    auto load = [](const double* at) {
        DoubleLanes v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    folded_ = false;
    const std::int64_t last = entries_ - 1;
    DoubleLanes p = {0.0, 0.0, 0.0, 0.0};
    DoubleLanes pp = p;
    DoubleLanes s = p;
    DoubleLanes ss = p;
    std::memcpy(p_, &p, sizeof p);
    std::memcpy(pp_, &pp, sizeof pp);
    std::memcpy(s_ + 4 * last, &s, sizeof s);
    std::memcpy(ss_ + 4 * last, &ss, sizeof ss);
    for (std::int64_t e = 1; e <= last; ++e) {
        const std::int64_t b = last - e;  // the backward loop's entry at the same step
        p = p + load(values + 4 * std::int64_t(index[e]));
        pp = pp + p;
        s = s + load(values + 4 * std::int64_t(index[b]));
        ss = ss + s;
        std::memcpy(p_ + 4 * e, &p, sizeof p);
        std::memcpy(pp_ + 4 * e, &pp, sizeof pp);
        std::memcpy(s_ + 4 * b, &s, sizeof s);
        std::memcpy(ss_ + 4 * b, &ss, sizeof ss);
    }
}

// The running sums of one period (P: Cum(0) .. Cum(T), PP: Cum2(0) .. Cum2(T)), four channels
// side by side; at "border color" over the line itself, with its first and last pixel in S.
void AbberationLine::fold(const double* values, const int* index, int n, int mode,
                          std::int64_t margin)
{
    auto load = [](const double* at) {
        DoubleLanes v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    folded_ = true;
    n_ = n;
    margin_ = margin;
    const bool periodic = mode == outside_mirrored_image || mode == outside_repeated_image;
    period_ = periodic ? (mode == outside_mirrored_image ? 2 * std::int64_t(n) : n) : 0;
    const std::int64_t length = periodic ? period_ : n;
    DoubleLanes cum = {0.0, 0.0, 0.0, 0.0};
    DoubleLanes cum2 = cum;
    std::memcpy(p_, &cum, sizeof cum);
    std::memcpy(pp_, &cum2, sizeof cum2);
    for (std::int64_t u = 0; u < length; ++u) {
        cum2 = cum2 + cum;
        cum = cum + load(values + 4 * std::int64_t(periodic ? index[u] : u));
        std::memcpy(p_ + 4 * (u + 1), &cum, sizeof cum);
        std::memcpy(pp_ + 4 * (u + 1), &cum2, sizeof cum2);
    }
    std::memcpy(s_, values, 4 * sizeof(double));
    std::memcpy(s_ + 4, values + 4 * (std::int64_t(n) - 1), 4 * sizeof(double));
}

double AbberationLine::cum(std::int64_t y, int ch) const
{
    if (period_ > 0) {
        std::int64_t k = y / period_;
        std::int64_t u = y - k * period_;
        if (u < 0) {
            u += period_;
            --k;
        }
        return double(k) * p_[4 * period_ + ch] + p_[4 * u + ch];
    }
    if (y <= 0)
        return double(y) * s_[ch];
    if (y <= n_)
        return p_[4 * y + ch];
    return p_[4 * n_ + ch] + double(y - n_) * s_[4 + ch];
}

double AbberationLine::cum2(std::int64_t y, int ch) const
{
    if (period_ > 0) {
        std::int64_t k = y / period_;
        std::int64_t u = y - k * period_;
        if (u < 0) {
            u += period_;
            --k;
        }
        const double kd = double(k);
        const double whole = p_[4 * period_ + ch];
        return ((whole * (double(period_) * (kd * (kd - 1.0) * 0.5)) +
                 kd * pp_[4 * period_ + ch]) +
                kd * whole * double(u)) +
               pp_[4 * u + ch];
    }
    if (y <= 0) {
        const double yd = double(y);
        return s_[ch] * (yd * (yd - 1.0) * 0.5);
    }
    if (y <= n_)
        return pp_[4 * y + ch];
    const double beyond = double(y - n_);
    return (pp_[4 * n_ + ch] + beyond * p_[4 * n_ + ch]) +
           s_[4 + ch] * (beyond * (beyond - 1.0) * 0.5);
}

void AbberationLine::mix_run(double first_centre, const double* radii, int count, bool invert,
                             double* out) const
{
#if QV_LINE_LANES
    static const bool gathers = __builtin_cpu_supports("avx2");
    if (gathers && !folded_ && entries_ < (std::int64_t(1) << 29)) {
        mix_lanes_run(Rows{p_, pp_, s_, ss_}, first_centre, radii, count, invert, out);
        return;
    }
#endif
    for (int j = 0; j < count; ++j)
        mix(first_centre + double(j), radii[j], invert, out + 4 * j);
}
