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
// its pixel loop, one loop instantiated per choice. A row runs in spans of pixels held channel
// by channel, each span through its steps in turn (sample, shape up to the gamma, the float
// powers, finish, blend and store), which lets the processor overlap the long chains of several
// pixels: the steps run on groups of four pixels side by side (the blocks' and blends' own
// templates on PixelLanes, so each pixel has the one-pixel steps' bits), at float the powers and the encode over the span's colour at once
// (pow_span, rec709_encode_span: within one unit in the last place of a double of the library's
// pow); colour bias and the blend modes without lanes go pixel by pixel. Beside the baseline
// build, an AVX2 build of the rows is taken where the processor runs it (same bits). Rows go to
// as many chunks as the host has threads for the output's height, dealt out by rest_last_rows;
// progress after every row (row + rows x pass of rows x passes). Each chunk writes its own
// output rows and only reads everything else; nothing is allocated. With aligned sampling the
// work image may be the output itself: a span reads its work pixels before it stores any.
//
// Statuses: status_ok, or the first failing status (thread_count's, or a progress report's; the
// rows written before stay written). An output without pixels renders nothing.

#include <cstddef>
#include <cstdint>

#include "imaging/blend_mode.h"
#include "imaging/channel_quad.h"
#include "imaging/color_helpers.h"
#include "imaging/composite_blocks.h"
#include "imaging/composite_lanes.h"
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
    // The same through the baseline build alone, which a processor without AVX2 runs (the
    // tests compare the two builds' bits).
    void composite_rows_baseline(std::ptrdiff_t first, std::ptrdiff_t end) const;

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
    // Pixels of one span (four arrays of 512 bytes for the effect pixels on the stack, as many
    // for the source's).
    static constexpr int span = 64;
    static_assert(span % composite_group_size == 0, "spans hold whole groups of pixels");
    using Lanes = CompositeLanes;
    using Channels = SpanChannels<span>;

    // Where the images lie relative to the output and the settings, as one frame fixes them:
    // copied into locals of the row loop (an 8-bit output is written through unsigned char,
    // which may alias any member, so values read through `this` would be loaded again after
    // every stored pixel).
    struct FramePlace;
    // What one output row reads: its source row and columns, its work rows and sample weights.
    struct RowPlace;

    FramePlace frame_place() const;
    static RowPlace row_place(const FramePlace& f, std::ptrdiff_t y);

    void composite_rows_picked(std::ptrdiff_t first, std::ptrdiff_t end, bool wide) const;
    template <BlendMode Mode, int Gamma>
    void composite_rows_as(std::ptrdiff_t first, std::ptrdiff_t end, bool wide) const;
    // The rows with Quad (ChannelQuad or, in the AVX2 build, WideChannelQuad) for the samples.
    template <BlendMode Mode, int Gamma, class Quad>
    QV_LANES_INLINE void composite_rows_with(std::ptrdiff_t first, std::ptrdiff_t end) const;
#if QV_WIDE_CHANNEL_QUAD
    template <BlendMode Mode, int Gamma>
    __attribute__((target("avx2"))) void composite_rows_wide(std::ptrdiff_t first,
                                                             std::ptrdiff_t end) const;
#endif

    // The steps of one span of a row, in order; n pixels from output column s, the arrays
    // filled to `groups` pixels (n rounded up to whole groups; the pixels past n are black).
    template <class Quad>
    static QV_LANES_INLINE void sample_span(const FramePlace& f, const RowPlace& row, int s,
                                            int n, int groups, Channels& effect);
    template <int Gamma>
    static QV_LANES_INLINE void shape_span(const FramePlace& f, const RowPlace& row, int s, int n,
                                           int groups, Channels& effect);
    template <int Gamma>
    static QV_LANES_INLINE void raise_span(const FramePlace& f, int groups, Channels& effect);
    template <int Gamma>
    static QV_LANES_INLINE void finish_span(const FramePlace& f, int n, int groups,
                                            Channels& effect);
    template <BlendMode Mode>
    static QV_LANES_INLINE void blend_store_span(const FramePlace& f, const RowPlace& row,
                                                 int s, int n, const Channels& effect);

    PixelArray<HostPixel> source_;
    PixelArray<Work> work_;
    PixelArray<HostPixel> output_;
    CompositeSettings settings_;
    Steps steps_;
};

// ---- implementation ----

template <class HostPixel, class Steps>
struct CompositeFilter<HostPixel, Steps>::FramePlace {
    double intensity;
    LightColorLanes light_color;
    double contrast;
    double inverse_gamma;
    bool rec709_encode;
    const float* gamma_table;
    ChannelControlSettings channel_control;
    ColorBiasSettings color_bias;
    double offset_x, offset_y;
    Steps steps;
    PixelArray<HostPixel> source, output;
    PixelArray<Work> work;
    bool work_empty;
    // Output column x is work column x + work_dx and source column x + source_dx (the same
    // frame pixel); likewise for rows. Whole numbers, so a window samples exactly where the
    // whole frame does.
    std::int64_t work_dx, work_dy, source_dx, source_dy;
    // Output columns [source_first, source_last) have a source pixel, and with aligned sampling
    // [work_first, work_last) a work pixel.
    std::int64_t source_first, source_last, work_first, work_last;
};

template <class HostPixel, class Steps>
struct CompositeFilter<HostPixel, Steps>::RowPlace {
    HostPixel* out;
    const HostPixel* in;               // the source row, if any
    std::int64_t inside_first, inside_last;  // its columns; empty without a source row
    std::int64_t frame_y;
    bool sampled;                      // whether the row samples the work image at all
    const Work* top;
    const Work* bottom;
    double fy, uy;                     // bilinear row weights
    std::int64_t aligned_first, aligned_last;
};

template <class HostPixel, class Steps>
auto CompositeFilter<HostPixel, Steps>::frame_place() const -> FramePlace
{
    const auto clamp_to = [](std::int64_t v, std::int64_t lo, std::int64_t hi) {
        return v < lo ? lo : (v > hi ? hi : v);
    };
    const std::int64_t width = output_.width;
    const std::int64_t work_dx = std::int64_t(output_.x) - work_.x;
    const std::int64_t source_dx = std::int64_t(output_.x) - source_.x;
    const std::int64_t source_first = clamp_to(-source_dx, 0, width);
    const std::int64_t work_first = clamp_to(-work_dx, 0, width);
    return FramePlace{settings_.intensity,
                      LightColorLanes(settings_.light_color),
                      settings_.contrast,
                      settings_.inverse_gamma,
                      settings_.rec709_encode,
                      settings_.gamma_table,
                      settings_.channel_control,
                      settings_.color_bias,
                      settings_.sample_offset_x,
                      settings_.sample_offset_y,
                      steps_,
                      source_,
                      output_,
                      work_,
                      work_.data == nullptr || work_.empty(),
                      work_dx,
                      std::int64_t(output_.y) - work_.y,
                      source_dx,
                      std::int64_t(output_.y) - source_.y,
                      source_first,
                      clamp_to(std::int64_t(source_.width) - source_dx, source_first, width),
                      work_first,
                      clamp_to(std::int64_t(work_.width) - work_dx, work_first, width)};
}

template <class HostPixel, class Steps>
auto CompositeFilter<HostPixel, Steps>::row_place(const FramePlace& f, std::ptrdiff_t y)
    -> RowPlace
{
    RowPlace row;
    row.out = f.output.row(y);
    // Source columns of this row exist in [source_first, source_last); the rest of the row
    // reads transparent black.
    const std::int64_t source_y = y + f.source_dy;
    const bool source_row = f.source.data != nullptr && source_y >= 0 && source_y < f.source.height;
    row.inside_first = source_row ? f.source_first : 0;
    row.inside_last = source_row ? f.source_last : 0;
    row.in = source_row ? f.source.row(source_y) : nullptr;
    row.frame_y = std::int64_t(y) + f.output.y;

    // The row half of the effect pixel's sample. Bilinear (PixelArray::sample_bilinear, same
    // weights, same order of sums): a row outside (-1, height) samples zeros. Aligned: the work
    // row at the same frame row, if any.
    const int work_height = f.work.height;
    const double sy = double(y + f.work_dy) + f.offset_y;
    const std::int64_t work_y = y + f.work_dy;
    int y0 = 0;
    if constexpr (Steps::sampling == EffectSampling::bilinear) {
        row.sampled = !f.work_empty && sy > -1.0 && sy < work_height;
        y0 = row.sampled ? static_cast<int>(sy) : 0;
    } else {
        row.sampled = !f.work_empty && work_y >= 0 && work_y < work_height;
        y0 = row.sampled ? static_cast<int>(work_y) : 0;
    }
    row.fy = sy - y0;
    row.uy = 1.0 - row.fy;
    row.top = row.sampled ? f.work.row(y0) : nullptr;
    row.bottom = row.sampled ? f.work.row(y0 == work_height - 1 ? y0 : y0 + 1) : nullptr;
    row.aligned_first = row.sampled ? f.work_first : 0;
    row.aligned_last = row.sampled ? f.work_last : 0;
    return row;
}

template <class HostPixel, class Steps>
void CompositeFilter<HostPixel, Steps>::composite_rows(std::ptrdiff_t first,
                                                       std::ptrdiff_t end) const
{
#if QV_WIDE_CHANNEL_QUAD
    composite_rows_picked(first, end, wide_channel_quads());
#else
    composite_rows_picked(first, end, false);
#endif
}

template <class HostPixel, class Steps>
void CompositeFilter<HostPixel, Steps>::composite_rows_baseline(std::ptrdiff_t first,
                                                                std::ptrdiff_t end) const
{
    composite_rows_picked(first, end, false);
}

template <class HostPixel, class Steps>
void CompositeFilter<HostPixel, Steps>::composite_rows_picked(std::ptrdiff_t first,
                                                              std::ptrdiff_t end,
                                                              bool wide) const
{
    with_blend_mode(settings_.blend_mode, [&](auto mode) {
        constexpr BlendMode m = decltype(mode)::value;
        if constexpr (Max == 1) {
            if (gamma_is_zero(settings_.inverse_gamma))
                composite_rows_as<m, float_gamma_zero>(first, end, wide);
            else if (settings_.inverse_gamma != 1.0)
                composite_rows_as<m, float_gamma_pow>(first, end, wide);
            else if (settings_.rec709_encode)
                composite_rows_as<m, float_gamma_encode_only>(first, end, wide);
            else
                composite_rows_as<m, float_gamma_none>(first, end, wide);
        } else {
            composite_rows_as<m, float_gamma_pow>(first, end, wide);
        }
    });
}

template <class HostPixel, class Steps>
template <BlendMode Mode, int Gamma>
void CompositeFilter<HostPixel, Steps>::composite_rows_as(std::ptrdiff_t first,
                                                          std::ptrdiff_t end, bool wide) const
{
#if QV_WIDE_CHANNEL_QUAD
    if (wide) {
        composite_rows_wide<Mode, Gamma>(first, end);
        return;
    }
#else
    (void)wide;
#endif
    composite_rows_with<Mode, Gamma, ChannelQuad>(first, end);
}

#if QV_WIDE_CHANNEL_QUAD
template <class HostPixel, class Steps>
template <BlendMode Mode, int Gamma>
__attribute__((target("avx2"))) void CompositeFilter<HostPixel, Steps>::composite_rows_wide(
    std::ptrdiff_t first, std::ptrdiff_t end) const
{
    composite_rows_with<Mode, Gamma, WideChannelQuad>(first, end);
}
#endif

template <class HostPixel, class Steps>
template <BlendMode Mode, int Gamma, class Quad>
void CompositeFilter<HostPixel, Steps>::composite_rows_with(std::ptrdiff_t first,
                                                            std::ptrdiff_t end) const
{
    const FramePlace f = frame_place();
    const int width = f.output.width;
    for (std::ptrdiff_t y = first; y < end; ++y) {
        const RowPlace row = row_place(f, y);
        for (int s = 0; s < width; s += span) {
            const int n = width - s < span ? width - s : span;
            const int groups = (n + composite_group_size - 1) / composite_group_size *
                               composite_group_size;
            Channels effect;
            sample_span<Quad>(f, row, s, n, groups, effect);
            shape_span<Gamma>(f, row, s, n, groups, effect);
            raise_span<Gamma>(f, groups, effect);
            finish_span<Gamma>(f, n, groups, effect);
            blend_store_span<Mode>(f, row, s, n, effect);
        }
    }
}

// The effect pixels of the span as sampled from the work image. Bilinear: the columns and
// weights of a group of pixels side by side (double(x + work_dx) formed as the group's first
// column plus k, exact for whole numbers), then each pixel's four channels in one Quad.
template <class HostPixel, class Steps>
template <class Quad>
void CompositeFilter<HostPixel, Steps>::sample_span(const FramePlace& f, const RowPlace& row,
                                                    int s, int n, int groups, Channels& effect)
{
    const int work_width = f.work.width;
    const auto put = [&effect](int k, double r, double g, double b, double a) {
        effect.r[k] = r;
        effect.g[k] = g;
        effect.b[k] = b;
        effect.a[k] = a;
    };
    if constexpr (Steps::sampling == EffectSampling::bilinear) {
        for (int k = 0; k < groups; k += composite_group_size) {
            Lanes column = splat<Lanes>(double(s + k + f.work_dx));
#if QV_DOUBLE_LANES
            column += DoubleLanes{0.0, 1.0, 2.0, 3.0};
#endif
            const Lanes sx = column + f.offset_x;
            const auto inside = (sx > -1.0) & (sx < double(work_width));
            // Outside the image no column is formed (a far one would not convert).
            const Lanes kept = inside ? sx : splat<Lanes>(0.0);
            Lanes x0;
            double x0s[composite_group_size];
            for (int l = 0; l < composite_group_size; ++l) {
                x0s[l] = double(static_cast<int>(lane_value(kept, l)));
            }
            std::memcpy(&x0, x0s, sizeof x0);
            const Lanes fx = sx - x0;
            const Lanes w00 = row.uy * (1.0 - fx);
            const Lanes w10 = row.uy * fx;
            const Lanes w11 = row.fy * fx;
            const Lanes w01 = (1.0 - fx) * row.fy;
            for (int l = 0; l < composite_group_size; ++l) {
                const int j = k + l;
                if (j < n && row.sampled && lane_value(inside, l)) {
                    const int c0 = static_cast<int>(x0s[l]);
                    const int c1 = c0 == work_width - 1 ? c0 : c0 + 1;
                    // The four channels side by side: each lane sums its own channel's
                    // products in the same order.
                    const Quad sum = ((Quad::widen(row.top[c0]) * lane_value(w00, l) +
                                       Quad::widen(row.top[c1]) * lane_value(w10, l)) +
                                      Quad::widen(row.bottom[c1]) * lane_value(w11, l)) +
                                     Quad::widen(row.bottom[c0]) * lane_value(w01, l);
                    Arith E;
                    sum.store(E);
                    put(j, E.r, E.g, E.b, E.a);
                } else {
                    put(j, 0.0, 0.0, 0.0, 0.0);
                }
            }
        }
    } else {
        for (int k = 0; k < groups; ++k) {
            const int x = s + k;
            if (k < n && x >= row.aligned_first && x < row.aligned_last) {
                const Work& p = row.top[x + f.work_dx];
                put(k, p.r, p.g, p.b, p.a);
            } else {
                put(k, 0.0, 0.0, 0.0, 0.0);
            }
        }
    }
}

// The effect pixels of the span shaped up to the gamma: intensity [and weight], [light colour],
// [contrast], the clamp; then at float the gamma input's clamp (the powers follow over the
// span), at 8 and 16 bits the table, alpha raised and E unpremultiplied.
template <class HostPixel, class Steps>
template <int Gamma>
void CompositeFilter<HostPixel, Steps>::shape_span(const FramePlace& f, const RowPlace& row,
                                                   int s, int n, int groups, Channels& effect)
{
    double weights[Steps::weighted ? span : 1];
    if constexpr (Steps::weighted)
        for (int k = 0; k < groups; ++k)
            weights[k] = k < n ? f.steps.weight(std::int64_t(s + k) + f.output.x, row.frame_y)
                               : 0.0;
    const Lanes intensity = splat<Lanes>(f.intensity);
    for (int k = 0; k < groups; k += composite_group_size) {
        PixelLanes<Lanes> E = effect.template lanes<Lanes>(k);
        scale_lanes(E, intensity);
        if constexpr (Steps::weighted) {
            Lanes weight;
            std::memcpy(&weight, weights + k, sizeof weight);
            scale_lanes(E, weight);
        }
        if constexpr (Steps::light_color)
            light_color_lanes<Max>(E, f.light_color);
        if constexpr (Steps::contrast)
            contrast_lanes<Max>(E, f.contrast);
        clamp_effect_lanes<Max>(E);
        if constexpr (Max == 1) {
            clamp_gamma_input_lanes(E);
        } else {
            gamma_table_lanes<Max>(E, f.gamma_table);
        }
        effect.set_lanes(k, E);
    }
}

// At float, the span's colour raised and encoded channel by channel (pow_span,
// rec709_encode_span); the black past the row's end takes no power.
template <class HostPixel, class Steps>
template <int Gamma>
void CompositeFilter<HostPixel, Steps>::raise_span(const FramePlace& f, int groups,
                                                   Channels& effect)
{
    if constexpr (Max == 1 && Gamma != float_gamma_none) {
        double* const channels[3] = {effect.r, effect.g, effect.b};
        for (double* c : channels) {
            if constexpr (Gamma == float_gamma_pow)
                pow_span(c, c, groups, f.inverse_gamma);
            if constexpr (Gamma == float_gamma_zero)
                for (int k = 0; k < groups; ++k)
                    c[k] = gamma_zero_step(c[k]);
            if (Gamma == float_gamma_encode_only || f.rec709_encode)
                rec709_encode_span(c, c, groups);
        }
    }
}

// What follows the gamma: at float alpha raised and E unpremultiplied (the tables' step did
// both already), channel control and its clamp, colour bias (pixel by pixel).
template <class HostPixel, class Steps>
template <int Gamma>
void CompositeFilter<HostPixel, Steps>::finish_span(const FramePlace& f, int n, int groups,
                                                    Channels& effect)
{
    if (Max == 1 || f.channel_control.enabled) {
        for (int k = 0; k < groups; k += composite_group_size) {
            PixelLanes<Lanes> E = effect.template lanes<Lanes>(k);
            if constexpr (Max == 1)
                raise_alpha_unpremultiply_lanes<Max>(E);
            if (f.channel_control.enabled) {
                channel_control_lanes(E, f.channel_control);
                if constexpr (Steps::clamp_after_channel_control)
                    clamp_effect_lanes<Max>(E);
            }
            effect.set_lanes(k, E);
        }
    }
    if (f.color_bias.enabled) {
        for (int k = 0; k < n; ++k) {
            Arith E = effect.template pixel<Max>(k);
            apply_color_bias<Max>(E, f.color_bias);
            effect.set_pixel(k, E);
        }
    }
}

// S, the source pixel (unpremultiplied when the source is), blended with E and stored: a group
// of pixels at a time for the modes with lanes, else pixel by pixel.
template <class HostPixel, class Steps>
template <BlendMode Mode>
void CompositeFilter<HostPixel, Steps>::blend_store_span(const FramePlace& f,
                                                         const RowPlace& row, int s, int n,
                                                         const Channels& effect)
{
    const auto source_pixel = [&](int x) {
        return x >= row.inside_first && x < row.inside_last ? load_pixel(row.in[x + f.source_dx])
                                                            : Arith{};
    };
    const bool source_premultiplied = f.source.premultiplied;
    const bool output_premultiplied = f.output.premultiplied;
    if constexpr (blend_has_lanes(Mode)) {
        for (int k = 0; k < n; k += composite_group_size) {
            const PixelLanes<Lanes> E = effect.template lanes<Lanes>(k);
            PixelLanes<Lanes> S{};
            if constexpr (Mode != blend_mode_none_replace) {
                SpanChannels<composite_group_size> group;
                for (int l = 0; l < composite_group_size; ++l)
                    group.set_pixel(l, source_pixel(s + k + l));
                S = group.template lanes<Lanes>(0);
                if (source_premultiplied)
                    unpremultiply_lanes<Max>(S);
            }
            blend_lanes<Mode, Max>(S, E);
            prepare_store_lanes<Max>(S, output_premultiplied);
            store_lanes(row.out + s + k, S,
                        n - k < composite_group_size ? n - k : composite_group_size);
        }
    } else {
        for (int k = 0; k < n; ++k) {
            const Arith E = effect.template pixel<Max>(k);
            Arith S = source_pixel(s + k);
            if (source_premultiplied)
                S.unpremultiply();
            blend_pixel_as<Mode, Max>(S, E);
            store_composite_pixel<HostPixel>(S, row.out[s + k], output_premultiplied);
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
