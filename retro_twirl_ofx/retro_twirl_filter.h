#pragma once
// RetroTwirlFilter: the zoom rotator's one image pass. Every output pixel casts antialias x
// antialias sub-samples onto the plane (rotator_frame.h), reads the mapped image bilinearly where
// they hit, fades their mean towards the outside colour by the mean depth of the hits, and blends
// that with the outside colour by the share of sub-samples that hit.
//
// Built on the render entry's stack with the host, the mapped image's view (the "alternative
// layer" or the source), the output view (both of the render depth) and the settings;
// render(pass, passes) completes the settings, asks the host how many chunks to use for the
// output's rows and runs them. Chunk a of c draws the rows rest_last_rows gives it (bands of
// height / c rows, the rest to the last chunk), top to bottom and left to right, and reports
// progress (row + height x pass of height x passes) after each row.
//
// One output pixel (column k, row r), in double whatever the depth, n = antialias:
//   step = 1/n, off = 0.5 step - 0.5, X = k + output x - frame x, Y = r + output y - frame y
//   sub-samples row by row: sy = (Y + off) + i step, sx = j step + (X + off)
//   on each hit (u, v, t): T += t, hits += 1, S += the bilinear sample at (u, v), below
//   O = the outside colour times full scale; its colour times (alpha x 1/full scale) when the
//     output is premultiplied
//   hits > 0: h = 1/hits, e = (-falloff / hits) T brought into [0, 1] (NaN counts as 0),
//     g = pow(1 - e, falloff curve) (exactly 1 when e is 0), A = (S h - O) g + O per channel;
//     hits = 0: A = 0
//   cov = hits / n^2; out = (A - O) cov + O, stored clamped and truncated at 8 and 16 bits, in
//     single precision at float
// A pixel without hits gets exactly O; one whose sub-samples all hit gets the faded mean alone.
//
// Bilinear sample at (u, v), 0 <= u < W, 0 <= v < H: x0, y0 = u, v truncated; fx = u - x0,
// fy = v - y0; the right and lower neighbours are the pixel itself in the last column and row
// (never the opposite edge, whatever the outside mode); per channel, as stored,
//   S = (((p11 w11 + p01 w01) + S) + p00 w00) + p10 w10
// with w00 = (1 - fy)(1 - fx), w10 = (1 - fy) fx, w01 = fy (1 - fx), w11 = fy fx. The mapped
// image's premultiplied flag is not consulted: only the output's decides how O is stored.
//
// Order of work. A row's pixels go in groups whose sub-sample columns fill a block of
// rotator_column_block (16 pixels at "antialias" 4; a pixel of more sub-samples across than a
// block is a group alone, its columns in several blocks). A group's column terms are formed once
// (RotatorFrame::set_columns); then, sub-sample row by sub-sample row, its samples are cast on
// that row (RotatorFrame::map_columns, four at a time in vector lanes), their bilinear weights and
// pixel offsets formed (RetroTwirlBilinear::set, likewise), and they are added, sub-sample column
// by column, each into its own pixel's sums. Every pixel thus sums its samples in the order of
// the loop above, exactly as it writes them; the groups only let the casts share vector lanes and
// the terms they have in common, and the sums of a group's pixels, which do not wait for each
// other, overlap in the processor instead of each addition waiting for the one before.
// The row's work is written once on the channel quad type: ChannelQuad in the baseline build,
// WideChannelQuad in the AVX2 build taken where the processor has it (wide_channel_quads(),
// asked once per filter), the same bits.
//
// Stopping. Besides the progress after every row, a chunk asks the host again after a block once
// retro_twirl_samples_between_polls sub-samples have been cast since it last asked, so an abort
// ends even a frame of a million sub-samples a pixel within a few milliseconds per worker. The
// first status that is not ok ends the chunk at once (the pixels of the group being drawn are not
// written) and is returned; rows not drawn keep what the output held.
//
// Threads: each chunk writes only its own rows and reads the mapped image and the settings; it
// builds its own RotatorFrame. No lock, no allocation; every pixel is computed on its own, so the
// output is the same bit for bit with any number of chunks.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "framework/log_file.h"
#include "imaging/channel_quad.h"
#include "imaging/double_lanes.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"
#include "imaging/quorvane_filter.h"
#include "retro_twirl_ofx/retro_twirl_settings.h"
#include "retro_twirl_ofx/rotator_frame.h"

// Sub-samples a chunk casts between two questions to the host: about 2^16 casts, a millisecond
// or two of one worker.
constexpr std::int64_t retro_twirl_samples_between_polls = std::int64_t{1} << 16;

// The bilinear sample's terms of a block of samples (RotatorSamples): where each starts in the
// mapped image and its four weights. With x0, y0 = u, v truncated, fx = u - x0, fy = v - y0:
//   w00 = (1 - fy)(1 - fx), w10 = (1 - fy) fx, w01 = fy (1 - fx), w11 = fy fx
//   start = the byte offset of pixel (x0, y0) from the image's first pixel; right = the bytes to
//   its right neighbour (0 in the last column), down = to the pixel below (0 in the last row)
// set forms them four samples at a time in vector lanes (lanes(): one sample with D = double, or
// four with D = DoubleLanes, the same bits).
struct RetroTwirlBilinear {
    std::ptrdiff_t start[rotator_column_block];
    std::ptrdiff_t right[rotator_column_block];
    std::ptrdiff_t down[rotator_column_block];
    double w00[rotator_column_block];
    double w10[rotator_column_block];
    double w01[rotator_column_block];
    double w11[rotator_column_block];

    // The mapped image's shape, as the offsets need it.
    struct Image {
        int last_x;  // width - 1
        int last_y;  // height - 1
        std::ptrdiff_t pixel_bytes;
        std::ptrdiff_t row_bytes;
    };

    template <class D, class I, class O>
    struct Lanes {
        O start;
        O right;
        O down;
        D w00;
        D w10;
        D w01;
        D w11;
    };

    static QV_QUAD_INLINE int truncated(double c) { return static_cast<int>(c); }
    static QV_QUAD_INLINE double widened(int i) { return i; }
    static QV_QUAD_INLINE std::ptrdiff_t offset(int i) { return i; }
    static QV_QUAD_INLINE std::ptrdiff_t offset_if(bool keep, std::ptrdiff_t bytes)
    {
        return keep ? bytes : 0;
    }
#if QV_DOUBLE_LANES
    static QV_QUAD_INLINE IntLanes truncated(const DoubleLanes& c)
    {
        return __builtin_convertvector(c, IntLanes);
    }
    static QV_QUAD_INLINE DoubleLanes widened(const IntLanes& i)
    {
        return __builtin_convertvector(i, DoubleLanes);
    }
    // Four offsets, in the 64-bit lanes of a MaskLanes.
    static QV_QUAD_INLINE MaskLanes offset(const IntLanes& i)
    {
        return __builtin_convertvector(i, MaskLanes);
    }
    static QV_QUAD_INLINE MaskLanes offset_if(const IntLanes& keep, std::ptrdiff_t bytes)
    {
        return __builtin_convertvector(keep, MaskLanes) & bytes;
    }
#endif

    template <class D>
    static QV_QUAD_INLINE auto lanes(const D& u, const D& v, const Image& image)
    {
        using I = decltype(truncated(u));
        using O = decltype(offset(truncated(u)));
        const I x0 = truncated(u);
        const I y0 = truncated(v);
        const D fx = u - widened(x0);
        const D fy = v - widened(y0);
        const O start = offset(y0) * image.row_bytes + offset(x0) * image.pixel_bytes;
        return Lanes<D, I, O>{start,
                              offset_if(x0 != image.last_x, image.pixel_bytes),
                              offset_if(y0 != image.last_y, image.row_bytes),
                              (1.0 - fy) * (1.0 - fx),
                              (1.0 - fy) * fx,
                              fy * (1.0 - fx),
                              fy * fx};
    }

    // The terms of the first `count` samples of `samples` (to a whole number of vectors).
    QV_QUAD_INLINE void set(const RotatorSamples& samples, int count, const Image& image)
    {
#if QV_DOUBLE_LANES
        for (int c = 0; c < count; c += double_lane_count) {
            DoubleLanes u;
            DoubleLanes v;
            std::memcpy(&u, samples.u + c, sizeof u);
            std::memcpy(&v, samples.v + c, sizeof v);
            const auto b = lanes(u, v, image);
            std::memcpy(start + c, &b.start, sizeof b.start);
            std::memcpy(right + c, &b.right, sizeof b.right);
            std::memcpy(down + c, &b.down, sizeof b.down);
            std::memcpy(w00 + c, &b.w00, sizeof b.w00);
            std::memcpy(w10 + c, &b.w10, sizeof b.w10);
            std::memcpy(w01 + c, &b.w01, sizeof b.w01);
            std::memcpy(w11 + c, &b.w11, sizeof b.w11);
        }
#else
        for (int c = 0; c < count; ++c) {
            const auto b = lanes(samples.u[c], samples.v[c], image);
            start[c] = b.start;
            right[c] = b.right;
            down[c] = b.down;
            w00[c] = b.w00;
            w10[c] = b.w10;
            w01[c] = b.w01;
            w11[c] = b.w11;
        }
#endif
    }
};

template <class Pixel>
class RetroTwirlFilter : public QuorvaneFilter {
public:
    using View = PixelArray<Pixel>;
    using Arith = ArithPixelOf<Pixel>;

    RetroTwirlFilter(QuorvaneHost& host, View source, View output,
                     const RetroTwirlSettings& settings)
        : QuorvaneFilter(host), source_(source), output_(output), settings_(settings)
    {
    }

    int render(int pass, int passes) override;

    // The rows of chunk thread_index of thread_iterations; handed to the host by render.
    int render_chunk(int thread_index, int thread_iterations, int threadID);

    // Draws every row with the baseline build even where the processor runs the AVX2 one: the
    // tests compare the two (the same bits).
    void take_baseline_build() { wide_rows_ = false; }

private:
    // What every row of a chunk shares.
    struct RowWork {
        RotatorFrame frame;
        Arith outside;
        int n;               // sub-samples along each axis
        double step;         // 1 / n
        double off;          // 0.5 step - 0.5
        std::ptrdiff_t left;  // the output's corner in the source's frame
        std::ptrdiff_t top;
    };

    // render_chunk for one sub-sample a pixel or for any number.
    template <bool single_sample>
    int render_rows(int thread_index, int thread_iterations, int threadID);
    // Output row `row` with the channels in Quad: its pixels group by group (above); the first
    // status of a poll that is not ok.
    template <bool single_sample, class Quad>
    QV_QUAD_INLINE int draw_row_with(const RowWork& work, std::ptrdiff_t row, int threadID) const;
    template <bool single_sample>
    int draw_row(const RowWork& work, std::ptrdiff_t row, int threadID) const;
#if QV_WIDE_CHANNEL_QUAD
    template <bool single_sample>
    __attribute__((target("avx2"))) int draw_row_wide(const RowWork& work, std::ptrdiff_t row,
                                                      int threadID) const;
#endif
    // O in channel units of the output.
    Arith outside_pixel() const;
    // S += the bilinear sample of the mapped image, whose first pixel is at `first`, at sample c
    // of `terms`.
    template <class Quad>
    static QV_QUAD_INLINE void add_sample(Quad& sum, const unsigned char* first,
                                          const RetroTwirlBilinear& terms, int c);
    // A pixel's channels in double, as stored.
    template <class Quad>
    static QV_QUAD_INLINE Quad channels(const Pixel& p)
    {
        if constexpr (std::is_same<typename Pixel::component, float>::value)
            return Quad::widen(p);
        else
            return Quad::widen_whole(p);
    }
    // The pixel from its sums, the hit count, its reciprocal, the falloff per unit of depth sum
    // (-falloff / hits) and the coverage (hits / n^2): falloff, coverage, O.
    template <class Quad>
    QV_QUAD_INLINE Arith blend(const Quad& sum, double depth_sum, double count, double h,
                               double falloff, double coverage, const Arith& outside) const;

    View source_;
    View output_;
    RetroTwirlSettings settings_;
#if QV_WIDE_CHANNEL_QUAD
    bool wide_rows_ = wide_channel_quads();
#else
    bool wide_rows_ = false;
#endif
};

template <class Pixel>
int RetroTwirlFilter<Pixel>::render(int pass, int passes)
{
    LogScope log("RetroTwirlFilter::render()\n");
    set_pass(pass, passes);
    settings_ = completed(settings_);
    if (output_.empty())
        return host().status_ok();
    int chunks = 1;
    const int status = host().thread_count(&chunks, output_.height);
    if (status != host().status_ok())
        return status;
    return iterate_chunks(*this, chunks, &RetroTwirlFilter::render_chunk);
}

template <class Pixel>
typename RetroTwirlFilter<Pixel>::Arith RetroTwirlFilter<Pixel>::outside_pixel() const
{
    Arith o;
    o.a = settings_.outside_alpha * Arith::full_scale;
    o.r = settings_.outside_color.r * Arith::full_scale;
    o.g = settings_.outside_color.g * Arith::full_scale;
    o.b = settings_.outside_color.b * Arith::full_scale;
    if (output_.premultiplied) {
        const double f = o.a * Arith::inverse_full_scale;
        o.r = o.r * f;
        o.g = o.g * f;
        o.b = o.b * f;
    }
    return o;
}

template <class Pixel>
template <class Quad>
QV_QUAD_INLINE void RetroTwirlFilter<Pixel>::add_sample(Quad& sum, const unsigned char* first,
                                                        const RetroTwirlBilinear& terms, int c)
{
    const unsigned char* start = first + terms.start[c];
    const Pixel* top = reinterpret_cast<const Pixel*>(start);
    const Pixel* top_right = reinterpret_cast<const Pixel*>(start + terms.right[c]);
    const Pixel* bottom = reinterpret_cast<const Pixel*>(start + terms.down[c]);
    const Pixel* bottom_right =
        reinterpret_cast<const Pixel*>(start + terms.down[c] + terms.right[c]);
    // The four channels side by side, each summed as written above.
    sum = (((channels<Quad>(*bottom_right) * terms.w11[c] +
             channels<Quad>(*bottom) * terms.w01[c]) +
            sum) +
           channels<Quad>(*top) * terms.w00[c]) +
          channels<Quad>(*top_right) * terms.w10[c];
}

template <class Pixel>
template <class Quad>
QV_QUAD_INLINE typename RetroTwirlFilter<Pixel>::Arith
RetroTwirlFilter<Pixel>::blend(const Quad& sum, double depth_sum, double count, double h,
                               double falloff, double coverage, const Arith& outside) const
{
    // The four channels side by side, each as written above.
    const Quad o = Quad::load(outside);
    Quad faded = Quad::zero();  // without hits
    if (count > 0.0) {
        double e = falloff * depth_sum;
        e = e > 0.0 ? e : 0.0;
        e = e < 1.0 ? e : 1.0;
        // pow(1, y) is 1 for every y: the usual case of a plane facing the camera skips the call.
        const double g = e == 0.0 ? 1.0 : std::pow(1.0 - e, settings_.falloff_curve);
        faded = (sum * h - o) * g + o;
    }
    Arith out;
    ((faded - o) * coverage + o).store(out);
    return out;
}

template <class Pixel>
int RetroTwirlFilter<Pixel>::render_chunk(int thread_index, int thread_iterations, int threadID)
{
    // One sub-sample a pixel needs neither the reciprocal of the hit count nor the coverage
    // division (both are 1 or 0 exactly): the variant is picked once for the chunk.
    return settings_.antialias == 1
               ? render_rows<true>(thread_index, thread_iterations, threadID)
               : render_rows<false>(thread_index, thread_iterations, threadID);
}

template <class Pixel>
template <bool single_sample>
int RetroTwirlFilter<Pixel>::render_rows(int thread_index, int thread_iterations, int threadID)
{
    const int n = single_sample ? 1 : settings_.antialias;
    const double step = 1.0 / n;
    const RowWork work{RotatorFrame(settings_, source_.valid ? source_.width : 0,
                                    source_.valid ? source_.height : 0),
                       outside_pixel(),
                       n,
                       step,
                       0.5 * step - 0.5,
                       std::ptrdiff_t{output_.x} - settings_.frame_x,
                       std::ptrdiff_t{output_.y} - settings_.frame_y};
    return run_rows<rest_last_rows>(output_.height, thread_index, thread_iterations, threadID,
                                    [&](std::ptrdiff_t row) -> int {
                                        return draw_row<single_sample>(work, row, threadID);
                                    });
}

template <class Pixel>
template <bool single_sample>
int RetroTwirlFilter<Pixel>::draw_row(const RowWork& work, std::ptrdiff_t row, int threadID) const
{
#if QV_WIDE_CHANNEL_QUAD
    if (wide_rows_)
        return draw_row_wide<single_sample>(work, row, threadID);
#endif
    return draw_row_with<single_sample, ChannelQuad>(work, row, threadID);
}

#if QV_WIDE_CHANNEL_QUAD
template <class Pixel>
template <bool single_sample>
__attribute__((target("avx2"))) int RetroTwirlFilter<Pixel>::draw_row_wide(const RowWork& work,
                                                                          std::ptrdiff_t row,
                                                                          int threadID) const
{
    return draw_row_with<single_sample, WideChannelQuad>(work, row, threadID);
}
#endif

template <class Pixel>
template <bool single_sample, class Quad>
QV_QUAD_INLINE int RetroTwirlFilter<Pixel>::draw_row_with(const RowWork& work,
                                                          std::ptrdiff_t row,
                                                          int threadID) const
{
    constexpr int block = rotator_column_block;
    const int ok = host().status_ok();
    const RotatorFrame& frame = work.frame;
    const int n = single_sample ? 1 : work.n;
    const double step = single_sample ? 1.0 : work.step;
    const double off = single_sample ? 0.0 : work.off;
    const double samples = double(n * n);
    // With one sub-sample the falloff's factor is the same for every pixel.
    const double single_falloff = -settings_.falloff / 1.0;
    const int width = output_.width;
    // Pixels a group; a pixel of more sub-sample columns than a block fills blocks alone.
    const int group = n <= block ? block / n : 1;
    const int blocks = n <= block ? 1 : (n + block - 1) / block;
    Pixel* target = output_.row(row);
    const double y = static_cast<double>(row + work.top);
    // The mapped image as the samples' offsets address it (unused when it has no pixels: then
    // every sample misses).
    const unsigned char* image_first = reinterpret_cast<const unsigned char*>(source_.data);
    const RetroTwirlBilinear::Image image{source_.width - 1, source_.height - 1,
                                          std::ptrdiff_t{sizeof(Pixel)}, source_.row_bytes};

    double sx[block];
    RotatorColumns columns;
    RotatorSamples found;
    RetroTwirlBilinear terms;
    Quad sum[block];
    double depth_sum[block];
    int hits[block];
    std::int64_t casts_left = retro_twirl_samples_between_polls;

    // A plain loop body rather than a lambda: a lambda would not take the AVX2 build of the
    // function it sits in.
    for (int first = 0; first < width; first += group) {
        const int pixels = width - first < group ? width - first : group;
        for (int p = 0; p < pixels; ++p) {
            sum[p] = Quad::zero();
            depth_sum[p] = 0.0;
            hits[p] = 0;
        }
        for (int i = 0; i < n; ++i) {
            const RotatorFrame::Row sub_row = frame.row((y + off) + i * step);
            for (int b = 0; b < blocks; ++b) {
                // The block's columns: a group's pixels with their sub-sample columns in order,
                // or the next block of a lone pixel's.
                const int first_j = b * block;
                const int count = blocks == 1 ? pixels * n
                                              : (n - first_j < block ? n - first_j : block);
                if (i == 0 || blocks > 1) {
                    for (int c = 0; c < count; ++c) {
                        const int p = blocks == 1 ? c / n : 0;
                        const int j = blocks == 1 ? c - p * n : first_j + c;
                        const double x = static_cast<double>(first + p + work.left);
                        sx[c] = j * step + (x + off);
                    }
                    frame.set_columns(sx, count, columns);
                }
                frame.map_columns(sub_row, columns, count, found);
                terms.set(found, count, image);
                // Column by column of the sub-samples, each pixel of the group in turn.
                const int across = blocks == 1 ? n : count;
                const int stride = blocks == 1 ? n : 0;
                for (int j = 0; j < across; ++j) {
                    for (int p = 0; p < pixels; ++p) {
                        const int c = p * stride + j;
                        if (found.hit[c] != 0) {
                            depth_sum[p] = depth_sum[p] + found.t[c];
                            ++hits[p];
                            add_sample(sum[p], image_first, terms, c);
                        }
                    }
                }
                casts_left -= count;
                if (casts_left <= 0) {
                    const int status = row_done(row, output_.height, threadID);
                    if (status != ok)
                        return status;
                    casts_left = retro_twirl_samples_between_polls;
                }
            }
        }
        for (int p = 0; p < pixels; ++p) {
            const double hit_count = hits[p];
            const double reciprocal = single_sample ? 1.0 : 1.0 / hit_count;
            const double falloff = single_sample ? single_falloff : -settings_.falloff / hit_count;
            const double coverage = single_sample ? hit_count : hit_count / samples;
            store_pixel(target[first + p], blend(sum[p], depth_sum[p], hit_count, reciprocal,
                                                 falloff, coverage, work.outside));
        }
    }
    return ok;
}
