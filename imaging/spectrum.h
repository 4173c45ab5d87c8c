#pragma once
// The spectrum of a ray: tables of running sums over a ray's samples from which the plain mean,
// the falling-ramp mean and the rising-ramp mean of any segment of the ray cost a fixed number of
// table reads, whatever the segment's length. The radial blur's chromatic pass weighs the
// segments of each window per colour channel with them.
//
// Per ray (e positions, samples s_0 .. s_(e-1)), four tables, each formed per channel by adding
// one value to its neighbour entry in the order given:
//   samples  s(-2) = s(-1) = s_0 and s(e) = s(e + 1) = s_(e-1) around the ray's own samples;
//   C(0) = 0, C(j) = C(j - 1) + s(j - 1) up to C(e + 2);   D(0) = 0, D(j) = D(j - 1) + C(j);
//   U(e + 2) = U(e + 1) = 0, U(j) = U(j + 1) + s(j) down to U(-2);   V likewise from U.
// Phi, Psi, Chi and Omega interpolate C, D, U and V linearly (ChannelSpectrum); every table read
// is kept inside its array, whatever the arguments.

#include "imaging/ray_fan.h"

// The tables of one ray as ChannelSpectrum reads them.
template <class Arith>
struct SpectrumTables {
    const Arith* C;  // C(j) = C[j]
    const Arith* D;  // D(j) = D[j]
    const Arith* U;  // U(j) = U[j + 2]
    const Arith* V;  // V(j) = V[j + 2]
};

// Fills the four tables of a ray of e positions whose samples stand at s[2] .. s[e + 1]: first
// the copies of the end samples around them (s[0] = s[1] = s[2], s[e + 2] = s[e + 3] = s[e + 1]),
// then C and D (entries 1 .. e + 2; entry 0 of both must be 0 and is never written) and U and V
// (entries e + 4 down to 0, the two past the end reset for this ray, whatever a longer ray left
// there). Each entry is formed per channel by adding one value to its neighbour, in the order
// given at the top of this header. The arrays hold max(W, H) + 6 entries or more.
template <class Arith>
SpectrumTables<Arith> build_spectrum_tables(Arith* s, int e, Arith* C, Arith* D, Arith* U,
                                            Arith* V)
{
    s[0] = s[2];
    s[1] = s[2];
    s[e + 2] = s[e + 1];
    s[e + 3] = s[e + 1];

    // C(j) and D(j) for j = 1 .. e + 2 (C(0) = D(0) = 0 are never written).
    for (int j = 1; j <= e + 2; ++j) {
        const Arith& add = s[j + 1];  // sample of position j - 1
        C[j].r = C[j - 1].r + add.r;
        C[j].g = C[j - 1].g + add.g;
        C[j].b = C[j - 1].b + add.b;
        C[j].a = C[j - 1].a + add.a;
        D[j].r = D[j - 1].r + C[j].r;
        D[j].g = D[j - 1].g + C[j].g;
        D[j].b = D[j - 1].b + C[j].b;
        D[j].a = D[j - 1].a + C[j].a;
    }
    // U(j) and V(j) at index j + 2, from j = e down to -2; the two entries past the end are reset
    // for this ray, whatever a longer ray left there.
    U[e + 3] = Arith{};
    U[e + 4] = Arith{};
    V[e + 3] = Arith{};
    V[e + 4] = Arith{};
    for (int k = e + 2; k >= 0; --k) {
        const Arith& add = s[k];  // sample of position k - 2
        U[k].r = U[k + 1].r + add.r;
        U[k].g = U[k + 1].g + add.g;
        U[k].b = U[k + 1].b + add.b;
        U[k].a = U[k + 1].a + add.a;
        V[k].r = V[k + 1].r + U[k].r;
        V[k].g = V[k + 1].g + U[k].g;
        V[k].b = V[k + 1].b + U[k].b;
        V[k].a = V[k + 1].a + U[k].a;
    }

    return SpectrumTables<Arith>{C, D, U, V};}

// The helpers are forced inline: each call fixes its channel by a member pointer, and only
// inlined into the caller's segment sums do those become plain offsets (a build left to itself
// keeps fall and rise as calls that read the channel through the pointer, half the chromatic
// pass's time).
#if defined(__GNUC__)
#define QV_SPECTRUM_INLINE inline __attribute__((always_inline))
#else
#define QV_SPECTRUM_INLINE inline
#endif

// Linear interpolation of one channel of a table: (1 - f) t(k + shift) + f t(k + shift + 1) with
// k = floor(x), f = x - k. The callers' arguments lie in [-1, e + 2); k is kept inside the table
// all the same, so a rounding at the very end can never read past it.
template <class Arith>
QV_SPECTRUM_INLINE double spectrum_interpolate(const Arith* table, double Arith::*channel,
                                               double x, int shift, int lowest_k, int highest_k)
{
    double k = floor_position(x);
    const double f = x - k;
    if (!(k >= lowest_k))
        k = lowest_k;
    if (k > highest_k)
        k = highest_k;
    const int index = static_cast<int>(k) + shift;
    return (1.0 - f) * (table[index].*channel) + f * (table[index + 1].*channel);
}

template <class Arith>
struct ChannelSpectrum {
    const Arith* C;
    const Arith* D;
    const Arith* U;
    const Arith* V;
    int e;
    double Arith::*channel;

    // Phi(x) = (1 - f) C(k + 1) + f C(k + 2); Psi likewise on D.
    QV_SPECTRUM_INLINE double phi(double x) const { return spectrum_interpolate(C, channel, x, 1, -1, e); }
    QV_SPECTRUM_INLINE double psi(double x) const { return spectrum_interpolate(D, channel, x, 1, -1, e); }
    // Chi(x) = (1 - f) U(k) + f U(k + 1); Omega likewise on V (stored from position -2).
    QV_SPECTRUM_INLINE double chi(double x) const { return spectrum_interpolate(U, channel, x, 2, -2, e + 1); }
    QV_SPECTRUM_INLINE double omega(double x) const { return spectrum_interpolate(V, channel, x, 2, -2, e + 1); }

    // Plain mean over [a, b], a segment shorter than one position widened backwards to length 1.
    QV_SPECTRUM_INLINE double mean(double a, double b) const
    {
        const double from = b - a > 1.0 ? a : (a - 1.0) + (b - a);
        return (phi(b) - phi(from)) / (b - from);
    }

    // Mean under a ramp that falls from a towards b.
    QV_SPECTRUM_INLINE double fall(double a, double b) const
    {
        const double w = b - a >= 1.0 ? a : (a - 1.0) + (b - a);
        const double L = b - w;
        const double n = trunc_position(L);
        const double r = L - n;
        const double S = b - r;
        return (((psi(S) - psi(w)) + (w - S) * phi(w)) + r * mean(S, S + 1.0)) /
               (n * (n + 1.0) / 2.0 + r);
    }

    // Mean under a ramp that rises from a towards b, a segment shorter than one position widened
    // forwards to length 1.
    //
    // When the widened length Q - a comes out a hair below 1 in double arithmetic (n = 0, r
    // close to 1), the formula becomes the mean over [S - 1, S + 1]. For a segment starting
    // between e - 1 and e that reaches U and V at e + 2, past the copies of the last sample,
    // where the tables hold 0: a uniform ray would darken at its end. That one case takes the
    // mean over the single position [a, a + 1] instead, which the tables cover.
    QV_SPECTRUM_INLINE double rise(double a, double b) const
    {
        const double Q = b - a >= 1.0 ? b : a + 1.0;
        const double n = trunc_position(Q - a);
        if (n == 0.0 && a > e - 1)
            return chi(a) - chi(a + 1.0);
        const double r = (Q - a) - n;
        const double S = r + a;
        return (((omega(S) - omega(Q)) + (S - Q) * chi(Q)) + r * (chi(S - 1.0) - chi(S + 1.0)) / 2.0) /
               (n * (n + 1.0) / 2.0 + r);
    }
};

// A break point between segments clamped on its own: below 0 (or NaN) to 0, at or past e to
// e - 1; a value between e - 1 and e is kept.
inline double spectrum_break(double p, double e)
{
    double c = p > 0 ? p : 0.0;
    if (!(c < e))
        c = e - 1.0;
    return c;
}

#undef QV_SPECTRUM_INLINE
