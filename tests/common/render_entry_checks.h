#pragma once
// The checks every render entry below the OpenFX binding shares, run on a FakeHost over HostFrame
// images (host_frame.h). Each takes the effect's render entry, its values and its facts; the
// effect's test names the behaviour and picks the values:
//
//     TYPED_TEST(RadialBlurDepths, ALayerOfAnotherDepthIsIgnoredLikeAnUnconnectedOne)
//     {
//         HostFrame<TypeParam> source(12, 9);
//         paint(source);
//         const auto without = render_entry::expect_layer_of_another_depth_ignored(
//             render_radial_blur, values, source, radial_blur_selection_layer);
//         render_entry::expect_a_black_layer_is_read(render_radial_blur, values, source,
//                                                    radial_blur_selection_layer, without);
//     }
//
// A render entry is called as render(host, values, source, output, layers) with descriptors and
// a LayerMap, and returns the host's status (0 for success).

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "framework/image_descriptor.h"
#include "imaging/pixel_dispatch.h"
#include "tests/common/failure_paths.h"
#include "tests/common/fake_host.h"
#include "tests/common/host_frame.h"

namespace render_entry {

// A frame of the source's size, place and alpha state.
template <class Pixel>
HostFrame<Pixel> frame_like(const HostFrame<Pixel>& source)
{
    return HostFrame<Pixel>(source.width(), source.height(), source.premultiplied(), source.x(),
                            source.y());
}

template <class Render, class Values, class Pixel>
int render_into(Render render, FakeHost& host, const Values& values, HostFrame<Pixel>& source,
                HostFrame<Pixel>& output, LayerMap layers = {})
{
    return render(host, values, source.descriptor(), output.descriptor(), layers);
}

// One worker, then eight twice: the same bytes every time, and every block given back.
template <class Render, class Values, class Pixel>
void expect_same_bits_on_one_and_eight_workers(Render render, const Values& values,
                                               HostFrame<Pixel>& source)
{
    const int w = source.width();
    const int h = source.height();
    HostFrame<Pixel> first(w, h), second(w, h), third(w, h);
    FakeHost one(1);
    FakeHost eight(8);
    ASSERT_EQ(render_into(render, one, values, source, first), 0);
    ASSERT_EQ(render_into(render, eight, values, source, second), 0);
    ASSERT_EQ(render_into(render, eight, values, source, third), 0);
    EXPECT_TRUE(first.same_bits(second));
    EXPECT_TRUE(second.same_bits(third));
    EXPECT_EQ(eight.outstanding_allocations(), 0);
}

struct FailureExpectations {
    // A block the render can do without (a table it can compute instead) is no failure: the
    // render then succeeds with the whole render's pixels. Without such blocks every allocation
    // failure ends the render before the output is written.
    bool blocks_it_can_do_without = false;
    int abort_runs = 40;  // aborts spread over the render's progress steps
};

// Every allocation failing in turn and an abort from each progress step (for_each_failure, four
// workers): every block given back, the host's out-of-memory or abort status handed on, and a
// failed output left as the host gave it. Returns how many blocks the whole render allocates.
template <class Render, class Values, class Pixel>
int expect_every_block_released(Render render, const Values& values, HostFrame<Pixel>& source,
                                const FailureExpectations& expected = {})
{
    const int w = source.width();
    const int h = source.height();
    FakeHost counting(4);
    HostFrame<Pixel> reference(w, h);
    EXPECT_EQ(render_into(render, counting, values, source, reference), 0);
    const HostFrame<Pixel> untouched(w, h);
    std::optional<HostFrame<Pixel>> output;
    const auto run = [&](FakeHost& host) {
        output.emplace(w, h);
        return render_into(render, host, values, source, *output);
    };
    for_each_failure(
        4, run,
        [&](const FailureRun& failed) {
            EXPECT_EQ(failed.host.outstanding_allocations(), 0);
            if (failed.kind == FailureKind::abort) {
                EXPECT_EQ(failed.status, QuorvaneHost::status_abort);
            } else if (expected.blocks_it_can_do_without &&
                       failed.status == failed.host.status_ok()) {
                EXPECT_TRUE(output->same_bits(reference));
            } else {
                EXPECT_EQ(failed.status, failed.host.status_out_of_memory());
                EXPECT_TRUE(output->same_bits(untouched));
            }
        },
        expected.abort_runs);
    return counting.allocation_calls();
}

// An output the render cannot write at the source's depth (another depth, no data) is refused
// with status_unusable_output before anything is allocated or written; a source of a depth the
// plug-in does not describe (none, 12 bits) renders nothing and succeeds.
template <class Render, class Values, class Pixel>
void expect_unusable_images_refused_untouched(Render render, const Values& values,
                                              HostFrame<Pixel>& source)
{
    HostFrame<Pixel> output(source.width(), source.height());
    output.fill(0.5, 0.5, 0.5, 0.5);
    const HostFrame<Pixel> before = output;
    FakeHost host(2);
    LayerMap layers;
    ImageDescriptor other = output.descriptor();
    other.bits = pixel_bits<Pixel>() == 8 ? 32 : 8;
    EXPECT_EQ(render(host, values, source.descriptor(), other, layers), status_unusable_output);
    ImageDescriptor no_data = output.descriptor();
    no_data.data = nullptr;
    EXPECT_EQ(render(host, values, source.descriptor(), no_data, layers), status_unusable_output);
    EXPECT_TRUE(output.same_bits(before));
    EXPECT_EQ(host.allocation_calls(), 0);

    for (int bits : {0, 12}) {
        SCOPED_TRACE(::testing::Message() << "a source of " << bits << " bits");
        ImageDescriptor odd = source.descriptor();
        odd.bits = bits;
        EXPECT_EQ(render(host, values, odd, output.descriptor(), layers), 0);
        ImageDescriptor odd_output = output.descriptor();
        odd_output.bits = bits;
        EXPECT_EQ(render(host, values, odd, odd_output, layers), 0);
        EXPECT_TRUE(output.same_bits(before));
    }
}

// With `layer` bound to bytes of another pixel type (every sample `foreign_sample`), the render
// is the one without the layer, as if it were not connected. Returns the render without.
template <class Render, class Values, class Pixel>
HostFrame<Pixel> expect_layer_of_another_depth_ignored(Render render, const Values& values,
                                                       HostFrame<Pixel>& source,
                                                       const char* layer,
                                                       double foreign_sample = 0.0)
{
    const int w = source.width();
    const int h = source.height();
    FakeHost host(2);
    HostFrame<Pixel> without = frame_like(source);
    EXPECT_EQ(render_into(render, host, values, source, without), 0);

    std::vector<double> foreign(std::size_t(w) * h * 4, foreign_sample);
    ImageDescriptor other = source.descriptor();
    other.data = foreign.data();
    other.bits = pixel_bits<Pixel>() == 32 ? 16 : 32;
    other.row_bytes = w * 4 * (other.bits / 8);
    HostFrame<Pixel> with = frame_like(source);
    EXPECT_EQ(render_into(render, host, values, source, with, {{layer, other}}), 0);
    EXPECT_TRUE(with.same_bits(without));
    return without;
}

// A black layer of the source's own depth is read: what it selects differs from what the
// source selects (`without`, the render with no layer).
template <class Render, class Values, class Pixel>
void expect_a_black_layer_is_read(Render render, const Values& values, HostFrame<Pixel>& source,
                                  const char* layer, const HostFrame<Pixel>& without)
{
    FakeHost host(2);
    HostFrame<Pixel> black = frame_like(source);
    black.fill(0, 0, 0, 1);
    HostFrame<Pixel> selected = frame_like(source);
    ASSERT_EQ(render_into(render, host, values, source, selected, {{layer, black.descriptor()}}),
              0);
    EXPECT_FALSE(selected.same_bits(without));
}

// A 9 x 7 output over a 5 x 4 straight source at the frame's corner, with values whose effect
// pixel stays transparent black under a "normal" blend: the source where it lies (within a code:
// the blend's alpha can truncate one step down), transparent black beyond it, nothing written
// past a row.
template <class Pixel, class Render, class Values>
void expect_transparent_black_beyond_the_source(Render render, const Values& values)
{
    HostFrame<Pixel> source(5, 4, false);
    source.fill(0.5, 0.25, 1.0, 1.0);
    HostFrame<Pixel> output(9, 7, false);
    output.fill(0.2, 0.2, 0.2, 0.2);
    FakeHost host(3);
    ASSERT_EQ(render_into(render, host, values, source, output), 0);
    EXPECT_TRUE(output.padding_untouched());
    for (int j = 0; j < 7; ++j)
        for (int i = 0; i < 9; ++i) {
            SCOPED_TRACE(::testing::Message() << i << "," << j);
            const Pixel& p = output.at(i, j);
            for (int c = 0; c < 4; ++c) {
                if (i < 5 && j < 4) {
                    EXPECT_NEAR(channel(p, c), channel(source.at(i, j), c),
                                code_tolerance<Pixel>());
                } else {
                    EXPECT_EQ(channel(p, c), 0.0);
                }
            }
        }
}

// A window of the output: its place in the frame and its size.
struct Window {
    int x, y, width, height;
};

// The source's own extent rendered whole, then each window (inside the source, across its edges,
// beyond it) rendered on the same host: a window holds the whole render's bytes wherever both
// have pixels, writes nothing past a row and keeps no memory. beyond(window, i, j) looks at a
// window pixel off the source.
template <class Render, class Values, class Pixel, class Beyond>
void expect_windows_hold_the_whole_frames_pixels(Render render, const Values& values,
                                                 HostFrame<Pixel>& source,
                                                 const std::vector<Window>& windows,
                                                 Beyond beyond)
{
    HostFrame<Pixel> whole = frame_like(source);
    FakeHost host(3);
    ASSERT_EQ(render_into(render, host, values, source, whole), 0);
    for (const Window& w : windows) {
        SCOPED_TRACE(::testing::Message() << "window " << w.x << "," << w.y << " " << w.width
                                          << "x" << w.height);
        HostFrame<Pixel> part(w.width, w.height, source.premultiplied(), w.x, w.y);
        ASSERT_EQ(render_into(render, host, values, source, part), 0);
        EXPECT_TRUE(part.padding_untouched());
        EXPECT_EQ(host.outstanding_allocations(), 0);
        for (int j = 0; j < w.height; ++j)
            for (int i = 0; i < w.width; ++i) {
                const int si = i + w.x - source.x();
                const int sj = j + w.y - source.y();
                if (si < 0 || si >= source.width() || sj < 0 || sj >= source.height()) {
                    beyond(part, i, j);
                    continue;
                }
                ASSERT_EQ(std::memcmp(&part.at(i, j), &whole.at(si, sj), sizeof(Pixel)), 0)
                    << "window pixel " << i << "," << j;
            }
    }
}

template <class Render, class Values, class Pixel>
void expect_windows_hold_the_whole_frames_pixels(Render render, const Values& values,
                                                 HostFrame<Pixel>& source,
                                                 const std::vector<Window>& windows)
{
    expect_windows_hold_the_whole_frames_pixels(render, values, source, windows,
                                                [](const HostFrame<Pixel>&, int, int) {});
}

// The frame sizes the extreme cases run at: a small frame, a pixel, a column and a row.
constexpr int odd_sizes[][2] = {{11, 8}, {1, 1}, {1, 9}, {9, 1}};

// Every case of a table (each row names itself in `what`) at every odd size, over a source that
// prepare(source) paints: run(case, host, source, output) renders into an output of the source's
// size and alpha state on a FakeHost of three workers, and the render succeeds, writes nothing
// past a row, gives every block back and leaves only finite samples.
template <class Pixel, class Case, std::size_t N, class Prepare, class Run>
void expect_extremes_render_cleanly(const Case (&cases)[N], bool premultiplied, Prepare prepare,
                                    Run run)
{
    for (const Case& c : cases) {
        for (const auto& size : odd_sizes) {
            SCOPED_TRACE(::testing::Message() << c.what << " " << size[0] << "x" << size[1]);
            HostFrame<Pixel> source(size[0], size[1], premultiplied);
            prepare(source);
            HostFrame<Pixel> output(size[0], size[1], premultiplied);
            FakeHost host(3);
            ASSERT_EQ(run(c, host, source, output), 0);
            EXPECT_TRUE(output.padding_untouched());
            EXPECT_EQ(host.outstanding_allocations(), 0);
            EXPECT_TRUE(all_finite(output));
        }
    }
}

}  // namespace render_entry
