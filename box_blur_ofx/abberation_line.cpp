#include "box_blur_ofx/abberation_line.h"

#include <algorithm>
#include <cmath>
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
// the same IEEE operations in the same order, so it has the same bits. A mix is split in two:
// its geometry (where each average reads the sum rows and with which weights, from the pixel's
// centre and radius alone) and its values (the reads and the averages they make).
constexpr int lanes = double_lane_count;

// Positions are positive and below 2^29 here, so truncation toward zero in 32 bits is the
// 64-bit truncation of mix.
QV_LINE_INLINE DoubleLanes truncated(DoubleLanes s, IntLanes& i)
{
    i = __builtin_convertvector(s, IntLanes);
    return __builtin_convertvector(i, DoubleLanes);
}

// The positions a geometry forms (every sum or difference that gives a position, in the order
// formed), kept when a run's geometry is checked (moves_with_centre).
struct Positions {
    static constexpr int most = 64;
    DoubleLanes v[most];
    int count = 0;
};

QV_LINE_INLINE void note(Positions* positions, DoubleLanes v)
{
    if (positions != nullptr)
        positions->v[positions->count++] = v;
}

// A read of a sum row at a position, w0 X[i] + w1 X[i + 1] in every lane: at the upper end of an
// interval i = trunc(s), w0 = 1 - f, w1 = f (f = s - i); at the lower end i = trunc(s + 1) - 1,
// w0 = g, w1 = 1 - g (g = trunc(s + 1) - s).
struct ReadAt {
    IntLanes i;
    DoubleLanes w0, w1;
};

QV_LINE_INLINE ReadAt upper_at(DoubleLanes s)
{
    IntLanes i;
    const DoubleLanes f = s - truncated(s, i);
    return ReadAt{i, 1.0 - f, f};
}

QV_LINE_INLINE ReadAt lower_at(DoubleLanes s, Positions* positions)
{
    IntLanes j;
    const DoubleLanes above = s + 1.0;
    note(positions, above);
    const DoubleLanes g = truncated(above, j) - s;
    return ReadAt{j - 1, g, 1.0 - g};
}

// interval_average over [a, b]: (upper - lower) / length, the interval widened to a pixel.
struct BoxAt {
    ReadAt upper, lower;
    DoubleLanes length;
};

QV_LINE_INLINE BoxAt box_at(DoubleLanes a, DoubleLanes b, Positions* positions)
{
    const DoubleLanes length = b - a;
    const auto widen = length <= 1.0;
    const DoubleLanes widened = a + (length - 1.0);
    note(positions, widened);
    const DoubleLanes a1 = widen ? widened : a;
    const DoubleLanes length1 = widen ? b - a1 : length;
    return BoxAt{upper_at(b), lower_at(a1, positions), length1};
}

// A ramp: ((slope x X(first) - XX(first)) + XX(second) +- whole x mean) / denominator, X and XX
// being P and PP (falling, + the mean over P) or S and SS (rising, - the mean over S).
struct RampAt {
    ReadAt first, second;
    DoubleLanes slope, whole, denominator;
    BoxAt mean;
};

// Weights falling from a toward b: first the lower end a, second the upper end e of the whole
// pixels, the mean over [e, e + 1]. n (n + 1) is below 2^53, so the product of doubles is the
// integer product exactly.
QV_LINE_INLINE RampAt falling_at(DoubleLanes a, DoubleLanes b, Positions* positions)
{
    const DoubleLanes length = b - a;
    const auto widen = length < 1.0;
    const DoubleLanes widened = (length - 1.0) + a;
    note(positions, widened);
    const DoubleLanes a1 = widen ? widened : a;
    const DoubleLanes length1 = widen ? b - a1 : length;
    IntLanes n;
    const DoubleLanes nd = truncated(length1, n);
    const DoubleLanes phi = length1 - nd;
    const DoubleLanes e = b - phi;
    const DoubleLanes e1 = e + 1.0;
    note(positions, e);
    note(positions, e1);
    const DoubleLanes whole = (nd + 1.0) * phi;
    return RampAt{lower_at(a1, positions),         upper_at(e), a1 - e, whole,
                  whole + (nd * (nd + 1.0)) / 2.0, box_at(e, e1, positions)};
}

// Weights rising toward b: first the upper end u, second the lower end a' of the whole pixels,
// the mean over [a' - 1, a' + 1].
QV_LINE_INLINE RampAt rising_at(DoubleLanes a, DoubleLanes b, Positions* positions)
{
    const DoubleLanes back = (a - b) + b;
    const DoubleLanes widened = back + 1.0;
    note(positions, back);
    note(positions, widened);
    const DoubleLanes u = b - a < 1.0 ? widened : b;
    IntLanes n;
    const DoubleLanes nd = truncated(u - a, n);
    const DoubleLanes phi = (u - a) - nd;
    const DoubleLanes a1 = a + phi;
    const DoubleLanes below = a1 - 1.0;
    const DoubleLanes above = a1 + 1.0;
    note(positions, a1);
    note(positions, below);
    note(positions, above);
    const DoubleLanes whole = (nd + 1.0) * phi;
    return RampAt{upper_at(u),
                  lower_at(a1, positions),
                  a1 - u,
                  whole,
                  whole + (nd * (nd + 1.0)) / 2.0,
                  box_at(below, above, positions)};
}

// The geometry of a mix, by role: each channel's rising and falling ramp and boxes (R: rising
// on segment 4, box on 0, falling on 1; G: rising on 0, boxes on 1 and 2, falling on 3; B:
// rising on 2, boxes on 3 and 4), and alpha's box over the whole box. With the invert switch
// segment k plays the role of 4 - k and rising and falling trade places.
struct MixAt {
    RampAt rise[3];  // R, G, B
    RampAt fall[2];  // R, G
    BoxAt box[5];    // R, G, G, B, B
    BoxAt alpha;
};

template <bool Invert>
QV_LINE_INLINE RampAt rise_at(const DoubleLanes* t, int k, Positions* positions)
{
    const int j = Invert ? 4 - k : k;
    return Invert ? falling_at(t[j], t[j + 1], positions)
                  : rising_at(t[j], t[j + 1], positions);
}

template <bool Invert>
QV_LINE_INLINE RampAt fall_at(const DoubleLanes* t, int k, Positions* positions)
{
    const int j = Invert ? 4 - k : k;
    return Invert ? rising_at(t[j], t[j + 1], positions)
                  : falling_at(t[j], t[j + 1], positions);
}

template <bool Invert>
QV_LINE_INLINE BoxAt segment_box_at(const DoubleLanes* t, int k, Positions* positions)
{
    const int j = Invert ? 4 - k : k;
    return box_at(t[j], t[j + 1], positions);
}

// The geometry of the lanes' pixels, centred at c with radius r; with `positions`, every
// position formed is noted there.
template <bool Invert>
QV_LINE_INLINE void mix_at(DoubleLanes c, DoubleLanes r, MixAt& g,
                           Positions* positions = nullptr)
{
    const DoubleLanes t0 = c - r;
    const DoubleLanes t[6] = {t0, t0 + r * 0.4, t0 + r * 0.8, t0 + r * 1.2000000000000002,
                              t0 + r * 1.6, t0 + (r + r)};
    for (const DoubleLanes& v : t)
        note(positions, v);
    g.rise[0] = rise_at<Invert>(t, 4, positions);
    g.rise[1] = rise_at<Invert>(t, 0, positions);
    g.rise[2] = rise_at<Invert>(t, 2, positions);
    g.fall[0] = fall_at<Invert>(t, 1, positions);
    g.fall[1] = fall_at<Invert>(t, 3, positions);
    g.box[0] = segment_box_at<Invert>(t, 0, positions);
    g.box[1] = segment_box_at<Invert>(t, 1, positions);
    g.box[2] = segment_box_at<Invert>(t, 2, positions);
    g.box[3] = segment_box_at<Invert>(t, 3, positions);
    g.box[4] = segment_box_at<Invert>(t, 4, positions);
    g.alpha = box_at(t[0], t[5], positions);
}

// The sum rows, one plane of entries a channel.
struct Planes {
    const double* p[4];
    const double* pp[4];
    const double* s[4];
    const double* ss[4];
};

// How the values are read: each lane its own entry (gathered), or, where the lanes' entries are
// neighbours, d entries past the first lane's in one load.
struct Gathered {
    QV_LINE_INLINE DoubleLanes at(const double* plane, IntLanes i, int next) const
    {
        // The masked form with every lane on: the plain one starts from an undefined vector,
        // which this compiler reports as uninitialised.
        const __m256d all = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        return (DoubleLanes)_mm256_mask_i32gather_pd(_mm256_setzero_pd(), plane,
                                                     (__m128i)(i + next), all, 8);
    }
};

struct Loaded {
    std::int64_t d;
    QV_LINE_INLINE DoubleLanes at(const double* plane, IntLanes i, int next) const
    {
        DoubleLanes v;
        std::memcpy(&v, plane + (std::int64_t(i[0]) + next + d), sizeof v);
        return v;
    }
};

template <class Fetch>
QV_LINE_INLINE DoubleLanes read(const Fetch& fetch, const double* plane, const ReadAt& r)
{
    return r.w0 * fetch.at(plane, r.i, 0) + r.w1 * fetch.at(plane, r.i, 1);
}

template <class Fetch>
QV_LINE_INLINE DoubleLanes box_value(const Fetch& fetch, const double* x, const BoxAt& g)
{
    return (read(fetch, x, g.upper) - read(fetch, x, g.lower)) / g.length;
}

template <class Fetch>
QV_LINE_INLINE DoubleLanes falling_value(const Fetch& fetch, const double* p, const double* pp,
                                         const RampAt& g)
{
    return ((((g.slope * read(fetch, p, g.first) - read(fetch, pp, g.first)) +
              read(fetch, pp, g.second)) +
             g.whole * box_value(fetch, p, g.mean)) /
            g.denominator);
}

template <class Fetch>
QV_LINE_INLINE DoubleLanes rising_value(const Fetch& fetch, const double* s, const double* ss,
                                        const RampAt& g)
{
    return ((((g.slope * read(fetch, s, g.first) - read(fetch, ss, g.first)) +
              read(fetch, ss, g.second)) -
             g.whole * box_value(fetch, s, g.mean)) /
            g.denominator);
}

template <bool Invert, class Fetch>
QV_LINE_INLINE DoubleLanes rise_value(const Fetch& fetch, const Planes& rows, const MixAt& g,
                                      int ch)
{
    return Invert ? falling_value(fetch, rows.p[ch], rows.pp[ch], g.rise[ch])
                  : rising_value(fetch, rows.s[ch], rows.ss[ch], g.rise[ch]);
}

template <bool Invert, class Fetch>
QV_LINE_INLINE DoubleLanes fall_value(const Fetch& fetch, const Planes& rows, const MixAt& g,
                                      int ch)
{
    return Invert ? rising_value(fetch, rows.s[ch], rows.ss[ch], g.fall[ch])
                  : falling_value(fetch, rows.p[ch], rows.pp[ch], g.fall[ch]);
}

// mix's values for the lanes' pixels (R, G, B, A into out).
template <bool Invert, class Fetch>
QV_LINE_INLINE void mix_values(const Fetch& fetch, const Planes& rows, const MixAt& g,
                               DoubleLanes* out)
{
    out[0] = (0.5 * rise_value<Invert>(fetch, rows, g, 0) +
              box_value(fetch, rows.p[0], g.box[0]) +
              0.5 * fall_value<Invert>(fetch, rows, g, 0)) *
             0.5;
    out[1] = (0.5 * rise_value<Invert>(fetch, rows, g, 1) +
              box_value(fetch, rows.p[1], g.box[1]) + box_value(fetch, rows.p[1], g.box[2]) +
              0.5 * fall_value<Invert>(fetch, rows, g, 1)) *
             0.3333333333333333;
    out[2] = (0.5 * rise_value<Invert>(fetch, rows, g, 2) +
              box_value(fetch, rows.p[2], g.box[3]) + box_value(fetch, rows.p[2], g.box[4])) *
             0.4;
    out[3] = box_value(fetch, rows.p[3], g.alpha);
}

// The lanes' mixes, pixel l of the group into out + 4 l (`count` of them, at most `lanes`).
QV_LINE_INLINE void store_mixes(const DoubleLanes* mixed, int count, double* out)
{
    for (int l = 0; l < count; ++l)
        for (int ch = 0; ch < 4; ++ch)
            out[4 * l + ch] = mixed[ch][l];
}

// Groups of pixels each computed whole, the last short group repeating its last pixel in the
// spare lanes and storing only its own.
template <bool Invert>
void mix_groups(const Planes& rows, double first_centre, const double* radii, int count,
                double* out)
{
    for (int j = 0; j < count; j += lanes) {
        DoubleLanes c = {}, r = {};
        for (int l = 0; l < lanes; ++l) {
            const int k = std::min(j + l, count - 1);
            c[l] = first_centre + double(k);
            r[l] = radii[k];
        }
        MixAt g;
        mix_at<Invert>(c, r, g);
        DoubleLanes mixed[4];
        mix_values<Invert>(Gathered{}, rows, g, mixed);
        store_mixes(mixed, std::min(lanes, count - j), out + 4 * j);
    }
}

// Whether every position of the geometry of pixel c0 + l moves by exactly one entry a pixel
// (positions p_l = p_0 + l, the lanes of the first group) and by d entries to the group d
// pixels on (q_l = p_l + d): its whole part by that many, its fraction the same (both taken
// exactly; positions are positive and below 2^31).
QV_LINE_INLINE bool moved_exactly(const Positions& first, const Positions& last, double d)
{
    const DoubleLanes steps = {0.0, 1.0, 2.0, 3.0};
    MaskLanes apart = {0, 0, 0, 0};
    for (int k = 0; k < first.count; ++k) {
        IntLanes i, j;
        const DoubleLanes p = first.v[k];
        const DoubleLanes q = last.v[k];
        const DoubleLanes pw = truncated(p, i);
        const DoubleLanes qw = truncated(q, j);
        const DoubleLanes pf = p - pw;
        const DoubleLanes qf = q - qw;
        const DoubleLanes base = {pw[0], pw[0], pw[0], pw[0]};
        const DoubleLanes fraction = {pf[0], pf[0], pf[0], pf[0]};
        apart |= (pw != base + steps) | (qw != base + (steps + d)) | (pf != fraction) |
                 (qf != fraction);
    }
    return (apart[0] | apart[1] | apart[2] | apart[3]) == 0;
}

// Whether the pixels centred at c0 .. c0 + 4 groups - 1, all of radius r, mix with the geometry
// of the first group moved by the centre. Every position is a sum or difference of earlier ones
// and of amounts the same for every pixel (r, its multiples, 1, lengths and fractions), so it is
// some exact value p plus the centre, rounded to the grid of its binade. Moving the centre by a
// whole number of pixels moves that value by whole steps of every grid finer than one (an even
// number of them, so ties go alike) and leaves its rounding the same but where the binade
// changes; from the binade of the first pixel's value to that of the last pixel's the grids only
// coarsen, so if the two round the value's fraction alike, every grid between does too. Hence
// when every position of the first and the last group moved exactly (moved_exactly), each
// position of every pixel between moved exactly as well, and every length, fraction and weight
// (differences of moved positions, and what is formed from them) is the same.
template <bool Invert>
QV_LINE_INLINE bool moves_with_centre(double c0, double r, int groups)
{
    DoubleLanes first_centre = {}, last_centre = {}, radius = {};
    const double d = double((groups - 1) * lanes);
    for (int l = 0; l < lanes; ++l) {
        first_centre[l] = c0 + double(l);
        last_centre[l] = c0 + (d + double(l));
        radius[l] = r;
    }
    Positions first, last;
    MixAt g;
    mix_at<Invert>(first_centre, radius, g, &first);
    mix_at<Invert>(last_centre, radius, g, &last);
    return moved_exactly(first, last, d);
}

// A run of pixels of one radius whose geometry moves with the centre (moves_with_centre): the
// first group's geometry serves every group, d pixels on, read d entries on.
template <bool Invert>
void mix_moved_groups(const Planes& rows, double first_centre, double radius, int groups,
                      double* out)
{
    DoubleLanes c = {}, r = {};
    for (int l = 0; l < lanes; ++l) {
        c[l] = first_centre + double(l);
        r[l] = radius;
    }
    MixAt g;
    mix_at<Invert>(c, r, g);
    for (int k = 0; k < groups; ++k) {
        DoubleLanes mixed[4];
        mix_values<Invert>(Loaded{std::int64_t(k) * lanes}, rows, g, mixed);
        store_mixes(mixed, lanes, out + 4 * lanes * k);
    }
}

// The mixes of `count` pixels: each run of one radius (all of a line without a layer, the flat
// parts of a layer's) whose geometry moves with the centre as a whole, or else its halves, and
// their halves down to `smallest` groups, that do, formed from their first group's geometry;
// every other pixel group by group, the pixels between such runs gathered into whole groups.
template <bool Invert>
void mix_span(const Planes& rows, double first_centre, const double* radii, int count,
              double* out)
{
    constexpr int smallest = 4;
    int pending = 0;  // the first pixel not yet mixed
    // Runs of `groups` whole groups from pixel `first`, one radius.
    auto moved = [&](auto& self, int first, int groups) -> void {
        if (groups < 2 ||
            !moves_with_centre<Invert>(first_centre + double(first), radii[first], groups)) {
            if (groups >= 2 * smallest) {
                self(self, first, groups / 2);
                self(self, first + (groups / 2) * lanes, groups - groups / 2);
            }
            return;
        }
        if (first > pending)
            mix_groups<Invert>(rows, first_centre + double(pending), radii + pending,
                               first - pending, out + 4 * pending);
        mix_moved_groups<Invert>(rows, first_centre + double(first), radii[first], groups,
                                 out + 4 * first);
        pending = first + groups * lanes;
    };
    for (int j = 0; j < count;) {
        int run = 1;
        while (j + run < count && radii[j + run] == radii[j])
            ++run;
        moved(moved, j, run / lanes);
        j += run;
    }
    if (count > pending)
        mix_groups<Invert>(rows, first_centre + double(pending), radii + pending,
                           count - pending, out + 4 * pending);
}

bool moves_as_one_lanes(double c0, double r, int groups, bool invert)
{
    return invert ? moves_with_centre<true>(c0, r, groups) : moves_with_centre<false>(c0, r, groups);
}

}  // namespace
#pragma GCC pop_options
#endif

bool AbberationLine::moves_as_one(double c0, int count, double r, bool invert)
{
#if QV_LINE_LANES
    if (__builtin_cpu_supports("avx2") && count >= 2 * lanes && count % lanes == 0)
        return moves_as_one_lanes(c0, r, count / lanes, invert);
#endif
    (void)c0;
    (void)count;
    (void)r;
    (void)invert;
    return false;
}

namespace {

// Four consecutive entries of a row (four channels each, the lowest entry first) stored into
// the row's planes of n entries: transposed, so each channel's four entries go in one store.
inline __attribute__((always_inline)) void store_four(double* row, std::int64_t n,
                                                       std::int64_t first, DoubleLanes v0,
                                                       DoubleLanes v1, DoubleLanes v2,
                                                       DoubleLanes v3)
{
    const DoubleLanes even01 = __builtin_shuffle(v0, v1, MaskLanes{0, 4, 2, 6});
    const DoubleLanes odd01 = __builtin_shuffle(v0, v1, MaskLanes{1, 5, 3, 7});
    const DoubleLanes even23 = __builtin_shuffle(v2, v3, MaskLanes{0, 4, 2, 6});
    const DoubleLanes odd23 = __builtin_shuffle(v2, v3, MaskLanes{1, 5, 3, 7});
    const DoubleLanes red = __builtin_shuffle(even01, even23, MaskLanes{0, 1, 4, 5});
    const DoubleLanes green = __builtin_shuffle(odd01, odd23, MaskLanes{0, 1, 4, 5});
    const DoubleLanes blue = __builtin_shuffle(even01, even23, MaskLanes{2, 3, 6, 7});
    const DoubleLanes alpha = __builtin_shuffle(odd01, odd23, MaskLanes{2, 3, 6, 7});
    std::memcpy(row + first, &red, sizeof red);
    std::memcpy(row + n + first, &green, sizeof green);
    std::memcpy(row + 2 * n + first, &blue, sizeof blue);
    std::memcpy(row + 3 * n + first, &alpha, sizeof alpha);
}

inline __attribute__((always_inline)) void store_one(double* row, std::int64_t n, std::int64_t e, const DoubleLanes& v)
{
    for (int ch = 0; ch < 4; ++ch)
        row[ch * n + e] = v[ch];
}

inline __attribute__((always_inline)) DoubleLanes load_pixel(const double* at)
{
    DoubleLanes v;
    std::memcpy(&v, at, sizeof v);
    return v;
}

}  // namespace

// The rows forward (P, PP) and backward (S, SS) in one loop: each is a chain of dependent
// additions, two side by side keep the processor busy while either waits. A sum row's entries
// get the additions of the two loops they stand for, in the same order (the same bits); four
// steps at a time, so their entries go into the planes four at once. Built also for AVX2 (its
// shuffles move whole vectors of four), picked at load as pow_span's span loop is; a
// ThreadSanitizer build keeps the baseline one.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void build_sum_rows(double* p_, double* pp_, double* s_, double* ss_, std::int64_t entries_,
                    const double* values, const int* index)
{
    const std::int64_t n = entries_;
    const std::int64_t last = n - 1;
    DoubleLanes p = {0.0, 0.0, 0.0, 0.0};
    DoubleLanes pp = p;
    DoubleLanes s = p;
    DoubleLanes ss = p;
    store_one(p_, n, 0, p);
    store_one(pp_, n, 0, pp);
    store_one(s_, n, last, s);
    store_one(ss_, n, last, ss);
    std::int64_t e = 1;
    for (; e + 3 <= last; e += 4) {
        // Step k: p = p + pixel, pp = pp + p, and the backward loop's likewise.
        const DoubleLanes p0 = p + load_pixel(values + 4 * std::int64_t(index[e]));
        const DoubleLanes s0 = s + load_pixel(values + 4 * std::int64_t(index[last - e]));
        const DoubleLanes p1 = p0 + load_pixel(values + 4 * std::int64_t(index[e + 1]));
        const DoubleLanes s1 = s0 + load_pixel(values + 4 * std::int64_t(index[last - e - 1]));
        const DoubleLanes p2 = p1 + load_pixel(values + 4 * std::int64_t(index[e + 2]));
        const DoubleLanes s2 = s1 + load_pixel(values + 4 * std::int64_t(index[last - e - 2]));
        const DoubleLanes p3 = p2 + load_pixel(values + 4 * std::int64_t(index[e + 3]));
        const DoubleLanes s3 = s2 + load_pixel(values + 4 * std::int64_t(index[last - e - 3]));
        const DoubleLanes pp0 = pp + p0;
        const DoubleLanes ss0 = ss + s0;
        const DoubleLanes pp1 = pp0 + p1;
        const DoubleLanes ss1 = ss0 + s1;
        const DoubleLanes pp2 = pp1 + p2;
        const DoubleLanes ss2 = ss1 + s2;
        const DoubleLanes pp3 = pp2 + p3;
        const DoubleLanes ss3 = ss2 + s3;
        store_four(p_, n, e, p0, p1, p2, p3);
        store_four(pp_, n, e, pp0, pp1, pp2, pp3);
        // The backward loop's entries run down: last - e, then the three below it.
        store_four(s_, n, last - e - 3, s3, s2, s1, s0);
        store_four(ss_, n, last - e - 3, ss3, ss2, ss1, ss0);
        p = p3;
        pp = pp3;
        s = s3;
        ss = ss3;
    }
    for (; e <= last; ++e) {
        const std::int64_t b = last - e;  // the backward loop's entry at the same step
        p = p + load_pixel(values + 4 * std::int64_t(index[e]));
        pp = pp + p;
        s = s + load_pixel(values + 4 * std::int64_t(index[b]));
        ss = ss + s;
        store_one(p_, n, e, p);
        store_one(pp_, n, e, pp);
        store_one(s_, n, b, s);
        store_one(ss_, n, b, ss);
    }
}

void AbberationLine::build(const double* values, const int* index)
{
    folded_ = false;
    build_sum_rows(p_, pp_, s_, ss_, entries_, values, index);
}

// The running sums of one period (P: Cum(0) .. Cum(T), PP: Cum2(0) .. Cum2(T)), four channels
// side by side; at "border color" over the line itself, with its first and last pixel in S.
void AbberationLine::fold(const double* values, const int* index, int n, int mode,
                          std::int64_t margin)
{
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
        cum = cum + load_pixel(values + 4 * std::int64_t(periodic ? index[u] : u));
        std::memcpy(p_ + 4 * (u + 1), &cum, sizeof cum);
        std::memcpy(pp_ + 4 * (u + 1), &cum2, sizeof cum2);
    }
    std::memcpy(s_, values, 4 * sizeof(double));
    std::memcpy(s_ + 4, values + 4 * (std::int64_t(n) - 1), 4 * sizeof(double));
}

// y = k T + u with 0 <= u < T (k rounded toward minus infinity).
inline void AbberationLine::periods(std::int64_t y, std::int64_t& k, std::int64_t& u) const
{
    k = y / period_;
    u = y - k * period_;
    if (u < 0) {
        u += period_;
        --k;
    }
}

double AbberationLine::cum(std::int64_t y, int ch) const
{
    if (period_ > 0) {
        std::int64_t k, u;
        periods(y, k, u);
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
        std::int64_t k, u;
        periods(y, k, u);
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
        Planes rows;
        for (int ch = 0; ch < 4; ++ch) {
            rows.p[ch] = p_ + ch * entries_;
            rows.pp[ch] = pp_ + ch * entries_;
            rows.s[ch] = s_ + ch * entries_;
            rows.ss[ch] = ss_ + ch * entries_;
        }
        if (invert)
            mix_span<true>(rows, first_centre, radii, count, out);
        else
            mix_span<false>(rows, first_centre, radii, count, out);
        return;
    }
#endif
    for (int j = 0; j < count; ++j)
        mix(first_centre + double(j), radii[j], invert, out + 4 * j);
}
