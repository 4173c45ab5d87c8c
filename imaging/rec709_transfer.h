#pragma once
// The Rec. 709 transfer characteristic, every variant of it in one place. One pair of formulas,
// on fractions of full scale:
//   encode(x) = x >= 0.018 ? pow(x, 0.45) x 1.099 - 0.099 : x x 4.5
//   decode(x) = x > 0.081 ? pow((x + 0.099) x (1/1.099), 1/0.45) : x x (1/4.5)
// The variants differ in how they raise the power and so in what they promise about the bits:
//
//   variant                      accuracy                       used by            why it exists
//   rec709_encode, rec709_decode the maths library's pow         composites,        the reference,
//                                                                masked blur, float one value
//                                                                stores undecided
//   rec709_encode_single         constants in single precision, radial blur's      its table's
//                                pow in double, a float         gamma table        pinned bits
//   rec709_encode_span,          pow_span: within a unit in the float composites,  spans, no pow
//   rec709_decode_span           last place of the library's    box blur fallback  call a value
//   rec709_decode_quick_span     within a unit in the last      box blur float     twice as fast
//                                place, not pow_span's bits     loads
//   rec709_decode_to_float_span  the very float of              linearise tables   exact floats,
//                                rec709_decode                                     cheap estimate
//   rec709_decode_span_to_float  the very float of              linearise float    twice as fast
//                                rec709_decode_span             pixels
//   bracket_rec709_encode(s),    a bracket 2^-40 wide around    box blur float     the float
//   store_rec709_encodes,        the exact encode; the stores   stores             without a pow
//   store_raised_rec709_encodes  it decides are the exact ones
//   decode_colours               rec709_decode_quick_span over  box blur float     pixels in and
//                                whole pixels                   loads              out whole
//   Rec709CodeTables             every 8- and 16-bit code       box blur 8 and 16  one lookup a
//   (fill_rec709_*_table)        comes back as itself           bits               value
//   rec709_power_preimage        the library's pow: the power   masked blur 16     every code
//                                branch's encode where the      bits               back by the
//                                branches overlap                                  formulas
//
// (PixelRGB::rec709_encode and rec709_decode, imaging/pixel_rgb.h, apply the reference formulas
// to a pixel in channel units.) The span variants are defined in imaging/power_span.cpp, beside
// the power machinery they share with pow_span; the rest in imaging/rec709_transfer.cpp.

#include <cmath>
#include <cstdint>

// The standard's constants. The encode switches at the linear value 0.018 (inclusive); the
// decode switches at 0.081 = 4.5 x 0.018, its encoded value (strict). The two branches of each
// meet only approximately, as the standard's rounded constants make them.
constexpr double rec709_linear_threshold = 0.018;
constexpr double rec709_encoded_threshold = 0.081;
constexpr double rec709_exponent = 0.45;
constexpr double rec709_gain = 1.099;
constexpr double rec709_offset = 0.099;
constexpr double rec709_linear_slope = 4.5;
// The decode multiplies by these reciprocals (the doubles nearest 1/1.099, 1/0.45 and 1/4.5)
// rather than dividing, so its results are the ones the tables were built with.
constexpr double rec709_inverse_gain = 0.9099181073703367;
constexpr double rec709_inverse_exponent = 2.2222222222222223;
constexpr double rec709_inverse_slope = 0.2222222222222222;

// ---- one value ----

// x >= 0.018 ? pow(x, 0.45) x 1.099 - 0.099 : x x 4.5. NaN takes the linear branch.
double rec709_encode(double x);

// x > 0.081 ? pow((x + 0.099) x (1/1.099), 1/0.45) : x x (1/4.5). NaN takes the linear branch.
double rec709_decode(double x);

// The encode as the radial blur's gamma table applies it to a float t: the constants rounded to
// single precision and widened, t >= 0.018 ? (float)(pow(t, 0.45f) x 1.099f - 0.099f) in
// double : t x 4.5f in single precision (NaN: here).
inline float rec709_encode_single(float t)
{
    if (static_cast<double>(t) >= rec709_linear_threshold)
        return static_cast<float>(std::pow(static_cast<double>(t), static_cast<double>(0.45f)) *
                                      static_cast<double>(1.099f) -
                                  static_cast<double>(0.099f));
    return t * 4.5f;
}

// ---- spans (imaging/power_span.cpp) ----

// rec709_encode over a span, its power through pow_span: v >= 0.018 becomes
// pow(v, 0.45) x 1.099 - 0.099, anything else (NaN included) v x 4.5. out may be values.
void rec709_encode_span(const double* values, double* out, int count);

// rec709_decode over a span, its power through pow_span: v > 0.081 becomes
// pow((v + 0.099) x (1/1.099), 1/0.45), anything else (NaN included) v x (1/4.5). out may be
// values.
void rec709_decode_span(const double* values, double* out, int count);

// rec709_decode over a span as rec709_decode_span, within one unit in the last place of the
// library's pow too, but with a power from tables of logarithms and powers of two (about twice
// as fast; not always rec709_decode_span's bits). out may be values.
void rec709_decode_quick_span(const double* values, double* out, int count);

// rec709_decode rounded to float, with the very bits of (float)rec709_decode(v) and so of the
// maths library's pow: out[i] = (float)rec709_decode(values[i]). The power is estimated in
// plain double arithmetic to about 2^-44 (far cheaper than pow_span), which decides the float
// unless the power lies within about 2^-37 of a float's rounding boundary; there, about one
// value in 4000, the library's pow decides (and outside the estimate's range: infinities,
// powers beyond 2^127).
void rec709_decode_to_float_span(const double* values, float* out, int count);

// rec709_decode_span rounded to float, with its very bits: out[i] = (float)d, d the double
// rec709_decode_span gives for values[i]. Its power is pow_span's, within one unit in the last
// place of the maths library's, so the float is the library decode's float or the float next to
// it; for every float input at the scales of the three depths' work values (c, c x (1/255) and
// c x (1/65535) for every float c, as the linearise forms them) it is the library decode's float,
// as a search over all of them found. About twice as fast as rec709_decode_to_float_span and four
// times rec709_decode_span: the power is estimated from tables to within 2^-40, which decides the
// float unless it lies within 2^16 units of a double of a float's halfway pattern (about one
// value in 4000), where pow_span's power decides, as it does beyond the estimate's range (powers
// beyond 2^127, infinities); and a group of values equal to the one decoded before them (flat
// areas, a channel constant along a row) takes its float without a power.
void rec709_decode_span_to_float(const double* values, float* out, int count);

// ---- the float depth's box blur ----

// The colours of `count` pixels (4 doubles each, alpha untouched) through the decode a span at
// a time (rec709_decode_quick_span: within a unit in the last place of the library's pow).
void decode_colours(double* pixels, int count);

// The encode of a float-depth mean, bracketed cheaply: when it returns true, the exact encode,
// c >= 0.018 ? pow(c, 0.45) x 1.099 - 0.099 : c x 4.5, lies in [low, high] for a pow within a
// unit in the last place of the true power (the maths library's and pow_span alike). The
// bracket is a few units in the 40th bit wide, so a store that rounds both ends to the same
// float (through operations that never decrease with their input, as the filters' stores do)
// has the exact store's bits without any pow; the rare value whose ends round apart, and any c
// the cheap power does not cover (NaN, infinities, beyond 2^127), go the exact way (false).
bool bracket_rec709_encode(double c, double& low, double& high);

// The brackets of `count` values, several at a time; where bracket_rec709_encode would return
// false the bracket is [-infinity, infinity], which no store rounds to one value unless it
// ignores its input.
void bracket_rec709_encodes(const double* c, double* low, double* high, int count);

// The float stores of the encoded colours of `count` pixels (means: 4 doubles a pixel, alpha
// not read): stored[4 k + i] = (float)min(max(e x factors[k], floor), largest float) for i < 3,
// e the exact encode of means[4 k + i] (floor 0 or -FLT_MAX, the filters' two store rules; NaN
// is never decided). Where the bracket cannot decide a lane, bit i of undecided[k] is set and
// the caller stores that lane from the exact encode. Returns the number of pixels with such a
// lane.
int store_rec709_encodes(const double* means, const double* factors, double floor,
                         float* stored, unsigned char* undecided, int count);

// The aberration blur's float stores with gamma correction of `count` pixels (mixes: R, G, B, A
// doubles a pixel): each colour raised to 0 (not a number: 0) and encoded, alpha raised to the
// largest encoded colour (at most 1) where below it, the colours divided by alpha unless the
// output is premultiplied (only where alpha > 0), all four stored as the float store does (not
// a number 0, beyond the largest float its sign's largest float). From the brackets of the
// three encodes, four pixels at once; stored[4 k ..] holds pixel k's floats where its brackets
// decide all four, else undecided[k] is 1 (where the raise or the division may go either way
// within a bracket, or a float does) and the caller finishes that pixel with the exact encodes.
// Returns the number of undecided pixels.
int store_raised_rec709_encodes(const double* mixes, bool premultiplied, float* stored,
                                unsigned char* undecided, int count);

// ---- the integer depths' tables ----
//
// At 8 and 16 bits a colour goes through the decode on its way into a linear-light mean and the
// encode on its way out, and each code must come back as itself: a picture blurred by nothing,
// or of one colour, is the picture. Values are in channel units (0 .. max, max 255 or 65535).
//   decode table: one entry per code, entry c = (float)(max x rec709_decode(c / max)). A whole
//     code reads its entry; a value between codes (a straight colour premultiplied) reads the
//     line between its two codes' entries, across the switch between the branches too (where
//     the encode inverts that same line, below).
//   encode table: rec709_encode_steps + 1 entries, entry i = (float)(max x rec709_encode(x)),
//     x = i / 65536, read by the line between the two entries around m x 65536 / max; the line
//     lies within 2^-27 of the curve, far inside the integer store's allowance for rounding
//     noise (store_component).
//   the encode of a mean m, brought into [0, max] first (NaN: 0): the encode table, but
//     between the decoded values of the codes around the switch between the branches (a few
//     codes each side) the inverse of the decode there: the value whose decode (the line
//     between two codes' entries) is m. There the standard's branches overlap: at 16 bits the
//     power branch's first 17 codes decode below the linear branch's last 16, so m may have
//     two such values, and the one nearer a whole code (once scaled as the caller will store
//     it) gives each code back.
// Both tables cost one pow an entry (the decode table at 16 bits 65536, the encode table 65537).

constexpr int rec709_encode_steps = 65536;
constexpr int rec709_encode_table_size = rec709_encode_steps + 1;

// How far channel value v lies from a whole code once a store multiplies it by `scale`. Where a
// linear mean has two encodes (the branches' overlap), the one nearer a whole code is the code a
// picture held: the tables' encode and the formulas' (rec709_power_preimage) both choose by it.
inline double rec709_code_distance(double v, double scale)
{
    const double stored = v * scale;
    const double whole = std::floor(stored + 0.5);
    return stored > whole ? stored - whole : whole - stored;
}

// Whether the linear fraction x, which the encode takes on its linear branch (below 0.018), also
// decodes from the power branch: the overlap of the branches, x from the power branch's decode
// of 0.081 (about 0.017953) up to 0.018. Then `encoded` holds that second encode,
// pow(x, 0.45) x 1.099 - 0.099, above 0.081.
bool rec709_power_preimage(double x, double& encoded);

// Entries [first, end) of the decode table for full scale `max` (max + 1 entries in all).
void fill_rec709_decode_table(float* table, int max, int first, int end);
// Entries [first, end) of the encode table for full scale `max` (rec709_encode_table_size).
void fill_rec709_encode_table(float* table, int max, int first, int end);

// Both tables of full scale Max, filled, read as described above (a view: the tables stay the
// caller's).
template <int Max>
class Rec709CodeTables {
public:
    // The first code on the decode's power branch, c / Max > 0.081 as rec709_decode tests it.
    static constexpr int first_power_code()
    {
        int c = static_cast<int>(rec709_encoded_threshold * Max);
        while (!(static_cast<double>(c) / Max > rec709_encoded_threshold))
            ++c;
        while (c > 0 && static_cast<double>(c - 1) / Max > rec709_encoded_threshold)
            --c;
        return c;
    }
    // Codes each side of the switch that the encode picks by nearness: beyond the overlap of
    // the branches (0.03 % of full scale).
    static constexpr int switch_reach = Max / 2048 + 2;

    Rec709CodeTables() = default;
    Rec709CodeTables(const float* decode_table, const float* encode_table)
        : decode_(decode_table), encode_(encode_table),
          low_(decode_table[first_power_code() - switch_reach]),
          high_(decode_table[first_power_code() + switch_reach])
    {
    }

    // The linear value of code c (0 .. Max).
    double decode_code(int c) const { return decode_[c]; }

    // The linear value of channel value v.
    double decode(double v) const
    {
        v = v > 0.0 ? (v < Max ? v : static_cast<double>(Max)) : 0.0;
        const int c = static_cast<int>(v);
        const double t = v - c;
        if (t == 0.0)
            return decode_[c];
        const double below = decode_[c];
        return below + t * (decode_[c + 1] - below);
    }

    // The channel value of linear value m. `scale` is the factor the caller's store multiplies
    // it by (max / alpha for a straight output, else 1): where two values decode to m, the one
    // whose scaled value lies nearer a whole code is taken. Every caller names its factor: a
    // straight store encoded as if premultiplied swaps the codes on either side of the overlap.
    double encode(double m, double scale) const
    {
        m = m > 0.0 ? m : 0.0;
        m = m < Max ? m : static_cast<double>(Max);
        if (m >= low_ && m <= high_)
            return around_the_switch(m, scale);
        const double s = m * (static_cast<double>(rec709_encode_steps) / Max);
        int i = static_cast<int>(s);
        i = i < rec709_encode_steps - 1 ? i : rec709_encode_steps - 1;
        const double below = encode_[i];
        return below + (s - i) * (encode_[i + 1] - below);
    }

private:
    // m between the decoded values of the codes around the switch: the value whose decode (the
    // line between two codes' entries) is m; where several are (the branches' overlap), the
    // one whose scaled value lies nearest a whole code, so that a code's own decoded value
    // gives the code, and a straight colour's premultiplied value gives that colour.
    double around_the_switch(double m, double scale) const
    {
        double best = m * rec709_linear_slope;
        double best_distance = HUGE_VAL;
        for (int c = first_power_code() - switch_reach; c < first_power_code() + switch_reach;
             ++c) {
            const double d0 = decode_[c];
            const double d1 = decode_[c + 1];
            // A hair wider than the line, for the rounding of a mean of equal values at a code
            // whose neighbours both decode on one side of it (the two codes at the jump).
            const double lowest = (d0 < d1 ? d0 : d1) * (1.0 - 0x1p-24);
            const double highest = (d0 < d1 ? d1 : d0) * (1.0 + 0x1p-24);
            if (!(m >= lowest && m <= highest))
                continue;
            const double v = d1 != d0 ? c + (m - d0) / (d1 - d0) : static_cast<double>(c);
            const double distance = rec709_code_distance(v, scale);
            if (distance < best_distance) {
                best_distance = distance;
                best = v;
            }
        }
        return best;
    }

    const float* decode_ = nullptr;
    const float* encode_ = nullptr;
    double low_ = 0.0;   // from here to high_: the codes around the switch
    double high_ = 0.0;
};
