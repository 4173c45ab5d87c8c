// The mosaic plane's render below the binding: settings, views and the depth dispatch.

#include <algorithm>

#include "imaging/angle_units.h"
#include "imaging/pixel_dispatch.h"
#include "imaging/pixel_scales.h"
#include "mosaic_plane_ofx/fake_resolution_filter.h"
#include "mosaic_plane_ofx/mosaic_plane_render.h"

// This text must equal the name of the layer entry in the parameter list, because the layer map is
// looked up by it.
const char* const mosaic_plane_offset_layer = "offset layer";

MosaicPlaneSettings mosaic_plane_settings(const MosaicPlaneValues& v,
                                          const ImageDescriptor& source,
                                          const ImageDescriptor& output)
{
    MosaicPlaneSettings s;
    // Subtracting the source's corner makes the origin relative to the source image: an origin x
    // of 960 with a source x of 100 gives 860.
    s.origin_x = v.origin_x - static_cast<double>(source.x);
    s.origin_y = v.origin_y - static_cast<double>(source.y);
    // The sign flips between angles: an orientation of 90 degrees becomes -pi/2 radians, while a
    // plane of 90 becomes +pi/2.
    s.orientation = v.orientation * -radians_per_degree;
    s.plane = v.plane * radians_per_degree;
    s.z_axis = v.z_axis * -radians_per_degree;
    s.shear_axis = v.shear_axis * radians_per_degree;
    s.resolution = v.resolution;
    s.aspect = v.aspect;
    s.focal_factor = mosaic_focal_factor;
    s.rotation_offset_x = v.rotation_offset_x;
    s.rotation_offset_y = v.rotation_offset_y;
    s.origin_offset_x = v.origin_offset_x;
    s.origin_offset_y = v.origin_offset_y;
    s.shear_strength = v.shear_strength;
    // A host value of 0 becomes 1 and 5000 becomes mosaic_max_antialias, keeping the sample count
    // positive and bounded.
    s.antialias = std::clamp(v.antialias, 1, mosaic_max_antialias);
    s.offset_scale = v.offset_scale;
    s.alter = v.alter;
    const PixelScales scales = pixel_scales(output);
    s.pixel_scale_x = scales.x;
    s.pixel_scale_y = scales.y;
    return s;
}

int render_mosaic_plane(QuorvaneHost& host, const MosaicPlaneValues& values,
                        const ImageDescriptor& source, const ImageDescriptor& output,
                        LayerMap& layers)
{
    // The lookup adds an entry without data when the map has none: no layer.
    ImageDescriptor layer = layers[mosaic_plane_offset_layer];
    // The flag is recomputed from the data pointer alone, so the empty entry added by the lookup
    // reads as no layer, and the host's flag is ignored.
    layer.valid = layer.data != nullptr;
    const MosaicPlaneSettings settings = mosaic_plane_settings(values, source, output);

    // The lambda receives typed views of one depth, so the source and the output share one view
    // type.
    return dispatch_host_views_and_layer(
        source, output, layer, [&](auto source_view, auto output_view, auto layer_view) -> int {
            using View = decltype(source_view);
            FakeResolutionFilter<View, View> filter(host, source_view, output_view, layer_view,
                                                    settings);
            // render_offset is chosen only when a layer with pixels is present, so the layer is
            // read per pixel.
            return layer_view.valid ? filter.render_offset(frame_pass, frame_passes)
                                    : filter.render(frame_pass, frame_passes);
        });
}
