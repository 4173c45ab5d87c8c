#pragma once
// Fixtures of the tests of passes that add rays into an accumulation image (the ray passes of the
// radial blur, the shared accumulation and ray pass of imaging/, the volumetric light): small float
// work images with a recognisable pattern, accumulation images, the plain sequential accumulation
// of the four sides (the serial order every ray pass is measured against), and the checks every
// threaded pass goes through: one frame's bits on any number of workers, within the bound of the
// serial order's rounding, and every allocation failing in turn.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "imaging/accumulation.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"
#include "imaging/ray_fan.h"
#include "tests/common/fake_host.h"

using FloatWork = WorkPixel<1>;
using FloatView = PixelArray<FloatWork>;
using HostFloatView = PixelArray<PixelFloat>;
using FloatCell = AccumPixel<1>;

// A float work image owning its pixels.
struct WorkBuffer {
    WorkBuffer(int w, int h) : width(w), height(h), pixels(std::size_t(w > 0 ? w : 0) * (h > 0 ? h : 0)) {}

    FloatView view()
    {
        FloatView v = work_view<FloatWork>(pixels.empty() ? nullptr : pixels.data(), width, height);
        v.premultiplied = true;
        return v;
    }
    FloatWork& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    const FloatWork& at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }

    void fill(float r, float g, float b, float a)
    {
        for (FloatWork& p : pixels) {
            p.r = r;
            p.g = g;
            p.b = b;
            p.a = a;
        }
    }

    // A deterministic pattern with different values per channel, no two rows alike.
    void pattern()
    {
        std::uint32_t state = 12345u;
        for (FloatWork& p : pixels) {
            state = state * 1664525u + 1013904223u;
            p.r = float((state >> 8) & 1023) / 1023.0f;
            p.g = float((state >> 4) & 511) / 511.0f;
            p.b = float((state >> 12) & 255) / 255.0f;
            p.a = 0.25f + float((state >> 16) & 127) / 254.0f;
        }
    }

    bool same_bits(const WorkBuffer& other) const
    {
        return pixels.size() == other.pixels.size() &&
               std::memcmp(pixels.data(), other.pixels.data(), pixels.size() * sizeof(FloatWork)) == 0;
    }

    int width;
    int height;
    std::vector<FloatWork> pixels;
};

// An accumulation image owning its cells, with the plain sink a sequential loop adds through.
struct CellBuffer {
    CellBuffer(int w, int h) : width(w), height(h), cells(std::size_t(w) * h) {}
    FloatCell& at(int x, int y) { return cells[std::size_t(y) * width + x]; }
    PixelArray<FloatCell> view() { return work_view<FloatCell>(cells.data(), width, height); }
    int width;
    int height;
    std::vector<FloatCell> cells;
};

// Adds everything into one image, except the cells inside the band [bx, bx + bw) x [by, by + bh),
// which go into `strip` at (x - bx, y - by); `magnitudes` (may be null) sums every addition's
// magnitude into the image cell it ends up in, and `additions` (may be null) counts them there.
struct PlainSink {
    CellBuffer* image;
    CellBuffer* strip;
    int bx, by, bw, bh;
    long long* splats;  // counts every add, may be null
    CellBuffer* magnitudes = nullptr;
    std::vector<int>* additions = nullptr;

    void add(int x, int y, double r, double g, double b, double a, float w) const
    {
        if (splats != nullptr)
            ++*splats;
        if (additions != nullptr)
            ++(*additions)[std::size_t(y) * image->width + x];
        if (magnitudes != nullptr)
            accumulate_cell(magnitudes->at(x, y), std::fabs(r), std::fabs(g), std::fabs(b),
                            std::fabs(a), std::fabs(w));
        if (strip != nullptr && x >= bx && x < bx + bw && y >= by && y < by + bh)
            accumulate_cell(strip->at(x - bx, y - by), r, g, b, a, w);
        else
            accumulate_cell(image->at(x, y), r, g, b, a, w);
    }

    void add(int x, int y, const ChannelQuad& v, float w) const
    {
        add(x, y, v.r(), v.g(), v.b(), v.a(), w);
    }

    void splat(int x, int y, int x2, int y2, double r, double g, double b, double a, double f) const
    {
        add_split(*this, x, y, x2, y2, r, g, b, a, f);
    }
    void splat(int x, int y, int x2, int y2, const ChannelQuad& v, double f, double w = 1.0) const
    {
        add_split(*this, x, y, x2, y2, v, f, w);
    }
};

inline void add_strip(CellBuffer& image, const CellBuffer& strip, int left, int top)
{
    for (int y = 0; y < strip.height && top + y < image.height; ++y)
        for (int x = 0; x < strip.width && left + x < image.width; ++x) {
            const FloatCell& c = strip.cells[std::size_t(y) * strip.width + x];
            accumulate_cell(image.at(left + x, top + y), c.r, c.g, c.b, c.a, c.weight);
        }
}

inline int clamp_pivot(int v, int size) { return v < 0 ? 0 : (v >= size ? size - 1 : v); }

// The serial order the ray passes were first written in, as a plain loop: trace(side, sink) for
// sides 0, 2 (its rows py, py + 1 into a strip), the strip, sides 1, 3 (its columns px, px + 1
// into a strip), the strip. With `strips` false every side adds straight into the image, in the
// same side order. `magnitudes` (w x h, may be null) gets every addition's magnitude and
// `additions` (w x h entries, may be null) counts them per pixel.
template <class Trace>
CellBuffer sequential_accumulation(int w, int h, int px, int py, Trace&& trace, bool strips = true,
                                   long long* splats = nullptr, CellBuffer* magnitudes = nullptr,
                                   std::vector<int>* additions = nullptr)
{
    px = clamp_pivot(px, w);
    py = clamp_pivot(py, h);
    CellBuffer image(w, h);
    CellBuffer rows(w, 2);
    CellBuffer columns(2, h);
    trace(0, PlainSink{&image, nullptr, 0, 0, 0, 0, splats, magnitudes, additions});
    trace(2, PlainSink{&image, strips ? &rows : nullptr, 0, py, w, 2, splats, magnitudes, additions});
    add_strip(image, rows, 0, py);
    trace(1, PlainSink{&image, nullptr, 0, 0, 0, 0, splats, magnitudes, additions});
    trace(3, PlainSink{&image, strips ? &columns : nullptr, px, 0, 2, h, splats, magnitudes, additions});
    add_strip(image, columns, px, 0);
    return image;
}

// The frame of the serial order (normalised) and, per pixel, how far another order of its
// additions may move it, in units of the order bound (below): the ray passes add in another order
// (sectors summed apart), and the rounding then moves a pixel by a few units of the last place of
// its sums. That grows with the additions the pixel gets, as the serial order's own rounding
// wanders (with the square root of their count beyond 64), and with how much its weights cancel
// (the sum of their magnitudes over the magnitude of their sum, 1 when they have one sign:
// positions a hair outside the image take weights above 1 and below 0 in the chromatic pass),
// which magnifies the rounding in any order.
struct SerialFrame {
    WorkBuffer image;
    std::vector<double> order_slack;
};

template <class Trace>
SerialFrame serial_frame(int w, int h, int px, int py, Trace&& trace)
{
    CellBuffer magnitudes(w, h);
    std::vector<int> additions(std::size_t(w) * h, 0);
    CellBuffer cells =
        sequential_accumulation(w, h, px, py, trace, true, nullptr, &magnitudes, &additions);
    WorkBuffer image(w, h);
    std::vector<double> order_slack(std::size_t(w) * h, 1.0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            normalize_cell(cells.at(x, y), image.at(x, y));
            const std::size_t k = std::size_t(y) * w + x;
            const double sum = std::fabs(double(cells.at(x, y).weight));
            const double magnitude = magnitudes.at(x, y).weight;
            const double wander = std::max(1.0, std::sqrt(additions[k] / 64.0));
            order_slack[k] = wander * (sum > 0 ? std::max(1.0, magnitude / sum) : 1.0);
        }
    return {image, order_slack};
}

// The bound of the order of the additions: every channel of `got` within 1e-5 of the serial
// frame's value, or 1e-6 near 0, times the pixel's order_slack. At 8 and 16 bits (work values
// in units of 255 or 65535) that is far below a code. Image is any image of the tests (at(x, y),
// width, height).
template <class Image>
void expect_within_order_bound(const Image& got, const Image& serial,
                               const std::vector<double>* order_slack = nullptr)
{
    ASSERT_EQ(got.width, serial.width);
    ASSERT_EQ(got.height, serial.height);
    for (int y = 0; y < got.height; ++y)
        for (int x = 0; x < got.width; ++x) {
            const auto& a = got.at(x, y);
            const auto& b = serial.at(x, y);
            const double k =
                order_slack != nullptr ? (*order_slack)[std::size_t(y) * got.width + x] : 1.0;
            const float ga[4] = {a.r, a.g, a.b, a.a};
            const float gb[4] = {b.r, b.g, b.b, b.a};
            for (int c = 0; c < 4; ++c) {
                const double bound = (1e-5 * std::fabs(double(gb[c])) + 1e-6) * k;
                ASSERT_NEAR(ga[c], gb[c], bound) << x << "," << y << " channel " << c;
            }
        }
}

inline WorkBuffer normalized(CellBuffer& cells)
{
    WorkBuffer out(cells.width, cells.height);
    for (int y = 0; y < cells.height; ++y)
        for (int x = 0; x < cells.width; ++x)
            normalize_cell(cells.at(x, y), out.at(x, y));
    return out;
}

// Traces rays 1 .. ray_count(side) of one side of `fan` with trace(ray), in the order of the pass.
template <class Trace>
void trace_side_rays(const RayFan& fan, int side, Trace&& trace)
{
    for (int j = 1; j <= fan.ray_count(side); ++j) {
        int bx = 0, by = 0;
        fan.border_pixel(side, j, bx, by);
        trace(fan.ray(bx, by));
    }
}

// run(image, host) in place over a copy of `input` on a FakeHost of each of `workers` workers:
// every run succeeds with exactly `expected`'s bits and gives every block back. Image is any
// image of the tests with same_bits().
template <class Image, class Run>
void expect_bits_on_every_worker_count(const Image& input, const Image& expected, Run&& run,
                                       std::initializer_list<int> workers = {1, 2, 4, 8})
{
    for (int n : workers) {
        SCOPED_TRACE(::testing::Message() << n << " workers");
        FakeHost host(n);
        Image image = input;
        ASSERT_EQ(run(image, host), host.status_ok());
        EXPECT_TRUE(image.same_bits(expected));
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
}

// A frame and an origin for the geometry of the ray passes (the origin relative to the frame's
// top-left pixel).
struct RayFrame {
    int width, height;
    long long ox, oy;
};

// `count` frames up to `most` pixels a side, drawn from `seed`, their origins inside, near and
// (one in four) tens of thousands of frames away.
inline std::vector<RayFrame> random_ray_frames(std::uint32_t seed, int count, int most)
{
    std::vector<RayFrame> frames;
    const auto next = [&seed](int range) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % std::uint32_t(range));
    };
    for (int k = 0; k < count; ++k) {
        const int w = 1 + next(most);
        const int h = 1 + next(most);
        const long long reach = next(4) == 0 ? 50000 : 3;
        frames.push_back({w, h, next(int(w * (2 * reach + 1))) - w * reach,
                          next(int(h * (2 * reach + 1))) - h * reach});
    }
    return frames;
}

// run(image, host) in place over a copy of `input` on a FakeHost of each of `workers` workers:
// every run succeeds with the same bits (those of the first), within the bound of the serial
// order's frame, and gives every block back. Returns the frame.
template <class Run>
WorkBuffer expect_one_frame_near_the_serial_order(
    const WorkBuffer& input, const SerialFrame& serial, Run&& run,
    std::initializer_list<int> workers = {1, 2, 3, 8, 64})
{
    WorkBuffer first(0, 0);
    bool have_first = false;
    for (int n : workers) {
        SCOPED_TRACE(::testing::Message() << n << " workers");
        FakeHost host(n);
        WorkBuffer image = input;
        EXPECT_EQ(run(image, host), host.status_ok());
        EXPECT_EQ(host.outstanding_allocations(), 0);
        if (!have_first) {
            expect_within_order_bound(image, serial.image, &serial.order_slack);
            first = image;
            have_first = true;
        } else {
            EXPECT_TRUE(image.same_bits(first));
        }
    }
    return first;
}

// The memory a ray pass takes from the host stays in proportion to the frame, whatever its
// shape: run(image, host) with the origin at the frame's centre, on 8 workers, over frames far
// longer than wide (whose rays are as long as the frame yet every one of them crosses much of
// it) and a usual one, takes at its peak no more than `frames` accumulation images (20 bytes a
// pixel). Image is any image of the tests (constructed from a size, with pattern()).
template <class Image, class Run>
void expect_memory_in_proportion_to_the_frame(Run&& run, double frames = 12)
{
    for (const auto& size : {std::pair<int, int>{3000, 4}, {4, 3000}, {240, 150}}) {
        SCOPED_TRACE(::testing::Message() << size.first << "x" << size.second);
        Image image(size.first, size.second);
        image.pattern();
        FakeHost host(8);
        ASSERT_EQ(run(image, host), host.status_ok());
        const double frame_bytes = double(size.first) * size.second * 20;
        EXPECT_LE(double(host.peak_bytes()), frames * frame_bytes);
        EXPECT_EQ(host.outstanding_allocations(), 0);
    }
}

// run(image, host) in place over a copy of `input` with the k-th allocation failing, for
// k = 1, 2, ... until the run needs no more than it gets: every run that fails returns the host's
// out-of-memory status (8, the OpenFX binding's, so a literal would show), leaves the image as it
// was and gives every block back. Returns the k that succeeded (the allocations made, plus one).
template <class Image, class Run>
int expect_every_allocation_failure_handled(const Image& input, int workers, Run&& run)
{
    int failing = 1;
    for (;; ++failing) {
        SCOPED_TRACE(::testing::Message() << "allocation " << failing << " failing, " << workers
                                          << " workers");
        FakeHost host(workers);
        host.set_out_of_memory_status(8);
        host.fail_allocation(failing);
        Image image = input;
        const int status = run(image, host);
        EXPECT_EQ(host.outstanding_allocations(), 0);
        if (status == host.status_ok())
            break;
        EXPECT_EQ(status, 8);
        EXPECT_TRUE(image.same_bits(input));
        if (failing >= 100) {
            ADD_FAILURE() << "a run that never stops allocating";
            break;
        }
    }
    return failing;
}
