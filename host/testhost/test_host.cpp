/*
 * Implements the test host. It claims the single process-wide active slot that fetch_suite_entry
 * relies on, since fetchSuite receives only the descriptor handle. It fills the host descriptor
 * from the profile and owns the worker pool that runs threaded calls. Diagnostics, messages and
 * memory-suite blocks share one mutex because suites call in from worker threads, and each block
 * is recorded with its owner so that leaks can be taken back per instance.
 */
#include "host/testhost/test_host.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "host/block_cache/block_cache.h"
#include "host/testhost/host_suites.h"
#include "host/testhost/worker_pool.h"
#include "ofxImageEffect.h"
#include "ofxMemory.h"
#include "ofxMessage.h"
#include "ofxMultiThread.h"
#include "ofxProgress.h"
#include "ofxTimeLine.h"

namespace testhost {

namespace {

std::mutex g_active_mutex;
TestHost* g_active = nullptr;

// Answers null unless a host is active, a name is given and the handle is that host's own
// descriptor set, so a plug-in passing any other property set gets nothing. While setHost runs,
// the call is logged as a diagnostic and also answered with null.
const void* fetch_suite_entry(OfxPropertySetHandle host, const char* name, int version)
{
    TestHost* active = TestHost::active();
    if (active == nullptr || name == nullptr || host != active->properties().handle())
        return nullptr;
    if (active->handing_over_host()) {
        active->add_diagnostic(Diagnostic::Kind::BadSuiteCall,
                               std::string("fetchSuite(\"") + name + "\", " +
                                   std::to_string(version) +
                                   ") called from setHost, before the load action; hosts need "
                                   "not answer it");
        return nullptr;
    }
    return active->fetch_suite(name, version);
}

}  // namespace

// The active slot is claimed first, so a second host throws HostError without touching g_active,
// and the members already built are destroyed as usual. ofx_host_ is filled last, once the
// descriptor properties exist.
TestHost::TestHost(HostProfile profile, unsigned thread_count)
    : profile_(std::move(profile)), properties_("host descriptor")
{
    {
        std::lock_guard<std::mutex> lock(g_active_mutex);
        if (g_active != nullptr)
            throw HostError("a test host is already active in this process");
        g_active = this;
    }
    // hardware_concurrency may report 0 when it cannot tell, hence the floor: in that case one
    // worker is started.
    if (thread_count == 0)
        thread_count = std::max(1u, std::thread::hardware_concurrency());
    pool_ = std::make_unique<WorkerPool>(thread_count);
    define_host_properties();
    ofx_host_.host = properties_.handle();
    ofx_host_.fetchSuite = fetch_suite_entry;
}

// Resetting the pool joins its workers before the active slot is cleared, so no worker thread
// outlives the host's time as the active one.
TestHost::~TestHost()
{
    for (auto& block : memory_)
        std::free(block.first);
    pool_.reset();
    std::lock_guard<std::mutex> lock(g_active_mutex);
    g_active = nullptr;
}

TestHost* TestHost::active()
{
    std::lock_guard<std::mutex> lock(g_active_mutex);
    return g_active;
}

unsigned TestHost::thread_count() const { return pool_->size(); }

std::string TestHost::thread_shortfall() const { return pool_->shortfall(); }

void TestHost::set_plugin_code_observer(PluginCodeObserver observer)
{
    plugin_code_observer_ = std::move(observer);
}

// Only the outermost transition is reported: an action that calls into an overlay goes from depth
// 0 to 1 (observer told true), 1 to 2 and back to 1 silently, then 1 to 0 (told false). The
// counter is a plain int, kept on the host's thread.
void TestHost::enter_plugin_code()
{
    if (plugin_code_depth_++ == 0 && plugin_code_observer_)
        plugin_code_observer_(true);
}

void TestHost::leave_plugin_code()
{
    if (--plugin_code_depth_ == 0 && plugin_code_observer_)
        plugin_code_observer_(false);
}

// Zero follows the constructor's rule. The pool's resize takes its run lock, so it waits for a run
// already in progress before stopping the workers.
void TestHost::set_thread_count(unsigned thread_count)
{
    pool_->resize(thread_count == 0 ? std::max(1u, std::thread::hardware_concurrency())
                                    : thread_count);
}

std::unique_ptr<PluginBinary> TestHost::load(const std::string& path)
{
    return std::make_unique<PluginBinary>(*this, path);
}

// Flags are stored as 0/1 ints of fixed dimension 1. API version, version and the supported
// components, contexts and depths are variable, so their dimension follows the profile's vectors:
// three components give dimension 3, and index 3 may then be appended.
void TestHost::define_host_properties()
{
    const HostProfile& p = profile_;
    PropertySet& s = properties_;
    s.define_string(kOfxPropType, {kOfxTypeImageEffectHost});
    s.define_string(kOfxPropName, {p.name});
    s.define_string(kOfxPropLabel, {p.label});
    s.define_int(kOfxPropAPIVersion, p.api_version, true);
    s.define_int(kOfxPropVersion, p.version, true);
    s.define_string(kOfxPropVersionLabel, {p.version_label});
    s.define_int(kOfxImageEffectHostPropIsBackground, {p.is_background ? 1 : 0});
    s.define_int(kOfxImageEffectPropSupportsOverlays, {p.supports_overlays ? 1 : 0});
    s.define_int(kOfxImageEffectPropSupportsMultiResolution,
                 {p.supports_multi_resolution ? 1 : 0});
    s.define_int(kOfxImageEffectPropSupportsTiles, {p.supports_tiles ? 1 : 0});
    s.define_int(kOfxImageEffectPropTemporalClipAccess, {p.temporal_clip_access ? 1 : 0});
    s.define_string(kOfxImageEffectPropSupportedComponents, p.components, true);
    s.define_string(kOfxImageEffectPropSupportedContexts, p.contexts, true);
    s.define_string(kOfxImageEffectPropSupportedPixelDepths, p.depths, true);
    s.define_int(kOfxImageEffectPropSupportsMultipleClipDepths, {p.multiple_clip_depths ? 1 : 0});
    s.define_int(kOfxImageEffectPropSupportsMultipleClipPARs, {p.multiple_clip_pars ? 1 : 0});
    s.define_int(kOfxImageEffectPropSetableFrameRate, {p.setable_frame_rate ? 1 : 0});
    s.define_int(kOfxImageEffectPropSetableFielding, {p.setable_fielding ? 1 : 0});
    s.define_int(kOfxImageEffectInstancePropSequentialRender, {p.sequential_render});
    s.define_int(kOfxParamHostPropSupportsCustomInteract, {p.custom_interact ? 1 : 0});
    s.define_int(kOfxParamHostPropSupportsStringAnimation, {p.string_animation ? 1 : 0});
    s.define_int(kOfxParamHostPropSupportsChoiceAnimation, {p.choice_animation ? 1 : 0});
    s.define_int(kOfxParamHostPropSupportsBooleanAnimation, {p.boolean_animation ? 1 : 0});
    s.define_int(kOfxParamHostPropSupportsCustomAnimation, {p.custom_animation ? 1 : 0});
    s.define_int(kOfxParamHostPropSupportsStrChoice, {0});
    s.define_int(kOfxParamHostPropSupportsStrChoiceAnimation, {0});
    s.define_int(kOfxParamHostPropSupportsParametricAnimation, {0});
    s.define_int(kOfxParamHostPropMaxParameters, {p.max_parameters});
    s.define_int(kOfxParamHostPropMaxPages, {p.max_pages});
    // A fixed pair, rows then columns, so its dimension is 2.
    s.define_int(kOfxParamHostPropPageRowColumnCount, {p.page_rows, p.page_columns});
    s.define_int(kOfxImageEffectPropRenderQualityDraft, {0});
    s.define_string(kOfxImageEffectHostPropNativeOrigin, {kOfxHostNativeOriginBottomLeft});
    s.define_pointer(kOfxPropHostOSHandle, {nullptr});
}

// Only versions 1 and 2 are served; an unknown name or version, or an optional suite the profile
// switches off, answers null. name must not be null, which fetch_suite_entry checks before
// calling.
const void* TestHost::fetch_suite(const char* name, int version) const
{
    const HostProfile& p = profile_;
    if (version == 1) {
        if (std::strcmp(name, kOfxPropertySuite) == 0)
            return property_suite();
        if (std::strcmp(name, kOfxImageEffectSuite) == 0)
            return image_effect_suite();
        if (std::strcmp(name, kOfxParameterSuite) == 0)
            return parameter_suite();
        if (std::strcmp(name, kOfxMemorySuite) == 0)
            return memory_suite();
        if (std::strcmp(name, kOfxMultiThreadSuite) == 0)
            return multithread_suite();
        if (std::strcmp(name, kOfxMessageSuite) == 0)
            return message_suite();
        if (std::strcmp(name, kOfxInteractSuite) == 0 && p.provide_interact_suite)
            return interact_suite();
        if (std::strcmp(name, kOfxProgressSuite) == 0 && p.provide_progress_suite)
            return progress_suite_v1();
        if (std::strcmp(name, kOfxTimeLineSuite) == 0 && p.provide_timeline_suite)
            return timeline_suite();
    } else if (version == 2) {
        if (std::strcmp(name, kOfxMessageSuite) == 0 && p.provide_message_suite_v2)
            return message_suite();
        if (std::strcmp(name, kOfxProgressSuite) == 0 && p.provide_progress_suite)
            return progress_suite_v2();
    }
    return nullptr;
}

// Returns a copy taken under the lock, so a caller can read it while worker threads keep adding.
std::vector<Diagnostic> TestHost::diagnostics() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return diagnostics_;
}

void TestHost::clear_diagnostics()
{
    std::lock_guard<std::mutex> lock(mutex_);
    diagnostics_.clear();
}

void TestHost::add_diagnostic(Diagnostic::Kind kind, const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    diagnostics_.push_back(Diagnostic{kind, message});
}

std::vector<HostMessage> TestHost::messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

void TestHost::clear_messages()
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

void TestHost::add_message(HostMessage message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(std::move(message));
}

// A failed allocation is not recorded and answers null. The address keys the record, which keeps
// the owner for leak reports and the size that release needs.
void* TestHost::allocate_memory(void* owner, std::size_t bytes)
{
    // Aligned for any type, as the memory suite promises.
    void* data = BlockCache::shared().allocate(bytes);
    if (data == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex_);
    memory_[data] = Block{owner, bytes};
    return data;
}

// An address not found, never allocated here or already freed, answers false and releases nothing.
// The record is removed under the lock, but the block goes back to the cache outside it, with the
// size recorded at allocation.
bool TestHost::free_memory(void* data)
{
    std::size_t bytes = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto block = memory_.find(data);
        if (block == memory_.end())
            return false;
        bytes = block->second.bytes;
        memory_.erase(block);
    }
    BlockCache::shared().release(data, bytes);
    return true;
}

// A null owner collects the blocks allocated without an instance. Sizes come in address order,
// since the map is keyed by pointer, and none of the returned blocks stays tracked afterwards.
std::vector<std::int64_t> TestHost::take_leaked_memory(void* owner)
{
    std::vector<std::int64_t> sizes;
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = memory_.begin(); it != memory_.end();) {
        if (it->second.owner == owner) {
            sizes.push_back(static_cast<std::int64_t>(it->second.bytes));
            std::free(it->first);
            it = memory_.erase(it);
        } else {
            ++it;
        }
    }
    return sizes;
}

}  // namespace testhost
