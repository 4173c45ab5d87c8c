#pragma once
// SectorAccumulation: how a ray pass whose rays run from one origin to every pixel of the image
// border (the radial blur's two passes, the volumetric light's straight rays) adds its splats
// into an accumulation of five floats per pixel (R, G, B, A and a weight) on any number of
// workers: no lock, no atomic float, and the same bits on every run and with any number of host
// threads.
//
// The grouping. The rays of every side (0 top, 1 right, 2 bottom, 3 left) are cut into sectors,
// runs of neighbouring rays of one side of about equal positions, max_sectors in all (fewer on
// frames with fewer rays): the cut depends on the frame and the origin alone, never on the
// workers. A sector's rays fan out from the origin to a stretch of one border side, so every
// position lies in the triangle of the origin and the stretch's two end pixels, and on each row
// the sector reaches one run of cells (below). Each sector adds its rays, in ray order and along
// a ray in position order, into cells of its own, one run per row, which it clears as it starts
// (so each sector's cells are zeroed by the worker about to use them, while they are in its
// cache, rather than in a pass over all of them before the rays); a worker takes whole sectors.
// A cell's value is then the sum of the sectors' cells in sector order (side 0's first, then
// side 1's, ...), formed as each row is normalised. So every cell gets the same additions in the
// same grouping whatever thread ran which sector when, and a sector's splats never wait for
// another's.
//
// Where a sector's splats land. A position of one of its rays lies on the line from the origin
// to the ray's border pixel, within `slack` pixels across the ray (a ray that enters the image
// from an origin outside starts on a whole row or column, up to one step off its line), between
// where it enters the image and its border pixel, so inside the triangle of the origin and the
// sector's two end pixels clipped to [-1, W] x [-1, H]. A y-major position splats into the two
// cells either side of its column on its own row; an x-major one into the two rows either side
// of its row on its own column: for a row r, into cells within slack + 1 pixel of the part of the
// triangle between rows r - 1 - slack and r + 1 + slack (one row further below for a pass that
// truncates a coordinate in (-1, 0) to the first row or column, which then splats onto the next
// one too). Those cells, clipped to the image, are the sector's run on row r; the runs of
// neighbouring sectors overlap by a cell or two, and only near the origin by more.
//
// Memory in proportion to the frame. The sectors' runs tile the frame, about one frame of cells
// in all with their overlaps, but where the frame is far longer than wide (16000 x 4, say) every
// sector of a long side crosses a good part of it. So the sectors go in rounds of consecutive
// sectors whose runs together stay within round_budget frames of cells: a usual frame is one
// round, whose sectors' cells are summed as each row is normalised; several rounds add into a
// running total image between them (each round's sectors in order; the first round's bands zero
// their rows of it first), and the rows are then read from it. Trace tasks take the work arrays
// of their slot, so the pass keeps only as many as run at once.
//
// One addition ("accumulate_cell", imaging/accumulation.h): each colour channel from the stored
// float, the increment added in double, the sum stored as float; the weight added in float. A
// sector's cell added into a sum is the same operation with its five floats as increments.
//
//     SectorAccumulation<Cell> sectors(host, width, height);
//     status = sectors.plan(pass);                   // sectors, runs, rounds and their memory
//     status = sectors.run(pass, crew);             // crew: trace tasks at once (work array slots)
//     const Cell* sums = sectors.sum_row(y, scratch);  // each row, for the normalisation
//
// `pass` provides, for side 0 .. 3 and ray 1 .. ray_count(side):
//     int ray_count(int side) const;
//     int ray_length(int side, int ray) const;   // positions: the work of the ray
//     void border_pixel(int side, int ray, int& x, int& y) const;
//     RayPoint ray_origin() const;               // where the rays' lines start, in pixels
//     SplatReach splat_reach() const;            // how far across its line a position may lie
//     template <class Sink>
//     int trace_side_ray(int side, int ray, int slot, Sink& sink, int threadID);
// trace_side_ray traces one ray with the work arrays of `slot` (0 .. crew - 1, never used by two
// tasks at once) and splats through sink.splat(x, y, x2, y2, value, f[, w]) (add_split,
// imaging/accumulation.h: (x2, y2) is (x, y) plus 0 or 1 in each coordinate), and returns a
// status (the progress status after the ray); anything but ok stops the pass.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "framework/quorvane_host.h"
#include "imaging/accumulation.h"
#include "imaging/channel_quad.h"
#include "imaging/host_buffer.h"
#include "imaging/pixel_array.h"

// A point of the image's pixel grid, in double: column x, row y from the top-left pixel.
struct RayPoint {
    double x = 0.0;
    double y = 0.0;
};

// How a pass's positions lie about their rays' lines: at most `slack` pixels across the line
// (the rounding of the repeated additions included), and whether a coordinate in (-1, 0) splats
// onto the first and the second row or column (a pass that truncates toward zero).
struct SplatReach {
    double slack = 0.0;
    bool truncated = false;
};

// The cells one sector may splat into on one row: columns lo .. hi, cell x at index + x of the
// sector's cells.
struct SectorRow {
    std::int64_t index;
    std::int32_t lo;
    std::int32_t hi;
};

// Where one sector's splats go: its run of every row in its cells, a small value record. Like
// SideTarget it checks no bounds: the runs hold every cell the sector's rays splat into, by the
// geometry above (tests walk every splat of frames and origins of every kind against them), and a
// check on each of the two additions of every splat cost a sixth of the trace.
template <class Cell>
class SectorTarget : public CellSink<SectorTarget<Cell>> {
public:
    SectorTarget(Cell* cells, const SectorRow* rows, int first_row)
        : cells_(cells), rows_(rows), first_row_(first_row)
    {
    }

    QV_QUAD_INLINE Cell& cell(int x, int y) const { return on_row(row(y), x); }

private:
    QV_QUAD_INLINE const SectorRow& row(int y) const { return rows_[y - first_row_]; }
    QV_QUAD_INLINE Cell& on_row(const SectorRow& row, int x) const { return cells_[row.index + x]; }

    Cell* cells_;
    const SectorRow* rows_;
    int first_row_;
};

// The part of the plane a sector's rays cross: a convex polygon of at most eight corners.
struct SectorShape {
    static constexpr int max_corners = 8;
    RayPoint corners[max_corners];
    int count = 0;

    // The triangle of `origin`, `first` and `last` clipped to the rectangle [x0, x1] x [y0, y1].
    static SectorShape clipped(RayPoint origin, RayPoint first, RayPoint last, double x0,
                               double x1, double y0, double y1)
    {
        SectorShape shape;
        shape.corners[0] = first;  // from the border end: the origin may lie far away
        shape.corners[1] = last;
        shape.corners[2] = origin;
        shape.count = 3;
        shape = shape.clip(0, x0, true).clip(0, x1, false).clip(1, y0, true).clip(1, y1, false);
        return shape;
    }

    // The columns of the shape between rows low and high (low <= high): false when it has none.
    bool band_extent(double low, double high, double& left, double& right) const
    {
        left = HUGE_VAL;
        right = -HUGE_VAL;
        for (int k = 0; k < count; ++k) {
            const RayPoint& p = corners[k];
            if (p.y >= low && p.y <= high) {
                left = std::min(left, p.x);
                right = std::max(right, p.x);
            }
            const RayPoint& q = corners[(k + 1) % count];
            for (double line : {low, high}) {
                if ((p.y < line && q.y > line) || (p.y > line && q.y < line)) {
                    const double x = p.x + (q.x - p.x) * ((line - p.y) / (q.y - p.y));
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        return left <= right;
    }

    void rows(double& top, double& bottom) const
    {
        top = HUGE_VAL;
        bottom = -HUGE_VAL;
        for (int k = 0; k < count; ++k) {
            top = std::min(top, corners[k].y);
            bottom = std::max(bottom, corners[k].y);
        }
    }

private:
    static double coordinate(const RayPoint& p, int axis) { return axis == 0 ? p.x : p.y; }

    // The part on the kept side of axis = bound (at or above it when keep_above); one pass of
    // the polygon clip, so a convex shape stays convex and a triangle gains at most four corners.
    SectorShape clip(int axis, double bound, bool keep_above) const
    {
        SectorShape out;
        const auto inside = [&](const RayPoint& p) {
            return keep_above ? coordinate(p, axis) >= bound : coordinate(p, axis) <= bound;
        };
        for (int k = 0; k < count; ++k) {
            const RayPoint& p = corners[k];
            const RayPoint& q = corners[(k + 1) % count];
            const bool p_in = inside(p);
            const bool q_in = inside(q);
            if (p_in && out.count < max_corners)
                out.corners[out.count++] = p;
            if (p_in != q_in && out.count < max_corners) {
                const double t = (bound - coordinate(p, axis)) /
                                 (coordinate(q, axis) - coordinate(p, axis));
                RayPoint c;
                c.x = axis == 0 ? bound : p.x + (q.x - p.x) * t;
                c.y = axis == 1 ? bound : p.y + (q.y - p.y) * t;
                out.corners[out.count++] = c;
            }
        }
        return out;
    }
};

template <class Cell>
class SectorAccumulation {
public:
    // Sectors of a frame at most: a few per worker of a usual machine, so sectors of unequal
    // cost even out, and few enough that their overlapping runs cost a small part of a frame.
    static constexpr int max_sectors = 64;
    // Cells the sectors of one round may take, in frames: the sectors of a usual frame (about one
    // frame of cells with their overlaps; up to two for an origin far beside a small frame, whose
    // nearly level rays each cross several rows per step) go in one round.
    static constexpr double round_budget = 2.0;
    // The smallest budget in cells (80 kB), so that small frames, whose sectors' runs overlap by
    // more than a usual frame's for their size, still go in one round.
    static constexpr std::int64_t min_round_cells = std::int64_t(1) << 12;

    SectorAccumulation(QuorvaneHost& host, int width, int height)
        : host_(host), width_(width > 0 ? width : 0), height_(height > 0 ? height : 0),
          cells_(host, 0, 0), total_(host, 0, 0)
    {
    }
    SectorAccumulation(const SectorAccumulation&) = delete;
    SectorAccumulation& operator=(const SectorAccumulation&) = delete;

    // Cuts the pass's rays into sectors, finds their runs (on the host's threads) and their
    // rounds, and takes the memory of both; status_ok, the out-of-memory status, or an
    // iterate's failing status.
    template <class Pass>
    int plan(const Pass& pass);

    // Traces every ray of every sector into the sectors' cells (each sector clears its own
    // first), `crew` tasks at once at most (work array slots 0 .. crew - 1), and adds each round
    // into the running total when there are several. Needs no clear before it. Returns
    // status_ok or the first failing status unchanged.
    template <class Pass>
    int run(Pass& pass, int crew);

    // Whether sum_row needs a scratch row (a frame of one round, or of no ray at all).
    bool sums_rows() const { return rounds_ <= 1; }

    // The sums of row y, width cells: the sectors' cells added in sector order into `scratch`
    // (a frame of one round: the sum starts from zero), or the running total's row.
    const Cell* sum_row(int y, Cell* scratch) const
    {
        if (rounds_ > 1)
            return total_.view().row(y);
        std::fill(scratch, scratch + width_, Cell{});
        for (int s = 0; s < sector_count_; ++s)
            add_sector_row(sectors_[s], y, scratch);
        return scratch;
    }

    int sector_count() const { return sector_count_; }
    int round_count() const { return rounds_; }
    // The sector ray `ray` of side `side` belongs to, and whether (x, y) is in its runs.
    int sector_of(int side, int ray) const;
    bool reaches(int sector, int x, int y) const;

private:
    struct Sector {
        int side;
        int first_ray;  // 1 .. ray_count(side)
        int end_ray;    // one past the last
        SectorShape shape;
        int first_row;
        int rows;
        std::int64_t table;   // its first row in rows_ (in its round)
        std::int64_t cells;   // cells of its runs
        std::int64_t offset;  // its first cell in cells_ (in its round)
        int round;
    };

    template <class Pass>
    struct Trace {
        SectorAccumulation* owner;
        Pass* pass;
        int task(int slot, int, int threadID) { return owner->trace_sectors(*pass, slot, threadID); }
    };

    template <class Pass>
    void cut_sectors(const Pass& pass, const std::int32_t* lengths, std::int64_t positions);
    void run_on_row(const Sector& s, int k, int& lo, int& hi) const;
    int count_cells(int sector, int, int);
    void write_runs(const Sector& s) const;
    template <class Pass>
    int trace_sectors(Pass& pass, int slot, int threadID);
    int add_round(int band, int bands, int);

    // Adds sector s's run on row y into `row` (width cells).
    void add_sector_row(const Sector& s, int y, Cell* row) const
    {
        const int k = y - s.first_row;
        if (k < 0 || k >= s.rows)
            return;
        const SectorRow& run = rows_[s.table + k];
        const Cell* from = cells_.view().data + s.offset + run.index;
        add_cells(row + run.lo, from + run.lo, run.hi - run.lo + 1);
    }

    SectorTarget<Cell> target(const Sector& s) const
    {
        return SectorTarget<Cell>(cells_.view().data + s.offset, rows_.data() + s.table,
                                  s.first_row);
    }

    QuorvaneHost& host_;
    int width_;
    int height_;
    SplatReach reach_;
    HostBuffer<Sector> sectors_;
    int sector_count_ = 0;
    HostBuffer<SectorRow> rows_;  // the runs of a round's sectors, one sector after the other
    int rounds_ = 0;
    int round_ = 0;               // the round being traced or added
    int round_begin_ = 0;         // its sectors
    int round_end_ = 0;
    std::atomic<int> next_sector_{0};
    WorkImage<Cell> cells_;       // a round's sectors' cells, the frame's height of rows
    WorkImage<Cell> total_;       // the running total of a frame of several rounds
};

// ---- implementation ----

template <class Cell>
template <class Pass>
int SectorAccumulation<Cell>::plan(const Pass& pass)
{
    const int ok = host_.status_ok();
    if (width_ == 0 || height_ == 0)
        return ok;
    reach_ = pass.splat_reach();

    // Every ray's positions, side after side.
    std::int64_t rays = 0;
    for (int side = 0; side < ray_side_count; ++side)
        rays += std::max(0, pass.ray_count(side));
    HostBuffer<std::int32_t> lengths(host_, rays);
    sectors_ = HostBuffer<Sector>(host_, std::min<std::int64_t>(rays, max_sectors) + ray_side_count);
    if (rays > 0 && (!lengths || !sectors_))
        return host_.status_out_of_memory();
    std::int64_t positions = 0;
    for (int side = 0, k = 0; side < ray_side_count; ++side)
        for (int ray = 1; ray <= pass.ray_count(side); ++ray, ++k) {
            lengths.data()[k] = std::max(1, pass.ray_length(side, ray));
            positions += lengths.data()[k];
        }
    cut_sectors(pass, lengths.data(), positions);

    // Each sector's shape and rows, then its cells on the host's threads.
    const RayPoint origin = pass.ray_origin();
    const double below = 1.0 + reach_.slack + (reach_.truncated ? 1.0 : 0.0);
    const double above = 1.0 + reach_.slack;
    for (int s = 0; s < sector_count_; ++s) {
        Sector& sector = sectors_[s];
        int x = 0;
        int y = 0;
        pass.border_pixel(sector.side, sector.first_ray, x, y);
        const RayPoint first{double(x), double(y)};
        pass.border_pixel(sector.side, sector.end_ray - 1, x, y);
        const RayPoint last{double(x), double(y)};
        sector.shape = SectorShape::clipped(origin, first, last, -1.0, width_, -1.0, height_);
        double top = 0;
        double bottom = 0;
        sector.shape.rows(top, bottom);
        // Row r takes the shape's part between r - below and r + above.
        const double from = std::max(0.0, std::ceil(top - above));
        const double to = std::min(double(height_ - 1), std::floor(bottom + below));
        sector.first_row = int(from);
        sector.rows = to >= from ? int(to - from) + 1 : 0;
    }
    int status = host_.iterate(sector_count_, IterateCallback(*this, &SectorAccumulation::count_cells));
    if (status != ok)
        return status;

    // Rounds of consecutive sectors within the budget, each from the start of the cells and of
    // the table of runs.
    const std::int64_t frame = std::int64_t(width_) * height_;
    const std::int64_t budget =
        std::max(min_round_cells, std::int64_t(double(frame) * round_budget));
    std::int64_t used = 0;
    std::int64_t table = 0;
    std::int64_t most = 0;
    std::int64_t most_rows = 0;
    rounds_ = sector_count_ > 0 ? 1 : 0;
    for (int s = 0; s < sector_count_; ++s) {
        Sector& sector = sectors_[s];
        if (used > 0 && used + sector.cells > budget) {
            ++rounds_;
            used = 0;
            table = 0;
        }
        sector.round = rounds_ - 1;
        sector.offset = used;
        sector.table = table;
        used += sector.cells;
        table += sector.rows;
        most = std::max(most, used);
        most_rows = std::max(most_rows, table);
    }
    rows_ = HostBuffer<SectorRow>(host_, most_rows);
    if (most_rows > 0 && !rows_)
        return host_.status_out_of_memory();
    // Laid out as the frame's height of rows, so that no row's width outgrows an int.
    const std::int64_t row_cells = (most + height_ - 1) / height_;
    cells_ = WorkImage<Cell>(host_, int(std::max<std::int64_t>(row_cells, 1)), height_);
    if (!cells_)
        return host_.status_out_of_memory();
    if (rounds_ > 1) {
        total_ = WorkImage<Cell>(host_, width_, height_);
        if (!total_)
            return host_.status_out_of_memory();
    }
    return ok;
}

template <class Cell>
template <class Pass>
void SectorAccumulation<Cell>::cut_sectors(const Pass& pass, const std::int32_t* lengths,
                                           std::int64_t positions)
{
    std::int64_t rays = 0;
    for (int side = 0; side < ray_side_count; ++side)
        rays += std::max(0, pass.ray_count(side));
    int sides = 0;
    for (int side = 0; side < ray_side_count; ++side)
        sides += pass.ray_count(side) > 0 ? 1 : 0;
    // One sector for every side that runs, the others shared out by the sides' positions.
    const std::int64_t shared = std::min<std::int64_t>(rays, max_sectors) - sides;
    sector_count_ = 0;
    const std::int32_t* length = lengths;
    for (int side = 0; side < ray_side_count; ++side) {
        const int count = std::max(0, pass.ray_count(side));
        if (count == 0)
            continue;
        std::int64_t side_positions = 0;
        for (int k = 0; k < count; ++k)
            side_positions += length[k];
        const std::int64_t share = side_positions * std::max<std::int64_t>(shared, 0) / positions;
        const int groups = int(std::clamp<std::int64_t>(1 + share, 1, count));
        std::int64_t done = 0;
        int ray = 0;
        for (int g = 0; g < groups; ++g) {
            Sector& sector = sectors_[sector_count_++];
            sector.side = side;
            sector.first_ray = ray + 1;
            const std::int64_t end = side_positions * (g + 1) / groups;
            // Each sector keeps a ray at least, and leaves one for each after it.
            while (ray < count - (groups - 1 - g) &&
                   (done < end || ray + 1 == sector.first_ray)) {
                done += length[ray];
                ++ray;
            }
            sector.end_ray = ray + 1;
        }
        length += count;
    }
}

// Sector s's run on row first_row + k: columns lo .. hi.
template <class Cell>
void SectorAccumulation<Cell>::run_on_row(const Sector& s, int k, int& lo, int& hi) const
{
    const double below = 1.0 + reach_.slack + (reach_.truncated ? 1.0 : 0.0);
    const double above = 1.0 + reach_.slack;
    const double r = s.first_row + k;
    double left = 0;
    double right = 0;
    lo = 0;
    hi = 0;  // an empty run keeps one cell, so every row of the sector has a place
    if (!s.shape.band_extent(r - below, r + above, left, right))
        return;
    // A position within `slack` of the shape splats into its column and the next one (a
    // truncating pass: the next one of column 0 too).
    double low = std::floor(left - reach_.slack);
    double high = std::floor(right + reach_.slack) + 1.0;
    if (reach_.truncated)
        high = std::max(high, 1.0);
    low = std::max(low, 0.0);
    high = std::min(high, double(width_ - 1));
    if (low <= high) {
        lo = int(low);
        hi = int(high);
    }
}

// The cells of sector `sector`'s runs.
template <class Cell>
int SectorAccumulation<Cell>::count_cells(int sector, int, int)
{
    Sector& s = sectors_[sector];
    std::int64_t cells = 0;
    for (int k = 0; k < s.rows; ++k) {
        int lo = 0;
        int hi = 0;
        run_on_row(s, k, lo, hi);
        cells += hi - lo + 1;
    }
    s.cells = cells;
    return host_.status_ok();
}

// Sector s's runs into its part of the table of runs.
template <class Cell>
void SectorAccumulation<Cell>::write_runs(const Sector& s) const
{
    std::int64_t cells = 0;
    for (int k = 0; k < s.rows; ++k) {
        int lo = 0;
        int hi = 0;
        run_on_row(s, k, lo, hi);
        rows_[s.table + k] = SectorRow{cells - lo, lo, hi};
        cells += hi - lo + 1;
    }
}

template <class Cell>
template <class Pass>
int SectorAccumulation<Cell>::run(Pass& pass, int crew)
{
    const int ok = host_.status_ok();
    crew = std::max(1, crew);
    Trace<Pass> trace{this, &pass};
    for (round_ = 0, round_begin_ = 0; round_ < rounds_; ++round_, round_begin_ = round_end_) {
        round_end_ = round_begin_;
        while (round_end_ < sector_count_ && sectors_[round_end_].round == round_)
            ++round_end_;
        next_sector_.store(round_begin_, std::memory_order_relaxed);
        int status = host_.iterate(std::min(crew, round_end_ - round_begin_),
                                   IterateCallback(trace, &Trace<Pass>::task));
        if (status == ok && rounds_ > 1) {
            int bands = 1;
            host_.thread_count(&bands, 0);
            bands = std::min(4 * std::max(1, bands), height_);
            status = host_.iterate(bands, IterateCallback(*this, &SectorAccumulation::add_round));
        }
        if (status != ok)
            return status;
    }
    return ok;
}

// One trace task: sectors of the round taken in turn until none is left, each traced ray by ray
// into its own cells, cleared first.
template <class Cell>
template <class Pass>
int SectorAccumulation<Cell>::trace_sectors(Pass& pass, int slot, int threadID)
{
    const int ok = host_.status_ok();
    for (;;) {
        const int index = next_sector_.fetch_add(1, std::memory_order_relaxed);
        if (index >= round_end_)
            return ok;
        const Sector& s = sectors_[index];
        write_runs(s);
        std::fill(cells_.view().data + s.offset, cells_.view().data + s.offset + s.cells, Cell{});
        const SectorTarget<Cell> sink = target(s);
        for (int ray = s.first_ray; ray < s.end_ray; ++ray) {
            const int status = pass.trace_side_ray(s.side, ray, slot, sink, threadID);
            if (status != ok)
                return status;
        }
    }
}

// Band `band` of `bands` of the running total's rows: the round's sectors added in order, into
// rows the first round zeroes first.
template <class Cell>
int SectorAccumulation<Cell>::add_round(int band, int bands, int)
{
    const int from = int(std::int64_t(height_) * band / bands);
    const int to = int(std::int64_t(height_) * (band + 1) / bands);
    if (round_ == 0)
        for (int y = from; y < to; ++y)
            std::fill(total_.view().row(y), total_.view().row(y) + width_, Cell{});
    for (int s = round_begin_; s < round_end_; ++s)
        for (int y = from; y < to; ++y)
            add_sector_row(sectors_[s], y, total_.view().row(y));
    return host_.status_ok();
}

template <class Cell>
int SectorAccumulation<Cell>::sector_of(int side, int ray) const
{
    for (int s = 0; s < sector_count_; ++s)
        if (sectors_[s].side == side && ray >= sectors_[s].first_ray && ray < sectors_[s].end_ray)
            return s;
    return -1;
}

template <class Cell>
bool SectorAccumulation<Cell>::reaches(int sector, int x, int y) const
{
    const Sector& s = sectors_[sector];
    const int k = y - s.first_row;
    if (k < 0 || k >= s.rows)
        return false;
    int lo = 0;
    int hi = 0;
    run_on_row(s, k, lo, hi);
    return x >= lo && x <= hi;
}
