// The Quorvane OpenFX test host: loads plug-in binaries and drives them as an application
// does, only through their exported C entry points.
//
//   testhost::TestHost host(testhost::HostProfile::nuke(), 8);
//   auto binary = host.load("build/x/bundles/qv_fixture_c.ofx.bundle");
//   testhost::Plugin& plugin = binary->plugin(0);
//   auto instance = plugin.create_instance(kOfxImageEffectContextFilter);
//   instance->connect("Source", image);
//   instance->set_value("gain", testhost::ParamValue::number(2.0));
//   testhost::HostImage out;
//   testhost::RenderResult r = instance->render(request, &out);
//   instance->diagnostics();  // failures, leaks, writes outside the window, ...
//
// One TestHost is active at a time in a process (the C suites have no context argument for
// threads and memory, so they serve the active host); constructing a second while one is alive
// throws HostError. The host's worker pool is real: `thread_count` workers run the plug-in's
// multiThread calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/testhost/diagnostic.h"
#include "host/testhost/effect_instance.h"
#include "host/testhost/host_image.h"
#include "host/testhost/host_profile.h"
#include "host/testhost/overlay.h"
#include "host/testhost/plugin_binary.h"
#include "host/testhost/plugin_description.h"
#include "host/testhost/property_set.h"
#include "ofxCore.h"

namespace testhost {

class WorkerPool;

// Told when the host hands control to plug-in code (a binary's static initialisers, its listing
// functions, an action, an overlay call, unloading) with true, and when control comes back with
// false; a call into plug-in code from inside one reports nothing more.
using PluginCodeObserver = std::function<void(bool running)>;

// One message-suite message.
struct HostMessage {
    std::string type;  // "OfxMessageError", ...
    std::string id;
    std::string text;
    bool persistent = false;
};

class TestHost {
public:
    // thread_count 0 = the machine's hardware threads.
    explicit TestHost(HostProfile profile = HostProfile::generic(), unsigned thread_count = 0);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    static TestHost* active();

    const HostProfile& profile() const { return profile_; }
    unsigned thread_count() const;
    void set_thread_count(unsigned thread_count);  // between renders only
    // "" when the pool has every worker thread asked for; else a sentence saying how many the
    // system let it start (the host's own limit, not the plug-in's fault).
    std::string thread_shortfall() const;

    // Loads a bundle folder or a ".ofx" binary; throws HostError.
    std::unique_ptr<PluginBinary> load(const std::string& path);

    // Host-wide diagnostics (load problems, calls with no instance to blame, leaks of
    // memory allocated without an instance).
    std::vector<Diagnostic> diagnostics() const;
    void clear_diagnostics();
    void add_diagnostic(Diagnostic::Kind kind, const std::string& message);

    // Message-suite traffic, and the answer a question message gets (default ReplyYes).
    std::vector<HostMessage> messages() const;
    void clear_messages();
    void set_question_answer(OfxStatus answer) { question_answer_ = answer; }
    OfxStatus question_answer() const { return question_answer_; }
    void add_message(HostMessage message);

    // Set while a binary's OfxSetHost or a plug-in's setHost runs: suites exist only from the
    // load action on, so a fetch before it is reported and answered with NULL.
    void set_handing_over_host(bool handing_over) { handing_over_host_ = handing_over; }
    bool handing_over_host() const { return handing_over_host_; }

    // The OfxHost handed to plug-ins, and the host descriptor property set.
    OfxHost* ofx_host() { return &ofx_host_; }
    PropertySet& properties() { return properties_; }

    // Whoever needs to tell plug-in time from the host's own (a timeout); one at a time.
    void set_plugin_code_observer(PluginCodeObserver observer);
    // Marks plug-in code running while it lives (PluginCodeScope below).
    void enter_plugin_code();
    void leave_plugin_code();

    // Used by the suites.
    WorkerPool& pool() { return *pool_; }
    const void* fetch_suite(const char* name, int version) const;
    // Memory-suite blocks: owner is the instance handle given to memoryAlloc (or null).
    void* allocate_memory(void* owner, std::size_t bytes);
    bool free_memory(void* data);
    // Blocks still allocated for `owner`, as "N bytes" entries; removes them.
    std::vector<std::int64_t> take_leaked_memory(void* owner);

private:
    void define_host_properties();

    HostProfile profile_;
    PropertySet properties_;
    OfxHost ofx_host_;
    std::unique_ptr<WorkerPool> pool_;
    OfxStatus question_answer_ = 12;  // kOfxStatReplyYes
    std::atomic<bool> handing_over_host_{false};
    mutable std::mutex mutex_;
    std::vector<Diagnostic> diagnostics_;
    std::vector<HostMessage> messages_;
    struct Block {
        void* owner;
        std::size_t bytes;
    };
    std::map<void*, Block> memory_;
    PluginCodeObserver plugin_code_observer_;
    int plugin_code_depth_ = 0;  // calls into plug-in code in progress (the host's thread only)
};

// Plug-in code runs while this lives; null host: nothing is observed.
class PluginCodeScope {
public:
    explicit PluginCodeScope(TestHost* host) : host_(host)
    {
        if (host_ != nullptr)
            host_->enter_plugin_code();
    }
    ~PluginCodeScope()
    {
        if (host_ != nullptr)
            host_->leave_plugin_code();
    }
    PluginCodeScope(const PluginCodeScope&) = delete;
    PluginCodeScope& operator=(const PluginCodeScope&) = delete;

private:
    TestHost* host_;
};

}  // namespace testhost
