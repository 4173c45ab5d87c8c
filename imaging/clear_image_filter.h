#pragma once
// ClearImageFilter: zeroes a work or accumulation image before a pass adds into it.
//
// Every component of every pixel of the view becomes 0.0: four floats a pixel on a work view,
// five (the weight included) on an accumulation view. One row per chunk on the host's threads,
// with progress after each row (the row protocol of QuorvaneFilter). Checks nothing: the view
// must cover width x height pixels. Allocates nothing.

#include <cstddef>
#include <cstring>

#include "imaging/pixel_array.h"
#include "imaging/quorvane_filter.h"

template <class Pixel>
class ClearImageFilter : public QuorvaneFilter {
public:
    ClearImageFilter(QuorvaneHost& host, PixelArray<Pixel> view) : QuorvaneFilter(host), view_(view)
    {
    }

    int render(int pass, int passes) override
    {
        set_pass(pass, passes);
        return iterate_chunks(*this, view_.height, &ClearImageFilter::render_chunk);
    }

    virtual int render_chunk(int thread_index, int thread_iterations, int threadID)
    {
        return run_rows(view_.height, thread_index, thread_iterations, threadID,
                        [this](std::ptrdiff_t y) { clear_row(y); });
    }

private:
    // All-zero bytes are 0.0f in every component, weight included.
    void clear_row(std::ptrdiff_t y) const
    {
        if (view_.width > 0)
            std::memset(static_cast<void*>(view_.row(y)), 0,
                        static_cast<std::size_t>(view_.width) * sizeof(Pixel));
    }

    PixelArray<Pixel> view_;
};

// Clears `view` as one pass (pass of passes) and returns the pass's status.
template <class Pixel>
int clear_image(QuorvaneHost& host, const PixelArray<Pixel>& view, int pass = 0, int passes = 1)
{
    return ClearImageFilter<Pixel>(host, view).render(pass, passes);
}
