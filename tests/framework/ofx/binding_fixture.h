#pragma once
// Shared pieces of the binding tests: loading the binding test plug-in into the test host, a tap
// on the host's image-effect suite that counts (and can fail) image memory calls and answers the
// abort question from a chosen call on, and small image helpers.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "host/testhost/test_host.h"
#include "ofxImageEffect.h"
#include "tests/framework/ofx/binding_report.h"

namespace binding_test {

// Wraps the image-effect suite the plug-in fetches. One tap for the whole process: the plug-in
// keeps the suite pointer it fetched for as long as it stays loaded.
class SuiteTap {
public:
    static SuiteTap& instance()
    {
        static SuiteTap* tap = new SuiteTap;  // never destroyed: plug-ins may hold its suite
        return *tap;
    }

    // Routes the host's suite fetches through the tap; call before loading a binary.
    void install(testhost::TestHost& host)
    {
        OfxHost* ofx = host.ofx_host();
        if (ofx->fetchSuite != &fetch) {
            original_fetch_ = ofx->fetchSuite;
            ofx->fetchSuite = &fetch;
        }
        reset();
    }

    void reset()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        allocations_ = 0;
        locks_ = 0;
        aborts_ = 0;
        fail_allocation_ = 0;
        fail_lock_ = 0;
        abort_from_ = 0;
        live_.clear();
    }

    // 1-based call numbers; 0 never.
    void fail_allocation(int k) { fail_allocation_ = k; }
    void fail_lock(int k) { fail_lock_ = k; }
    void abort_from(int k) { abort_from_ = k; }

    int allocations() const { return allocations_; }
    int aborts() const { return aborts_; }
    std::size_t live_blocks()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return live_.size();
    }

private:
    static const void* fetch(OfxPropertySetHandle host, const char* name, int version)
    {
        SuiteTap& tap = instance();
        const void* suite = tap.original_fetch_(host, name, version);
        if (suite && version == 1 && std::strcmp(name, kOfxImageEffectSuite) == 0) {
            tap.original_ = *static_cast<const OfxImageEffectSuiteV1*>(suite);
            tap.patched_ = tap.original_;
            tap.patched_.imageMemoryAlloc = &alloc;
            tap.patched_.imageMemoryFree = &release;
            tap.patched_.imageMemoryLock = &lock;
            tap.patched_.abort = &abort;
            return &tap.patched_;
        }
        return suite;
    }

    static OfxStatus alloc(OfxImageEffectHandle effect, size_t bytes, OfxImageMemoryHandle* memory)
    {
        SuiteTap& tap = instance();
        const int call = ++tap.allocations_;
        if (call == tap.fail_allocation_)
            return kOfxStatErrMemory;
        const OfxStatus status = tap.original_.imageMemoryAlloc(effect, bytes, memory);
        if (status == kOfxStatOK) {
            std::lock_guard<std::mutex> guard(tap.mutex_);
            tap.live_.insert(*memory);
        }
        return status;
    }

    static OfxStatus release(OfxImageMemoryHandle memory)
    {
        SuiteTap& tap = instance();
        {
            std::lock_guard<std::mutex> guard(tap.mutex_);
            tap.live_.erase(memory);
        }
        return tap.original_.imageMemoryFree(memory);
    }

    static OfxStatus lock(OfxImageMemoryHandle memory, void** data)
    {
        SuiteTap& tap = instance();
        const int call = ++tap.locks_;
        if (call == tap.fail_lock_)
            return kOfxStatErrMemory;
        return tap.original_.imageMemoryLock(memory, data);
    }

    static int abort(OfxImageEffectHandle effect)
    {
        SuiteTap& tap = instance();
        const int call = ++tap.aborts_;
        if (tap.abort_from_ > 0 && call >= tap.abort_from_)
            return 1;
        return tap.original_.abort(effect);
    }

    const void* (*original_fetch_)(OfxPropertySetHandle, const char*, int) = nullptr;
    OfxImageEffectSuiteV1 original_{};
    OfxImageEffectSuiteV1 patched_{};
    std::atomic<int> allocations_{0};
    std::atomic<int> locks_{0};
    std::atomic<int> aborts_{0};
    std::atomic<int> fail_allocation_{0};
    std::atomic<int> fail_lock_{0};
    std::atomic<int> abort_from_{0};
    std::mutex mutex_;
    std::set<OfxImageMemoryHandle> live_;
};

// A test host with the tap installed and the binding test plug-in loaded.
struct LoadedPlugin {
    explicit LoadedPlugin(testhost::HostProfile profile = testhost::HostProfile::generic(),
                          unsigned threads = 4)
        : host(std::move(profile), threads)
    {
        SuiteTap::instance().install(host);
        binary = host.load(QV_BINDING_TEST_BUNDLE);
    }
    ~LoadedPlugin()
    {
        binary.reset();
    }
    testhost::Plugin& plugin() { return binary->plugin(0); }

    testhost::TestHost host;
    std::unique_ptr<testhost::PluginBinary> binary;
};

// An image whose pixel (x, y) holds distinct values: r from x, g from y, b and a fixed.
inline testhost::HostImage ramp_image(OfxRectI bounds, testhost::PixelDepth depth,
                                      bool premultiplied = true)
{
    testhost::HostImage image(bounds, depth, premultiplied);
    for (int y = bounds.y1; y < bounds.y2; ++y) {
        for (int x = bounds.x1; x < bounds.x2; ++x) {
            image.set_sample(x, y, 0, static_cast<float>((x - bounds.x1) % 200) / 255.0f);
            image.set_sample(x, y, 1, static_cast<float>((y - bounds.y1) % 200) / 255.0f);
            image.set_sample(x, y, 2, 0.25f);
            image.set_sample(x, y, 3, 1.0f);
        }
    }
    return image;
}

// The report the plug-in wrote into the top row of `output` ("report" on).
inline BindingReport read_report(const testhost::HostImage& output)
{
    BindingReport report{};
    const OfxRectI& b = output.bounds();
    std::memcpy(&report, output.pixel_address(b.x1, b.y2 - 1), sizeof report);
    return report;
}

inline void set_choice(testhost::Instance& instance, const std::string& name, int one_based)
{
    ASSERT_EQ(instance.set_value(name, testhost::ParamValue::number(one_based - 1)), kOfxStatOK)
        << name;
}

inline void set_number(testhost::Instance& instance, const std::string& name, double value)
{
    ASSERT_EQ(instance.set_value(name, testhost::ParamValue::number(value)), kOfxStatOK) << name;
}

inline bool enabled(testhost::Instance& instance, const std::string& name)
{
    return instance.param_properties(name)->get_int("OfxParamPropEnabled") != 0;
}

}  // namespace binding_test
