#pragma once
// CopyImageFilter: copies a float work image into a host image (or another work image) with an
// offset, clamping to an integer target's range and converting between premultiplied and
// straight alpha.
//
// Target pixel (i, row) reads source pixel (i + x_offset, row + y_offset); where that lies
// outside the source it reads (0, 0, 0, 1): black with alpha 1 in channel units, so full alpha
// only at Max 1. Then, per pixel, in double precision:
//   1. integer targets: alpha into [0, Max]; each colour min(c, Max), then max(that, 0);
//   2. equal premultiplied flags: unchanged; premultiplied source into a straight target:
//      colour x (Max / a) when a > 0; straight source into a premultiplied target:
//      colour x (a x (1/Max));
//   3. stored by store_pixel: integers truncated toward zero (but for the rounding noise just
//      below a whole code), floats rounded to single precision (floats are never clamped). A
//      colour that unpremultiplying lifts above an integer target's Max is stored as Max, and a
//      NaN as 0, by the rule of store_component.
//
// premultiply_mode sets the target's premultiplied flag before any row runs: 0 takes the
// source's flag (so nothing is converted), 1 sets it, 2 clears it, any other value keeps the
// flag the caller gave. Only the filter's own copy of the target view changes.
//
// Rows are skipped, with success and without progress, when either view has no data; with both
// present the source is read only inside its bounds and the target only inside its own width
// and height. One row per chunk, progress after each row; allocates nothing.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

template <class SourcePixel, class TargetPixel>
class CopyImageFilter : public QuorvaneFilter {
    static_assert(SourcePixel::max_value == TargetPixel::max_value,
                  "source and target share the render depth's full scale");
    static_assert(!SourcePixel::has_weight && !TargetPixel::has_weight,
                  "the copy reads and writes RGBA pixels");

public:
    CopyImageFilter(QuorvaneHost& host, PixelArray<SourcePixel> source,
                    PixelArray<TargetPixel> target, int premultiply_mode, int x_offset = 0,
                    int y_offset = 0)
        : QuorvaneFilter(host), source_(source), target_(target),
          premultiply_mode_(premultiply_mode), x_offset_(x_offset), y_offset_(y_offset)
    {
    }

    int render(int pass, int passes) override
    {
        set_pass(pass, passes);
        switch (premultiply_mode_) {
        case 0: target_.premultiplied = source_.premultiplied; break;
        case 1: target_.premultiplied = true; break;
        case 2: target_.premultiplied = false; break;
        default: break;
        }
        if (source_.premultiplied == target_.premultiplied)
            conversion_ = Conversion::none;
        else if (source_.premultiplied)
            conversion_ = Conversion::unpremultiply;
        else
            conversion_ = Conversion::premultiply;
        return iterate_chunks(*this, target_.height, &CopyImageFilter::render_chunk);
    }

    virtual int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        if (source_.data == nullptr || target_.data == nullptr)
            return host().status_ok();
        return run_rows(target_.height, thread_index, thread_iterations, threadID,
                        [this](std::ptrdiff_t y) { copy_row(y); });
    }

    // The target view as the pass sees it, with the flag premultiply_mode gave it.
    const PixelArray<TargetPixel>& target() const { return target_; }

private:
    enum class Conversion { none, unpremultiply, premultiply };
    using Arith = ArithPixelOf<TargetPixel>;
    static constexpr bool integer_target =
        !std::is_floating_point<typename TargetPixel::component>::value;

    // The variant is picked once per row, not per pixel.
    void copy_row(std::ptrdiff_t y) const
    {
        switch (conversion_) {
        case Conversion::none: copy_row_as<Conversion::none>(y); break;
        case Conversion::unpremultiply: copy_row_as<Conversion::unpremultiply>(y); break;
        case Conversion::premultiply: copy_row_as<Conversion::premultiply>(y); break;
        }
    }

    template <Conversion conversion>
    static void convert(Arith& p)
    {
        if constexpr (integer_target) {
            constexpr double top = Arith::full_scale;
            if (p.a < 0)
                p.a = 0;
            else if (p.a > top)
                p.a = top;
            p.r = p.r > top ? top : p.r;
            p.r = p.r < 0 ? 0 : p.r;
            p.g = p.g > top ? top : p.g;
            p.g = p.g < 0 ? 0 : p.g;
            p.b = p.b > top ? top : p.b;
            p.b = p.b < 0 ? 0 : p.b;
        }
        if constexpr (conversion == Conversion::unpremultiply) {
            if (p.a > 0) {
                const double f = Arith::full_scale / p.a;
                p.r *= f;
                p.g *= f;
                p.b *= f;
            }
        } else if constexpr (conversion == Conversion::premultiply) {
            const double f = p.a * Arith::inverse_full_scale;
            p.r *= f;
            p.g *= f;
            p.b *= f;
        }
    }

    template <Conversion conversion>
    void copy_row_as(std::ptrdiff_t y) const
    {
        TargetPixel* out = target_.row(y);
        const std::int64_t width = target_.width;

        // What a target pixel outside the source receives, through the same steps.
        Arith outside;
        outside.a = 1.0;
        convert<conversion>(outside);
        TargetPixel outside_pixel;
        store_pixel(outside_pixel, outside);

        // Target columns [first, last) read the source; the others lie outside it.
        const std::int64_t sy = static_cast<std::int64_t>(y) + y_offset_;
        std::int64_t first = 0;
        std::int64_t last = 0;
        if (sy >= 0 && sy < source_.height) {
            first = clamp_column(-static_cast<std::int64_t>(x_offset_), width);
            last = clamp_column(static_cast<std::int64_t>(source_.width) - x_offset_, width);
            if (last < first)
                last = first;
        }
        for (std::int64_t i = 0; i < first; ++i)
            out[i] = outside_pixel;
        if (first < last) {
            const SourcePixel* in = source_.row(sy);
            for (std::int64_t i = first; i < last; ++i) {
                Arith p = load_pixel(in[i + x_offset_]);
                convert<conversion>(p);
                store_pixel(out[i], p);
            }
        }
        for (std::int64_t i = last; i < width; ++i)
            out[i] = outside_pixel;
    }

    static std::int64_t clamp_column(std::int64_t column, std::int64_t width)
    {
        return column < 0 ? 0 : (column > width ? width : column);
    }

    PixelArray<SourcePixel> source_;
    PixelArray<TargetPixel> target_;
    int premultiply_mode_;
    int x_offset_;
    int y_offset_;
    Conversion conversion_ = Conversion::none;
};

// Copies `source` into `target` as one pass (pass of passes) and returns the pass's status.
template <class SourcePixel, class TargetPixel>
int copy_image(QuorvaneHost& host, const PixelArray<SourcePixel>& source,
               const PixelArray<TargetPixel>& target, int premultiply_mode, int x_offset = 0,
               int y_offset = 0, int pass = 0, int passes = 1)
{
    return CopyImageFilter<SourcePixel, TargetPixel>(host, source, target, premultiply_mode,
                                                     x_offset, y_offset)
        .render(pass, passes);
}
