#pragma once
// RadialBlurEffect: one frame of the radial blur, from the source to the output.
//
// The render entry fills a RadialBlurSettings from the parameter values (radial_blur_settings:
// every value in the units the passes work in) and builds the effect on its stack with the
// source, output and selection views of the render depth; render() then runs the pipeline,
// whose last pass is the composite (CompositeFilter). Progress runs as six stages of the pass
// render() is given: 0 selection, 2 linearise, 3 shift, 4 rays, 5 composite or copy (1 is never
// reported).
//
// Every image is addressed by its place in the frame the render's images share: output pixel
// (x, y) of the output view is frame pixel (x + output.x, y + output.y), and reads the source
// and the work image at that frame pixel. The passes before the composite run over the whole
// source, whatever the output window (every ray crosses the source), so a window of the frame,
// wherever it lies and whatever its size, gets exactly the pixels the whole frame gets there.
//
// Pipeline (render):
//   1. A float work image over the source's extent (16 bytes a pixel, at the source's place in
//      the frame, premultiplied; over the output's extent when the source has no pixels) and,
//      at 8 and 16 bits, the 32768-entry gamma table, both from the host and given back on
//      every path (out of memory before any pass when either is missing, the output untouched).
//   2. Pass 0: the colour-range selection of the source into the work image, measured on the
//      selection view when it is valid, else on the source.
//   3. "show" other than "normal": pass 5 copies the work image into the output unconverted
//      (integer depths clamp and truncate; output pixels beyond the work image black) and every
//      output alpha becomes full scale.
//   4. Otherwise: pass 2 linearises the work image when "gamma correction" is on; unless the
//      strength is 0 (or NaN), pass 3 shifts it by the origin's sub-pixel offset (dx, dy) =
//      (fraction of the origin - 0.5) and pass 4 runs the ray pass ("normal": RadialBlurFilter,
//      any other mode: VolumetricAbberationFilter) with the origin truncated toward zero; pass 5
//      composites (CompositeFilter), sampling the work image back at (-dx, -dy).
//   Every step's status is checked and the first failure returned unchanged.
//
// Composite: CompositeFilter (imaging/composite_filter.h) with every step (CompositeSteps), the
// work image sampled bilinearly at the output pixel's frame position plus the sample offsets,
// times intensity; at float the gamma's powers and, with "gamma correction", the Rec. 709 encode;
// at 8 and 16 bits the frame's table, which folds both in.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/image_descriptor.h"
#include "framework/log_file.h"
#include "imaging/composite_filter.h"
#include "imaging/copy_image_filter.h"
#include "imaging/frame_origin.h"
#include "imaging/gamma_table.h"
#include "imaging/hsl_range_selection_filter.h"
#include "imaging/linearize_filter.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"
#include "imaging/subpixel_shift_filter.h"
#include "radial_blur_ofx/radial_blur_filter.h"
#include "radial_blur_ofx/radial_blur_values.h"
#include "radial_blur_ofx/volumetric_abberation_filter.h"

// The values of one frame in the units of the passes, made by radial_blur_settings.
struct RadialBlurSettings {
    double strength = 0.0;
    double start = 0.0;
    double holdout_radius = 0.0;  // pixels
    bool invert_gradient = false;
    bool gamma_correction = false;
    int mode = radial_blur_mode_normal;  // or radial_blur_mode_abberative
    int show = show_option_normal;       // or show_option_selected_footage, _selection_only
    double origin_x = 0.0;  // pixels of the shared frame
    double origin_y = 0.0;
    SelectionSettings selection_settings;
    // Intensity, light colour, contrast, gamma (1 / "gamma", the encode of "gamma correction"),
    // channel control, colour bias and blend mode; the pipeline adds the table and the offsets.
    CompositeSettings composite;
};

// The settings of a frame from the parameter values and the source image:
//   holdout radius: sqrt(W W + H H) x 0.5 x value, W and H the source's frame size (1 reaches
//     from the centre to a corner); inverse gamma 1.0 / "gamma"; the selection by
//     selection_settings ("selection only" when "show" is so); the light colour and colour bias as
//     read, the channel weights rounded to single precision.
// The origin is brought within +-1e9 pixels, NaN to 0 (bounded_frame_origin).
RadialBlurSettings radial_blur_settings(const RadialBlurValues& values,
                                        const ImageDescriptor& source);

// Largest origin coordinate the pipeline works with, in pixels.
constexpr double radial_blur_origin_limit = frame_origin_limit;

template <class C_Image, class C_ImageMult>
class RadialBlurEffect : public QuorvaneFilter {
public:
    using HostPixel = typename C_Image::pixel_type;
    static constexpr int Max = HostPixel::max_value;
    using Work = WorkPixelOf<HostPixel>;
    using WorkView = PixelArray<Work>;

    // Stages of the progress count and where each pass reports (stage 1 is never reported).
    static constexpr int progress_passes = 6;
    static constexpr int selection_pass = 0;
    static constexpr int linearize_pass = 2;
    static constexpr int shift_pass = 3;
    static constexpr int ray_pass = 4;
    static constexpr int composite_pass = 5;

    RadialBlurEffect(QuorvaneHost& host, C_Image source, C_Image output, C_ImageMult selection,
                     const RadialBlurSettings& settings)
        : QuorvaneFilter(host), source_(source), output_(output), selection_(selection),
          settings_(settings)
    {
    }

    // The whole frame, its six stages reported within pass `pass` of `passes`.
    int render(int pass, int passes) override;

private:
    // Stage k of progress_passes as a pass within the pass the frame gave this effect.
    int stage(int k) const { return this->stage_pass(k, progress_passes); }
    int stages() const { return this->stage_passes(progress_passes); }
    int run_passes(const WorkView& work, const float* gamma_table);
    int select(const WorkView& work);
    int show_selection(const WorkView& work);
    int blur(const WorkView& work, double dx, double dy);

    C_Image source_;
    C_Image output_;
    C_ImageMult selection_;
    RadialBlurSettings settings_;
};

// ---- pipeline ----

template <class C_Image, class C_ImageMult>
int RadialBlurEffect<C_Image, C_ImageMult>::render(int pass, int passes)
{
    LogScope log("RadialBlurEffect<C_Image, C_ImageMult>::render()\n");
    this->set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    const int width = output_.width;
    const int height = output_.height;
    // Nothing to write: an empty frame succeeds and renders nothing.
    if (output_.data == nullptr || width <= 0 || height <= 0)
        return host.status_ok();

    return with_composite_blocks(
        host, source_, output_,
        [this](float* table) {
            fill_gamma_table(table, settings_.composite.inverse_gamma, settings_.gamma_correction,
                             Max);
        },
        [this](const WorkView& work, const float* table) { return run_passes(work, table); });
}

template <class C_Image, class C_ImageMult>
int RadialBlurEffect<C_Image, C_ImageMult>::run_passes(const WorkView& work,
                                                       const float* gamma_table)
{
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    int status = select(work);
    if (status != ok)
        return status;
    if (settings_.show != show_option_normal)
        return show_selection(work);

    if (settings_.gamma_correction) {
        status = LinearizeFilter<Work>(host, work).render(stage(linearize_pass), stages());
        if (status != ok)
            return status;
    }

    // The origin's position inside its pixel: the shift moves the image so that the origin lies
    // at the centre of the pixel the rays start from, and the composite samples back.
    const double fx = settings_.origin_x - std::floor(settings_.origin_x);
    const double fy = settings_.origin_y - std::floor(settings_.origin_y);
    double dx = fx - 0.5;
    double dy = fy - 0.5;
    const bool blurred = settings_.strength != 0 && !std::isnan(settings_.strength);
    if (blurred) {
        status = blur(work, dx, dy);
        if (status != ok)
            return status;
    } else {
        dx = 0.0;
        dy = 0.0;
    }

    CompositeSettings composite = settings_.composite;
    composite.gamma_table = gamma_table;
    composite.sample_offset_x = -dx;
    composite.sample_offset_y = -dy;
    return CompositeFilter<HostPixel>(host, source_, work, output_, composite)
        .render(stage(composite_pass), stages());
}

template <class C_Image, class C_ImageMult>
int RadialBlurEffect<C_Image, C_ImageMult>::select(const WorkView& work)
{
    // The selection layer when the host gave a usable image of this depth, else the source.
    const C_ImageMult& measured = selection_.valid ? selection_ : source_;
    return HslRangeSelectionFilter<HostPixel, Work, typename C_ImageMult::pixel_type>(
               host(), source_, work, measured, settings_.selection_settings)
        .render(stage(selection_pass), stages());
}

template <class C_Image, class C_ImageMult>
int RadialBlurEffect<C_Image, C_ImageMult>::show_selection(const WorkView& work)
{
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    // Mode 0: the target takes the work image's premultiplied flag, so values pass unconverted.
    // Output pixel (x, y) takes the work pixel at the same frame position.
    int status = CopyImageFilter<Work, HostPixel>(host, work, output_, 0,
                                                  frame_offset(output_.x, work.x),
                                                  frame_offset(output_.y, work.y))
                     .render(stage(composite_pass), stages());
    if (status != ok)
        return status;
    using Component = typename HostPixel::component;
    const Component opaque = static_cast<Component>(Max);
    for (int y = 0; y < output_.height; ++y) {
        HostPixel* row = output_.row(y);
        for (int x = 0; x < output_.width; ++x)
            row[x].a = opaque;
        status = host.progress(100, 100, 0);
        if (status != ok)
            return status;
    }
    return ok;
}

template <class C_Image, class C_ImageMult>
int RadialBlurEffect<C_Image, C_ImageMult>::blur(const WorkView& work, double dx, double dy)
{
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    int status = SubpixelShiftFilter<Work>(host, work, dx, dy).render(stage(shift_pass), stages());
    if (status != ok)
        return status;

    RadialRaySettings rays;
    rays.start = settings_.start;
    rays.strength = settings_.strength;
    // Truncated toward zero (not floored): the rays start from this pixel.
    rays.origin_x = static_cast<int>(settings_.origin_x);
    rays.origin_y = static_cast<int>(settings_.origin_y);
    rays.holdout_radius = settings_.holdout_radius;
    rays.invert_gradient = settings_.invert_gradient;
    // The selection is already in the work image: the ray pass weighs every sample with 1.
    const C_Image no_selection{};
    if (settings_.mode == radial_blur_mode_normal)
        return RadialBlurFilter<WorkView, C_Image>(host, work, work, no_selection, rays)
            .render(stage(ray_pass), stages());
    return VolumetricAbberationFilter<WorkView, C_Image>(host, work, work, no_selection, rays)
        .render(stage(ray_pass), stages());
}
