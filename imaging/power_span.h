#pragma once
// Powers over spans of values, several at a time: the float Rec. 709 encodes of the composites
// raise three channels per pixel to the power 0.45, and the maths library's pow, one value per
// call, is most of their time.
//
// pow_span(x, out, count, y) sets out[i] to x[i] to the power y, within one unit in the last
// place of the exact power (the error bound below), not always the bits of std::pow: a result
// rounded on to float equals std::pow's float except where the exact power lies within about a
// unit in the last place of a double from a float's rounding boundary (a few values in a
// hundred million). Out of its domain (x not a positive normal double, or a power whose
// exponent leaves about +-708 in natural-log units) a value gets std::pow's result, so every
// input gets std::pow's special cases (NaN, zero, infinities, negative x); +0 to a positive
// power (+0), the black of an effect image, takes no power at all.
//
// How: exp(y log x) with the logarithm and the product carried in two doubles.
//   - log x: x = 2^k m with m in (sqrt(1/2), sqrt(2)]; s = (m - 1) / (m + 1) as a double pair
//     (the division's remainder formed exactly with a split product); log m = 2 atanh(s) =
//     2 s + 2 s^3 (1/3 + s^2/5 + ...), the series to s^29, its error far below 2^-60; k ln 2
//     with a ln 2 whose high part has 21 zero bits, so k times it is exact.
//   - t = y log x as a pair through an exact split product.
//   - exp t: n = t / ln 2 rounded to an integer, r = t - n ln 2 (exact for the high part), exp r
//     by its series to r^14 / 14! (|r| <= 0.35) with 1 + r + r^2 / 2 kept exact as pairs; the
//     result is 2^n exp(r), the scaling by 2^n exact.
// Besides the one rounding of the final sum the errors come to a few times 2^-59 of the result,
// so the power lies within about 0.53 of a unit in the last place: against std::pow (itself
// below one unit) the two differ by at most one unit, and in well under one value in a hundred,
// which the tests check over wide ranges of x and y.
//
// Every operation is a plain IEEE double operation (built without contraction), so the result
// has the same bits on every machine and in every build; the span function is compiled for the
// baseline instruction set and, where the compiler can, also for AVX2, picked when the program
// loads; both give the same bits.

// out[i] = x[i] to the power y for i in 0 .. count - 1; out may be x. A count of 0 or less does
// nothing.
void pow_span(const double* x, double* out, int count, double y);

// rec709_encode (color_helpers.h) over a span, its power through pow_span: v >= 0.018 becomes
// pow(v, 0.45) x 1.099 - 0.099, anything else (NaN included) v x 4.5. out may be values.
void rec709_encode_span(const double* values, double* out, int count);

// rec709_decode (color_helpers.h) over a span, its power through pow_span: v > 0.081 becomes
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
