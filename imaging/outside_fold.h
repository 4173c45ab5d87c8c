#pragma once
// Bringing a coordinate that falls outside an image back into it: the "outside assume" modes of
// the effects that map output pixels to arbitrary positions of an image (the zoom rotator's
// "outside x assume" and "outside y assume", the glass sphere's refraction lookup).
//
// One axis at a time. For an image axis of L pixels (L >= 1), fold(c, mode) gives a position in
// [0, L) that a bilinear sample may read (its integer part is a pixel, 0 .. L - 1):
//
//   mode            0 <= c < L   c >= L                         c < 0
//   border          c            L - 1 (the last pixel)         0
//   mirror          c            m = fmod(c, L), k the copy:    m = fmod(c, L) (0 or below),
//                                k odd: L - m, k even: m        k odd: L + m, k even: -m
//   repeat          c            fmod(c, L)                     L + fmod(c, L), 0 where
//                                                               fmod(c, L) is 0
//
// k, the copy of the image c lies in, is c x (1/L) truncated toward zero (FoldParity::reciprocal,
// the zoom rotator's rule: for L = 49, c = 49 lies in copy 0) or c / L truncated
// (FoldParity::quotient: copy 1). Its parity is taken in double, so a coordinate far beyond the
// image (c / L beyond the int range) folds like any other instead of overflowing an integer.
//
// The repeat mode thus folds every whole multiple of L, on either side of the image, to 0, the
// first pixel, as the copies' seams are: L + fmod(-kL, L) would be L, the last pixel, and the
// copies left of and above the image would each show one column or row of the opposite edge.
// The mirror keeps its L + m there: -L reflects onto the far edge.
//
// A mirror or repeat result equal to L (L - m with m = 0, L + m with m rounding away) becomes
// L - 0.0001, which still truncates to the last pixel. So does a result that is not a number:
// a NaN coordinate (it takes the c < 0 column, as no comparison holds for it) and an infinite one
// (fmod of an infinity), so every finite or non-finite c gives a position inside the image. A NaN
// coordinate folds to 0 in the border mode.
//
// Every sum and product is formed as written above; nothing is fused.
//
// fold_lanes folds four coordinates at once with fold's bits, for the coordinates in the image
// and in the copies next to it (-L <= c < 2L, where fmod is a plain difference, -0 at -L, and
// the copy number a small whole number); it marks the others (farther copies, NaN) for fold.

#include <cmath>

#include "imaging/double_lanes.h"

// Values of the "outside x assume" / "outside y assume" choices, as xChoice reads them.
enum class OutsideMode : int { border = 1, mirror = 2, repeat = 3 };

// How the mirror finds the copy a coordinate lies in (see above).
enum class FoldParity { reciprocal, quotient };

// What is subtracted from L for a position that lands on the far edge: it stays inside the image
// and truncates to the last pixel.
constexpr double fold_edge_inset = 0.0001;

class AxisFold {
public:
    // An axis of `size` pixels; size must be at least 1 (callers treat a narrower image as one
    // that nothing can be read from).
    explicit AxisFold(int size, FoldParity parity = FoldParity::reciprocal)
        : length_(size), twice_length_(2.0 * length_), reciprocal_(1.0 / length_),
          inside_limit_(length_ - fold_edge_inset), last_(static_cast<double>(size - 1)),
          parity_(parity)
    {
    }

    double length() const { return length_; }

    // Inlined into the samplers' loops: kept as a call it costs them their registers.
    [[gnu::always_inline]] inline double fold(double c, OutsideMode mode) const
    {
        if (c >= 0.0 && c < length_)
            return c;
        switch (mode) {
        case OutsideMode::border:
            return c >= length_ ? last_ : 0.0;
        case OutsideMode::mirror:
            return inside(mirror(c));
        case OutsideMode::repeat:
        default: {
            const double m = modulo(c);
            if (c >= length_)
                return inside(m);
            return m == 0.0 ? 0.0 : inside(length_ + m);
        }
        }
    }

#if QV_DOUBLE_LANES
    // fold of each lane where -L <= c < 2L; `rest` is set (all ones) in the lanes left for fold,
    // whose results here mean nothing.
    [[gnu::always_inline]] inline DoubleLanes fold_lanes(const DoubleLanes& c, OutsideMode mode,
                                                         MaskLanes& rest) const
    {
        const MaskLanes in_image = (c >= 0.0) & (c < length_);
        const MaskLanes beyond = c >= length_;
        rest = ~((c >= -length_) & (c < twice_length_));
        DoubleLanes folded;
        switch (mode) {
        case OutsideMode::border: {
            const DoubleLanes last = {last_, last_, last_, last_};
            const DoubleLanes zero = {0.0, 0.0, 0.0, 0.0};
            folded = beyond ? last : zero;
            break;
        }
        case OutsideMode::mirror: {
            // m = c - L, -0 at -L, or c (modulo); the copy k = trunc(c x 1/L) (or c / L), -1 .. 2
            // here, odd as an int exactly when odd as a double.
            const DoubleLanes negative_zero = {-0.0, -0.0, -0.0, -0.0};
            const MaskLanes at_minus_length = c == -length_;
            const DoubleLanes m = beyond ? c - length_ : at_minus_length ? negative_zero : c;
            const DoubleLanes q = parity_ == FoldParity::reciprocal ? c * reciprocal_
                                                                    : c / length_;
            const DoubleLanes safe_q = rest ? DoubleLanes{0.0, 0.0, 0.0, 0.0} : q;
            const IntLanes k = __builtin_convertvector(safe_q, IntLanes);
            const MaskLanes odd = __builtin_convertvector((k & 1) != 0, MaskLanes);
            folded = inside_lanes(beyond ? (odd ? length_ - m : m) : (odd ? length_ + m : -m));
            break;
        }
        case OutsideMode::repeat:
        default:
            // L + c is +0 at -L, as fold gives.
            folded = inside_lanes(beyond ? c - length_ : length_ + c);
            break;
        }
        return in_image ? c : folded;
    }
#endif

private:
#if QV_DOUBLE_LANES
    // inside() of each lane.
    [[gnu::always_inline]] inline DoubleLanes inside_lanes(const DoubleLanes& folded) const
    {
        const DoubleLanes limit = {inside_limit_, inside_limit_, inside_limit_, inside_limit_};
        return folded < length_ ? folded : limit;
    }
#endif

    // fmod(c, L) for c outside [0, L): 0 or -0 on a whole multiple of L. The copies next to the
    // image need no division: fmod is exact, and so are c - L for L <= c < 2L and c itself for
    // -L < c < 0.
    double modulo(double c) const
    {
        if (c >= length_ && c < twice_length_)
            return c - length_;
        if (c < 0.0 && c > -length_)
            return c;
        return std::fmod(c, length_);
    }

    // c outside [0, L) (or NaN).
    double mirror(double c) const
    {
        const double m = modulo(c);
        const double k = std::trunc(parity_ == FoldParity::reciprocal ? c * reciprocal_
                                                                      : c / length_);
        // k is a whole number (or infinite, or NaN): it is odd when half of it is not whole.
        // Infinities count as even; NaN as odd, and its result is NaN either way.
        const double half = k * 0.5;
        const bool odd = std::trunc(half) != half;
        if (c >= length_)
            return odd ? length_ - m : m;
        return odd ? length_ + m : -m;
    }

    // L itself and NaN become L - 0.0001; everything else is already in [0, L).
    double inside(double folded) const { return folded < length_ ? folded : inside_limit_; }

    double length_;
    double twice_length_;
    double reciprocal_;
    double inside_limit_;
    double last_;
    FoldParity parity_;
};
