#pragma once
// VolumetricsStraightFilter: the ray pass of the volumetric light in its "straight" mode.
//
// Turns the float work image (the selection-weighted light) into shafts streaming away from the
// origin, in place. One ray goes from the origin to every pixel of the image border; along it a
// running sum of the image decays by the factor k per pixel step (volumetrics_rays.h) and is
// deposited at every position the ray passes, split between the two pixels that straddle it.
// After all rays every pixel is divided by the weight deposited on it.
//
// Coordinates are pixel indices of the image (column 0 left, row 0 top); the origin (ox, oy) is
// relative to the image's top-left pixel, kept in 64-bit integers, and may lie anywhere.
//
// Sides and their end pixels, i = 1, 2, ... (clockwise from (1, 0), so with W, H >= 2 every
// border pixel ends exactly one ray when all four sides run):
//   side 0 top     (i, 0)             i up to W - 1   traced only when oy >= 0
//   side 1 right   (W - 1, i)         i up to H - 1   traced only when ox < W
//   side 2 bottom  (W - 1 - i, H - 1) i up to W - 1   traced only when oy < H
//   side 3 left    (0, H - 1 - i)     i up to H - 1   traced only when ox >= 0
// A side facing away from an origin outside the image is skipped whole. A side whose preceding
// side is skipped also runs i = 0, the corner that side's last ray would have reached (see the
// mended faults).
//
// One ray to E = (ex, ey), with dx = ex - ox, dy = ey - oy from the unclamped origin and the
// start (sx, sy) = the origin clamped into the image:
//   - steep (|dx| <= |dy|, ties included): one row per step from row sy to row ey, at column
//     p = ex + double((y - ey) dx) x (1 / dy) (the product in integers, the reciprocal in double);
//   - shallow: one column per step from column sx to column ex, at row
//     p = oy + double((x - ox) dy) x (1 / dx);
//   - E the origin itself: one steep step at p = ex.
// Every step first multiplies the five running sums (R, G, B, A in double, and the weight sum) by
// k; a position with p outside [0, extent of the minor axis) deposits nothing. Else i = floor(p),
// f = p - i, g = 1 - f, P0 the pixel at i, P1 the one at i + 1 (P0 again at the last index):
// S_c += P1.c f, then S_c += P0.c g; S_W += single(f), then S_W += single(g); and the sums go,
// value times g and weight single(S_W g), into P0's cell, then value times f and weight
// single(S_W f) into P1's (imaging/accumulation.h's weighted split).
//
// Normalisation: each pixel becomes its cell's R, G, B, A times 1 / weight (the reciprocal in
// double), or 0 where no ray deposited; every pixel of the image is overwritten.
//
// Sides, border pixels and the corner rule are the fan's (RayFan, imaging/ray_fan.h); the pixels
// under a step are read through RaySource, so a value that is not finite counts as 0 and cannot
// run along every ray through it.
//
// Memory, progress and normalisation: RayPass (imaging/ray_pass.h). The four sides' deposits
// reach every cell in the shared side accumulation's order (imaging/accumulation.h): side 0,
// side 2 (on rows py, py + 1 of the clamped origin summed apart from 0 in a strip, added after
// the side), side 1, side 3 (columns px, px + 1 likewise); within a side in ray order, along a
// ray in step order. A ray's state between two steps is small (the sums and the step), which
// lets this pass keep that order without the accumulation's records. On one worker the rays run
// straight through, in order. On several, sides 0 and 2 run together, then sides 1 and 3: the
// image is cut into bands of whole rows or whole columns (whichever lets the busiest line weigh
// less: the rays of an origin on the top row all lie along it), of about equal work. A first
// iterate walks every ray of the two sides once for its sums and notes the state it enters each
// band of its deposits with; a second gives each band to one task, which walks every ray of the
// first side, then of the second, in order over the steps that deposit into the band, from that
// state, adding only the halves of each splat whose cell lies in the band, and then adds the
// second side's strip cells of the band into the image. The lines of a
// straight ray's cells move one way, by at most one per step, so its steps into a band form one
// run, and no other task adds to the band's cells: the side's result is that of the sequential
// loop, bit for bit, whatever the host's thread count, with no lock and no float added
// atomically. The progress count is shared by all chunks and exact: one unit per ray (in the
// first iterate on several workers), then one per normalised row, after the clear's three
// rows-worth of units (pass 3 x pass of 3 x passes), within 2W + 3H units of the window (pass,
// passes).
//
// Where a plain reading of the pass would go wrong, and what this file does instead:
//   - The accumulation image's byte count (W x H x 20) is formed in 64 bits; a frame the host
//     cannot hold gives the out-of-memory status, never a short block.
//   - A frame of width or height 0 (or a view without pixels) succeeds at once and touches
//     nothing.
//   - The ray products are 64-bit integers, so origins a billion pixels outside neither overflow
//     nor hang (a ray still has at most max(W, H) steps).
//   - Every position is tested in double before its conversion to int, so no index leaves the
//     image.
//   - A position a rounding hair below the first row or column (edge_tolerance) lies on it: the
//     shallow rays' last positions are formed through a reciprocal and come out a few units of
//     the last place off, and a far origin's end pixels on the top row or left column stayed
//     black.
//   - For an origin beyond a side, the corner that side's last ray ends at was reached by no ray
//     (the rays passing by miss it), so it stayed black in a uniform light; the next side, when
//     it runs, takes a ray to it first. The ray from such an origin reaches the image on that
//     corner's line, so it adds that corner and nothing another ray would not.
//
// Statuses: status_ok; status_out_of_memory (accumulation image, strips, or the bands' rays and
// entries: the work image is then unchanged); the first failing progress status (an abort during
// the clear or the rays leaves the work image unchanged; during the normalisation, the rows done
// so far are replaced).

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "imaging/accumulation.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"
#include "imaging/ray_fan.h"
#include "imaging/ray_pass.h"
#include "volumetrics_ofx/volumetrics_rays.h"

// One ray of the straight pass, ready to walk.
struct StraightRay {
    bool steep = true;
    int major_start = 0;   // first row (steep) or column (shallow), inside the image
    int major_step = 1;    // +1 or -1
    int steps = 1;         // positions, 1 .. max(W, H)
    // Minor position at major index m: anchor + double((m - major_anchor) x delta) x inverse.
    double anchor = 0.0;
    std::int64_t major_anchor = 0;
    std::int64_t delta = 0;
    double inverse = 0.0;
};

template <class C_Image>
class VolumetricsStraightFilter : public RayPass<VolumetricsStraightFilter<C_Image>, C_Image> {
    using Base = RayPass<VolumetricsStraightFilter, C_Image>;
    friend Base;

public:
    using WorkPixel = typename C_Image::pixel_type;
    using Cell = AccumPixelOf<WorkPixel>;

    VolumetricsStraightFilter(QuorvaneHost& host, C_Image image,
                              const VolumetricsRaySettings& settings)
        : VolumetricsStraightFilter(host, image, std::int64_t(settings.origin_x) - image.x,
                                    std::int64_t(settings.origin_y) - image.y,
                                    settings.ray_length)
    {
    }

    int render(int pass, int passes) override { return this->render_rays(pass, passes); }

    // The decay factor k per step.
    double decay() const { return decay_; }

    // Ray 1 .. ray_count of side `side`: to the fan's border pixel of that ray (the corner first
    // when the side runs it).
    StraightRay side_ray(int side, int ray) const;
    // The maths of one ray: the running sums and their deposits into `sink`, which takes
    // splat(x, y, x2, y2, value, f, w) (imaging/accumulation.h). Knows nothing of tasks or
    // progress.
    template <class Sink>
    void trace_ray(const StraightRay& ray, Sink& sink) const;

    // The rays of the four sides into the cleared accumulation image, in bands (see the top).
    int trace_sides();

private:
    VolumetricsStraightFilter(QuorvaneHost& host, C_Image image, std::int64_t origin_x,
                              std::int64_t origin_y, double ray_length)
        : Base(host, image, image, clamp_into(origin_x, image.width),
               clamp_into(origin_y, image.height)),
          fan_(image.width, image.height, origin_x, origin_y), origin_x_(origin_x),
          origin_y_(origin_y),
          decay_(straight_ray_decay(ray_reach(ray_length, image.width, image.height))),
          edge_tolerance_(edge_tolerance(origin_x, origin_y, image.width, image.height))
    {
    }

    // Bands a worker at least, so bands of unequal work even out; and at most in all, which
    // bounds the band entries (rays x bands) of frames with many workers.
    static constexpr int bands_per_worker = 4;
    static constexpr int max_bands = 128;

    // A ray's running sums before step `step` (0 .. steps): where a walk starts or resumes.
    struct RayState {
        ChannelQuad sums;  // R, G, B, A
        double weight = 0.0;
        int step = 0;
    };

    // The cells of one step: deposits is false for a position outside the image (the cells are
    // then meaningless).
    struct StepCells {
        bool deposits;
        int x0, y0, x1, y1;
        double f;
    };
    StepCells step_cells(const StraightRay& ray, int m) const;

    // Walks `ray` on from state.step: before(cells) sees each step with the sums still as they
    // were before it, and ends the walk when it returns false; then the sums decay and take the
    // step's pixels, and after(cells) sees them.
    template <class Before, class After>
    void walk_steps(const StraightRay& ray, RayState& state, Before&& before,
                    After&& after) const;

    // A ray of the side being run: its geometry and the bands its deposits touch (none when
    // first > last), the state it enters each of them with at entries_[index x bands + band].
    struct BandRay {
        StraightRay ray;
        int first;
        int last;
    };

    // The two sides being run (0 then 2, or 1 then 3), one after the other within each band:
    // their targets, their rays (the first side's 0 .. ends[0] - 1, the second's on to ends[1]),
    // the strip the second side fills, added into the image once it is done, and the bands, each
    // a run of lines (rows, or columns when `columns`) from edges[b] to edges[b + 1].
    struct SideRun {
        SideTarget<Cell> targets[2];
        int ends[2] = {0, 0};
        PixelArray<Cell> strip;
        int strip_x = 0;
        int strip_y = 0;
        BandRay* rays = nullptr;
        int count = 0;
        bool columns = false;
        int bands = 1;
        int* edges = nullptr;    // bands + 1
        int* band_of = nullptr;  // per line
        RayState* entries = nullptr;
    };

    // The line of cell (x, y) the side's bands cut.
    static int line_of(const SideRun& run, int x, int y) { return run.columns ? x : y; }
    // Adds the strip's cells on lines [from, to) into the image cells under them.
    void add_strip(const SideRun& run, int from, int to) const;
    void plan_bands(SideRun& run, double* load_rows, double* load_columns) const;
    int entries_chunk(int thread_index, int thread_iterations, int threadID);
    int band_chunk(int thread_index, int thread_iterations, int threadID);

    static constexpr int arrays_per_slot = 0;
    void log_sides() const {}

    // The origin clamped into the image: where the rays start.
    int start_column() const { return clamp_into(origin_x_, image().width); }
    int start_row() const { return clamp_into(origin_y_, image().height); }
    static int clamp_into(std::int64_t value, int size)
    {
        return int(value < 0 ? 0 : (value >= size ? size - 1 : value));
    }
    const C_Image& image() const { return this->source_; }

    // How far below 0 a position may come out and still lie on the first row or column. A ray's
    // last position is its end pixel's exact coordinate, but a shallow ray forms it as
    // oy + double((ex - ox) dy) x (1 / dx), whose roundings leave it a few units of the last place
    // of the origin's coordinates off; on the first row (or column) a hair below 0 it deposited
    // nothing, and from a far origin, whose rays pass by parallel, no other ray reached that end
    // pixel (black pixels along the top row in a uniform light). Sixteen units of the last place of
    // the largest coordinate involved: far below any visible position.
    static double edge_tolerance(std::int64_t ox, std::int64_t oy, int width, int height)
    {
        const double reach = double(ox < 0 ? -ox : ox) + double(oy < 0 ? -oy : oy) + width + height;
        return reach * 0x1p-48;
    }

    RayFan fan_;             // the sides and their border pixels
    std::int64_t origin_x_;  // the origin relative to the image's top-left pixel
    std::int64_t origin_y_;
    double decay_;
    double edge_tolerance_;
    SideRun run_;  // while trace_sides runs
};

// ---- implementation ----

template <class C_Image>
StraightRay VolumetricsStraightFilter<C_Image>::side_ray(int side, int index) const
{
    int ex = 0;
    int ey = 0;
    fan_.border_pixel(side, index, ex, ey);
    const std::int64_t dx = ex - origin_x_;
    const std::int64_t dy = ey - origin_y_;
    const int sx = start_column();
    const int sy = start_row();
    StraightRay ray;
    if (dx == 0 && dy == 0) {
        ray.major_start = ey;
        ray.anchor = ex;  // delta 0: the position is ex itself
        return ray;
    }
    ray.steep = (dx < 0 ? -dx : dx) <= (dy < 0 ? -dy : dy);
    if (ray.steep) {
        ray.major_start = sy;
        ray.major_step = dy > 0 ? 1 : -1;
        ray.steps = (ey - sy) * ray.major_step + 1;
        ray.anchor = ex;
        ray.major_anchor = ey;
        ray.delta = dx;
        ray.inverse = 1.0 / double(dy);
    } else {
        ray.major_start = sx;
        ray.major_step = dx > 0 ? 1 : -1;
        ray.steps = (ex - sx) * ray.major_step + 1;
        ray.anchor = double(origin_y_);
        ray.major_anchor = origin_x_;
        ray.delta = dy;
        ray.inverse = 1.0 / double(dx);
    }
    return ray;
}

template <class C_Image>
QV_RAY_INLINE inline typename VolumetricsStraightFilter<C_Image>::StepCells
VolumetricsStraightFilter<C_Image>::step_cells(const StraightRay& ray, int m) const
{
    const int extent = ray.steep ? image().width : image().height;
    double p = double((m - ray.major_anchor) * ray.delta) * ray.inverse + ray.anchor;
    // Tested in double before the conversion: NaN and far positions deposit nothing.
    if (!(p >= 0.0 && p < extent)) {
        if (!(p > -edge_tolerance_ && p < 0.0))
            return StepCells{false, 0, 0, 0, 0, 0.0};
        p = 0.0;  // a rounding hair before the first row or column: on it
    }
    const int i = static_cast<int>(p);  // floor, p being non-negative
    const int i1 = i < extent - 1 ? i + 1 : i;
    const double f = p - i;
    if (ray.steep)
        return StepCells{true, i, m, i1, m, f};
    return StepCells{true, m, i, m, i1, f};
}

template <class C_Image>
template <class Before, class After>
void VolumetricsStraightFilter<C_Image>::walk_steps(const StraightRay& ray, RayState& state,
                                                    Before&& before, After&& after) const
{
    const double k = decay_;
    int m = ray.major_start + state.step * ray.major_step;
    // A steep ray steps rows: its minor axis runs along them.
    RaySource<C_Image> source(image(), !ray.steep, m, ray.major_step);
    for (; state.step < ray.steps; ++state.step, m += ray.major_step, source.advance()) {
        const StepCells cells = step_cells(ray, m);
        if (!before(cells))
            return;
        state.sums = state.sums * k;
        state.weight *= k;
        if (cells.deposits) {
            const double f = cells.f;
            const double g = 1.0 - f;
            const int i = ray.steep ? cells.x0 : cells.y0;
            // Per channel: the far pixel's share first, then the near one's.
            state.sums = state.sums + ChannelQuad::widen_finite(source.next(i)) * f;
            state.sums = state.sums + ChannelQuad::widen_finite(source.at(i)) * g;
            state.weight += static_cast<float>(f);
            state.weight += static_cast<float>(g);
            after(cells);
        }
    }
}

template <class C_Image>
template <class Sink>
void VolumetricsStraightFilter<C_Image>::trace_ray(const StraightRay& ray, Sink& sink) const
{
    RayState state{ChannelQuad::zero(), 0.0, 0};
    walk_steps(
        ray, state, [](const StepCells&) QV_RAY_INLINE { return true; },
        [&](const StepCells& c) QV_RAY_INLINE {
            sink.splat(c.x0, c.y0, c.x1, c.y1, state.sums, c.f, state.weight);
        });
}

// Only the halves of a splat whose cell lies on lines [from, to) of the side's bands reach the
// target.
template <class Cell>
struct BandSink {
    const SideTarget<Cell>& target;
    bool columns;
    int from;
    int to;

    QV_QUAD_INLINE void add(int x, int y, const ChannelQuad& value, float weight) const
    {
        const int line = columns ? x : y;
        if (line >= from && line < to)
            target.add(x, y, value, weight);
    }
};

template <class C_Image>
int VolumetricsStraightFilter<C_Image>::trace_sides()
{
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    const PixelArray<Cell>& image = this->accumulation();
    const int width = image.width;
    const int height = image.height;
    const int px = this->pivot_x();
    const int py = this->pivot_y();
    int workers = 1;
    host.thread_count(&workers, 0);
    workers = std::max(1, workers);

    // The strips of sides 2 and 3 (see imaging/accumulation.h), from zero.
    WorkImage<Cell> row_strip(host, width, 2);
    WorkImage<Cell> column_strip(host, 2, height);
    // The rays of two sides: at most the border's pixels plus the two corners.
    const int most_rays = 2 * std::max(width, height) + 2;
    const int most_bands =
        workers > 1 ? std::min({bands_per_worker * workers, int(max_bands), std::max(width, height)})
                    : 1;
    HostBuffer<BandRay> rays(host, workers > 1 ? most_rays : 0);
    HostBuffer<RayState> entries(host, workers > 1 ? std::int64_t(most_rays) * most_bands : 0);
    HostBuffer<int> edges(host, workers > 1 ? most_bands + 1 : 0);
    HostBuffer<int> band_of(host, workers > 1 ? std::max(width, height) : 0);
    HostBuffer<double> load_rows(host, workers > 1 ? std::int64_t(height) + 1 : 0);
    HostBuffer<double> load_columns(host, workers > 1 ? std::int64_t(width) + 1 : 0);
    if (!row_strip || !column_strip ||
        (workers > 1 && (!rays || !entries || !edges || !band_of || !load_rows || !load_columns)))
        return host.status_out_of_memory();
    for (const PixelArray<Cell>& strip : {row_strip.view(), column_strip.view()})
        for (int y = 0; y < strip.height; ++y)
            std::fill(strip.row(y), strip.row(y) + strip.width, Cell{});

    // Sides 0 and 2, whose strip is added before side 1; then sides 1 and 3.
    const SideTarget<Cell> plain(image, PixelArray<Cell>{}, 0, 0, 0, 0);
    int status = ok;
    for (int phase = 0; phase < 2 && status == ok; ++phase) {
        const int sides[2] = {phase == 0 ? int(ray_side_top) : int(ray_side_right),
                              phase == 0 ? int(ray_side_bottom) : int(ray_side_left)};
        SideRun run;
        run.targets[0] = plain;
        run.strip = phase == 0 ? row_strip.view() : column_strip.view();
        run.strip_x = phase == 0 ? 0 : px;
        run.strip_y = phase == 0 ? py : 0;
        run.targets[1] = SideTarget<Cell>(image, run.strip, run.strip_x, run.strip_y,
                                          run.strip.width, run.strip.height);
        const int counts[2] = {std::max(0, fan_.ray_count(sides[0])),
                               std::max(0, fan_.ray_count(sides[1]))};
        run.ends[0] = counts[0];
        run.ends[1] = counts[0] + counts[1];
        run.count = run.ends[1];
        if (workers == 1 || run.count == 0) {
            // One band: every ray straight through, in order, on the calling thread.
            for (int s = 0; s < 2; ++s)
                for (int ray = 1; ray <= counts[s] && status == ok; ++ray) {
                    trace_ray(side_ray(sides[s], ray), run.targets[s]);
                    status = this->ray_done(0);
                }
            if (status == ok)
                add_strip(run, 0, INT32_MAX);
            continue;
        }
        run.rays = rays.data();
        run.bands = most_bands;
        run.edges = edges.data();
        run.band_of = band_of.data();
        run.entries = entries.data();
        for (int k = 0; k < run.count; ++k) {
            const int s = k < run.ends[0] ? 0 : 1;
            run.rays[k] = BandRay{side_ray(sides[s], k + 1 - (s == 0 ? 0 : run.ends[0])), 0, -1};
        }
        plan_bands(run, load_rows.data(), load_columns.data());
        run_ = run;
        status = this->iterate_chunks(*this, std::min(run.count, bands_per_worker * workers),
                                      &VolumetricsStraightFilter::entries_chunk);
        if (status == ok)
            status = this->iterate_chunks(*this, run_.bands, &VolumetricsStraightFilter::band_chunk);
        run_ = SideRun{};
    }
    return status;
}

template <class C_Image>
void VolumetricsStraightFilter<C_Image>::add_strip(const SideRun& run, int from, int to) const
{
    const PixelArray<Cell>& image = this->accumulation();
    for (int sy = 0; sy < run.strip.height && run.strip_y + sy < image.height; ++sy) {
        const int y = run.strip_y + sy;
        const Cell* cells = run.strip.row(sy);
        Cell* under = image.row(y) + run.strip_x;
        for (int sx = 0; sx < run.strip.width && run.strip_x + sx < image.width; ++sx) {
            const int line = line_of(run, run.strip_x + sx, y);
            if (line >= from && line < to)
                accumulate_cell(under[sx], ChannelQuad::widen(cells[sx]), cells[sx].weight);
        }
    }
}

// Cuts the lines of the two sides' rays into bands of about equal work, rows or columns,
// whichever lets the busiest line weigh less: a ray's steps counted evenly over the lines its
// cells span (a straight ray spends as many steps on each), so rays all along the origin's own
// row, say, are cut by columns.
template <class C_Image>
void VolumetricsStraightFilter<C_Image>::plan_bands(SideRun& run, double* load_rows,
                                                    double* load_columns) const
{
    const int width = image().width;
    const int height = image().height;
    std::fill(load_rows, load_rows + height + 1, 0.0);
    std::fill(load_columns, load_columns + width + 1, 0.0);
    double total = 0;
    for (int k = 0; k < run.count; ++k) {
        const StraightRay& ray = run.rays[k].ray;
        const int m0 = ray.major_start;
        const int m1 = ray.major_start + (ray.steps - 1) * ray.major_step;
        // The minor lines at both ends, clamped into the image (only the spread matters); the
        // cells reach one line further.
        const auto minor = [&](int m, int extra) {
            const double p = double((m - ray.major_anchor) * ray.delta) * ray.inverse + ray.anchor;
            const int extent = ray.steep ? width : height;
            return p > 0.0 ? (p < extent ? int(p) + extra : extent) : 0;
        };
        const double steps = ray.steps;
        total += steps;
        const int low = std::min(minor(m0, 0), minor(m1, 0));
        const int high = std::max(minor(m0, 1), minor(m1, 1));
        spread_line_load(ray.steep ? load_rows : load_columns, ray.steep ? height : width, m0, m1,
                         steps);
        spread_line_load(ray.steep ? load_columns : load_rows, ray.steep ? width : height, low,
                         high, steps);
    }
    const double row_peak = running_line_peak(load_rows, height);
    const double column_peak = running_line_peak(load_columns, width);
    run.columns = column_peak < row_peak;
    const double* load = run.columns ? load_columns : load_rows;
    const int lines = run.columns ? width : height;
    run.bands = std::min(run.bands, lines);
    cut_line_bands(load, lines, run.bands, total, run.edges);
    const int bands = run.bands;
    int* edges = run.edges;
    for (int band = 0; band < bands; ++band)
        std::fill(run.band_of + edges[band], run.band_of + edges[band + 1], band);
}

// The first stage: rays thread_index x count / thread_iterations onwards walked for their sums
// alone, noting the state each enters every band of its deposits with.
template <class C_Image>
int VolumetricsStraightFilter<C_Image>::entries_chunk(int thread_index, int thread_iterations,
                                                      int threadID)
{
    const SideRun& run = run_;
    const int ok = this->host().status_ok();
    const int begin = int(std::int64_t(run.count) * thread_index / thread_iterations);
    const int end = int(std::int64_t(run.count) * (thread_index + 1) / thread_iterations);
    for (int k = begin; k < end; ++k) {
        BandRay& band_ray = run.rays[k];
        RayState* entries = run.entries + std::int64_t(k) * run.bands;
        RayState state{ChannelQuad::zero(), 0.0, 0};
        walk_steps(
            band_ray.ray, state,
            [&](const StepCells& c) QV_RAY_INLINE {
                if (!c.deposits)
                    return true;
                const int a = run.band_of[line_of(run, c.x0, c.y0)];
                const int b = run.band_of[line_of(run, c.x1, c.y1)];
                const int low = std::min(a, b);
                const int high = std::max(a, b);
                if (band_ray.first > band_ray.last) {
                    band_ray.first = low;
                    band_ray.last = low - 1;
                }
                for (int band = low; band < band_ray.first; ++band)
                    entries[band] = state;
                for (int band = band_ray.last + 1; band <= high; ++band)
                    entries[band] = state;
                band_ray.first = std::min(band_ray.first, low);
                band_ray.last = std::max(band_ray.last, high);
                return true;
            },
            [](const StepCells&) QV_RAY_INLINE {});
        const int status = this->ray_done(threadID);
        if (status != ok)
            return status;
    }
    return ok;
}

// The second stage: band thread_index walked by every ray of the side in order, over the steps
// that deposit into it, from the state the ray enters it with; only the halves on the band's
// lines are added, so no other task touches its cells.
template <class C_Image>
int VolumetricsStraightFilter<C_Image>::band_chunk(int band, int, int)
{
    const SideRun& run = run_;
    const int from = run.edges[band];
    const int to = run.edges[band + 1];
    for (int k = 0; k < run.count; ++k) {
        const BandSink<Cell> sink{run.targets[k < run.ends[0] ? 0 : 1], run.columns, from, to};
        const BandRay& band_ray = run.rays[k];
        if (band < band_ray.first || band > band_ray.last)
            continue;
        RayState state = run.entries[std::int64_t(k) * run.bands + band];
        walk_steps(
            band_ray.ray, state,
            [&](const StepCells& c) QV_RAY_INLINE {
                // The lines of a ray's cells move one way: past the band, they never return.
                if (!c.deposits)
                    return true;
                const int a = line_of(run, c.x0, c.y0);
                const int b = line_of(run, c.x1, c.y1);
                return std::max(a, b) >= sink.from && std::min(a, b) < sink.to;
            },
            [&](const StepCells& c) QV_RAY_INLINE {
                add_split(sink, c.x0, c.y0, c.x1, c.y1, state.sums, c.f, state.weight);
            });
    }
    // The second side is done on the band's lines: its strip goes in there.
    add_strip(run, from, to);
    return this->host().status_ok();
}
