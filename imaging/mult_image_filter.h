#pragma once
// MultImageFilter: weights an image in place by the alpha-weighted luminance of another, so a
// layer acts as a soft mask.
//
// For target pixel (i, row) the weight pixel (i, row) (same column and row index; the views'
// x and y are not used) gives, with its components R, G, B, A widened to double,
//     w = (A x k) x ((0.292687786 R + 0.552149646 G) + 0.155162568 B),  k = (1/Max) x (1/Max)
// (1.5378700499807765e-05 at 255, 2.3283774924386086e-10 at 65535, 1 at Max 1): the weight
// pixel's luminance divided once more by Max, 0 for black or transparent, 1 for opaque white.
// All four target channels, alpha included, become c x w, so a premultiplied image is faded,
// not recoloured; stored by store_pixel (floats rounded to single precision, integers truncated
// but for the rounding noise just below a whole code).
//
// The weight view should cover the target. Where it does not (a smaller mask, no data), the
// target pixel has no weight pixel and counts as under a transparent one: w = 0, so the pass
// never reads outside the weight image. One row per chunk, progress after each row; allocates
// nothing.

#include <cstddef>

#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

template <class TargetPixel, class WeightPixel>
class MultImageFilter : public QuorvaneFilter {
    static_assert(TargetPixel::max_value == WeightPixel::max_value,
                  "target and weight share the render depth's full scale");

public:
    MultImageFilter(QuorvaneHost& host, PixelArray<TargetPixel> target,
                    PixelArray<WeightPixel> weight)
        : QuorvaneFilter(host), target_(target), weight_(weight)
    {
    }

    int render(int pass, int passes) override
    {
        set_pass(pass, passes);
        return iterate_chunks(*this, target_.height, &MultImageFilter::render_chunk);
    }

    virtual int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        return run_rows(target_.height, thread_index, thread_iterations, threadID,
                        [this](std::ptrdiff_t y) { weight_row(y); });
    }

private:
    // The square of the reciprocal full scale, formed once as a double product.
    static constexpr double luminance_scale =
        WeightPixel::inverse_full_scale * WeightPixel::inverse_full_scale;

    // Target columns [0, weighted) of row y have a weight pixel; the rest get w = 0.
    int weighted_columns(std::ptrdiff_t y) const
    {
        if (weight_.data == nullptr || y >= weight_.height || weight_.width <= 0)
            return 0;
        return weight_.width < target_.width ? weight_.width : target_.width;
    }

    void weight_row(std::ptrdiff_t y) const
    {
        TargetPixel* out = target_.row(y);
        const int weighted = weighted_columns(y);
        for (int i = weighted; i < target_.width; ++i) {
            ArithPixelOf<TargetPixel> p = load_pixel(out[i]);
            p.a = p.a * 0.0;  // c x w as below, so NaN and infinity behave alike
            p.r = p.r * 0.0;
            p.g = p.g * 0.0;
            p.b = p.b * 0.0;
            store_pixel(out[i], p);
        }
        if (weighted == 0)
            return;
        const WeightPixel* in = weight_.row(y);
        for (int i = 0; i < weighted; ++i) {
            const WeightPixel& m = in[i];
            const double w = (static_cast<double>(m.a) * luminance_scale) *
                             weighted_rgb_sum(m.r, m.g, m.b);
            ArithPixelOf<TargetPixel> p = load_pixel(out[i]);
            p.a = p.a * w;
            p.r = p.r * w;
            p.g = p.g * w;
            p.b = p.b * w;
            store_pixel(out[i], p);
        }
    }

    PixelArray<TargetPixel> target_;
    PixelArray<WeightPixel> weight_;
};

// Weights `target` by `weight` as one pass (pass of passes) and returns the pass's status.
template <class TargetPixel, class WeightPixel>
int mult_image(QuorvaneHost& host, const PixelArray<TargetPixel>& target,
               const PixelArray<WeightPixel>& weight, int pass = 0, int passes = 1)
{
    return MultImageFilter<TargetPixel, WeightPixel>(host, target, weight).render(pass, passes);
}
