/*
 * Runs one OpenFX image-effect instance for tests. It creates the instance from a described
 * context, forwards parameter and clip changes as instance-changed actions, and drives the render
 * sequence: region of definition, regions of interest, identity check, then render. Every action
 * goes through call_action, which guards the entry point, records escaped exceptions and failure
 * statuses, and reclaims clip images left fetched. Renders write into a canary-filled buffer
 * larger than the output, so writes outside the render window show up afterwards. Diagnostics
 * collect in a mutex-guarded list; on destruction the leak reports are added and everything is
 * handed to the host.
 */
#include "host/testhost/effect_instance.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "host/testhost/effect_object.h"
#include "host/testhost/guarded_call.h"
#include "host/testhost/host_suites.h"
#include "host/testhost/overlay.h"
#include "host/testhost/plugin_binary.h"
#include "host/testhost/test_host.h"

namespace testhost {

namespace {

// kOfxStatReplyDefault counts as success: the plug-in left the action to the host's default.
bool succeeded(OfxStatus status) { return status == kOfxStatOK || status == kOfxStatReplyDefault; }

// Output pixels outside the render window are filled with this byte before the render; any
// other value there afterwards was written by the plug-in. The border around the output bounds
// catches writes past the image itself.
constexpr unsigned char kCanary = 0xA5;
// The guard border is 16 pixels past each edge of the output bounds.
constexpr int kGuardBorder = 16;

// Plug-in edits of parameter values are reported back to it; a plug-in that keeps editing in
// response is cut off after this many rounds.
constexpr int kMaxEditRounds = 16;

}  // namespace

// Copies the described context's properties, clips and parameters into new instance objects, then
// sends create-instance and asks for clip preferences. Throws if the context was not described or
// if creation fails.
Instance::Instance(Plugin& plugin, const std::string& context, const InstanceSettings& settings)
    : plugin_(plugin), context_(context), settings_(settings)
{
    const HostProfile& profile = host().profile();
    // A profile with top-down rows overrides the requested row order.
    if (profile.row_order == RowOrder::TopDown)
        settings_.row_order = RowOrder::TopDown;
    EffectObject* described = plugin_.context_descriptor(context);
    if (described == nullptr)
        throw HostError(plugin_.identifier() + ": context " + context + " was not described");
    object_ = std::make_unique<EffectObject>(EffectObject::Kind::Instance, plugin_, context);
    object_->instance = this;

    PropertySet& p = object_->props;
    // Copies the descriptor's properties wholesale, then relabels them and adds what only an
    // instance has.
    p = described->props;
    p.set_what("effect instance");
    p.set_strings(kOfxPropType, {kOfxTypeImageEffectInstance});
    p.define_pointer(kOfxPropInstanceData, {nullptr});
    p.define_pointer(kOfxImageEffectPropPluginHandle, {plugin_.descriptor()->handle()});
    // Project geometry goes on the instance only when the host profile says to put it there.
    if (profile.project_geometry_on_instance) {
        p.define_double(kOfxImageEffectPropProjectSize,
                        {settings_.project_size.x, settings_.project_size.y});
        p.define_double(kOfxImageEffectPropProjectOffset,
                        {settings_.project_offset.x, settings_.project_offset.y});
        p.define_double(kOfxImageEffectPropProjectExtent,
                        {settings_.project_extent.x, settings_.project_extent.y});
    }
    p.define_double(kOfxImageEffectPropProjectPixelAspectRatio, {settings_.pixel_aspect_ratio});
    p.define_double(kOfxImageEffectInstancePropEffectDuration, {settings_.duration});
    p.define_double(kOfxImageEffectPropFrameRate, {settings_.frame_rate});
    p.define_int(kOfxPropIsInteractive, {settings_.interactive ? 1 : 0});

    for (const auto& clip : described->clips) {
        object_->clips.push_back(std::make_unique<Clip>(*object_, clip->name));
        Clip& c = *object_->clips.back();
        c.props = clip->props;
        c.props.set_what("clip " + clip->name);
        define_clip_instance_properties(c.props, settings_.duration, settings_.frame_rate);
        c.props.set_doubles(kOfxImagePropPixelAspectRatio, {settings_.pixel_aspect_ratio});
        c.props.set_strings(kOfxImageEffectPropPreMultiplication, {default_premultiplication()});
        // Under a profile that sets the connected property only on some clips, the other clips
        // lose the property entirely rather than reporting 0.
        if (!profile.connected_on_every_clip && !told_connected(c.name))
            c.props.remove(kOfxImageClipPropConnected);
        // The output clip is always connected and reports RGBA float until a render sets its
        // depth.
        if (c.is_output()) {
            c.connected = true;
            c.props.set_ints(kOfxImageClipPropConnected, {1});
            c.props.set_strings(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
            c.props.set_strings(kOfxImageEffectPropPixelDepth, {kOfxBitDepthFloat});
        }
    }
    object_->params.props = described->params.props;
    for (const auto& param : described->params.params) {
        object_->params.params.push_back(
            std::make_unique<Param>(object_->params, param->type, param->name));
        Param& q = *object_->params.params.back();
        q.props = param->props;
        q.props.set_strings(kOfxPropType, {kOfxTypeParameterInstance});
        // Initial values come from the parameter's default: text for textual types, numbers for
        // the others.
        if (q.textual()) {
            q.value.text = q.props.get_string(kOfxParamPropDefault);
        } else if (q.dimension() > 0) {
            const Property* def = q.props.find(kOfxParamPropDefault);
            // Integer defaults become doubles. The resize pads with 0 or drops extras, so a 3D
            // parameter with a two-value default gets z = 0.
            if (def != nullptr && def->type == PropType::Int)
                q.value.numbers.assign(def->ints.begin(), def->ints.end());
            else if (def != nullptr)
                q.value.numbers = def->doubles;
            q.value.numbers.resize(static_cast<std::size_t>(q.dimension()), 0.0);
        }
    }

    const OfxStatus status = call_action(kOfxActionCreateInstance, nullptr, nullptr);
    if (!succeeded(status)) {
        release_left_images(kOfxActionCreateInstance);
        throw HostError(plugin_.identifier() + ": create-instance action failed with " +
                        status_text(status));
    }
    // Marked created only after success; the destructor sends destroy-instance only for a created
    // instance.
    created_ = true;
    ++plugin_.live_instances_;
    // Clip preferences are asked right after creation, and again after each later connect or
    // disconnect.
    clip_preferences();
}

Instance::~Instance()
{
    // The overlay is reset first, while the instance it was built with still exists.
    overlay_.reset();
    // Destroy-instance is sent only when creation succeeded, which keeps the plug-in's
    // live-instance count balanced.
    if (created_) {
        call_action(kOfxActionDestroyInstance, nullptr, nullptr);
        --plugin_.live_instances_;
    }
    TestHost& h = host();
    // The leak checks run after destroy-instance, so memory the plug-in frees there is not
    // counted.
    for (std::int64_t bytes : take_leaked_image_memory(object_->handle()))
        add_diagnostic(Diagnostic::Kind::ImageMemoryLeak,
                       std::to_string(bytes) + " bytes of image memory still allocated when the "
                                               "instance was destroyed");
    for (std::int64_t bytes : h.take_leaked_memory(object_->handle()))
        add_diagnostic(Diagnostic::Kind::MemoryLeak,
                       std::to_string(bytes) + " bytes of memory still allocated when the "
                                               "instance was destroyed");
    // Nobody can ask this instance afterwards: hand what it found to the host.
    for (const Diagnostic& d : diagnostics())
        h.add_diagnostic(d.kind, d.message);
}

TestHost& Instance::host() { return plugin_.host(); }

OfxImageEffectHandle Instance::handle() { return object_->handle(); }

PropertySet& Instance::properties() { return object_->props; }

// ---- actions ------------------------------------------------------------------------------

OfxStatus Instance::call_action(const char* action, PropertySet* in, PropertySet* out)
{
    // Restores the previous action when this call returns, so a call made while another action is
    // current leaves that one current again.
    const std::string previous = object_->current_action;
    object_->current_action = action;
    std::string escaped;
    const OfxStatus status =
        guarded_call(plugin_.main_entry(), action, object_->handle(), in, out, &escaped);
    if (!escaped.empty())
        add_diagnostic(Diagnostic::Kind::ExceptionEscaped, escaped);
    // Still-fetched images are reclaimed after every action, before the status is checked.
    release_left_images(action);
    if (!succeeded(status))
        add_diagnostic(Diagnostic::Kind::ActionFailed,
                       std::string(action) + " failed with " + status_text(status));
    object_->current_action = previous;
    return status;
}

void Instance::release_left_images(const char* action)
{
    forget_fetched_images(*object_);
    // Swapping under the lock empties the list at once and lets the diagnostics be added without
    // holding the images mutex.
    std::vector<std::unique_ptr<FetchedImage>> left;
    {
        std::lock_guard<std::mutex> lock(object_->images_mutex);
        left.swap(object_->fetched);
    }
    for (const auto& image : left)
        add_diagnostic(Diagnostic::Kind::ImageNotReleased,
                       "image of clip \"" + image->clip.name + "\" fetched in " + image->action +
                           " was not released before " + action + " returned");
}

// Brackets the change between begin and end actions; the end action is sent even when begin fails.
OfxStatus Instance::send_changed(const char* type, const std::string& name, const char* reason,
                                 double time)
{
    PropertySet bracket("instance-changed bracket arguments");
    bracket.define_string(kOfxPropChangeReason, {reason});
    PropertySet in("instance-changed arguments");
    in.define_string(kOfxPropType, {type});
    in.define_string(kOfxPropName, {name});
    in.define_string(kOfxPropChangeReason, {reason});
    in.define_double(kOfxPropTime, {time});
    in.define_double(kOfxImageEffectPropRenderScale, {1.0, 1.0});

    // The instance's time is set to the change's time only while the three actions run.
    const double previous_time = time_;
    time_ = time;
    OfxStatus status = call_action(kOfxActionBeginInstanceChanged, &bracket, nullptr);
    if (succeeded(status))
        status = call_action(kOfxActionInstanceChanged, &in, nullptr);
    const OfxStatus end = call_action(kOfxActionEndInstanceChanged, &bracket, nullptr);
    time_ = previous_time;
    // An end failure is reported only when the change itself succeeded, so the first failure wins.
    if (succeeded(status) && !succeeded(end))
        status = end;
    // Callers see a default reply as OK.
    return status == kOfxStatReplyDefault ? kOfxStatOK : status;
}

// Returns kOfxStatErrUnknown for an unknown name and kOfxStatErrValue for a wrong count of
// numbers. Parameters without a value still get the changed action.
OfxStatus Instance::set_value(const std::string& name, const ParamValue& value, double time)
{
    Param* p = object_->params.find(name);
    if (p == nullptr)
        return kOfxStatErrUnknown;
    if (p->has_value()) {
        Param::Value v{value.numbers, value.text};
        if (!p->textual() && static_cast<int>(v.numbers.size()) != p->dimension())
            return kOfxStatErrValue;
        // The value is constrained before it is stored; a parameter with keys also gets a key at
        // the given time.
        p->constrain(v);
        p->set_value(v);
        if (!p->keys.empty())
            p->set_key(time, v);
    }
    // The user edit's status is what gets returned; the plug-in edit rounds that follow only add
    // diagnostics.
    const OfxStatus status = send_changed(kOfxTypeParameter, name, kOfxChangeUserEdited, time);

    // Values the plug-in set in response come back to it as its own edits.
    for (int round = 0; round < kMaxEditRounds; ++round) {
        std::vector<std::string> edited;
        {
            std::lock_guard<std::mutex> lock(object_->images_mutex);
            // plugin_edited is guarded by the images mutex; the swap takes this round's edits and
            // leaves an empty list for edits made in response.
            edited.swap(object_->plugin_edited);
        }
        // Stops as soon as a round brings no new edits; edits still pending after 16 rounds stay
        // queued.
        if (edited.empty())
            break;
        for (const std::string& changed : edited)
            send_changed(kOfxTypeParameter, changed, kOfxChangePluginEdited, time);
    }
    return status;
}

ParamValue Instance::value(const std::string& name, double time) const
{
    const Param* p = object_->params.find(name);
    if (p == nullptr)
        throw HostError(plugin_.identifier() + " has no parameter \"" + name + "\"");
    // Reads through value_at, so a parameter with keys answers for the given time.
    const Param::Value v = p->value_at(time);
    return ParamValue{v.numbers, v.text};
}

std::vector<std::string> Instance::param_names() const
{
    std::vector<std::string> names;
    for (const auto& p : object_->params.params)
        names.push_back(p->name);
    return names;
}

bool Instance::has_param(const std::string& name) const
{
    return object_->params.find(name) != nullptr;
}

std::string Instance::param_type(const std::string& name) const
{
    const Param* p = object_->params.find(name);
    // An unknown name gives an empty type rather than an error.
    return p == nullptr ? std::string() : p->type;
}

PropertySet* Instance::param_properties(const std::string& name)
{
    Param* p = object_->params.find(name);
    // Null for an unknown name; otherwise the pointer lives as long as the parameter does.
    return p == nullptr ? nullptr : &p->props;
}

// ---- clips --------------------------------------------------------------------------------

std::vector<std::string> Instance::clip_names() const
{
    std::vector<std::string> names;
    for (const auto& c : object_->clips)
        names.push_back(c->name);
    return names;
}

bool Instance::has_clip(const std::string& name) const
{
    return object_->find_clip(name) != nullptr;
}

bool Instance::connected(const std::string& name) const
{
    const Clip* c = object_->find_clip(name);
    // False for unknown names as well as for unconnected clips.
    return c != nullptr && c->connected;
}

PropertySet* Instance::clip_properties(const std::string& name)
{
    Clip* c = object_->find_clip(name);
    return c == nullptr ? nullptr : &c->props;
}

// Stores the image twice: in the clip, where a render may replace it with a converted copy, and in
// inputs_ as the original.
void Instance::connect(const std::string& name, HostImage image)
{
    Clip* c = object_->find_clip(name);
    // The output clip is refused in the same way as an unknown name.
    if (c == nullptr || c->is_output())
        throw HostError(plugin_.identifier() + " has no input clip \"" + name + "\"");
    if (image.premultiplied() && host().profile().straight_images_only)
        throw HostError(host().profile().label + " hands over unpremultiplied images only (\"" +
                        name + "\")");
    c->image = image;
    c->connected = true;
    PropertySet& p = c->props;
    p.set_ints(kOfxImageClipPropConnected, {1});
    // The depth properties follow the image; the components are always RGBA.
    p.set_strings(kOfxImageEffectPropPixelDepth, {ofx_depth_name(image.depth())});
    p.set_strings(kOfxImageClipPropUnmappedPixelDepth, {ofx_depth_name(image.depth())});
    p.set_strings(kOfxImageEffectPropComponents, {kOfxImageComponentRGBA});
    p.set_strings(kOfxImageClipPropUnmappedComponents, {kOfxImageComponentRGBA});
    p.set_strings(kOfxImageEffectPropPreMultiplication,
                  {image.premultiplied() ? kOfxImagePreMultiplied : kOfxImageUnPreMultiplied});
    inputs_[name] = std::move(image);
    // Once the instance is created, the plug-in hears of the change and clip preferences are asked
    // again.
    if (created_) {
        send_changed(kOfxTypeClip, name, kOfxChangeUserEdited, time_);
        clip_preferences();
    }
}

void Instance::disconnect(const std::string& name)
{
    Clip* c = object_->find_clip(name);
    if (c == nullptr || c->is_output())
        throw HostError(plugin_.identifier() + " has no input clip \"" + name + "\"");
    // Clears both the clip's image and the kept original.
    c->image = HostImage();
    c->connected = false;
    inputs_.erase(name);
    c->props.set_ints(kOfxImageClipPropConnected, {0});
    c->props.set_strings(kOfxImageEffectPropPixelDepth, {kOfxBitDepthNone});
    c->props.set_strings(kOfxImageEffectPropComponents, {kOfxImageComponentNone});
    if (created_) {
        send_changed(kOfxTypeClip, name, kOfxChangeUserEdited, time_);
        clip_preferences();
    }
}

// Brings each connected input to the render depth and row order, always converting from the
// original in inputs_ so that repeated conversions do not compound.
void Instance::prepare_inputs(PixelDepth depth)
{
    for (const auto& clip : object_->clips) {
        Clip& c = *clip;
        if (c.is_output()) {
            c.props.set_strings(kOfxImageEffectPropPixelDepth, {ofx_depth_name(depth)});
            continue;
        }
        const auto it = inputs_.find(c.name);
        if (!c.connected || it == inputs_.end())
            continue;
        // Rebuilds only when the depth, row order, left edge or size differ, so repeated renders
        // at one depth reuse the converted copy.
        if (c.image.depth() != depth || c.image.row_order() != settings_.row_order ||
            c.image.bounds().x1 != it->second.bounds().x1 ||
            c.image.width() != it->second.width() || c.image.height() != it->second.height()) {
            // The depth is converted first, then the row order.
            c.image = it->second.depth() == depth ? it->second : it->second.converted(depth);
            if (c.image.row_order() != settings_.row_order)
                c.image = c.image.reordered(settings_.row_order);
        }
        c.props.set_strings(kOfxImageEffectPropPixelDepth, {ofx_depth_name(depth)});
    }
}

// Offers each clip's current components, depth and aspect ratio under names made of a prefix
// followed by the clip name; the components entry for clip Source is the components prefix plus
// "Source".
OfxStatus Instance::clip_preferences()
{
    PropertySet out("clip preferences arguments");
    std::vector<std::string> names;
    for (const auto& clip : object_->clips) {
        const PropertySet& p = clip->props;
        const std::string n = clip->name;
        names.push_back(n);
        out.define_string((std::string(kOfxImageClipPropComponents) + n).c_str(),
                          {p.get_string(kOfxImageEffectPropComponents)});
        out.define_string((std::string(kOfxImageClipPropDepth) + n).c_str(),
                          {p.get_string(kOfxImageEffectPropPixelDepth)});
        out.define_double((std::string(kOfxImageClipPropPAR) + n).c_str(),
                          {p.get_double(kOfxImagePropPixelAspectRatio, 0, 1.0)});
    }
    const Clip* source = object_->find_clip(kOfxImageEffectSimpleSourceClipName);
    out.define_double(kOfxImageEffectPropFrameRate, {settings_.frame_rate});
    out.define_string(kOfxImageClipPropFieldOrder, {kOfxImageFieldNone});
    // Premultiplication follows the Source clip when it is connected, and the profile's default
    // otherwise.
    out.define_string(kOfxImageEffectPropPreMultiplication,
                      {source != nullptr && source->connected
                           ? source->props.get_string(kOfxImageEffectPropPreMultiplication)
                           : std::string(default_premultiplication())});
    out.define_int(kOfxImageClipPropContinuousSamples, {0});
    out.define_int(kOfxImageEffectFrameVarying, {0});
    const OfxStatus status = call_action(kOfxImageEffectActionGetClipPreferences, nullptr, &out);
    // Only the output's premultiplication is taken from the answer; the other preferences are
    // offered but not applied.
    if (Clip* output = object_->find_clip(kOfxImageEffectOutputClipName))
        output->props.set_strings(kOfxImageEffectPropPreMultiplication,
                                  {out.get_string(kOfxImageEffectPropPreMultiplication)});
    return status;
}

const char* Instance::default_premultiplication() const
{
    return plugin_.host().profile().straight_images_only ? kOfxImageUnPreMultiplied
                                                          : kOfxImagePreMultiplied;
}

// Source, Output and a clip named "Mask" keep their connected property even under a profile that
// sets it only on some clips.
bool Instance::told_connected(const std::string& clip)
{
    return clip == kOfxImageEffectSimpleSourceClipName || clip == kOfxImageEffectOutputClipName ||
           clip == "Mask";
}

// ---- regions ------------------------------------------------------------------------------

OfxRectD Instance::default_region() const
{
    // The region used when the plug-in does not answer: the connected Source image's bounds
    // converted from pixels, otherwise the project extent.
    const Clip* source = object_->find_clip(kOfxImageEffectSimpleSourceClipName);
    if (source != nullptr && source->connected)
        return region_of_pixels(source->image.bounds());
    return OfxRectD{0.0, 0.0, settings_.project_extent.x, settings_.project_extent.y};
}

OfxPointD Instance::region_scale() const
{
    // Under this profile, regions are in frame pixels, so no render scale applies.
    if (plugin_.host().profile().regions_in_frame_pixels)
        return OfxPointD{1.0, 1.0};
    return object_->render_scale;
}

OfxRectD Instance::region_of_pixels(const OfxRectI& b) const
{
    const OfxPointD s = region_scale();
    const double par = settings_.pixel_aspect_ratio;
    // Pixels to region: x is multiplied by the pixel aspect ratio, and both axes are divided by
    // the scale. With x2 = 100, an aspect of 2 and a scale of 0.5, the result is 400.
    return OfxRectD{b.x1 * par / s.x, b.y1 / s.y, b.x2 * par / s.x, b.y2 / s.y};
}

OfxRectI Instance::pixels_of_region(const OfxRectD& region) const
{
    const OfxPointD s = region_scale();
    const double par = settings_.pixel_aspect_ratio;
    // The inverse conversion; the low edges pass false and the high edges true to
    // whole_pixel_edge.
    return OfxRectI{whole_pixel_edge(region.x1 * (s.x / par), false),
                    whole_pixel_edge(region.y1 * s.y, false),
                    whole_pixel_edge(region.x2 * (s.x / par), true),
                    whole_pixel_edge(region.y2 * s.y, true)};
}

OfxStatus Instance::region_of_definition(double time, OfxPointD scale, OfxRectD* rod)
{
    // The scale is stored on the effect object before the action, so region conversions made
    // during and after it use this scale.
    object_->render_scale = scale;
    const OfxRectD def = default_region();
    PropertySet in("region-of-definition arguments");
    in.define_double(kOfxPropTime, {time});
    in.define_double(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
    PropertySet out("region-of-definition results");
    // The result is preset to the default region, so a plug-in that leaves it alone gets the
    // default.
    out.define_double(kOfxImageEffectPropRegionOfDefinition, {def.x1, def.y1, def.x2, def.y2});
    const OfxStatus status =
        call_action(kOfxImageEffectActionGetRegionOfDefinition, &in, &out);
    if (!succeeded(status))
        return status;
    const std::vector<double> r = out.get_doubles(kOfxImageEffectPropRegionOfDefinition);
    *rod = status == kOfxStatOK && r.size() == 4 ? OfxRectD{r[0], r[1], r[2], r[3]} : def;
    return kOfxStatOK;
}

OfxStatus Instance::regions_of_interest(double time, OfxPointD scale, OfxRectD region,
                                        std::map<std::string, OfxRectD>* rois)
{
    object_->render_scale = scale;
    PropertySet in("regions-of-interest arguments");
    in.define_double(kOfxPropTime, {time});
    in.define_double(kOfxImageEffectPropRenderScale, {scale.x, scale.y});
    in.define_double(kOfxImageEffectPropRegionOfInterest,
                     {region.x1, region.y1, region.x2, region.y2});
    PropertySet out("regions-of-interest results");
    std::vector<std::string> inputs;
    for (const auto& clip : object_->clips) {
        if (clip->is_output())
            continue;
        inputs.push_back(clip->name);
        // Each input's region is preset to the requested region, so a clip the plug-in leaves
        // alone asks for exactly that.
        out.define_double((std::string(kOfxImageClipPropRoI) + clip->name).c_str(),
                          {region.x1, region.y1, region.x2, region.y2});
    }
    const OfxStatus status = call_action(kOfxImageEffectActionGetRegionsOfInterest, &in, &out);
    if (!succeeded(status))
        return status;
    // The map is cleared only after success; on failure the caller's map is untouched.
    rois->clear();
    for (const std::string& n : inputs) {
        const std::vector<double> r = out.get_doubles(std::string(kOfxImageClipPropRoI) + n);
        // Entries without four numbers are left out, so hand_over_regions reads those clips over
        // the window.
        if (r.size() == 4)
            (*rois)[n] = OfxRectD{r[0], r[1], r[2], r[3]};
    }
    return kOfxStatOK;
}

// ---- render -------------------------------------------------------------------------------

namespace {

bool same_rect(const OfxRectI& a, const OfxRectI& b)
{
    return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

}  // namespace

// Checks the request against the host profile, prepares the inputs and the guarded buffer, and
// asks for the regions. It then runs is-identity or the render bracket, scans outside the window
// for stray writes, and copies the window into output.
RenderResult Instance::render(const RenderRequest& request, HostImage* output)
{
    const HostProfile& profile = host().profile();
    if (request.premultiplied && profile.straight_images_only)
        throw HostError(profile.label + " asks for unpremultiplied output only");
    if (!profile.offers(request.depth))
        throw HostError(profile.label + " hands over no images of " +
                        std::to_string(bits_of(request.depth)) + " bits");
    RenderResult result;
    const OfxRectI& w = request.window;
    OfxRectI bounds = request.output_bounds;
    // Empty or inverted output bounds mean the output is exactly the render window.
    if (bounds.x2 <= bounds.x1 || bounds.y2 <= bounds.y1)
        bounds = w;
    object_->render_scale = request.render_scale;
    time_ = request.time;
    prepare_inputs(request.depth);
    if (Clip* out_clip = object_->find_clip(kOfxImageEffectOutputClipName))
        out_clip->props.set_strings(
            kOfxImageEffectPropPreMultiplication,
            {request.premultiplied ? kOfxImagePreMultiplied : kOfxImageUnPreMultiplied});

    // The output buffer: the bounds plus a guard border, all canary outside the window.
    HostImage guard(OfxRectI{bounds.x1 - kGuardBorder, bounds.y1 - kGuardBorder,
                             bounds.x2 + kGuardBorder, bounds.y2 + kGuardBorder},
                    request.depth, request.premultiplied, settings_.row_order);
    // The whole buffer becomes canary first; only the part inside both the window and the bounds
    // is zeroed below.
    std::memset(guard.storage(), kCanary, static_cast<std::size_t>(guard.byte_count()));
    const auto pixel_bytes = static_cast<std::size_t>(4 * bytes_per_sample(request.depth));
    // A pixel is inside only when it lies in both the window and the bounds; a window of
    // (0,0)-(100,100) with bounds of (0,0)-(50,50) leaves x from 50 to 99 outside.
    auto in_window = [&](int x, int y) {
        return x >= w.x1 && x < w.x2 && y >= w.y1 && y < w.y2 && x >= bounds.x1 &&
               x < bounds.x2 && y >= bounds.y1 && y < bounds.y2;
    };
    for (int y = std::max(w.y1, bounds.y1); y < std::min(w.y2, bounds.y2); ++y)
        for (int x = std::max(w.x1, bounds.x1); x < std::min(w.x2, bounds.x2); ++x)
            std::memset(guard.pixel_address(x, y), 0, pixel_bytes);

    // As a host does before a render: the region of definition (which the output image
    // reports in pixels) and the regions of interest of the window.
    const OfxPointD s = request.render_scale;
    const OfxRectD window_region = region_of_pixels(w);
    OfxRectD rod{};
    std::map<std::string, OfxRectD> rois;
    // A failed region action is recorded in the result and skips is-identity and the render, but
    // the buffer is still scanned and copied.
    OfxStatus asked = region_of_definition(request.time, s, &rod);
    if (succeeded(asked))
        asked = regions_of_interest(request.time, s, window_region, &rois);
    if (!succeeded(asked))
        result.status = asked;

    Clip* out_clip = object_->find_clip(kOfxImageEffectOutputClipName);
    if (out_clip != nullptr) {
        out_clip->render_target = &guard;
        out_clip->render_bounds = bounds;
        // The output image reports the region of definition in pixels.
        out_clip->render_rod = pixels_of_region(rod);
    }

    bool identity = false;
    if (!request.skip_identity && succeeded(result.status)) {
        PropertySet in("is-identity arguments");
        in.define_double(kOfxPropTime, {request.time});
        in.define_string(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
        in.define_int(kOfxImageEffectPropRenderWindow, {w.x1, w.y1, w.x2, w.y2});
        in.define_double(kOfxImageEffectPropRenderScale,
                         {request.render_scale.x, request.render_scale.y});
        PropertySet out("is-identity results");
        out.define_string(kOfxPropName, {""});
        out.define_double(kOfxPropTime, {request.time});
        // The name starts empty; only an OK reply naming a known input clip makes the render an
        // identity.
        const OfxStatus status = call_action(kOfxImageEffectActionIsIdentity, &in, &out);
        const std::string clip_name = out.get_string(kOfxPropName);
        const Clip* from = object_->find_clip(clip_name);
        // An identity copies the named clip's pixels into the window wherever that clip is
        // connected and has them; the window's other pixels stay zero.
        if (status == kOfxStatOK && from != nullptr && !from->is_output()) {
            identity = true;
            result.identity_clip = clip_name;
            for (int y = w.y1; y < w.y2; ++y)
                for (int x = w.x1; x < w.x2; ++x)
                    if (in_window(x, y) && from->connected && from->image.contains(x, y))
                        std::memcpy(guard.pixel_address(x, y), from->image.pixel_address(x, y),
                                    pixel_bytes);
        } else if (!succeeded(status)) {
            // A success reply naming no usable clip falls through to a normal render.
            result.status = status;
        }
    }

    if (!identity && succeeded(result.status)) {
        PropertySet seq("sequence render arguments");
        seq.define_double(kOfxImageEffectPropFrameRange, {request.time, request.time});
        seq.define_double(kOfxImageEffectPropFrameStep, {1.0});
        seq.define_int(kOfxPropIsInteractive, {settings_.interactive ? 1 : 0});
        seq.define_double(kOfxImageEffectPropRenderScale,
                          {request.render_scale.x, request.render_scale.y});
        seq.define_int(kOfxImageEffectPropSequentialRenderStatus, {0});
        seq.define_int(kOfxImageEffectPropInteractiveRenderStatus, {0});
        PropertySet in("render arguments");
        in.define_double(kOfxPropTime, {request.time});
        in.define_string(kOfxImageEffectPropFieldToRender, {kOfxImageFieldNone});
        in.define_int(kOfxImageEffectPropRenderWindow, {w.x1, w.y1, w.x2, w.y2});
        in.define_double(kOfxImageEffectPropRenderScale,
                         {request.render_scale.x, request.render_scale.y});
        in.define_int(kOfxImageEffectPropSequentialRenderStatus, {0});
        in.define_int(kOfxImageEffectPropInteractiveRenderStatus, {0});
        in.define_int(kOfxImageEffectPropRenderQualityDraft, {0});

        // The regions of interest are handed over before begin-sequence, so they are in place for
        // the whole bracket.
        hand_over_regions(rois, window_region, &result);
        OfxStatus status = call_action(kOfxImageEffectActionBeginSequenceRender, &seq, nullptr);
        if (succeeded(status)) {
            const auto start = std::chrono::steady_clock::now();
            status = call_action(kOfxImageEffectActionRender, &in, nullptr);
            // Times only the render action, not the begin and end actions around it.
            result.action_seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            // End-sequence is sent whenever begin succeeded, even when the render itself failed.
            const OfxStatus end =
                call_action(kOfxImageEffectActionEndSequenceRender, &seq, nullptr);
            if (status == kOfxStatReplyDefault) {
                // Render has no default: a plug-in that does not trap it has drawn nothing,
                // and a host reports that rather than showing an empty frame.
                add_diagnostic(Diagnostic::Kind::ActionFailed,
                               std::string(kOfxImageEffectActionRender) +
                                   " not trapped: answered " + status_text(status));
            } else if (succeeded(status) && !succeeded(end)) {
                status = end;
            }
        }
        // The regions are taken back even when begin failed, since they were handed over before
        // it.
        take_back_regions();
        result.status = status;
    }
    if (out_clip != nullptr)
        out_clip->render_target = nullptr;

    // Every byte outside the window must still be canary.
    long changed = 0;
    OfxPointI first{0, 0};
    bool outside_bounds = false;
    // Scans the whole buffer, border included; a changed pixel counts once, however many of its
    // bytes differ.
    const OfxRectI& g = guard.bounds();
    for (int y = g.y1; y < g.y2; ++y) {
        for (int x = g.x1; x < g.x2; ++x) {
            if (in_window(x, y))
                continue;
            const unsigned char* px = guard.pixel_address(x, y);
            for (std::size_t i = 0; i < pixel_bytes; ++i) {
                if (px[i] != kCanary) {
                    if (changed == 0)
                        first = OfxPointI{x, y};
                    ++changed;
                    // Notes whether any stray write lies in the border beyond the output bounds.
                    outside_bounds = outside_bounds || x < bounds.x1 || x >= bounds.x2 ||
                                     y < bounds.y1 || y >= bounds.y2;
                    break;
                }
            }
        }
    }
    if (changed > 0)
        add_diagnostic(Diagnostic::Kind::WriteOutsideWindow,
                       "render wrote " + std::to_string(changed) +
                           " pixels outside the render window (" + std::to_string(w.x1) + "," +
                           std::to_string(w.y1) + ")-(" + std::to_string(w.x2) + "," +
                           std::to_string(w.y2) + "), first at (" + std::to_string(first.x) +
                           "," + std::to_string(first.y) + ")" +
                           (outside_bounds ? ", some beyond the output image itself" : ""));

    // The caller gets the output bounds; pixels outside the window are transparent black.
    if (output != nullptr) {
        *output = HostImage(bounds, request.depth, request.premultiplied);
        // Copies by coordinate because the buffer and the output differ in bounds and may differ
        // in row order.
        for (int y = bounds.y1; y < bounds.y2; ++y)
            for (int x = bounds.x1; x < bounds.x2; ++x)
                if (in_window(x, y))
                    std::memcpy(output->pixel_address(x, y), guard.pixel_address(x, y),
                                pixel_bytes);
    }
    return result;
}

// For each connected input, intersects its region of interest in pixels with the image bounds,
// then records the result on the clip and in the render result.
void Instance::hand_over_regions(const std::map<std::string, OfxRectD>& rois,
                                 const OfxRectD& window, RenderResult* result)
{
    for (const auto& clip : object_->clips) {
        Clip& c = *clip;
        if (c.is_output() || !c.connected)
            continue;
        // A clip the plug-in gave no region is read over the window.
        const auto it = rois.find(c.name);
        const OfxRectI asked = pixels_of_region(it != rois.end() ? it->second : window);
        const OfxRectI& b = c.image.bounds();
        OfxRectI r{std::max(asked.x1, b.x1), std::max(asked.y1, b.y1), std::min(asked.x2, b.x2),
                   std::min(asked.y2, b.y2)};
        // An empty intersection becomes a zero-width rectangle at the image's corner, meaning no
        // pixels.
        if (r.x1 >= r.x2 || r.y1 >= r.y2)
            r = OfxRectI{b.x1, b.y1, b.x1, b.y1};
        c.render_region = r;
        c.render_region_set = true;
        // A crop is made only for a partial region. With bounds (0,0)-(100,100) and an asked
        // region of (-10,0)-(50,100), r is (0,0)-(50,100) and gets a crop.
        const bool whole = same_rect(r, b) || r.x1 == r.x2;
        c.render_crop = whole ? HostImage() : c.image.cropped(r);
        result->input_regions[c.name] = r;
    }
}

void Instance::take_back_regions()
{
    // Clears every clip, connected or not, so no region or crop outlives the render.
    for (const auto& clip : object_->clips) {
        clip->render_region_set = false;
        clip->render_crop = HostImage();
    }
}

// ---- overlay, progress, diagnostics -------------------------------------------------------

Overlay* Instance::overlay(int viewport_width, int viewport_height)
{
    // The overlay is made once and reused; viewport sizes passed in later calls are ignored.
    if (overlay_ != nullptr)
        return overlay_.get();
    // Null when the profile has no overlays or the plug-in has no overlay entry point.
    if (!host().profile().supports_overlays)
        return nullptr;
    OfxPluginEntryPoint* entry = plugin_.overlay_entry();
    if (entry == nullptr)
        return nullptr;
    overlay_ = std::make_unique<Overlay>(*this, entry, viewport_width, viewport_height);
    return overlay_.get();
}

void Instance::note_progress(double fraction)
{
    // Counts every update but keeps only the latest fraction.
    ++progress_updates_;
    last_progress_ = fraction;
}

std::vector<Diagnostic> Instance::diagnostics() const
{
    // Returns a copy, so callers read it without holding the lock.
    std::lock_guard<std::mutex> lock(diagnostics_mutex_);
    std::vector<Diagnostic> all = diagnostics_;
    // Type mismatches are read from the properties on each call rather than stored, so
    // clear_diagnostics does not remove them.
    for (const std::string& m : object_->props.type_mismatches())
        all.push_back(Diagnostic{Diagnostic::Kind::BadSuiteCall, "wrong property type: " + m});
    return all;
}

void Instance::clear_diagnostics()
{
    std::lock_guard<std::mutex> lock(diagnostics_mutex_);
    diagnostics_.clear();
}

void Instance::add_diagnostic(Diagnostic::Kind kind, const std::string& message)
{
    std::lock_guard<std::mutex> lock(diagnostics_mutex_);
    // Every message is prefixed with the plug-in identifier.
    diagnostics_.push_back(Diagnostic{kind, plugin_.identifier() + ": " + message});
}

}  // namespace testhost
