#pragma once
// AbberationLine: the running sums of one line of the aberration blur (abberation_blur_filter.h)
// and the box and ramp averages read from them.
//
// A line's sum rows P, PP, S and SS have 2M + n entries (M the margin, n the line's pixels). They
// are held in memory (build) while the margin is a few picture lengths; beyond, the line is folded
// (fold): the edge mode repeats the line's pixels with a period (n for "repeated image", 2n for
// "mirrored image") or continues its edge pixels ("border color"), so every entry of every row
// follows in closed form from the running sums of one period, whatever the margin:
//   Cum(y) = q(0) + ... + q(y - 1) and Cum2(y) = Cum(0) + ... + Cum(y - 1), for any whole y (below
//   0 the sums run the other way: Cum(y) = -(q(y) + ... + q(-1)));
//   periodic, y = k T + u with 0 <= u < T: Cum(y) = k Cum(T) + Cum(u),
//       Cum2(y) = Cum(T) T k (k - 1) / 2 + k Cum2(T) + k Cum(T) u + Cum2(u);
//   border, q0 and qL the first and last pixel: y <= 0: Cum(y) = y q0, Cum2(y) = q0 y (y - 1) / 2;
//       y > n: Cum(y) = Cum(n) + (y - n) qL, Cum2(y) = Cum2(n) + (y - n) Cum(n) + qL (y - n) (y - n - 1) / 2.
// Then P[e] = Cum(e - M + 1), PP[e] = Cum2(e - M + 2), S[e] = -Cum(e - M) and SS[e] = Cum2(e - M),
// each the held row's entry but for a constant added to P and S and a line (a + b e) added to PP
// and SS, which no average sees: a box average is a difference of P, the falling ramp's
// (a - e) P(a) - PP(a) + PP(e) and the rising ramp's (a' - u) S(u) - SS(u) + SS(a') lose both.
// The folded sums are thus the held ones up to rounding, formed near the picture (small there)
// rather than from the far end of the margin, and a line costs its pixels, not its margin.

#include <cstdint>

// The running sums of one line and the averages read from them (one channel at a time).
class AbberationLine {
public:
    // Sum rows of a line of `entries` entries (2M + n), four doubles an entry: held, the four
    // blocks of `entries` entries each, a plane of entries a channel; folded, P and PP hold a
    // period's running sums (T + 1 entries each, four channels side by side, T at most 2n) and
    // S its edge pixels (2 entries).
    AbberationLine(double* p, double* pp, double* s, double* ss, std::int64_t entries)
        : p_(p), pp_(pp), s_(s), ss_(ss), entries_(entries)
    {
    }

    // Builds the four held rows from values[index[e]] for entry e (index[e] = the line pixel
    // entry e reads, 4 doubles a pixel); entry 0 enters neither P nor PP, the last entry neither
    // S nor SS.
    void build(const double* values, const int* index);

    // Folds the line of n pixels (values, 4 doubles a pixel) with margin `margin` under edge mode
    // `mode` (outside_coordinate.h): index[u] is the pixel that position u reads, for the u of
    // one period (n positions, 2n for "mirrored image"; "border color" reads none).
    void fold(const double* values, const int* index, int n, int mode, std::int64_t margin);

    // The mixes of `count` pixels, pixel j at position first_centre + j with radius radii[j]
    // (R, G, B, A into out + 4 j): mix for each, held rows several pixels at once, each with the
    // same operations in the same order (the same bits). Held rows of 2^29 entries or more (a
    // line of tens of millions of pixels) and folded lines go pixel by pixel.
    void mix_run(double first_centre, const double* radii, int count, bool invert,
                 double* out) const;

    // The mix at position c with radius r: R, G, B, A into out.
    void mix(double c, double r, bool invert, double* out) const
    {
        if (folded_)
            mix_of(FoldedRows{{this}, {this}, {this}, {this}}, c, r, invert, out);
        else
            mix_of(HeldRows{{p_, entries_}, {pp_, entries_}, {s_, entries_}, {ss_, entries_}},
                   c, r, invert, out);
    }

    // Whether the `count` pixels (a multiple of four, at least eight) centred from c0 on with
    // radius r mix with the geometry of the first four moved by the centre: every position the
    // mix forms moved by exactly the pixel's distance, every length and fraction the same. A run
    // of one radius is formed from that geometry where it does (mix_run); false where the
    // processor lacks the gathers.
    static bool moves_as_one(double c0, int count, double r, bool invert);

private:
    // Entry i of a held row, channel ch (a plane of `entries` entries a channel).
    struct HeldRow {
        const double* x;
        std::int64_t entries;
        double operator()(std::int64_t i, int ch) const { return x[ch * entries + i]; }
    };
    struct HeldRows {
        HeldRow p, pp, s, ss;
    };
    // Entry i of a folded row: Kind 0 P, 1 PP, 2 S, 3 SS.
    template <int Kind>
    struct FoldedRow {
        const AbberationLine* line;
        double operator()(std::int64_t i, int ch) const
        {
            const std::int64_t y = i - line->margin_;
            if constexpr (Kind == 0)
                return line->cum(y + 1, ch);
            else if constexpr (Kind == 1)
                return line->cum2(y + 2, ch);
            else if constexpr (Kind == 2)
                return -line->cum(y, ch);
            else
                return line->cum2(y, ch);
        }
    };
    struct FoldedRows {
        FoldedRow<0> p;
        FoldedRow<1> pp;
        FoldedRow<2> s;
        FoldedRow<3> ss;
    };

    // y = k T + u with 0 <= u < T, the folded line's period T.
    void periods(std::int64_t y, std::int64_t& k, std::int64_t& u) const;
    // Cum(y) and Cum2(y) of the folded line, channel ch.
    double cum(std::int64_t y, int ch) const;
    double cum2(std::int64_t y, int ch) const;

    template <class Rows>
    static void mix_of(const Rows& rows, double c, double r, bool invert, double* out)
    {
        const double t0 = c - r;
        const double t[6] = {t0, t0 + r * 0.4, t0 + r * 0.8, t0 + r * 1.2000000000000002,
                             t0 + r * 1.6, t0 + (r + r)};
        // Segment k, or its mirror 4 - k when inverted; with the switch rising and falling trade.
        auto seg = [&](int k, double& a, double& b) {
            const int j = invert ? 4 - k : k;
            a = t[j];
            b = t[j + 1];
        };
        auto box = [&](int k, int ch) {
            double a, b;
            seg(k, a, b);
            return interval_average(rows.p, a, b, ch);
        };
        auto rising = [&](int k, int ch) {
            double a, b;
            seg(k, a, b);
            return invert ? falling_ramp_average(rows, a, b, ch)
                          : rising_ramp_average(rows, a, b, ch);
        };
        auto falling = [&](int k, int ch) {
            double a, b;
            seg(k, a, b);
            return invert ? rising_ramp_average(rows, a, b, ch)
                          : falling_ramp_average(rows, a, b, ch);
        };
        out[0] = (0.5 * rising(4, 0) + box(0, 0) + 0.5 * falling(1, 0)) * 0.5;
        out[1] = (0.5 * rising(0, 1) + box(1, 1) + box(2, 1) + 0.5 * falling(3, 1)) *
                 0.3333333333333333;
        out[2] = (0.5 * rising(2, 2) + box(3, 2) + box(4, 2)) * 0.4;
        out[3] = interval_average(rows.p, t[0], t[5], 3);
    }

    // X at position s (channel ch), as the upper end of an interval and as the lower end.
    template <class Row>
    static double upper(const Row& x, double s, int ch)
    {
        const std::int64_t i = static_cast<std::int64_t>(s);
        const double f = s - double(i);
        return (1.0 - f) * x(i, ch) + f * x(i + 1, ch);
    }
    template <class Row>
    static double lower(const Row& x, double s, int ch)
    {
        const std::int64_t j = static_cast<std::int64_t>(s + 1.0);
        const double g = double(j) - s;
        return g * x(j - 1, ch) + (1.0 - g) * x(j, ch);
    }

    template <class Row>
    static double interval_average(const Row& x, double a, double b, int ch)
    {
        double length = b - a;
        if (length <= 1.0) {
            a = a + (length - 1.0);
            length = b - a;
        }
        return (upper(x, b, ch) - lower(x, a, ch)) / length;
    }

    // Weights falling linearly from a toward b.
    template <class Rows>
    static double falling_ramp_average(const Rows& rows, double a, double b, int ch)
    {
        double length = b - a;
        if (length < 1.0) {
            a = (length - 1.0) + a;
            length = b - a;
        }
        const std::int64_t n = static_cast<std::int64_t>(length);
        const double phi = length - double(n);
        const double e = b - phi;
        const double whole = double(n + 1) * phi;
        return ((((a - e) * lower(rows.p, a, ch) - lower(rows.pp, a, ch)) +
                 upper(rows.pp, e, ch)) +
                whole * interval_average(rows.p, e, e + 1.0, ch)) /
               (whole + double(n * (n + 1)) / 2.0);
    }

    // Weights rising linearly toward b.
    template <class Rows>
    static double rising_ramp_average(const Rows& rows, double a, double b, int ch)
    {
        double u = b;
        if (b - a < 1.0)
            u = (a - b) + b + 1.0;
        const std::int64_t n = static_cast<std::int64_t>(u - a);
        const double phi = (u - a) - double(n);
        const double a1 = a + phi;
        const double whole = double(n + 1) * phi;
        return ((((a1 - u) * upper(rows.s, u, ch) - upper(rows.ss, u, ch)) +
                 lower(rows.ss, a1, ch)) -
                whole * interval_average(rows.s, a1 - 1.0, a1 + 1.0, ch)) /
               (whole + double(n * (n + 1)) / 2.0);
    }

    double* p_;
    double* pp_;
    double* s_;
    double* ss_;
    std::int64_t entries_;
    // The folded line: its pixels, period (0 for "border color") and margin.
    bool folded_ = false;
    std::int64_t n_ = 0;
    std::int64_t period_ = 0;
    std::int64_t margin_ = 0;
};
