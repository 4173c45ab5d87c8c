#pragma once
// AbberationLine: the running sums of one line of the aberration blur (abberation_blur_filter.h)
// and the box and ramp averages read from them.

#include <cstdint>

// The running sums of one line and the averages read from them (one channel at a time).
class AbberationLine {
public:
    // Sum rows of `entries` entries of four doubles each.
    AbberationLine(double* p, double* pp, double* s, double* ss, std::int64_t entries)
        : p_(p), pp_(pp), s_(s), ss_(ss), entries_(entries)
    {
    }

    // Builds the four rows from values[index[e]] for entry e (index[e] = the line pixel entry e
    // reads, 4 doubles a pixel); entry 0 enters neither P nor PP, the last entry neither S nor SS.
    void build(const double* values, const int* index);

    // The mixes of `count` pixels, pixel j at position first_centre + j with radius radii[j]
    // (R, G, B, A into out + 4 j): mix for each, several pixels at once, each with the same
    // operations in the same order (the same bits). Sum rows of 2^29 entries or more (a line of
    // tens of millions of pixels) go pixel by pixel.
    void mix_run(double first_centre, const double* radii, int count, bool invert,
                 double* out) const;

    // The mix at position c with radius r: R, G, B, A into out.
    void mix(double c, double r, bool invert, double* out) const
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
            return interval_average(p_, a, b, ch);
        };
        auto rising = [&](int k, int ch) {
            double a, b;
            seg(k, a, b);
            return invert ? falling_ramp_average(a, b, ch) : rising_ramp_average(a, b, ch);
        };
        auto falling = [&](int k, int ch) {
            double a, b;
            seg(k, a, b);
            return invert ? rising_ramp_average(a, b, ch) : falling_ramp_average(a, b, ch);
        };
        out[0] = (0.5 * rising(4, 0) + box(0, 0) + 0.5 * falling(1, 0)) * 0.5;
        out[1] = (0.5 * rising(0, 1) + box(1, 1) + box(2, 1) + 0.5 * falling(3, 1)) *
                 0.3333333333333333;
        out[2] = (0.5 * rising(2, 2) + box(3, 2) + box(4, 2)) * 0.4;
        out[3] = interval_average(p_, t[0], t[5], 3);
    }

private:
    // X at position s (channel ch), as the upper end of an interval and as the lower end.
    static double upper(const double* x, double s, int ch)
    {
        const std::int64_t i = static_cast<std::int64_t>(s);
        const double f = s - double(i);
        return (1.0 - f) * x[4 * i + ch] + f * x[4 * (i + 1) + ch];
    }
    static double lower(const double* x, double s, int ch)
    {
        const std::int64_t j = static_cast<std::int64_t>(s + 1.0);
        const double g = double(j) - s;
        return g * x[4 * (j - 1) + ch] + (1.0 - g) * x[4 * j + ch];
    }

    static double interval_average(const double* x, double a, double b, int ch)
    {
        double length = b - a;
        if (length <= 1.0) {
            a = a + (length - 1.0);
            length = b - a;
        }
        return (upper(x, b, ch) - lower(x, a, ch)) / length;
    }

    // Weights falling linearly from a toward b.
    double falling_ramp_average(double a, double b, int ch) const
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
        return ((((a - e) * lower(p_, a, ch) - lower(pp_, a, ch)) + upper(pp_, e, ch)) +
                whole * interval_average(p_, e, e + 1.0, ch)) /
               (whole + double(n * (n + 1)) / 2.0);
    }

    // Weights rising linearly toward b.
    double rising_ramp_average(double a, double b, int ch) const
    {
        double u = b;
        if (b - a < 1.0)
            u = (a - b) + b + 1.0;
        const std::int64_t n = static_cast<std::int64_t>(u - a);
        const double phi = (u - a) - double(n);
        const double a1 = a + phi;
        const double whole = double(n + 1) * phi;
        return ((((a1 - u) * upper(s_, u, ch) - upper(ss_, u, ch)) + lower(ss_, a1, ch)) -
                whole * interval_average(s_, a1 - 1.0, a1 + 1.0, ch)) /
               (whole + double(n * (n + 1)) / 2.0);
    }

    double* p_;
    double* pp_;
    double* s_;
    double* ss_;
    std::int64_t entries_;
};
