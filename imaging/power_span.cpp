#include "imaging/power_span.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/rec709_transfer.h"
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

// The Rec. 709 decode's power x^(1/0.45) from tables, for rec709_decode_quick_span: within one
// unit in the last place of the exact power, as power_lanes, in well under half its operations.
//   - log2 x = k + log2 c + log2(1 + t): x = 2^k m with m in [1, 2), in one of 128 cells of
//     centre c = 1 + (j + 1/2) / 128 (m - c is exact, |m - c| <= 2^-8); t = (m - c) x (1/c),
//     its two roundings 2^-52 of t, so at most 2^-60; log2(1 + t) = t/ln 2 + t^2 (-1/2 + t/3
//     - ... + t^5/7)/ln 2, the rest below 2^-66; log2 c as a pair. k + log2 c + log2(1 + t) is
//     summed as a pair with exact two-sums, so log2 x is known as a pair within about 2^-59.
//   - u = y log2 x as a pair through an exact split product (y split once).
//   - 2^u = 2^e 2^(i/64) 2^(r/ln 2)... with n = 64 e + i the nearest integer to 64 u (so the
//     step u - n/64 is exact and at most 1/128), r = (u - n/64 + the pair's low part) ln 2,
//     |r| <= 0.0055; exp r - 1 by its series to r^6/720 (the rest below 2^-64), 2^(i/64) as a
//     pair, 2^e exact.
// The errors come to about 2^-58 of the result before its one rounding, so the power lies within
// 0.53 of a unit in the last place, and within one unit of the maths library's pow (itself
// within 0.52). Every table entry is the double nearest its value (a pair: the double nearest,
// and the double nearest the rest); every operation a plain IEEE double operation, so the bits
// are the same on every machine. The domain: x a positive normal double with |u| < 1000 (the
// result a normal double); other lanes hold anything and go to std::pow.
constexpr double reciprocal_of_cell[128] = {
    0x1.fe01fe01fe020p-1, 0x1.fa11caa01fa12p-1, 0x1.f6310aca0dbb5p-1, 0x1.f25f644230ab5p-1,
    0x1.ee9c7f8458e02p-1, 0x1.eae807aba01ebp-1, 0x1.e741aa59750e4p-1, 0x1.e3a9179dc1a73p-1,
    0x1.e01e01e01e01ep-1, 0x1.dca01dca01dcap-1, 0x1.d92f2231e7f8ap-1, 0x1.d5cac807572b2p-1,
    0x1.d272ca3fc5b1ap-1, 0x1.cf26e5c44bfc6p-1, 0x1.cbe6d9601cbe7p-1, 0x1.c8b265afb8a42p-1,
    0x1.c5894d10d4986p-1, 0x1.c26b5392ea01cp-1, 0x1.bf583ee868d8bp-1, 0x1.bc4fd65883e7bp-1,
    0x1.b951e2b18ff23p-1, 0x1.b65e2e3beee05p-1, 0x1.b37484ad806cep-1, 0x1.b094b31d922a4p-1,
    0x1.adbe87f94905ep-1, 0x1.aaf1d2f87ebfdp-1, 0x1.a82e65130e159p-1, 0x1.a574107688a4ap-1,
    0x1.a2c2a87c51ca0p-1, 0x1.a01a01a01a01ap-1, 0x1.9d79f176b682dp-1, 0x1.9ae24ea5510dap-1,
    0x1.9852f0d8ec0ffp-1, 0x1.95cbb0be377aep-1, 0x1.934c67f9b2ce6p-1, 0x1.90d4f120190d5p-1,
    0x1.8e6527af1373fp-1, 0x1.8bfce8062ff3ap-1, 0x1.899c0f601899cp-1, 0x1.87427bcc092b9p-1,
    0x1.84f00c2780614p-1, 0x1.82a4a0182a4a0p-1, 0x1.8060180601806p-1, 0x1.7e225515a4f1dp-1,
    0x1.7beb3922e017cp-1, 0x1.79baa6bb6398bp-1, 0x1.77908119ac60dp-1, 0x1.756cac201756dp-1,
    0x1.734f0c541fe8dp-1, 0x1.713786d9c7c09p-1, 0x1.6f26016f26017p-1, 0x1.6d1a62681c861p-1,
    0x1.6b1490aa31a3dp-1, 0x1.691473a88d0c0p-1, 0x1.6719f3601671ap-1, 0x1.6524f853b4aa3p-1,
    0x1.63356b88ac0dep-1, 0x1.614b36831ae94p-1, 0x1.5f66434292dfcp-1, 0x1.5d867c3ece2a5p-1,
    0x1.5babcc647fa91p-1, 0x1.59d61f123ccaap-1, 0x1.5805601580560p-1, 0x1.56397ba7c52e2p-1,
    0x1.54725e6bb82fep-1, 0x1.52aff56a8054bp-1, 0x1.50f22e111c4c5p-1, 0x1.4f38f62dd4c9bp-1,
    0x1.4d843bedc2c4cp-1, 0x1.4bd3edda68fe1p-1, 0x1.4a27fad76014ap-1, 0x1.4880522014880p-1,
    0x1.46dce34596066p-1, 0x1.453d9e2c776cap-1, 0x1.43a2730abee4dp-1, 0x1.420b5265e5951p-1,
    0x1.40782d10e6566p-1, 0x1.3ee8f42a5af07p-1, 0x1.3d5d991aa75c6p-1, 0x1.3bd60d9232955p-1,
    0x1.3a524387ac822p-1, 0x1.38d22d366088ep-1, 0x1.3755bd1c945eep-1, 0x1.35dce5f9f2af8p-1,
    0x1.34679ace01346p-1, 0x1.32f5ced6a1dfap-1, 0x1.3187758e9ebb6p-1, 0x1.301c82ac40260p-1,
    0x1.2eb4ea1fed14bp-1, 0x1.2d50a012d50a0p-1, 0x1.2bef98e5a3711p-1, 0x1.2a91c92f3c105p-1,
    0x1.293725bb804a5p-1, 0x1.27dfa38a1ce4dp-1, 0x1.268b37cd60127p-1, 0x1.2539d7e9177b2p-1,
    0x1.23eb79717605bp-1, 0x1.22a0122a0122ap-1, 0x1.21579804855e6p-1, 0x1.2012012012012p-1,
    0x1.1ecf43c7fb84cp-1, 0x1.1d8f5672e4abdp-1, 0x1.1c522fc1ce059p-1, 0x1.1b17c67f2bae3p-1,
    0x1.19e0119e0119ep-1, 0x1.18ab083902bdbp-1, 0x1.1778a191bd684p-1, 0x1.1648d50fc3201p-1,
    0x1.151b9a3fdd5c9p-1, 0x1.13f0e8d344724p-1, 0x1.12c8b89edc0acp-1, 0x1.11a3019a74826p-1,
    0x1.107fbbe011080p-1, 0x1.0f5edfab325a2p-1, 0x1.0e40655826011p-1, 0x1.0d24456359e3ap-1,
    0x1.0c0a7868b4171p-1, 0x1.0af2f722eecb5p-1, 0x1.09ddba6af8360p-1, 0x1.08cabb37565e2p-1,
    0x1.07b9f29b8eae2p-1, 0x1.06ab59c7912fbp-1, 0x1.059eea0727586p-1, 0x1.04949cc1664c5p-1,
    0x1.038c6b78247fcp-1, 0x1.02864fc7729e9p-1, 0x1.0182436517a37p-1, 0x1.0080402010080p-1,
};
constexpr double log2_of_cell_high[128] = {
    0x1.709c46d7aac77p-8, 0x1.1363117a97b0cp-6, 0x1.c9363ba850f86p-6, 0x1.3ed3094685a26p-5,
    0x1.985bfc3495194p-5, 0x1.f1389833253a0p-5, 0x1.24b5b7e135a3dp-4, 0x1.507b836033bb7p-4,
    0x1.7beee96b8a281p-4, 0x1.a7111df348494p-4, 0x1.d1e34e35b82dap-4, 0x1.fc66a0f0b00a5p-4,
    0x1.134e1b489062ep-3, 0x1.284294b07a640p-3, 0x1.3d1146d9a8a64p-3, 0x1.51bab907a5c8ap-3,
    0x1.663f6fac91316p-3, 0x1.7a9fec7d05ddfp-3, 0x1.8edcae8352b6cp-3, 0x1.a2f632320b86bp-3,
    0x1.b6ecf175f95e9p-3, 0x1.cac163c770dc9p-3, 0x1.de73fe3b1480fp-3, 0x1.f205339208f27p-3,
    0x1.02baba24d0664p-2, 0x1.0c62975542a8fp-2, 0x1.15fa676bb08ffp-2, 0x1.1f825f6d88e13p-2,
    0x1.28fab35b32683p-2, 0x1.32639636b2836p-2, 0x1.3bbd3a0a1dcfbp-2, 0x1.4507cfedd4fc4p-2,
    0x1.4e43880e8fb6ap-2, 0x1.577091b3378cbp-2, 0x1.608f1b42948aep-2, 0x1.699f5248cd4b8p-2,
    0x1.72a1637cbc183p-2, 0x1.7b957ac51aac4p-2, 0x1.847bc33d8618ep-2, 0x1.8d54673b5c372p-2,
    0x1.961f90527409cp-2, 0x1.9edd6759b25e0p-2, 0x1.a78e146f7bef4p-2, 0x1.b031befe06434p-2,
    0x1.b8c88dbf8867ap-2, 0x1.c152a6c24cae6p-2, 0x1.c9d02f6ca47b4p-2, 0x1.d2414c80bf27dp-2,
    0x1.daa6222064fb9p-2, 0x1.e2fed3d097298p-2, 0x1.eb4b847d15bcep-2, 0x1.f38c567bcc541p-2,
    0x1.fbc16b902680ap-2, 0x1.01f57277264e0p-1, 0x1.0604719f24eb2p-1, 0x1.0a0dc34f8e1fcp-1,
    0x1.0e117754d7c11p-1, 0x1.120f9d39e1807p-1, 0x1.160844495e006p-1, 0x1.19fb7b8f32421p-1,
    0x1.1de951d9cbba6p-1, 0x1.21d1d5bb6d59ap-1, 0x1.25b5158b73d04p-1, 0x1.29931f6791560p-1,
    0x1.2d6c013501380p-1, 0x1.313fc8a1b36f2p-1, 0x1.350e8325707d9p-1, 0x1.38d83e02f5d09p-1,
    0x1.3c9d06490ae12p-1, 0x1.405ce8d38f4bcp-1, 0x1.4417f24c82165p-1, 0x1.47ce2f2d02587p-1,
    0x1.4b7fabbe49795p-1, 0x1.4f2c741a9f33ep-1, 0x1.52d4942e47909p-1, 0x1.567817b86b02cp-1,
    0x1.5a170a4bf8d5cp-1, 0x1.5db177508413cp-1, 0x1.61476a031b109p-1, 0x1.64d8ed7719bf0p-1,
    0x1.68660c96f6f87p-1, 0x1.6beed2250cdaep-1, 0x1.6f7348bc5c618p-1, 0x1.72f37ad14c5b0p-1,
    0x1.766f72b263deep-1, 0x1.79e73a8900620p-1, 0x1.7d5adc5a078a4p-1, 0x1.80ca620694df9p-1,
    0x1.8435d54ca3774p-1, 0x1.879d3fc7b3b71p-1, 0x1.8b00aaf16d4a9p-1, 0x1.8e6020223d661p-1,
    0x1.91bba891f1709p-1, 0x1.95134d584e2e3p-1, 0x1.9867176da382fp-1, 0x1.9bb70fab5ce4dp-1,
    0x1.9f033ecc8e956p-1, 0x1.a24bad6e7fb77p-1, 0x1.a590641131564p-1, 0x1.a8d16b17e2745p-1,
    0x1.ac0ecac99133bp-1, 0x1.af488b51792d6p-1, 0x1.b27eb4bf8f08ap-1, 0x1.b5b14f08f9666p-1,
    0x1.b8e0620887309p-1, 0x1.bc0bf57f23606p-1, 0x1.bf341114464a7p-1, 0x1.c258bc5664829p-1,
    0x1.c579febb5b658p-1, 0x1.c897dfa0db58ep-1, 0x1.cbb2664ccfcf6p-1, 0x1.cec999edc5203p-1,
    0x1.d1dd819b4c3f1p-1, 0x1.d4ee24565c62bp-1, 0x1.d7fb8909b2a6cp-1, 0x1.db05b68a2fb65p-1,
    0x1.de0cb397338a4p-1, 0x1.e11086daf7496p-1, 0x1.e41136eae553dp-1, 0x1.e70eca47ef86fp-1,
    0x1.ea09475ee3c3ap-1, 0x1.ed00b488bec23p-1, 0x1.eff5180afd3e4p-1, 0x1.f2e67817eb845p-1,
    0x1.f5d4dacef36bep-1, 0x1.f8c0463ce8c69p-1, 0x1.fba8c05c544dfp-1, 0x1.fe8e4f15bd1a0p-1,
};
constexpr double log2_of_cell_low[128] = {
    0x1.2b66f4924be11p-62, 0x1.2ed069b244452p-60, 0x1.99ba03dc5d34fp-60, 0x1.013a5b81fc494p-60,
    0x1.82838ed43de84p-59, -0x1.78cbe51121a94p-59, -0x1.d974c32ba8269p-58, -0x1.58696424b2e96p-59,
    0x1.e20d7191aa1fap-59, -0x1.4bba7e1c43d2cp-60, 0x1.342ce3cc8f2f9p-58, -0x1.becb2e71abdc8p-58,
    -0x1.94b7dfe0d99a5p-64, -0x1.ca25d54d6f775p-57, -0x1.fe991e0a9b8d6p-60, 0x1.22c022616fdffp-57,
    0x1.f3314e0985116p-57, -0x1.d0364be23e873p-60, -0x1.28caf799ad993p-57, -0x1.ae3bd6c6d42f0p-58,
    0x1.afb63338bed1fp-57, -0x1.a4ecd69d3b872p-57, -0x1.e41bd8c32e1bep-59, 0x1.1dd4a99cc633bp-57,
    -0x1.13a17a4d60b08p-56, -0x1.6c13816f9f480p-56, 0x1.65f8e114f0719p-56, 0x1.5f43469fbe6eap-57,
    0x1.8c0e85a908be6p-56, -0x1.947070fc4aa84p-56, -0x1.a9f3c8bc9672ep-56, -0x1.aca97d800ce47p-56,
    -0x1.10a38f4e9157ep-60, -0x1.3be1f94c4fb1dp-56, -0x1.a43fc62b7e690p-56, 0x1.a3152150d2dbfp-56,
    -0x1.af2c99ad757fep-56, 0x1.5d8dbf4fb7319p-56, -0x1.c1fb5888d7850p-57, -0x1.530bdb6949302p-56,
    -0x1.cc298a148e6cap-56, -0x1.dc938c18e544dp-56, 0x1.4a0816a5c2512p-56, 0x1.99805b0aec3bbp-56,
    -0x1.a3288a7d1dafcp-56, -0x1.fed1ada5a6bddp-57, -0x1.6401c2e2bc1efp-57, 0x1.4856fb52a53d2p-56,
    0x1.274a5715611b7p-62, 0x1.be44aae7442abp-59, 0x1.4f9727980f5edp-56, -0x1.780e41697a095p-57,
    0x1.1d46ccc53c278p-57, -0x1.b9a81085cd3b3p-58, 0x1.f4c8f8f9cbfe1p-56, -0x1.ff93949a1897dp-56,
    0x1.3aeabca24fd25p-57, 0x1.6a568b022e9a3p-56, 0x1.e2b378ff59cbbp-59, 0x1.c5870d5300d56p-55,
    0x1.87a4c86c71df7p-57, 0x1.8a87a168550fep-56, 0x1.5a1a3404623d3p-55, 0x1.47cf67745e2ccp-55,
    0x1.92a538a2f1500p-55, 0x1.cf91d2080a35bp-56, -0x1.793366c239cadp-57, 0x1.40df0e173c574p-56,
    0x1.1660ad9487503p-56, -0x1.412d04e355531p-57, -0x1.493948d595ebap-55, -0x1.cbc6f17205b76p-57,
    0x1.f1619435888fcp-55, 0x1.dd41fc2e0412ap-55, 0x1.3bd26e1212a87p-55, 0x1.ec5e9afee0c2ep-55,
    0x1.5e341793e8e12p-56, 0x1.27091eadabdd1p-55, -0x1.98c46e4507175p-55, -0x1.9e103bfe17a5bp-55,
    0x1.bc5dc0ebe6308p-56, 0x1.7154f4085d044p-58, -0x1.65e03c3371af1p-55, -0x1.a3174c8d0586bp-56,
    -0x1.90ea4cc5a44e3p-56, -0x1.d99b6125b9d35p-56, 0x1.0108eeca6942bp-55, -0x1.b772eda08e4cfp-56,
    -0x1.20c627cf39e3cp-55, -0x1.066fdd7c237e4p-55, -0x1.e9372473abc66p-57, -0x1.e054ff3faffe7p-55,
    -0x1.2d352bea51e59p-55, 0x1.9d31e6ed6f7bdp-55, -0x1.eaca6bec18828p-55, -0x1.ef4d8cde612cdp-55,
    0x1.473343822008cp-55, -0x1.5467dfb655675p-55, 0x1.2f33f2bc45e61p-56, -0x1.351cd681ebc5fp-55,
    0x1.41e9e746a3ca8p-56, -0x1.5229c5a3c0540p-55, 0x1.1b5ac8d9739e0p-55, -0x1.979619fe2f08ap-57,
    0x1.d3a3b25b10722p-57, -0x1.b8ab2523466c2p-55, -0x1.0c82e120d1298p-55, -0x1.520905fbe21e4p-55,
    -0x1.76b34bb5c8821p-56, -0x1.e332768b5b445p-55, -0x1.44ca13eeb0b65p-55, -0x1.4ea44821c1dc2p-60,
    -0x1.b6c6e84bf8a61p-56, -0x1.349138aabb695p-55, 0x1.1e40a005e7a3ep-55, -0x1.610050fdb5741p-55,
    0x1.9a14f76496407p-55, 0x1.4f6466d232711p-56, 0x1.ae4fbb3826152p-57, -0x1.9d4083335acdbp-57,
    -0x1.1c62a2f6e13b0p-57, 0x1.5c3f1d5c0cfedp-55, -0x1.cd86625ad28f0p-56, 0x1.5845db3974294p-58,
    0x1.74377ccc2b250p-55, -0x1.c6b9205a73d33p-55, 0x1.fd753ff2f1485p-56, 0x1.2ecf122172db4p-56,
};
constexpr double power_of_step_high[64] = {
    0x1.0000000000000p+0, 0x1.02c9a3e778061p+0, 0x1.059b0d3158574p+0, 0x1.0874518759bc8p+0,
    0x1.0b5586cf9890fp+0, 0x1.0e3ec32d3d1a2p+0, 0x1.11301d0125b51p+0, 0x1.1429aaea92de0p+0,
    0x1.172b83c7d517bp+0, 0x1.1a35beb6fcb75p+0, 0x1.1d4873168b9aap+0, 0x1.2063b88628cd6p+0,
    0x1.2387a6e756238p+0, 0x1.26b4565e27cddp+0, 0x1.29e9df51fdee1p+0, 0x1.2d285a6e4030bp+0,
    0x1.306fe0a31b715p+0, 0x1.33c08b26416ffp+0, 0x1.371a7373aa9cbp+0, 0x1.3a7db34e59ff7p+0,
    0x1.3dea64c123422p+0, 0x1.4160a21f72e2ap+0, 0x1.44e086061892dp+0, 0x1.486a2b5c13cd0p+0,
    0x1.4bfdad5362a27p+0, 0x1.4f9b2769d2ca7p+0, 0x1.5342b569d4f82p+0, 0x1.56f4736b527dap+0,
    0x1.5ab07dd485429p+0, 0x1.5e76f15ad2148p+0, 0x1.6247eb03a5585p+0, 0x1.6623882552225p+0,
    0x1.6a09e667f3bcdp+0, 0x1.6dfb23c651a2fp+0, 0x1.71f75e8ec5f74p+0, 0x1.75feb564267c9p+0,
    0x1.7a11473eb0187p+0, 0x1.7e2f336cf4e62p+0, 0x1.82589994cce13p+0, 0x1.868d99b4492edp+0,
    0x1.8ace5422aa0dbp+0, 0x1.8f1ae99157736p+0, 0x1.93737b0cdc5e5p+0, 0x1.97d829fde4e50p+0,
    0x1.9c49182a3f090p+0, 0x1.a0c667b5de565p+0, 0x1.a5503b23e255dp+0, 0x1.a9e6b5579fdbfp+0,
    0x1.ae89f995ad3adp+0, 0x1.b33a2b84f15fbp+0, 0x1.b7f76f2fb5e47p+0, 0x1.bcc1e904bc1d2p+0,
    0x1.c199bdd85529cp+0, 0x1.c67f12e57d14bp+0, 0x1.cb720dcef9069p+0, 0x1.d072d4a07897cp+0,
    0x1.d5818dcfba487p+0, 0x1.da9e603db3285p+0, 0x1.dfc97337b9b5fp+0, 0x1.e502ee78b3ff6p+0,
    0x1.ea4afa2a490dap+0, 0x1.efa1bee615a27p+0, 0x1.f50765b6e4540p+0, 0x1.fa7c1819e90d8p+0,
};
constexpr double power_of_step_low[64] = {
    0x0.0p+0, -0x1.19083535b085dp-56, 0x1.d73e2a475b465p-55, 0x1.186be4bb284ffp-57,
    0x1.8a62e4adc610bp-54, 0x1.03a1727c57b53p-59, -0x1.6c51039449b3ap-54, -0x1.32fbf9af1369ep-54,
    -0x1.19041b9d78a76p-55, 0x1.e5b4c7b4968e4p-55, 0x1.e016e00a2643cp-54, 0x1.dc775814a8495p-55,
    0x1.9b07eb6c70573p-54, 0x1.2bd339940e9d9p-55, 0x1.612e8afad1255p-55, 0x1.0024754db41d5p-54,
    0x1.6f46ad23182e4p-55, 0x1.32721843659a6p-54, -0x1.63aeabf42eae2p-54, -0x1.5e436d661f5e3p-56,
    0x1.ada0911f09ebcp-55, -0x1.ef3691c309278p-58, 0x1.89b7a04ef80d0p-59, 0x1.3c1a3b69062f0p-56,
    0x1.d4397afec42e2p-56, -0x1.4b309d25957e3p-54, -0x1.07abe1db13cadp-55, 0x1.9bb2c011d93adp-54,
    0x1.6324c054647adp-54, 0x1.ba6f93080e65ep-54, -0x1.383c17e40b497p-54, -0x1.bb60987591c34p-54,
    -0x1.bdd3413b26456p-54, -0x1.bbe3a683c88abp-57, -0x1.16e4786887a99p-55, -0x1.0245957316dd3p-54,
    -0x1.41577ee04992fp-55, 0x1.05d02ba15797ep-56, -0x1.d4c1dd41532d8p-54, -0x1.fc6f89bd4f6bap-54,
    0x1.6e9f156864b27p-54, 0x1.5cc13a2e3976cp-55, -0x1.75fc781b57ebcp-57, -0x1.d185b7c1b85d1p-54,
    0x1.c7c46b071f2bep-56, -0x1.359495d1cd533p-54, -0x1.d2f6edb8d41e1p-54, 0x1.0fac90ef7fd31p-54,
    0x1.7a1cd345dcc81p-54, -0x1.2805e3084d708p-57, -0x1.5584f7e54ac3bp-56, 0x1.23dd07a2d9e84p-55,
    0x1.11065895048ddp-55, 0x1.2884dff483cadp-54, 0x1.503cbd1e949dbp-56, -0x1.cbc3743797a9cp-54,
    0x1.2ed02d75b3707p-55, 0x1.c2300696db532p-54, -0x1.1a5cd4f184b5cp-54, 0x1.39e8980a9cc8fp-55,
    -0x1.e9c23179c2893p-54, 0x1.dc7f486a4b6b0p-54, 0x1.9d3e12dd8a18bp-54, 0x1.74853f3a5931ep-55,
};

// log2(1 + t) - t/ln 2, over t^2: the series' coefficients (-1)^(k+1)/k over ln 2, k = 2 .. 7.
constexpr double log2_series[6] = {-0.5 * inverse_ln2,         (1.0 / 3.0) * inverse_ln2,
                                   -0.25 * inverse_ln2,        0.2 * inverse_ln2,
                                   (-1.0 / 6.0) * inverse_ln2, (1.0 / 7.0) * inverse_ln2};
constexpr double ln2 = 0x1.62e42fefa39efp-1;  // the double nearest ln 2
constexpr double quick_power_limit = 1000.0;

// table[index] in every lane.
template <class D>
QV_POWER_INLINE D lookup(const double* table, typename Lanes<D>::Int index);

template <>
QV_POWER_INLINE double lookup<double>(const double* table, std::int64_t index)
{
    return table[index];
}

#if QV_POWER_VECTORS
template <>
QV_POWER_INLINE DoubleLanes lookup<DoubleLanes>(const double* table, MaskLanes index)
{
    return DoubleLanes{table[index[0]], table[index[1]], table[index[2]], table[index[3]]};
}
#endif

template <class D>
QV_POWER_INLINE D quick_power_lanes(D x, double y, typename Lanes<D>::Int& inside)
{
    using L = Lanes<D>;
    using Int = typename L::Int;
    const D zero{};

    // log2 x = k + (log2 c)_high + f, the rest in `low`.
    const Int xb = L::bits(x);
    const D k = L::value(((xb >> 52) & 0x7ff) | 0x4330000000000000LL) - (0x1p52 + 1023.0);
    const Int m_bits = (xb & 0x000fffffffffffffLL) | 0x3ff0000000000000LL;
    const Int cell = (xb >> 45) & 127;
    const D m = L::value(m_bits);
    // The cell's centre: m with the bits below the cell's replaced by half a cell.
    const D c = L::value((m_bits & ~((std::int64_t(1) << 45) - 1)) | (std::int64_t(1) << 44));
    const D t = (m - c) * lookup<D>(reciprocal_of_cell, cell);
    D series = zero + log2_series[5];
    series = log2_series[4] + t * series;
    series = log2_series[3] + t * series;
    series = log2_series[2] + t * series;
    series = log2_series[1] + t * series;
    series = log2_series[0] + t * series;
    const D f = t * inverse_ln2 + (t * t) * series;
    D s1, e1, s2, e2;
    two_sum(k, lookup<D>(log2_of_cell_high, cell), s1, e1);
    two_sum(s1, f, s2, e2);
    const D low = (e1 + e2) + lookup<D>(log2_of_cell_low, cell);

    // u = y log2 x as p + tail.
    D p, product_error;
    two_product(zero + y, s2, p, product_error);
    const D tail = product_error + low * y;

    // 2^u = 2^e x 2^(i/64) x exp(r).
    const D shifted = p * 64.0 + round_shifter;
    const D n = shifted - round_shifter;
    const D r = ((p - n * 0.015625) + tail) * ln2;
    D q = zero + 1.0 / 720.0;
    q = 1.0 / 120.0 + r * q;
    q = 1.0 / 24.0 + r * q;
    q = 1.0 / 6.0 + r * q;
    q = 0.5 + r * q;
    q = r + (r * r) * q;
    using Unsigned = typename L::Unsigned;
    const Int steps = Int(Unsigned(L::bits(shifted)) - Unsigned(L::bits(zero + round_shifter)));
    const Int step = steps & 63;
    const D high = lookup<D>(power_of_step_high, step);
    const D power = high + (high * q + lookup<D>(power_of_step_low, step));
    // 2^e from the steps' bits, in unsigned arithmetic, so a lane outside the domain wraps
    // rather than overflows.
    const D scale = L::value(Int((Unsigned(steps >> 6) + 1023u) << 52));

    inside = (x >= DBL_MIN) & (x <= DBL_MAX) & (p > -quick_power_limit) & (p < quick_power_limit);
    return power * scale;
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

// rec709_decode_quick_span's loop: each value on the power branch raised through
// quick_power_lanes (std::pow outside its domain), the others (NaN included) on the linear branch
// raising 1 instead, so they take no slow way.
template <class D>
QV_POWER_INLINE D quick_decode_lanes(D v, typename Lanes<D>::Int& open)
{
    using L = Lanes<D>;
    const D zero{};
    const auto raised = v > rec709_encoded_threshold;
    const D x = L::select(raised, (v + rec709_offset) * rec709_inverse_gain, zero + 1.0);
    typename Lanes<D>::Int inside;
    const D power = quick_power_lanes(x, rec709_inverse_exponent, inside);
    open = raised & ~inside;
    return L::select(raised, power, v * rec709_inverse_slope);
}

#if QV_POWER_VECTORS && !defined(__SANITIZE_THREAD__)
__attribute__((target_clones("avx2", "default")))
#endif
void quick_decode_span_lanes(const double* values, double* out, int count)
{
    // A lane the table power leaves open takes the library's pow of its own value.
    auto library = [](double v) {
        return std::pow((v + rec709_offset) * rec709_inverse_gain, rec709_inverse_exponent);
    };
    int i = 0;
#if QV_POWER_VECTORS
    // Two groups of lanes per step, as in pow_span_lanes; the last few values padded with 0.
    double padded[2 * vector_lanes];
    for (; i < count; i += 2 * vector_lanes) {
        const int n = count - i < 2 * vector_lanes ? count - i : 2 * vector_lanes;
        const double* in = values + i;
        if (n < 2 * vector_lanes) {
            for (int k = 0; k < 2 * vector_lanes; ++k)
                padded[k] = k < n ? values[i + k] : 0.0;
            in = padded;
        }
        DoubleLanes a, b;
        std::memcpy(&a, in, sizeof a);
        std::memcpy(&b, in + vector_lanes, sizeof b);
        MaskLanes open_a, open_b;
        DoubleLanes decoded_a = quick_decode_lanes(a, open_a);
        DoubleLanes decoded_b = quick_decode_lanes(b, open_b);
        const MaskLanes either = open_a | open_b;
        if ((either[0] | either[1] | either[2] | either[3]) != 0)
            for (int lane = 0; lane < vector_lanes; ++lane) {
                if (open_a[lane] != 0)
                    decoded_a[lane] = library(a[lane]);
                if (open_b[lane] != 0)
                    decoded_b[lane] = library(b[lane]);
            }
        if (n == 2 * vector_lanes) {
            std::memcpy(out + i, &decoded_a, sizeof decoded_a);
            std::memcpy(out + i + vector_lanes, &decoded_b, sizeof decoded_b);
        } else {
            for (int k = 0; k < n; ++k)
                out[i + k] = k < vector_lanes ? decoded_a[k] : decoded_b[k - vector_lanes];
        }
    }
#endif
    for (; i < count; ++i) {
        std::int64_t open = 0;
        const double decoded = quick_decode_lanes(values[i], open);
        out[i] = open != 0 ? library(values[i]) : decoded;
    }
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

void rec709_decode_quick_span(const double* values, double* out, int count)
{
    power_span_detail::quick_decode_span_lanes(values, out, count);
}
