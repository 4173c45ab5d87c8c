#pragma once
// What the binding test plug-in writes into the top row of its output when "report" is on: the
// descriptors and values its render entry received, as raw bytes (the same at every depth).
// The test reads it back from the host's output image.

#include <cstdint>

struct ReportedImage {
    std::int32_t width, height, x, y;
    std::int64_t row_bytes;
    std::int32_t bits, frame_width, frame_height;
    std::int32_t valid, premultiplied, has_data;
    double pixel_aspect, render_scale_x, render_scale_y;
};

struct BindingReport {
    static constexpr std::uint32_t expected_magic = 0x51564252;  // "QVBR"
    std::uint32_t magic;
    std::int32_t layer_count;
    ReportedImage source, output;
    std::int32_t selection_layer_in_map, extra_layer_in_map;
    ReportedImage selection_layer, extra_layer;
    double origin_x, origin_y, time;
    std::int32_t show, blend_mode, selection_enable, antialias;
    double low_r, low_g, low_b;
    double outside_r, outside_g, outside_b, outside_alpha, low_alpha;
    double excluded_value, lightness_offset;
    std::int32_t extra_connected, threads;
};
