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
// Order of work. A row's sub-samples (pixel by pixel, each pixel's row by row) are cast in runs
// of retro_twirl_cast_batch (RotatorFrame::map_run, four at a time in vector lanes) and then
// sampled and summed in the same order, so every sum is formed exactly as the loop above writes
// it; the runs only let the casts share vector lanes and the image reads of many samples overlap.
//
// Stopping. Besides the progress after every row, a chunk asks the host again after a run once
// retro_twirl_samples_between_polls sub-samples have been cast since it last asked, so an abort
// ends even a frame of a million sub-samples a pixel within a few milliseconds per worker. The
// first status that is not ok ends the chunk at once (the pixel being drawn is not written) and
// is returned; rows not drawn keep what the output held.
//
// Threads: each chunk writes only its own rows and reads the mapped image and the settings; it
// builds its own RotatorFrame. No lock, no allocation; every pixel is computed on its own, so the
// output is the same bit for bit with any number of chunks.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "framework/log_file.h"
#include "imaging/channel_quad.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"
#include "imaging/quorvane_filter.h"
#include "retro_twirl_ofx/retro_twirl_settings.h"
#include "retro_twirl_ofx/rotator_frame.h"

// Sub-samples a chunk casts between two questions to the host: about 2^16 casts, a millisecond
// or two of one worker.
constexpr std::int64_t retro_twirl_samples_between_polls = std::int64_t{1} << 16;

// Sub-samples cast before they are sampled. Casting a run of samples first and reading the
// mapped image for all of them after lets the reads of many samples be in flight at once; one
// sample at a time, every read waits behind its own cast, and the frame takes half as long again.
constexpr int retro_twirl_cast_batch = 64;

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

private:
    // render_chunk for one sub-sample a pixel or for any number.
    template <bool single_sample>
    int render_rows(int thread_index, int thread_iterations, int threadID);
    // O in channel units of the output.
    Arith outside_pixel() const;
    // S += the bilinear sample of the mapped image at (u, v).
    void add_sample(ChannelQuad& sum, double u, double v) const;
    // A pixel's channels in double, as stored.
    static ChannelQuad channels(const Pixel& p)
    {
        if constexpr (std::is_same<typename Pixel::component, float>::value)
            return ChannelQuad::widen(p);
        else
            return ChannelQuad::of(double(p.r), double(p.g), double(p.b), double(p.a));
    }
    // The pixel from its sums, the hit count, its reciprocal, the falloff per unit of depth sum
    // (-falloff / hits) and the coverage (hits / n^2): falloff, coverage, O.
    Arith blend(const ChannelQuad& sum, double depth_sum, double count, double h, double falloff,
                double coverage, const Arith& outside) const;

    View source_;
    View output_;
    RetroTwirlSettings settings_;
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
[[gnu::always_inline]] inline void RetroTwirlFilter<Pixel>::add_sample(ChannelQuad& sum,
                                                                     double u, double v) const
{
    const int x0 = static_cast<int>(u);
    const int y0 = static_cast<int>(v);
    const double fx = u - x0;
    const double fy = v - y0;
    const double w00 = (1.0 - fy) * (1.0 - fx);
    const double w10 = (1.0 - fy) * fx;
    const double w01 = fy * (1.0 - fx);
    const double w11 = fy * fx;
    const int dx = x0 == source_.width - 1 ? 0 : 1;
    const Pixel* top = source_.row(y0) + x0;
    const Pixel* bottom = y0 == source_.height - 1 ? top : source_.row(y0 + 1) + x0;
    // The four channels side by side, each summed as written above.
    sum = (((channels(bottom[dx]) * w11 + channels(bottom[0]) * w01) + sum) +
           channels(top[0]) * w00) +
          channels(top[dx]) * w10;
}

template <class Pixel>
[[gnu::always_inline]] inline typename RetroTwirlFilter<Pixel>::Arith
RetroTwirlFilter<Pixel>::blend(const ChannelQuad& sum, double depth_sum, double count, double h,
                               double falloff, double coverage, const Arith& outside) const
{
    // The four channels side by side, each as written above.
    const ChannelQuad o = ChannelQuad::load(outside);
    ChannelQuad faded = ChannelQuad::zero();  // without hits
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
    const Arith outside = outside_pixel();
    const int ok = host().status_ok();
    const RotatorFrame frame(settings_, source_.valid ? source_.width : 0,
                             source_.valid ? source_.height : 0);
    const int n = single_sample ? 1 : settings_.antialias;
    const int per_pixel = n * n;
    const double step = 1.0 / n;
    const double off = 0.5 * step - 0.5;
    const double samples = double(per_pixel);
    const std::ptrdiff_t left = std::ptrdiff_t{output_.x} - settings_.frame_x;
    const std::ptrdiff_t top = std::ptrdiff_t{output_.y} - settings_.frame_y;
    const std::int64_t row_samples = std::int64_t{output_.width} * per_pixel;
    // With one sub-sample the falloff's factor is the same for every pixel.
    const double single_falloff = -settings_.falloff / 1.0;

    RotatorFrame::Row cast_rows[retro_twirl_cast_batch + 1];
    unsigned char row_of[retro_twirl_cast_batch];
    double cast_x[retro_twirl_cast_batch];
    RotatorHit found[retro_twirl_cast_batch];
    bool is_hit[retro_twirl_cast_batch];

    return run_rows<rest_last_rows>(output_.height, thread_index, thread_iterations, threadID,
                                    [&](std::ptrdiff_t row) -> int {
        std::int64_t casts_left = retro_twirl_samples_between_polls;
        Pixel* target = output_.row(row);
        const double y = static_cast<double>(row + top);

        // The row's sub-samples in order (pixel k, sub-sample row i, column j), cast a batch at a
        // time and then sampled and summed in the same order.
        int cast_k = 0;
        int cast_i = 0;
        int cast_j = 0;
        RotatorFrame::Row sub_row = frame.row((y + off) + 0 * step);
        int sum_k = 0;
        int summed = 0;
        ChannelQuad sum = ChannelQuad::zero();
        double depth_sum = 0.0;
        int hits = 0;

        for (std::int64_t done = 0; done < row_samples;) {
            const int count = row_samples - done < retro_twirl_cast_batch
                                  ? int(row_samples - done)
                                  : retro_twirl_cast_batch;
            // The run's sub-sample rows, each once, and which one each sample is on.
            cast_rows[0] = sub_row;
            int rows_used = 1;
            for (int b = 0; b < count; ++b) {
                const double x = static_cast<double>(cast_k + left);
                row_of[b] = static_cast<unsigned char>(rows_used - 1);
                cast_x[b] = cast_j * step + (x + off);
                if (!single_sample && ++cast_j == n) {
                    cast_j = 0;
                    if (++cast_i == n) {
                        cast_i = 0;
                        ++cast_k;
                    }
                    sub_row = frame.row((y + off) + cast_i * step);
                    cast_rows[rows_used++] = sub_row;
                } else if (single_sample) {
                    ++cast_k;
                }
            }
            frame.map_run(cast_rows, row_of, cast_x, count, found, is_hit);
            for (int b = 0; b < count; ++b) {
                if (is_hit[b]) {
                    depth_sum = depth_sum + found[b].t;
                    ++hits;
                    add_sample(sum, found[b].u, found[b].v);
                }
                if (++summed == per_pixel) {
                    const double hit_count = hits;
                    const double reciprocal = single_sample ? 1.0 : 1.0 / hit_count;
                    const double falloff =
                        single_sample ? single_falloff : -settings_.falloff / hit_count;
                    const double coverage = single_sample ? hit_count : hit_count / samples;
                    store_pixel(target[sum_k], blend(sum, depth_sum, hit_count, reciprocal,
                                                     falloff, coverage, outside));
                    ++sum_k;
                    summed = 0;
                    sum = ChannelQuad::zero();
                    depth_sum = 0.0;
                    hits = 0;
                }
            }
            done += count;
            casts_left -= count;
            if (casts_left <= 0) {
                const int status = row_done(row, output_.height, threadID);
                if (status != ok)
                    return status;
                casts_left = retro_twirl_samples_between_polls;
            }
        }
        return ok;
    });
}
