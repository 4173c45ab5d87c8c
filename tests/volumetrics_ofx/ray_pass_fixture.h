#pragma once
// Shared fixtures of the volumetric light's ray pass tests: a float work image that owns its
// pixels and fills itself with a recognisable pattern, the settings of a pass, and a host that
// refuses memory.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"
#include "framework/quorvane_host.h"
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

// A host that records what it is asked for and has nothing to give.
class RefusingHost : public QuorvaneHost {
public:
    void* allocate(std::uint64_t bytes) override
    {
        asked = bytes;
        return nullptr;
    }
    std::uint64_t asked = 0;
};
