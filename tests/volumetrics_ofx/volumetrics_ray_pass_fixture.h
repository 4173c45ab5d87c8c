#pragma once
// Shared fixtures of the volumetric light's ray pass tests: a float work image that owns its
// pixels and fills itself with a recognisable pattern, the settings of a pass, runs of a pass (as
// the pipeline runs it, and at each depth), a host that refuses memory, and the checks both
// passes make alike.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "framework/quorvane_host.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"
#include "tests/common/fake_host.h"
#include "volumetrics_ofx/volumetrics_rays.h"

using Work = WorkPixel<1>;
using View = PixelArray<Work>;

// A float work image owning its pixels, placed at (x, y) of the render's frame.
struct Image {
    Image(int w, int h, int x = 0, int y = 0) : width(w), height(h), left(x), top(y),
        pixels(std::size_t(w > 0 ? w : 0) * std::size_t(h > 0 ? h : 0)) {}

    View view()
    {
        View v = work_view<Work>(pixels.empty() ? nullptr : pixels.data(), width, height);
        v.x = left;
        v.y = top;
        v.premultiplied = true;
        return v;
    }
    Work& at(int x, int y) { return pixels[std::size_t(y) * width + x]; }
    const Work& at(int x, int y) const { return pixels[std::size_t(y) * width + x]; }

    // Different values per channel, no two rows alike.
    void pattern()
    {
        std::uint32_t state = 987654u;
        for (Work& p : pixels) {
            state = state * 1664525u + 1013904223u;
            p.r = float((state >> 8) & 1023) / 1023.0f;
            p.g = float((state >> 4) & 511) / 511.0f;
            p.b = float((state >> 12) & 255) / 255.0f;
            p.a = 0.25f + float((state >> 16) & 127) / 254.0f;
        }
    }

    // Values of both signs and zeros of both signs: a neighbour read with share 0 shows whether
    // it had been propagated by the sign of the zero the product leaves.
    void signed_pattern()
    {
        std::uint32_t state = 24680u;
        for (Work& p : pixels)
            for (float* c : {&p.r, &p.g, &p.b, &p.a}) {
                state = state * 1664525u + 1013904223u;
                const std::uint32_t kind = (state >> 24) % 4;
                const float value = float((state >> 8) & 1023) / 256.0f;
                *c = kind == 0 ? 0.0f : kind == 1 ? -0.0f : kind == 2 ? -value : value;
            }
    }

    bool same_bits(const Image& other) const
    {
        return pixels.size() == other.pixels.size() &&
               std::memcmp(pixels.data(), other.pixels.data(), pixels.size() * sizeof(Work)) == 0;
    }

    int width, height, left, top;
    std::vector<Work> pixels;
};

inline VolumetricsRaySettings settings_at(int ox, int oy, double ray_length = 0.6)
{
    VolumetricsRaySettings s;
    s.ray_length = ray_length;
    s.origin_x = ox;
    s.origin_y = oy;
    return s;
}

struct PassRun {
    int status;
    Image image;
};

// Runs ray pass Filter in place over a copy of `input` on `host`, as pass `pass` of `passes`.
template <class Filter>
PassRun run_pass(const Image& input, const VolumetricsRaySettings& settings, QuorvaneHost& host,
                 int pass = 2, int passes = 5)
{
    Image image = input;
    Filter filter(host, image.view(), settings);
    const int status = filter.render(pass, passes);
    return {status, image};
}

// Runs Pass over a copy of `input` seen as the work image of the depth whose full scale is Max
// (the float pixels are the same; only the view's type differs).
template <template <class> class Pass, int Max>
Image run_at_depth(const Image& input, const VolumetricsRaySettings& settings, QuorvaneHost& host)
{
    Image image = input;
    using DepthView = PixelArray<WorkPixel<Max>>;
    DepthView view = work_view<WorkPixel<Max>>(image.pixels.data(), image.width, image.height);
    Pass<DepthView>(host, view, settings).render(0, 1);
    return image;
}

// A host that hands out blocks up to 256 MB, refuses larger ones, and records the largest it was
// asked for.
class RefusingHost : public QuorvaneHost {
public:
    static constexpr std::uint64_t most_given = std::uint64_t(256) << 20;

    void* allocate(std::uint64_t bytes) override
    {
        largest = bytes > largest ? bytes : largest;
        return bytes <= most_given ? QuorvaneHost::allocate(bytes) : nullptr;
    }
    std::uint64_t largest = 0;
};

// Frames of width or height 0 succeed without asking for memory; a frame of 70000 x 70000, whose
// byte count passes 32 bits, asks for a block of at least its pixels (bytes_per_pixel each: never
// a count cut to 32 bits), and the host's refusal is the out-of-memory status.
template <class Pass>
void expect_sizes_counted_in_64_bits(std::uint64_t bytes_per_pixel)
{
    for (const auto& size : {std::pair<int, int>{0, 5}, {5, 0}, {0, 0}}) {
        FakeHost workers(4);
        Image image(size.first, size.second);
        EXPECT_EQ(Pass(workers, image.view(), settings_at(1, 1)).render(0, 1), workers.status_ok());
        EXPECT_EQ(workers.allocation_calls(), 0);
    }
    RefusingHost host;
    Work pixel;
    View huge = work_view<Work>(&pixel, 70000, 70000);
    EXPECT_EQ(Pass(host, huge, settings_at(35000, 35000)).render(0, 1), host.status_out_of_memory());
    EXPECT_GE(host.largest, std::uint64_t(70000) * 70000 * bytes_per_pixel);
}
