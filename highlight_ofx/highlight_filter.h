#pragma once
// HighlightFilter: the streak passes of the highlight bloom.
//
// Carries the light of every pixel of the float work image along straight rays in N directions
// (highlight_streak_geometry.h) with an exponential fall-off, and replaces the work image by the
// sum of the N streak images. Per direction every ray walks from the side of the image nearest
// the far point to its start pixel, keeping a running value v (four doubles) that takes the
// sample under each step and loses 1 - k of itself after it, and splats v times the step weight
// w into an accumulation image A of five floats per pixel (colour and weight, split between the
// two pixels that straddle the ray). After the direction every pixel of A that a ray reached
// adds its weighted mean into the sum image B, and A is emptied for the next direction. At the
// end B replaces the work image. So a highlight's streak runs from it towards the start pixels,
// away from the far point, and a large evenly lit area comes out about twice as bright.
//
// Arithmetic, pinned so every machine renders the same bits (built without contraction):
//   - minor coordinate t of a step (highlight_streak_geometry.h), t0 = floor(t), f = t - t0;
//     steps with t0 outside the image take no sample and splat nothing;
//   - sample p1 f + p0 (1 - f) per channel in double, p0 at t0 and p1 at t0 + 1 on the step's
//     row or column (p0 again on the last one), added to v; a channel that is not finite counts
//     as 0 (finite_or_zero, imaging/ray_fan.h: one such pixel would otherwise spread along every
//     ray through it);
//   - splat v w through accumulate_cell (imaging/accumulation.h): v w (1 - f) and weight 1 - f
//     into the cell at t0, v w f and weight f into the cell at t0 + 1 (the same cell on the last
//     row or column); then v = v k, inside the image or not;
//   - normalisation: B + A x (1 / weight) per channel in double, stored as float, for cells of
//     weight other than 0 (those no ray reached add nothing); then A's cell is set to 0.
//
// The rays of one direction run through SideAccumulation, which traces them on every worker and
// adds every splat in one fixed order without a lock per pixel, so a frame is bit-identical with
// any number of workers; the rows of A and B are normalised one row per chunk. Progress: one
// step per ray and per normalised row on a counter shared by the workers, over
// (2N + 1) h + 2N (h + w) steps.
//
// Memory: A (w h 20 bytes) and B (w h 16 bytes) come from the host for the length of render
// and go back on every path; a frame whose byte counts the host cannot give (64-bit counts)
// gives the out-of-memory status and leaves the work image as it was. A frame of width or
// height 0, or a work view without pixels, succeeds and renders nothing. The first failing
// status (out of memory, an abort from progress) ends render unchanged.
//
// C_Image is the float work view of the render depth (full scale 255, 65535 or 1); nothing here
// depends on the full scale.

#include <cstddef>
#include <cstdint>

#include "highlight_ofx/highlight_streak_geometry.h"
#include "imaging/accumulation.h"
#include "imaging/clear_image_filter.h"
#include "imaging/copy_image_filter.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"
#include "imaging/ray_fan.h"

template <class C_Image>
class HighlightFilter : public QuorvaneFilter {
public:
    using WorkPixel = typename C_Image::pixel_type;
    using Cell = AccumPixelOf<WorkPixel>;

    HighlightFilter(QuorvaneHost& host, C_Image work, const HighlightStreakSettings& settings)
        : QuorvaneFilter(host), work_(work), settings_(settings)
    {
    }

    int render(int pass, int passes) override;

    // Adds band thread_index of thread_iterations bands of rows of A into B and empties them.
    virtual int normalize_chunk(int thread_index, int thread_iterations, int threadID);

    // The ray protocol of SideAccumulation::run for the direction being drawn: rays
    // 1 .. ray_count(side) of border side `side` (0 top, 1 right, 2 bottom, 3 left).
    int ray_count(int side) const
    {
        return streak_ray_count(side, direction_.far_x, direction_.far_y, work_.width,
                                work_.height);
    }
    int ray_length(int side, int ray) const
    {
        const StreakSpan span = streak_inside_span(side_ray(side, ray));
        return span.end - span.first;
    }
    // visit(x, y, x2, y2): the two cells of every splat the ray makes.
    template <class Visit>
    void ray_cells(int side, int ray, Visit&& visit) const;
    template <class Sink>
    int trace_side_ray(int side, int ray, int, Sink& out, int threadID)
    {
        trace_rays(side, ray, 1, [&out](int) -> Sink& { return out; });
        return report_progress(threadID);
    }

    // The maths of rays first .. first + count - 1 of side `side` of the current direction: the
    // splats of ray first + j go to sink_of(j), which takes splat(x, y, x2, y2, r, g, b, a, f)
    // (imaging/accumulation.h). Neighbouring rays that step the same rows (or columns) the same
    // way are walked side by side, one row (or column) at a time: every cell lies on one row (or
    // column), so it still gets its additions in ray order and along each ray in step order, as
    // when the rays are walked one after the other, while the rays read and write neighbouring
    // pixels together instead of striding through the whole image each. Knows nothing of tasks
    // or progress.
    template <class SinkOf>
    void trace_rays(int side, int first, int count, SinkOf&& sink_of) const;

    // Selects direction i for ray_count, trace_side_ray and the other ray functions.
    void set_direction(int i) { direction_ = streak_direction(settings_, i); }
    const StreakDirection& direction() const { return direction_; }

private:
    StreakRay side_ray(int side, int ray) const
    {
        int sx = 0;
        int sy = 0;
        streak_start_pixel(side, ray, work_.width, work_.height, sx, sy);
        return streak_ray(sx, sy, direction_.far_x, direction_.far_y, work_.width,
                          work_.height);
    }

    // Rays walked side by side at the most: their running values stay in registers or the
    // first-level cache, and their pixels on one row within a few cache lines.
    static constexpr int ray_group = 32;

    // A ray being walked: its geometry, its steps inside the image and its running value.
    struct WalkedRay {
        StreakRay ray;
        StreakSpan span;
        double r, g, b, a;
    };

    // Walks `count` rays (at most ray_group) that share their stepping axis, first step and
    // direction side by side.
    template <bool RowSteps, class SinkOf>
    void walk_group(WalkedRay* rays, int first, int count, SinkOf& sink_of) const;

    // How many steps ahead a group fetches its pixels and cells: a step of a group touches a
    // new row (or column) of both images, which the processor cannot guess.
    static constexpr int fetch_distance = 4;

    // Asks for the work pixels and accumulation cells that step `step` of the group's rays
    // will touch; a hint only (the rays' sinks may add elsewhere).
    template <bool RowSteps>
    void fetch_step(const WalkedRay* rays, int count, int step) const;

    int report_progress(int threadID) { return progress_.step(*this, threadID); }

    int draw_directions();

    C_Image work_;
    HighlightStreakSettings settings_;
    StreakDirection direction_;
    PixelArray<Cell> accumulation_;  // A, while render runs
    C_Image sum_;                    // B, while render runs
    StepProgress progress_;  // one step per ray and per normalised row
};

// ---- implementation ----

template <class C_Image>
int HighlightFilter<C_Image>::render(int pass, int passes)
{
    set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    const int width = work_.width;
    const int height = work_.height;
    if (width <= 0 || height <= 0 || work_.data == nullptr)
        return ok;
    const std::int64_t n = settings_.streak_count > 0 ? settings_.streak_count : 0;
    progress_.start((2 * n + 1) * height + 2 * n * (std::int64_t(height) + width));

    WorkImage<Cell> accumulation(host, width, height);
    WorkImage<WorkPixel> sum(host, width, height);
    if (!accumulation || !sum)
        return host.status_out_of_memory();
    accumulation_ = accumulation.view();
    accumulation_.x = work_.x;
    accumulation_.y = work_.y;
    accumulation_.premultiplied = true;
    sum_ = sum.view();
    sum_.x = work_.x;
    sum_.y = work_.y;
    sum_.premultiplied = true;

    int status = clear_image(host, sum_, pass, passes);
    if (status == ok)
        status = clear_image(host, accumulation_, pass, passes);
    if (status == ok)
        status = draw_directions();
    if (status == ok)
        status = CopyImageFilter<WorkPixel, WorkPixel>(host, sum_, work_, 0)
                     .render(pass + 1, passes);
    accumulation_ = PixelArray<Cell>{};
    sum_ = C_Image{};
    return status;
}

template <class C_Image>
int HighlightFilter<C_Image>::draw_directions()
{
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    for (int i = 0; i < settings_.streak_count; ++i) {
        set_direction(i);
        SideAccumulation<Cell> sides(host, accumulation_, direction_.far_x, direction_.far_y);
        if (!sides)
            return host.status_out_of_memory();
        int status = sides.run(*this);
        if (status == ok)
            status = iterate_chunks(*this, work_.height, &HighlightFilter::normalize_chunk);
        if (status != ok)
            return status;
    }
    return ok;
}

template <class C_Image>
int HighlightFilter<C_Image>::normalize_chunk(int thread_index, int thread_iterations,
                                              int threadID)
{
    return this->run_rows(work_.height, thread_index, thread_iterations, threadID, progress_,
                          [this](std::ptrdiff_t y) {
                              Cell* cells = accumulation_.row(y);
                              WorkPixel* sums = sum_.row(y);
                              for (int x = 0; x < work_.width; ++x) {
                                  Cell& cell = cells[x];
                                  if (cell.weight != 0.0f) {
                                      const double scale = 1.0 / static_cast<double>(cell.weight);
                                      WorkPixel& target = sums[x];
                                      target.r = static_cast<float>(double(target.r) +
                                                                    double(cell.r) * scale);
                                      target.g = static_cast<float>(double(target.g) +
                                                                    double(cell.g) * scale);
                                      target.b = static_cast<float>(double(target.b) +
                                                                    double(cell.b) * scale);
                                      target.a = static_cast<float>(double(target.a) +
                                                                    double(cell.a) * scale);
                                  }
                                  cell = Cell{};
                              }
                          });
}

template <class C_Image>
template <class Visit>
void HighlightFilter<C_Image>::ray_cells(int side, int ray_index, Visit&& visit) const
{
    const StreakRay ray = side_ray(side, ray_index);
    const StreakSpan span = streak_inside_span(ray);
    const int last = ray.minor_size - 1;
    for (int s = span.first; s < span.end; ++s) {
        const int major = ray.major_of(s);
        const int t0 = static_cast<int>(ray.minor_at(major));
        const int t1 = t0 < last ? t0 + 1 : t0;
        if (ray.row_steps)
            visit(t0, major, t1, major);
        else
            visit(major, t0, major, t1);
    }
}

template <class C_Image>
template <class SinkOf>
void HighlightFilter<C_Image>::trace_rays(int side, int first, int count, SinkOf&& sink_of) const
{
    WalkedRay rays[ray_group];
    int done = 0;
    while (done < count) {
        // The next run of rays that step alike, up to a group.
        int n = 0;
        while (done + n < count && n < ray_group) {
            WalkedRay& walked = rays[n];
            walked.ray = side_ray(side, first + done + n);
            const StreakRay& ray = walked.ray;
            if (n > 0 && (ray.row_steps != rays[0].ray.row_steps ||
                          ray.major_start != rays[0].ray.major_start ||
                          ray.major_step != rays[0].ray.major_step))
                break;
            walked.span = streak_inside_span(ray);
            walked.r = walked.g = walked.b = walked.a = 0.0;
            ++n;
        }
        if (rays[0].ray.row_steps)
            walk_group<true>(rays, done, n, sink_of);
        else
            walk_group<false>(rays, done, n, sink_of);
        done += n;
    }
}

template <class C_Image>
template <bool RowSteps>
void HighlightFilter<C_Image>::fetch_step(const WalkedRay* rays, int count, int step) const
{
    if (accumulation_.data == nullptr)
        return;
    const StreakRay& first = rays[0].ray;
    const StreakRay& last = rays[count - 1].ray;
    const int major = first.major_of(step);
    const double a = first.minor_at(major);
    const double b = last.minor_at(major);
    // The group's pixels on that row (or column), one past them included, within the image.
    const int size = first.minor_size;
    const auto index = [size](double t) { return t < 0 ? 0 : (t >= size ? size - 1 : int(t)); };
    const int low = index(a < b ? a : b);
    const int high = index((a < b ? b : a) + 1.0);
    if (high - low > 2 * ray_group)
        return;  // rays fanning out from a far point close by: no run of pixels to fetch
    if (RowSteps) {
        const char* pixels = reinterpret_cast<const char*>(&work_.pixel(low, major));
        const char* pixels_end = reinterpret_cast<const char*>(&work_.pixel(high, major));
        for (; pixels <= pixels_end; pixels += 64)
            prefetch_line(pixels);
        const char* cells = reinterpret_cast<const char*>(&accumulation_.pixel(low, major));
        const char* cells_end = reinterpret_cast<const char*>(&accumulation_.pixel(high, major));
        for (; cells <= cells_end; cells += 64)
            prefetch_line(cells);
    } else {
        for (int i = low; i <= high; ++i) {
            prefetch_line(&work_.pixel(major, i));
            prefetch_line(&accumulation_.pixel(major, i));
        }
    }
}

template <class C_Image>
template <bool RowSteps, class SinkOf>
void HighlightFilter<C_Image>::walk_group(WalkedRay* rays, int first, int count,
                                          SinkOf& sink_of) const
{
    const double w = RowSteps ? direction_.weight_row : direction_.weight_column;
    const double k = RowSteps ? direction_.keep_row : direction_.keep_column;
    // Along the minor axis: the next pixel of a row step is one pixel on, of a column step one
    // row on.
    const std::ptrdiff_t minor_bytes =
        RowSteps ? std::ptrdiff_t(sizeof(WorkPixel)) : work_.row_bytes;
    // The steps before a ray's span carry no light yet and those after it splat nothing, so
    // each ray is walked over its span alone (highlight_streak_geometry.h).
    int begin = rays[0].span.first;
    int end = rays[0].span.end;
    for (int j = 1; j < count; ++j) {
        begin = rays[j].span.first < begin ? rays[j].span.first : begin;
        end = rays[j].span.end > end ? rays[j].span.end : end;
    }
    for (int s = begin; s < end; ++s) {
        if (s + fetch_distance < end)
            fetch_step<RowSteps>(rays, count, s + fetch_distance);
        for (int j = 0; j < count; ++j) {
            WalkedRay& walked = rays[j];
            if (s < walked.span.first || s >= walked.span.end)
                continue;
            const StreakRay& ray = walked.ray;
            const int major = ray.major_of(s);
            const double t = ray.minor_at(major);
            const int t0 = static_cast<int>(t);  // t lies in [0, size): the truncation is floor
            const double f = t - t0;
            const double g = 1.0 - f;
            const int t1 = t0 < ray.minor_size - 1 ? t0 + 1 : t0;
            const WorkPixel& p0 = RowSteps ? work_.pixel(t0, major) : work_.pixel(major, t0);
            const WorkPixel& p1 = *reinterpret_cast<const WorkPixel*>(
                reinterpret_cast<const unsigned char*>(&p0) + (t1 - t0) * minor_bytes);
            walked.r = walked.r + (finite_or_zero(p1.r) * f + finite_or_zero(p0.r) * g);
            walked.g = walked.g + (finite_or_zero(p1.g) * f + finite_or_zero(p0.g) * g);
            walked.b = walked.b + (finite_or_zero(p1.b) * f + finite_or_zero(p0.b) * g);
            walked.a = walked.a + (finite_or_zero(p1.a) * f + finite_or_zero(p0.a) * g);
            auto&& sink = sink_of(first + j);
            if (RowSteps)
                sink.splat(t0, major, t1, major, walked.r * w, walked.g * w, walked.b * w,
                           walked.a * w, f);
            else
                sink.splat(major, t0, major, t1, walked.r * w, walked.g * w, walked.b * w,
                           walked.a * w, f);
            walked.r = walked.r * k;
            walked.g = walked.g * k;
            walked.b = walked.b * k;
            walked.a = walked.a * k;
        }
    }
}
