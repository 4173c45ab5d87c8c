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
//
// The Rec. 709 transfers over spans built on this machinery (rec709_encode_span and the decodes)
// are declared with the transfer's other variants in rec709_transfer.h, included here for them.

#include "imaging/rec709_transfer.h"

// out[i] = x[i] to the power y for i in 0 .. count - 1; out may be x. A count of 0 or less does
// nothing.
void pow_span(const double* x, double* out, int count, double y);
