// Test fixture for the support layer: a test host with the fixture plug-in loaded.
//
// Members are declared host, binary, instance so that they are destroyed in the order a host
// requires (instance, then binary, then host).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// ofxImageEffect.h first: the host headers name OfxImageEffectHandle.
#include "ofxImageEffect.h"
#include "host/testhost/test_host.h"
#include "tests/openfx/fixture_plugin/fixture_names.h"

namespace supporttest {

inline const char* bundle_path()
{
    return QV_SUPPORT_FIXTURE_BUNDLE;
}

// What the fixture reported through the message suite, in order.
inline std::vector<std::string> fixture_reports(const testhost::TestHost& host)
{
    std::vector<std::string> texts;
    for (const testhost::HostMessage& m : host.messages()) {
        if (m.id == fixture::kMessageId)
            texts.push_back(m.text);
    }
    return texts;
}

inline bool reported(const testhost::TestHost& host, const std::string& text)
{
    const std::vector<std::string> texts = fixture_reports(host);
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Diagnostics that mean the layer let something slip at the C boundary.
inline void expect_clean_boundary(const std::vector<testhost::Diagnostic>& list)
{
    using Kind = testhost::Diagnostic::Kind;
    for (const testhost::Diagnostic& d : list) {
        EXPECT_NE(d.kind, Kind::ExceptionEscaped) << d.message;
        EXPECT_NE(d.kind, Kind::ImageNotReleased) << d.message;
        EXPECT_NE(d.kind, Kind::WriteOutsideWindow) << d.message;
        EXPECT_NE(d.kind, Kind::ImageMemoryLeak) << d.message;
        EXPECT_NE(d.kind, Kind::MemoryLeak) << d.message;
        EXPECT_NE(d.kind, Kind::BadSuiteCall) << d.message;
    }
}

class SupportLayerTest : public ::testing::Test {
protected:
    void start(testhost::HostProfile profile = testhost::HostProfile::generic(),
               unsigned threads = 4)
    {
        host_ = std::make_unique<testhost::TestHost>(std::move(profile), threads);
        binary_ = host_->load(bundle_path());
    }

    // The version 1.2 plug-in of the fixture binary.
    testhost::Plugin& plugin() { return binary_->plugin(0); }

    testhost::Instance& create(const std::string& context = kOfxImageEffectContextFilter)
    {
        instance_ = plugin().create_instance(context);
        return *instance_;
    }

    void TearDown() override
    {
        if (instance_)
            expect_clean_boundary(instance_->diagnostics());
        instance_.reset();
        binary_.reset();
        if (host_)
            expect_clean_boundary(host_->diagnostics());
        host_.reset();
    }

    std::unique_ptr<testhost::TestHost> host_;
    std::unique_ptr<testhost::PluginBinary> binary_;
    std::unique_ptr<testhost::Instance> instance_;
};

}  // namespace supporttest
