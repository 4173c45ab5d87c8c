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
// per row, row + rows x pass of rows x passes). At 8 and 16 bits the power is the maths
// library's: most work values are whole numbers (an opaque source, no selection), and for those
// the result is looked up in a table of every whole value 0 .. Max filled with the same function
// (rec709_decode_to_float_span), so a lookup gives the same bits as the computation. The table
// (1 KiB or 256 KiB) comes from the host; without memory the pass computes every value instead
// (same result, slower). At float, where no table holds the values, they are decoded a span of
// pixels at a time by rec709_decode_span_to_float: pow_span's power, within one unit in the last
// place of the library's, rounded to float, which at every float input is the library decode's
// float (imaging/power_span.h). An image without pixels is left alone.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "imaging/color_helpers.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/power_span.h"
#include "imaging/quorvane_filter.h"

// The fraction of full scale a work channel value stands for, in double, as
// linearize_work_values forms it.
template <int Max>
inline double linearize_fraction(float c)
{
    double v = c;
    if constexpr (Max == 255)
        v = v * 0.00392156862745098;
    else if constexpr (Max == 65535)
        v = v * 1.5259021896696422e-05;
    return v;
}

// The linearised values of `count` work channel values at full scale Max, as defined above;
// out may be in. rec709_decode_to_float_span rounds each decode to the float the maths
// library's pow gives, several values at a time.
template <int Max>
inline void linearize_work_values(const float* in, float* out, int count)
{
    constexpr int chunk = 256;
    double fractions[chunk];
    for (int first = 0; first < count; first += chunk) {
        const int n = count - first < chunk ? count - first : chunk;
        for (int k = 0; k < n; ++k)
            fractions[k] = linearize_fraction<Max>(in[first + k]);
        rec709_decode_to_float_span(fractions, out + first, n);
        if constexpr (Max != 1) {
            for (int k = 0; k < n; ++k)
                out[first + k] = out[first + k] * static_cast<float>(Max);
        }
    }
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
                table_[i] = static_cast<float>(i);
            linearize_work_values<Max>(table_, table_, table_entries);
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
    // Pixels of a row taken at once at float: their values are gathered, decoded together and
    // put back.
    static constexpr int span = 64;

    void linearize_row(std::ptrdiff_t y) const
    {
        if constexpr (tabulated)
            look_up_row(y);
        else
            decode_row(y);
    }

    // At 8 and 16 bits whole values inside the table read their entry (the test also turns NaN
    // away, and -0, which decodes to -0, keeps its own computation); the others mostly come in
    // runs (flat areas, bars, a selection's plateaus), so each channel keeps its last input and
    // result and computes only when the input's bits change (bitwise, so NaN inputs and signed
    // zeros are never confused). Value by value: a row's few computed values would leave the
    // span decode's groups of lanes mostly empty.
    void look_up_row(std::ptrdiff_t y) const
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

    float value(float c) const
    {
        std::uint32_t bits;
        std::memcpy(&bits, &c, sizeof bits);
        if (whole_in_table(c, bits))
            return table_[static_cast<int>(c)];
        return static_cast<float>(rec709_decode(linearize_fraction<Max>(c))) *
               static_cast<float>(Max);
    }

    struct Memo {
        bool filled = false;
        std::uint32_t input = 0;
        float output = 0.0f;
        float get(float c, const LinearizeFilter& pass)
        {
            std::uint32_t bits;
            std::memcpy(&bits, &c, sizeof bits);
            if (!filled || bits != input) {
                input = bits;
                output = pass.value(c);
                filled = true;
            }
            return output;
        }
    };

    // At float (Max 1: the fraction is the value) the row's colour is decoded a span of pixels at
    // a time, gathered channel by channel: a channel's runs of equal values (flat areas, bars, a
    // channel constant along the row) lie side by side, where the span decode takes them without
    // a power.
    void decode_row(std::ptrdiff_t y) const
    {
        WorkPixel* row = image_.row(y);
        for (int s = 0; s < image_.width; s += span) {
            const int n = image_.width - s < span ? image_.width - s : span;
            WorkPixel* pixels = row + s;
            double fractions[3 * span];
            float results[3 * span];
            for (int x = 0; x < n; ++x) {
                fractions[x] = linearize_fraction<Max>(pixels[x].r);
                fractions[n + x] = linearize_fraction<Max>(pixels[x].g);
                fractions[2 * n + x] = linearize_fraction<Max>(pixels[x].b);
            }
            rec709_decode_span_to_float(fractions, results, 3 * n);
            for (int x = 0; x < n; ++x) {
                pixels[x].r = results[x];
                pixels[x].g = results[n + x];
                pixels[x].b = results[2 * n + x];
            }
        }
    }

    // Whether c (of the given bits) is a whole value inside the table: positive floats order as
    // their bits, and -0 and NaN (whose bits lie above those of Max) fall outside.
    bool whole_in_table(float c, std::uint32_t bits) const
    {
        if constexpr (tabulated) {
            constexpr float max = static_cast<float>(Max);
            std::uint32_t max_bits;
            std::memcpy(&max_bits, &max, sizeof max_bits);
            return table_ != nullptr && bits <= max_bits &&
                   static_cast<float>(static_cast<int>(c)) == c;
        }
        return false;
    }

    PixelArray<WorkPixel> image_;
    float* table_ = nullptr;
};
