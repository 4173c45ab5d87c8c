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
// The four channels run side by side (streak_lanes: two doubles an instruction where the
// processor has SSE2), each with exactly the operations above.
//
// Order of the additions. Every cell of A gets, as the shared side accumulation gives them
// (imaging/accumulation.h): the additions of side 0, then side 2's (on the rows py and py + 1 of
// the clamped far point summed apart from 0 in a strip and added after side 2), side 1's, and
// side 3's (on the columns px and px + 1 likewise); within a side in ray order, along a ray in
// step order. The streak geometry lets this pass keep that order without the side
// accumulation's records: A is cut into bands of whole rows (of whole columns when the rays of
// the direction step columns), and the task of a band walks every ray of the four sides in that
// order over the run of steps whose splats touch the band, adding only the halves that fall in
// it. No other task adds to the band's cells, so a band, once walked, holds exactly the sums of
// the sequential loop and is normalised into B by the same task, while its cells are at hand.
// A ray's steps that touch a band form one run (the band coordinate of its cells moves
// monotonically, by at most one per step), but the walk of that run starts from the ray's
// running value at its first step, which depends on every step before it: so a first stage
// walks every ray once, sampling only, and keeps its running value where it enters each band
// (the ray's "band entries"); the band tasks then start each ray from there. The two stages are
// two iterates per direction; with one worker A is one band and the rays are walked straight
// through, without entries. Neighbouring rays that step alike are walked side by side in both
// stages, one row (or column) at a time: every cell lies on one row (or column), so it still
// gets its additions in ray order, while the rays touch neighbouring pixels together instead of
// striding through the image each. Nothing here depends on which worker runs which band, or
// when, so a frame is bit-identical with any number of workers and on every run; no lock is
// taken and no float is added atomically.
//
// Progress: one step per run of ray_group rays of a side in the first stage and in each band,
// and one per band once normalised, on a counter shared by the workers.
//
// Memory: A (w h 20 bytes) and B (w h 16 bytes), the two strips, the rays of a direction and
// their band entries come from the host (A and B emptied by the bands themselves in the first
// direction, not by passes of their own) for the length of render and go back on every path; a
// frame whose byte counts the host cannot give (64-bit counts) gives the out-of-memory status and
// leaves the work image as it was. A frame of width or height 0, or a work view without pixels,
// succeeds and renders nothing. The first failing status (out of memory, an abort from progress)
// ends render unchanged, the work image untouched until the sum replaces it.
//
// C_Image is the float work view of the render depth (full scale 255, 65535 or 1); nothing here
// depends on the full scale.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "highlight_ofx/highlight_streak_geometry.h"
#include "imaging/accumulation.h"
#include "imaging/clear_image_filter.h"
#include "imaging/copy_image_filter.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"
#include "imaging/ray_fan.h"

// The four channels of a running value, a sample or a splat side by side, as the walk computes
// them: every lane does what the channel's own arithmetic does, with the same IEEE operations in
// the same order, so the lanes give the bits of the channels one by one.
namespace streak_lanes {

#if defined(__SSE2__)

// R and G, B and A.
struct Lanes {
    __m128d rg;
    __m128d ba;
};

inline Lanes zero_lanes() { return Lanes{_mm_setzero_pd(), _mm_setzero_pd()}; }
inline Lanes operator+(const Lanes& x, const Lanes& y)
{
    return Lanes{_mm_add_pd(x.rg, y.rg), _mm_add_pd(x.ba, y.ba)};
}
inline Lanes operator*(const Lanes& x, double s)
{
    const __m128d k = _mm_set1_pd(s);
    return Lanes{_mm_mul_pd(x.rg, k), _mm_mul_pd(x.ba, k)};
}
inline void lanes_to(const Lanes& x, double* out)
{
    _mm_storeu_pd(out, x.rg);
    _mm_storeu_pd(out + 2, x.ba);
}

// finite_or_zero (imaging/ray_fan.h) on both lanes: v - v is 0 exactly for a finite v.
inline __m128d finite_or_zero_pd(__m128d v)
{
    return _mm_and_pd(v, _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd()));
}

// A work pixel's R, G, B and A (laid out so, in floats), each through finite_or_zero.
template <class Pixel>
inline Lanes sample_lanes(const Pixel& pixel)
{
    const __m128 p = _mm_loadu_ps(reinterpret_cast<const float*>(&pixel));
    return Lanes{finite_or_zero_pd(_mm_cvtps_pd(p)), finite_or_zero_pd(_mm_cvtps_pd(_mm_movehl_ps(p, p)))};
}

// accumulate_cell (imaging/accumulation.h) with the colour increments in lanes: each channel
// widened, added in double and rounded to float.
template <class Cell>
inline void accumulate_lanes(Cell& cell, const Lanes& add, float weight)
{
    static_assert(sizeof(Cell) == 5 * sizeof(float), "colour then weight, all float");
    float* colour = reinterpret_cast<float*>(&cell);
    const __m128 c = _mm_loadu_ps(colour);
    const __m128d rg = _mm_add_pd(_mm_cvtps_pd(c), add.rg);
    const __m128d ba = _mm_add_pd(_mm_cvtps_pd(_mm_movehl_ps(c, c)), add.ba);
    _mm_storeu_ps(colour, _mm_movelh_ps(_mm_cvtpd_ps(rg), _mm_cvtpd_ps(ba)));
    cell.weight = cell.weight + weight;
}

#else

// The same operations channel by channel.
struct Lanes {
    double v[4];
};

inline Lanes zero_lanes() { return Lanes{{0.0, 0.0, 0.0, 0.0}}; }
inline Lanes operator+(const Lanes& x, const Lanes& y)
{
    return Lanes{{x.v[0] + y.v[0], x.v[1] + y.v[1], x.v[2] + y.v[2], x.v[3] + y.v[3]}};
}
inline Lanes operator*(const Lanes& x, double s)
{
    return Lanes{{x.v[0] * s, x.v[1] * s, x.v[2] * s, x.v[3] * s}};
}
inline void lanes_to(const Lanes& x, double* out)
{
    for (int i = 0; i < 4; ++i)
        out[i] = x.v[i];
}

template <class Pixel>
inline Lanes sample_lanes(const Pixel& pixel)
{
    return Lanes{{finite_or_zero(pixel.r), finite_or_zero(pixel.g), finite_or_zero(pixel.b),
                  finite_or_zero(pixel.a)}};
}

template <class Cell>
inline void accumulate_lanes(Cell& cell, const Lanes& add, float weight)
{
    accumulate_cell(cell, add.v[0], add.v[1], add.v[2], add.v[3], weight);
}

#endif

}  // namespace streak_lanes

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

    // The first stage of the current direction: run `thread_index` of the direction's runs of
    // rays (ray_group neighbouring rays of one side) walked for their band entries.
    virtual int entry_chunk(int thread_index, int thread_iterations, int threadID);
    // The second stage: band `thread_index` walked by every ray in order, its part of the strips
    // added, then normalised into B and emptied.
    virtual int band_chunk(int thread_index, int thread_iterations, int threadID);

    // Rays 1 .. ray_count(side) of border side `side` (0 top, 1 right, 2 bottom, 3 left) for the
    // direction being drawn.
    int ray_count(int side) const
    {
        return streak_ray_count(side, direction_.far_x, direction_.far_y, work_.width,
                                work_.height);
    }

    // The maths of rays first .. first + count - 1 of side `side` of the current direction, each
    // over its whole inside span: the splats of ray first + j go to sink_of(j), which takes
    // splat(x, y, x2, y2, r, g, b, a, f) (imaging/accumulation.h). Neighbouring rays that step
    // alike are walked side by side (see the top of this header). Knows nothing of tasks,
    // bands or progress.
    template <class SinkOf>
    void trace_rays(int side, int first, int count, SinkOf&& sink_of) const;

    // Selects direction i for ray_count, trace_rays and the stages, with its bands.
    void set_direction(int i);
    const StreakDirection& direction() const { return direction_; }

    // Rays walked side by side at the most, and the run of rays a progress step stands for:
    // their running values stay in registers or the first-level cache, and their pixels on one
    // row within a few cache lines.
    static constexpr int ray_group = 32;

private:
    // Sides in the order their additions reach a cell.
    static constexpr int side_order[4] = {0, 2, 1, 3};

    // A ray of the direction as the first stage leaves it for the bands: its geometry, its
    // steps inside the image and the bands its splats touch (none when first > last).
    struct PlannedRay {
        StreakRay ray;
        StreakSpan span;
        int band_first;
        int band_last;
    };

    // A ray's running value before the first step whose splats touch a band, and that step.
    struct BandEntry {
        streak_lanes::Lanes value;
        int step;
    };

    // A ray being walked over steps [begin, end) from running value (r, g, b, a), with the
    // bookkeeping of the stage walking it.
    struct WalkedRay {
        StreakRay ray;
        int begin;
        int end;
        streak_lanes::Lanes value;
        BandEntry* entries;  // first stage: the ray's entry per band
        int low;             // first stage: bands entered so far, none when low > high
        int high;
        int from;  // first stage: band coordinates [from, to) of bands low .. high
        int to;
        bool first_in;  // band stage: the halves of the current step that fall in the band
        bool second_in;
    };

    struct TraceVisit;
    template <bool Columns>
    struct EntryVisit;
    template <bool Columns>
    struct BandVisit;

    StreakRay side_ray(int side, int ray) const
    {
        int sx = 0;
        int sy = 0;
        streak_start_pixel(side, ray, work_.width, work_.height, sx, sy);
        return streak_ray(sx, sy, direction_.far_x, direction_.far_y, work_.width,
                          work_.height);
    }

    // Band b's first coordinate (row, or column for column bands); bands_ ends at band_size_.
    int band_edge(int band) const
    {
        return static_cast<int>(std::int64_t(band_size_) * band / bands_);
    }
    // The band holding coordinate c.
    int band_of(int c) const
    {
        return static_cast<int>(((std::int64_t(c) + 1) * bands_ - 1) / band_size_);
    }

    // Notes the bands that step `step` of `walked` enters with its cells at band coordinates
    // c0 <= c1: the running value before the step becomes their entry.
    void enter(WalkedRay& walked, int step, int c0, int c1) const;

    // Walks rays[0 .. count - 1], which share their stepping axis, first step and direction,
    // side by side; visit decides what a step does.
    template <bool RowSteps, class Visit>
    void walk_group(WalkedRay* rays, int count, Visit& visit) const;

    // Cuts rays[0 .. count - 1] into runs of rays that step alike and walks each.
    template <class Visit>
    void walk_alike(WalkedRay* rays, int count, Visit& visit) const;

    // How many steps ahead a group fetches its pixels and cells: a step of a group touches a
    // new row (or column) of both images, which the processor cannot guess.
    static constexpr int fetch_distance = 4;

    // Asks for the work pixels (and accumulation cells, with Cells) that step `step` of the
    // group's rays will touch; a hint only.
    template <bool RowSteps, bool Cells>
    void fetch_step(const WalkedRay* rays, int count, int step) const;

    // The destination of side `side`: A, or the side's strip on its two rows or columns.
    SideTarget<Cell> side_target(int side) const;

    template <bool Columns>
    int walk_band(int band, int threadID);

    // Adds the cells of `strip` (its top-left cell over cell (left, top) of A) that lie in
    // [x0, x1) x [y0, y1) into A and empties them.
    void fold_strip(const PixelArray<Cell>& strip, int left, int top, int x0, int x1, int y0,
                    int y1) const;

    // B + A / weight over [x0, x1) x [y0, y1) (0 + A / weight in the first direction), A
    // emptied.
    void normalize(int x0, int x1, int y0, int y1) const;
    // Empties A over [x0, x1) x [y0, y1).
    void clear_cells(int x0, int x1, int y0, int y1) const;

    // Progress steps of the current direction's two stages.
    std::int64_t direction_steps() const
    {
        return (bands_ > 1 ? runs_ : 0) + std::int64_t(bands_) * (runs_ + 1);
    }
    int rays_total() const { return rank_first_ray_[4]; }

    int report_progress(int threadID) { return progress_.step(*this, threadID); }

    int draw_directions();

    C_Image work_;
    HighlightStreakSettings settings_;
    StreakDirection direction_;
    int workers_ = 1;
    // The current direction: its clamped far point, its rays and runs per side (in side_order),
    // and its bands.
    int pivot_x_ = 0;
    int pivot_y_ = 0;
    int rank_first_ray_[5] = {};  // index of the first ray of each side among the direction's
    int rank_first_run_[5] = {};
    int runs_ = 0;
    bool band_columns_ = false;  // bands of columns (the rays step columns), else of rows
    int band_size_ = 1;          // columns or rows the bands cut
    int bands_ = 1;
    bool first_direction_ = false;  // A still holds what the host gave, B nothing yet
    PixelArray<Cell> accumulation_;  // A, while render runs
    C_Image sum_;                    // B, while render runs
    PixelArray<Cell> row_strip_;     // side 2's rows py, py + 1 of A, while render runs
    PixelArray<Cell> column_strip_;  // side 3's columns px, px + 1 of A, while render runs
    PlannedRay* planned_ = nullptr;  // the direction's rays, while render runs with entries
    BandEntry* entries_ = nullptr;   // bands_ per ray
    StepProgress progress_;
};

// ---- implementation ----

template <class C_Image>
void HighlightFilter<C_Image>::set_direction(int i)
{
    direction_ = streak_direction(settings_, i);
    const int width = work_.width;
    const int height = work_.height;
    const auto clamp = [](int value, int size) {
        return value < 0 || size <= 0 ? 0 : (value >= size ? size - 1 : value);
    };
    pivot_x_ = clamp(direction_.far_x, width);
    pivot_y_ = clamp(direction_.far_y, height);
    for (int rank = 0; rank < 4; ++rank) {
        const int rays = std::max(0, ray_count(side_order[rank]));
        rank_first_ray_[rank + 1] = rank_first_ray_[rank] + rays;
        rank_first_run_[rank + 1] = rank_first_run_[rank] + (rays + ray_group - 1) / ray_group;
    }
    runs_ = rank_first_run_[4];
    // The bands cut across the way most rays step: a ray then crosses a band in as many steps
    // as the band is wide, and all its splats there touch the band.
    const std::int64_t ddx = std::int64_t(width / 2) - direction_.far_x;
    const std::int64_t ddy = std::int64_t(height / 2) - direction_.far_y;
    band_columns_ = (ddx < 0 ? -ddx : ddx) > (ddy < 0 ? -ddy : ddy);
    band_size_ = std::max(1, band_columns_ ? width : height);
    // Several bands a worker, so bands of unequal work even out.
    bands_ = workers_ > 1 ? std::min(band_size_, 4 * workers_) : 1;
}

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
    int workers = 1;
    host.thread_count(&workers, 0);
    workers_ = std::max(1, std::min(workers, 1024));

    WorkImage<Cell> accumulation(host, width, height);
    WorkImage<WorkPixel> sum(host, width, height);
    if (!accumulation || !sum)
        return host.status_out_of_memory();
    // The rays and band entries of the largest direction.
    std::int64_t steps = 0;
    std::int64_t most_rays = 0;
    std::int64_t most_entries = 0;
    for (int i = 0; i < settings_.streak_count; ++i) {
        set_direction(i);
        steps += direction_steps();
        if (bands_ > 1) {
            most_rays = std::max<std::int64_t>(most_rays, rays_total());
            most_entries = std::max(most_entries, std::int64_t(rays_total()) * bands_);
        }
    }
    WorkImage<Cell> row_strip(host, width, 2);
    WorkImage<Cell> column_strip(host, 2, height);
    HostBuffer<PlannedRay> planned(host, most_rays);
    HostBuffer<BandEntry> entries(host, most_entries);
    if (!row_strip || !column_strip || (most_rays > 0 && !planned) ||
        (most_entries > 0 && !entries))
        return host.status_out_of_memory();
    progress_.start(steps);
    accumulation_ = accumulation.view();
    accumulation_.x = work_.x;
    accumulation_.y = work_.y;
    accumulation_.premultiplied = true;
    sum_ = sum.view();
    sum_.x = work_.x;
    sum_.y = work_.y;
    sum_.premultiplied = true;
    row_strip_ = row_strip.view();
    column_strip_ = column_strip.view();
    planned_ = planned.data();
    entries_ = entries.data();

    // A and B are not cleared here: each band empties its cells of A before the first direction
    // and stores its first sums into B, while it has them at hand.
    int status = clear_image(host, row_strip_, pass, passes);
    if (status == ok && settings_.streak_count <= 0)
        status = clear_image(host, sum_, pass, passes);  // no direction: no streak
    if (status == ok)
        status = clear_image(host, column_strip_, pass, passes);
    if (status == ok)
        status = draw_directions();
    if (status == ok)
        status = CopyImageFilter<WorkPixel, WorkPixel>(host, sum_, work_, 0)
                     .render(pass + 1, passes);
    accumulation_ = PixelArray<Cell>{};
    sum_ = C_Image{};
    row_strip_ = PixelArray<Cell>{};
    column_strip_ = PixelArray<Cell>{};
    planned_ = nullptr;
    entries_ = nullptr;
    return status;
}

template <class C_Image>
int HighlightFilter<C_Image>::draw_directions()
{
    const int ok = this->host().status_ok();
    for (int i = 0; i < settings_.streak_count; ++i) {
        set_direction(i);
        first_direction_ = i == 0;
        int status = ok;
        if (bands_ > 1)
            status = iterate_chunks(*this, runs_, &HighlightFilter::entry_chunk);
        if (status == ok)
            status = iterate_chunks(*this, bands_, &HighlightFilter::band_chunk);
        if (status != ok)
            return status;
    }
    return ok;
}

// Every step's splats to the sink of its ray.
template <class C_Image>
struct HighlightFilter<C_Image>::TraceVisit {
    static constexpr bool splats = true;
    bool step(int, int, int, int, int, WalkedRay&) const { return true; }
};

// Samples only: notes where the ray enters each band.
template <class C_Image>
template <bool Columns>
struct HighlightFilter<C_Image>::EntryVisit {
    static constexpr bool splats = false;
    const HighlightFilter& filter;

    bool step(int step, int x0, int y0, int x1, int y1, WalkedRay& walked) const
    {
        const int c0 = Columns ? x0 : y0;
        const int c1 = Columns ? x1 : y1;
        if (c0 < walked.from || c1 >= walked.to)
            filter.enter(walked, step, c0, c1);
        return true;
    }
    void splat(WalkedRay&, int, int, int, int, const streak_lanes::Lanes&, double) const {}
};

// The halves of every step that fall in the band, into the side's target; a ray ends at its
// first step past the band.
template <class C_Image>
template <bool Columns>
struct HighlightFilter<C_Image>::BandVisit {
    static constexpr bool splats = true;
    SideTarget<Cell> target;
    int from;
    int to;

    bool step(int, int x0, int y0, int x1, int y1, WalkedRay& walked) const
    {
        const int c0 = Columns ? x0 : y0;
        const int c1 = Columns ? x1 : y1;
        walked.first_in = c0 >= from && c0 < to;
        walked.second_in = c1 >= from && c1 < to;
        return walked.first_in || walked.second_in;
    }
    // add_split's arithmetic with weight 1, half by half.
    void splat(WalkedRay& walked, int x0, int y0, int x1, int y1,
               const streak_lanes::Lanes& value, double f) const
    {
        const double k = 1.0 - f;
        if (walked.first_in)
            streak_lanes::accumulate_lanes(target.cell(x0, y0), value * k,
                                           static_cast<float>(k));
        if (walked.second_in)
            streak_lanes::accumulate_lanes(target.cell(x1, y1), value * f,
                                           static_cast<float>(f));
    }
};

template <class C_Image>
void HighlightFilter<C_Image>::enter(WalkedRay& walked, int step, int c0, int c1) const
{
    const int b0 = band_of(c0);
    const int b1 = band_of(c1);
    const bool none = walked.low > walked.high;
    const int low = none ? b0 : std::min(walked.low, b0);
    const int high = none ? b1 : std::max(walked.high, b1);
    for (int band = low; band <= high; ++band)
        if (none || band < walked.low || band > walked.high)
            walked.entries[band] = BandEntry{walked.value, step};
    walked.low = low;
    walked.high = high;
    walked.from = band_edge(low);
    walked.to = band_edge(high + 1);
}

template <class C_Image>
int HighlightFilter<C_Image>::entry_chunk(int thread_index, int, int threadID)
{
    int rank = 0;
    while (rank < 3 && thread_index >= rank_first_run_[rank + 1])
        ++rank;
    const int side = side_order[rank];
    const int rays = rank_first_ray_[rank + 1] - rank_first_ray_[rank];
    const int first = (thread_index - rank_first_run_[rank]) * ray_group;  // 0-based in the side
    const int count = std::min(ray_group, rays - first);
    WalkedRay walked[ray_group];
    for (int j = 0; j < count; ++j) {
        const int index = rank_first_ray_[rank] + first + j;
        WalkedRay& w = walked[j];
        w.ray = side_ray(side, first + j + 1);
        const StreakSpan span = streak_inside_span(w.ray);
        w.begin = span.first;
        w.end = span.end;
        w.value = streak_lanes::zero_lanes();
        w.entries = entries_ + std::int64_t(index) * bands_;
        w.low = 0;
        w.high = -1;
        w.from = 1;  // no band yet: the first step enters
        w.to = 0;
        planned_[index].ray = w.ray;
        planned_[index].span = span;
    }
    if (band_columns_) {
        EntryVisit<true> visit{*this};
        walk_alike(walked, count, visit);
    } else {
        EntryVisit<false> visit{*this};
        walk_alike(walked, count, visit);
    }
    for (int j = 0; j < count; ++j) {
        PlannedRay& plan = planned_[rank_first_ray_[rank] + first + j];
        plan.band_first = walked[j].low;
        plan.band_last = walked[j].high;
    }
    return report_progress(threadID);
}

template <class C_Image>
int HighlightFilter<C_Image>::band_chunk(int thread_index, int, int threadID)
{
    return band_columns_ ? walk_band<true>(thread_index, threadID)
                         : walk_band<false>(thread_index, threadID);
}

template <class C_Image>
template <bool Columns>
int HighlightFilter<C_Image>::walk_band(int band, int threadID)
{
    const int ok = this->host().status_ok();
    const int from = band_edge(band);
    const int to = band_edge(band + 1);
    const int width = work_.width;
    const int height = work_.height;
    const int x0 = Columns ? from : 0;
    const int x1 = Columns ? to : width;
    const int y0 = Columns ? 0 : from;
    const int y1 = Columns ? height : to;
    if (first_direction_)
        clear_cells(x0, x1, y0, y1);
    WalkedRay walked[ray_group];
    for (int rank = 0; rank < 4; ++rank) {
        const int side = side_order[rank];
        BandVisit<Columns> visit{side_target(side), from, to};
        const int rays = rank_first_ray_[rank + 1] - rank_first_ray_[rank];
        for (int first = 0; first < rays; first += ray_group) {
            const int count = std::min(ray_group, rays - first);
            int n = 0;
            for (int j = 0; j < count; ++j) {
                WalkedRay& w = walked[n];
                if (bands_ == 1) {
                    // One band: every ray from its first step inside the image, carrying nothing.
                    w.ray = side_ray(side, first + j + 1);
                    const StreakSpan span = streak_inside_span(w.ray);
                    w.begin = span.first;
                    w.end = span.end;
                    w.value = streak_lanes::zero_lanes();
                } else {
                    const std::int64_t index = rank_first_ray_[rank] + first + j;
                    const PlannedRay& plan = planned_[index];
                    if (band < plan.band_first || band > plan.band_last)
                        continue;
                    const BandEntry& entry = entries_[index * bands_ + band];
                    w.ray = plan.ray;
                    w.begin = entry.step;
                    w.end = plan.span.end;
                    w.value = entry.value;
                }
                ++n;
            }
            walk_alike(walked, n, visit);
            const int status = report_progress(threadID);
            if (status != ok)
                return status;
        }
        if (side == 2)
            fold_strip(row_strip_, 0, pivot_y_, x0, x1, y0, y1);
    }
    fold_strip(column_strip_, pivot_x_, 0, x0, x1, y0, y1);
    normalize(x0, x1, y0, y1);
    return report_progress(threadID);
}

template <class C_Image>
SideTarget<typename HighlightFilter<C_Image>::Cell>
HighlightFilter<C_Image>::side_target(int side) const
{
    switch (side) {
    case 2:
        return SideTarget<Cell>(accumulation_, row_strip_, 0, pivot_y_, work_.width, 2);
    case 3:
        return SideTarget<Cell>(accumulation_, column_strip_, pivot_x_, 0, 2, work_.height);
    default:
        return SideTarget<Cell>(accumulation_, PixelArray<Cell>{}, 0, 0, 0, 0);
    }
}

template <class C_Image>
void HighlightFilter<C_Image>::fold_strip(const PixelArray<Cell>& strip, int left, int top,
                                          int x0, int x1, int y0, int y1) const
{
    for (int sy = 0; sy < strip.height; ++sy) {
        const int y = top + sy;
        if (y < y0 || y >= y1)
            continue;
        Cell* cells = strip.row(sy);
        Cell* target = accumulation_.row(y);
        for (int sx = 0; sx < strip.width; ++sx) {
            const int x = left + sx;
            if (x < x0 || x >= x1)
                continue;
            Cell& add = cells[sx];
            accumulate_cell(target[x], add.r, add.g, add.b, add.a, add.weight);
            add = Cell{};
        }
    }
}

template <class C_Image>
void HighlightFilter<C_Image>::clear_cells(int x0, int x1, int y0, int y1) const
{
    for (int y = y0; y < y1; ++y) {
        Cell* cells = accumulation_.row(y);
        for (int x = x0; x < x1; ++x)
            cells[x] = Cell{};
    }
}

template <class C_Image>
void HighlightFilter<C_Image>::normalize(int x0, int x1, int y0, int y1) const
{
    // B starts at 0: the first direction adds to 0 without reading B.
    const bool first = first_direction_;
    for (int y = y0; y < y1; ++y) {
        Cell* cells = accumulation_.row(y);
        WorkPixel* sums = sum_.row(y);
        for (int x = x0; x < x1; ++x) {
            Cell& cell = cells[x];
            WorkPixel& target = sums[x];
            if (first)
                target = WorkPixel{};
            if (cell.weight != 0.0f) {
                const double scale = 1.0 / static_cast<double>(cell.weight);
                target.r = static_cast<float>(double(target.r) + double(cell.r) * scale);
                target.g = static_cast<float>(double(target.g) + double(cell.g) * scale);
                target.b = static_cast<float>(double(target.b) + double(cell.b) * scale);
                target.a = static_cast<float>(double(target.a) + double(cell.a) * scale);
            }
            cell = Cell{};
        }
    }
}

// Splats every step to the sink of its ray.
template <class C_Image>
template <class SinkOf>
void HighlightFilter<C_Image>::trace_rays(int side, int first, int count, SinkOf&& sink_of) const
{
    struct Visit : TraceVisit {
        SinkOf& sinks;
        int first;
        WalkedRay* rays;
        Visit(SinkOf& s, int f, WalkedRay* r) : sinks(s), first(f), rays(r) {}
        void splat(WalkedRay& walked, int x0, int y0, int x1, int y1,
                   const streak_lanes::Lanes& value, double f) const
        {
            auto&& sink = sinks(first + int(&walked - rays));
            double v[4];
            streak_lanes::lanes_to(value, v);
            sink.splat(x0, y0, x1, y1, v[0], v[1], v[2], v[3], f);
        }
    };
    WalkedRay rays[ray_group];
    for (int done = 0; done < count; done += ray_group) {
        const int n = std::min(ray_group, count - done);
        for (int j = 0; j < n; ++j) {
            WalkedRay& w = rays[j];
            w.ray = side_ray(side, first + done + j);
            const StreakSpan span = streak_inside_span(w.ray);
            w.begin = span.first;
            w.end = span.end;
            w.value = streak_lanes::zero_lanes();
        }
        Visit visit(sink_of, done, rays);
        walk_alike(rays, n, visit);
    }
}

template <class C_Image>
template <class Visit>
void HighlightFilter<C_Image>::walk_alike(WalkedRay* rays, int count, Visit& visit) const
{
    int done = 0;
    while (done < count) {
        const StreakRay& lead = rays[done].ray;
        int n = 1;
        while (done + n < count && rays[done + n].ray.row_steps == lead.row_steps &&
               rays[done + n].ray.major_start == lead.major_start &&
               rays[done + n].ray.major_step == lead.major_step)
            ++n;
        if (lead.row_steps)
            walk_group<true>(rays + done, n, visit);
        else
            walk_group<false>(rays + done, n, visit);
        done += n;
    }
}

template <class C_Image>
template <bool RowSteps, bool Cells>
void HighlightFilter<C_Image>::fetch_step(const WalkedRay* rays, int count, int step) const
{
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
    const bool cells = Cells && accumulation_.data != nullptr;
    if (RowSteps) {
        const char* pixels = reinterpret_cast<const char*>(&work_.pixel(low, major));
        const char* pixels_end = reinterpret_cast<const char*>(&work_.pixel(high, major));
        for (; pixels <= pixels_end; pixels += 64)
            prefetch_line(pixels);
        if (cells) {
            const char* at = reinterpret_cast<const char*>(&accumulation_.pixel(low, major));
            const char* end = reinterpret_cast<const char*>(&accumulation_.pixel(high, major));
            for (; at <= end; at += 64)
                prefetch_line(at);
        }
    } else {
        for (int i = low; i <= high; ++i) {
            prefetch_line(&work_.pixel(major, i));
            if (cells)
                prefetch_line(&accumulation_.pixel(major, i));
        }
    }
}

template <class C_Image>
template <bool RowSteps, class Visit>
void HighlightFilter<C_Image>::walk_group(WalkedRay* rays, int count, Visit& visit) const
{
    const double w = RowSteps ? direction_.weight_row : direction_.weight_column;
    const double k = RowSteps ? direction_.keep_row : direction_.keep_column;
    // Along the minor axis: the next pixel of a row step is one pixel on, of a column step one
    // row on.
    const std::ptrdiff_t minor_bytes =
        RowSteps ? std::ptrdiff_t(sizeof(WorkPixel)) : work_.row_bytes;
    using namespace streak_lanes;
    int begin = INT_MAX;
    int end = INT_MIN;
    int live = 0;
    for (int j = 0; j < count; ++j)
        if (rays[j].begin < rays[j].end) {
            begin = std::min(begin, rays[j].begin);
            end = std::max(end, rays[j].end);
            ++live;
        }
    for (int s = begin; live > 0; ++s) {
        if (s + fetch_distance < end)
            fetch_step<RowSteps, Visit::splats>(rays, count, s + fetch_distance);
        // The rays share the step's row (or column), and so the start of its pixels.
        const int major = rays[0].ray.major_of(s);
        const unsigned char* line =
            RowSteps ? reinterpret_cast<const unsigned char*>(work_.row(major))
                     : reinterpret_cast<const unsigned char*>(work_.data) +
                           std::ptrdiff_t(major) * std::ptrdiff_t(sizeof(WorkPixel));
        for (int j = 0; j < count; ++j) {
            WalkedRay& walked = rays[j];
            if (s < walked.begin || s >= walked.end)
                continue;
            const StreakRay& ray = walked.ray;
            const double t = ray.minor_at(major);
            const int t0 = static_cast<int>(t);  // t lies in [0, size): the truncation is floor
            const double f = t - t0;
            const double g = 1.0 - f;
            const int t1 = t0 < ray.minor_size - 1 ? t0 + 1 : t0;
            const int x0 = RowSteps ? t0 : major;
            const int y0 = RowSteps ? major : t0;
            const int x1 = RowSteps ? t1 : major;
            const int y1 = RowSteps ? major : t1;
            if (!visit.step(s, x0, y0, x1, y1, walked)) {
                walked.end = s;
                --live;
                continue;
            }
            const WorkPixel& p0 =
                *reinterpret_cast<const WorkPixel*>(line + std::ptrdiff_t(t0) * minor_bytes);
            const WorkPixel& p1 = *reinterpret_cast<const WorkPixel*>(
                reinterpret_cast<const unsigned char*>(&p0) + (t1 - t0) * minor_bytes);
            const Lanes s0 = sample_lanes(p0);
            const Lanes s1 = sample_lanes(p1);
            walked.value = walked.value + (s1 * f + s0 * g);
            visit.splat(walked, x0, y0, x1, y1, walked.value * w, f);
            walked.value = walked.value * k;
            if (s + 1 == walked.end)
                --live;
        }
    }
}
