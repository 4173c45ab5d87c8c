#pragma once
// RayPass: what a pass that adds rays into an accumulation and then divides it by its weights has
// around its ray maths; FanRayPass: that pass for rays of a RayFan (ray_fan.h).
//
// RayPass<Pass, C_Image> holds the source and target views (work views of the render depth; the
// pipelines pass one work image as both), the sectors of the accumulation (SectorAccumulation,
// imaging/sector_accumulation.h), the per-task work arrays, the progress and the normalisation.
// The derived pass names itself (so the base reaches its maths without a virtual call per ray)
// and provides the ray protocol of SectorAccumulation and:
//   - static constexpr int arrays_per_slot: work arrays one trace task uses (0 for none);
//   - void log_sides() const: the log lines written as the rays start (may write nothing);
// and its render() calls render_rays(pass, passes). Its trace_side_ray ends with ray_done.
//
// render_rays, in this fixed order: an empty frame (or views the caller could not fill: no
// data, a target smaller than the source) succeeds and renders nothing; the rays are cut into
// sectors and each sector's cells found (SectorAccumulation::plan), and everything the pass needs
// is taken from the host before anything is written: the sectors' cells, the work arrays of the
// trace tasks that run at once (each max(W, H) + 6 entries: the longest ray plus the extra
// entries at its ends; no more tasks than the memory of eight accumulation images holds, so a
// frame far longer than wide keeps few) and a row of sums for each normalisation band; a frame
// the host cannot hold gives the out-of-memory status. The sectors are traced on all workers,
// each into its own cells, which it clears as it starts; then bands of rows (four per worker,
// dealt by rest_last_rows) sum the sectors' cells of each row in sector order and divide them by
// their weights into the target (normalize_cell). A frame is so bit-identical with any number of
// workers. Progress (StepProgress): one step per ray, then one per normalised row, of 2 W + 3 H
// steps in the pass's window. The first failing status ends the pass; every block goes back on
// every path, and a failure before the normalisation leaves the target as it was.
//
// FanRayPass<Pass, C_Image> adds the fan: the rays from the origin (in the views' shared frame)
// to every border pixel, side by side as RayFan numbers them, and the ray protocol on them. The
// derived pass provides
//   - RayArrays slot_arrays(int slot) const: its work arrays of task slot `slot`, built from rows
//     arrays_per_slot x slot .. arrays_per_slot x (slot + 1) - 1 of work_arrays();
//   - trace_ray(ray, arrays, sink) const: the maths of one FanRay; a pass may add
//     trace_ray_wide, the same maths built for AVX2 with the same bits (its channels in
//     WideChannelQuads, imaging/channel_quad.h), and say so with wide_trace = true: the rays
//     then go through it where the processor runs it;
//   - static constexpr bool truncates_minor: whether a minor coordinate in (-1, 0) splats onto
//     the first row or column (split_minor's truncate rule) rather than nowhere.

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/accumulation.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"
#include "imaging/ray_fan.h"
#include "imaging/sector_accumulation.h"

template <class Pass, class C_Image>
class RayPass : public QuorvaneFilter {
public:
    using WorkPixel = typename C_Image::pixel_type;
    using Arith = ArithPixelOf<WorkPixel>;
    using Cell = AccumPixelOf<WorkPixel>;

    // Sums and divides band thread_index of thread_iterations bands of rows by their weights
    // into target.
    int normalize_chunk(int thread_index, int thread_iterations, int threadID)
    {
        Cell* scratch = sum_rows_.valid ? sum_rows_.row(thread_index) : nullptr;
        return run_rows<rest_last_rows>(source_.height, thread_index, thread_iterations, threadID,
                                        progress_, [&](std::ptrdiff_t y) {
                                            const Cell* cells =
                                                sectors_->sum_row(int(y), scratch);
                                            WorkPixel* pixels = target_.row(y);
                                            for (int x = 0; x < source_.width; ++x)
                                                normalize_cell(cells[x], pixels[x]);
                                        });
    }

protected:
    RayPass(QuorvaneHost& host, C_Image source, C_Image target)
        : QuorvaneFilter(host), source_(source), target_(target)
    {
    }

    // The whole pass around the ray maths (see the top of this header).
    int render_rays(int pass, int passes);

    // The protocol's ending of one traced ray: its progress step.
    int ray_done(int threadID) { return progress_.step(*this, threadID); }

    // The work arrays of every trace task, while the rays run.
    const PixelArray<Arith>& work_arrays() const { return work_arrays_; }

    C_Image source_;
    C_Image target_;

private:
    // Bands of rows the normalisation runs in: four per worker (at least four), so that every
    // worker gets a share whatever the host's thread count; at most one per row.
    int normalize_chunk_count(int height) const
    {
        const std::int64_t chunks = 4 * std::int64_t(workers());
        return static_cast<int>(chunks < height ? chunks : height);
    }

    int workers() const
    {
        int count = 1;
        host().thread_count(&count, 0);
        return count < 1 ? 1 : count;
    }

    PixelArray<Arith> work_arrays_;  // arrays_per_slot rows per task slot, while the rays run
    PixelArray<Cell> sum_rows_;      // a row of sums per normalisation band, while they run
    SectorAccumulation<Cell>* sectors_ = nullptr;
    StepProgress progress_;
};

template <class Pass, class C_Image>
class FanRayPass : public RayPass<Pass, C_Image> {
    using Base = RayPass<Pass, C_Image>;

public:
    // The ray protocol of SectorAccumulation: rays 1 .. ray_count(side) of border side `side`
    // (0 top, 1 right, 2 bottom, 3 left), each traced with the work arrays of task slot `slot`
    // into `out`, then counted for progress.
    int ray_count(int side) const { return fan_.ray_count(side); }
    int ray_length(int side, int ray) const { return side_ray(side, ray).count; }
    void border_pixel(int side, int ray, int& x, int& y) const { fan_.border_pixel(side, ray, x, y); }
    RayPoint ray_origin() const { return RayPoint{double(fan_.origin_x()), double(fan_.origin_y())}; }
    // A ray from an origin inside starts on its line; one from outside on a whole row or column
    // where it enters, up to a step off it (RayFan). The repeated additions round far below the
    // small slack added either way.
    SplatReach splat_reach() const
    {
        const bool inside = fan_.origin_x() >= 0 && fan_.origin_x() < this->source_.width &&
                            fan_.origin_y() >= 0 && fan_.origin_y() < this->source_.height;
        return SplatReach{(inside ? 0.0 : 1.0) + position_slack, Pass::truncates_minor};
    }
    template <class Sink>
    int trace_side_ray(int side, int ray, int slot, Sink& out, int threadID)
    {
        const Pass& self = static_cast<const Pass&>(*this);
#if QV_WIDE_CHANNEL_QUAD
        if constexpr (Pass::wide_trace) {
            if (wide_channel_quads()) {
                self.trace_ray_wide(side_ray(side, ray), self.slot_arrays(slot), out);
                return this->ray_done(threadID);
            }
        }
#endif
        self.trace_ray(side_ray(side, ray), self.slot_arrays(slot), out);
        return this->ray_done(threadID);
    }

    // A pass that also has trace_ray_wide (its maths built for AVX2 with the same bits) says so
    // with its own wide_trace = true.
    static constexpr bool wide_trace = false;

    const RayFan& fan() const { return fan_; }

    // Ray `ray` of side `side`, ready to walk.
    FanRay side_ray(int side, int ray) const
    {
        int bx = 0;
        int by = 0;
        fan_.border_pixel(side, ray, bx, by);
        return fan_.ray(bx, by);
    }

protected:
    // Rays from the origin pixel (origin_x, origin_y) of the shared frame over `source`.
    FanRayPass(QuorvaneHost& host, C_Image source, C_Image target, int origin_x, int origin_y)
        : Base(host, source, target),
          fan_(source.width, source.height, std::int64_t(origin_x) - source.x,
               std::int64_t(origin_y) - source.y)
    {
    }

private:
    // How far a position's minor coordinate may drift off its line through the repeated
    // additions (minor_edge_tolerance's bound is far below it on any frame a host can hold).
    static constexpr double position_slack = 1.0 / 1024;

    RayFan fan_;
};

// ---- implementation ----

template <class Pass, class C_Image>
int RayPass<Pass, C_Image>::render_rays(int pass, int passes)
{
    set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    const int width = source_.width;
    const int height = source_.height;
    // Nothing to do: an empty frame, or views the caller could not fill.
    if (width <= 0 || height <= 0 || source_.data == nullptr || target_.data == nullptr ||
        target_.width < width || target_.height < height)
        return ok;

    Pass& self = static_cast<Pass&>(*this);
    SectorAccumulation<Cell> sectors(host, width, height);
    int status = sectors.plan(self);
    if (status != ok)
        return status;
    // The trace tasks at once: a worker's each, as many as sectors at most, and no more than the
    // memory of eight accumulation images holds (one at least): on a frame far longer than wide
    // the arrays of the longest ray would otherwise outweigh the frame.
    const std::int64_t entries = std::int64_t(width > height ? width : height) + 6;
    const std::int64_t slot_bytes = std::int64_t(Pass::arrays_per_slot) * entries * sizeof(Arith);
    const std::int64_t frame_bytes = 8 * std::int64_t(width) * height * std::int64_t(sizeof(Cell));
    std::int64_t crew = std::min<std::int64_t>(workers(), sectors.sector_count());
    if (slot_bytes > 0)
        crew = std::min(crew, std::max<std::int64_t>(1, frame_bytes / slot_bytes));
    crew = std::max<std::int64_t>(crew, 1);
    WorkImage<Arith> arrays(host, int(entries), Pass::arrays_per_slot * int(crew));
    const int bands = normalize_chunk_count(height);
    WorkImage<Cell> sum_rows(host, width, sectors.sums_rows() ? bands : 0);
    if ((Pass::arrays_per_slot > 0 && !arrays) || (sectors.sums_rows() && !sum_rows))
        return host.status_out_of_memory();
    // Cleared once; every ray writes what it reads.
    work_arrays_ = arrays.view();
    for (int row = 0; row < work_arrays_.height; ++row)
        std::fill(work_arrays_.row(row), work_arrays_.row(row) + entries, Arith{});

    progress_.start(2 * std::int64_t(width) + 3 * std::int64_t(height));
    self.log_sides();
    status = sectors.run(self, int(crew));
    work_arrays_ = PixelArray<Arith>{};
    if (status == ok) {
        sum_rows_ = sum_rows.view();
        sectors_ = &sectors;
        status = iterate_chunks(*this, bands, &RayPass::normalize_chunk);
        sectors_ = nullptr;
        sum_rows_ = PixelArray<Cell>{};
    }
    return status;
}
