#pragma once
// RayPass: what a pass that adds rays into an accumulation image and then divides it by its
// weights has around its ray maths; FanRayPass: that pass for rays of a RayFan (ray_fan.h).
//
// RayPass<Pass, C_Image> holds the source and target views (work views of the render depth; the
// pipelines pass one work image as both), the accumulation image, the per-task work arrays, the
// progress and the normalisation. The derived pass names itself (so the base reaches its maths
// without a virtual call per ray) and provides the ray protocol of SideAccumulation::run
// (imaging/accumulation.h) and:
//   - static constexpr int arrays_per_slot: work arrays one trace task uses (0 for none);
//   - void log_sides() const: the log lines written as the rays start (may write nothing);
// and its render() calls render_rays(pass, passes). Its trace_side_ray ends with ray_done.
//
// render_rays, in this fixed order: an empty frame (or views the caller could not fill: no
// data, a target smaller than the source) succeeds and renders nothing; the accumulation image
// (five floats per pixel, byte count formed in 64 bits, so a frame too large gives the
// out-of-memory status) is cleared; the work arrays, each max(W, H) + 6 entries (the longest ray
// plus the extra entries at its ends), are allocated and cleared once; SideAccumulation traces
// the rays in groups on all workers around the pivot (clamped into the image there), each adding
// straight into the cells only its rays reach and leaving the shared ones to a replay in one fixed
// order, so a frame is bit-identical with any number of workers (trace_sides: a pass whose rays
// can keep that order another way hides it with its own); then bands of rows (four per
// worker, dealt by rest_last_rows) are divided by their weights into the target
// (normalize_cell). Progress (StepProgress): one step per ray, then one per normalised row, of
// 2 W + 3 H steps in the pass's window; the clear takes the three steps before them (as pass
// 3 x pass of 3 x passes). The first failing status ends the pass; every block goes back on every
// path, and a failure before the normalisation leaves the target as it was.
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
//   - walk_splats(ray, visit) const: the geometry of the ray's splats alone, visit(i, x, y, x2,
//     y2, f) for every position i that splats, in position order; trace_ray splats through the
//     same walk, so the cells SideAccumulation marks for a ray are exactly those it splats into.

#include <cstddef>
#include <cstdint>

#include "imaging/accumulation.h"
#include "imaging/clear_image_filter.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"
#include "imaging/ray_fan.h"

template <class Pass, class C_Image>
class RayPass : public QuorvaneFilter {
public:
    using WorkPixel = typename C_Image::pixel_type;
    using Arith = ArithPixelOf<WorkPixel>;
    using Cell = AccumPixelOf<WorkPixel>;

    // Divides band thread_index of thread_iterations bands of rows by their weights into target.
    int normalize_chunk(int thread_index, int thread_iterations, int threadID)
    {
        return run_rows<rest_last_rows>(source_.height, thread_index, thread_iterations, threadID,
                                        progress_, [this](std::ptrdiff_t y) {
                                            const Cell* cells = accumulation_.row(y);
                                            WorkPixel* pixels = target_.row(y);
                                            for (int x = 0; x < source_.width; ++x)
                                                normalize_cell(cells[x], pixels[x]);
                                        });
    }

protected:
    RayPass(QuorvaneHost& host, C_Image source, C_Image target, int pivot_x, int pivot_y)
        : QuorvaneFilter(host), source_(source), target_(target), pivot_x_(pivot_x),
          pivot_y_(pivot_y)
    {
    }

    // The whole pass around the ray maths (see the top of this header).
    int render_rays(int pass, int passes);

    // The rays of the four sides into the cleared accumulation image, through SideAccumulation
    // and the ray protocol. A pass with a schedule of its own for the same order hides this
    // (render_rays calls the derived pass's); it adds into accumulation() around pivot_x(),
    // pivot_y() and counts every ray with ray_done.
    int trace_sides();

    // The protocol's ending of one traced ray: its progress step.
    int ray_done(int threadID) { return progress_.step(*this, threadID); }

    const PixelArray<Cell>& accumulation() const { return accumulation_; }
    int pivot_x() const { return pivot_x_; }
    int pivot_y() const { return pivot_y_; }

    // The work arrays of every trace task, while the rays run.
    const PixelArray<Arith>& work_arrays() const { return work_arrays_; }

    C_Image source_;
    C_Image target_;

private:
    // Bands of rows the normalisation runs in: four per worker (at least four), so that every
    // worker gets a share whatever the host's thread count; at most one per row.
    int normalize_chunk_count(int height)
    {
        int workers = 1;
        host().thread_count(&workers, 0);
        const std::int64_t chunks = 4 * std::int64_t(workers < 1 ? 1 : workers);
        return static_cast<int>(chunks < height ? chunks : height);
    }

    int pivot_x_;
    int pivot_y_;
    PixelArray<Arith> work_arrays_;  // arrays_per_slot rows per task slot, while the rays run
    PixelArray<Cell> accumulation_;
    StepProgress progress_;
};

template <class Pass, class C_Image>
class FanRayPass : public RayPass<Pass, C_Image> {
    using Base = RayPass<Pass, C_Image>;

public:
    // The ray protocol of SideAccumulation::run: rays 1 .. ray_count(side) of border side `side`
    // (0 top, 1 right, 2 bottom, 3 left), each traced with the work arrays of task slot `slot`
    // into `out`, then counted for progress.
    int ray_count(int side) const { return fan_.ray_count(side); }
    int ray_length(int side, int ray) const { return side_ray(side, ray).count; }
    template <class Visit>
    void ray_cells(int side, int ray, Visit&& visit) const
    {
        static_cast<const Pass&>(*this).walk_splats(
            side_ray(side, ray),
            [&](int, int x, int y, int x2, int y2, double) { visit(x, y, x2, y2); });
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

protected:
    // Rays from the origin pixel (origin_x, origin_y) of the shared frame over `source`.
    FanRayPass(QuorvaneHost& host, C_Image source, C_Image target, int origin_x, int origin_y)
        : FanRayPass(host, source, target,
                     RayFan(source.width, source.height, std::int64_t(origin_x) - source.x,
                            std::int64_t(origin_y) - source.y))
    {
    }

private:
    FanRayPass(QuorvaneHost& host, C_Image source, C_Image target, const RayFan& fan)
        : Base(host, source, target, fan.origin_x(), fan.origin_y()), fan_(fan)
    {
    }

    FanRay side_ray(int side, int ray) const
    {
        int bx = 0;
        int by = 0;
        fan_.border_pixel(side, ray, bx, by);
        return fan_.ray(bx, by);
    }

    RayFan fan_;
};

// ---- implementation ----

template <class Pass, class C_Image>
int RayPass<Pass, C_Image>::trace_sides()
{
    QuorvaneHost& host = this->host();
    const int width = source_.width;
    const int height = source_.height;
    SideAccumulation<Cell> sides(host, accumulation_, pivot_x_, pivot_y_);
    // The work arrays of every trace task: the longest ray plus the extra entries at its ends.
    // Cleared once; every ray writes what it reads.
    const int entries = (width > height ? width : height) + 6;
    WorkImage<Arith> arrays(host, entries, Pass::arrays_per_slot * sides.tracer_slots());
    if (!sides || (Pass::arrays_per_slot > 0 && !arrays))
        return host.status_out_of_memory();
    work_arrays_ = arrays.view();
    for (int row = 0; row < work_arrays_.height; ++row)
        for (int k = 0; k < entries; ++k)
            work_arrays_.row(row)[k] = Arith{};
    static_cast<const Pass&>(*this).log_sides();
    const int status = sides.run(static_cast<Pass&>(*this));
    work_arrays_ = PixelArray<Arith>{};
    return status;
}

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

    WorkImage<Cell> accumulation(host, width, height);
    if (!accumulation)
        return host.status_out_of_memory();
    accumulation_ = accumulation.view();
    accumulation_.x = source_.x;
    accumulation_.y = source_.y;
    accumulation_.premultiplied = true;
    progress_.start(2 * std::int64_t(width) + 3 * std::int64_t(height));

    int status = clear_image(host, accumulation_, 3 * pass, 3 * passes);
    if (status == ok)
        status = static_cast<Pass&>(*this).trace_sides();
    if (status == ok)
        status = iterate_chunks(*this, normalize_chunk_count(height), &RayPass::normalize_chunk);
    accumulation_ = PixelArray<Cell>{};
    return status;
}
