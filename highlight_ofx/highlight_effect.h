#pragma once
// HighlightEffect: one frame of the highlight bloom, from the source to the output.
//
// The render entry fills a HighlightSettings from the parameter values (highlight_settings: every
// value in the units the passes work in) and builds the effect on its stack with the source,
// output and selection views of the render depth; render() then runs the pipeline. Progress runs
// as three stages of the pass render() is given: 0 selection, 1 streaks (and, for "show" other
// than "normal", the copy), 2 the composite.
//
// Every image is addressed by its place in the frame the render's images share: output pixel
// (x, y) of the output view is frame pixel (x + output.x, y + output.y), and reads the source and
// the work image at that frame pixel. The selection and the streaks run over the whole source,
// whatever the output window (a streak crosses the whole picture), so a window of the frame,
// wherever it lies and whatever its size, gets exactly the pixels the whole frame gets there.
//
// Pipeline (render):
//   1. The work image: a float image over the source's extent (over the output's when the source
//      has no pixels), premultiplied, in channel units of the depth. At float depth, when the
//      output lies exactly over that extent (a whole frame), the output itself is the work image
//      and nothing is allocated; otherwise (a window, and at 8 and 16 bits) it comes from the
//      host, with the 32768-entry gamma table at 8 and 16 bits; for "show" "normal" the streak
//      image, a float image of the work image's size and place, from the host too. All are
//      given back on every path (out of memory before any pass when one is missing, the output
//      untouched).
//   2. Stage 0: the colour-range selection of the source into the work image, measured on the
//      selection view (the "selection layer" or the source).
//   3. "show" other than "normal": the work image copied into the output unconverted (integer
//      depths clamp and truncate) in stage 1; nothing to copy when the work image is the output.
//   4. Otherwise: the streaks (HighlightFilter, stage 1) of the work image go into the streak
//      image, and the composite (CompositeFilter with HighlightCompositeSteps, stage 2) puts
//      that over the source where it lies, with no copy between.
//   Every step's status is checked and the first failure returned unchanged.
//
// Composite, per output pixel: E = the streak pixel at the same frame position times "amount"
// (transparent black outside the streak image); the range clamp (integer depths all four
// channels, float alpha); gamma (integer depths the frame's table, whose index is clamped so a
// NaN cannot leave it; float the power 1 / "gamma" of colour below 0 and NaN taken as 0); alpha
// raised and E unpremultiplied; channel weights when enabled, not clamped after; colour bias when
// enabled; blended over the source pixel at the same frame position (transparent black outside the
// source) and stored, integer channels clamped before the conversion and float ones kept finite.

#include <cstdint>

#include "framework/image_descriptor.h"
#include "framework/log_file.h"
#include "highlight_ofx/highlight_filter.h"
#include "highlight_ofx/highlight_values.h"
#include "imaging/composite_filter.h"
#include "imaging/copy_image_filter.h"
#include "imaging/gamma_table.h"
#include "imaging/hsl_range_selection_filter.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

// The values of one frame in the units of the passes, made by highlight_settings.
struct HighlightSettings {
    int show = show_option_normal;
    HighlightStreakSettings streaks;
    SelectionSettings selection_settings;
    // "amount" as the intensity, 1 / "gamma", channel control, colour bias and blend mode; the
    // pipeline adds the gamma table.
    CompositeSettings composite;
};

// The settings of a frame from the parameter values and the output image:
//   angle x (-pi / 180) (the streaks turn clockwise on the picture as "angle" grows); the step
//   lengths are the output's pixel scales (imaging/pixel_scales.h); inverse gamma 1.0 / "gamma"
//   ("gamma" 0: infinity); the selection by selection_settings (its mask alone when "show" is
//   "selection only"); channel weights as read, colour biases rounded to single precision and
//   their saturation damping summed term by term.
HighlightSettings highlight_settings(const HighlightValues& values, const ImageDescriptor& output);

// The highlight bloom's composite steps: the streak pixel itself (the streak image lies on the
// output's pixels), no light colour, no contrast, and no clamp after the channel weights, so
// weights above 1 carry light above full scale on to the colour bias and the blend.
struct HighlightCompositeSteps : CompositeSteps {
    static constexpr EffectSampling sampling = EffectSampling::aligned;
    static constexpr bool light_color = false;
    static constexpr bool contrast = false;
    static constexpr bool clamp_after_channel_control = false;
};

template <class C_Image, class C_ImageMult>
class HighlightEffect : public QuorvaneFilter {
public:
    using HostPixel = typename C_Image::pixel_type;
    static constexpr int Max = HostPixel::max_value;
    using Work = WorkPixelOf<HostPixel>;
    using WorkView = PixelArray<Work>;

    // Stages of the progress count and where each pass reports.
    static constexpr int progress_passes = 3;
    static constexpr int selection_pass = 0;
    static constexpr int streak_pass = 1;
    static constexpr int composite_pass = 2;

    HighlightEffect(QuorvaneHost& host, C_Image source, C_Image output, C_ImageMult selection,
                    const HighlightSettings& settings)
        : QuorvaneFilter(host), source_(source), output_(output), selection_(selection),
          settings_(settings)
    {
    }

    // The whole frame, its three stages reported within pass `pass` of `passes`.
    int render(int pass, int passes) override;

private:
    // Stage k of progress_passes as a pass within the pass the frame gave this effect.
    int stage(int k) const { return this->stage_pass(k, progress_passes); }
    int stages() const { return this->stage_passes(progress_passes); }
    // Where the work image lies in the frame: over the source, or over the output when the
    // source has no pixels (the selection then writes zeros).
    PixelRect work_extent() const;
    int run_passes(WorkView work, const float* gamma_table);

    C_Image source_;
    C_Image output_;
    C_ImageMult selection_;
    HighlightSettings settings_;
};

// ---- pipeline ----

template <class C_Image, class C_ImageMult>
int HighlightEffect<C_Image, C_ImageMult>::render(int pass, int passes)
{
    LogScope log("HighlightEffect<C_Image, C_ImageMult>::render()\n");
    this->set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    // Nothing to write: an empty frame succeeds and renders nothing.
    if (output_.data == nullptr || output_.empty())
        return host.status_ok();

    const PixelRect extent = work_extent();
    const int width = extent.x2 - extent.x1;
    const int height = extent.y2 - extent.y1;
    if constexpr (Max == 1) {
        // A whole frame: the output's pixels are the work image's, so the float render takes no
        // image memory of its own (its passes take theirs).
        if (output_.x == extent.x1 && output_.y == extent.y1 && output_.width == width &&
            output_.height == height)
            return run_passes(output_, nullptr);
    }
    // A frame too large to address gives no block (work_image_bytes), never a short one.
    WorkImage<Work> work(host, width, height);
    if (!work)
        return host.status_out_of_memory();
    WorkView view = work.view();
    view.x = extent.x1;
    view.y = extent.y1;
    if constexpr (Max == 1) {
        return run_passes(view, nullptr);
    } else {
        GammaTable table(host);
        if (!table)
            return host.status_out_of_memory();
        fill_gamma_power_table(table.data(), settings_.composite.inverse_gamma, Max);
        return run_passes(view, table.data());
    }
}

template <class C_Image, class C_ImageMult>
PixelRect HighlightEffect<C_Image, C_ImageMult>::work_extent() const
{
    const C_Image& over = source_.data != nullptr && !source_.empty() ? source_ : output_;
    return PixelRect{over.x, over.x + over.width, over.y, over.y + over.height};
}

template <class C_Image, class C_ImageMult>
int HighlightEffect<C_Image, C_ImageMult>::run_passes(WorkView work, const float* gamma_table)
{
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    work.premultiplied = true;
    const bool streaked = settings_.show == show_option_normal;
    // The streak image: the streaks' sum, read by the composite where it lies.
    const WorkImage<Work> streak_image(host, streaked ? work.width : 0,
                                       streaked ? work.height : 0);
    if (streaked && !streak_image)
        return host.status_out_of_memory();
    WorkView streaks = streak_image.view();
    streaks.x = work.x;
    streaks.y = work.y;
    streaks.premultiplied = true;

    // The selection layer when the host gave a usable image of this depth, else the source.
    const C_ImageMult& measured = selection_.valid ? selection_ : source_;
    int status = HslRangeSelectionFilter<HostPixel, Work, typename C_ImageMult::pixel_type>(
                     host, source_, work, measured, settings_.selection_settings)
                     .render(stage(selection_pass), stages());
    if (status != ok)
        return status;

    if (!streaked) {
        if (static_cast<const void*>(work.data) == static_cast<const void*>(output_.data))
            return ok;  // the selection is already in the output
        // Mode 0: the target takes the work image's premultiplied flag, so values pass
        // unconverted. Output pixel (x, y) takes the work pixel at the same frame position.
        return CopyImageFilter<Work, HostPixel>(host, work, output_, 0,
                                                frame_offset(output_.x, work.x),
                                                frame_offset(output_.y, work.y))
            .render(stage(streak_pass), stages());
    }

    status = HighlightFilter<WorkView>(host, work, streaks, settings_.streaks)
                 .render(stage(streak_pass), stages());
    if (status != ok)
        return status;

    CompositeSettings composite = settings_.composite;
    composite.gamma_table = gamma_table;
    return CompositeFilter<HostPixel, HighlightCompositeSteps>(host, source_, streaks, output_,
                                                               composite)
        .render(stage(composite_pass), stages());
}
