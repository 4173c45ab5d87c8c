#pragma once
// RadialRayPass: what the radial blur's two ray passes (RadialBlurFilter and
// VolumetricAbberationFilter) share around their ray maths: the views and settings, the fan of
// rays, the accumulation image, the per-task work arrays, the ray protocol of
// SideAccumulation::run, the progress count and the normalisation into the target.
//
// A pass derives from RadialRayPass<Pass, C_Image, C_ImageSelection> (the derived class names
// itself, so the base calls its maths without a virtual call per ray) and provides:
//   - static constexpr int arrays_per_slot: how many work arrays one trace task uses;
//   - RayArrays slot_arrays(int slot) const: those arrays of task slot `slot`, built from the
//     rows arrays_per_slot x slot .. arrays_per_slot x (slot + 1) - 1 of work_arrays_;
//   - void log_sides() const: the log lines written as the rays start (may write nothing);
//   - trace_ray(ray, arrays, sink) const: the maths of one ray;
//   - walk_splats(ray, visit) const: the geometry of the ray's splats alone, visit(i, x, y, x2,
//     y2, f) for every position i that splats, in position order; trace_ray splats through the
//     same walk, so the cells SideAccumulation marks for a ray are exactly those it splats into;
// and its render() calls render_rays(pass, passes).
//
// render_rays, in this fixed order: an empty frame (or views the caller could not fill) succeeds
// and renders nothing; the accumulation image (five floats per pixel, byte count formed in 64
// bits, so a frame too large gives the out-of-memory status) is cleared; the work arrays, each
// max(W, H) + 6 entries (the longest ray plus the extra entries at its ends), are allocated and
// cleared once; SideAccumulation traces the rays in groups on all workers, each adding straight
// into the cells only its rays reach and leaving the shared ones to a replay in one fixed order,
// so a frame is bit-identical with any number of workers;
// then chunks divide disjoint bands of rows by their weights into the target. Progress: one step
// per ray, then one per normalised row, on an atomic counter shared by the workers; the clear
// takes the three steps before them.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "imaging/accumulation.h"
#include "imaging/clear_image_filter.h"
#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"
#include "radial_blur_ofx/radial_ray_fan.h"

template <class Pass, class C_Image, class C_ImageSelection>
class RadialRayPass : public QuorvaneFilter {
public:
    using WorkPixel = typename C_Image::pixel_type;
    using Arith = ArithPixelOf<WorkPixel>;
    using Cell = AccumPixelOf<WorkPixel>;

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
        self.trace_ray(side_ray(side, ray), self.slot_arrays(slot), out);
        return report_progress(threadID);
    }

    // Divides band thread_index of thread_iterations bands of rows by their weights into target.
    int normalize_chunk(int thread_index, int thread_iterations, int threadID);

    const RadialRayFan& fan() const { return fan_; }

protected:
    RadialRayPass(QuorvaneHost& host, C_Image source, C_Image target, C_ImageSelection selection,
                  const RadialRaySettings& settings)
        : QuorvaneFilter(host), source_(source), target_(target), selection_(selection),
          settings_(settings),
          fan_(source.width, source.height,
               std::int64_t(settings.origin_x) - source.x, std::int64_t(settings.origin_y) - source.y)
    {
    }

    // The whole pass around the ray maths (see the top of this header).
    int render_rays(int pass, int passes);

    C_Image source_;
    C_Image target_;
    C_ImageSelection selection_;
    RadialRaySettings settings_;
    RadialRayFan fan_;
    PixelArray<Arith> work_arrays_;  // arrays_per_slot rows per task slot, while the rays run
    PixelArray<Cell> accumulation_;

private:
    RadialRay side_ray(int side, int ray) const
    {
        int bx = 0;
        int by = 0;
        fan_.border_pixel(side, ray, bx, by);
        return fan_.ray(bx, by);
    }

    int report_progress(int threadID)
    {
        const std::int64_t done = progress_steps_.fetch_add(1, std::memory_order_relaxed);
        return host().progress(progress_count(done + progress_total_ * this->pass()),
                               progress_count(progress_total_ * this->passes()), threadID);
    }

    std::int64_t progress_total_ = 0;
    std::atomic<std::int64_t> progress_steps_{0};
};

// ---- implementation ----

template <class Pass, class C_Image, class C_ImageSelection>
int RadialRayPass<Pass, C_Image, C_ImageSelection>::render_rays(int pass, int passes)
{
    set_pass(pass, passes);
    QuorvaneHost& host = this->host();
    const int ok = host.status_ok();
    const int width = source_.width;
    const int height = source_.height;
    // Nothing to blur: an empty frame, or views the caller could not fill.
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
    progress_total_ = 2 * std::int64_t(width) + 3 * std::int64_t(height);
    progress_steps_.store(0);

    int status = clear_image(host, accumulation_, 3 * pass, 3 * passes);
    if (status == ok) {
        SideAccumulation<Cell> sides(host, accumulation_, fan_.origin_x(), fan_.origin_y());
        // The work arrays of every trace task: the longest ray plus the extra entries at its
        // ends. Cleared once; every ray writes what it reads.
        const int entries = fan_.longest_ray() + 6;
        WorkImage<Arith> arrays(host, entries, Pass::arrays_per_slot * sides.tracer_slots());
        if (!sides || !arrays)
            return host.status_out_of_memory();
        work_arrays_ = arrays.view();
        for (int row = 0; row < work_arrays_.height; ++row)
            for (int k = 0; k < entries; ++k)
                work_arrays_.row(row)[k] = Arith{};
        static_cast<const Pass&>(*this).log_sides();
        status = sides.run(*this);
        work_arrays_ = PixelArray<Arith>{};
    }
    if (status == ok)
        status = iterate_chunks(*this, normalize_chunk_count(host, height),
                                &RadialRayPass::normalize_chunk);
    accumulation_ = PixelArray<Cell>{};
    return status;
}

template <class Pass, class C_Image, class C_ImageSelection>
int RadialRayPass<Pass, C_Image, C_ImageSelection>::normalize_chunk(int thread_index,
                                                                    int thread_iterations,
                                                                    int threadID)
{
    const int ok = host().status_ok();
    const int height = source_.height;
    const int band = thread_iterations > 0 ? height / thread_iterations : 0;
    const int first = thread_index * band;
    const int end = thread_index == thread_iterations - 1 ? height : first + band;
    for (int y = first; y < end; ++y) {
        const Cell* cells = accumulation_.row(y);
        WorkPixel* pixels = target_.row(y);
        for (int x = 0; x < source_.width; ++x)
            normalize_cell(cells[x], pixels[x]);
        const int status = report_progress(threadID);
        if (status != ok)
            return status;
    }
    return ok;
}
