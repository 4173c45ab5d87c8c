#include "imaging/power_span.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/color_helpers.h"
#include "imaging/double_lanes.h"

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

#if defined(__GNUC__)
#define QV_POWER_INLINE inline __attribute__((always_inline))
#else
#define QV_POWER_INLINE inline
#endif

// The lanes pow_span computes at once, as the compiler's vector extension where it has one.
// Every step below is written once for a lane type D (double, or the vector of doubles) with
// its integer twin Lanes<D>::Int; comparisons give a mask of that type.
#if QV_DOUBLE_LANES
#define QV_POWER_VECTORS 1
constexpr int vector_lanes = double_lane_count;
#endif

template <class D>
struct Lanes;

template <>
struct Lanes<double> {
    using Int = std::int64_t;
    using Unsigned = std::uint64_t;
    static Int bits(double v)
    {
        Int b;
        std::memcpy(&b, &v, sizeof b);
        return b;
    }
    static double value(Int b)
    {
        double v;
        std::memcpy(&v, &b, sizeof v);
        return v;
    }
    static double select(bool mask, double a, double b) { return mask ? a : b; }
    static float narrow(double v) { return static_cast<float>(v); }
};

#if QV_POWER_VECTORS
template <>
struct Lanes<DoubleLanes> {
    using Int = MaskLanes;
    using Unsigned = UnsignedLanes;
    static QV_POWER_INLINE Int bits(DoubleLanes v) { return (Int)v; }
    static QV_POWER_INLINE DoubleLanes value(Int b) { return (DoubleLanes)b; }
    static QV_POWER_INLINE DoubleLanes select(Int mask, DoubleLanes a, DoubleLanes b)
    {
        return mask ? a : b;
    }
    static QV_POWER_INLINE FloatLanes narrow(DoubleLanes v)
    {
        return __builtin_convertvector(v, FloatLanes);
    }
};
#endif

// ln 2 in two parts; the high part has 21 zero bits at its end, so k x ln2_hi is exact for any
// exponent k of a double.
constexpr double ln2_hi = 0x1.62e42fee00000p-1;
constexpr double ln2_lo = 0x1.a39ef35793c76p-33;
constexpr double inverse_ln2 = 0x1.71547652b82fep0;
constexpr double sqrt2 = 0x1.6a09e667f3bcdp0;
// Adding 1.5 x 2^52 rounds a double below 2^51 to an integer (to even), kept in the low bits.
constexpr double round_shifter = 0x1.8p52;
// Veltkamp's split of a double into two halves of 26 bits, so their products are exact.
constexpr double split_factor = 134217729.0;  // 2^27 + 1
// Where the power leaves pow_span's domain: beyond, 2^n would not be a normal double.
constexpr double exponent_limit = 708.0;

// a + b = s + e exactly.
template <class D>
QV_POWER_INLINE void two_sum(D a, D b, D& s, D& e)
{
    s = a + b;
    const D bb = s - a;
    e = (a - (s - bb)) + (b - bb);
}

// a + b = s + e exactly when |a| >= |b|.
template <class D>
QV_POWER_INLINE void fast_two_sum(D a, D b, D& s, D& e)
{
    s = a + b;
    e = b - (s - a);
}

// a x b = p + e exactly (Dekker's product).
template <class D>
QV_POWER_INLINE void two_product(D a, D b, D& p, D& e)
{
    p = a * b;
    const D ca = a * split_factor;
    const D ah = ca - (ca - a);
    const D al = a - ah;
    const D cb = b * split_factor;
    const D bh = cb - (cb - b);
    const D bl = b - bh;
    e = ((ah * bh - p) + ah * bl + al * bh) + al * bl;
}

// x to the power y in every lane, and the mask of the lanes inside the domain (the others hold
// anything and go to std::pow).
template <class D>
QV_POWER_INLINE D power_lanes(D x, double y, typename Lanes<D>::Int& inside)
{
    using L = Lanes<D>;
    using Int = typename L::Int;
    const D zero{};  // lane-wide, so that every constant below broadcasts alike for any D

    // x = 2^k m, m in [1, 2), then m in (sqrt(1/2), sqrt(2)].
    const Int xb = L::bits(x);
    // The exponent field e as a double: the bits of 2^52 + e, less 2^52 and the bias.
    D k = L::value(((xb >> 52) & 0x7ff) | 0x4330000000000000LL) - (0x1p52 + 1023.0);
    D m = L::value((xb & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
    const auto high = m > sqrt2;
    m = L::select(high, m * 0.5, m);
    k = L::select(high, k + 1.0, k);

    // s = (m - 1) / (m + 1) as sh + sl; m - 1 is exact.
    const D f = m - 1.0;
    D dh, dl;
    two_sum(m, zero + 1.0, dh, dl);
    const D sh = f / dh;
    D p, pe;
    two_product(sh, dh, p, pe);
    const D sl = (((f - p) - pe) - sh * dl) / dh;

    // log m = 2 atanh(s) = 2 s + 2 s^3 (1/3 + s^2/5 + ... + s^26/29).
    const D z = sh * sh;
    D series = zero + 2.0 / 29.0;
    series = 2.0 / 27.0 + z * series;
    series = 2.0 / 25.0 + z * series;
    series = 2.0 / 23.0 + z * series;
    series = 2.0 / 21.0 + z * series;
    series = 2.0 / 19.0 + z * series;
    series = 2.0 / 17.0 + z * series;
    series = 2.0 / 15.0 + z * series;
    series = 2.0 / 13.0 + z * series;
    series = 2.0 / 11.0 + z * series;
    series = 2.0 / 9.0 + z * series;
    series = 2.0 / 7.0 + z * series;
    series = 2.0 / 5.0 + z * series;
    series = 2.0 / 3.0 + z * series;
    const D cubic = sh * z * series;

    // log x = k ln 2 + log m as lh + ll.
    D lh, e1;
    two_sum(k * ln2_hi, sh * 2.0, lh, e1);
    D ll = e1 + (k * ln2_lo + (sl * 2.0 + cubic));
    fast_two_sum(lh, ll, lh, ll);

    // t = y log x as th + tl.
    D th, te;
    two_product(zero + y, lh, th, te);
    const D tl = te + ll * y;

    // exp t = 2^n exp(r), r = t - n ln 2 as rh + rl, |r| <= ln 2 / 2 and a hair.
    const D shifted = th * inverse_ln2 + round_shifter;
    const D n = shifted - round_shifter;
    D rh, rl;
    two_sum(th - n * ln2_hi, tl - n * ln2_lo, rh, rl);
    // exp(rh + rl) = 1 + rh + rh^2 / 2 + rh^3 (1/6 + rh / 24 + ... + rh^11 / 14!) + rl exp(rh),
    // the first three terms kept exact as pairs and summed from the smallest, so only the final
    // rounding is left of any size.
    D poly = zero + 1.0 / 87178291200.0;  // 1 / 14!
    poly = 1.0 / 6227020800.0 + rh * poly;
    poly = 1.0 / 479001600.0 + rh * poly;
    poly = 1.0 / 39916800.0 + rh * poly;
    poly = 1.0 / 3628800.0 + rh * poly;
    poly = 1.0 / 362880.0 + rh * poly;
    poly = 1.0 / 40320.0 + rh * poly;
    poly = 1.0 / 5040.0 + rh * poly;
    poly = 1.0 / 720.0 + rh * poly;
    poly = 1.0 / 120.0 + rh * poly;
    poly = 1.0 / 24.0 + rh * poly;
    poly = 1.0 / 6.0 + rh * poly;
    D square, square_e;
    two_product(rh, rh, square, square_e);
    const D half_h = square * 0.5;  // exact
    const D half_l = square_e * 0.5;
    const D rest = (square * rh) * poly + rl * (rh + 1.0);
    D one_h, one_l;
    fast_two_sum(zero + 1.0, rh, one_h, one_l);
    D sum_h, sum_l;
    fast_two_sum(one_h, half_h, sum_h, sum_l);
    const D power = sum_h + (sum_l + (one_l + (half_l + rest)));
    // 2^n from n's bits, in unsigned arithmetic, so that a lane outside the domain wraps
    // rather than overflows.
    using Unsigned = typename L::Unsigned;
    const Unsigned n_bits =
        Unsigned(L::bits(shifted)) - Unsigned(L::bits(zero + round_shifter)) + 1023u;
    const D scale = L::value(Int(n_bits << 52));

    inside = (x >= DBL_MIN) & (x <= DBL_MAX) & (th > -exponent_limit) & (th < exponent_limit);
    return power * scale;
}

// x to the power y in plain double arithmetic, within about 2^-44 of it (relative) while
// |y log x| <= 100: not the last bits of the power, but enough to tell, nearly always, which
// float the exact power rounds to (decides_float, below), for well under half the operations of
// power_lanes. The steps are power_lanes' without the pairs:
//   - log x = k ln 2 + 2 s (1 + s^2/3 + ... + s^16/17), s = (m - 1) / (m + 1) with m in
//     (sqrt(1/2), sqrt(2)]: |s| <= 0.1716, so the series' remainder is below 2^-51; the
//     division and the sums add a few units of 2^-53 of log x.
//   - t = y log x: its error is a few units of 2^-53 of |t| (about 2^-45 at |t| = 100), and an
//     error e in t is a relative error e in the power.
//   - exp t = 2^n exp(r), |r| <= ln 2 / 2 and a hair, exp r by its series to r^12 / 12!
//     (remainder below 2^-52), 2^n exact.
// Both series are summed in Estrin's grouping rather than Horner's: short chains of dependent
// operations that the processor runs side by side, twice as fast here, their roundings as
// small.
// Lanes outside the domain (x not a positive normal double, |t| at 700 or beyond) hold 0, which
// decides no float.
template <class D>
QV_POWER_INLINE D power_estimate_lanes(D x, double y)
{
    using L = Lanes<D>;
    using Int = typename L::Int;
    const D zero{};

    const Int xb = L::bits(x);
    D k = L::value(((xb >> 52) & 0x7ff) | 0x4330000000000000LL) - (0x1p52 + 1023.0);
    D m = L::value((xb & 0x000fffffffffffffLL) | 0x3ff0000000000000LL);
    const auto high = m > sqrt2;
    m = L::select(high, m * 0.5, m);
    k = L::select(high, k + 1.0, k);

    const D s = (m - 1.0) / (m + 1.0);
    const D z = s * s;
    const D z2 = z * z;
    const D z4 = z2 * z2;
    // The series in Estrin's grouping: short chains the processor runs side by side.
    const D first = (2.0 / 3.0 + z * (2.0 / 5.0)) + z2 * (2.0 / 7.0 + z * (2.0 / 9.0));
    const D second = (2.0 / 11.0 + z * (2.0 / 13.0)) + z2 * (2.0 / 15.0 + z * (2.0 / 17.0));
    const D series = first + z4 * second;
    const D log_m = s * 2.0 + (s * z) * series;
    const D t = y * (k * ln2_hi + (k * ln2_lo + log_m));

    const D shifted = t * inverse_ln2 + round_shifter;
    const D n = shifted - round_shifter;
    const D r = (t - n * ln2_hi) - n * ln2_lo;
    const D r2 = r * r;
    const D r4 = r2 * r2;
    const D e0 = (1.0 + r) + r2 * (0.5 + r * (1.0 / 6.0));
    const D e1 = (1.0 / 24.0 + r * (1.0 / 120.0)) + r2 * (1.0 / 720.0 + r * (1.0 / 5040.0));
    const D e2 = (1.0 / 40320.0 + r * (1.0 / 362880.0)) +
                 r2 * (1.0 / 3628800.0 + r * (1.0 / 39916800.0)) + r4 * (1.0 / 479001600.0);
    const D poly = e0 + r4 * (e1 + r4 * e2);
    using Unsigned = typename L::Unsigned;
    const Unsigned n_bits =
        Unsigned(L::bits(shifted)) - Unsigned(L::bits(zero + round_shifter)) + 1023u;
    const D scale = L::value(Int(n_bits << 52));

    const auto inside = (x >= DBL_MIN) & (x <= DBL_MAX) & (t > -700.0) & (t < 700.0);
    return L::select(inside, poly * scale, zero);
}

// A double's bits below a float's precision (52 - 23 of them), and the pattern among them that
// lies exactly halfway between two floats.
constexpr std::int64_t below_float_bits = (std::int64_t(1) << 29) - 1;
constexpr std::int64_t float_halfway = std::int64_t(1) << 28;
// How near halfway, in units in the last place of the estimate, a power estimate must come to
// leave the float undecided: 2^16 units are at least 2^-37 of the power, 2^7 times the
// estimate's error and far beyond the library pow's one unit, so outside the window the exact
// power, the library's and the estimate all round to one float. About one estimate in 4000
// falls inside.
constexpr std::int64_t float_boundary_window = std::int64_t(1) << 16;

// The lanes whose estimate p (power_estimate_lanes) gives the float of the exact power, (float)p:
// p is a normal float's magnitude (neither a float denormal, whose rounding lies elsewhere in
// the bits, nor near the overflow to infinity; an estimate outside its domain is 0) and not
// within the window of a halfway pattern. Away from halfway a float's exact value is no
// boundary: a double a few units either side of it rounds to it.
template <class D>
QV_POWER_INLINE auto decides_float(D p)
{
    using L = Lanes<D>;
    const auto offset = (L::bits(p) & below_float_bits) - float_halfway;
    return (p >= 0x1p-125) & (p < 0x1p127) &
           ((offset > float_boundary_window) | (offset < -float_boundary_window));
}

// rec709_decode of the values in D, rounded to float where the estimate decides it, and the
// mask of the lanes on the power branch it leaves open.
template <class D, class F>
QV_POWER_INLINE F decode_to_float_lanes(D v, typename Lanes<D>::Int& open)
{
    using L = Lanes<D>;
    const D power = power_estimate_lanes((v + rec709_offset) * rec709_inverse_gain,
                                         rec709_inverse_exponent);
    const auto on_power_branch = v > rec709_encoded_threshold;
    open = on_power_branch & ~decides_float(power);
    return L::narrow(L::select(on_power_branch, power, v * rec709_inverse_slope));
}

#if QV_POWER_VECTORS
// Lists the open lanes of two groups of lanes, the first at `base` of the span, in `open` after
// the `opened` already there. Rarely any lane: all are tested at once first.
QV_POWER_INLINE void list_open_lanes(MaskLanes open_a, MaskLanes open_b, int base, int* open,
                                     int& opened)
{
    const MaskLanes either = open_a | open_b;
    std::int64_t any[vector_lanes];
    std::memcpy(any, &either, sizeof any);
    if ((any[0] | any[1] | any[2] | any[3]) == 0)
        return;
    for (int lane = 0; lane < vector_lanes; ++lane) {
        if (open_a[lane] != 0)
            open[opened++] = base + lane;
    }
    for (int lane = 0; lane < vector_lanes; ++lane) {
        if (open_b[lane] != 0)
            open[opened++] = base + vector_lanes + lane;
    }
}
#endif

// The decode's power from tables, for rec709_decode_span_to_float: x to the power y (the decode's
// 1/0.45) within 2^-40 of it (relative) for x on the decode's power branch while the power stays
// below 2^127, in about half the operations of power_estimate_lanes and without its division.
// Written in units of u = y N log2 x, N = 64, so that the power is 2^(u / N):
//   - x = 2^k m, m in [1, 2); the top seven bits of m's fraction pick a cell of width 1/128 with
//     centre c and c' = 1 / inverse_centre (inverse_centre the double nearest 1 / c); then
//     r = m x inverse_centre - 1 (|r| <= 0.0039, the product's rounding at most 2^-53) and
//     u = k y N + (s log c' + s log1p(r)), s = y N / ln 2, log1p(r) = r - r^2/2 + r^3/3 - r^4/4
//     (what it leaves out, s r^5 / 5, is at most 2^-34.7 of u's units).
//   - u = j + f, j the nearest integer (f exact, |f| <= 1/2), j = 64 q + i with i in [0, 64):
//     the power is 2^q 2^(i/64) 2^(f/64), 2^(f/64) = exp(f ln 2 / 64) by its series to the fourth
//     power (leaving out 2^-44.5 of it), 2^(i/64) from a table, 2^q added to the exponent.
// An error e in u is a relative error of e ln 2 / 64 in the power; the log's series leaves
// 2^-41.2, the exp's 2^-44.5, and the roundings of u (within 2^-53 |u| each, |u| < 2^13) and of
// the tables and the rest of the steps under 2^-44 together: within 2^-40 in all (2^-41.05 at
// most over every float input of the three depths' scales).
// The tables are filled once from the maths library's log and exp2 (within a unit in the last
// place each); other values of them would change the estimate within its bound, never a float
// it decides (away_from_float_halfway).
constexpr int decode_log_cells = 128;  // cells of m in [1, 2)
constexpr int decode_log_cell_bits = 7;
constexpr int decode_exp_cells = 64;  // N
constexpr int decode_exp_cell_bits = 6;
// y N, exact (N a power of two), and s = y N / ln 2.
constexpr double decode_power_units = rec709_inverse_exponent * decode_exp_cells;
constexpr double decode_log_scale = decode_power_units * inverse_ln2;
// The series of 2^(f / 64) - 1 = a f + (a f)^2 / 2 + ..., a = ln 2 / 64: a, a^2 / 2, a^3 / 6,
// a^4 / 24.
constexpr double decode_exp_step = 0x1.62e42fefa39efp-1 / decode_exp_cells;
constexpr double decode_exp_terms[4] = {
    decode_exp_step, decode_exp_step * decode_exp_step / 2.0,
    decode_exp_step * decode_exp_step * decode_exp_step / 6.0,
    decode_exp_step * decode_exp_step * decode_exp_step * decode_exp_step / 24.0};
// Where the estimate decides: u below 127 x 64, the power below 2^127.
constexpr double decode_units_limit = 127.0 * decode_exp_cells;

struct DecodeTables {
    double inverse_centre[decode_log_cells];
    double scaled_log_centre[decode_log_cells];  // s log(1 / inverse_centre)
    double exp2_step[decode_exp_cells];          // 2^(i / 64)
};

const DecodeTables& decode_tables()
{
    static const DecodeTables tables = [] {
        DecodeTables t{};
        for (int i = 0; i < decode_log_cells; ++i) {
            const double centre = 1.0 + (i + 0.5) / decode_log_cells;
            t.inverse_centre[i] = 1.0 / centre;
            t.scaled_log_centre[i] = -(decode_log_scale * std::log(t.inverse_centre[i]));
        }
        for (int i = 0; i < decode_exp_cells; ++i)
            t.exp2_step[i] = std::exp2(double(i) / decode_exp_cells);
        return t;
    }();
    return tables;
}

// Table reads of one lane each: plain loads (any build), or in the AVX2 build one gather
// instruction for four lanes (GatheredTableReads, only ever inlined there). The gather is written
// as the instruction itself: the intrinsic would have to be inlined into the templates above the
// AVX2 function, which the compiler builds for the baseline first and refuses.
struct PlainTableReads {
    static QV_POWER_INLINE double read(const double* table, std::int64_t i) { return table[i]; }
#if QV_POWER_VECTORS
    static QV_POWER_INLINE DoubleLanes read(const double* table, MaskLanes i)
    {
        return DoubleLanes{table[i[0]], table[i[1]], table[i[2]], table[i[3]]};
    }
#endif
};

#if QV_POWER_VECTORS && defined(__x86_64__)
#define QV_POWER_GATHERS 1
struct GatheredTableReads {
    static QV_POWER_INLINE double read(const double* table, std::int64_t i) { return table[i]; }
    static QV_POWER_INLINE DoubleLanes read(const double* table, MaskLanes i)
    {
        // Every lane read (the mask all ones, which the instruction clears); the result, the
        // indices and the mask in three different registers, as the instruction requires. The
        // result register is zeroed first: the instruction keeps the lanes the mask leaves out,
        // so it would otherwise wait for whatever that register held.
        DoubleLanes out = {};
        MaskLanes mask = {-1, -1, -1, -1};
        asm("vgatherqpd %1, (%3, %2, 8), %0" : "+&x"(out), "+&x"(mask) : "x"(i), "r"(table));
        return out;
    }
};
#endif

// The decode's power of x as described above, in every lane, for x on the decode's power branch
// (above 0.16, or infinite), and the mask of the lanes where it holds: u below 127 x 64, so the
// power below 2^127 (a power of an infinite x, whatever its lanes hold, falls outside).
template <class D, class Reads>
QV_POWER_INLINE D decode_power_table_lanes(D x, const DecodeTables& t,
                                           typename Lanes<D>::Int& inside)
{
    using L = Lanes<D>;
    using Int = typename L::Int;
    using Unsigned = typename L::Unsigned;
    const D zero{};

    // Shifts of the bits as unsigned: AVX2 has no arithmetic shift of 64-bit lanes.
    const Unsigned xb = Unsigned(L::bits(x));
    const D k = L::value(Int(((xb >> 52) & 0x7ffu) | 0x4330000000000000u)) - (0x1p52 + 1023.0);
    const D m = L::value(Int((xb & 0x000fffffffffffffu) | 0x3ff0000000000000u));
    const Int cell = Int((xb >> (52 - decode_log_cell_bits)) & (decode_log_cells - 1u));
    const D r = m * Reads::read(t.inverse_centre, cell) - 1.0;
    // Both series in Estrin's grouping, as in power_estimate_lanes.
    const D r2 = r * r;
    const D series = (r * (-decode_log_scale / 2.0) + decode_log_scale) +
                     r2 * (r * (-decode_log_scale / 4.0) + decode_log_scale / 3.0);
    const D u = k * decode_power_units + (Reads::read(t.scaled_log_centre, cell) + series * r);

    const D shifted = u + round_shifter;
    const D f = u - (shifted - round_shifter);
    const D f2 = f * f;
    const D exp_series = (f * decode_exp_terms[1] + decode_exp_terms[0]) +
                         f2 * (f * decode_exp_terms[3] + decode_exp_terms[2]);
    const Unsigned j = Unsigned(L::bits(shifted)) - Unsigned(L::bits(zero + round_shifter));
    const Unsigned step = j & std::uint64_t(decode_exp_cells - 1);
    const D fraction = Reads::read(t.exp2_step, Int(step));
    // 2^q with q = (j - step) / 64, added to the exponent of 2^(step / 64) in [1, 2).
    const D scale = L::value(Int(Unsigned(L::bits(fraction)) +
                                 ((j - step) << (52 - decode_exp_cell_bits))));
    inside = u < decode_units_limit;
    return scale + scale * (f * exp_series);
}

// Whether p, a power within the normal floats, lies outside the window around a float's halfway
// pattern (as decides_float, for powers known to be in range): its bits below the float's
// precision, moved by the window less halfway, are then above twice the window (a pattern below
// halfway wraps around to the top).
template <class D>
QV_POWER_INLINE auto away_from_float_halfway(D p)
{
    using L = Lanes<D>;
    return ((L::bits(p) + (float_boundary_window - float_halfway)) & below_float_bits) >
           2 * float_boundary_window;
}

// rec709_decode of the values in D with the table power, rounded to float where it decides it,
// and the mask of the lanes on the power branch it leaves open.
template <class D, class F, class Reads>
QV_POWER_INLINE F decode_table_float_lanes(D v, const DecodeTables& t,
                                           typename Lanes<D>::Int& open)
{
    using L = Lanes<D>;
    typename L::Int inside;
    const D power = decode_power_table_lanes<D, Reads>((v + rec709_offset) * rec709_inverse_gain,
                                                       t, inside);
    const auto on_power_branch = v > rec709_encoded_threshold;
    open = on_power_branch & ~(inside & away_from_float_halfway(power));
    return L::narrow(L::select(on_power_branch, power, v * rec709_inverse_slope));
}

// out[i] = (float)rec709_decode_span(values[i]) from the table power; the places on the power
// branch it leaves open are listed in `open` (their out is not yet the decode's) and their number
// returned. Written once for both builds below.
template <class Reads>
QV_POWER_INLINE int decode_table_estimates(const double* values, float* out, int count,
                                           int* open)
{
    const DecodeTables& t = decode_tables();
    int opened = 0;
    int i = 0;
#if QV_POWER_VECTORS
    // The bits of the last value of the step before and its float, when the estimate decided it:
    // a step of values all equal to it (flat areas, bars, a channel constant along a row: often
    // most of a picture's values) takes that float without any power.
    std::int64_t last_bits = 0;
    float last_decoded = 0.0f;
    bool last_decided = false;
    // Two groups of lanes per step, as in pow_span_lanes: the values from `in` decoded to `to`,
    // listing the open ones by their place in the span, `base` on.
    const auto step = [&](const double* in, float* to, int base) __attribute__((always_inline)) {
        DoubleLanes a, b;
        std::memcpy(&a, in, sizeof a);
        std::memcpy(&b, in + vector_lanes, sizeof b);
        const MaskLanes same = ((MaskLanes)a == last_bits) & ((MaskLanes)b == last_bits);
        if (last_decided && (same[0] & same[1] & same[2] & same[3]) != 0) {
            for (int k = 0; k < 2 * vector_lanes; ++k)
                to[k] = last_decoded;
            return;
        }
        MaskLanes open_a, open_b;
        const FloatLanes decoded_a =
            decode_table_float_lanes<DoubleLanes, FloatLanes, Reads>(a, t, open_a);
        const FloatLanes decoded_b =
            decode_table_float_lanes<DoubleLanes, FloatLanes, Reads>(b, t, open_b);
        std::memcpy(to, &decoded_a, sizeof decoded_a);
        std::memcpy(to + vector_lanes, &decoded_b, sizeof decoded_b);
        last_bits = ((MaskLanes)b)[vector_lanes - 1];
        last_decoded = decoded_b[vector_lanes - 1];
        last_decided = open_b[vector_lanes - 1] == 0;
        list_open_lanes(open_a, open_b, base, open, opened);
    };
    for (; i + 2 * vector_lanes <= count; i += 2 * vector_lanes)
        step(values + i, out + i, i);
    // The last few values in one step, padded with 0 (the linear branch, never open): one value
    // alone would be one long chain of dependent operations.
    if (i < count) {
        const int rest = count - i;
        double padded[2 * vector_lanes] = {};
        float decoded[2 * vector_lanes];
        for (int k = 0; k < rest; ++k)
            padded[k] = values[i + k];
        step(padded, decoded, i);
        for (int k = 0; k < rest; ++k)
            out[i + k] = decoded[k];
        i = count;
    }
#endif
    for (; i < count; ++i) {
        std::int64_t open_one = 0;
        out[i] = decode_table_float_lanes<double, float, Reads>(values[i], t, open_one);
        open[opened] = i;
        opened += open_one != 0 ? 1 : 0;
    }
    return opened;
}

int decode_table_estimates_plain(const double* values, float* out, int count, int* open)
{
    return decode_table_estimates<PlainTableReads>(values, out, count, open);
}

#if QV_POWER_GATHERS
__attribute__((target("avx2"))) int decode_table_estimates_gathered(const double* values,
                                                                      float* out, int count,
                                                                      int* open)
{
    return decode_table_estimates<GatheredTableReads>(values, out, count, open);
}
#endif

// The build for this processor, asked once.
int decode_table_estimates_here(const double* values, float* out, int count, int* open)
{
#if QV_POWER_GATHERS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2)
        return decode_table_estimates_gathered(values, out, count, open);
#endif
    return decode_table_estimates_plain(values, out, count, open);
}

double power_one(double x, double y)
{
    std::int64_t inside = 0;
    const double power = power_lanes(x, y, inside);
    return inside ? power : std::pow(x, y);
}

}  // namespace

// The span loop, with external linkage for target_clones' resolver.
namespace power_span_detail {

// The AVX2 build is picked by a resolver that runs while the program is being loaded, before
// ThreadSanitizer's runtime is ready for instrumented code; a ThreadSanitizer build keeps the
// baseline one (the same bits).
#if QV_POWER_VECTORS && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void pow_span_lanes(const double* x, double* out, int count, double y)
{
    int i = 0;
#if QV_POWER_VECTORS
    // Two groups of lanes per step: each is one long chain of dependent operations, and two
    // side by side keep the processor's units busy while either waits.
    for (; i + 2 * vector_lanes <= count; i += 2 * vector_lanes) {
        DoubleLanes a, b;
        std::memcpy(&a, x + i, sizeof a);
        std::memcpy(&b, x + i + vector_lanes, sizeof b);
        MaskLanes inside_a, inside_b;
        DoubleLanes power_a = power_lanes(a, y, inside_a);
        DoubleLanes power_b = power_lanes(b, y, inside_b);
        for (int lane = 0; lane < vector_lanes; ++lane) {
            if (!inside_a[lane])
                power_a[lane] = std::pow(a[lane], y);
            if (!inside_b[lane])
                power_b[lane] = std::pow(b[lane], y);
        }
        std::memcpy(out + i, &power_a, sizeof power_a);
        std::memcpy(out + i + vector_lanes, &power_b, sizeof power_b);
    }
    for (; i + vector_lanes <= count; i += vector_lanes) {
        DoubleLanes v;
        std::memcpy(&v, x + i, sizeof v);
        MaskLanes inside;
        DoubleLanes power = power_lanes(v, y, inside);
        for (int lane = 0; lane < vector_lanes; ++lane)
            if (!inside[lane])
                power[lane] = std::pow(v[lane], y);
        std::memcpy(out + i, &power, sizeof power);
    }
#endif
    for (; i < count; ++i)
        out[i] = power_one(x[i], y);
}


// out[i] = (float)rec709_decode(values[i]) from the power's estimate; the places on the power
// branch whose float the estimate leaves open are listed in `open` (their out is not yet the
// decode's), and their number returned.
#if QV_POWER_VECTORS && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
int decode_to_float_estimates(const double* values, float* out, int count, int* open)
{
    int opened = 0;
    int i = 0;
#if QV_POWER_VECTORS
    // Two groups of lanes per step, as in pow_span_lanes.
    for (; i + 2 * vector_lanes <= count; i += 2 * vector_lanes) {
        DoubleLanes a, b;
        std::memcpy(&a, values + i, sizeof a);
        std::memcpy(&b, values + i + vector_lanes, sizeof b);
        // The dark parts of a picture, wholly on the linear branch, take no power.
        const MaskLanes powered = (a > rec709_encoded_threshold) | (b > rec709_encoded_threshold);
        std::int64_t powered_lanes[vector_lanes];
        std::memcpy(powered_lanes, &powered, sizeof powered_lanes);
        if ((powered_lanes[0] | powered_lanes[1] | powered_lanes[2] | powered_lanes[3]) == 0) {
            const FloatLanes linear_a = Lanes<DoubleLanes>::narrow(a * rec709_inverse_slope);
            const FloatLanes linear_b = Lanes<DoubleLanes>::narrow(b * rec709_inverse_slope);
            std::memcpy(out + i, &linear_a, sizeof linear_a);
            std::memcpy(out + i + vector_lanes, &linear_b, sizeof linear_b);
            continue;
        }
        MaskLanes open_a, open_b;
        const FloatLanes decoded_a = decode_to_float_lanes<DoubleLanes, FloatLanes>(a, open_a);
        const FloatLanes decoded_b = decode_to_float_lanes<DoubleLanes, FloatLanes>(b, open_b);
        std::memcpy(out + i, &decoded_a, sizeof decoded_a);
        std::memcpy(out + i + vector_lanes, &decoded_b, sizeof decoded_b);
        list_open_lanes(open_a, open_b, i, open, opened);
    }
    // The last few values in one group, padded with 0 (the linear branch): one value alone is
    // one long chain of dependent operations, several times slower than a group.
    if (i < count) {
        const int rest = count - i;
        double padded[2 * vector_lanes] = {};
        for (int k = 0; k < rest; ++k)
            padded[k] = values[i + k];
        float decoded[2 * vector_lanes];
        int padded_open[2 * vector_lanes];
        const int padded_opened = decode_to_float_estimates(padded, decoded, 2 * vector_lanes,
                                                            padded_open);
        for (int k = 0; k < rest; ++k)
            out[i + k] = decoded[k];
        for (int j = 0; j < padded_opened; ++j)
            open[opened++] = i + padded_open[j];
        i = count;
    }
#endif
    for (; i < count; ++i) {
        std::int64_t open_one = 0;
        out[i] = decode_to_float_lanes<double, float>(values[i], open_one);
        open[opened] = i;
        opened += open_one != 0 ? 1 : 0;
    }
    return opened;
}

}  // namespace power_span_detail

// Raises to the power y the values of x[0 .. count) that picked(v) chooses, 64 at a time, and
// hands each power to powered(i, power); every other place first goes to other(i), so that out
// may be x. A span wholly picked (a lit part of a picture, the common case) is raised where it
// stands; otherwise only the picked values are raised, packed side by side (a value's power has
// the same bits wherever it stands in a span), packed without a branch, as picked and other
// values alternate unpredictably in a textured picture.
namespace {

template <class Picked, class Other, class Powered>
void raise_picked(const double* x, int count, double y, Picked picked, Other other,
                  Powered powered)
{
    constexpr int chunk = 64;
    double powers[chunk];
    int taken[chunk];
    for (int first = 0; first < count; first += chunk) {
        const int n = count - first < chunk ? count - first : chunk;
        int m = 0;
        for (int k = 0; k < n; ++k)
            m += picked(x[first + k]) ? 1 : 0;
        if (m == n) {
            power_span_detail::pow_span_lanes(x + first, powers, n, y);
            for (int k = 0; k < n; ++k)
                powered(first + k, powers[k]);
            continue;
        }
        m = 0;
        for (int k = 0; k < n; ++k) {
            const double v = x[first + k];
            powers[m] = v;
            taken[m] = k;
            m += picked(v) ? 1 : 0;
        }
        power_span_detail::pow_span_lanes(powers, powers, m, y);
        for (int k = 0; k < n; ++k)
            other(first + k);
        for (int j = 0; j < m; ++j)
            powered(first + taken[j], powers[j]);
    }
}

}  // namespace

void pow_span(const double* x, double* out, int count, double y)
{
    if (!(y > 0)) {
        power_span_detail::pow_span_lanes(x, out, count, y);
        return;
    }
    // +0 to a positive power is +0 (std::pow's result for every such power), and +0 is the black
    // of an effect image, often most of a frame: only the other values are raised.
    raise_picked(
        x, count, y, [](double v) { return Lanes<double>::bits(v) != 0; },
        [out](int i) { out[i] = 0.0; }, [out](int i, double power) { out[i] = power; });
}

void rec709_encode_span(const double* values, double* out, int count)
{
    // The dark parts of a picture, on the linear branch (NaN included), cost no power at all. No
    // value on the power branch is +0: pow_span's packing has nothing to take out.
    raise_picked(
        values, count, rec709_exponent,
        [](double v) { return v >= rec709_linear_threshold; },
        [values, out](int i) { out[i] = values[i] * rec709_linear_slope; },
        [out](int i, double power) { out[i] = power * rec709_gain - rec709_offset; });
}

void rec709_decode_span(const double* values, double* out, int count)
{
    constexpr int chunk = 64;
    double powers[chunk];
    for (int first = 0; first < count; first += chunk) {
        const int n = count - first < chunk ? count - first : chunk;
        // As in the encode: values on the linear branch raise 1 instead.
        for (int k = 0; k < n; ++k) {
            const double v = values[first + k];
            powers[k] = v > rec709_encoded_threshold ? (v + rec709_offset) * rec709_inverse_gain
                                                     : 1.0;
        }
        pow_span(powers, powers, n, rec709_inverse_exponent);
        for (int k = 0; k < n; ++k) {
            const double v = values[first + k];
            out[first + k] = v > rec709_encoded_threshold ? powers[k] : v * rec709_inverse_slope;
        }
    }
}

namespace {

// out[i] = the float of rec709_decode of values[i], 256 at a time: estimates(v, f, n, open)
// stores the floats its estimate decides and lists the places of the others (on the power
// branch), whose float is that of power(x), x = (v + 0.099) x (1/1.099).
template <class Estimates, class Power>
void decode_to_float_in_chunks(const double* values, float* out, int count, Estimates estimates,
                               Power power)
{
    constexpr int chunk = 256;
    int open[chunk];
    for (int first = 0; first < count; first += chunk) {
        const int n = count - first < chunk ? count - first : chunk;
        const double* v = values + first;
        float* f = out + first;
        const int opened = estimates(v, f, n, open);
        for (int j = 0; j < opened; ++j) {
            const int k = open[j];
            f[k] = static_cast<float>(power((v[k] + rec709_offset) * rec709_inverse_gain));
        }
    }
}

}  // namespace

void rec709_decode_to_float_span(const double* values, float* out, int count)
{
    // The float the estimate leaves open is the library pow's own.
    decode_to_float_in_chunks(values, out, count, power_span_detail::decode_to_float_estimates,
                              [](double x) { return std::pow(x, rec709_inverse_exponent); });
}

void rec709_decode_span_to_float(const double* values, float* out, int count)
{
    // The float the estimate leaves open is pow_span's own.
    decode_to_float_in_chunks(values, out, count, decode_table_estimates_here,
                              [](double x) { return power_one(x, rec709_inverse_exponent); });
}
