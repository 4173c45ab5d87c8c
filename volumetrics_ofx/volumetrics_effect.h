#pragma once
// VolumetricsEffect: one frame of the volumetric light, from the source to the output.
//
// The render entry fills a VolumetricsSettings from the parameter values (volumetrics_settings:
// every value in the units the passes work in) and builds the effect on its stack with the
// source, output and selection views of the render depth; render() runs the pipeline. Progress
// runs in five fifths of the frame: 0 the selection, 2 the shift, the rays and the selection
// display, 4 the composite (1 and 3 are never reported).
//
// Every image is addressed by its place in the frame the render's images share: output pixel
// (x, y) is frame pixel (x + output.x, y + output.y) and reads the source and the light image at
// that frame pixel. The light is worked over the whole source, whatever the output window (every
// ray crosses the source), so a window of the frame, wherever it lies and whatever its size, gets
// exactly the pixels the whole frame gets there; the output beyond the source blends over
// transparent black.
//
// Pipeline (render):
//   1. "show" other than "normal": the colour-range selection of the source (measured on the
//      selection view when it is valid, else on the source) goes straight into the output, as
//      pass 2: the selection-weighted premultiplied source for "selected footage", the selection
//      as grey over the source's alpha for "selection only". Nothing is allocated.
//   2. Otherwise a float work image over the source's extent (16 bytes a pixel, at the source's
//      place in the frame, premultiplied; over the output's extent when the source has no
//      pixels) and, at 8 and 16 bits, the 32768-entry gamma table of the inverse gamma
//      (fill_gamma_power_table), both from the host and given back on every path (out of memory
//      before any pass when either is missing, the output untouched).
//   3. Pass 0: the selection into the work image.
//   4. Unless "ray length" is 0 (or NaN): the phase of the origin inside its pixel,
//      d = origin - trunc(origin) and f = d - 0.5 for an origin at or right of (below) 0, d + 0.5
//      left of (above) it, so f lies in [-0.5, 0.5]; pass 2 shifts the work image by it
//      (SubpixelShiftFilter, its four terms summed upper left first) and runs the ray pass on it
//      from the origin truncated toward zero ("straight": VolumetricsStraightFilter, any other
//      "mode": VolumetricsSmoothFilter). With no rays f is 0.
//   5. Pass 4, the composite (CompositeFilter with VolumetricsCompositeSteps): the light image
//      sampled bilinearly at the output pixel's frame position minus f, times intensity, times
//      the falloff around the origin, light colour, contrast, the clamp, gamma (the table, or at
//      float the power of the colour clamped below 0, NaN as 0), channel control and its clamp,
//      colour bias, the blend over the source and the store (float output always finite).
//   Every step's status is checked and the first failure returned unchanged.

#include <cmath>
#include <cstdint>

#include "framework/image_descriptor.h"
#include "framework/log_file.h"
#include "imaging/composite_filter.h"
#include "imaging/gamma_table.h"
#include "imaging/hsl_range_selection_filter.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"
#include "imaging/subpixel_shift_filter.h"
#include "volumetrics_ofx/volumetrics_rays.h"
#include "volumetrics_ofx/volumetrics_smooth_filter.h"
#include "volumetrics_ofx/volumetrics_straight_filter.h"
#include "volumetrics_ofx/volumetrics_values.h"

// The falloff of the light around the origin: the composite's weight at frame pixel (x, y),
//   ax = scale_x x (origin_x - x), ay = scale_y x (origin_y - y), where scale_x is
//   (1 / radius) x pixel_scale_x and scale_y likewise,
//   f = 1 - sqrt(ax^2 + ay^2), and falloff_floor where f is not above 0 (or not a number),
// so the light falls linearly from 1 at the origin to the floor at `radius` full-size pixels
// (a column counting pixel_scale_x, a row pixel_scale_y) and never below it.
struct VolumetricsCompositeSteps : CompositeSteps {
    static constexpr bool weighted = true;

    // The smallest weight, which light keeps however far from the origin.
    static constexpr double falloff_floor = 0.0001;
    // The radius a radius of 0 or less (or NaN) stands for, in pixels.
    static constexpr double smallest_radius = 1e-6;

    VolumetricsCompositeSteps() = default;
    VolumetricsCompositeSteps(double radius, double pixel_scale_x, double pixel_scale_y,
                              double light_x, double light_y)
        : scale_x((1.0 / (radius > 0 ? radius : smallest_radius)) * pixel_scale_x),
          scale_y((1.0 / (radius > 0 ? radius : smallest_radius)) * pixel_scale_y),
          origin_x(light_x), origin_y(light_y)
    {
    }

    double weight(std::int64_t x, std::int64_t y) const
    {
        const double ax = scale_x * (origin_x - double(x));
        const double ay = scale_y * (origin_y - double(y));
        const double f = 1.0 - std::sqrt(ax * ax + ay * ay);
        return f > 0.0 ? f : falloff_floor;
    }

    double scale_x = 1.0;  // inverse radius times the pixel scale
    double scale_y = 1.0;
    double origin_x = 0.0;  // frame pixels
    double origin_y = 0.0;
};

// The values of one frame in the units of the passes, made by volumetrics_settings.
struct VolumetricsSettings {
    int show = show_option_normal;  // or show_option_selected_footage, _selection_only
    int mode = volumetrics_mode_straight;  // anything else "smooth"
    double ray_length = 1.0;
    // The light origin in pixels of the shared frame, single precision, within
    // +-frame_origin_limit.
    double origin_x = 0.0;
    double origin_y = 0.0;
    SelectionSettings selection_settings;
    // Intensity, light colour, contrast, inverse gamma, channel control, colour bias and blend
    // mode; the pipeline adds the table and the sample offsets.
    CompositeSettings composite;
    // The falloff: radius, pixel scales and origin.
    VolumetricsCompositeSteps falloff;
};

// The settings of a frame from the parameter values, the source and the output image:
//   intensity, ray length, contrast, colour balance, channel weights and biases rounded to single
//   precision (the colours as read); inverse gamma single(1 / "gamma"), exactly 1000 for a gamma
//   of 0.001 or less (or NaN); the origin rounded to single precision and bounded
//   (bounded_frame_origin); the falloff radius "radius" (single) x sqrt(H^2 sy^2 + W^2 sx^2)
//   with the sum formed in single precision, W x H the source's size and (sx, sy) the output's
//   pixel_scales; the selection by selection_settings ("selection only" when "show" is so).
VolumetricsSettings volumetrics_settings(const VolumetricsValues& values,
                                         const ImageDescriptor& source,
                                         const ImageDescriptor& output);

// The inverse gamma a "gamma" of this or less stands for.
constexpr double volumetrics_smallest_gamma = 0.001;
constexpr double volumetrics_largest_inverse_gamma = 1000.0;

template <class C_Image, class C_ImageMult>
class VolumetricsEffect : public QuorvaneFilter {
public:
    using HostPixel = typename C_Image::pixel_type;
    static constexpr int Max = HostPixel::max_value;
    using Work = WorkPixelOf<HostPixel>;
    using WorkView = PixelArray<Work>;

    // Progress fifths and where each pass reports.
    static constexpr int progress_passes = 5;
    static constexpr int selection_pass = 0;
    static constexpr int ray_pass = 2;
    static constexpr int composite_pass = 4;

    VolumetricsEffect(QuorvaneHost& host, C_Image source, C_Image output, C_ImageMult selection,
                      const VolumetricsSettings& settings)
        : QuorvaneFilter(host), source_(source), output_(output), selection_(selection),
          settings_(settings)
    {
    }

    // The whole frame, its five stages reported within pass `pass` of `passes`.
    int render(int pass, int passes) override;

    // The phase of an origin coordinate inside its pixel, in [-0.5, 0.5] (see the top).
    static double phase(double origin)
    {
        const double d = origin - std::trunc(origin);
        return origin >= 0 ? d - 0.5 : d + 0.5;
    }

private:
    // Stage k of progress_passes as a pass within the pass the frame gave this effect.
    int stage(int k) const { return this->stage_pass(k, progress_passes); }
    int stages() const { return this->stage_passes(progress_passes); }

    int run_passes(const WorkView& work, const float* gamma_table);
    // The colour-range selection of the source into `target` (the work image or the output).
    template <class Target>
    int select(const Target& target, int pass) const;
    int cast_rays(const WorkView& work, double fx, double fy);

    C_Image source_;
    C_Image output_;
    C_ImageMult selection_;
    VolumetricsSettings settings_;
};

// ---- pipeline ----

template <class C_Image, class C_ImageMult>
int VolumetricsEffect<C_Image, C_ImageMult>::render(int pass, int passes)
{
    LogScope log("VolumetricsEffect<C_Image, C_ImageMult>::render()\n");
    this->set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    // Nothing to write: an empty frame succeeds and renders nothing.
    if (output_.data == nullptr || output_.width <= 0 || output_.height <= 0)
        return host.status_ok();
    if (settings_.show != show_option_normal) {
        // The selection view writes the output itself, reading the source by frame position.
        return select(output_, ray_pass);
    }

    return with_composite_blocks(
        host, source_, output_,
        [this](float* table) {
            fill_gamma_power_table(table, settings_.composite.inverse_gamma, Max);
        },
        [this](const WorkView& work, const float* table) { return run_passes(work, table); });
}

template <class C_Image, class C_ImageMult>
int VolumetricsEffect<C_Image, C_ImageMult>::run_passes(const WorkView& work,
                                                        const float* gamma_table)
{
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    int status = select(work, selection_pass);
    if (status != ok)
        return status;

    // The rays start from the centre of the origin's pixel: the shift moves the light so that
    // the origin's true position lies there, and the composite samples back.
    double fx = 0.0;
    double fy = 0.0;
    const double ray_length = settings_.ray_length;
    if (ray_length != 0.0 && !std::isnan(ray_length)) {
        fx = phase(settings_.origin_x);
        fy = phase(settings_.origin_y);
        status = cast_rays(work, fx, fy);
        if (status != ok)
            return status;
    }

    CompositeSettings composite = settings_.composite;
    composite.gamma_table = gamma_table;
    composite.sample_offset_x = -fx;
    composite.sample_offset_y = -fy;
    return CompositeFilter<HostPixel, VolumetricsCompositeSteps>(host, source_, work, output_,
                                                                 composite, settings_.falloff)
        .render(stage(composite_pass), stages());
}

template <class C_Image, class C_ImageMult>
template <class Target>
int VolumetricsEffect<C_Image, C_ImageMult>::select(const Target& target, int pass) const
{
    // The selection layer when the host gave a usable image of this depth, else the source.
    const C_ImageMult& measured = selection_.valid ? selection_ : source_;
    return select_hsl_range(host(), source_, target, measured, settings_.selection_settings,
                            stage(pass), stages());
}

template <class C_Image, class C_ImageMult>
int VolumetricsEffect<C_Image, C_ImageMult>::cast_rays(const WorkView& work, double fx, double fy)
{
    QuorvaneHost& host = this->host();
    const int status =
        SubpixelShiftFilter<Work, ShiftSumOrder::upper_left_first>(host, work, fx, fy)
            .render(stage(ray_pass), stages());
    if (status != host.status_ok())
        return status;

    VolumetricsRaySettings rays;
    rays.ray_length = settings_.ray_length;
    // Truncated toward zero (the origin is bounded, so the conversion is defined): the rays
    // start from this pixel.
    rays.origin_x = static_cast<int>(settings_.origin_x);
    rays.origin_y = static_cast<int>(settings_.origin_y);
    if (settings_.mode == volumetrics_mode_straight)
        return VolumetricsStraightFilter<WorkView>(host, work, rays)
            .render(stage(ray_pass), stages());
    return VolumetricsSmoothFilter<WorkView>(host, work, rays).render(stage(ray_pass), stages());
}
