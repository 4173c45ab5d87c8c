#pragma once
// HighlightFilter: the streak passes of the highlight bloom.
//
// Carries the light of every pixel of the float work image along straight rays in N directions
// (highlight_streak_geometry.h) with an exponential fall-off, and writes the sum of the N streak
// images into the streak image B, a float view of the work image's size that the caller owns
// and that shares no pixel with it (the composite then reads B where the streaks drew it). Per direction every ray walks from the side of the image nearest
// the far point to its start pixel, keeping a running value v (four doubles) that takes the
// sample under each step and loses 1 - k of itself after it, and splats v times the step weight
// w into accumulation cells of five floats per pixel (colour and weight, split between the two
// pixels that straddle the ray). After the direction every cell that a ray reached adds its
// weighted mean into B. So a highlight's
// streak runs from it towards the start pixels, away from the far point, and a large evenly lit
// area comes out about twice as bright.
//
// Arithmetic, pinned so every machine renders the same bits (built without contraction):
//   - minor coordinate t of a step (highlight_streak_geometry.h), t0 = t truncated toward zero,
//     f = t - t0 but at least 0 (streak_minor_split); steps with t0 outside the image (t a whole
//     pixel or more outside) take no sample and splat nothing;
//   - sample p1 f + p0 (1 - f) per channel in double, p0 at t0 and p1 at t0 + 1 on the step's
//     row or column (p0 again on the last one), added to v; a channel that is not finite counts
//     as 0 (finite_or_zero, imaging/ray_fan.h: one such pixel would otherwise spread along every
//     ray through it);
//   - the step's two halves: v w (1 - f) with weight 1 - f (rounded to float) for the cell at t0,
//     v w f with weight f for the cell at t0 + 1 (the same cell on the last row or column); then
//     v = v k, inside the image or not;
//   - a cell's additions as accumulate_cell makes them (imaging/accumulation.h): each channel read
//     from the stored float, the increment added in double, the sum stored as float; the weight
//     added in single precision;
//   - normalisation: B + cell x (1 / weight) per channel in double, stored as float, for cells of
//     weight other than 0 (those no ray reached add nothing).
// The four channels run side by side (ChannelQuad, imaging/channel_quad.h; WideChannelQuad in
// the build for AVX2 that runs where the processor has it), each with exactly the operations
// above.
//
// Grouping of the additions. Which ray's half reaches a cell first makes no difference to what
// the streaks are, only to the last bits of the float sums, so the pass groups them for speed:
// in a fixed way that depends on the frame and the settings alone, never on the number of
// workers or on which worker runs what, so a frame is bit-identical with any number of workers
// and on every run. With the far point far away the rays of a direction are nearly parallel, so
// the cells are cut into bands that follow them: a cell's band coordinate is its coordinate
// across the way most rays step, less the drift of the ray through the middle of the image down
// to the cell's row (or column), and a band is a run of that coordinate, as wide as the rays' own
// drift across it allows (four times the most any ray's coordinate changes from end to end, at
// least band_width) and no more than max_bands of them. A first stage (plan_chunk) finds each
// ray's steps inside the image and the band coordinates its cells can take, from its geometry
// alone. A band is drawn by one task into cells of its own, its lines one after the other in the
// memory of a band slot, which stays in the processor's cache: the task walks every ray whose
// cells can lie in the band, each from its first step inside the image (the light it carries
// depends on every step before), adds only the halves that fall in the band, and then
// normalises the band into B. No other task adds to the band's cells, so nothing is locked,
// recorded or replayed. A ray near a band edge is so walked by both bands; the few rays that
// cross bands on the way (the far point close by) walk their first steps again in every band
// they reach, which is why the bands widen with the drift (one band when the far point lies
// level with the image). Within a band the rays are taken in side order (0, 1, 2, 3) and in runs
// of ray_group neighbouring rays of one side; the rays of a run that step alike are walked side
// by side a row (or column) at a time, and on that line the halves of neighbouring rays that
// fall on one cell are summed first (in double, their weights in float) and added to the cell as
// one (walk_line_apart, walk_line_close): rays a pixel or less apart share every cell but their
// outermost, so a cell is read and written once a line instead of once a ray, no addition waits
// on the one before, and each pixel is read once.
//
// Progress: one step per run of plan_groups groups of rays in the first stage, and in each band
// one per side walked and one once normalised, on a counter shared by the workers.
//
// Memory, from the host for the length of render and given back on every path: the band slots (as many as the host's workers, at most the cells of a frame-sized
// accumulation image, w h 20 bytes), the drift tables (two ints per row or column) and the plans
// of the rays of a direction (16 bytes a ray) and of its runs and bands. A frame whose byte
// counts the host cannot give (64-bit counts) gives the out-of-memory status and leaves the work
// image as it was. A frame of width or height 0, or a work view without pixels, succeeds and
// renders nothing. The first failing status (out of memory, an abort from progress) ends render
// unchanged; the work image is only read, B holds part of the sum after a failure.
//
// C_Image is the float work view of the render depth (full scale 255, 65535 or 1); nothing here
// depends on the full scale.

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "highlight_ofx/highlight_streak_geometry.h"
#include "imaging/accumulation.h"
#include "imaging/channel_quad.h"
#include "imaging/clear_image_filter.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

template <class C_Image>
class HighlightFilter : public QuorvaneFilter {
public:
    using WorkPixel = typename C_Image::pixel_type;
    using Cell = AccumPixelOf<WorkPixel>;

    // `streaks` (B) has the work image's width and height; the filter gives it the work
    // image's place in the frame.
    HighlightFilter(QuorvaneHost& host, C_Image work, C_Image streaks,
                    const HighlightStreakSettings& settings)
        : QuorvaneFilter(host), work_(work), streaks_(streaks), settings_(settings)
    {
    }

    int render(int pass, int passes) override;

    // The first stage of the current direction: the plan of run `thread_index` of its rays
    // (plan_groups runs of ray_group neighbouring rays of one side).
    virtual int plan_chunk(int thread_index, int thread_iterations, int threadID);
    // The second stage: task `thread_index` of the band slots takes the bands still to draw
    // (the heaviest first) one after the other, each walked by every ray that can reach it into
    // the slot's cells, then normalised into B.
    virtual int band_chunk(int thread_index, int thread_iterations, int threadID);

    // Selects direction i for the stages, with its bands (the drift tables are filled only
    // while render runs).
    void set_direction(int i);
    int band_count() const { return bands_; }

    // Neighbouring rays walked side by side at the most: their running values stay in the
    // first-level cache, and their pixels on one row within a few cache lines.
    static constexpr int ray_group = 32;
    // Runs of rays a first-stage task plans.
    static constexpr int plan_groups = 8;
    // Band coordinates a band holds at the least, and the most bands a direction is cut into:
    // rays near a band's edge are walked by both its bands, so a band some tens of rays wide
    // walks a few more than its own; a few dozen bands a frame even out bands of unequal work
    // on any number of workers.
    static constexpr int band_width = 32;
    static constexpr int max_bands = 128;

private:
    // A ray's steps inside the image, [first, end), and the band coordinates its cells can take,
    // low .. high (first >= end: the ray splats nothing).
    struct RayPlan {
        int first;
        int end;
        int low;
        int high;
    };
    // A run of ray_group neighbouring rays: the band coordinates of its rays' cells and their
    // steps.
    struct GroupPlan {
        int low;
        int high;
        std::int64_t steps;
    };
    // The light a ray carries, four channels in double.
    struct Carried {
        double r;
        double g;
        double b;
        double a;
    };
    // A ray being walked over steps [begin, end) in a band.
    struct WalkedRay {
        StreakRay ray;
        int begin;
        int end;
        bool checked;  // its cells may lie outside the band: each half asked
        Carried value;
    };
    // The band being drawn in a slot: its band coordinates [from, to), and its cells, held
    // line by line (a row for bands down the rows, else a column) in the slot's memory: the
    // cells of major line m (first_line <= m < end_line) at minor indices [from + shift(m),
    // to + shift(m)) within the image lie at cells + line_start[m - first_line] + index.
    struct BandCells {
        int from;
        int to;
        int first_line;
        int end_line;
        const std::ptrdiff_t* line_start;
        Cell* cells;

        Cell& at(int line, int index) const
        {
            return cells[line_start[line - first_line] + index];
        }
    };

    // Rays 1 .. ray_count(side) of border side `side` (0 top, 1 right, 2 bottom, 3 left) for the
    // direction being drawn.
    int ray_count(int side) const
    {
        return streak_ray_count(side, direction_.far_x, direction_.far_y, work_.width,
                                work_.height);
    }
    StreakRay side_ray(int side, int ray) const
    {
        int sx = 0;
        int sy = 0;
        streak_start_pixel(side, ray, direction_.far_x, direction_.far_y, work_.width, work_.height,
                           sx, sy);
        return streak_ray(sx, sy, direction_.far_x, direction_.far_y, work_.width,
                          work_.height);
    }

    // Band b's first coordinate; band bands_ starts past the last.
    int band_edge(int band) const
    {
        return band_low_ + static_cast<int>(std::int64_t(band_span_) * band / bands_);
    }
    // Major lines whose drift is at most v (within the table only while render runs).
    int lines_shifted_at_most(int v) const
    {
        return v < shift_low_ ? 0 : (v >= shift_high_ ? lines_ : shift_counts_[v - shift_low_]);
    }
    // The major lines [first, end) that hold cells of the band of coordinates [from, to): those
    // whose drift lies in [1 - to, minor_size - 1 - from] (one run, the drift being monotonic).
    void band_lines(int from, int to, int& first, int& end) const;
    // The same for the lines that cross minor index i (the drift in [i + 1 - to, i - from]).
    void lines_crossing(int i, int from, int to, int& first, int& end) const;
    // The bands' line counts and cells at the most (a band's lines times min(its width, the
    // minor size)), for the slots' memory.
    void measure_bands(int& most_lines, std::int64_t& most_cells) const;
    // The band holding coordinate c (within band_low_ .. band_low_ + band_span_ - 1).
    int band_of(int c) const
    {
        return static_cast<int>(((std::int64_t(c) - band_low_ + 1) * bands_ - 1) / band_span_);
    }
    // The most the band coordinate of any ray's cells can change from end to end, from the
    // lines through the far point and the image's corners; a very large value when the far
    // point lies level with the image.
    double drift_bound() const;
    // The plan of `ray` (its inside span and the band coordinates its cells can take).
    RayPlan plan_ray(const StreakRay& ray) const;

    // Walks rays[0 .. count - 1] (rays of one side in order, each with steps to walk) over the
    // band: cuts them into runs that step alike and walks each side by side. Its two builds:
    // the channels in ChannelQuad, or in WideChannelQuad for AVX2 (the same bits).
    void walk_rays(WalkedRay* rays, int count, const BandCells& band) const;
    template <class Quad>
    QV_QUAD_INLINE void walk_rays_with(WalkedRay* rays, int count, const BandCells& band) const;
#if QV_WIDE_CHANNEL_QUAD
    __attribute__((target("avx2"))) void walk_rays_wide(WalkedRay* rays, int count,
                                                        const BandCells& band) const;
#endif
    // Walks rays[0 .. count - 1], which share their stepping axis, first step and direction, a
    // line at a time. SameAxis: they step the way the bands run (a line's cells have the band
    // coordinate index - shift of the line); Checked: some may add outside the band.
    template <class Quad, bool RowSteps, bool SameAxis, bool Checked>
    QV_QUAD_INLINE void walk_group(WalkedRay* rays, int count, const BandCells& band) const;

    // The minor coordinates of a run of rays on one line: t = origin + (line - anchor) x slope
    // (minor_at's operations: the line less the anchor is exact in double either way),
    // t0 = t truncated, f = t - t0 but at least 0 (streak_minor_split's), and g = 1 - f, f and
    // g rounded to float, formed four rays at a time where the compiler has lanes. A step a ray
    // walks with t below 0 lies less than a pixel before the first pixel: t0 is 0 and f = 0
    // reads and splats that pixel alone (a last step there is S's own, StreakRay::step_minor,
    // which gives the same). Also notes the greatest t0 and whether the t0 of neighbouring rays
    // rise (or fall) by exactly one.
    struct RunPositions {
        alignas(32) double origin[ray_group];
        alignas(32) double anchor[ray_group];
        alignas(32) double slope[ray_group];
        alignas(32) double f[ray_group];
        alignas(32) double g[ray_group];
        alignas(32) float f_weight[ray_group];  // f and g as the cells' weights take them
        alignas(32) float g_weight[ray_group];
        alignas(32) int t0[ray_group];
#if QV_DOUBLE_LANES
        // Per four rays: all ones in the lanes of rays 1 .. count - 1, whose t0 is compared with
        // the ray's before it (set once per run).
        IntLanes compared[ray_group / double_lane_count];
#endif
        int most;           // the greatest t0 (of rays stepping inside the image)
        bool apart_rising;  // t0 one more from each ray to the next
        bool apart_falling;
    };
    static QV_QUAD_INLINE void place_run(RunPositions& run, int count, int major);

    // One line of a run whose rays all step on it, exactly a pixel apart: the first cells of
    // neighbouring rays one apart, all one way (Rising: up the line), none with its second
    // cell past the line's end. Every cell but the outermost two takes the second half of one
    // ray and the first half of the next, summed and added as one (the next ray's pixel t0 is
    // this one's t0 + 1, so each pixel is read once); no branch a ray. Checked as below.
    template <class Quad, bool Rising, bool Checked>
    QV_QUAD_INLINE void walk_line_apart(WalkedRay* rays, int count, const RunPositions& run,
                                        const unsigned char* pixels, std::ptrdiff_t pixel_stride,
                                        Cell* line, int line_shift, const BandCells& band,
                                        double w, double k) const;
    // One line of a run (of the rays that take step `step` on it: all of them when AllStep).
    // The two cells the latest ray splats are held with the halves gathered for them and added
    // once the rays have moved past them: rays a pixel or less apart, whose first cells stay or
    // move on by one cell from ray to ray (Rising: up the line, else down), so meet a cell once
    // a line, with the halves of every ray of the run that reaches it summed, and each pixel is
    // read once; a ray farther on adds both cells and starts afresh. Checked: a cell outside the
    // band is left to the band that holds it. AtLast: some ray may step on the line's last pixel
    // (whose second cell is itself).
    template <class Quad, bool Rising, bool Checked, bool AllStep, bool AtLast>
    QV_QUAD_INLINE void walk_line_close(WalkedRay* rays, int count, int step,
                                        const RunPositions& run, const unsigned char* pixels,
                                        std::ptrdiff_t pixel_stride, Cell* line, int line_shift,
                                        const BandCells& band, double w, double k) const;

    // How many lines ahead a group fetches its pixels: every line of a group's walk touches a
    // new row (or column) of the work image, which the processor does not foresee (the band's
    // cells stay at hand).
    static constexpr int fetch_distance = 4;
    // Asks for the work pixels that line `major` of the group's rays touches; a hint only.
    template <bool RowSteps>
    QV_QUAD_INLINE void fetch_line(const WalkedRay* rays, int count, int major) const;

    // Draws band `band` into the slot's memory and normalises it into B.
    int draw_band(int band, std::ptrdiff_t* line_start, Cell* cells, int threadID);
    // B + cell / weight over the band's cells (0 + cell / weight in the first direction), row
    // by row of B (its rows lie far apart; the band's cells are at hand). Its two builds, as
    // walk_rays's.
    void normalize(const BandCells& band) const;
    template <class Quad>
    QV_QUAD_INLINE void normalize_with(const BandCells& band) const;
#if QV_WIDE_CHANNEL_QUAD
    __attribute__((target("avx2"))) void normalize_wide(const BandCells& band) const;
#endif
    // Cells x0 .. x1 - 1 of row y into B: along the band's line y (AlongRows), else across its
    // lines x0 .. x1 - 1.
    template <class Quad, bool AlongRows, bool First>
    QV_QUAD_INLINE void normalize_row(const BandCells& band, int y, int x0, int x1) const;

    // Progress steps of the current direction's two stages.
    std::int64_t direction_steps() const { return plan_chunks_ + 5 * std::int64_t(bands_); }
    int report_progress(int threadID) { return progress_.step(*this, threadID); }

    int draw_directions();
    // Estimates each band's work from its runs of rays and hands out the heaviest first: the
    // rays along the image's edge in a direction straight up, down or across all lie in one
    // band, which would otherwise start last and leave the other workers waiting for it. The
    // order decides only which band starts when, never what a band adds.
    void order_bands();

    C_Image work_;
    C_Image streaks_;
    HighlightStreakSettings settings_;
    StreakDirection direction_;
#if QV_WIDE_CHANNEL_QUAD
    bool wide_ = wide_channel_quads();
#endif
    // The current direction: its rays, runs and first-stage chunks per side (index of the first
    // of each side among the direction's, side 4 past the last), and its bands.
    int side_first_ray_[5] = {};
    int side_first_group_[5] = {};
    int side_first_chunk_[5] = {};
    int plan_chunks_ = 0;
    bool along_rows_ = true;  // most rays step rows: the bands run down the rows, else across
    int lines_ = 1;           // major lines: rows for bands down the rows, else columns
    int minor_size_ = 1;      // cells across a major line
    double shift_slope_ = 0;  // of the ray from the middle of the image to the far point
    int shift_anchor_ = 0;    // the middle's major coordinate
    int* shift_ = nullptr;    // per major line: floor((line - anchor) x slope), while render runs
    int shift_low_ = 0;       // the least and greatest drift
    int shift_high_ = 0;
    bool shift_rising_ = true;  // the drift grows with the line
    // Per drift v in [shift_low_, shift_high_): the lines whose drift is at most v, while
    // render runs.
    int* shift_counts_ = nullptr;
    int band_low_ = 0;  // band coordinates [band_low_, band_low_ + band_span_)
    int band_span_ = 1;
    int bands_ = 1;
    bool first_direction_ = false;  // B holds nothing yet
    C_Image sum_;                   // B at the work image's place, while render runs
    RayPlan* rays_ = nullptr;       // the direction's rays in side order, while render runs
    GroupPlan* groups_ = nullptr;   // its runs of rays
    int* band_order_ = nullptr;            // the bands in the order they are handed out
    std::int64_t* band_steps_ = nullptr;  // per band: the steps of the runs that start in it
    std::atomic<int> next_band_{0};       // the next of band_order_ to hand out
    // The band slots: each the memory of one band being drawn, its line starts and cells.
    int slots_ = 1;
    int slot_lines_ = 0;
    std::int64_t slot_cells_ = 0;
    std::ptrdiff_t* line_starts_ = nullptr;  // slots_ x slot_lines_, while render runs
    Cell* cells_ = nullptr;                  // slots_ x slot_cells_, while render runs
    StepProgress progress_;
};

// ---- implementation ----

template <class C_Image>
void HighlightFilter<C_Image>::set_direction(int i)
{
    direction_ = streak_direction(settings_, i);
    const int width = work_.width;
    const int height = work_.height;
    for (int side = 0; side < 4; ++side) {
        const int rays = std::max(0, ray_count(side));
        const int groups = (rays + ray_group - 1) / ray_group;
        side_first_ray_[side + 1] = side_first_ray_[side] + rays;
        side_first_group_[side + 1] = side_first_group_[side] + groups;
        side_first_chunk_[side + 1] =
            side_first_chunk_[side] + (groups + plan_groups - 1) / plan_groups;
    }
    plan_chunks_ = side_first_chunk_[4];
    // The bands follow the rays: a cell's band coordinate is its minor coordinate (across the
    // way most rays step) less the drift of the ray through the middle of the image at the
    // cell's major line, so nearly parallel rays keep their band coordinate within a pixel or
    // two from end to end.
    const std::int64_t mx = width / 2;
    const std::int64_t my = height / 2;
    const std::int64_t ddx = mx - direction_.far_x;
    const std::int64_t ddy = my - direction_.far_y;
    along_rows_ = (ddx < 0 ? -ddx : ddx) <= (ddy < 0 ? -ddy : ddy);
    const std::int64_t major_delta = along_rows_ ? ddy : ddx;
    shift_slope_ = major_delta == 0 ? 0.0
                                    : double(along_rows_ ? ddx : ddy) / double(major_delta);
    shift_anchor_ = int(along_rows_ ? my : mx);
    lines_ = std::max(1, along_rows_ ? height : width);
    minor_size_ = std::max(1, along_rows_ ? width : height);
    const auto drift = [this](int m) {
        return int(std::floor(double(m - shift_anchor_) * shift_slope_));
    };
    // The drift is monotonic in the line: its extremes lie at the ends.
    const int first = drift(0);
    const int last = drift(lines_ - 1);
    shift_low_ = std::min(first, last);
    shift_high_ = std::max(first, last);
    shift_rising_ = last >= first;
    if (shift_ != nullptr) {
        for (int m = 0; m < lines_; ++m)
            shift_[m] = drift(m);
        // Lines per drift value, then summed: the lines whose drift is at most each value.
        const int values = shift_high_ - shift_low_;
        std::fill(shift_counts_, shift_counts_ + values, 0);
        for (int m = 0; m < lines_; ++m)
            if (shift_[m] < shift_high_)
                ++shift_counts_[shift_[m] - shift_low_];
        for (int v = 1; v < values; ++v)
            shift_counts_[v] += shift_counts_[v - 1];
    }
    band_low_ = -shift_high_;
    band_span_ = minor_size_ + shift_high_ - shift_low_;
    // Bands several times wider than the most a ray's coordinate drifts, so a ray reaches two
    // at the most and walks its first steps again seldom; one band when the rays fan out.
    const double widest = double(band_span_);
    const double wanted = std::max(double(band_width), 4.0 * std::ceil(drift_bound()));
    bands_ = !(wanted < widest) ? 1 : std::max(1, std::min(max_bands, int(widest / wanted)));
}

template <class C_Image>
double HighlightFilter<C_Image>::drift_bound() const
{
    // A ray's band coordinate changes along it by its slope less the middle ray's, times the
    // lines it crosses: the lines from the far point through the image's corners have the
    // extreme slopes.
    const int width = work_.width;
    const int height = work_.height;
    const int corners[4][2] = {{0, 0}, {width - 1, 0}, {0, height - 1}, {width - 1, height - 1}};
    double most = 0.0;
    for (const auto& corner : corners) {
        const std::int64_t ddx = std::int64_t(corner[0]) - direction_.far_x;
        const std::int64_t ddy = std::int64_t(corner[1]) - direction_.far_y;
        const std::int64_t major_delta = along_rows_ ? ddy : ddx;
        const std::int64_t minor_delta = along_rows_ ? ddx : ddy;
        if (major_delta == 0)
            return 1e300;
        const double slope = double(minor_delta) / double(major_delta);
        most = std::max(most, std::fabs(slope - shift_slope_));
    }
    // The far point level with the image's lines: the slopes change sign across the image.
    const std::int64_t far_major = along_rows_ ? direction_.far_y : direction_.far_x;
    const int lines = along_rows_ ? height : width;
    if (far_major >= 0 && far_major < lines)
        return 1e300;
    return most * lines + 1.0;
}

template <class C_Image>
typename HighlightFilter<C_Image>::RayPlan
HighlightFilter<C_Image>::plan_ray(const StreakRay& ray) const
{
    const StreakSpan span = streak_inside_span(ray);
    RayPlan plan{span.first, span.end, 0, -1};
    if (span.end <= span.first)
        return plan;
    // Along the ray the band coordinate of its cells follows a straight line, d, to within a
    // pixel or two: for a ray stepping the bands' way a cell's coordinate is t0 - floor(u) (t0
    // the ray's minor coordinate t truncated, u the drift, both formed as the pass forms them),
    // which is floor(t - u) or one more, and the second cell one further; for a ray stepping
    // across them the drift is read at the cell's truncated coordinate, so three either side
    // cover it. A step less than a pixel before the first cell (t in (-1, 0)) truncates to
    // it as t = 0 does, so there the cells go by max(t, 0) - u: the bound below still holds
    // (max(t, 0) >= t), and the bound above, for a ray stepping the bands' way, is taken from
    // max(t, 0) - u, whose greatest value lies at one end of the ray (the greater of two
    // straight lines). The small allowance covers the rounding of t and u.
    const bool same = ray.row_steps == along_rows_;
    // d at a step, for the bound below and for the one above.
    struct Line {
        double below;
        double above;
    };
    const auto d = [&](int step) {
        const int major = ray.major_of(step);
        const double t = ray.step_minor(step);
        if (!same) {
            const double across = double(major) - (t - shift_anchor_) * shift_slope_;
            return Line{across, across};
        }
        const double drift = double(major - shift_anchor_) * shift_slope_;
        return Line{t - drift, std::max(t, 0.0) - drift};
    };
    const Line d0 = d(span.first);
    const Line d1 = d(span.end - 1);
    const double allowance = 1e-6;
    const double low = std::floor(std::min(d0.below, d1.below) - allowance) - (same ? 0.0 : 3.0);
    const double high = std::floor(std::max(d0.above, d1.above) + allowance) + (same ? 2.0 : 3.0);
    // Within the band coordinates (every cell's lies there).
    const double first = band_low_;
    const double last = double(band_low_) + band_span_ - 1;
    plan.low = int(std::min(std::max(low, first), last));
    plan.high = int(std::min(std::max(high, first), last));
    return plan;
}

template <class C_Image>
void HighlightFilter<C_Image>::band_lines(int from, int to, int& first, int& end) const
{
    const int low = 1 - to;
    const int high = minor_size_ - 1 - from;
    const int count = std::max(0, lines_shifted_at_most(high) - lines_shifted_at_most(low - 1));
    first = shift_rising_ ? lines_shifted_at_most(low - 1) : lines_ - lines_shifted_at_most(high);
    end = first + count;
}

template <class C_Image>
void HighlightFilter<C_Image>::lines_crossing(int i, int from, int to, int& first,
                                              int& end) const
{
    const int low = i + 1 - to;
    const int high = i - from;
    const int count = std::max(0, lines_shifted_at_most(high) - lines_shifted_at_most(low - 1));
    first = shift_rising_ ? lines_shifted_at_most(low - 1) : lines_ - lines_shifted_at_most(high);
    end = first + count;
}

template <class C_Image>
void HighlightFilter<C_Image>::measure_bands(int& most_lines, std::int64_t& most_cells) const
{
    most_lines = 0;
    most_cells = 0;
    for (int band = 0; band < bands_; ++band) {
        const int from = band_edge(band);
        const int to = band_edge(band + 1);
        int first = 0;
        int end = 0;
        band_lines(from, to, first, end);
        most_lines = std::max(most_lines, end - first);
        most_cells = std::max(most_cells,
                              std::int64_t(end - first) * std::min(to - from, minor_size_));
    }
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
    // The band slots may hold as many cells as the frame has pixels: a frame whose cells no
    // block could address is refused before the drift tables, as long as the frame, are taken.
    if (std::uint64_t(width) * std::uint64_t(height) >
        QuorvaneHost::max_allocation_bytes / sizeof(Cell))
        return host.status_out_of_memory();

    const int most_lines = std::max(width, height);
    HostBuffer<int> shift(host, most_lines);
    HostBuffer<int> shift_counts(host, most_lines);
    if (!shift || !shift_counts)
        return host.status_out_of_memory();
    // The plans and bands of the largest direction.
    shift_ = shift.data();
    shift_counts_ = shift_counts.data();
    std::int64_t steps = 0;
    std::int64_t most_rays = 0;
    std::int64_t most_groups = 0;
    std::int64_t most_bands = 0;
    int slot_lines = 0;
    std::int64_t slot_cells = 0;
    for (int i = 0; i < settings_.streak_count; ++i) {
        set_direction(i);
        steps += direction_steps();
        most_rays = std::max<std::int64_t>(most_rays, side_first_ray_[4]);
        most_groups = std::max<std::int64_t>(most_groups, side_first_group_[4]);
        most_bands = std::max<std::int64_t>(most_bands, bands_);
        int lines = 0;
        std::int64_t cells = 0;
        measure_bands(lines, cells);
        slot_lines = std::max(slot_lines, lines);
        slot_cells = std::max(slot_cells, cells);
    }
    shift_ = nullptr;
    shift_counts_ = nullptr;
    // A slot for every worker that can draw a band, but the slots' cells no more than an
    // accumulation image of the frame would hold (one slot at the least): a band waits for a
    // slot otherwise, which changes when it is drawn, never what it adds.
    int workers = 1;
    host.thread_count(&workers, 0);
    int slots = int(std::max<std::int64_t>(1, std::min<std::int64_t>(workers, most_bands)));
    const std::int64_t frame_cells = std::int64_t(width) * height;
    while (slots > 1 && slots * slot_cells > frame_cells)
        --slots;
    HostBuffer<RayPlan> rays(host, most_rays);
    HostBuffer<GroupPlan> groups(host, most_groups);
    HostBuffer<int> band_order(host, most_bands);
    HostBuffer<std::int64_t> band_steps(host, most_bands);
    HostBuffer<std::ptrdiff_t> line_starts(host, std::int64_t(slots) * slot_lines);
    HostBuffer<Cell> cells(host, std::int64_t(slots) * slot_cells);
    if ((most_rays > 0 && (!rays || !groups)) ||
        (most_bands > 0 && (!band_order || !band_steps)) || (slot_lines > 0 && !line_starts) ||
        (slot_cells > 0 && !cells))
        return host.status_out_of_memory();
    progress_.start(steps);
    sum_ = streaks_;
    sum_.x = work_.x;
    sum_.y = work_.y;
    sum_.premultiplied = true;
    shift_ = shift.data();
    shift_counts_ = shift_counts.data();
    rays_ = rays.data();
    groups_ = groups.data();
    band_order_ = band_order.data();
    band_steps_ = band_steps.data();
    slots_ = slots;
    slot_lines_ = slot_lines;
    slot_cells_ = slot_cells;
    line_starts_ = line_starts.data();
    cells_ = cells.data();

    // B is not cleared here: each band stores its first sums into B.
    int status = ok;
    if (settings_.streak_count <= 0)
        status = clear_image(host, sum_, pass, passes);  // no direction: no streak
    if (status == ok)
        status = draw_directions();
    sum_ = C_Image{};
    shift_ = nullptr;
    shift_counts_ = nullptr;
    rays_ = nullptr;
    groups_ = nullptr;
    band_order_ = nullptr;
    band_steps_ = nullptr;
    line_starts_ = nullptr;
    cells_ = nullptr;
    return status;
}

template <class C_Image>
int HighlightFilter<C_Image>::draw_directions()
{
    const int ok = this->host().status_ok();
    for (int i = 0; i < settings_.streak_count; ++i) {
        set_direction(i);
        first_direction_ = i == 0;
        int status = iterate_chunks(*this, plan_chunks_, &HighlightFilter::plan_chunk);
        if (status == ok) {
            order_bands();
            next_band_.store(0, std::memory_order_relaxed);
            status = iterate_chunks(*this, std::min(slots_, bands_), &HighlightFilter::band_chunk);
        }
        if (status != ok)
            return status;
    }
    return ok;
}

template <class C_Image>
void HighlightFilter<C_Image>::order_bands()
{
    std::fill(band_steps_, band_steps_ + bands_, std::int64_t(0));
    for (int g = 0; g < side_first_group_[4]; ++g) {
        const GroupPlan& group = groups_[g];
        if (group.low <= group.high)
            band_steps_[band_of(group.low)] += group.steps;
    }
    for (int band = 0; band < bands_; ++band)
        band_order_[band] = band;
    std::stable_sort(band_order_, band_order_ + bands_, [this](int a, int b) {
        return band_steps_[a] > band_steps_[b];
    });
}

template <class C_Image>
int HighlightFilter<C_Image>::plan_chunk(int thread_index, int, int threadID)
{
    int side = 0;
    while (side < 3 && thread_index >= side_first_chunk_[side + 1])
        ++side;
    const int side_groups = side_first_group_[side + 1] - side_first_group_[side];
    const int first_group = (thread_index - side_first_chunk_[side]) * plan_groups;
    const int end_group = std::min(first_group + plan_groups, side_groups);
    const int rays = side_first_ray_[side + 1] - side_first_ray_[side];
    for (int g = first_group; g < end_group; ++g) {
        GroupPlan& group = groups_[side_first_group_[side] + g];
        group.low = INT_MAX;
        group.high = INT_MIN;
        group.steps = 0;
        const int first = g * ray_group;  // 0-based in the side
        const int count = std::min(ray_group, rays - first);
        for (int j = 0; j < count; ++j) {
            RayPlan& plan = rays_[side_first_ray_[side] + first + j];
            plan = plan_ray(side_ray(side, first + j + 1));
            if (plan.first < plan.end) {
                group.low = std::min(group.low, plan.low);
                group.high = std::max(group.high, plan.high);
                group.steps += plan.end - plan.first;
            }
        }
    }
    return report_progress(threadID);
}

template <class C_Image>
int HighlightFilter<C_Image>::band_chunk(int thread_index, int, int threadID)
{
    const int ok = this->host().status_ok();
    std::ptrdiff_t* line_start = line_starts_ + std::int64_t(thread_index) * slot_lines_;
    Cell* cells = cells_ + std::int64_t(thread_index) * slot_cells_;
    for (;;) {
        const int next = next_band_.fetch_add(1, std::memory_order_relaxed);
        if (next >= bands_)
            return ok;
        const int status = draw_band(band_order_[next], line_start, cells, threadID);
        if (status != ok)
            return status;
    }
}

template <class C_Image>
int HighlightFilter<C_Image>::draw_band(int band, std::ptrdiff_t* line_start, Cell* cells,
                                        int threadID)
{
    const int ok = this->host().status_ok();
    BandCells span{band_edge(band), band_edge(band + 1), 0, 0, line_start, cells};
    band_lines(span.from, span.to, span.first_line, span.end_line);
    // The band's cells line by line, emptied.
    std::ptrdiff_t used = 0;
    for (int m = span.first_line; m < span.end_line; ++m) {
        const int low = std::max(0, span.from + shift_[m]);
        const int high = std::min(minor_size_, span.to + shift_[m]);
        line_start[m - span.first_line] = used - low;
        used += std::max(0, high - low);
    }
    std::memset(static_cast<void*>(cells), 0, std::size_t(used) * sizeof(Cell));
    WalkedRay walked[ray_group];
    for (int side = 0; side < 4; ++side) {
        const int rays = side_first_ray_[side + 1] - side_first_ray_[side];
        for (int g = side_first_group_[side]; g < side_first_group_[side + 1]; ++g) {
            const GroupPlan& group = groups_[g];
            if (group.high < span.from || group.low >= span.to)
                continue;
            const int first = (g - side_first_group_[side]) * ray_group;
            const int count = std::min(ray_group, rays - first);
            int n = 0;
            for (int j = 0; j < count; ++j) {
                const RayPlan& plan = rays_[side_first_ray_[side] + first + j];
                if (plan.first >= plan.end || plan.high < span.from || plan.low >= span.to)
                    continue;
                WalkedRay& w = walked[n++];
                w.ray = side_ray(side, first + j + 1);
                w.begin = plan.first;
                w.end = plan.end;
                w.checked = plan.low < span.from || plan.high >= span.to;
                w.value = Carried{0.0, 0.0, 0.0, 0.0};
            }
            walk_rays(walked, n, span);
        }
        const int status = report_progress(threadID);
        if (status != ok)
            return status;
    }
    normalize(span);
    return report_progress(threadID);
}

template <class C_Image>
void HighlightFilter<C_Image>::walk_rays(WalkedRay* rays, int count, const BandCells& band) const
{
#if QV_WIDE_CHANNEL_QUAD
    if (wide_) {
        walk_rays_wide(rays, count, band);
        return;
    }
#endif
    walk_rays_with<ChannelQuad>(rays, count, band);
}

#if QV_WIDE_CHANNEL_QUAD
template <class C_Image>
__attribute__((target("avx2"))) void
HighlightFilter<C_Image>::walk_rays_wide(WalkedRay* rays, int count, const BandCells& band) const
{
    walk_rays_with<WideChannelQuad>(rays, count, band);
}
#endif

template <class C_Image>
template <class Quad>
QV_QUAD_INLINE void HighlightFilter<C_Image>::walk_rays_with(WalkedRay* rays, int count,
                                                             const BandCells& band) const
{
    // A plain loop rather than lambdas: a lambda would not take the AVX2 build of the function
    // it sits in.
    int done = 0;
    while (done < count) {
        const StreakRay& lead = rays[done].ray;
        int n = 1;
        bool checked = rays[done].checked;
        while (done + n < count && rays[done + n].ray.row_steps == lead.row_steps &&
               rays[done + n].ray.major_start == lead.major_start &&
               rays[done + n].ray.major_step == lead.major_step) {
            checked = checked || rays[done + n].checked;
            ++n;
        }
        WalkedRay* run = rays + done;
        const bool same = lead.row_steps == along_rows_;
        if (lead.row_steps) {
            if (same)
                checked ? walk_group<Quad, true, true, true>(run, n, band)
                        : walk_group<Quad, true, true, false>(run, n, band);
            else
                checked ? walk_group<Quad, true, false, true>(run, n, band)
                        : walk_group<Quad, true, false, false>(run, n, band);
        } else {
            if (same)
                checked ? walk_group<Quad, false, true, true>(run, n, band)
                        : walk_group<Quad, false, true, false>(run, n, band);
            else
                checked ? walk_group<Quad, false, false, true>(run, n, band)
                        : walk_group<Quad, false, false, false>(run, n, band);
        }
        done += n;
    }
}

template <class C_Image>
QV_QUAD_INLINE void HighlightFilter<C_Image>::place_run(RunPositions& run, int count, int major)
{
    const double line = major;
    int most = INT_MIN;
    bool rising = true;
    bool falling = true;
#if QV_DOUBLE_LANES
    const DoubleLanes lines = {line, line, line, line};
    const DoubleLanes ones = {1.0, 1.0, 1.0, 1.0};
    const DoubleLanes zeros = {0.0, 0.0, 0.0, 0.0};
    const IntLanes one = {1, 1, 1, 1};
    IntLanes greatest = {INT_MIN, INT_MIN, INT_MIN, INT_MIN};
    IntLanes before = {0, 0, 0, 0};
    IntLanes off_up = {0, 0, 0, 0};  // other than 0 where a step is not +1
    IntLanes off_down = {0, 0, 0, 0};
    for (int j = 0; j < count; j += double_lane_count) {
        DoubleLanes origin;
        DoubleLanes anchor;
        DoubleLanes slope;
        std::memcpy(&origin, run.origin + j, sizeof origin);
        std::memcpy(&anchor, run.anchor + j, sizeof anchor);
        std::memcpy(&slope, run.slope + j, sizeof slope);
        const DoubleLanes t = origin + (lines - anchor) * slope;
        const IntLanes t0 = __builtin_convertvector(t, IntLanes);
        const DoubleLanes fraction = t - __builtin_convertvector(t0, DoubleLanes);
        const DoubleLanes f = fraction > zeros ? fraction : zeros;
        const DoubleLanes g = ones - f;
        const FloatLanes f_weight = __builtin_convertvector(f, FloatLanes);
        const FloatLanes g_weight = __builtin_convertvector(g, FloatLanes);
        std::memcpy(run.f + j, &f, sizeof f);
        std::memcpy(run.g + j, &g, sizeof g);
        std::memcpy(run.f_weight + j, &f_weight, sizeof f_weight);
        std::memcpy(run.g_weight + j, &g_weight, sizeof g_weight);
        std::memcpy(run.t0 + j, &t0, sizeof t0);
        // Each ray's t0 less the one before it, for rays 1 .. count - 1. Lanes past the last
        // ray place 0, below the t0 of any ray stepping inside the image.
        const IntLanes compared = run.compared[j / double_lane_count];
        const IntLanes step = t0 - __builtin_shuffle(before, t0, IntLanes{3, 4, 5, 6});
        off_up |= (step - one) & compared;
        off_down |= (step + one) & compared;
        greatest = t0 > greatest ? t0 : greatest;
        before = t0;
    }
    for (int k = 0; k < double_lane_count; ++k) {
        most = std::max(most, greatest[k]);
        rising = rising && off_up[k] == 0;
        falling = falling && off_down[k] == 0;
    }
#else
    for (int j = 0; j < count; ++j) {
        const double t = run.origin[j] + (line - run.anchor[j]) * run.slope[j];
        run.t0[j] = static_cast<int>(t);
        run.f[j] = std::max(0.0, t - run.t0[j]);
        run.g[j] = 1.0 - run.f[j];
        run.f_weight[j] = static_cast<float>(run.f[j]);
        run.g_weight[j] = static_cast<float>(run.g[j]);
        most = std::max(most, run.t0[j]);
        if (j > 0) {
            rising = rising && run.t0[j] - run.t0[j - 1] == 1;
            falling = falling && run.t0[j] - run.t0[j - 1] == -1;
        }
    }
#endif
    run.most = most;
    run.apart_rising = rising;
    run.apart_falling = falling && count > 1;
}

template <class C_Image>
template <class Quad, bool RowSteps, bool SameAxis, bool Checked>
QV_QUAD_INLINE void HighlightFilter<C_Image>::walk_group(WalkedRay* rays, int count,
                                                         const BandCells& band) const
{
    const double w = RowSteps ? direction_.weight_row : direction_.weight_column;
    const double k = RowSteps ? direction_.keep_row : direction_.keep_column;
    // Along the minor axis: the next pixel of a row step is one pixel on, of a column step one
    // row on.
    const std::ptrdiff_t pixel_stride =
        RowSteps ? std::ptrdiff_t(sizeof(WorkPixel)) : work_.row_bytes;
    const unsigned band_width_cells = unsigned(band.to - band.from);
    const int minor_size = rays[0].ray.minor_size;
    // Steps some ray takes, and those every ray takes.
    int begin = INT_MAX;
    int end = INT_MIN;
    int all_begin = INT_MIN;
    int all_end = INT_MAX;
    RunPositions run;
    for (int j = 0; j < count; ++j) {
        begin = std::min(begin, rays[j].begin);
        end = std::max(end, rays[j].end);
        all_begin = std::max(all_begin, rays[j].begin);
        all_end = std::min(all_end, rays[j].end);
        run.origin[j] = rays[j].ray.minor_origin;
        run.anchor[j] = static_cast<double>(rays[j].ray.major_anchor);
        run.slope[j] = rays[j].ray.slope;
    }
    // Lanes past the last ray place 0, which no ray reads.
    for (int j = count; j < ray_group && j % 4 != 0; ++j) {
        run.origin[j] = 0.0;
        run.anchor[j] = 0.0;
        run.slope[j] = 0.0;
    }
#if QV_DOUBLE_LANES
    for (int j = 0; j < count; j += double_lane_count)
        for (int lane = 0; lane < double_lane_count; ++lane)
            run.compared[j / double_lane_count][lane] =
                j + lane >= 1 && j + lane < count ? -1 : 0;
#endif
    for (int s = begin; s < end; ++s) {
        // The rays share the step's row (or column), and so the start of its pixels and, for
        // rays stepping the bands' way, of its cells.
        const int major = rays[0].ray.major_of(s);
        if (s + fetch_distance < end)
            fetch_line<RowSteps>(rays, count, rays[0].ray.major_of(s + fetch_distance));
        const unsigned char* pixels =
            RowSteps ? reinterpret_cast<const unsigned char*>(work_.row(major))
                     : reinterpret_cast<const unsigned char*>(work_.data) +
                           std::ptrdiff_t(major) * std::ptrdiff_t(sizeof(WorkPixel));
        place_run(run, count, major);
        if constexpr (SameAxis) {
            // The rays of a side keep their order across the line, so the first and the last
            // say which way they run. A line without cells of the band takes halves only from
            // rays that may add outside it (checked), and adds none of them.
            Cell* line = major >= band.first_line && major < band.end_line
                             ? &band.at(major, 0)
                             : nullptr;
            const int line_shift = shift_[major];
            const bool rising = run.t0[count - 1] >= run.t0[0];
            const bool all = s >= all_begin && s < all_end;  // every ray steps here
            if (all && run.most < minor_size - 1 && (run.apart_rising || run.apart_falling)) {
                if (run.apart_rising)
                    walk_line_apart<Quad, true, Checked>(rays, count, run, pixels, pixel_stride,
                                                         line, line_shift, band, w, k);
                else
                    walk_line_apart<Quad, false, Checked>(rays, count, run, pixels,
                                                          pixel_stride, line, line_shift, band,
                                                          w, k);
            } else if (all && run.most < minor_size - 1) {
                if (rising)
                    walk_line_close<Quad, true, Checked, true, false>(
                        rays, count, s, run, pixels, pixel_stride, line, line_shift, band, w, k);
                else
                    walk_line_close<Quad, false, Checked, true, false>(
                        rays, count, s, run, pixels, pixel_stride, line, line_shift, band, w, k);
            } else {
                if (rising)
                    walk_line_close<Quad, true, Checked, false, true>(
                        rays, count, s, run, pixels, pixel_stride, line, line_shift, band, w, k);
                else
                    walk_line_close<Quad, false, Checked, false, true>(
                        rays, count, s, run, pixels, pixel_stride, line, line_shift, band, w, k);
            }
            continue;
        }
        // A ray stepping across the bands puts its two cells on two lines of the band: added
        // one by one.
        for (int j = 0; j < count; ++j) {
            WalkedRay& walked = rays[j];
            if (s < walked.begin || s >= walked.end)
                continue;
            const int t0 = run.t0[j];  // t lies in (-1, size): t0 in 0 .. size - 1
            const double f = run.f[j];
            const double g = run.g[j];
            const int t1 = t0 < minor_size - 1 ? t0 + 1 : t0;
            const WorkPixel& p0 =
                *reinterpret_cast<const WorkPixel*>(pixels + std::ptrdiff_t(t0) * pixel_stride);
            const WorkPixel& p1 =
                *reinterpret_cast<const WorkPixel*>(pixels + std::ptrdiff_t(t1) * pixel_stride);
            Quad value = Quad::load(walked.value);
            value = value + (Quad::widen_finite(p1) * f + Quad::widen_finite(p0) * g);
            const Quad splat = value * w;
            (value * k).store(walked.value);
            if (!Checked || !walked.checked ||
                unsigned(major - shift_[t0] - band.from) < band_width_cells)
                accumulate_cell(band.at(t0, major), splat * g, run.g_weight[j]);
            if (!Checked || !walked.checked ||
                unsigned(major - shift_[t1] - band.from) < band_width_cells)
                accumulate_cell(band.at(t1, major), splat * f, run.f_weight[j]);
        }
    }
}

template <class C_Image>
template <class Quad, bool Rising, bool Checked>
QV_QUAD_INLINE void HighlightFilter<C_Image>::walk_line_apart(
    WalkedRay* rays, int count, const RunPositions& run, const unsigned char* pixels,
    std::ptrdiff_t pixel_stride, Cell* line, int line_shift, const BandCells& band, double w,
    double k) const
{
    // Ray j reads pixels t0 and t0 + 1 and splats cells t0 and t0 + 1; rising, t0 + 1 is the
    // next ray's t0, falling the previous ray's. `carry` holds the last ray's half (and weight)
    // for the cell the next ray shares. Plain code rather than lambdas, which would not take
    // the AVX2 build of the function they sit in.
    const unsigned band_width_cells = unsigned(band.to - band.from);
    const int start = run.t0[0];
    const unsigned char* at = pixels + std::ptrdiff_t(start) * pixel_stride;
    Quad carry = Quad::zero();
    float carry_weight = 0.0f;
    // The cell the next addition goes to: rising the ray's first, falling its second.
    int cell = Rising ? start : start + 1;
    Quad near = Rising ? Quad::widen_finite(*reinterpret_cast<const WorkPixel*>(at))
                       : Quad::widen_finite(*reinterpret_cast<const WorkPixel*>(at + pixel_stride));
    for (int j = 0; j < count; ++j) {
        // Rising, `near` is the pixel at t0 and the new one t0 + 1; falling the other way.
        const Quad next = Rising
                              ? Quad::widen_finite(*reinterpret_cast<const WorkPixel*>(
                                    at + std::ptrdiff_t(j + 1) * pixel_stride))
                              : Quad::widen_finite(*reinterpret_cast<const WorkPixel*>(
                                    at - std::ptrdiff_t(j) * pixel_stride));
        const Quad s0 = Rising ? near : next;
        const Quad s1 = Rising ? next : near;
        const double f = run.f[j];
        const double g = run.g[j];
        const Quad value = Quad::load(rays[j].value) + (s1 * f + s0 * g);
        const Quad splat = value * w;
        (value * k).store(rays[j].value);
        const Quad here = Rising ? splat * g : splat * f;
        const float here_weight = Rising ? run.g_weight[j] : run.f_weight[j];
        if (!Checked || unsigned(cell - line_shift - band.from) < band_width_cells)
            accumulate_cell(line[cell], carry + here, carry_weight + here_weight);
        carry = Rising ? splat * f : splat * g;
        carry_weight = Rising ? run.f_weight[j] : run.g_weight[j];
        near = next;
        cell += Rising ? 1 : -1;
    }
    if (!Checked || unsigned(cell - line_shift - band.from) < band_width_cells)
        accumulate_cell(line[cell], carry, carry_weight);
}

template <class C_Image>
template <class Quad, bool Rising, bool Checked, bool AllStep, bool AtLast>
QV_QUAD_INLINE void HighlightFilter<C_Image>::walk_line_close(
    WalkedRay* rays, int count, int step, const RunPositions& run, const unsigned char* pixels,
    std::ptrdiff_t pixel_stride, Cell* line, int line_shift, const BandCells& band, double w,
    double k) const
{
    // The pair is cells low and low + 1 of the line: `near` the one the rays leave behind as
    // they move on (rising, low), `far` the other. s0 and s1 are the pixels at low and low + 1
    // (low again on the line's last pixel, whose second cell is itself). Plain code rather than
    // lambdas, which would not take the AVX2 build of the function they sit in.
    const unsigned band_width_cells = unsigned(band.to - band.from);
    const int last = rays[0].ray.minor_size - 1;
    const int on = Rising ? 1 : -1;
    int j = 0;
    if (!AllStep)
        while (j < count && (step < rays[j].begin || step >= rays[j].end))
            ++j;
    if (j == count)
        return;
    int low = run.t0[j];
    const unsigned char* at = pixels + std::ptrdiff_t(low) * pixel_stride;
    Quad s0 = Quad::widen_finite(*reinterpret_cast<const WorkPixel*>(at));
    Quad s1 = !AtLast || low < last
                  ? Quad::widen_finite(*reinterpret_cast<const WorkPixel*>(at + pixel_stride))
                  : s0;
    Quad near = Quad::zero();
    Quad far = Quad::zero();
    float near_weight = 0.0f;
    float far_weight = 0.0f;
    for (; j < count; ++j) {
        if (!AllStep && (step < rays[j].begin || step >= rays[j].end))
            continue;
        const int t0 = run.t0[j];
        if (t0 != low) {
            // The near cell is complete; the far one too unless the ray moved on by one.
            const int near_cell = Rising ? low : low + 1;
            const int far_cell = Rising ? low + 1 : low;
            if ((!Checked || unsigned(near_cell - line_shift - band.from) < band_width_cells) &&
                (!AtLast || near_cell <= last))
                accumulate_cell(line[near_cell], near, near_weight);
            at = pixels + std::ptrdiff_t(t0) * pixel_stride;
            if (t0 == low + on && (!AtLast || t0 < last)) {
                near = far;
                near_weight = far_weight;
                if (Rising) {
                    s0 = s1;
                    s1 = Quad::widen_finite(
                        *reinterpret_cast<const WorkPixel*>(at + pixel_stride));
                } else {
                    s1 = s0;
                    s0 = Quad::widen_finite(*reinterpret_cast<const WorkPixel*>(at));
                }
            } else {
                if ((!Checked ||
                     unsigned(far_cell - line_shift - band.from) < band_width_cells) &&
                    (!AtLast || far_cell <= last))
                    accumulate_cell(line[far_cell], far, far_weight);
                near = Quad::zero();
                near_weight = 0.0f;
                s0 = Quad::widen_finite(*reinterpret_cast<const WorkPixel*>(at));
                s1 = !AtLast || t0 < last
                         ? Quad::widen_finite(*reinterpret_cast<const WorkPixel*>(at + pixel_stride))
                         : s0;
            }
            far = Quad::zero();
            far_weight = 0.0f;
            low = t0;
        }
        const double f = run.f[j];
        const double g = run.g[j];
        const Quad value = Quad::load(rays[j].value) + (s1 * f + s0 * g);
        const Quad splat = value * w;
        (value * k).store(rays[j].value);
        // The first half's cell is low (rising: near), the second's low + 1, or low itself on
        // the line's last pixel.
        Quad& low_sum = Rising ? near : far;
        float& low_weight = Rising ? near_weight : far_weight;
        Quad& high_sum = Rising ? far : near;
        float& high_weight = Rising ? far_weight : near_weight;
        low_sum = low_sum + splat * g;
        low_weight = low_weight + run.g_weight[j];
        if (!AtLast || t0 < last) {
            high_sum = high_sum + splat * f;
            high_weight = high_weight + run.f_weight[j];
        } else {
            low_sum = low_sum + splat * f;
            low_weight = low_weight + run.f_weight[j];
        }
    }
    const int near_cell = Rising ? low : low + 1;
    const int far_cell = Rising ? low + 1 : low;
    if ((!Checked || unsigned(near_cell - line_shift - band.from) < band_width_cells) &&
        (!AtLast || near_cell <= last))
        accumulate_cell(line[near_cell], near, near_weight);
    if ((!Checked || unsigned(far_cell - line_shift - band.from) < band_width_cells) &&
        (!AtLast || far_cell <= last))
        accumulate_cell(line[far_cell], far, far_weight);
}

template <class C_Image>
template <bool RowSteps>
QV_QUAD_INLINE void HighlightFilter<C_Image>::fetch_line(const WalkedRay* rays, int count,
                                                         int major) const
{
    const double a = rays[0].ray.minor_at(major);
    const double b = rays[count - 1].ray.minor_at(major);
    // The group's pixels on that line, one past them included, within the image.
    const int size = rays[0].ray.minor_size;
    const double low_t = a < b ? a : b;
    const double high_t = (a < b ? b : a) + 1.0;
    const int low = low_t < 0 ? 0 : (low_t >= size ? size - 1 : int(low_t));
    const int high = high_t < 0 ? 0 : (high_t >= size ? size - 1 : int(high_t));
    if (high - low > 2 * ray_group)
        return;  // rays fanning out from a far point close by: no run of pixels to fetch
    if (RowSteps) {
        // Every line from the one holding the first byte to the one holding the last.
        constexpr std::uintptr_t line = 64;
        const auto fetch = [](const void* first, const void* last) {
            const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(last);
            for (std::uintptr_t at = reinterpret_cast<std::uintptr_t>(first) & ~(line - 1);
                 at <= end; at += line)
                prefetch_line(reinterpret_cast<const void*>(at));
        };
        fetch(&work_.pixel(low, major), &work_.pixel(high, major).a);
    } else {
        for (int i = low; i <= high; ++i)
            prefetch_line(&work_.pixel(major, i));
    }
}

template <class C_Image>
void HighlightFilter<C_Image>::normalize(const BandCells& band) const
{
#if QV_WIDE_CHANNEL_QUAD
    if (wide_) {
        normalize_wide(band);
        return;
    }
#endif
    normalize_with<ChannelQuad>(band);
}

#if QV_WIDE_CHANNEL_QUAD
template <class C_Image>
__attribute__((target("avx2"))) void
HighlightFilter<C_Image>::normalize_wide(const BandCells& band) const
{
    normalize_with<WideChannelQuad>(band);
}
#endif

template <class C_Image>
template <class Quad>
QV_QUAD_INLINE void HighlightFilter<C_Image>::normalize_with(const BandCells& band) const
{
    if (along_rows_) {
        for (int y = band.first_line; y < band.end_line; ++y) {
            const int x0 = std::max(0, band.from + shift_[y]);
            const int x1 = std::min(minor_size_, band.to + shift_[y]);
            if (first_direction_)
                normalize_row<Quad, true, true>(band, y, x0, x1);
            else
                normalize_row<Quad, true, false>(band, y, x0, x1);
        }
        return;
    }
    // Rows y of the band: those of its lines' cells.
    const int top = std::max(0, band.from + shift_low_);
    const int bottom = std::min(minor_size_, band.to + shift_high_);
    for (int y = top; y < bottom; ++y) {
        int x0 = 0;
        int x1 = 0;
        lines_crossing(y, band.from, band.to, x0, x1);
        if (first_direction_)
            normalize_row<Quad, false, true>(band, y, x0, x1);
        else
            normalize_row<Quad, false, false>(band, y, x0, x1);
    }
}

template <class C_Image>
template <class Quad, bool AlongRows, bool First>
QV_QUAD_INLINE void HighlightFilter<C_Image>::normalize_row(const BandCells& band, int y, int x0,
                                                            int x1) const
{
    WorkPixel* sums = sum_.row(y);
    for (int x = x0; x < x1; ++x) {
        const Cell& cell = AlongRows ? band.at(y, x) : band.at(x, y);
        WorkPixel& target = sums[x];
        // B starts at 0: the first direction adds to 0 without reading B.
        if (cell.weight != 0.0f) {
            const double scale = 1.0 / static_cast<double>(cell.weight);
            const Quad sum = First ? Quad::zero() : Quad::widen(target);
            (sum + Quad::widen(cell) * scale).narrow(target);
        } else if (First) {
            target = WorkPixel{};
        }
    }
}
