#pragma once
// HslRangeSelectionFilter: weights the source, pixel by pixel, by how well the colour of a
// selection image falls inside a hue, a saturation and a lightness range.
//
// Each range has a start and an end (fractions: the parameter / 255; for hue 1 is the whole
// circle), an offset that turns it round the circle (degrees / 360), a climax placing the peak
// of a soft ramp between the range's low end (-1) and its high end (1), and a soften exponent
// shaping the ramp (0 or less: no ramp, every value inside weighs 1). The three ramp values of a
// selection pixel multiply into its weight w; a value outside any range gives w = 0. Float
// colour is tested within [0, 1]: light above full scale counts as full scale (and is written on
// as it is), so float selects the pixels an integer picture of the same light does.
//
// Output pixel (j, row) is written from the source pixel and the selection pixel at the same
// place of the shared frame: source pixel (j + output.x - source.x, row + output.y - source.y)
// and selection pixel (j + output.x - selection.x, row + output.y - selection.y); a selection
// pixel outside the selection image gives w = 0. So an output window anywhere in the frame gets
// the pixels the whole frame gets there. The source pixel is premultiplied by its own alpha fraction,
// f = A / Max, giving (R f, G f, B f, A f), and the output is that times w; in the "selection
// only" view it is (w Max, w Max, w Max, A f) instead. Where the frame position lies outside
// the source the output is (0, 0, 0, 0); nothing outside an image is read. With the selection not enabled no colour is converted: the output
// is the premultiplied source, or (Max, Max, Max, Max) in the "selection only" view.
//
// The output is a float work view of the depth's Max or a host view; integer outputs store
// truncated toward zero, float outputs rounded to single precision. One row per chunk, progress
// after each row, no lock (each row writes only its own output row), no allocation.
//
// Missing images: a null output writes nothing and succeeds (no progress); a null source counts
// as a source of no pixels (every output pixel 0); a null selection gives w = 0 everywhere.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/parameter_block_values.h"
#include "imaging/color_helpers.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

// The selection ranges an effect's render entry fills from its parameters and copies whole into
// the filter. Starts and ends are fractions (parameter / 255), offsets turns (degrees / 360).
// The defaults select everything with no ramp.
struct SelectionSettings {
    bool selection_only = false;  // the "show" choice is "selection only"
    bool enabled = false;         // "selection enable"
    double hue_start = 0.0;
    double hue_end = 1.0;
    double hue_climax = 1.0;
    double hue_soften = 0.0;
    double saturation_start = 0.0;
    double saturation_end = 1.0;
    double saturation_climax = 1.0;
    double saturation_soften = 0.0;
    double lightness_start = 0.0;
    double lightness_end = 1.0;
    double lightness_climax = 1.0;
    double lightness_soften = 0.0;
    double hue_offset = 0.0;
    double saturation_offset = 0.0;
    double lightness_offset = 0.0;
};

// The doubles nearest 1/255 and 1/360: selection ends are given over 0 .. 255 and offsets in
// degrees; the filter takes fractions and turns. Products, not divisions, as the ranges were
// tuned with.
constexpr double selection_per_255 = 0.00392156862745098;
constexpr double selection_per_360 = 0.002777777777777778;

// The settings of a selection block's values: starts and ends times selection_per_255, offsets
// times selection_per_360, climax and soften as read. `selection_only` is the effect's "show"
// at "selection only" (whether the selection is enabled or not).
inline SelectionSettings selection_settings(const SelectionValues& values, bool selection_only)
{
    SelectionSettings s;
    s.selection_only = selection_only;
    s.enabled = values.enable;
    s.hue_start = values.hue.start * selection_per_255;
    s.hue_end = values.hue.end * selection_per_255;
    s.saturation_start = values.saturation.start * selection_per_255;
    s.saturation_end = values.saturation.end * selection_per_255;
    s.lightness_start = values.lightness.start * selection_per_255;
    s.lightness_end = values.lightness.end * selection_per_255;
    s.hue_climax = values.hue.climax;
    s.hue_soften = values.hue.soften;
    s.saturation_climax = values.saturation.climax;
    s.saturation_soften = values.saturation.soften;
    s.lightness_climax = values.lightness.climax;
    s.lightness_soften = values.lightness.soften;
    s.hue_offset = values.hue.offset * selection_per_360;
    s.saturation_offset = values.saturation.offset * selection_per_360;
    s.lightness_offset = values.lightness.offset * selection_per_360;
    return s;
}

// One range made ready for the per-pixel test: ends moved into the first turn, the reciprocals
// of the ramp formed once so that the pixel loop only multiplies.
struct SelectionRange {
    double lo = 0.0;
    double hi = 0.0;
    double inverse_width = 1.0;  // 1 / (hi - lo), or 1 for an empty range
    double peak = 1.0;           // ramp top, 0 (at lo) .. 1 (at hi)
    double inverse_peak = 1.0;
    double inverse_peak_minus_one = 0.0;
    double soften = 0.0;
};

// Upper end of a range that covers a whole turn or more, above lo: a little more than one turn,
// so that a value just below lo, which is tested one turn up (strictly below hi), stays inside.
constexpr double selection_full_turn = 1.00001;

// Prepares one range. `wrap` moves lo into [0, 1) by whole turns (t = trunc(lo) for lo >= 0,
// trunc(lo - 1) below, so lo = -1 moves by 2 turns to 1) and caps a range of a turn or more at
// lo + 1.00001; the float depth's lightness is not wrapped and stays a plain interval. The
// turns are counted in double, so any finite offset is safe.
inline SelectionRange prepare_selection_range(double start, double end, double climax,
                                              double soften, double offset, bool wrap)
{
    SelectionRange range;
    range.lo = (start < end ? start : end) + offset;
    range.hi = (start < end ? end : start) + offset;
    if (wrap) {
        const double turns = range.lo >= 0 ? std::trunc(range.lo) : std::trunc(range.lo - 1.0);
        range.lo = range.lo - turns;
        range.hi = range.hi - turns;
        if (range.hi >= range.lo + 1.0)
            range.hi = range.lo + selection_full_turn;
    }
    range.inverse_width = range.hi != range.lo ? 1.0 / (range.hi - range.lo) : 1.0;
    range.peak = 0.5 * (climax + 1.0);
    range.inverse_peak = 1.0 / range.peak;
    range.inverse_peak_minus_one = 1.0 / (range.peak - 1.0);
    range.soften = soften;
    return range;
}

// Whether q lies inside the range. A value below lo is tried one turn up, q + 1, and is inside
// when strictly below hi; other values are inside up to and including hi. q becomes the value
// tested (the ramp is measured from lo with it).
inline bool selection_range_contains(const SelectionRange& range, double& q)
{
    if (q < range.lo) {
        q = q + 1.0;
        return q < range.hi;
    }
    return q <= range.hi;
}

// The ramp factor of a value inside the range (q as selection_range_contains left it): rising
// linearly from 0 at lo to 1 at the peak, falling to 0 at hi, raised to the soften power;
// 1 when soften is 0 or less.
//
// The ramp's base is brought into [0, 1] (NaN to 0) before the power. A value can be inside yet
// below lo after its turn up (the float depth's lightness range is not wrapped, so lo may lie
// above 1), and a climax beyond -1 .. 1 puts the peak outside the range: such bases leave
// [0, 1], and a negative one with a soften that is not whole would make the weight NaN.
inline double selection_range_factor(const SelectionRange& range, double q)
{
    if (!(range.soften > 0))
        return 1.0;
    const double x = (q - range.lo) * range.inverse_width;
    double base;
    if (range.peak > x)
        base = range.inverse_peak * x;
    else if (range.peak == 1.0)
        base = 1.0;
    else
        base = (x - range.peak) * range.inverse_peak_minus_one + 1.0;
    base = base > 0.0 ? (base < 1.0 ? base : 1.0) : 0.0;
    return std::pow(base, range.soften);
}

// The nearest double to 1/6: hue in sixths of the circle to turns.
constexpr double hue_sixths_to_turns = 0.16666666666666666;

template <class SourcePixel, class OutputPixel, class SelectionPixel>
class HslRangeSelectionFilter : public QuorvaneFilter {
    static_assert(SourcePixel::max_value == OutputPixel::max_value &&
                      SelectionPixel::max_value == OutputPixel::max_value,
                  "source, output and selection share the render depth's full scale");
    static_assert(!SourcePixel::has_weight && !OutputPixel::has_weight &&
                      !SelectionPixel::has_weight,
                  "the selection reads and writes RGBA pixels");

public:
    HslRangeSelectionFilter(QuorvaneHost& host, PixelArray<SourcePixel> source,
                            PixelArray<OutputPixel> output, PixelArray<SelectionPixel> selection,
                            const SelectionSettings& settings)
        : QuorvaneFilter(host), source_(source), output_(output), selection_(selection),
          settings_(settings)
    {
    }

    int render(int pass, int passes) override
    {
        set_pass(pass, passes);
        // The ranges depend only on the settings, so they are made ready once for all rows.
        const SelectionSettings& s = settings_;
        hue_ = prepare_selection_range(s.hue_start, s.hue_end, s.hue_climax, s.hue_soften,
                                       s.hue_offset, true);
        saturation_ = prepare_selection_range(s.saturation_start, s.saturation_end,
                                              s.saturation_climax, s.saturation_soften,
                                              s.saturation_offset, true);
        lightness_ = prepare_selection_range(s.lightness_start, s.lightness_end,
                                             s.lightness_climax, s.lightness_soften,
                                             s.lightness_offset, !float_depth);
        return iterate_chunks(*this, output_.height, &HslRangeSelectionFilter::render_chunk);
    }

    virtual int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        if (output_.data == nullptr)
            return host().status_ok();
        return run_rows(output_.height, thread_index, thread_iterations, threadID,
                        [this](std::ptrdiff_t row) { work_row(row); });
    }

    // The ranges as render prepared them (hue, saturation, lightness).
    const SelectionRange& hue_range() const { return hue_; }
    const SelectionRange& saturation_range() const { return saturation_; }
    const SelectionRange& lightness_range() const { return lightness_; }

private:
    using Arith = ArithPixelOf<OutputPixel>;
    static constexpr bool float_depth = OutputPixel::max_value == 1;
    static constexpr double max = Arith::full_scale;
    static constexpr double inv = Arith::inverse_full_scale;

    // The source pixels of output row `row`: output columns [first, last) have one, column j
    // reading source[j + dx]; the output is 0 outside them. 0 <= first <= last <= width, so the
    // zero fills stay inside the output row.
    struct SourceSpan {
        const SourcePixel* row = nullptr;
        std::int64_t first = 0;
        std::int64_t last = 0;
        std::int64_t dx = 0;
    };
    SourceSpan source_span(std::ptrdiff_t row) const
    {
        SourceSpan span;
        const std::int64_t sy = static_cast<std::int64_t>(row) + output_.y - source_.y;
        if (source_.data == nullptr || source_.width <= 0 || sy < 0 || sy >= source_.height)
            return span;
        const std::int64_t width = output_.width;
        span.dx = static_cast<std::int64_t>(output_.x) - source_.x;
        span.first = -span.dx < 0 ? 0 : (-span.dx > width ? width : -span.dx);
        const std::int64_t end = static_cast<std::int64_t>(source_.width) - span.dx;
        span.last = end < span.first ? span.first : (end > width ? width : end);
        span.row = source_.row(static_cast<std::ptrdiff_t>(sy));
        return span;
    }

    // The source pixel premultiplied by its alpha fraction: (R f, G f, B f, A f), f = A / Max.
    static Arith weighted_source(const SourcePixel& pixel)
    {
        Arith p = load_pixel(pixel);
        const double f = p.a * inv;
        p.r *= f;
        p.g *= f;
        p.b *= f;
        p.a *= f;
        return p;
    }

    // The row's variant is picked here, once, so that the pixel loops test no per-frame
    // setting: selection on or off, the "selection only" view, a straight selection image.
    void work_row(std::ptrdiff_t row) const
    {
        const bool straight = !selection_.premultiplied;
        if (!settings_.enabled) {
            if (settings_.selection_only)
                pass_row<true>(row);
            else
                pass_row<false>(row);
        } else if (settings_.selection_only) {
            if (straight)
                select_row<true, true>(row);
            else
                select_row<true, false>(row);
        } else {
            if (straight)
                select_row<false, true>(row);
            else
                select_row<false, false>(row);
        }
    }

    // Selection off: the premultiplied source, or full scale in the "selection only" view.
    template <bool SelectionOnly>
    void pass_row(std::ptrdiff_t row) const
    {
        OutputPixel* out = output_.row(row);
        const std::int64_t width = output_.width;
        const SourceSpan in = source_span(row);
        Arith full;
        full.r = full.g = full.b = full.a = max;
        for (std::int64_t j = 0; j < in.first; ++j)
            store_pixel(out[j], Arith());
        for (std::int64_t j = in.first; j < in.last; ++j) {
            if constexpr (SelectionOnly)
                store_pixel(out[j], full);
            else
                store_pixel(out[j], weighted_source(in.row[j + in.dx]));
        }
        for (std::int64_t j = in.last; j < width; ++j)
            store_pixel(out[j], Arith());
    }

    template <bool SelectionOnly, bool StraightSelection>
    void select_row(std::ptrdiff_t row) const
    {
        OutputPixel* out = output_.row(row);
        const std::int64_t width = output_.width;
        const SourceSpan in = source_span(row);

        // Selection columns of this row: sx = j + dx; the row itself may lie outside.
        const std::int64_t dx = static_cast<std::int64_t>(output_.x) - selection_.x;
        const std::int64_t sy = static_cast<std::int64_t>(row) + output_.y - selection_.y;
        const bool selection_row =
            selection_.data != nullptr && sy >= 0 && sy < selection_.height;
        const SelectionPixel* sel = selection_row ? selection_.row(sy) : nullptr;

        for (std::int64_t j = 0; j < in.first; ++j)
            store_pixel(out[j], Arith());
        // A span at a time: the selection's colours first, then their hue, saturation and
        // lightness together (rgb_to_hsl_span), then the weights and the output pixels.
        constexpr int span = 64;
        double r[span], g[span], b[span];
        double hue[span], saturation[span], lightness[span];
        bool selected[span];
        for (std::int64_t first = in.first; first < in.last; first += span) {
            const int n = in.last - first < span ? int(in.last - first) : span;
            for (int k = 0; k < n; ++k) {
                const std::int64_t sx = first + k + dx;
                selected[k] = selection_row && sx >= 0 && sx < selection_.width;
                r[k] = g[k] = b[k] = 0.0;
                if (selected[k])
                    selection_colour<StraightSelection>(sel[sx], r[k], g[k], b[k]);
            }
            rgb_to_hsl_span(r, g, b, hue, saturation, lightness, n);
            for (int k = 0; k < n; ++k) {
                const std::int64_t j = first + k;
                const double w =
                    selected[k] ? hsl_weight(hue[k], saturation[k], lightness[k]) : 0.0;
                Arith p = weighted_source(in.row[j + in.dx]);
                if constexpr (SelectionOnly) {
                    p.r = p.g = p.b = w * max;
                } else {
                    p.r *= w;
                    p.g *= w;
                    p.b *= w;
                    p.a *= w;
                }
                store_pixel(out[j], p);
            }
        }
        for (std::int64_t j = in.last; j < width; ++j)
            store_pixel(out[j], Arith());
    }

    // The colour of one selection pixel, as fractions, whose hue, saturation and lightness
    // weigh it.
    template <bool StraightSelection>
    static void selection_colour(const SelectionPixel& pixel, double& r, double& g, double& b)
    {
        if constexpr (float_depth) {
            if constexpr (!StraightSelection) {
                r = pixel.r;
                g = pixel.g;
                b = pixel.b;
            } else {
                // Premultiplied in single precision, as the image itself holds its values.
                r = static_cast<float>(pixel.r * pixel.a);
                g = static_cast<float>(pixel.g * pixel.a);
                b = static_cast<float>(pixel.b * pixel.a);
            }
        } else {
            double cr = pixel.r, cg = pixel.g, cb = pixel.b;
            if constexpr (StraightSelection) {
                // Single precision with the float nearest 1/Max, truncated back to a channel
                // value: the colour a premultiplied integer image would hold.
                const float f = static_cast<float>(pixel.a) * static_cast<float>(inv);
                cr = std::trunc(static_cast<float>(pixel.r) * f);
                cg = std::trunc(static_cast<float>(pixel.g) * f);
                cb = std::trunc(static_cast<float>(pixel.b) * f);
            }
            r = cr * inv;
            g = cg * inv;
            b = cb * inv;
        }
    }

    // The weight of a selection colour of hue (0 .. 6), saturation and lightness
    // (rgb_to_hsl's): the product of its three ramp factors, 0 when any of hue, saturation and
    // lightness lies outside its range.
    double hsl_weight(double hue, double saturation, double lightness) const
    {
        double v = hue * hue_sixths_to_turns;
        double s = saturation;
        double l = lightness;
        if constexpr (float_depth) {
            // Float colour may leave [0, 1]. For the test alone hue, saturation and lightness
            // count as the nearer end of [0, 1], so light above full scale is tested as full
            // scale, as an integer picture holds it: a range that ends at 255 takes the
            // brightest light. NaN stays outside every range. The light written is not clamped.
            s = s < 0 ? 0.0 : (s > 1.0 ? 1.0 : s);
            v = v < 0 ? 0.0 : (v > 1.0 ? 1.0 : v);
            l = l < 0 ? 0.0 : (l > 1.0 ? 1.0 : l);
        }
        if (!selection_range_contains(hue_, v) || !selection_range_contains(saturation_, s) ||
            !selection_range_contains(lightness_, l))
            return 0.0;
        double w = selection_range_factor(hue_, v);
        w = w * selection_range_factor(saturation_, s);
        w = w * selection_range_factor(lightness_, l);
        return w;
    }

    PixelArray<SourcePixel> source_;
    PixelArray<OutputPixel> output_;
    PixelArray<SelectionPixel> selection_;
    SelectionSettings settings_;
    SelectionRange hue_;
    SelectionRange saturation_;
    SelectionRange lightness_;
};

// Runs the selection as one pass (pass of passes) and returns its status.
template <class SourcePixel, class OutputPixel, class SelectionPixel>
int select_hsl_range(QuorvaneHost& host, const PixelArray<SourcePixel>& source,
                     const PixelArray<OutputPixel>& output,
                     const PixelArray<SelectionPixel>& selection,
                     const SelectionSettings& settings, int pass = 0, int passes = 1)
{
    return HslRangeSelectionFilter<SourcePixel, OutputPixel, SelectionPixel>(
               host, source, output, selection, settings)
        .render(pass, passes);
}
