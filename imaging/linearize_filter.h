#pragma once
// LinearizeFilter: the Rec. 709 decode of a float work image, in place (four floats per pixel in
// channel units of the render depth, 0 .. Max), before a pass that should mix linear light (the
// radial blur's rays, with "gamma correction" on).
//
// R, G and B of every pixel are decoded (alpha untouched):
//   v = c x (1/Max) in double (the factors 0.00392156862745098 and 1.5259021896696422e-05, the
//   doubles nearest 1/255 and 1/65535; c itself at float); v = rec709_decode(v) (a NaN takes the
//   linear branch); c = (float)v x (float)Max in single precision (float depth: (float)v).
// Each pixel depends on itself alone, so the rows run as chunks on the host's threads (progress
// per row, row + rows x pass of rows x passes). At 8 and 16 bits most work values are whole
// numbers (an opaque source, no selection), and for those the result is looked up in a table of
// every whole value 0 .. Max filled with the same function, so a lookup gives the same bits as
// the computation. The table (1 KiB or 256 KiB) comes from the host; without memory the pass
// computes every value instead (same result, slower). An image without pixels is left alone.

#include <cmath>
#include <cstddef>
#include <cstring>

#include "imaging/color_helpers.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

// The linearised value of one work channel value at full scale Max.
template <int Max>
inline float linearize_work_value(float c)
{
    double v = c;
    if constexpr (Max == 255)
        v = v * 0.00392156862745098;
    else if constexpr (Max == 65535)
        v = v * 1.5259021896696422e-05;
    v = rec709_decode(v);
    float result = static_cast<float>(v);
    if constexpr (Max != 1)
        result = result * static_cast<float>(Max);
    return result;
}

template <class WorkPixel>
class LinearizeFilter : public QuorvaneFilter {
    static constexpr int Max = WorkPixel::max_value;
    static constexpr bool tabulated = Max != 1;
    static constexpr int table_entries = Max + 1;

public:
    LinearizeFilter(QuorvaneHost& host, PixelArray<WorkPixel> image)
        : QuorvaneFilter(host), image_(image)
    {
    }

    int render(int pass, int passes) override
    {
        set_pass(pass, passes);
        if (image_.data == nullptr || image_.empty())
            return host().status_ok();
        // Given back when the pass ends, on every path.
        HostBuffer<float> table(host(), tabulated ? table_entries : 0);
        table_ = table.data();
        if (table_ != nullptr) {
            for (int i = 0; i < table_entries; ++i)
                table_[i] = linearize_work_value<Max>(static_cast<float>(i));
        }
        const int status =
            iterate_chunks(*this, image_.height, &LinearizeFilter::render_chunk);
        table_ = nullptr;
        return status;
    }

    virtual int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        return run_rows(image_.height, thread_index, thread_iterations, threadID,
                        [this](std::ptrdiff_t y) { linearize_row(y); });
    }

private:
    float value(float c) const
    {
        if constexpr (tabulated) {
            // Whole values inside the table read their entry; the test also turns NaN away, and
            // -0 (which decodes to -0) keeps its own computation.
            if (table_ != nullptr && c >= 0.0f && c <= static_cast<float>(Max) &&
                !std::signbit(c)) {
                const int index = static_cast<int>(c);
                if (static_cast<float>(index) == c)
                    return table_[index];
            }
        }
        return linearize_work_value<Max>(c);
    }

    // Neighbouring pixels often share a channel value (flat areas, bars), so each channel keeps
    // its last input and result and computes only when the input changes; the result is the
    // same function of the same input either way.
    void linearize_row(std::ptrdiff_t y) const
    {
        WorkPixel* row = image_.row(y);
        Memo r;
        Memo g;
        Memo b;
        for (int x = 0; x < image_.width; ++x) {
            row[x].r = r.get(row[x].r, *this);
            row[x].g = g.get(row[x].g, *this);
            row[x].b = b.get(row[x].b, *this);
        }
    }

    struct Memo {
        bool filled = false;
        float input = 0.0f;
        float output = 0.0f;
        // Bitwise comparison, so NaN inputs and signed zeros are never confused.
        float get(float c, const LinearizeFilter& pass)
        {
            if (!filled || std::memcmp(&c, &input, sizeof c) != 0) {
                input = c;
                output = pass.value(c);
                filled = true;
            }
            return output;
        }
    };

    PixelArray<WorkPixel> image_;
    float* table_ = nullptr;
};
