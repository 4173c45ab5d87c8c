// A small effect built on the framework, for testing the OpenFX binding through a host: it
// copies its source to its output in chunks on the host's threads, and its parameters make it
// fail in every way a real effect can (a status, an exception, a chunk failing or throwing,
// blocks held when it throws), report what its render entry received, and mark the pixel under
// its "origin" point.

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "framework/effect_host.h"
#include "framework/ofx/ofx_host.h"
#include "framework/ofx/ofx_host_factory.h"
#include "framework/ofx/parameter_blocks.h"
#include "framework/ofx/parameter_value.h"
#include "ofxsInteract.h"
#include "tests/common/frame_pixels.h"
#include "tests/framework/ofx/binding_report.h"

namespace {

// What "failure" makes the render entry do (1-based, as the choice reads).
enum Failure {
    // Starts at 1 so each value equals the one-based position of its text in failure_options().
    failure_none = 1,
    failure_status,              // copy, then return "status"
    failure_throw,               // throw a runtime error before copying
    failure_throw_out_of_memory, // throw std::bad_alloc before copying
    failure_chunk_status,        // "failing chunk" returns "status"
    failure_chunk_throws,        // "failing chunk" throws a runtime error
    failure_chunk_out_of_memory, // "failing chunk" throws std::bad_alloc
    failure_hold_and_throw,      // allocate "work blocks" without owners, then throw
};

// Must list the texts in the same order as the Failure values.
const std::vector<std::string>& failure_options()
{
    static const std::vector<std::string> options = {
        "none", "status", "throw", "throw out of memory", "chunk status", "chunk throws",
        "chunk out of memory", "hold and throw"};
    return options;
}

struct BindingTestParameters {
    ParameterList list;
    xChoice show;
    xPoint2d origin;
    xChoice failure;
    xIntSlider status_value;
    xIntSlider chunks;
    xIntSlider failing_chunk;
    xIntSlider work_blocks;
    xCheckbox report;
    xCheckbox mark_origin;
    xCheckbox adjust_regions;
    xFloat excluded;
    xFloat unbounded;
    xChoice blend_mode;
    LightColorParameters light_color;
    SelectionParameters selection;
    ChannelControlParameters channel_control;
    ColorBiasParameters color_bias;
    xLayer extra_layer;
    xRGBA outside_color;
    xIntSlider antialias;
    xChoice outside_x;
    xChoice outside_y;
    xFloat phantom;

    BindingTestParameters()
    {
        show_options(list, show, 1);
        origin.def = xPoint2dDef("origin", "", 2, 0.5, 0.5);
        list.push_back(&origin);
        failure.def = xChoiceDef("failure", "", 3, 1);
        failure.def.options = failure_options();
        list.push_back(&failure);
        status_value.def = xIntSliderDef("status", "", 4, 0, 0, 20, -1000, 1000);
        list.push_back(&status_value);
        chunks.def = xIntSliderDef("chunks", "", 5, 8, 0, 64, 0, 100000);
        list.push_back(&chunks);
        failing_chunk.def = xIntSliderDef("failing chunk", "", 6, 3, 0, 64, 0, 100000);
        list.push_back(&failing_chunk);
        work_blocks.def = xIntSliderDef("work blocks", "", 7, 2, 0, 16, 0, 1000);
        list.push_back(&work_blocks);
        report.def = xCheckboxDef("report", "", 8, false);
        list.push_back(&report);
        mark_origin.def = xCheckboxDef("mark origin", "", 9, false);
        list.push_back(&mark_origin);
        adjust_regions.def = xCheckboxDef("adjust region", "", 10, false);
        adjust_regions.def.hint = "Moves the output region and widens the source region.";
        list.push_back(&adjust_regions);
        excluded.def = xFloatDef("excluded", "", 11, 4.0);
        excluded.def.excluded = true;
        list.push_back(&excluded);
        // Default ranges: both over every finite double.
        unbounded.def = xFloatDef("unbounded", "", 12, 1.0);
        unbounded.def.enabled = false;
        unbounded.def.animates = false;
        list.push_back(&unbounded);
        blend_mode_options(list, blend_mode, 13, 23);
        light_color_parameters(list, light_color, 14);
        selection_parameters(list, selection, 19);
        channel_control_parameters(list, channel_control, 44);
        color_bias_parameters(list, color_bias, 51);
        // An empty label: the clip gets no labels.
        extra_layer.def = xLayerDef("", "extra layer", 57);
        list.push_back(&extra_layer);
        outside_color.def = xRGBADef("outside color", "", 58, 0.25, 0.5, 0.75,
                                     "outside color alpha", 22, 1.0);
        list.push_back(&outside_color);
        antialias.def = xIntSliderDef("antialias", "", 59, 1, 1, 5, 1, 20);
        list.push_back(&antialias);
        outside_assume_options(list, outside_x, outside_y, 60, 3);
        // A parameter the host never heard of, to make binding fail while an instance is
        // created: listed only when the test asks for it after describing.
        if (std::getenv("QV_BINDING_TEST_PHANTOM")) {
            phantom.def = xFloatDef("phantom", "", 62);
            list.push_back(&phantom);
        }
    }
};

// A block of host memory, given back on every path.
class HostBlock {
public:
    // data_ is null when the host cannot allocate; callers test the block through operator bool.
    HostBlock(QuorvaneHost& host, std::uint64_t bytes) : host_(host), data_(host.allocate(bytes)) {}
    ~HostBlock() { host_.release(data_); }
    // Not copyable, so each allocation is released by exactly one destructor.
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;
    explicit operator bool() const { return data_ != nullptr; }

private:
    QuorvaneHost& host_;
    void* data_;
};

// Copies a descriptor into the fixed-width report layout; of the pixel pointer only whether it is
// non-null is kept.
ReportedImage reported(const ImageDescriptor& image)
{
    ReportedImage r{};
    r.width = image.width;
    r.height = image.height;
    r.x = image.x;
    r.y = image.y;
    r.row_bytes = image.row_bytes;
    r.bits = image.bits;
    r.frame_width = image.frame_width;
    r.frame_height = image.frame_height;
    r.valid = image.valid;
    r.premultiplied = image.premultiplied;
    r.has_data = image.data != nullptr;
    r.pixel_aspect = image.pixel_aspect;
    r.render_scale_x = image.render_scale_x;
    r.render_scale_y = image.render_scale_y;
    return r;
}

}  // namespace

template <class Binding>
class BindingTestHost : public EffectHost<Binding, BindingTestParameters> {
public:
    using EffectHost<Binding, BindingTestParameters>::EffectHost;

    // Every group's enabled state follows whether "show" is normal, except the selection group,
    // which is applied without that flag.
    void parameter_changed() override
    {
        const bool normal = show_is_normal(this->show);
        apply_enabled_blend_mode(this->blend_mode, normal);
        apply_enabled(this->light_color, normal);
        apply_enabled(this->selection);
        apply_enabled(this->channel_control, normal);
        apply_enabled(this->color_bias, normal);
    }

    // When "adjust region" is on, the output clip is cut to rows 10 to 50 and any other clip
    // widens by 5 pixels on every side, e.g. x from 0..100 to -5..105.
    void adjust_region(const std::string& clip_name, PixelRect& region, PixelRect,
                       ClipGeometry*, ClipGeometry*, ClipGeometry) override
    {
        if (!this->adjust_region_enabled())
            return;
        if (clip_name == this->output_clip_name()) {
            region.y1 = 10;
            region.y2 = 50;
        } else {
            region.x1 -= 5;
            region.x2 += 5;
            region.y1 -= 5;
            region.y2 += 5;
        }
    }

private:
    bool adjust_region_enabled() const { return this->adjust_regions.get_value(); }
};

class BindingTestOFXHost final : public BindingTestHost<OFXHost> {
public:
    using BindingTestHost<OFXHost>::BindingTestHost;

    int render_images(const OFX::RenderArguments&, const ImageDescriptor& source,
                      const ImageDescriptor& output, LayerMap& layers) override
    {
        // Work blocks are taken before any failure mode acts, so a throw below happens while
        // blocks are held; their unique_ptr owners release them during unwinding.
        const int mode = failure.get_value();
        const int pixel_bytes = rgba_pixel_bytes(output.bits);
        std::vector<std::unique_ptr<HostBlock>> blocks;
        for (int i = 0; i < work_blocks.get_value(); ++i) {
            blocks.push_back(std::make_unique<HostBlock>(*this, 4096));
            // Returning here releases the blocks already made, leaving none live.
            if (!*blocks.back())
                return status_out_of_memory();
        }
        if (mode == failure_throw)
            throw std::runtime_error("render entry failed");
        if (mode == failure_throw_out_of_memory)
            throw std::bad_alloc();
        if (mode == failure_hold_and_throw) {
            for (int i = 0; i < work_blocks.get_value(); ++i)
                allocate(1024);  // deliberately without an owner
            throw std::runtime_error("render entry failed holding blocks");
        }

        // Kept in members because copy_chunk, run through iterate, receives only chunk and worker
        // numbers.
        source_ = source;
        output_ = output;
        pixel_bytes_ = pixel_bytes;
        int status = status_ok();
        // The copy runs only when both images are readable RGBA of the same depth; otherwise the
        // output is left as is and the status stays ok.
        if (is_readable_rgba(source) && is_readable_rgba(output) && source.bits == output.bits) {
            status = iterate(chunks.get_value(),
                             IterateCallback(*this, &BindingTestOFXHost::copy_chunk));
        }
        // A failed iterate skips the origin mark and the report.
        if (status != status_ok())
            return status;

        if (mark_origin.get_value())
            mark_origin_pixel(output);
        if (report.get_value())
            write_report(source, output, layers);
        // "status" mode returns its chosen value only after a complete copy.
        return mode == failure_status ? status_value.get_value() : status_ok();
    }

private:
    // Copies the output rows of one chunk from the source pixels at the same place of the
    // render frame; output pixels the source does not cover become transparent black.
    int copy_chunk(int chunk, int chunks_total, int worker)
    {
        const int mode = failure.get_value();
        // Compared with the chunk number iterate passes, so the failure hits that single chunk on
        // whichever worker runs it.
        if (chunk == failing_chunk.get_value()) {
            if (mode == failure_chunk_status)
                return status_value.get_value();
            if (mode == failure_chunk_throws)
                throw std::runtime_error("chunk failed");
            if (mode == failure_chunk_out_of_memory)
                throw std::bad_alloc();
        }
        // Allocated per chunk so host memory calls also happen on worker threads; released when
        // the chunk returns.
        HostBlock scratch(*this, 256);
        if (!scratch)
            return status_out_of_memory();
        const int rows = output_.height;
        // Rows split as rows*k/total in 64-bit arithmetic; each chunk's last equals the next
        // chunk's first, so rows are covered once. E.g. 100 rows in 8 chunks: chunk 0 gets rows 0
        // to 11, chunk 7 rows 87 to 99.
        const int first = static_cast<int>(static_cast<long long>(rows) * chunk / chunks_total);
        const int last = static_cast<int>(static_cast<long long>(rows) * (chunk + 1) / chunks_total);
        for (int r = first; r < last; ++r) {
            unsigned char* out = frame_row(output_, r);
            // Maps through frame coordinates: output y=10, source y=5, r=0 gives source row 5.
            const int source_row = output_.y + r - source_.y;
            for (int c = 0; c < output_.width; ++c) {
                unsigned char* pixel = out + static_cast<std::ptrdiff_t>(c) * pixel_bytes_;
                const int source_column = output_.x + c - source_.x;
                if (source_row < 0 || source_row >= source_.height || source_column < 0 ||
                    source_column >= source_.width) {
                    std::memset(pixel, 0, static_cast<std::size_t>(pixel_bytes_));
                } else {
                    std::memcpy(pixel,
                                frame_row(source_, source_row) +
                                    static_cast<std::ptrdiff_t>(source_column) * pixel_bytes_,
                                static_cast<std::size_t>(pixel_bytes_));
                }
            }
            // Progress is reported after every row, and a non-ok answer ends the chunk with that
            // status.
            const int progress_status = progress(r, rows, worker);
            if (progress_status != status_ok())
                return progress_status;
        }
        return status_ok();
    }

    // Full-scale white on every channel of the output pixel under the "origin" point.
    void mark_origin_pixel(const ImageDescriptor& output)
    {
        double x = 0.0, y = 0.0;
        origin.get_value(x, y);
        mark_frame_point(output, x, y);
    }

    void write_report(const ImageDescriptor& source, const ImageDescriptor& output,
                      LayerMap& layers)
    {
        BindingReport r{};
        r.magic = BindingReport::expected_magic;
        r.layer_count = static_cast<std::int32_t>(layers.size());
        r.source = reported(source);
        r.output = reported(output);
        // Presence is recorded separately, so a test can tell an absent layer from one present
        // with an empty descriptor.
        r.selection_layer_in_map = layers.count("selection layer") != 0;
        r.extra_layer_in_map = layers.count("extra layer") != 0;
        r.selection_layer = reported(layers["selection layer"]);
        r.extra_layer = reported(layers["extra layer"]);
        origin.get_value(r.origin_x, r.origin_y);
        r.time = time();
        r.show = show.get_value();
        r.blend_mode = blend_mode.get_value();
        r.selection_enable = selection.enable.get_value();
        r.antialias = antialias.get_value();
        light_color.low_color.get_value(r.low_r, r.low_g, r.low_b);
        r.low_alpha = light_color.low_color.get_alpha();
        outside_color.get_value(r.outside_r, r.outside_g, r.outside_b);
        r.outside_alpha = outside_color.get_alpha();
        r.excluded_value = excluded.get_value();
        r.lightness_offset = selection.lightness.offset.get_value();
        r.extra_connected = extra_layer.is_connected();
        int threads = 0;
        thread_count(&threads, -1);
        r.threads = threads;
        // Written only when the output's top row can hold the whole report; narrower images get
        // none.
        if (static_cast<std::size_t>(output.width) * static_cast<std::size_t>(pixel_bytes_) >=
            sizeof r)
            std::memcpy(top_row_address(output), &r, sizeof r);
    }

    ImageDescriptor source_;
    ImageDescriptor output_;
    int pixel_bytes_ = 0;
};

// An overlay that draws nothing: enough to see where describe installs one.
class BindingTestInteract : public OFX::OverlayInteract {
public:
    // The effect pointer is ignored; this overlay needs nothing from it.
    BindingTestInteract(OfxInteractHandle handle, OFX::ImageEffect*) : OFX::OverlayInteract(handle)
    {
    }
};

class BindingTestOverlayDescriptor
    : public OFX::DefaultEffectOverlayDescriptor<BindingTestOverlayDescriptor,
                                                 BindingTestInteract> {
};

void OFX::Plugin::getPluginIDs(OFX::PluginFactoryArray& ids)
{
    // Built once on first call; the same identity is registered each time the host asks for
    // plug-in IDs.
    static const PluginIdentity identity = [] {
        PluginIdentity id;
        id.key = "BindingTest";
        id.identifier = plugin_identifier(id.key);
        id.label = "QV Binding Test";
        id.description = "Copies its source; fails on request.";
        id.overlay = true;
        id.layer_clip = "selection layer";
        return id;
    }();
    register_plugin_factory<OFXHostFactory<BindingTestOFXHost, BindingTestParameters,
                                           BindingTestOverlayDescriptor>>(ids, identity);
}
