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
// The four channels run side by side (ChannelQuad, imaging/channel_quad.h: two doubles an
// instruction where the processor has SSE2), each with exactly the operations above.
//
// Order of the additions. Every cell of A gets, as the shared side accumulation gives them
// (imaging/accumulation.h): the additions of side 0, then side 2's (on the rows py and py + 1 of
// the clamped far point summed apart from 0 in a strip and added after side 2), side 1's, and
// side 3's (on the columns px and px + 1 likewise); within a side in ray order, along a ray in
// step order. The streak geometry lets this pass keep that order without the side
// accumulation's records. With the far point far away the rays of a direction are nearly
// parallel, so A is cut into bands that follow them: a cell's band coordinate is its coordinate
// across the way most rays step, less the drift of the ray through the middle of the image down
// to the cell's row (or column), and bands are runs of that coordinate. The task of a band walks
// every ray of the four sides in the order above over the steps from the first to the last one
// whose splats touch the band, adding only the halves that fall in it. No other task adds to the
// band's cells, so a band, once walked, holds exactly the sums of the sequential loop and is
// normalised into B by the same task, while its cells are at hand. A ray's walk in a band starts
// from its running value there, which depends on every step before: most rays keep their band
// coordinate within a pixel or two from end to end and lie in one band, which they start at
// their first step with nothing carried, as the ray's geometry alone shows; the few near a
// band's edge (and any ray stepping the other way, or fanning out from a far point close by) are
// walked once by a first stage, sampling only, which keeps their running value where they enter
// each band and the last step that touches it (their "band entries"). The two stages are two
// iterates per direction; with one worker A is one band, the rays are walked straight through
// and there is no first stage. Neighbouring rays that step alike are walked side by side in both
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
#include <cmath>
#include <cstring>

#include "highlight_ofx/highlight_streak_geometry.h"
#include "imaging/accumulation.h"
#include "imaging/channel_quad.h"
#include "imaging/clear_image_filter.h"
#include "imaging/copy_image_filter.h"
#include "imaging/host_buffer.h"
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
        bool entered;  // walked by the first stage, its runs in bands_ entries; else one band
    };

    // A ray's running value before the first step whose splats touch a band, that step and the
    // last one that touches the band.
    struct BandEntry {
        ChannelQuad value;
        int step;
        int last;
    };

    // A ray being walked over steps [begin, end) from running value (r, g, b, a), with the
    // bookkeeping of the stage walking it.
    struct WalkedRay {
        StreakRay ray;
        int begin;
        int end;
        ChannelQuad value;
        BandEntry* entries;  // first stage: the ray's entry per band
        int low;             // first stage: bands entered so far, none when low > high
        int high;
        bool first_in;  // band stage: the halves of the current step that fall in the band
        bool second_in;
    };

    struct TraceVisit;
    struct EntryVisit;
    struct BandVisit;

    StreakRay side_ray(int side, int ray) const
    {
        int sx = 0;
        int sy = 0;
        streak_start_pixel(side, ray, work_.width, work_.height, sx, sy);
        return streak_ray(sx, sy, direction_.far_x, direction_.far_y, work_.width,
                          work_.height);
    }

    // The band coordinate of cell (x, y): its minor coordinate less the shift of its major line
    // (see set_direction).
    int band_coordinate(int x, int y) const
    {
        return along_rows_ ? x - shift_[y] : y - shift_[x];
    }
    // Band b's first coordinate; band bands_ starts past the last.
    int band_edge(int band) const
    {
        return band_low_ + static_cast<int>(std::int64_t(band_span_) * band / bands_);
    }
    // The band holding coordinate c.
    int band_of(int c) const
    {
        return static_cast<int>(((std::int64_t(c) - band_low_ + 1) * bands_ - 1) / band_span_);
    }
    // The cells of band `band` on row y: columns [x0, x1) (empty when x0 >= x1).
    void band_row(int band, int y, int& x0, int& x1) const;
    // The bands ray `ray` can touch over `span`, from its geometry alone: false when that is not
    // known to be a single band (the first stage then walks the ray).
    bool single_band(const StreakRay& ray, const StreakSpan& span, int& band) const;

    // Notes step `step` of `walked`, whose cells lie at band coordinates c0 and c1: the running
    // value before the step becomes the entry of every band it enters, and the step the last
    // of the bands it touches.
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

    // Adds the cells of `strip` (its top-left cell over cell (left, top) of A) that lie in band
    // `band` into A and empties them.
    void fold_strip(const PixelArray<Cell>& strip, int left, int top, int band) const;

    // B + A / weight over band `band` (0 + A / weight in the first direction), A emptied.
    void normalize(int band) const;
    // Empties A over band `band`.
    void clear_cells(int band) const;

    // Progress steps of the current direction's two stages.
    std::int64_t direction_steps() const
    {
        return (bands_ > 1 ? runs_ : 0) + std::int64_t(bands_) * (runs_ + 1);
    }
    int rays_total() const { return rank_first_ray_[4]; }

    int report_progress(int threadID) { return progress_.step(*this, threadID); }

    int draw_directions();
    // Hands out the bands with the most steps first: the rays along the image's edge in a
    // direction straight up, down or across all lie in one band, which would otherwise start
    // last and leave the other workers waiting for it.
    void order_bands();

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
    bool along_rows_ = true;  // most rays step rows: the bands run down the rows, else across
    double shift_slope_ = 0;  // of the ray from the middle of the image to the far point
    int shift_anchor_ = 0;    // the middle's major coordinate
    int* shift_ = nullptr;    // per major line: floor((line - anchor) x slope), while render runs
    int band_low_ = 0;        // band coordinates [band_low_, band_low_ + band_span_)
    int band_span_ = 1;
    int bands_ = 1;
    bool first_direction_ = false;  // A still holds what the host gave, B nothing yet
    PixelArray<Cell> accumulation_;  // A, while render runs
    C_Image sum_;                    // B, while render runs
    PixelArray<Cell> row_strip_;     // side 2's rows py, py + 1 of A, while render runs
    PixelArray<Cell> column_strip_;  // side 3's columns px, px + 1 of A, while render runs
    PlannedRay* planned_ = nullptr;  // the direction's rays, while render runs with entries
    BandEntry* entries_ = nullptr;   // bands_ per ray
    int* band_order_ = nullptr;            // the bands in the order they are handed out
    std::int64_t* band_steps_ = nullptr;  // per band: the steps its rays walk there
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
    // The bands follow the rays: a cell's band coordinate is its minor coordinate (across the
    // way most rays step) less the drift of the ray through the middle of the image at the
    // cell's major line, so nearly parallel rays keep their band coordinate within a pixel or
    // two from end to end, and most of them stay in one band: their running value there starts
    // from 0 at their first step, and only the few near a band's edge need walking ahead.
    const std::int64_t mx = width / 2;
    const std::int64_t my = height / 2;
    const std::int64_t ddx = mx - direction_.far_x;
    const std::int64_t ddy = my - direction_.far_y;
    along_rows_ = (ddx < 0 ? -ddx : ddx) <= (ddy < 0 ? -ddy : ddy);
    const std::int64_t major_delta = along_rows_ ? ddy : ddx;
    shift_slope_ = major_delta == 0 ? 0.0
                                    : double(along_rows_ ? ddx : ddy) / double(major_delta);
    shift_anchor_ = int(along_rows_ ? my : mx);
    const int lines = std::max(1, along_rows_ ? height : width);
    const int minor_size = std::max(1, along_rows_ ? width : height);
    int low_shift = 0;
    int high_shift = 0;
    if (shift_ != nullptr) {
        for (int m = 0; m < lines; ++m)
            shift_[m] = int(std::floor(double(m - shift_anchor_) * shift_slope_));
        low_shift = std::min(shift_[0], shift_[lines - 1]);  // the shift is monotonic
        high_shift = std::max(shift_[0], shift_[lines - 1]);
    }
    band_low_ = -high_shift;
    band_span_ = minor_size + high_shift - low_shift;
    // Several bands a worker, so bands of unequal work even out; bands three coordinates wide
    // at least, so a step (which moves a cell's coordinate by two at most) never skips one.
    bands_ = workers_ > 1 ? std::max(1, std::min(band_span_ / 3, 4 * workers_)) : 1;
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
    HostBuffer<int> shift(host, std::max(width, height));
    if (!shift)
        return host.status_out_of_memory();
    // The bands of every direction depend on its drift table.
    shift_ = shift.data();
    // The rays and band entries of the largest direction.
    std::int64_t steps = 0;
    std::int64_t most_rays = 0;
    std::int64_t most_entries = 0;
    std::int64_t most_bands = 0;
    for (int i = 0; i < settings_.streak_count; ++i) {
        set_direction(i);
        steps += direction_steps();
        if (bands_ > 1) {
            most_bands = std::max<std::int64_t>(most_bands, bands_);
            most_rays = std::max<std::int64_t>(most_rays, rays_total());
            most_entries = std::max(most_entries, std::int64_t(rays_total()) * bands_);
        }
    }
    WorkImage<Cell> row_strip(host, width, 2);
    WorkImage<Cell> column_strip(host, 2, height);
    HostBuffer<PlannedRay> planned(host, most_rays);
    HostBuffer<BandEntry> entries(host, most_entries);
    HostBuffer<int> band_order(host, most_bands);
    HostBuffer<std::int64_t> band_steps(host, most_bands);
    if (!row_strip || !column_strip || (most_rays > 0 && !planned) ||
        (most_bands > 0 && (!band_order || !band_steps)) || (most_entries > 0 && !entries)) {
        shift_ = nullptr;
        return host.status_out_of_memory();
    }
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
    band_order_ = band_order.data();
    band_steps_ = band_steps.data();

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
    band_order_ = nullptr;
    band_steps_ = nullptr;
    shift_ = nullptr;
    return status;
}

template <class C_Image>
void HighlightFilter<C_Image>::order_bands()
{
    std::fill(band_steps_, band_steps_ + bands_, std::int64_t(0));
    for (int index = 0; index < rays_total(); ++index) {
        const PlannedRay& plan = planned_[index];
        for (int band = plan.band_first; band <= plan.band_last; ++band) {
            if (plan.entered) {
                const BandEntry& entry = entries_[std::int64_t(index) * bands_ + band];
                band_steps_[band] += entry.last + 1 - entry.step;
            } else {
                band_steps_[band] += plan.span.end - plan.span.first;
            }
        }
    }
    for (int band = 0; band < bands_; ++band)
        band_order_[band] = band;
    // The order decides only which band starts when, never what a band adds.
    std::stable_sort(band_order_, band_order_ + bands_, [this](int a, int b) {
        return band_steps_[a] > band_steps_[b];
    });
}

template <class C_Image>
int HighlightFilter<C_Image>::draw_directions()
{
    const int ok = this->host().status_ok();
    for (int i = 0; i < settings_.streak_count; ++i) {
        set_direction(i);
        first_direction_ = i == 0;
        int status = ok;
        if (bands_ > 1) {
            status = iterate_chunks(*this, runs_, &HighlightFilter::entry_chunk);
            if (status == ok)
                order_bands();
        }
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

// Samples only: notes where the ray enters and last touches each band.
template <class C_Image>
struct HighlightFilter<C_Image>::EntryVisit {
    static constexpr bool splats = false;
    const HighlightFilter& filter;

    bool step(int step, int x0, int y0, int x1, int y1, WalkedRay& walked) const
    {
        filter.enter(walked, step, filter.band_coordinate(x0, y0),
                     filter.band_coordinate(x1, y1));
        return true;
    }
    void splat(WalkedRay&, int, int, int, int, const ChannelQuad&, double) const {}
};

// The halves of every step that fall in the band, into the side's target.
template <class C_Image>
struct HighlightFilter<C_Image>::BandVisit {
    static constexpr bool splats = true;
    const HighlightFilter& filter;
    SideTarget<Cell> target;
    int from;  // band coordinates [from, to)
    int to;

    bool step(int, int x0, int y0, int x1, int y1, WalkedRay& walked) const
    {
        const int c0 = filter.band_coordinate(x0, y0);
        const int c1 = filter.band_coordinate(x1, y1);
        walked.first_in = c0 >= from && c0 < to;
        walked.second_in = c1 >= from && c1 < to;
        return true;
    }
    // add_split's arithmetic with weight 1, half by half.
    void splat(WalkedRay& walked, int x0, int y0, int x1, int y1,
               const ChannelQuad& value, double f) const
    {
        const double k = 1.0 - f;
        if (walked.first_in)
            accumulate_cell(target.cell(x0, y0), value * k,
                                           static_cast<float>(k));
        if (walked.second_in)
            accumulate_cell(target.cell(x1, y1), value * f,
                                           static_cast<float>(f));
    }
};

template <class C_Image>
void HighlightFilter<C_Image>::enter(WalkedRay& walked, int step, int c0, int c1) const
{
    const int b0 = band_of(std::min(c0, c1));
    const int b1 = band_of(std::max(c0, c1));
    BandEntry* entries = walked.entries;
    if (walked.low > walked.high || b0 < walked.low || b1 > walked.high) {
        const bool none = walked.low > walked.high;
        const int low = none ? b0 : std::min(walked.low, b0);
        const int high = none ? b1 : std::max(walked.high, b1);
        for (int band = low; band <= high; ++band)
            if (none || band < walked.low || band > walked.high)
                entries[band] = BandEntry{walked.value, step, step};
        walked.low = low;
        walked.high = high;
    }
    entries[b0].last = step;
    entries[b1].last = step;
}

template <class C_Image>
bool HighlightFilter<C_Image>::single_band(const StreakRay& ray, const StreakSpan& span,
                                           int& band) const
{
    if (ray.row_steps != along_rows_ || span.end <= span.first)
        return false;
    // A cell's coordinate is floor(t) - floor(u), t the ray's minor coordinate and u the drift
    // before its floor, both linear along the ray: it lies within one of floor(t - u) and so
    // within [floor(min(t - u)), floor(max(t - u)) + 2] over the span (the second cell one
    // further). A pixel more on either side covers the rounding of these bounds.
    const auto drift = [&](int step) {
        const int major = ray.major_of(step);
        return ray.minor_at(major) - double(major - shift_anchor_) * shift_slope_;
    };
    const double d0 = drift(span.first);
    const double d1 = drift(span.end - 1);
    const double low = std::floor(std::min(d0, d1)) - 1.0;
    const double high = std::floor(std::max(d0, d1)) + 3.0;
    const double first = band_low_;
    const double last = double(band_low_) + band_span_ - 1;
    const int b0 = band_of(int(std::min(std::max(low, first), last)));
    const int b1 = band_of(int(std::min(std::max(high, first), last)));
    band = b0;
    return b0 == b1;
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
    int indices[ray_group];
    int n = 0;
    for (int j = 0; j < count; ++j) {
        const int index = rank_first_ray_[rank] + first + j;
        PlannedRay& plan = planned_[index];
        plan.ray = side_ray(side, first + j + 1);
        plan.span = streak_inside_span(plan.ray);
        plan.entered = false;
        int band = 0;
        if (plan.span.end <= plan.span.first) {
            plan.band_first = 0;
            plan.band_last = -1;  // no step inside: no band
        } else if (single_band(plan.ray, plan.span, band)) {
            plan.band_first = band;
            plan.band_last = band;
        } else {
            WalkedRay& w = walked[n];
            w.ray = plan.ray;
            w.begin = plan.span.first;
            w.end = plan.span.end;
            w.value = ChannelQuad::zero();
            w.entries = entries_ + std::int64_t(index) * bands_;
            w.low = 0;
            w.high = -1;
            indices[n++] = index;
        }
    }
    EntryVisit visit{*this};
    walk_alike(walked, n, visit);
    for (int j = 0; j < n; ++j) {
        PlannedRay& plan = planned_[indices[j]];
        plan.entered = true;
        plan.band_first = walked[j].low;
        plan.band_last = walked[j].high;
    }
    return report_progress(threadID);
}

template <class C_Image>
int HighlightFilter<C_Image>::band_chunk(int thread_index, int, int threadID)
{
    const int band = bands_ > 1 ? band_order_[thread_index] : thread_index;
    const int ok = this->host().status_ok();
    if (first_direction_)
        clear_cells(band);
    BandVisit visit{*this, SideTarget<Cell>{}, band_edge(band), band_edge(band + 1)};
    WalkedRay walked[ray_group];
    for (int rank = 0; rank < 4; ++rank) {
        const int side = side_order[rank];
        visit.target = side_target(side);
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
                    w.value = ChannelQuad::zero();
                } else {
                    const std::int64_t index = rank_first_ray_[rank] + first + j;
                    const PlannedRay& plan = planned_[index];
                    if (band < plan.band_first || band > plan.band_last)
                        continue;
                    w.ray = plan.ray;
                    if (plan.entered) {
                        const BandEntry& entry = entries_[index * bands_ + band];
                        w.begin = entry.step;
                        w.end = entry.last + 1;
                        w.value = entry.value;
                    } else {
                        w.begin = plan.span.first;
                        w.end = plan.span.end;
                        w.value = ChannelQuad::zero();
                    }
                }
                ++n;
            }
            walk_alike(walked, n, visit);
            const int status = report_progress(threadID);
            if (status != ok)
                return status;
        }
        if (side == 2)
            fold_strip(row_strip_, 0, pivot_y_, band);
    }
    fold_strip(column_strip_, pivot_x_, 0, band);
    normalize(band);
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
void HighlightFilter<C_Image>::band_row(int band, int y, int& x0, int& x1) const
{
    const int width = work_.width;
    const int from = band_edge(band);
    const int to = band_edge(band + 1);
    if (along_rows_) {
        x0 = std::max(0, from + shift_[y]);
        x1 = std::min(width, to + shift_[y]);
        return;
    }
    // Columns x with from <= y - shift(x) < to, shift monotonic in x: one run of columns.
    const int* shifts = shift_;
    if (shifts[width - 1] >= shifts[0]) {
        x0 = int(std::upper_bound(shifts, shifts + width, y - to) - shifts);
        x1 = int(std::upper_bound(shifts, shifts + width, y - from) - shifts);
    } else {
        const auto at_most = [](int shift, int value) { return shift > value; };
        x0 = int(std::partition_point(shifts, shifts + width,
                                      [&](int s) { return at_most(s, y - from); }) - shifts);
        x1 = int(std::partition_point(shifts, shifts + width,
                                      [&](int s) { return at_most(s, y - to); }) - shifts);
    }
}

template <class C_Image>
void HighlightFilter<C_Image>::fold_strip(const PixelArray<Cell>& strip, int left, int top,
                                          int band) const
{
    for (int sy = 0; sy < strip.height; ++sy) {
        const int y = top + sy;
        if (y >= work_.height)
            continue;
        int x0 = 0;
        int x1 = 0;
        band_row(band, y, x0, x1);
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
void HighlightFilter<C_Image>::clear_cells(int band) const
{
    for (int y = 0; y < work_.height; ++y) {
        int x0 = 0;
        int x1 = 0;
        band_row(band, y, x0, x1);
        Cell* cells = accumulation_.row(y);
        for (int x = x0; x < x1; ++x)
            cells[x] = Cell{};
    }
}

template <class C_Image>
void HighlightFilter<C_Image>::normalize(int band) const
{
    // B starts at 0: the first direction adds to 0 without reading B.
    const bool first = first_direction_;
    for (int y = 0; y < work_.height; ++y) {
        int x0 = 0;
        int x1 = 0;
        band_row(band, y, x0, x1);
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
                   const ChannelQuad& value, double f) const
        {
            auto&& sink = sinks(first + int(&walked - rays));
            sink.splat(x0, y0, x1, y1, value.r(), value.g(), value.b(), value.a(), f);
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
            w.value = ChannelQuad::zero();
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
            const ChannelQuad s0 = ChannelQuad::widen_finite(p0);
            const ChannelQuad s1 = ChannelQuad::widen_finite(p1);
            walked.value = walked.value + (s1 * f + s0 * g);
            visit.splat(walked, x0, y0, x1, y1, walked.value * w, f);
            walked.value = walked.value * k;
            if (s + 1 == walked.end)
                --live;
        }
    }
}
