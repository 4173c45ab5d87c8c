#pragma once
// The streak passes as a plain sequential loop, written straight from their description: every
// step of every ray walked from the clamped far point to the start pixel (no inside span), the
// light carried and damped step by step (a work value that is not finite taken as 0), splats
// added in the fixed order of the shared side
// accumulation (side 0; side 2 with its additions on the pivot's rows py, py + 1 summed apart and
// added after it; side 1; side 3 likewise on columns px, px + 1), then every direction
// normalised into the sum. The threaded pass must reproduce it bit for bit.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "highlight_ofx/highlight_streak_geometry.h"
#include "imaging/accumulation.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"

namespace streak_reference {

// Streak settings as the render entry makes them from the parameters ("angle" in degrees,
// negated into radians).
inline HighlightStreakSettings settings_of(double radius, int count, double angle_degrees,
                                           double step_x = 1.0, double step_y = 1.0)
{
    HighlightStreakSettings s;
    s.radius = radius;
    s.streak_count = count;
    s.angle = angle_degrees * (-3.14159265358979323846 / 180.0);
    s.step_x = step_x;
    s.step_y = step_y;
    return s;
}

using Work = WorkPixel<1>;
using Cell = AccumPixel<1>;
using WorkView = PixelArray<Work>;

// A float work image (full scale 1) owning its pixels.
struct Picture {
    Picture(int w, int h) : width(w), height(h), pixels(std::size_t(w > 0 ? w : 0) * (h > 0 ? h : 0)) {}

    WorkView view()
    {
        WorkView v = work_view<Work>(pixels.empty() ? nullptr : pixels.data(), width, height);
        v.premultiplied = true;
        return v;
    }
    Work& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    const Work& at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }

    void fill(float r, float g, float b, float a)
    {
        for (Work& p : pixels)
            p = Work{r, g, b, a};
    }

    // Highlights of varying colour on a dim, uneven ground, no two rows alike.
    void highlights()
    {
        std::uint32_t state = 2024u;
        for (Work& p : pixels) {
            state = state * 1664525u + 1013904223u;
            const bool bright = ((state >> 24) & 15) == 0;
            const float base = bright ? 0.6f : 0.02f;
            p.r = base + float((state >> 8) & 255) / 640.0f;
            p.g = base + float((state >> 4) & 127) / 320.0f;
            p.b = base + float((state >> 12) & 63) / 160.0f;
            p.a = bright ? 1.0f : 0.5f + float((state >> 16) & 63) / 126.0f;
        }
    }

    bool same_bits(const Picture& other) const
    {
        return pixels.size() == other.pixels.size() &&
               std::memcmp(pixels.data(), other.pixels.data(), pixels.size() * sizeof(Work)) == 0;
    }

    int width;
    int height;
    std::vector<Work> pixels;
};

struct Cells {
    Cells(int w, int h) : width(w), height(h), cells(std::size_t(w) * h) {}
    Cell& at(int x, int y) { return cells[std::size_t(y) * width + x]; }
    int width;
    int height;
    std::vector<Cell> cells;
};

// Where the splats of one side go: `image`, except inside the band, which goes to `strip`.
struct Target {
    Cells* image;
    Cells* strip;
    int bx, by, bw, bh;

    void add(int x, int y, double r, double g, double b, double a, float weight) const
    {
        if (strip != nullptr && x >= bx && x < bx + bw && y >= by && y < by + bh)
            accumulate_cell(strip->at(x - bx, y - by), r, g, b, a, weight);
        else
            accumulate_cell(image->at(x, y), r, g, b, a, weight);
    }
};

inline void walk_side(const Picture& work, const StreakDirection& d, int side,
                      const Target& target)
{
    const int w = work.width;
    const int h = work.height;
    for (int k = 1; k <= streak_ray_count(side, d.far_x, d.far_y, w, h); ++k) {
        int sx = 0;
        int sy = 0;
        streak_start_pixel(side, k, d.far_x, d.far_y, w, h, sx, sy);
        const StreakRay ray = streak_ray(sx, sy, d.far_x, d.far_y, w, h);
        const double weight = ray.row_steps ? d.weight_row : d.weight_column;
        const double keep = ray.row_steps ? d.keep_row : d.keep_column;
        double v[4] = {0, 0, 0, 0};
        for (int step = 0; step < ray.steps; ++step) {
            const int major = ray.major_of(step);
            const double t = ray.step_minor(step);
            if (streak_minor_inside(t, ray.minor_size)) {
                const MinorSplit split = streak_minor_split(t, ray.minor_size);
                const int i0 = split.m;
                const int i1 = i0 + 1 < ray.minor_size ? i0 + 1 : i0;
                const double f = split.f;
                const Work& p0 = ray.row_steps ? work.at(i0, major) : work.at(major, i0);
                const Work& p1 = ray.row_steps ? work.at(i1, major) : work.at(major, i1);
                const auto c = [](float value) { return std::isfinite(value) ? double(value) : 0.0; };
                v[0] += c(p1.r) * f + c(p0.r) * (1 - f);
                v[1] += c(p1.g) * f + c(p0.g) * (1 - f);
                v[2] += c(p1.b) * f + c(p0.b) * (1 - f);
                v[3] += c(p1.a) * f + c(p0.a) * (1 - f);
                const int x0 = ray.row_steps ? i0 : major;
                const int y0 = ray.row_steps ? major : i0;
                const int x1 = ray.row_steps ? i1 : major;
                const int y1 = ray.row_steps ? major : i1;
                target.add(x0, y0, v[0] * weight * (1 - f), v[1] * weight * (1 - f),
                           v[2] * weight * (1 - f), v[3] * weight * (1 - f), float(1 - f));
                target.add(x1, y1, v[0] * weight * f, v[1] * weight * f, v[2] * weight * f,
                           v[3] * weight * f, float(f));
            }
            for (double& c : v)
                c *= keep;
        }
    }
}

inline void add_cells(Cells& image, const Cells& strip, int left, int top)
{
    for (int y = 0; y < strip.height && top + y < image.height; ++y)
        for (int x = 0; x < strip.width && left + x < image.width; ++x) {
            const Cell& c = strip.cells[std::size_t(y) * strip.width + x];
            accumulate_cell(image.at(left + x, top + y), c.r, c.g, c.b, c.a, c.weight);
        }
}

// The streak image of `work`.
inline Picture streaks(const Picture& work, const HighlightStreakSettings& settings)
{
    const int w = work.width;
    const int h = work.height;
    Picture sum(w, h);
    sum.fill(0, 0, 0, 0);
    for (int i = 0; i < settings.streak_count; ++i) {
        const StreakDirection d = streak_direction(settings, i);
        const int px = d.far_x < 0 ? 0 : (d.far_x >= w ? w - 1 : d.far_x);
        const int py = d.far_y < 0 ? 0 : (d.far_y >= h ? h - 1 : d.far_y);
        Cells a(w, h);
        Cells rows(w, 2);
        Cells columns(2, h);
        walk_side(work, d, 0, Target{&a, nullptr, 0, 0, 0, 0});
        walk_side(work, d, 2, Target{&a, &rows, 0, py, w, 2});
        add_cells(a, rows, 0, py);
        walk_side(work, d, 1, Target{&a, nullptr, 0, 0, 0, 0});
        walk_side(work, d, 3, Target{&a, &columns, px, 0, 2, h});
        add_cells(a, columns, px, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Cell& c = a.at(x, y);
                const double s = c.weight != 0 ? 1.0 / double(c.weight) : 0.0;
                Work& b = sum.at(x, y);
                b.r = float(double(b.r) + double(c.r) * s);
                b.g = float(double(b.g) + double(c.g) * s);
                b.b = float(double(b.b) + double(c.b) * s);
                b.a = float(double(b.a) + double(c.a) * s);
            }
    }
    return sum;
}

}  // namespace streak_reference
