// The libshaft_fx bundle end to end through the test host's C entry points: what it describes and
// the enabled-state rule.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/common/plugin_end_to_end.h"

namespace {

constexpr const char* filter_context = kOfxImageEffectContextFilter;

const end_to_end::PluginFacts volumetrics = {QV_PLUGIN_BUNDLE, "QV Volumetrics",
                                             "org.quorvane.openFX.Volumetrics", "selection layer",
                                             true,  // the "origin" handle
                                             "volumetrics_ofx.log"};

// The 52 entries less the seven group ends (which never reach the host) and the layer (a clip),
// in list order.
struct HostParameter {
    const char* name;
    const char* label;
};
const std::vector<HostParameter>& host_parameters()
{
    static const std::vector<HostParameter> parameters = {
        {"show", "show"},
        {"origin", "origin"},
        {"intensity", "intensity"},
        {"ray length", "ray length"},
        {"radius", "radius"},
        {"contrast", "contrast"},
        {"gamma", "gamma"},
        {"mode", "mode"},
        {"blend mode", "blend mode"},
        {"light color group", "-> Light Color..."},
        {"low color", "low color"},
        {"high color", "high color"},
        {"color balance", "color balance"},
        {"selection group", "-> Selection..."},
        {"selection enable", "enable"},
        {"lightness group", "-> Lightness..."},
        {"lightness start", "lightness start"},
        {"lightness end", "lightness end"},
        {"lightness climax", "lightness climax"},
        {"lightness soften", "lightness soften"},
        {"lightness offset", "lightness offset"},
        {"hue group", "-> Hue..."},
        {"hue start", "hue start"},
        {"hue end", "hue end"},
        {"hue climax", "hue climax"},
        {"hue soften", "hue soften"},
        {"hue offset", "hue offset"},
        {"saturation group", "-> Saturation..."},
        {"saturation start", "saturation start"},
        {"saturation end", "saturation end"},
        {"saturation climax", "saturation climax"},
        {"saturation soften", "saturation soften"},
        {"saturation offset", "saturation offset"},
        {"channel group", "-> Channel Control..."},
        {"channel enable", "enable"},
        {"channel red", "red"},
        {"channel green", "green"},
        {"channel blue", "blue"},
        {"channel alpha", "alpha"},
        {"bias group", "-> Color Bias..."},
        {"bias enable", "enable"},
        {"bias hue", "hue"},
        {"bias saturation", "saturation"},
        {"bias lightness", "lightness"},
    };
    return parameters;
}

TEST(VolumetricsPlugin, DescribesItsIdentityClipsAndParametersInOrder)
{
    LoadedBundle loaded(volumetrics.bundle);
    EXPECT_TRUE(end_to_end::describes_identity(loaded.plugin(), volumetrics));

    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    std::vector<const testhost::ParamDescription*> described;
    for (const testhost::ParamDescription& p : context.params)
        if (p.type != kOfxParamTypePage)
            described.push_back(&p);
    const std::vector<HostParameter>& expected = host_parameters();
    ASSERT_EQ(described.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(described[i]->name, expected[i].name);
        EXPECT_EQ(described[i]->label, expected[i].label);
        EXPECT_TRUE(described[i]->enabled);
        EXPECT_TRUE(described[i]->hint.empty());
        // Groups become label rows on a host with pages; every value animates.
        if (std::string(expected[i].label).rfind("->", 0) != 0) {
            EXPECT_TRUE(described[i]->animates);
        }
    }
}

TEST(VolumetricsPlugin, DescribesTheDefaultsRangesAndOptionsProjectsStoreAgainst)
{
    LoadedBundle loaded(volumetrics.bundle);
    const testhost::ContextDescription& context =
        loaded.plugin().describe_in_context(filter_context);
    const double MAX = end_to_end::largest_double;
    const char* const plain = kOfxParamDoubleTypePlain;
    const char* const angle = kOfxParamDoubleTypeAngle;
    const char* const number = kOfxParamTypeDouble;
    end_to_end::expect_numbers(context, {
        {"intensity", 2.0, 0.0, 5.0, 0.0, MAX, number, plain},
        {"ray length", 1.0, 0.0, 1.0, 0.0, 1.0, number, plain},
        {"radius", 5.0, 0.0, 5.0, 0.0, MAX, number, plain},
        {"contrast", 0.0, 0.0, 2.0, 0.0, MAX, number, plain},
        {"gamma", 1.0, 0.0, 3.0, 0.0, 9999.0, number, plain},
        {"color balance", 0.0, -1.0, 1.0, -1.0, 1.0, number, plain},
        {"lightness start", 0.0, 0.0, 255.0, -MAX, MAX, number, plain},
        {"hue end", 255.0, 0.0, 255.0, -MAX, MAX, number, plain},
        {"saturation climax", 1.0, -1.0, 1.0, -1.0, 1.0, number, plain},
        {"lightness soften", 0.0, 0.0, 3.0, 0.0, MAX, number, plain},
        {"hue offset", 0.0, 0.0, 360.0, -MAX, MAX, number, angle},
        {"channel alpha", 1.0, 0.0, 1.0, 0.0, MAX, number, plain},
        {"bias lightness", 0.0, -1.0, 1.0, -1.0, 1.0, number, plain},
    });
    EXPECT_EQ(context.param("show")->options,
              (std::vector<std::string>{"normal", "selected footage", "selection only"}));
    EXPECT_EQ(context.param("show")->default_numbers, std::vector<double>{0.0});
    EXPECT_EQ(context.param("mode")->options, (std::vector<std::string>{"straight", "smooth"}));
    EXPECT_EQ(context.param("mode")->default_numbers, std::vector<double>{0.0});
    const std::vector<std::string>& blends = context.param("blend mode")->options;
    ASSERT_EQ(blends.size(), 23u);
    EXPECT_EQ(blends[1], "max weight");
    EXPECT_EQ(blends[22], "(none) replace");
    EXPECT_EQ(context.param("blend mode")->default_numbers, std::vector<double>{1.0});  // "max weight"
    EXPECT_EQ(context.param("origin")->type, kOfxParamTypeDouble2D);
    EXPECT_EQ(context.param("origin")->default_numbers, (std::vector<double>{0.5, 0.5}));
    for (const char* colour : {"low color", "high color"}) {
        EXPECT_EQ(context.param(colour)->type, kOfxParamTypeRGB) << colour;
        EXPECT_EQ(context.param(colour)->default_numbers, (std::vector<double>{1.0, 1.0, 1.0}));
    }
    for (const char* box : {"selection enable", "channel enable", "bias enable"}) {
        EXPECT_EQ(context.param(box)->type, kOfxParamTypeBoolean) << box;
        EXPECT_EQ(context.param(box)->default_numbers, std::vector<double>{0.0}) << box;
    }
}

TEST(VolumetricsPlugin, TheOriginHandleIsLeftToNukesOwnPointHandle)
{
    EXPECT_FALSE(end_to_end::offers_overlay(volumetrics, testhost::HostProfile::nuke()));
}

TEST(VolumetricsPlugin, QvhostDescribesTheBundle)
{
    std::vector<std::string> names;
    for (const HostParameter& p : host_parameters())
        names.push_back(p.name);
    EXPECT_TRUE(end_to_end::qvhost_describes(QVHOST_EXE, volumetrics, names));
}

// The rule runs on every change, whatever changed, and never at creation.
TEST(VolumetricsPlugin, EnabledStatesFollowShowAndTheEnableCheckboxes)
{
    LoadedBundle loaded(volumetrics.bundle);
    auto instance = loaded.instance(64, 48);
    auto enabled = [&](const char* name) {
        return instance->param_properties(name)->get_int(kOfxParamPropEnabled) != 0;
    };
    const char* main_values[] = {"origin",     "intensity",   "ray length",    "radius",
                                 "contrast",   "gamma",       "mode",          "blend mode",
                                 "low color",  "high color",  "color balance", "channel enable",
                                 "bias enable"};
    const char* channel_weights[] = {"channel red", "channel green", "channel blue",
                                     "channel alpha"};
    const char* bias_values[] = {"bias hue", "bias saturation", "bias lightness"};
    const char* selection_values[] = {"lightness start",  "lightness end",    "lightness climax",
                                      "lightness soften", "lightness offset", "hue start",
                                      "hue end",          "hue climax",       "hue soften",
                                      "hue offset",       "saturation start", "saturation end",
                                      "saturation climax", "saturation soften",
                                      "saturation offset"};

    // Before any change every parameter shows its definition's state, checkboxes off or not.
    for (const HostParameter& p : host_parameters())
        EXPECT_TRUE(enabled(p.name)) << p.name;

    // A change the rule does not read applies the whole rule.
    set_number(*instance, "gamma", 2.0);
    for (const char* name : main_values)
        EXPECT_TRUE(enabled(name)) << name;
    for (const char* name : channel_weights)
        EXPECT_FALSE(enabled(name)) << name;
    for (const char* name : bias_values)
        EXPECT_FALSE(enabled(name)) << name;
    for (const char* name : selection_values)
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_TRUE(enabled("show"));
    EXPECT_TRUE(enabled("selection enable"));

    set_number(*instance, "channel enable", 1);
    set_number(*instance, "bias enable", 1);
    set_number(*instance, "selection enable", 1);
    for (const char* name : channel_weights)
        EXPECT_TRUE(enabled(name)) << name;
    for (const char* name : bias_values)
        EXPECT_TRUE(enabled(name)) << name;
    for (const char* name : selection_values)
        EXPECT_TRUE(enabled(name)) << name;

    // "selected footage" and "selection only": only the selection stays, following its box.
    for (double show : {1.0, 2.0}) {
        SCOPED_TRACE(::testing::Message() << "show index " << show);
        set_number(*instance, "show", show);
        for (const char* name : main_values)
            EXPECT_FALSE(enabled(name)) << name;
        for (const char* name : channel_weights)
            EXPECT_FALSE(enabled(name)) << name;
        for (const char* name : bias_values)
            EXPECT_FALSE(enabled(name)) << name;
        for (const char* name : selection_values)
            EXPECT_TRUE(enabled(name)) << name;
        EXPECT_TRUE(enabled("show"));
        EXPECT_TRUE(enabled("selection enable"));
    }
    set_number(*instance, "selection enable", 0);
    for (const char* name : selection_values)
        EXPECT_FALSE(enabled(name)) << name;
    EXPECT_TRUE(enabled("selection enable"));
}

}  // namespace
