/*
 * Loads an OpenFX binary and wraps each image-effect plug-in it lists in a Plugin, which drives
 * the plug-in's actions and copies what it describes into plain description structs. PluginBinary
 * opens the library, hands over the host, checks each listed plug-in's API and version, and keeps
 * the accepted ones. Plugins are unloaded and the library closed only when no instance remains. A
 * Plugin runs load before describe, and describe before describe-in-context or instance creation;
 * each step is guarded so repeated calls reuse the earlier result. Actions go through
 * guarded_call, and any exception escaping the plug-in becomes a diagnostic.
 */
#include "host/testhost/plugin_binary.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "host/testhost/effect_instance.h"
#include "host/testhost/effect_object.h"
#include "host/testhost/guarded_call.h"
#include "host/testhost/host_suites.h"
#include "host/testhost/plugin_scan.h"
#include "host/testhost/test_host.h"
#include "ofxImageEffect.h"

namespace testhost {

namespace {

// ReplyDefault counts as success for load and unload, where the host has nothing further to do.
bool succeeded(OfxStatus status) { return status == kOfxStatOK || status == kOfxStatReplyDefault; }

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// Copies a clip descriptor's properties into a ClipDescription; tile support is read with 1 as the
// fallback.
ClipDescription describe_clip(const Clip& clip)
{
    const PropertySet& p = clip.props;
    ClipDescription c;
    c.name = clip.name;
    c.label = p.get_string(kOfxPropLabel);
    c.optional = p.get_int(kOfxImageClipPropOptional) != 0;
    c.is_mask = p.get_int(kOfxImageClipPropIsMask) != 0;
    c.supports_tiles = p.get_int(kOfxImageEffectPropSupportsTiles, 0, 1) != 0;
    c.temporal_access = p.get_int(kOfxImageEffectPropTemporalClipAccess) != 0;
    c.field_extraction = p.get_string(kOfxImageClipPropFieldExtraction);
    c.components = p.get_strings(kOfxImageEffectPropSupportedComponents);
    return c;
}

// Gives a numeric property as doubles whatever its stored type, so integer and double parameters
// fill the same fields; a missing or non-numeric property gives an empty vector.
std::vector<double> numbers_of(const PropertySet& p, const char* name)
{
    const Property* prop = p.find(name);
    if (prop == nullptr)
        return {};
    if (prop->type == PropType::Double)
        return prop->doubles;
    if (prop->type == PropType::Int)
        return std::vector<double>(prop->ints.begin(), prop->ints.end());
    return {};
}

// Enabled, persistant and evaluate-on-change are read with true as the fallback. The full property
// set is copied into properties as well.
ParamDescription describe_param(const Param& param)
{
    const PropertySet& p = param.props;
    ParamDescription d;
    d.type = param.type;
    d.name = param.name;
    d.label = p.get_string(kOfxPropLabel);
    d.hint = p.get_string(kOfxParamPropHint);
    d.parent = p.get_string(kOfxParamPropParent);
    d.script_name = p.get_string(kOfxParamPropScriptName);
    d.enabled = p.get_int(kOfxParamPropEnabled, 0, 1) != 0;
    d.animates = p.get_int(kOfxParamPropAnimates) != 0;
    d.secret = p.get_int(kOfxParamPropSecret) != 0;
    d.persistant = p.get_int(kOfxParamPropPersistant, 0, 1) != 0;
    d.evaluate_on_change = p.get_int(kOfxParamPropEvaluateOnChange, 0, 1) != 0;
    if (param.textual())
        d.default_text = p.get_string(kOfxParamPropDefault);
    else
        d.default_numbers = numbers_of(p, kOfxParamPropDefault);
    d.min = numbers_of(p, kOfxParamPropMin);
    d.max = numbers_of(p, kOfxParamPropMax);
    d.display_min = numbers_of(p, kOfxParamPropDisplayMin);
    d.display_max = numbers_of(p, kOfxParamPropDisplayMax);
    d.options = p.get_strings(kOfxParamPropChoiceOption);
    d.children = p.get_strings(kOfxParamPropPageChild);
    d.increment = p.get_double(kOfxParamPropIncrement);
    d.digits = p.get_int(kOfxParamPropDigits);
    d.double_type = p.get_string(kOfxParamPropDoubleType);
    d.properties = p;
    return d;
}

}  // namespace

// Same rule as Param::has_value, applied to the recorded type string.
bool ParamDescription::has_value() const
{
    return type != kOfxParamTypeGroup && type != kOfxParamTypePage &&
           type != kOfxParamTypePushButton;
}

// First parameter with the name, in definition order; null if none.
const ParamDescription* ContextDescription::param(const std::string& name) const
{
    for (const ParamDescription& p : params)
        if (p.name == name)
            return &p;
    return nullptr;
}

const ClipDescription* ContextDescription::clip(const std::string& name) const
{
    for (const ClipDescription& c : clips)
        if (c.name == name)
            return &c;
    return nullptr;
}

// ---- Plugin -------------------------------------------------------------------------------

Plugin::Plugin(TestHost& host, const OfxPlugin* ofx, const std::string& bundle_path)
    : host_(host), ofx_(ofx),
      identifier_(ofx->pluginIdentifier == nullptr ? "" : ofx->pluginIdentifier),
      bundle_path_(bundle_path)
{
}

Plugin::~Plugin() = default;

// Does nothing while loaded. A failed load throws and leaves loaded_ false, so a later call tries
// again.
void Plugin::load()
{
    if (loaded_)
        return;
    std::string escaped;
    const OfxStatus status =
        guarded_call(ofx_->mainEntry, kOfxActionLoad, nullptr, nullptr, nullptr, &escaped);
    if (!escaped.empty())
        host_.add_diagnostic(Diagnostic::Kind::ExceptionEscaped, identifier_ + ": " + escaped);
    if (!succeeded(status))
        throw HostError(identifier_ + ": load action failed with " + status_text(status));
    loaded_ = true;
}

void Plugin::unload()
{
    if (!loaded_)
        return;
    // The flag is cleared before the action, so a failing unload is not repeated. Failures become
    // diagnostics rather than exceptions because ~PluginBinary calls this.
    loaded_ = false;
    std::string escaped;
    const OfxStatus status =
        guarded_call(ofx_->mainEntry, kOfxActionUnload, nullptr, nullptr, nullptr, &escaped);
    if (!escaped.empty())
        host_.add_diagnostic(Diagnostic::Kind::ExceptionEscaped, identifier_ + ": " + escaped);
    if (!succeeded(status))
        host_.add_diagnostic(Diagnostic::Kind::ActionFailed,
                             identifier_ + ": unload action failed with " + status_text(status));
}

// descriptor_ is set only after a successful describe, so a failure throws and a later call
// retries with a new descriptor object.
void Plugin::describe()
{
    if (descriptor_ != nullptr)
        return;
    load();
    auto descriptor = std::make_unique<EffectObject>(EffectObject::Kind::Descriptor, *this, "");
    // The host's default properties are defined before the action runs, so the plug-in reads and
    // overwrites them during describe.
    define_effect_descriptor_properties(descriptor->props, bundle_path_);
    std::string escaped;
    const OfxStatus status = guarded_call(ofx_->mainEntry, kOfxActionDescribe,
                                          descriptor->handle(), nullptr, nullptr, &escaped);
    if (!escaped.empty())
        host_.add_diagnostic(Diagnostic::Kind::ExceptionEscaped, identifier_ + ": " + escaped);
    // Describe has no host default: a plug-in must trap it.
    if (status != kOfxStatOK)
        throw HostError(identifier_ + ": describe action failed with " + status_text(status));
    descriptor_ = std::move(descriptor);

    // The description is copied from the descriptor's properties after the action; d.properties
    // keeps the whole set too.
    const PropertySet& p = descriptor_->props;
    EffectDescription& d = description_;
    d.identifier = identifier_;
    d.version_major = ofx_->pluginVersionMajor;
    d.version_minor = ofx_->pluginVersionMinor;
    d.label = p.get_string(kOfxPropLabel);
    d.short_label = p.get_string(kOfxPropShortLabel);
    d.long_label = p.get_string(kOfxPropLongLabel);
    d.grouping = p.get_string(kOfxImageEffectPluginPropGrouping);
    d.description = p.get_string(kOfxPropPluginDescription);
    d.version = p.get_ints(kOfxPropVersion);
    d.version_label = p.get_string(kOfxPropVersionLabel);
    d.contexts = p.get_strings(kOfxImageEffectPropSupportedContexts);
    d.depths = p.get_strings(kOfxImageEffectPropSupportedPixelDepths);
    d.render_thread_safety = p.get_string(kOfxImageEffectPluginRenderThreadSafety);
    d.single_instance = p.get_int(kOfxImageEffectPluginPropSingleInstance) != 0;
    d.host_frame_threading = p.get_int(kOfxImageEffectPluginPropHostFrameThreading) != 0;
    d.supports_tiles = p.get_int(kOfxImageEffectPropSupportsTiles) != 0;
    d.supports_multi_resolution = p.get_int(kOfxImageEffectPropSupportsMultiResolution) != 0;
    d.temporal_clip_access = p.get_int(kOfxImageEffectPropTemporalClipAccess) != 0;
    d.field_render_twice_always = p.get_int(kOfxImageEffectPluginPropFieldRenderTwiceAlways) != 0;
    d.multiple_clip_depths = p.get_int(kOfxImageEffectPropSupportsMultipleClipDepths) != 0;
    d.multiple_clip_pars = p.get_int(kOfxImageEffectPropSupportsMultipleClipPARs) != 0;
    // True when the plug-in set a non-null overlay entry pointer.
    d.has_overlay = p.get_pointer(kOfxImageEffectPluginPropOverlayInteractV1) != nullptr;
    d.clip_preferences_slave_params = p.get_strings(kOfxImageEffectPropClipPreferencesSlaveParam);
    d.properties = p;
}

const EffectDescription& Plugin::description()
{
    describe();
    return description_;
}

// Contexts the host profile also lists, in the plug-in's order; calling description() runs
// describe first.
std::vector<std::string> Plugin::usable_contexts()
{
    std::vector<std::string> usable;
    for (const std::string& c : description().contexts)
        if (contains(host_.profile().contexts, c))
            usable.push_back(c);
    return usable;
}

// Null until describe_in_context has succeeded for the context.
EffectObject* Plugin::context_descriptor(const std::string& context)
{
    const auto it = contexts_.find(context);
    return it == contexts_.end() ? nullptr : it->second.get();
}

// Cached per context. The first call validates the context, runs describe-in-context and stores
// the results; later calls return the stored description without checking again.
const ContextDescription& Plugin::describe_in_context(const std::string& context)
{
    const auto known = context_descriptions_.find(context);
    if (known != context_descriptions_.end())
        return known->second;
    // usable_contexts runs describe, so descriptor_ is set before it is copied below.
    if (!contains(usable_contexts(), context))
        throw HostError(identifier_ + ": context " + context +
                        " is not supported by both the plug-in and the host");

    auto object = std::make_unique<EffectObject>(EffectObject::Kind::ContextDescriptor, *this,
                                                 context);
    // The context descriptor starts as a copy of the main descriptor's properties, renamed and
    // given the context, so whatever the plug-in set during describe stays visible.
    object->props = descriptor_->props;
    object->props.set_what("effect descriptor in " + context);
    object->props.define_string(kOfxImageEffectPropContext, {context});
    PropertySet in("describe-in-context arguments");
    in.define_string(kOfxImageEffectPropContext, {context});
    std::string escaped;
    const OfxStatus status =
        guarded_call(ofx_->mainEntry, kOfxImageEffectActionDescribeInContext, object->handle(),
                     &in, nullptr, &escaped);
    if (!escaped.empty())
        host_.add_diagnostic(Diagnostic::Kind::ExceptionEscaped, identifier_ + ": " + escaped);
    if (status != kOfxStatOK)  // no host default either
        throw HostError(identifier_ + ": describe-in-context (" + context + ") failed with " +
                        status_text(status));

    // Clips and parameters are recorded in definition order.
    ContextDescription d;
    d.context = context;
    for (const auto& clip : object->clips)
        d.clips.push_back(describe_clip(*clip));
    for (const auto& param : object->params.params)
        d.params.push_back(describe_param(*param));
    d.page_order = object->params.props.get_strings(kOfxPluginPropParamPageOrder);
    // Each page's child list is inverted onto the children: a parameter listed by pages "Main" and
    // "Advanced" gets both names in pages.
    for (const ParamDescription& page : d.params) {
        if (page.type != kOfxParamTypePage)
            continue;
        for (ParamDescription& child : d.params)
            if (contains(page.children, child.name))
                child.pages.push_back(page.name);
    }
    // The context object is stored only on success. On a throw the unique_ptr frees it, and
    // nothing is cached.
    contexts_[context] = std::move(object);
    return context_descriptions_[context] = std::move(d);
}

// Null when the plug-in declared no overlay; runs describe first if needed.
OfxPluginEntryPoint* Plugin::overlay_entry()
{
    describe();
    return reinterpret_cast<OfxPluginEntryPoint*>(
        descriptor_->props.get_pointer(kOfxImageEffectPluginPropOverlayInteractV1));
}

std::unique_ptr<Instance> Plugin::create_instance(const std::string& context)
{
    return create_instance(context, InstanceSettings());
}

std::unique_ptr<Instance> Plugin::create_instance(const std::string& context,
                                                  const InstanceSettings& settings)
{
    // Throws HostError for a context that is not usable or whose description failed, before any
    // Instance is built.
    describe_in_context(context);
    return std::make_unique<Instance>(*this, context, settings);
}

// ---- PluginBinary -------------------------------------------------------------------------

PluginBinary::PluginBinary(TestHost& host, const std::string& path) : host_(host)
{
    // The error_code overload makes a filesystem error read as a missing path instead of throwing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        throw HostError("no such file or folder: " + path);
    binary_path_ = binary_path_for(path);
    if (binary_path_.empty())
        throw HostError("not a plug-in bundle (<Name>.ofx.bundle with Contents/Linux-x86-64/"
                        "<Name>.ofx) or .ofx binary: " + path);
    bundle_path_ = bundle_path_of(binary_path_);
    // From here on the binary's own code runs: its static initialisers, the listing functions.
    PluginCodeScope running(&host_);
    // RTLD_LAZY resolves functions on first call. RTLD_LOCAL keeps this binary's symbols from
    // serving libraries loaded later, so binaries that export the same names do not interfere.
    library_ = dlopen(binary_path_.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library_ == nullptr) {
        const char* error = dlerror();
        throw HostError("cannot load " + binary_path_ + ": " + (error ? error : "dlopen failed"));
    }
    using CountFunction = int (*)();
    using GetFunction = OfxPlugin* (*)(int);
    using SetHostFunction = OfxStatus (*)(const OfxHost*);
    auto count = reinterpret_cast<CountFunction>(dlsym(library_, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<GetFunction>(dlsym(library_, "OfxGetPlugin"));
    // Both listing functions are required; OfxSetHost is optional.
    if (count == nullptr || get == nullptr) {
        dlclose(library_);
        throw HostError(binary_path_ +
                        " is not an OpenFX plug-in: OfxGetNumberOfPlugins or OfxGetPlugin missing");
    }
    try {
        // The handing-over flag is set only for the duration of each host handover call.
        if (auto set_host = reinterpret_cast<SetHostFunction>(dlsym(library_, "OfxSetHost"))) {
            host_.set_handing_over_host(true);
            const OfxStatus answer = set_host(host_.ofx_host());
            host_.set_handing_over_host(false);
            // Only kOfxStatFailed from OfxSetHost rejects the binary; any other answer carries on.
            if (answer == kOfxStatFailed) {
                dlclose(library_);
                throw HostError(binary_path_ + " asked to be skipped (OfxSetHost failed)");
            }
        }
        const int n = count();
        for (int i = 0; i < n; ++i) {
            OfxPlugin* ofx = get(i);
            // A listed entry without a description is recorded in skipped_ instead of failing the
            // whole binary.
            if (ofx == nullptr || ofx->pluginApi == nullptr || ofx->pluginIdentifier == nullptr) {
                skipped_.push_back("plug-in " + std::to_string(i) + ": no description");
                continue;
            }
            // Only the image-effect API at exactly this host's version is accepted; other plug-ins
            // are recorded in skipped_ with the reason.
            if (std::strcmp(ofx->pluginApi, kOfxImageEffectPluginApi) != 0 ||
                ofx->apiVersion != kOfxImageEffectPluginApiVersion) {
                skipped_.push_back(std::string(ofx->pluginIdentifier) + ": API " +
                                   ofx->pluginApi + " version " +
                                   std::to_string(ofx->apiVersion) + " is not supported");
                continue;
            }
            // setHost runs once for each accepted plug-in, right after it is listed.
            plugins_.push_back(std::make_unique<Plugin>(host_, ofx, bundle_path_));
            if (ofx->setHost != nullptr) {
                host_.set_handing_over_host(true);
                ofx->setHost(host_.ofx_host());
                host_.set_handing_over_host(false);
            }
        }
    } catch (const HostError&) {
        // A HostError is rethrown untouched; where it is thrown, the library has already been
        // closed.
        throw;
    } catch (const std::exception& e) {
        // Other exceptions from plug-in code reset the handover flag, which may still be set, drop
        // the plug-ins listed so far and close the library before turning into a HostError.
        host_.set_handing_over_host(false);
        plugins_.clear();
        dlclose(library_);
        throw HostError(binary_path_ + ": exception thrown while listing plug-ins: " + e.what());
    } catch (...) {
        host_.set_handing_over_host(false);
        plugins_.clear();
        dlclose(library_);
        throw HostError(binary_path_ + ": non-standard exception thrown while listing plug-ins");
    }
    // A binary with nothing usable is closed and rejected.
    if (plugins_.empty()) {
        dlclose(library_);
        throw HostError(binary_path_ + " holds no image-effect plug-in of API version 1");
    }
}

// While any plug-in has a live instance, each such plug-in gets a diagnostic and the destructor
// returns without unloading or closing the library.
PluginBinary::~PluginBinary()
{
    bool in_use = false;
    for (const auto& plugin : plugins_) {
        if (plugin->live_instances() > 0) {
            in_use = true;
            host_.add_diagnostic(Diagnostic::Kind::BadSuiteCall,
                                 plugin->identifier() +
                                     ": binary destroyed while instances are alive; kept loaded");
        }
    }
    if (in_use)
        return;  // the instances still point into the binary
    // Leak checks run after unload and after the Plugin objects are destroyed, so memory released
    // in those steps is not reported.
    for (const auto& plugin : plugins_)
        plugin->unload();
    plugins_.clear();
    // A null instance selects allocations made outside any instance; each entry in the list
    // becomes one diagnostic.
    for (std::int64_t bytes : take_leaked_image_memory(nullptr))
        host_.add_diagnostic(Diagnostic::Kind::ImageMemoryLeak,
                             std::to_string(bytes) + " bytes of image memory allocated without "
                                                     "an instance were never freed");
    for (std::int64_t bytes : host_.take_leaked_memory(nullptr))
        host_.add_diagnostic(Diagnostic::Kind::MemoryLeak,
                             std::to_string(bytes) + " bytes of memory allocated without an "
                                                     "instance were never freed");
    PluginCodeScope running(&host_);  // the binary's static destructors
    dlclose(library_);
}

// Exact identifier match, first in listing order; null if none matches.
Plugin* PluginBinary::find(const std::string& identifier)
{
    for (const auto& plugin : plugins_)
        if (plugin->identifier() == identifier)
            return plugin.get();
    return nullptr;
}

}  // namespace testhost
