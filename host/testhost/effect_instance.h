// An effect instance driven by the test host.
//
// Every action goes through `call_action`, which catches anything thrown across the C entry,
// records failure statuses, and afterwards releases (and reports) clip images the plug-in left
// fetched. Parameter changes are sent as a host does: begin-instance-changed, instance-changed,
// end-instance-changed, reason "OfxChangeUserEdited". Renders allocate the output with a
// canary border and check afterwards that nothing outside the render window changed.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/testhost/diagnostic.h"
#include "host/testhost/host_image.h"
#include "ofxImageEffect.h"

namespace testhost {

class Plugin;
class TestHost;
class EffectObject;
class Overlay;
class Param;
class PropertySet;

// Host settings of an instance, read by the plug-in from the instance property set.
struct InstanceSettings {
    OfxPointD project_size{1920.0, 1080.0};
    OfxPointD project_offset{0.0, 0.0};
    OfxPointD project_extent{1920.0, 1080.0};
    double pixel_aspect_ratio = 1.0;
    double frame_rate = 25.0;
    double duration = 100.0;  // frames 0 .. duration - 1
    bool interactive = false;
    // How the host stores the images it hands over (inputs and the output): top-down rows come
    // with negative row bytes, which a plug-in must follow rather than assume rows go up. A
    // profile whose buffers are top-down (HostProfile::row_order) makes every instance so.
    RowOrder row_order = RowOrder::BottomUp;
};

// A parameter value: numbers for every numeric type (int, double, boolean 0/1, choice index
// 0-based, 2D, RGB, RGBA), text for string types.
struct ParamValue {
    std::vector<double> numbers;
    std::string text;

    static ParamValue number(double value) { return ParamValue{{value}, {}}; }
    static ParamValue point(double x, double y) { return ParamValue{{x, y}, {}}; }
    static ParamValue rgb(double r, double g, double b) { return ParamValue{{r, g, b}, {}}; }
    static ParamValue rgba(double r, double g, double b, double a)
    {
        return ParamValue{{r, g, b, a}, {}};
    }
    static ParamValue string(std::string value) { return ParamValue{{}, std::move(value)}; }
};

struct RenderRequest {
    double time = 0.0;
    OfxRectI window{0, 0, 0, 0};       // pixels to render
    OfxRectI output_bounds{0, 0, 0, 0};  // output image bounds; empty = the window
    OfxPointD render_scale{1.0, 1.0};
    PixelDepth depth = PixelDepth::Float;
    bool premultiplied = true;  // state of the output image (inputs keep their own)
    bool skip_identity = false; // render even if the plug-in says it is an identity
};

struct RenderResult {
    OfxStatus status = 0;
    std::string identity_clip;    // set when the plug-in answered is-identity with a clip
    double action_seconds = 0.0;  // wall time of the render action alone
    // Pixel bounds of what each connected input clip was handed in the render: its region of
    // interest within its image (empty when they do not meet, and the clip then has no image).
    std::map<std::string, OfxRectI> input_regions;
};

class Instance {
public:
    Instance(Plugin& plugin, const std::string& context, const InstanceSettings& settings);
    // Destroy-instance action, then the leak checks; since the instance is gone afterwards,
    // what they find goes to the host's diagnostics.
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    Plugin& plugin() { return plugin_; }
    TestHost& host();
    const std::string& context() const { return context_; }
    const InstanceSettings& settings() const { return settings_; }
    OfxImageEffectHandle handle();
    PropertySet& properties();

    // Input clips. `connect` takes the image the plug-in gets at any time; it is converted to
    // the render depth when needed. Both send instance-changed for the clip. On a host of
    // straight images only (HostProfile::straight_images_only) a premultiplied image throws
    // HostError.
    std::vector<std::string> clip_names() const;
    bool has_clip(const std::string& name) const;
    void connect(const std::string& clip, HostImage image);
    void disconnect(const std::string& clip);
    bool connected(const std::string& clip) const;
    PropertySet* clip_properties(const std::string& clip);

    // Parameters. `set_value` answers kOfxStatErrUnknown for an unknown name and
    // kOfxStatErrValue for a value of the wrong shape; otherwise it sends instance-changed and
    // returns that action's status (ReplyDefault counts as OK).
    std::vector<std::string> param_names() const;
    bool has_param(const std::string& name) const;
    std::string param_type(const std::string& name) const;
    PropertySet* param_properties(const std::string& name);
    OfxStatus set_value(const std::string& name, const ParamValue& value, double time = 0.0);
    ParamValue value(const std::string& name, double time = 0.0) const;  // throws HostError

    // Region requests, in the host's region units (below).
    OfxStatus region_of_definition(double time, OfxPointD render_scale, OfxRectD* rod);
    OfxStatus regions_of_interest(double time, OfxPointD render_scale, OfxRectD region,
                                  std::map<std::string, OfxRectD>* rois);

    // Regions as this host states and reads them, from pixel bounds at the current render
    // scale: canonical coordinates (x times the pixel aspect, both over the render scale), or on
    // a host that states regions in pixels of the frame it hands over
    // (HostProfile::regions_in_frame_pixels) those pixels, x times the pixel aspect. And back to
    // pixels, widened outwards to whole pixels (whole_pixel_edge).
    OfxRectD region_of_pixels(const OfxRectI& pixels) const;
    OfxRectI pixels_of_region(const OfxRectD& region) const;

    // Renders one frame into `output` (allocated here with request.output_bounds), sending the
    // actions in a host's order: region of definition, regions of interest of the window,
    // is-identity, begin sequence render, render, end sequence render. In the render action
    // every input clip holds only its region of interest (the plug-in's answer, or the window
    // where it gave none) at the render scale, widened to whole pixels and clipped to the
    // clip's image, as a host hands images over. A premultiplied output asked of a host of
    // straight images only, or a depth the host does not hand over, throws HostError.
    RenderResult render(const RenderRequest& request, HostImage* output);

    // The overlay, created (and its descriptor described) on first use; null when the plug-in
    // has none or the host profile has no overlays.
    Overlay* overlay(int viewport_width = 256, int viewport_height = 256);

    // Abort flag answered by the effect suite's abort and the progress updates.
    void set_abort(bool abort) { abort_ = abort; }
    bool abort_requested() const { return abort_; }
    int progress_updates() const { return progress_updates_; }
    double last_progress() const { return last_progress_; }

    // Checks and messages about this instance.
    std::vector<Diagnostic> diagnostics() const;
    void clear_diagnostics();
    void add_diagnostic(Diagnostic::Kind kind, const std::string& message);

    // Sends any action to the instance with the checks above; `in`/`out` may be null.
    OfxStatus call_action(const char* action, PropertySet* in, PropertySet* out);

    // Used by the suites.
    EffectObject& object() { return *object_; }
    void note_progress(double fraction);
    double current_time() const { return time_; }
    void set_current_time(double time) { time_ = time; }

private:
    OfxStatus send_changed(const char* type, const std::string& name, const char* reason,
                           double time);
    void release_left_images(const char* action);
    OfxStatus clip_preferences();
    // What an input or output says before an image is connected: "OfxImageUnPreMultiplied"
    // on a host of straight images only, else "OfxImagePreMultiplied".
    const char* default_premultiplication() const;
    // The clips a host that states connection only for some clips still states it for.
    static bool told_connected(const std::string& clip);
    OfxRectD default_region() const;
    OfxPointD region_scale() const;  // what regions are divided by, per axis
    void prepare_inputs(PixelDepth depth);
    void hand_over_regions(const std::map<std::string, OfxRectD>& rois, const OfxRectD& window,
                           RenderResult* result);
    void take_back_regions();

    Plugin& plugin_;
    std::string context_;
    InstanceSettings settings_;
    std::unique_ptr<EffectObject> object_;
    std::unique_ptr<Overlay> overlay_;
    bool created_ = false;
    bool abort_ = false;
    std::atomic<int> progress_updates_{0};
    std::atomic<double> last_progress_{0.0};
    std::map<std::string, HostImage> inputs_;  // connected images as given
    double time_ = 0.0;
    mutable std::mutex diagnostics_mutex_;
    std::vector<Diagnostic> diagnostics_;
};

}  // namespace testhost
