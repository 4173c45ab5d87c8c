// A plug-in binary loaded into the test host, and the plug-ins it holds.
//
// Loading follows a host's order: dlopen, OfxGetNumberOfPlugins, OfxGetPlugin for each index
// (plug-ins of another API or API version are listed as skipped, not loaded), setHost, then
// on first use the load and describe actions, and describe-in-context once per context.
// The unload action goes to every loaded plug-in when the binary is destroyed, then dlclose.
// Destroy every Instance of a binary before the binary itself.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/testhost/diagnostic.h"
#include "host/testhost/plugin_description.h"
#include "ofxCore.h"

namespace testhost {

class TestHost;
class Instance;
class EffectObject;
struct InstanceSettings;

class Plugin {
public:
    Plugin(TestHost& host, const OfxPlugin* ofx, const std::string& bundle_path);
    ~Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& identifier() const { return identifier_; }
    unsigned version_major() const { return ofx_->pluginVersionMajor; }
    unsigned version_minor() const { return ofx_->pluginVersionMinor; }
    const OfxPlugin* ofx() const { return ofx_; }

    // Load and describe actions (once); throws HostError with the action and status.
    void describe();
    bool described() const { return descriptor_ != nullptr; }
    const EffectDescription& description();  // describes first if needed

    // Contexts both the plug-in and the host support, in the plug-in's order.
    std::vector<std::string> usable_contexts();
    // Describe-in-context (once per context); throws HostError when the context is not
    // supported by both sides or the action fails.
    const ContextDescription& describe_in_context(const std::string& context);

    // Creates an instance in a context (described first if needed); throws HostError when
    // the create-instance action fails.
    std::unique_ptr<Instance> create_instance(const std::string& context);
    std::unique_ptr<Instance> create_instance(const std::string& context,
                                              const InstanceSettings& settings);

    // Sends the unload action if the load action was sent (the binary does this too).
    void unload();

    // The plug-in's main entry and overlay entry (null when it has none).
    OfxPluginEntryPoint* main_entry() const { return ofx_->mainEntry; }
    OfxPluginEntryPoint* overlay_entry();
    EffectObject* descriptor() { return descriptor_.get(); }
    EffectObject* context_descriptor(const std::string& context);
    TestHost& host() { return host_; }
    int live_instances() const { return live_instances_; }

private:
    friend class Instance;
    void load();

    TestHost& host_;
    const OfxPlugin* ofx_;
    std::string identifier_;
    std::string bundle_path_;
    bool loaded_ = false;
    std::unique_ptr<EffectObject> descriptor_;
    EffectDescription description_;
    std::map<std::string, std::unique_ptr<EffectObject>> contexts_;
    std::map<std::string, ContextDescription> context_descriptions_;
    int live_instances_ = 0;
};

class PluginBinary {
public:
    // Opens a bundle folder or a ".ofx" file; throws HostError (missing file, not a shared
    // object, entry points missing, no plug-in of the image-effect API).
    PluginBinary(TestHost& host, const std::string& path);
    ~PluginBinary();
    PluginBinary(const PluginBinary&) = delete;
    PluginBinary& operator=(const PluginBinary&) = delete;

    const std::string& binary_path() const { return binary_path_; }
    const std::string& bundle_path() const { return bundle_path_; }
    int plugin_count() const { return static_cast<int>(plugins_.size()); }
    Plugin& plugin(int index) { return *plugins_.at(static_cast<std::size_t>(index)); }
    Plugin* find(const std::string& identifier);
    // Plug-ins the binary listed but the host skipped, with the reason.
    const std::vector<std::string>& skipped() const { return skipped_; }

private:
    TestHost& host_;
    std::string binary_path_;
    std::string bundle_path_;
    void* library_ = nullptr;
    std::vector<std::unique_ptr<Plugin>> plugins_;
    std::vector<std::string> skipped_;
};

}  // namespace testhost
