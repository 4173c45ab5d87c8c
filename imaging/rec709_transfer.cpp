#include "imaging/rec709_transfer.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/double_lanes.h"
#include "imaging/pixel_rgb.h"

double rec709_encode(double x)
{
    if (x >= rec709_linear_threshold)
        return std::pow(x, rec709_exponent) * rec709_gain - rec709_offset;
    return x * rec709_linear_slope;
}

double rec709_decode(double x)
{
    if (x > rec709_encoded_threshold)
        return std::pow((x + rec709_offset) * rec709_inverse_gain, rec709_inverse_exponent);
    return x * rec709_inverse_slope;
}

namespace {

// The cheap power behind bracket_rec709_encode: c = 2^k m with m in [1, 2); m lies in one of 256
// cells around m0 = 1 + (j + 1/2) / 256, and c^y = (2^k)^y x m0^y x (1 + u)^y with
// u = (m - m0) / m0, |u| <= 2^-9, the last factor by its binomial series to u^4 (the rest below
// 2^-50). m0 is m with its bits below the cell replaced by half a cell, so m - m0 is exact, and u
// is formed with the rounded 1 / m0 of the cell (no division); both power tables hold the
// library's pow, within a unit in the last place; u and the products round a few times more. The
// power is thus within 2^-48 of the true one, and the bracket allows 2^-40.
constexpr int power_cell_bits = 8;
constexpr int power_cells = 1 << power_cell_bits;
constexpr int power_lowest_exponent = -6;  // 0.018 = 1.152 x 2^-6
constexpr int power_highest_exponent = 127;
constexpr double power_bound = 0x1p-40;

struct PowerCell {
    double power;       // m0^y
    double reciprocal;  // 1 / m0, rounded
};

// The binomial series' coefficients of (1 + u)^y, y = 0.45 (constants, so the loops keep them
// in registers).
constexpr double binomial1 = rec709_exponent;
constexpr double binomial2 = binomial1 * (rec709_exponent - 1.0) / 2.0;
constexpr double binomial3 = binomial2 * (rec709_exponent - 2.0) / 3.0;
constexpr double binomial4 = binomial3 * (rec709_exponent - 3.0) / 4.0;

struct EncodePowers {
    PowerCell cells[power_cells];
    double scales[power_highest_exponent - power_lowest_exponent + 1];

    EncodePowers()
    {
        const double y = rec709_exponent;
        for (int j = 0; j < power_cells; ++j) {
            const double centre = 1.0 + (j + 0.5) / power_cells;
            cells[j] = PowerCell{std::pow(centre, y), 1.0 / centre};
        }
        for (int k = power_lowest_exponent; k <= power_highest_exponent; ++k)
            scales[k - power_lowest_exponent] = std::pow(std::ldexp(1.0, k), y);
    }
};

const EncodePowers encode_powers;

constexpr int bracket_lanes = double_lane_count;

// Pixels whose colours one call of the span decode raises.
constexpr int transfer_span = 64;

// The brackets of four values (bracket_rec709_encodes); inlined into each build of its callers.
inline __attribute__((always_inline)) void bracket_four(DoubleLanes v, DoubleLanes& low,
                                                         DoubleLanes& high)
{
    const EncodePowers& t = encode_powers;
    const MaskLanes bits = (MaskLanes)v;
    const MaskLanes k = ((bits >> 52) & 0x7ff) - (1023 + power_lowest_exponent);
    // m, and m0 = m with the bits below the cell's replaced by a half cell.
    const MaskLanes m_bits = (bits & 0x000fffffffffffffLL) | 0x3ff0000000000000LL;
    const MaskLanes centre_bits =
        (m_bits & ~((1LL << (52 - power_cell_bits)) - 1)) | (1LL << (51 - power_cell_bits));
    const MaskLanes cell = (bits >> (52 - power_cell_bits)) & (power_cells - 1);
    const MaskLanes in_range = (v >= rec709_linear_threshold) &
                              (k <= power_highest_exponent - power_lowest_exponent);
    // The table entries gathered in registers (a vector written lane by lane in memory and
    // read back whole would wait on every lane's store).
    const MaskLanes kk = in_range ? k : MaskLanes{0, 0, 0, 0};
    const DoubleLanes scale = {t.scales[kk[0]], t.scales[kk[1]], t.scales[kk[2]],
                               t.scales[kk[3]]};
    const DoubleLanes cell_power = {t.cells[cell[0]].power, t.cells[cell[1]].power,
                                    t.cells[cell[2]].power, t.cells[cell[3]].power};
    const DoubleLanes reciprocal = {t.cells[cell[0]].reciprocal, t.cells[cell[1]].reciprocal,
                                    t.cells[cell[2]].reciprocal, t.cells[cell[3]].reciprocal};
    const DoubleLanes m = (DoubleLanes)m_bits;
    const DoubleLanes centre = (DoubleLanes)centre_bits;
    const DoubleLanes u = (m - centre) * reciprocal;
    const DoubleLanes series =
        1.0 + u * (binomial1 + u * (binomial2 + u * (binomial3 + u * binomial4)));
    const DoubleLanes power = scale * (cell_power * series);
    const DoubleLanes margin = power * power_bound;
    const DoubleLanes linear = v * rec709_linear_slope;
    const MaskLanes linear_branch = ~(v >= rec709_linear_threshold);
    const DoubleLanes lo = (power - margin) * rec709_gain - rec709_offset;
    const DoubleLanes hi = (power + margin) * rec709_gain - rec709_offset;
    const DoubleLanes none = {-HUGE_VAL, -HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    // 1 to any power is exactly 1, in the library's pow too: the encode of 1 (full scale,
    // common in pictures) is known exactly, so its stores and the comparisons with it are
    // decided, as in the aberration's raise of alpha to a white colour.
    const DoubleLanes one_encoded = 1.0 * rec709_gain - rec709_offset + DoubleLanes{};
    const MaskLanes one = v == 1.0;
    low = linear_branch ? linear : (one ? one_encoded : (in_range ? lo : none));
    high = linear_branch ? linear : (one ? one_encoded : (in_range ? hi : -none));
}

}  // namespace

// The AVX2 builds are picked when the program loads, as pow_span's is (a ThreadSanitizer build
// keeps the baseline one, for the same reason); both give the same bits.
#if defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define QV_TRANSFER_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QV_TRANSFER_CLONES
#endif

QV_TRANSFER_CLONES
void bracket_rec709_encodes(const double* c, double* low, double* high, int count)
{
    int i = 0;
    for (; i + bracket_lanes <= count; i += bracket_lanes) {
        DoubleLanes v, out_lo, out_hi;
        std::memcpy(&v, c + i, sizeof v);
        bracket_four(v, out_lo, out_hi);
        std::memcpy(low + i, &out_lo, sizeof out_lo);
        std::memcpy(high + i, &out_hi, sizeof out_hi);
    }
    for (; i < count; ++i)
        if (!bracket_rec709_encode(c[i], low[i], high[i])) {
            low[i] = -HUGE_VAL;
            high[i] = HUGE_VAL;
        }
}

namespace {

// Pixels first .. first + 3 (the last repeated past `count`) channel by channel: R, G, B and A of
// four pixels, each a DoubleLanes.
inline __attribute__((always_inline)) void four_pixels(const double* pixels, int first, int count,
                                                       DoubleLanes* channel)
{
    DoubleLanes p[bracket_lanes];
    for (int l = 0; l < bracket_lanes; ++l)
        std::memcpy(&p[l], pixels + 4 * std::min(first + l, count - 1), sizeof p[l]);
    const DoubleLanes even01 = __builtin_shuffle(p[0], p[1], MaskLanes{0, 4, 2, 6});
    const DoubleLanes odd01 = __builtin_shuffle(p[0], p[1], MaskLanes{1, 5, 3, 7});
    const DoubleLanes even23 = __builtin_shuffle(p[2], p[3], MaskLanes{0, 4, 2, 6});
    const DoubleLanes odd23 = __builtin_shuffle(p[2], p[3], MaskLanes{1, 5, 3, 7});
    channel[0] = __builtin_shuffle(even01, even23, MaskLanes{0, 1, 4, 5});
    channel[1] = __builtin_shuffle(odd01, odd23, MaskLanes{0, 1, 4, 5});
    channel[2] = __builtin_shuffle(even01, even23, MaskLanes{2, 3, 6, 7});
    channel[3] = __builtin_shuffle(odd01, odd23, MaskLanes{2, 3, 6, 7});
}

}  // namespace

QV_TRANSFER_CLONES
int store_rec709_encodes(const double* means, const double* factors, double floor,
                         float* stored, unsigned char* undecided, int count)
{
    // Spans of pixels, first every pixel's brackets, then the stores: each is a long chain of
    // dependent steps, and independent pixels side by side keep the processor busy while one
    // waits.
    constexpr int span = 64;
    DoubleLanes lows[span], highs[span];
    int left = 0;
    for (int base = 0; base < count; base += span) {
        const int n = std::min(span, count - base);
        for (int k = 0; k < n; ++k) {
            DoubleLanes v;
            std::memcpy(&v, means + 4 * (base + k), sizeof v);
            bracket_four(v, lows[k], highs[k]);
        }
        for (int k = 0; k < n; ++k) {
            const double f = factors[base + k];
            DoubleLanes low = lows[k] * f;
            DoubleLanes high = highs[k] * f;
            const MaskLanes not_a_number = (low != low) | (high != high);
            low = low > floor ? low : floor;
            high = high > floor ? high : floor;
            low = low < double(FLT_MAX) ? low : double(FLT_MAX);
            high = high < double(FLT_MAX) ? high : double(FLT_MAX);
            const FloatLanes s_low = __builtin_convertvector(low, FloatLanes);
            const FloatLanes s_high = __builtin_convertvector(high, FloatLanes);
            const MaskLanes apart =
                __builtin_convertvector(s_low != s_high, MaskLanes) | not_a_number;
            std::memcpy(stored + 4 * (base + k), &s_low, sizeof s_low);
            const unsigned char lanes = static_cast<unsigned char>(
                (apart[0] ? 1 : 0) | (apart[1] ? 2 : 0) | (apart[2] ? 4 : 0));
            undecided[base + k] = lanes;
            left += lanes != 0;
        }
    }
    return left;
}

namespace {

// std::max(x, y) in every lane: y where x < y, else x.
inline __attribute__((always_inline)) DoubleLanes larger(DoubleLanes x, DoubleLanes y)
{
    return x < y ? y : x;
}

}  // namespace

QV_TRANSFER_CLONES
int store_raised_rec709_encodes(const double* mixes, bool premultiplied, float* stored,
                                unsigned char* undecided, int count)
{
    const DoubleLanes zero = {0.0, 0.0, 0.0, 0.0};
    const DoubleLanes one = {1.0, 1.0, 1.0, 1.0};
    const MaskLanes straight = premultiplied ? MaskLanes{0, 0, 0, 0} : MaskLanes{-1, -1, -1, -1};
    // Spans of groups of four pixels, first every group's brackets, then the decisions: each
    // is a long chain of dependent steps, and independent groups side by side keep the
    // processor busy while one waits.
    constexpr int span_groups = 16;
    // Group g's colour channel ch at 3 g + ch.
    DoubleLanes colours[3 * span_groups], lows[3 * span_groups], highs[3 * span_groups],
        alphas[span_groups];
    int left = 0;
    for (int base = 0; base < count; base += span_groups * bracket_lanes) {
        const int n = std::min(span_groups * bracket_lanes, count - base);
        const int groups = (n + bracket_lanes - 1) / bracket_lanes;
        for (int g = 0; g < groups; ++g) {
            // Four pixels channel by channel; a last short group repeats its last pixel.
            DoubleLanes channel[4];
            four_pixels(mixes + 4 * base, g * bracket_lanes, n, channel);
            for (int ch = 0; ch < 3; ++ch)
                colours[3 * g + ch] = channel[ch] > zero ? channel[ch] : zero;
            alphas[g] = channel[3];
        }
        for (int k = 0; k < 3 * groups; ++k)
            bracket_four(colours[k], lows[k], highs[k]);
        for (int g = 0; g < groups; ++g) {
            const DoubleLanes* low = lows + 3 * g;
            const DoubleLanes* high = highs + 3 * g;
            const DoubleLanes a = alphas[g];
            const DoubleLanes largest_low = larger(larger(low[0], low[1]), low[2]);
            const DoubleLanes largest_high = larger(larger(high[0], high[1]), high[2]);
            const MaskLanes raise = a < largest_low;
            const MaskLanes straddle = ~raise & ~(a >= largest_high);
            const DoubleLanes a_low = raise ? (largest_low < one ? largest_low : one) : a;
            const DoubleLanes a_high = raise ? (largest_high < one ? largest_high : one) : a;
            const MaskLanes divide = straight & (a_low > zero);
            const MaskLanes apart_divide = divide ^ (straight & (a_high > zero));
            const DoubleLanes f_low = divide ? (1.0 / a_high) * 1.0 : one;
            const DoubleLanes f_high = divide ? (1.0 / a_low) * 1.0 : one;
            const FloatLanes alpha = store_float_lanes(a_low);
            MaskLanes apart = straddle | apart_divide |
                              __builtin_convertvector(alpha != store_float_lanes(a_high), MaskLanes);
            FloatLanes colour[3];
            for (int ch = 0; ch < 3; ++ch) {
                colour[ch] = store_float_lanes(low[ch] * f_low);
                apart |= __builtin_convertvector(colour[ch] != store_float_lanes(high[ch] * f_high),
                                                 MaskLanes);
            }
            const int first = base + g * bracket_lanes;
            const int k = std::min(bracket_lanes, count - first);
            for (int l = 0; l < k; ++l) {
                float* out = stored + 4 * (first + l);
                out[0] = colour[0][l];
                out[1] = colour[1][l];
                out[2] = colour[2][l];
                out[3] = alpha[l];
                undecided[first + l] = apart[l] != 0 ? 1 : 0;
                left += apart[l] != 0;
            }
        }
    }
    return left;
}

bool bracket_rec709_encode(double c, double& low, double& high)
{
    if (!(c >= rec709_linear_threshold)) {
        low = high = c * rec709_linear_slope;
        return true;
    }
    std::uint64_t bits;
    std::memcpy(&bits, &c, sizeof bits);
    const int k = int((bits >> 52) & 0x7ff) - 1023;
    if (k > power_highest_exponent)
        return false;
    const std::uint64_t m_bits = (bits & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    const std::uint64_t centre_bits =
        (m_bits & ~((std::uint64_t(1) << (52 - power_cell_bits)) - 1)) |
        (std::uint64_t(1) << (51 - power_cell_bits));
    double m, centre;
    std::memcpy(&m, &m_bits, sizeof m);
    std::memcpy(&centre, &centre_bits, sizeof centre);
    const EncodePowers& t = encode_powers;
    const double u = (m - centre) * t.cells[(bits >> (52 - power_cell_bits)) & (power_cells - 1)].reciprocal;
    const double series =
        1.0 + u * (binomial1 + u * (binomial2 + u * (binomial3 + u * binomial4)));
    const double power =
        t.scales[k - power_lowest_exponent] *
        (t.cells[(bits >> (52 - power_cell_bits)) & (power_cells - 1)].power * series);
    const double margin = power * power_bound;
    low = (power - margin) * rec709_gain - rec709_offset;
    high = (power + margin) * rec709_gain - rec709_offset;
    if (c == 1.0)
        low = high = 1.0 * rec709_gain - rec709_offset;  // as the lanes: 1^y is exactly 1
    return true;
}

QV_TRANSFER_CLONES
void decode_colours(double* pixels, int count)
{
    // rec709_decode_quick_span over the colours, gathered and scattered around it: a pixel's
    // four lanes go in and out whole, each pixel's lanes stored three values on, so the next
    // pixel overwrites the alpha lane (one spare value at the end). A pixel whose colour is
    // its left neighbour's (a flat area) takes the neighbour's decoded colour instead: the
    // same values, the same decode, the same bits.
    double colours[3 * transfer_span + 1];
    unsigned char same[transfer_span];
    for (int first = 0; first < count; first += transfer_span) {
        const int n = count - first < transfer_span ? count - first : transfer_span;
        double* p = pixels + 4 * first;
        int m = 0;
        for (int i = 0; i < n; ++i) {
            std::memcpy(colours + 3 * m, p + 4 * i, 4 * sizeof(double));
            const bool repeat = i > 0 && p[4 * i] == p[4 * i - 4] &&
                                p[4 * i + 1] == p[4 * i - 3] && p[4 * i + 2] == p[4 * i - 2];
            same[i] = repeat ? 1 : 0;
            m += repeat ? 0 : 1;
        }
        rec709_decode_quick_span(colours, colours, 3 * m);
        m = 0;
        for (int i = 0; i < n; ++i) {
            const double alpha = p[4 * i + 3];
            if (same[i] != 0) {
                std::memcpy(p + 4 * i, p + 4 * i - 4, 3 * sizeof(double));
            } else {
                std::memcpy(p + 4 * i, colours + 3 * m, 4 * sizeof(double));
                ++m;
            }
            p[4 * i + 3] = alpha;
        }
    }
}

bool rec709_power_preimage(double x, double& encoded)
{
    // The power branch's lowest decode, of 0.081 itself: below it no fraction has a second encode.
    static const double floor = std::pow(
        (rec709_encoded_threshold + rec709_offset) * rec709_inverse_gain, rec709_inverse_exponent);
    if (!(x > floor && x < rec709_linear_threshold))
        return false;
    encoded = std::pow(x, rec709_exponent) * rec709_gain - rec709_offset;
    return encoded > rec709_encoded_threshold;
}

void fill_rec709_decode_table(float* table, int max, int first, int end)
{
    const double full_scale = max;
    for (int c = first; c < end; ++c)
        table[c] = static_cast<float>(full_scale * rec709_decode(c / full_scale));
}

void fill_rec709_encode_table(float* table, int max, int first, int end)
{
    const double full_scale = max;
    for (int i = first; i < end; ++i) {
        table[i] = static_cast<float>(
            full_scale * rec709_encode(i / static_cast<double>(rec709_encode_steps)));
    }
}
