/*
 * Builds the shared test fixture. The host is constructed before the bundle is loaded into it.
 * Each instance gets a filter-context project whose size and extent both equal the rendered
 * picture. The two setters turn any status other than OK into a non-fatal test failure that names
 * the parameter.
 */
#include "tests/common/loaded_bundle.h"

#include <gtest/gtest.h>

#include "ofxImageEffect.h"

LoadedBundle::LoadedBundle(const std::string& bundle, unsigned threads,
                           testhost::HostProfile profile)
    : host_(profile, threads), binary_(host_.load(bundle))
{
}

std::unique_ptr<testhost::Instance> LoadedBundle::instance(int width, int height,
                                                           double pixel_aspect)
{
    testhost::InstanceSettings settings;
    settings.project_size = {double(width), double(height)};
    settings.project_extent = settings.project_size;
    settings.pixel_aspect_ratio = pixel_aspect;
    // The instance comes from plug-in 0 of the loaded binary, and the caller owns it through the
    // returned pointer.
    return plugin().create_instance(kOfxImageEffectContextFilter, settings);
}

void set_number(testhost::Instance& instance, const std::string& name, double value)
{
    EXPECT_EQ(instance.set_value(name, testhost::ParamValue::number(value)), kOfxStatOK) << name;
}

void set_parameter(testhost::Instance& instance, const std::string& name,
                   const testhost::ParamValue& value)
{
    EXPECT_EQ(instance.set_value(name, value), kOfxStatOK) << name;
}
