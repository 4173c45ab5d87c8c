#pragma once
// CompositeFilter: the last pass of the effects that work an image of their own (the radial
// blur, the volumetric light, the highlight bloom) and put it over the source. Per output pixel it
// builds the effect pixel E from the worked image, shapes it with the composite blocks
// (composite_blocks.h), blends the source pixel S with it (blend_mode.h) and stores the result.
//
// Driven by a plain settings record (CompositeSettings) and a small policy type, Steps, that
// says which steps an effect runs (CompositeSteps, below, is the full list; an effect derives its
// own and hides what differs):
//   Steps::sampling             bilinear: E = the work image sampled bilinearly at the output
//                               pixel's frame position plus the sample offsets
//                               (PixelArray::sample_bilinear's weights and order of sums); aligned:
//                               E = the work pixel at that frame position itself. Outside the
//                               work image E is transparent black.
//   Steps::weighted             E is also multiplied, after the intensity, by
//                               steps.weight(X, Y) at frame pixel (X, Y): an effect's own falloff.
//   Steps::light_color          apply_light_color with the settings' light colour.
//   Steps::contrast             apply_contrast.
//   Steps::clamp_after_channel_control
//                               clamp_effect_pixel after apply_channel_control.
// Per pixel, in this order, in double and channel units of the depth:
//   E = sample, times intensity in all four channels [times the weight]; [light colour];
//   [contrast]; clamp_effect_pixel; gamma (integer depths: the frame's table lookup; float: colour
//   below 0 and NaN to 0, raised to inverse_gamma (a "gamma" of 0: 0 below full scale, else 1),
//   then the Rec. 709 encode when rec709_encode);
//   alpha raised and E unpremultiplied; channel control when enabled [then clamp_effect_pixel];
//   colour bias when enabled;
//   S = the source pixel at the same frame position (transparent black outside the source),
//   unpremultiplied when the source is; blend_pixel(S, E, blend mode); store_composite_pixel
//   into the output, premultiplied when the output is.
// Positions: output pixel (x, y) is frame pixel (x + output.x, y + output.y); the work image and
// the source are read at that frame pixel through their own x and y, so a window of the frame
// gets exactly the pixels the whole frame gets there. Reads never leave the work image or the
// source.
//
// Schedule: the blend mode and, at float, the gamma variant (powers, the step of a "gamma" of 0,
// the encode alone for an inverse gamma of exactly 1, nothing) are picked for each row outside
// its pixel loop, one loop instantiated per choice. A row runs in spans: first the effect pixels of the span, then their blends and
// stores, which lets the processor overlap the long chains of several pixels; at float the
// powers and the encode run over the span's colour at once (pow_span, rec709_encode_span:
// within one unit in the last place of a double of the library's pow). Rows go to as many chunks
// as the host has threads for the output's height, dealt out by rest_last_rows; progress after
// every row (row + rows x pass of rows x passes). Each chunk writes its own output rows and only
// reads everything else; nothing is allocated. With aligned sampling the work image may be the
// output itself: a span reads its work pixels before it stores any.
//
// Statuses: status_ok, or the first failing status (thread_count's, or a progress report's; the
// rows written before stay written). An output without pixels renders nothing.

#include <cstddef>
#include <cstdint>

#include "imaging/blend_mode.h"
#include "imaging/channel_quad.h"
#include "imaging/color_helpers.h"
#include "imaging/composite_blocks.h"
#include "imaging/gamma_table.h"
#include "imaging/pixel_array.h"
#include "imaging/power_span.h"
#include "imaging/quorvane_filter.h"

// How the effect pixel is taken from the work image.
enum class EffectSampling { bilinear, aligned };

// The steps of the radial blur's composite, which the volumetric light shares: every step.
struct CompositeSteps {
    static constexpr EffectSampling sampling = EffectSampling::bilinear;
    static constexpr bool weighted = false;
    static constexpr bool light_color = true;
    static constexpr bool contrast = true;
    static constexpr bool clamp_after_channel_control = true;
};

// The values of one frame's composite, filled by the effect's render. The initialisers leave the
// effect pixel as sampled and replace the source with it.
struct CompositeSettings {
    double intensity = 1.0;  // gain of all four channels of E
    LightColorSettings light_color;
    double contrast = 0.0;
    double inverse_gamma = 1.0;   // float depth: 1 / "gamma"
    bool rec709_encode = false;   // float depth: encode after the power
    const float* gamma_table = nullptr;  // integer depths: the frame's table, required
    ChannelControlSettings channel_control;
    ColorBiasSettings color_bias;
    BlendMode blend_mode = blend_mode_none_replace;
    // Where the work image is sampled, relative to the output pixel (bilinear sampling).
    double sample_offset_x = 0.0;
    double sample_offset_y = 0.0;
};

template <class HostPixel, class Steps = CompositeSteps>
class CompositeFilter : public QuorvaneFilter {
public:
    using Work = WorkPixelOf<HostPixel>;
    using Arith = ArithPixelOf<HostPixel>;
    static constexpr int Max = HostPixel::max_value;

    CompositeFilter(QuorvaneHost& host, PixelArray<HostPixel> source, PixelArray<Work> work,
                    PixelArray<HostPixel> output, const CompositeSettings& settings,
                    const Steps& steps = Steps{})
        : QuorvaneFilter(host), source_(source), work_(work), output_(output),
          settings_(settings), steps_(steps)
    {
    }

    int render(int pass, int passes) override
    {
        set_pass(pass, passes);
        QuorvaneHost& host = this->host();
        const int ok = host.status_ok();
        if (output_.data == nullptr || output_.empty())
            return ok;
        int chunks = 1;
        const int status = host.thread_count(&chunks, output_.height);
        if (status != ok)
            return status;
        return iterate_chunks(*this, chunks, &CompositeFilter::render_chunk);
    }

    // Rows rest_last_rows(height, thread_index, thread_iterations) of the output.
    virtual int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        return run_rows<rest_last_rows>(output_.height, thread_index, thread_iterations,
                                        threadID,
                                        [this](std::ptrdiff_t y) { composite_rows(y, y + 1); });
    }

    // The composite of output rows [first, end), on the calling thread, without progress.
    void composite_rows(std::ptrdiff_t first, std::ptrdiff_t end) const;

private:
    // How the float depth applies "gamma": the general powers, the step of a "gamma" of 0
    // (gamma_zero_step), or for an inverse gamma of 1 (where pow(v, 1) is v exactly) the
    // Rec. 709 encode alone or nothing.
    enum FloatGamma {
        float_gamma_pow,
        float_gamma_zero,
        float_gamma_encode_only,
        float_gamma_none,
    };
    // Pixels of one span (2 KiB of effect pixels on the stack).
    static constexpr int span = 64;

    template <BlendMode Mode, int Gamma>
    void composite_rows_as(std::ptrdiff_t first, std::ptrdiff_t end) const;

    PixelArray<HostPixel> source_;
    PixelArray<Work> work_;
    PixelArray<HostPixel> output_;
    CompositeSettings settings_;
    Steps steps_;
};

// ---- implementation ----

template <class HostPixel, class Steps>
void CompositeFilter<HostPixel, Steps>::composite_rows(std::ptrdiff_t first,
                                                       std::ptrdiff_t end) const
{
    with_blend_mode(settings_.blend_mode, [&](auto mode) {
        constexpr BlendMode m = decltype(mode)::value;
        if constexpr (Max == 1) {
            if (gamma_is_zero(settings_.inverse_gamma))
                composite_rows_as<m, float_gamma_zero>(first, end);
            else if (settings_.inverse_gamma != 1.0)
                composite_rows_as<m, float_gamma_pow>(first, end);
            else if (settings_.rec709_encode)
                composite_rows_as<m, float_gamma_encode_only>(first, end);
            else
                composite_rows_as<m, float_gamma_none>(first, end);
        } else {
            composite_rows_as<m, float_gamma_pow>(first, end);
        }
    });
}

template <class HostPixel, class Steps>
template <BlendMode Mode, int Gamma>
void CompositeFilter<HostPixel, Steps>::composite_rows_as(std::ptrdiff_t first,
                                                          std::ptrdiff_t end) const
{
    // Everything the loop reads is copied into locals first: an 8-bit output is written through
    // unsigned char, which may alias any member, so values read through `this` would be loaded
    // again after every stored pixel.
    const double intensity = settings_.intensity;
    const LightColorSettings light_color = settings_.light_color;
    const double contrast = settings_.contrast;
    const double inverse_gamma = settings_.inverse_gamma;
    const bool rec709_encode = settings_.rec709_encode;
    const float* const gamma_table = settings_.gamma_table;
    const ChannelControlSettings channel_control = settings_.channel_control;
    const ColorBiasSettings color_bias = settings_.color_bias;
    const double offset_x = settings_.sample_offset_x;
    const double offset_y = settings_.sample_offset_y;
    const Steps steps = steps_;
    const PixelArray<HostPixel> source = source_;
    const PixelArray<HostPixel> output = output_;
    const PixelArray<Work> work = work_;
    const bool source_premultiplied = source.premultiplied;
    const bool output_premultiplied = output.premultiplied;
    const int width = output.width;
    const int work_width = work.width;
    const int work_height = work.height;
    const bool work_empty = work.data == nullptr || work.empty();
    // Output column x is work column x + work_dx and source column x + source_dx (the same frame
    // pixel); likewise for rows. Whole numbers, so a window samples exactly where the whole
    // frame does.
    const std::int64_t work_dx = std::int64_t(output.x) - work.x;
    const std::int64_t work_dy = std::int64_t(output.y) - work.y;
    const std::int64_t source_dx = std::int64_t(output.x) - source.x;
    const std::int64_t source_dy = std::int64_t(output.y) - source.y;
    const auto clamp_to = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
        return v < lo ? lo : (v > hi ? hi : v);
    };
    // Output columns [source_first, source_last) have a source pixel, and with aligned sampling
    // [work_first, work_last) a work pixel.
    const std::int64_t source_first = clamp_to(-source_dx, 0, width);
    const std::int64_t source_last =
        clamp_to(std::int64_t(source.width) - source_dx, source_first, width);
    const std::int64_t work_first = clamp_to(-work_dx, 0, width);
    const std::int64_t work_last =
        clamp_to(std::int64_t(work_width) - work_dx, work_first, width);
    // What follows the gamma: alpha raised and E unpremultiplied (the integer depths' table step
    // does both itself), channel control and its clamp, colour bias.
    // At float with a gamma or the encode, the span's powers run at once after its effect pixels.
    constexpr bool powers_wait = Max == 1 && Gamma != float_gamma_none;
    const auto finish_effect = [&](Arith& E) {
        if constexpr (Max == 1) {
            E.raise_alpha();
            E.unpremultiply();
        }
        if (channel_control.enabled) {
            apply_channel_control<Max>(E, channel_control);
            if constexpr (Steps::clamp_after_channel_control)
                clamp_effect_pixel<Max>(E);
        }
        if (color_bias.enabled) {
            // Through a copy: E itself never has its address taken, so the compiler keeps it
            // in registers instead of in memory written and read back a channel at a time.
            Arith biased = E;
            apply_color_bias<Max>(biased, color_bias);
            E = biased;
        }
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
        const std::int64_t frame_y = std::int64_t(y) + output.y;

        // The row half of the effect pixel's sample. Bilinear (PixelArray::sample_bilinear, same
        // weights, same order of sums): a row outside (-1, height) samples zeros. Aligned: the
        // work row at the same frame row, if any.
        const double sy = double(y + work_dy) + offset_y;
        const std::int64_t work_y = y + work_dy;
        bool row_sampled = false;
        int y0 = 0;
        if constexpr (Steps::sampling == EffectSampling::bilinear) {
            row_sampled = !work_empty && sy > -1.0 && sy < work_height;
            y0 = row_sampled ? static_cast<int>(sy) : 0;
        } else {
            row_sampled = !work_empty && work_y >= 0 && work_y < work_height;
            y0 = row_sampled ? static_cast<int>(work_y) : 0;
        }
        const double fy = sy - y0;
        const double uy = 1.0 - fy;
        const Work* top = row_sampled ? work.row(y0) : nullptr;
        const Work* bottom =
            row_sampled ? work.row(y0 == work_height - 1 ? y0 : y0 + 1) : nullptr;
        const std::int64_t aligned_first = row_sampled ? work_first : 0;
        const std::int64_t aligned_last = row_sampled ? work_last : 0;

        for (int s = 0; s < width; s += span) {
            const int span_end = width - s < span ? width : s + span;
            Arith effect[span];
            // The colour channels of the span side by side, for the powers.
            double colour[powers_wait ? 3 * span : 1];
            for (int x = s; x < span_end; ++x) {
                Arith E;
                if constexpr (Steps::sampling == EffectSampling::bilinear) {
                    const double sx = double(x + work_dx) + offset_x;
                    if (row_sampled && sx > -1.0 && sx < work_width) {
                        const int x0 = static_cast<int>(sx);
                        const double fx = sx - x0;
                        const double w00 = uy * (1.0 - fx);
                        const double w10 = uy * fx;
                        const double w11 = fy * fx;
                        const double w01 = (1.0 - fx) * fy;
                        const int x1 = x0 == work_width - 1 ? x0 : x0 + 1;
                        // The four channels side by side: each lane sums its own
                        // channel's products in the same order.
                        const ChannelQuad sum =
                            ((ChannelQuad::widen(top[x0]) * w00 +
                              ChannelQuad::widen(top[x1]) * w10) +
                             ChannelQuad::widen(bottom[x1]) * w11) +
                            ChannelQuad::widen(bottom[x0]) * w01;
                        // Taken lane by lane: a store through E's address would keep E in
                        // memory for the rest of the steps.
                        E.r = sum.r();
                        E.g = sum.g();
                        E.b = sum.b();
                        E.a = sum.a();
                    }
                } else {
                    if (x >= aligned_first && x < aligned_last)
                        E = load_pixel(top[x + work_dx]);
                }
                E.r *= intensity;
                E.g *= intensity;
                E.b *= intensity;
                E.a *= intensity;
                if constexpr (Steps::weighted) {
                    const double weight = steps.weight(std::int64_t(x) + output.x, frame_y);
                    E.r *= weight;
                    E.g *= weight;
                    E.b *= weight;
                    E.a *= weight;
                }

                if constexpr (Steps::light_color)
                    apply_light_color<Max>(E, light_color);
                if constexpr (Steps::contrast)
                    apply_contrast<Max>(E, contrast);
                clamp_effect_pixel<Max>(E);
                // Stored a channel at a time: the compiler would otherwise copy E through a
                // temporary whose halves it had just written, a store the processor cannot hand
                // on to the wider load that follows.
                const int k = x - s;
                if constexpr (powers_wait) {
                    // The powers wait for the whole span (below); the colour goes side by side
                    // into their array.
                    clamp_gamma_input(E);
                    colour[3 * k] = E.r;
                    colour[3 * k + 1] = E.g;
                    colour[3 * k + 2] = E.b;
                    effect[k].a = E.a;
                    continue;
                } else if constexpr (Max == 1) {
                    // A gamma of 1 has no powers (pow(v, 1) is v exactly).
                    clamp_gamma_input(E);
                    finish_effect(E);
                } else {
                    apply_gamma<Max>(E, gamma_table);
                    finish_effect(E);
                }
                effect[k].r = E.r;
                effect[k].g = E.g;
                effect[k].b = E.b;
                effect[k].a = E.a;
            }
            if constexpr (powers_wait) {
                // The span's colour channels raised and encoded in one go.
                const int n = span_end - s;
                if constexpr (Gamma == float_gamma_pow)
                    pow_span(colour, colour, 3 * n, inverse_gamma);
                if constexpr (Gamma == float_gamma_zero)
                    for (int i = 0; i < 3 * n; ++i)
                        colour[i] = gamma_zero_step(colour[i]);
                if (Gamma == float_gamma_encode_only || rec709_encode)
                    rec709_encode_span(colour, colour, 3 * n);
            }
            for (int x = s; x < span_end; ++x) {
                const int k = x - s;
                Arith E;
                if constexpr (powers_wait) {
                    E.r = colour[3 * k];
                    E.g = colour[3 * k + 1];
                    E.b = colour[3 * k + 2];
                    E.a = effect[k].a;
                    finish_effect(E);
                } else {
                    E = effect[k];
                }
                Arith S = x >= inside_first && x < inside_last ? load_pixel(in[x + source_dx])
                                                               : Arith{};
                if (source_premultiplied)
                    S.unpremultiply();
                blend_pixel_as<Mode, Max>(S, E);
                store_composite_pixel<HostPixel>(S, out[x], output_premultiplied);
            }
        }
    }
}

// The blocks an effect that works the source in an image of its own and composites it takes for
// one frame (the radial blur, the volumetric light): the float work image over the source's place
// in the frame (source_work_extent, premultiplied) and, at 8 and 16 bits, the frame's gamma table,
// filled by fill_table(table). run(work view, table; null at float) then runs the effect's
// passes. A block the host cannot give returns its out-of-memory status before anything runs
// (the output untouched); both blocks go back to the host when run returns, on every path.
template <class HostPixel, class FillTable, class Run>
int with_composite_blocks(QuorvaneHost& host, const PixelArray<HostPixel>& source,
                          const PixelArray<HostPixel>& output, FillTable&& fill_table, Run&& run)
{
    // A frame too large to address gives no block (work_image_bytes), never a short one.
    const WorkImage<WorkPixelOf<HostPixel>> work(host, source_work_extent(source, output), true);
    if (!work)
        return host.status_out_of_memory();
    if constexpr (HostPixel::max_value == 1) {
        return run(work.view(), static_cast<const float*>(nullptr));
    } else {
        GammaTable table(host);
        if (!table)
            return host.status_out_of_memory();
        fill_table(table.data());
        return run(work.view(), static_cast<const float*>(table.data()));
    }
}
