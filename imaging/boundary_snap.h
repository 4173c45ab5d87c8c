#pragma once
// Positions that lie on a boundary by construction but come out of their arithmetic a rounding
// error to one side of it: the plane effects' sample positions.
//
// A boundary is a whole number of a coordinate: the pixel a bilinear sample starts from, the
// edge of an image where an outside mode folds, the border between two tiles. With the picture
// unturned at "size" 1 or 0.5, or tiles a whole number of pixels wide, many samples lie exactly
// on one, yet a sum such as (u1 + ex) + shear d, whose terms are hundreds of pixels, carries a
// few units in the last place of those terms (about 1e-13), and the product of a coordinate with
// cos(pi/2) (about 6e-17, not 0) adds as much again. A coordinate that should be 0 then comes out
// as -1e-13 and takes the opposite edge of the image, and a sample on a tile border falls into
// either tile, row by row.
//
// snap_to_boundary(c, tolerance) makes c the whole number nearest it when it lies within tolerance
// of that number, and leaves it otherwise. boundary_tolerance(size) is the tolerance for a
// coordinate that spans an axis of `size` (an image's width or height, a tile grid's number of
// cells): size x 2^-44, 1.1e-10 for 1920 pixels. The positions of an axis are summed from terms
// up to a few sizes in magnitude, whose rounding is a few units of 2^-52 of them: the bound keeps
// some hundreds of those units and is still far below anything a picture shows (a sample moved
// by it changes a bilinear weight by 1e-10).
//
// One arithmetic for a double or for DoubleLanes (imaging/double_lanes.h), plain IEEE additions
// and comparisons, so a coordinate snapped alone or in a lane has the same bits. The nearest whole
// number is formed by adding and subtracting 1.5 x 2^52 (ties to even), exact for |c| < 2^51;
// beyond that c is a multiple of one half at least, which no tolerance below one half moves.
// NaN and infinities come back unchanged.

// The tolerance per unit of an axis's size: 2^-44.
constexpr double boundary_tolerance_per_size = 5.684341886080802e-14;

// 1.5 x 2^52: added and subtracted, it rounds a double below 2^51 in magnitude to a whole number.
constexpr double boundary_rounder = 6755399441055744.0;

inline double boundary_tolerance(double size)
{
    return size * boundary_tolerance_per_size;
}

// In place, so that no vector is returned by value (whose passing differs with and without AVX).
template <class D>
[[gnu::always_inline]] inline void snap_to_boundary(D& c, double tolerance)
{
    const D whole = (c + boundary_rounder) - boundary_rounder;
    const D off = c - whole;
    c = (off <= tolerance) & (-off <= tolerance) ? whole : c;
}
