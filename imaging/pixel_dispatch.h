#pragma once
// The one switch on image depth in the project.
//
// A render entry picks the path once, from the `bits` of its source descriptor, and below it
// everything is a template on the host pixel type:
//
//     return dispatch_depth(source.bits, [&](auto tag) {
//         using Pixel = typename decltype(tag)::type;   // Pixel8, Pixel16 or PixelFloat
//         return RadialBlurEffect<Pixel>(*this, settings)
//             .render(view_from_descriptor<Pixel>(source), view_from_descriptor<Pixel>(output),
//                     layers);
//     });
//
// The body is instantiated for all three depths and must return an int status for each.

#include <utility>

#include "framework/image_descriptor.h"
#include "imaging/pixel_array.h"
#include "imaging/pixel_rgb.h"

// What dispatch_depth returns for a depth other than 8, 16 or 32: success with nothing
// rendered. The plug-ins describe byte, short and float only; an image of any other depth is
// left as the host gave it and the render action still succeeds (0 is status_ok everywhere).
constexpr int status_depth_not_handled = 0;

// What a render entry returns, having written nothing, when the output cannot be written at the
// source's depth (another depth, no data, rows overlapping), so a frame the plug-in did not
// render is never reported as rendered. The value of OpenFX's "wrong image format" status,
// distinct from every status the framework's hosts define.
constexpr int status_unusable_output = 1000;

inline bool is_handled_depth(int bits)
{
    return bits == 8 || bits == 16 || bits == 32;
}

template <class Body>
int dispatch_depth(int bits, Body&& body, int not_handled = status_depth_not_handled)
{
    switch (bits) {
    case 8:
        return std::forward<Body>(body)(PixelTag<Pixel8>{});
    case 16:
        return std::forward<Body>(body)(PixelTag<Pixel16>{});
    case 32:
        return std::forward<Body>(body)(PixelTag<PixelFloat>{});
    default:
        return not_handled;
    }
}

// The start every render entry with one layer shares: the depth from the source, then
// body(source, output, layer) with the three images as views of that depth (PixelArray<Pixel>,
// Pixel8, Pixel16 or PixelFloat). An output that cannot be written at the source's depth
// (another depth, no data, rows overlapping) is refused with status_unusable_output before the
// body runs; a source that cannot be read gives a view without pixels; the layer's view is
// valid only when the layer can be read at the source's depth (connected, with data, of that
// depth), so a layer of another depth is never read. Any other source depth:
// status_depth_not_handled.
template <class Body>
int dispatch_host_views_and_layer(const ImageDescriptor& source, const ImageDescriptor& output,
                                  const ImageDescriptor& layer, Body&& body)
{
    return dispatch_depth(source.bits, [&](auto tag) -> int {
        using Pixel = typename decltype(tag)::type;
        using View = PixelArray<Pixel>;
        const View output_view = view_from_descriptor<Pixel>(output);
        if (!output_view.valid)
            return status_unusable_output;
        const View layer_view = layer.valid ? view_from_descriptor<Pixel>(layer) : View{};
        return body(view_from_descriptor<Pixel>(source), output_view, layer_view);
    });
}

// The same start for effects whose layer stands in for the source where the source would be
// read otherwise: the layer's view is the source's unless the layer can be read at its depth.
template <class Body>
int dispatch_host_views(const ImageDescriptor& source, const ImageDescriptor& output,
                        const ImageDescriptor& layer, Body&& body)
{
    return dispatch_host_views_and_layer(
        source, output, layer, [&](auto source_view, auto output_view, auto layer_view) -> int {
            return body(source_view, output_view, layer_view.valid ? layer_view : source_view);
        });
}
