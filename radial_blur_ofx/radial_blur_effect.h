#pragma once
// RadialBlurEffect: one frame of the radial blur, from the source to the output.
//
// The render entry fills a RadialBlurSettings from the parameter values (radial_blur_settings:
// every value in the units the passes work in) and builds the effect on its stack with the
// source, output and selection views of the render depth; render() then runs the pipeline and
// render_chunk() is the composite. Progress runs as six passes: 0 selection, 2 linearise,
// 3 shift, 4 rays, 5 composite or copy (1 is never reported).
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
//      composites, sampling the work image back at (-dx, -dy), in as many row chunks as the
//      host has threads for the output height.
//   Every step's status is checked and the first failure returned unchanged.
//
// Composite (render_chunk), per output pixel at frame pixel (X, Y), in double and channel units
// of the depth:
//   E = work image sampled bilinearly at its pixel (X - work.x + sample offset x,
//   Y - work.y + sample offset y), times intensity in all four channels; light colour,
//   contrast, clamp, gamma (table lookup at 8 and 16 bits, pow and optional Rec. 709 encode at
//   float, both from colour clamped below 0; then alpha raised and E unpremultiplied), channel
//   control and a second clamp when enabled, colour bias when enabled;
//   S = the source pixel at (X, Y), unpremultiplied when the source is;
//   the blend of S and E stored into the output, premultiplied when the output is.
// The source is read only where it has pixels: where the output reaches beyond the source, S is
// transparent black, so no read leaves the source image.
//
// Threads: the composite's chunks each write their own rows and only read everything else.
//
// The composite picks the blend mode and, at float, the gamma variant once per frame (one loop
// instantiated per choice), and runs each row in spans: the effect pixels of a span, then their
// blends and stores. At float the powers of the gamma and the Rec. 709 encode run over the
// whole span's colour at once (pow_span, rec709_encode_span): within one unit in the last place
// of a double of the maths library's pow, so a stored float is the library path's or one unit
// from it, and that only where the power lies that close to a float's rounding boundary (tested
// over a whole 1080p frame). The integer depths' table results are unchanged.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/image_descriptor.h"
#include "framework/log_file.h"
#include "imaging/blend_mode.h"
#include "imaging/color_helpers.h"
#include "imaging/composite_blocks.h"
#include "imaging/copy_image_filter.h"
#include "imaging/gamma_table.h"
#include "imaging/hsl_range_selection_filter.h"
#include "imaging/pixel_array.h"
#include "imaging/power_span.h"
#include "imaging/quorvane_filter.h"
#include "radial_blur_ofx/radial_blur_filter.h"
#include "radial_blur_ofx/radial_blur_values.h"
#include "radial_blur_ofx/radial_blur_work_passes.h"
#include "radial_blur_ofx/volumetric_abberation_filter.h"

// The values of one frame in the units of the passes.
struct RadialBlurSettings {
    double intensity = 1.0;
    double strength = 0.5;
    double start = 0.5;
    double holdout_radius = 0.0;  // pixels
    bool invert_gradient = false;
    double bias_hue = 0.0;
    double bias_saturation = 0.0;
    double bias_lightness = 0.0;
    double color_balance = 0.0;
    double inverse_gamma = 1.0;  // 1 / "gamma"; +infinity for a gamma of 0
    double contrast = 0.0;
    bool channel_enable = false;
    bool bias_enable = false;
    bool gamma_correction = true;
    int mode = 1;        // 1 "normal", 2 "abberative"
    int show = 1;        // 1 "normal", 2 "selected footage", 3 "selection only"
    int blend_mode = 23;  // BlendMode
    double origin_x = 0.0;  // pixels of the shared frame
    double origin_y = 0.0;
    RgbColor low_color{1.0, 1.0, 1.0};
    RgbColor high_color{1.0, 1.0, 1.0};
    double channel_red = 1.0;  // each the parameter rounded to single precision
    double channel_green = 1.0;
    double channel_blue = 1.0;
    double channel_alpha = 1.0;
    SelectionSettings selection_settings;
};

// The settings of a frame from the parameter values and the source image:
//   holdout radius: sqrt(W W + H H) x 0.5 x value, W and H the source's frame size (1 reaches
//     from the centre to a corner); inverse gamma 1.0 / "gamma"; channel weights rounded to
//     single precision; selection starts and ends x 0.00392156862745098 (the double nearest
//     1/255), offsets x 0.002777777777777778 (nearest 1/360); "selection only" when "show" is 3.
// An origin beyond +-1e9 pixels (or not a number: 0) is brought to that bound: every such origin
// lies far outside any image, and within it the pixel and fraction arithmetic stays exact.
RadialBlurSettings radial_blur_settings(const RadialBlurValues& values,
                                        const ImageDescriptor& source);

// Largest origin coordinate the pipeline works with, in pixels.
constexpr double radial_blur_origin_limit = 1e9;

template <class C_Image, class C_ImageMult>
class RadialBlurEffect : public QuorvaneFilter {
public:
    using HostPixel = typename C_Image::pixel_type;
    static constexpr int Max = HostPixel::max_value;
    using Work = WorkPixelOf<HostPixel>;
    using WorkView = PixelArray<Work>;
    using Arith = ArithPixelOf<HostPixel>;

    // Passes of the progress count.
    static constexpr int progress_passes = 6;

    RadialBlurEffect(QuorvaneHost& host, C_Image source, C_Image output, C_ImageMult selection,
                     const RadialBlurSettings& settings)
        : QuorvaneFilter(host), source_(source), output_(output), selection_(selection),
          settings_(settings)
    {
    }

    // The whole frame; both arguments are ignored (the effect reports its own six passes).
    int render(int pass, int passes) override;

    // The composite of chunk thread_index of thread_iterations: output rows
    // [k h / n, (k + 1) h / n) with h / n an integer division, the last chunk to the end.
    virtual int render_chunk(int thread_index, int thread_iterations, int threadID);

    // Where the last composite sampled the work image, relative to the output pixel.
    double sample_offset_x() const { return sample_offset_x_; }
    double sample_offset_y() const { return sample_offset_y_; }

    // The composite of output rows [first, end) from `work` (placed in the frame by its x and
    // y) sampled at the output pixel's frame position plus (offset_x, offset_y), with the
    // frame's gamma table at 8 and 16 bits (unused at float). render_chunk runs it on the
    // pipeline's work image one row at a time; a caller with a work image of its own (a test)
    // may run it directly.
    void composite_rows(const WorkView& work, double offset_x, double offset_y,
                        const float* gamma_table, std::ptrdiff_t first, std::ptrdiff_t end) const;

private:
    // How the float depth applies "gamma": the general powers, or for a gamma of 1 (where
    // pow(v, 1) is v exactly) the Rec. 709 encode alone or nothing.
    enum FloatGamma { float_gamma_pow, float_gamma_encode_only, float_gamma_none };
    // Pixels of one span of the composite (2 KiB of effect pixels on the stack).
    static constexpr int composite_span = 64;

    // Where the work image lies in the frame: over the source, or over the output when the
    // source has no pixels (the selection then writes zeros).
    PixelRect work_extent() const;
    int run_passes(WorkView work, const PixelRect& extent);
    int select(const WorkView& work);
    int show_selection(const WorkView& work);
    int blur(const WorkView& work, double dx, double dy);
    // composite_rows with the blend mode and the float gamma variant fixed for the frame, so the
    // pixel loop carries no switch on them.
    template <BlendMode Mode, int Gamma>
    void composite_rows_as(const WorkView& work, double offset_x, double offset_y,
                           const float* gamma_table, std::ptrdiff_t first,
                           std::ptrdiff_t end) const;

    C_Image source_;
    C_Image output_;
    C_ImageMult selection_;
    RadialBlurSettings settings_;
    // Set by the pipeline just before the composite runs; only read while it runs.
    double sample_offset_x_ = 0.0;
    double sample_offset_y_ = 0.0;
    WorkView work_image_;
    const float* gamma_table_ = nullptr;
};

// ---- pipeline ----

template <class C_Image, class C_ImageMult>
int RadialBlurEffect<C_Image, C_ImageMult>::render(int, int)
{
    LogScope log("RadialBlurEffect<C_Image, C_ImageMult>::render()\n");
    QuorvaneHost& host = this->host();
    const int width = output_.width;
    const int height = output_.height;
    // Nothing to write: an empty frame succeeds and renders nothing.
    if (output_.data == nullptr || width <= 0 || height <= 0)
        return host.status_ok();

    // A frame too large to address gives no block (work_image_bytes), never a short one.
    const PixelRect extent = work_extent();
    WorkImage<Work> work(host, extent.x2 - extent.x1, extent.y2 - extent.y1);
    if (!work)
        return host.status_out_of_memory();
    if constexpr (Max == 1) {
        return run_passes(work.view(), extent);
    } else {
        GammaTable table(host);
        if (!table)
            return host.status_out_of_memory();
        fill_gamma_table(table.data(), settings_.inverse_gamma, settings_.gamma_correction, Max);
        gamma_table_ = table.data();
        const int status = run_passes(work.view(), extent);
        gamma_table_ = nullptr;
        return status;
    }
}

template <class C_Image, class C_ImageMult>
PixelRect RadialBlurEffect<C_Image, C_ImageMult>::work_extent() const
{
    const C_Image& over = source_.data != nullptr && !source_.empty() ? source_ : output_;
    return PixelRect{over.x, over.x + over.width, over.y, over.y + over.height};
}

template <class C_Image, class C_ImageMult>
int RadialBlurEffect<C_Image, C_ImageMult>::run_passes(WorkView work, const PixelRect& extent)
{
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    work.x = extent.x1;
    work.y = extent.y1;
    work.premultiplied = true;

    int status = select(work);
    if (status != ok)
        return status;
    if (settings_.show != 1)
        return show_selection(work);

    if (settings_.gamma_correction) {
        status = RadialBlurLinearizeFilter<Work>(host, work).render(2, progress_passes);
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

    int chunks = 1;
    status = host.thread_count(&chunks, output_.height);
    if (status != ok)
        return status;
    work_image_ = work;
    sample_offset_x_ = -dx;
    sample_offset_y_ = -dy;
    status = iterate_chunks(*this, chunks, &RadialBlurEffect::render_chunk);
    work_image_ = WorkView{};
    return status;
}

template <class C_Image, class C_ImageMult>
int RadialBlurEffect<C_Image, C_ImageMult>::select(const WorkView& work)
{
    // The selection layer when the host gave a usable image of this depth, else the source.
    const C_ImageMult& measured = selection_.valid ? selection_ : source_;
    return HslRangeSelectionFilter<HostPixel, Work, typename C_ImageMult::pixel_type>(
               host(), source_, work, measured, settings_.selection_settings)
        .render(0, progress_passes);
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
                     .render(5, progress_passes);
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
    int status = RadialBlurShiftFilter<Work>(host, work, dx, dy).render(3, progress_passes);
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
    if (settings_.mode == 1)
        return RadialBlurFilter<WorkView, C_Image>(host, work, work, no_selection, rays)
            .render(4, progress_passes);
    return VolumetricAbberationFilter<WorkView, C_Image>(host, work, work, no_selection, rays)
        .render(4, progress_passes);
}

// ---- composite ----

template <class C_Image, class C_ImageMult>
int RadialBlurEffect<C_Image, C_ImageMult>::render_chunk(int thread_index, int thread_iterations,
                                                         int threadID)
{
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    const std::int64_t h = output_.height;
    if (thread_iterations <= 0 || thread_index < 0 || thread_index >= thread_iterations)
        return ok;
    const std::int64_t rows_per_chunk = h / thread_iterations;
    const std::int64_t first = thread_index * rows_per_chunk;
    const std::int64_t end =
        thread_index == thread_iterations - 1 ? h : first + rows_per_chunk;
    for (std::int64_t y = first; y < end; ++y) {
        composite_rows(work_image_, sample_offset_x_, sample_offset_y_, gamma_table_, y, y + 1);
        const int status = host.progress(progress_count(y + 5 * h),
                                         progress_count(progress_passes * h), threadID);
        if (status != ok)
            return status;
    }
    return ok;
}

template <class C_Image, class C_ImageMult>
void RadialBlurEffect<C_Image, C_ImageMult>::composite_rows(const WorkView& work, double offset_x,
                                                            double offset_y,
                                                            const float* gamma_table,
                                                            std::ptrdiff_t first,
                                                            std::ptrdiff_t end) const
{
    with_blend_mode(settings_.blend_mode, [&](auto mode) {
        constexpr BlendMode m = decltype(mode)::value;
        if constexpr (Max == 1) {
            if (settings_.inverse_gamma != 1.0)
                composite_rows_as<m, float_gamma_pow>(work, offset_x, offset_y, gamma_table,
                                                      first, end);
            else if (settings_.gamma_correction)
                composite_rows_as<m, float_gamma_encode_only>(work, offset_x, offset_y,
                                                              gamma_table, first, end);
            else
                composite_rows_as<m, float_gamma_none>(work, offset_x, offset_y, gamma_table,
                                                       first, end);
        } else {
            composite_rows_as<m, float_gamma_pow>(work, offset_x, offset_y, gamma_table, first,
                                                  end);
        }
    });
}

template <class C_Image, class C_ImageMult>
template <BlendMode Mode, int Gamma>
void RadialBlurEffect<C_Image, C_ImageMult>::composite_rows_as(const WorkView& work,
                                                               double offset_x, double offset_y,
                                                               const float* gamma_table,
                                                               std::ptrdiff_t first,
                                                               std::ptrdiff_t end) const
{
    // Everything the loop reads is copied into locals first: an 8-bit output is written through
    // unsigned char, which may alias any member, so values read through `this` would be loaded
    // again after every stored pixel.
    const double intensity = settings_.intensity;
    const RgbColor low_color = settings_.low_color;
    const RgbColor high_color = settings_.high_color;
    const double color_balance = settings_.color_balance;
    const double contrast = settings_.contrast;
    const double inverse_gamma = settings_.inverse_gamma;
    const bool gamma_correction = settings_.gamma_correction;
    const bool channel_enable = settings_.channel_enable;
    const double channel_red = settings_.channel_red;
    const double channel_green = settings_.channel_green;
    const double channel_blue = settings_.channel_blue;
    const double channel_alpha = settings_.channel_alpha;
    const bool bias_enable = settings_.bias_enable;
    const double bias_hue = settings_.bias_hue;
    const double bias_saturation = settings_.bias_saturation;
    const double bias_lightness = settings_.bias_lightness;
    const C_Image source = source_;
    const C_Image output = output_;
    const bool source_premultiplied = source.premultiplied;
    const bool output_premultiplied = output.premultiplied;
    const int width = output.width;
    const int work_width = work.width;
    const int work_height = work.height;
    const bool work_empty = work.empty();
    // Output column x is work column x + work_dx and source column x + source_dx (the same frame
    // pixel); likewise for rows. Whole numbers, so a window samples exactly where the whole
    // frame does.
    const std::int64_t work_dx = std::int64_t(output.x) - work.x;
    const std::int64_t work_dy = std::int64_t(output.y) - work.y;
    const std::int64_t source_dx = std::int64_t(output.x) - source.x;
    const std::int64_t source_dy = std::int64_t(output.y) - source.y;
    // Output columns [source_first, source_last) have a source pixel.
    const auto clamp_to = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
        return v < lo ? lo : (v > hi ? hi : v);
    };
    const std::int64_t source_first = clamp_to(-source_dx, 0, width);
    const std::int64_t source_last =
        clamp_to(std::int64_t(source.width) - source_dx, source_first, width);
    // What follows the gamma: alpha raised and E unpremultiplied (the integer depths' table step
    // does both itself), channel control and its clamp, colour bias.
    const auto finish_effect = [&](Arith& E) {
        if constexpr (Max == 1) {
            E.raise_alpha();
            E.unpremultiply();
        }
        if (channel_enable) {
            apply_channel_control<Max>(E, channel_red, channel_green, channel_blue,
                                       channel_alpha);
            clamp_effect_pixel<Max>(E);
        }
        if (bias_enable)
            apply_color_bias<Max>(E, bias_hue, bias_saturation, bias_lightness);
    };

    for (std::ptrdiff_t y = first; y < end; ++y) {
        HostPixel* out = output.row(y);
        // Source columns of this row exist in [source_first, source_last); the rest of the row
        // reads transparent black.
        const std::int64_t source_y = y + source_dy;
        const bool source_row =
            source.data != nullptr && source_y >= 0 && source_y < source.height;
        const std::int64_t inside_first = source_row ? source_first : 0;
        const std::int64_t inside_last = source_row ? source_last : 0;
        const HostPixel* in = source_row ? source.row(source_y) : nullptr;

        // The row half of the work image's bilinear sample (PixelArray::sample_bilinear, same
        // weights, same order of sums): a row outside (-1, height) samples zeros.
        const double sy = double(y + work_dy) + offset_y;
        const bool row_sampled = !work_empty && sy > -1.0 && sy < work_height;
        const int y0 = row_sampled ? static_cast<int>(sy) : 0;
        const double fy = sy - y0;
        const double uy = 1.0 - fy;
        const Work* top = row_sampled ? work.row(y0) : nullptr;
        const Work* bottom =
            row_sampled ? work.row(y0 == work_height - 1 ? y0 : y0 + 1) : nullptr;

        // The row runs in spans: first every effect pixel of the span, then every blend and
        // store. Each loop is short enough for the processor to overlap the long dependency
        // chains of several pixels, which one loop doing both does not allow.
        for (int span = 0; span < width; span += composite_span) {
            const int span_end = width - span < composite_span ? width : span + composite_span;
            Arith effect[composite_span];
            for (int x = span; x < span_end; ++x) {
                Arith E;
                const double sx = double(x + work_dx) + offset_x;
                if (row_sampled && sx > -1.0 && sx < work_width) {
                    const int x0 = static_cast<int>(sx);
                    const double fx = sx - x0;
                    const double w00 = uy * (1.0 - fx);
                    const double w10 = uy * fx;
                    const double w11 = fy * fx;
                    const double w01 = (1.0 - fx) * fy;
                    const int x1 = x0 == work_width - 1 ? x0 : x0 + 1;
                    const Work& p = top[x0];
                    const Work& right = top[x1];
                    const Work& below_right = bottom[x1];
                    const Work& below = bottom[x0];
                    E.a = ((double(p.a) * w00 + double(right.a) * w10) +
                           double(below_right.a) * w11) +
                          double(below.a) * w01;
                    E.r = ((double(p.r) * w00 + double(right.r) * w10) +
                           double(below_right.r) * w11) +
                          double(below.r) * w01;
                    E.g = ((double(p.g) * w00 + double(right.g) * w10) +
                           double(below_right.g) * w11) +
                          double(below.g) * w01;
                    E.b = ((double(p.b) * w00 + double(right.b) * w10) +
                           double(below_right.b) * w11) +
                          double(below.b) * w01;
                }
                E.r *= intensity;
                E.g *= intensity;
                E.b *= intensity;
                E.a *= intensity;

                apply_light_color<Max>(E, low_color, high_color, color_balance);
                apply_contrast<Max>(E, contrast);
                clamp_effect_pixel<Max>(E);
                if constexpr (Max == 1) {
                    // The powers wait for the whole span (below); a gamma of 1 has none (pow(v,
                    // 1) is v exactly).
                    clamp_gamma_input(E);
                    if constexpr (Gamma == float_gamma_none)
                        finish_effect(E);
                } else {
                    apply_gamma<Max>(E, gamma_table);
                    finish_effect(E);
                }
                effect[x - span] = E;
            }
            if constexpr (Max == 1 && Gamma != float_gamma_none) {
                // The span's colour channels side by side, raised and encoded in one go.
                const int n = span_end - span;
                double colour[3 * composite_span];
                for (int k = 0; k < n; ++k) {
                    colour[3 * k] = effect[k].r;
                    colour[3 * k + 1] = effect[k].g;
                    colour[3 * k + 2] = effect[k].b;
                }
                if constexpr (Gamma == float_gamma_pow)
                    pow_span(colour, colour, 3 * n, inverse_gamma);
                if (Gamma == float_gamma_encode_only || gamma_correction)
                    rec709_encode_span(colour, colour, 3 * n);
                for (int k = 0; k < n; ++k) {
                    Arith& E = effect[k];
                    E.r = colour[3 * k];
                    E.g = colour[3 * k + 1];
                    E.b = colour[3 * k + 2];
                    finish_effect(E);
                }
            }
            for (int x = span; x < span_end; ++x) {
                Arith S = x >= inside_first && x < inside_last ? load_pixel(in[x + source_dx])
                                                               : Arith{};
                if (source_premultiplied)
                    S.unpremultiply();
                blend_pixel_as<Mode, Max>(S, effect[x - span]);
                store_composite_pixel<HostPixel>(S, out[x], output_premultiplied);
            }
        }
    }
}
