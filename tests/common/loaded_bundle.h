#pragma once
// The fixture of every plug-in's end-to-end tests: a test host with one bundle loaded, and
// instances whose project is exactly the picture rendered, so a normalised point such as
// "origin" is a fraction of the picture.
//
//     LoadedBundle loaded(QV_RETRO_TWIRL_BUNDLE);
//     auto instance = loaded.instance(64, 48);
//     set_number(*instance, "size", 0.5);

#include <memory>
#include <string>

#include "host/testhost/test_host.h"

class LoadedBundle {
public:
    // `threads` workers answer the multithread suite.
    explicit LoadedBundle(const std::string& bundle, unsigned threads = 4,
                          testhost::HostProfile profile = testhost::HostProfile::generic());

    testhost::TestHost& host() { return host_; }
    testhost::Plugin& plugin() { return binary_->plugin(0); }

    // An instance in the filter context whose project size and extent are width x height, with
    // the given project pixel aspect.
    std::unique_ptr<testhost::Instance> instance(int width, int height, double pixel_aspect = 1.0);

private:
    testhost::TestHost host_;
    std::unique_ptr<testhost::PluginBinary> binary_;
};

// Sets a parameter that takes one number (double, integer, boolean 0/1, 0-based choice index);
// anything but success fails the current test.
void set_number(testhost::Instance& instance, const std::string& name, double value);

// Sets a parameter of any type (a point, a colour); anything but success fails the current test.
void set_parameter(testhost::Instance& instance, const std::string& name,
                   const testhost::ParamValue& value);
